// What App asks of the system's power management: keep the display awake while a remote
// session is shown, and let it sleep again. `makeDisplaySleep` gives the system's own,
// over its power assertions (platform/macos/power_assertions.h). UI thread only.
#pragma once

#include <memory>
#include <vector>

class DisplaySleep {
public:
    virtual ~DisplaySleep() = default;
    virtual void keepAwake() = 0;
    virtual void allowSleep() = 0;
};

std::unique_ptr<DisplaySleep> makeDisplaySleep();

// The window's pages that want the display awake: the system is asked on the first hold
// and told it may sleep when the last one lets go, so one closing tab does not put a
// display to sleep that another tab still shows. One per session window, registered in
// its registry by its start-up.
class DisplayAwake {
public:
    explicit DisplayAwake(std::unique_ptr<DisplaySleep> sleep) : m_sleep(std::move(sleep)) {}

    // Each holder counts once, however often it asks.
    void hold(const void *holder);
    void release(const void *holder);
    bool held() const { return !m_held.empty(); }

private:
    std::unique_ptr<DisplaySleep> m_sleep;
    std::vector<const void *> m_held;
};

// Stand-in for the macOS power assertion that keeps the display awake: this machine has
// no such service, so the stand-in only records what App asked, in order, and logs each
// request. Tests read the record through DisplaySleepRecorder; nothing here touches the
// machine's own power settings.
#pragma once

#include "app/native/display_sleep.h"

#include <string>
#include <vector>

class DisplaySleepRecorder : public DisplaySleep {
public:
    static inline const std::string kKeepAwake = "keep-awake";
    static inline const std::string kAllowSleep = "allow-sleep";

    void keepAwake() override;
    void allowSleep() override;
    // The requests so far, oldest first.
    const std::vector<std::string> &requests() const { return m_requests; }
    bool awake() const { return m_awake; }

private:
    std::vector<std::string> m_requests;
    bool m_awake = false;
};

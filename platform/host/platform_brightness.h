// The platform's brightness as the host reports it to App: "light" or "dark", and a
// change when it switches. On Linux the desktop portal's colour-scheme setting
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance" "color-scheme") is read
// over the session bus and its changes are followed; without a session bus or a portal
// the platform counts as light. HARBINET_HOST_BRIGHTNESS ("light" or "dark") overrides
// the platform, and `set` (the tests' control) overrides both. On the Qt thread.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace host {

class PlatformBrightness : public QObject {
public:
    // `changed` runs after every change of the reported value. An empty `busAddress` is
    // the session bus; tests give a bus of their own.
    explicit PlatformBrightness(std::function<void()> changed, const QString &busAddress = {}, QObject *parent = nullptr);
    ~PlatformBrightness() override;

    bool isDark() const { return m_dark; }
    void set(bool dark);

private:
    class Portal;
    void update(bool dark);

    std::function<void()> m_changed;
    bool m_dark = false;
    bool m_fixed = false;  // by the environment or the tests: the portal no longer counts
    std::unique_ptr<Portal> m_portal;
};

}  // namespace host

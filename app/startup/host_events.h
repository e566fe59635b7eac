// What the host tells this window besides its own frame's events: the app links that
// reach the process (the one it was opened with and those that arrive while it runs) and
// the platform's brightness. One per window, in its WindowContext; UI thread only.
#pragma once

#include "app/common/connect.h"
#include "app/utils/platform_channel.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class HostAppEvents : public UniLinkSource {
public:
    HostAppEvents(HostBinding host, DesktopMultiWindow &windows);

    // The link the process was opened with; none when there is none or the host has no
    // answer.
    QCoro::Task<std::optional<QString>> initialLink() const;
    // Reads the platform's brightness from the host; its changes arrive by themselves.
    QCoro::Task<> readBrightness();
    bool platformIsDark() const { return m_dark; }
    // Runs after each change of the platform's brightness.
    void setBrightnessListener(std::function<void(bool dark)> listener) { m_onBrightness = std::move(listener); }

private:
    QCoro::Task<> fetchLinks();
    QCoro::Task<> brightnessChanged();

    MethodChannel m_channel;
    bool m_dark = false;
    std::function<void(bool)> m_onBrightness;
};

// StateGlobal: the window-wide state that the tab bar, the remote views, the online
// status and the update views share. One per window, made by the window's start-up and
// passed down; UI thread only.
#pragma once

#include "app/models/reactive.h"
#include "app/models/shell_core.h"

#include <QHash>
#include <QSize>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

enum class SvcStatus { notReady, connecting, ready };

class StateGlobal {
public:
    // Asks the host to put the window with this id into fullscreen or back; not awaited.
    using WindowFullscreenRequest = std::function<void(int windowId, bool fullscreen)>;

    static constexpr double kTabBarHeight = 28;
    static constexpr double kResizeEdgeSize = 5;
    static constexpr double kWindowBorderWidth = 1;
    static inline const QString kInputSourceUi = QStringLiteral("Input source 2");

    StateGlobal(ShellCore &core, WindowFullscreenRequest requestFullscreen);
    StateGlobal(const StateGlobal &) = delete;
    StateGlobal &operator=(const StateGlobal &) = delete;

    int windowId() const { return m_windowId; }
    void setWindowId(int id) { m_windowId = id; }

    const ReactiveBool &fullscreen() const { return m_fullscreen; }
    bool minimized() const { return m_minimized; }
    void setMinimized(bool value) { m_minimized = value; }
    const ReactiveBool &maximized() const { return m_maximized; }
    const ReactiveBool &showTabBar() const { return m_showTabBar; }
    ReactiveReal &resizeEdgeSize() { return m_resizeEdgeSize; }
    const ReactiveReal &windowBorderWidth() const { return m_windowBorderWidth; }
    Reactive<SvcStatus> &svcStatus() { return m_svcStatus; }
    ReactiveInt &videoConnCount() { return m_videoConnCount; }
    const ReactiveText &remoteConnectedPeerId() const { return m_remoteConnectedPeerId; }
    ReactiveBool &focused() { return m_focused; }
    ReactiveBool &portrait() { return m_portrait; }
    // The incoming-only home page's content as last measured, which the window hugs;
    // none before the first measure.
    std::optional<QSize> incomingOnlyHomeSize() const { return m_incomingOnlyHomeSize; }
    void setIncomingOnlyHomeSize(QSize size) { m_incomingOnlyHomeSize = size; }
    // The update check never reports an update here, so these keep their first values.
    const ReactiveText &updateUrl() const { return m_updateUrl; }
    const ReactiveText &newVersion() const { return m_newVersion; }
    const ReactiveBool &isUpdating() const { return m_isUpdating; }
    const ReactiveText &autoUpdateNotice() const { return m_autoUpdateNotice; }

    void setFullscreen(bool value, bool procWnd = true);
    void procFullscreenNative(bool procWnd);
    void refreshResizeEdgeSize();
    void setMaximized(bool value);
    double tabBarHeight() const { return m_fullscreen.value() ? 0 : kTabBarHeight; }

    QString getInputSource(bool force = false);
    QCoro::Task<CoreResult<void>> setInputSource(QUuid sessionId, QString value);

    void notifyRemoteConnected(const QString &peerId);

    void setLastResolutionGroupValue(const QString &peerId, int display, std::optional<QString> value);
    std::optional<QString> getLastResolutionGroupValue(const QString &peerId, int display) const;
    void resetLastResolutionGroupValues(const QString &peerId);

private:
    ShellCore &m_core;
    WindowFullscreenRequest m_requestFullscreen;

    int m_windowId = -1;
    ReactiveBool m_fullscreen{false};
    bool m_minimized = false;
    ReactiveBool m_maximized{false};
    ReactiveBool m_showTabBar{true};
    ReactiveReal m_resizeEdgeSize{kResizeEdgeSize};
    ReactiveReal m_windowBorderWidth{kWindowBorderWidth};
    Reactive<SvcStatus> m_svcStatus{SvcStatus::notReady};
    ReactiveInt m_videoConnCount{0};
    ReactiveText m_remoteConnectedPeerId;
    ReactiveBool m_focused{false};
    ReactiveBool m_portrait{false};
    std::optional<QSize> m_incomingOnlyHomeSize;
    ReactiveText m_updateUrl;
    ReactiveText m_newVersion;
    ReactiveBool m_isUpdating{false};
    ReactiveText m_autoUpdateNotice;
    QString m_inputSource;
    // Per peer, per display index: the resolution choice, or none.
    QHash<QString, QHash<int, std::optional<QString>>> m_lastResolutionGroupValues;
};

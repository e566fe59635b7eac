// Where each window reopens: the frame of the main window and of each kind of session
// window, kept as a JSON record in a local option ("wm_" + kind), and for remote-desktop
// and camera windows also per peer. Saving is debounced by one second per window. One per
// window process, owned by start-up; UI thread only.
#pragma once

#include <QString>
#include <QCoro/QCoroTask>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "app/consts/window_identity.h"
#include "app/utils/multi_window_manager.h"
#include "app/utils/ui_timer.h"
#include "app/utils/window_core.h"
#include "app/utils/window_host.h"

struct LastWindowPosition {
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> offsetWidth;
    std::optional<double> offsetHeight;
    std::optional<bool> isMaximized;
    std::optional<bool> isFullscreen;

    bool operator==(const LastWindowPosition &) const = default;

    // None for an empty text or one that is not such a record. Numbers may be written
    // with or without a fraction.
    static std::optional<LastWindowPosition> loadFromString(const QString &text);
    // Numbers always in real form (1280.0).
    nlohmann::ordered_json toJson() const;
    QString toString() const;
};

// "wm_", then "incoming_" or "outgoing_" for such builds.
QString windowFramePrefix(WindowCore &core);
QString windowFrameKey(WindowCore &core, WindowType type);

class WindowPositions : public WindowPositionKeeper {
public:
    static constexpr int kSaveDebounceMs = 1000;
    static constexpr int kDelayAfterRestoreMs = 300;
    static constexpr double kMinSide = 1;
    static constexpr double kMaxSide = 6480;
    static constexpr double kNewWindowOffset = 30;
    static constexpr double kScreenMargin = 10;
    static constexpr double kDefaultWidth = 1280;
    static constexpr double kDefaultHeight = 720;
    static constexpr double kNoScreenExtent = 3840;

    // What the window's own state tells: its fullscreen flag and how to enter
    // fullscreen, and the screens that exist now.
    struct WindowState {
        std::function<bool()> isFullscreen;
        std::function<void(bool)> setFullscreen;
        std::function<QList<ScreenInfo>()> screens;
    };

    WindowPositions(WindowHost &host, WindowCore &core, UiTimers &timers, WindowState state);
    // Calls still waiting on the host when the window's objects go end at their next step.
    ~WindowPositions() override;

    QCoro::Task<HostResult<void>> saveWindowPosition(WindowType type, std::optional<qint64> windowId,
                                                     bool flush = false) override;
    QCoro::Task<> restoreWindowPosition(WindowType type, std::optional<qint64> windowId = {},
                                        std::optional<QString> peerId = {}, std::optional<int> display = {}) override;
    QCoro::Task<> flushPendingPositions() override;

private:
    using Key = std::pair<WindowType, qint64>;  // the main window's id counts as 0
    struct Saved {
        LastWindowPosition record;
        std::unique_ptr<UiTimer> pending;  // active while a write waits
    };

    QCoro::Task<> write(WindowType type, std::optional<qint64> windowId);
    QCoro::Task<> saveForPeers(WindowType type, qint64 windowId, LastWindowPosition record);
    QCoro::Task<> applySessionFrame(qint64 windowId, std::optional<QPointF> position, QSizeF size);
    QCoro::Task<> applyMainPosition(std::optional<QPointF> position);
    std::optional<QPointF> fittingOffset(const LastWindowPosition &record, double width) const;
    void later(std::function<void()> action);

    WindowHost &m_host;
    WindowCore &m_core;
    UiTimers &m_timers;
    WindowState m_state;
    // Per window, so that saves of different windows do not replace each other's write.
    std::map<Key, Saved> m_saved;
    std::vector<std::unique_ptr<UiTimer>> m_delayed;
    // False once this object is gone: a coroutine checks it after each wait.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

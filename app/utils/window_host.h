// What the shell's window bookkeeping asks of the host's multi-window support: window
// creation, method calls to a window by id, window control by id, and the ids of the
// session windows. The window's start-up makes one HostWindows over its host; tests give
// a fake. UI thread only; it lives as long as the window.
#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "app/utils/alive.h"
#include "app/utils/platform_channel.h"

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // The new window's id; it starts with `argument` as its argument text.
    virtual QCoro::Task<HostResult<qint64>> createWindow(QString argument) = 0;
    // The reply of the window's handler, null when it has none for the method.
    virtual QCoro::Task<HostResult<HostJson>> invokeMethod(qint64 windowId, QString method,
                                                           nlohmann::ordered_json argument) = 0;
    // One window control command (the commands of platform/host/window_control.h).
    virtual QCoro::Task<HostResult<HostJson>> control(qint64 windowId, QString command,
                                                      nlohmann::ordered_json argument) = 0;
    virtual QCoro::Task<HostResult<QList<qint64>>> subWindowIds() = 0;

    // Expires with this object: a chain that outlived the view that started it asks it
    // before it uses the host once more (to close a window it opened, say).
    std::weak_ptr<const void> life() const { return m_life.weak(); }

private:
    LifeToken m_life;
};

// The host program's own multi-window support.
class HostWindows : public WindowHost {
public:
    HostWindows(DesktopMultiWindow &windows, HostBinding host) : m_windows(windows), m_host(host) {}

    QCoro::Task<HostResult<qint64>> createWindow(QString argument) override { return m_windows.createWindow(argument); }
    QCoro::Task<HostResult<HostJson>> invokeMethod(qint64 windowId, QString method,
                                                   nlohmann::ordered_json argument) override {
        return m_windows.invokeMethod(windowId, std::move(method), std::move(argument));
    }
    QCoro::Task<HostResult<HostJson>> control(qint64 windowId, QString command, nlohmann::ordered_json argument) override {
        return m_host.controlWindow(windowId, std::move(command), std::move(argument));
    }
    QCoro::Task<HostResult<QList<qint64>>> subWindowIds() override { return m_windows.getAllSubWindowIds(); }

private:
    DesktopMultiWindow &m_windows;
    HostBinding m_host;
};

// Typed forms of the control commands the shell uses.
QCoro::Task<HostResult<void>> windowAct(WindowHost *host, qint64 windowId, QString command,
                                        nlohmann::ordered_json argument = nullptr);
QCoro::Task<HostResult<bool>> windowAsk(WindowHost *host, qint64 windowId, QString command);
QCoro::Task<HostResult<void>> windowSetFrame(WindowHost *host, qint64 windowId, QRectF frame);
QCoro::Task<HostResult<QRectF>> windowFrame(WindowHost *host, qint64 windowId);

// {key: value}, made outside a coroutine (GCC 12 cannot brace-initialise JSON inside one).
nlohmann::ordered_json jsonMember(const char *key, nlohmann::ordered_json value);

// A screen as the screen facility lists it, in logical pixels.
struct ScreenInfo {
    QRectF frame;
    QRectF visibleFrame;
    double scaleFactor = 1;
};

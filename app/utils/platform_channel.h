// App's side of the host program: the table of entries that the host exports
// (contract/host_api.h), the window channel and window control of its multi-window
// support, the host channel "org.harbinet.harbinet/host", and the device information
// that the host gives. Everything runs on the window's Qt thread.
#pragma once

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QCoro/QCoroTask>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>

#include "contract/host_api.h"

// A reply from the host or from another window, or why the call failed.
template <class T>
using HostResult = std::expected<T, QString>;

// A JSON reply from the host or from another window. It travels wrapped: the bare JSON
// type converts from anything, which std::expected's comparisons inside tasks cannot
// cope with.
struct HostJson {
    nlohmann::ordered_json value;
    bool operator==(const HostJson &) const = default;
};

enum class DeviceInfo { ComputerName, SystemId, DocumentsDir, Version };

// A view of the host's table; copied freely. Unbound (no host in the process, as in
// tests that give none), every call fails.
class HostBinding {
public:
    explicit HostBinding(const HarbinetHostApi *api = nullptr) : m_api(api) {}
    // The table that the host program exports by name, or an unbound binding.
    static HostBinding fromProcess();

    bool isBound() const { return m_api != nullptr; }
    const HarbinetHostApi *api() const { return m_api; }

    QCoro::Task<HostResult<HostJson>> createWindow(QString argument) const;
    QCoro::Task<HostResult<HostJson>> invokeWindowMethod(qint64 windowId, QString method,
                                                                        nlohmann::ordered_json argument) const;
    QCoro::Task<HostResult<HostJson>> controlWindow(qint64 windowId, QString command,
                                                                   nlohmann::ordered_json argument) const;
    QCoro::Task<HostResult<HostJson>> invokeHostMethod(QString channel, QString method,
                                                                      nlohmann::ordered_json argument) const;
    HostResult<QString> deviceInfo(DeviceInfo what) const;

private:
    const HarbinetHostApi *m_api;
};

// The host's window control on one window id; each command acts on that window's own
// top-level window, in whatever process it lives.
class WindowController {
public:
    WindowController(HostBinding host, qint64 windowId) : m_host(host), m_windowId(windowId) {}
    qint64 windowId() const { return m_windowId; }

    QCoro::Task<HostResult<void>> show() const { return act("show"); }
    QCoro::Task<HostResult<void>> hide() const { return act("hide"); }
    QCoro::Task<HostResult<void>> focus() const { return act("focus"); }
    // Ends the window, or, while closing is prevented, hands it a "close" event.
    QCoro::Task<HostResult<void>> close() const { return act("close"); }
    QCoro::Task<HostResult<void>> center() const { return act("center"); }
    QCoro::Task<HostResult<void>> maximize() const { return act("maximize"); }
    QCoro::Task<HostResult<void>> unmaximize() const { return act("unmaximize"); }
    QCoro::Task<HostResult<void>> minimize() const { return act("minimize"); }
    QCoro::Task<HostResult<void>> restore() const { return act("restore"); }
    QCoro::Task<HostResult<void>> setPreventClose(bool prevent) const;
    QCoro::Task<HostResult<void>> setFrame(QRectF frame) const;
    QCoro::Task<HostResult<void>> setTitle(QString title) const;
    // Gives a window that App made without the system's title bar that bar again.
    QCoro::Task<HostResult<void>> showTitleBar() const { return act("show_title_bar"); }
    QCoro::Task<HostResult<void>> setAlwaysOnTop(bool on) const;
    QCoro::Task<HostResult<void>> setFullscreen(bool on) const;
    QCoro::Task<HostResult<QRectF>> getFrame() const;
    QCoro::Task<HostResult<bool>> isHidden() const { return ask("is_hidden"); }
    QCoro::Task<HostResult<bool>> isMaximized() const { return ask("is_maximized"); }
    QCoro::Task<HostResult<bool>> isMinimized() const { return ask("is_minimized"); }
    QCoro::Task<HostResult<bool>> isFullScreen() const { return ask("is_full_screen"); }
    QCoro::Task<HostResult<bool>> isPreventClose() const { return ask("is_prevent_close"); }

private:
    QCoro::Task<HostResult<void>> act(const char *command, nlohmann::ordered_json argument = nullptr) const;
    QCoro::Task<HostResult<bool>> ask(const char *command) const;

    HostBinding m_host;
    qint64 m_windowId;
};

// A window method call that reached this window.
struct WindowMethodCall {
    qint64 fromWindowId = 0;
    QString method;
    nlohmann::ordered_json argument;  // a text or a small map, copied
};

// The host's multi-window support as this window sees it: window creation, method calls
// to any window by id, this window's method handler and its window events. One per
// window process, made by start-up and handed down.
class DesktopMultiWindow : public QObject {
    Q_OBJECT
public:
    using MethodHandler = std::function<QCoro::Task<HostResult<HostJson>>(WindowMethodCall)>;

    explicit DesktopMultiWindow(HostBinding host, QObject *parent = nullptr);
    ~DesktopMultiWindow() override;

    // Without a handler every call to this window replies null. A handler's failure
    // reaches the caller as a failed call.
    void setMethodHandler(MethodHandler handler) { m_handler = std::move(handler); }

    // The new window's id (1, 2, 3, ...); it starts with `argument` as its argument text.
    QCoro::Task<HostResult<qint64>> createWindow(QString argument) const;
    // The reply of window `windowId`'s handler; null when it has none for the method.
    QCoro::Task<HostResult<HostJson>> invokeMethod(qint64 windowId, QString method,
                                                                  nlohmann::ordered_json argument = nullptr) const {
        return m_host.invokeWindowMethod(windowId, std::move(method), std::move(argument));
    }
    QCoro::Task<HostResult<QList<qint64>>> getAllSubWindowIds() const;
    WindowController controller(qint64 windowId) const { return WindowController(m_host, windowId); }

signals:
    // "close", "focus", "blur", "maximize", "unmaximize", "minimize", "restore",
    // "enter-full-screen", "leave-full-screen", "move", "resize".
    void windowEvent(const QString &event);

private:
    static void onCall(void *context, uint64_t callId, int64_t from, const char *method, const char *argumentJson) noexcept;
    static void onEvent(void *context, const char *event) noexcept;

    HostBinding m_host;
    MethodHandler m_handler;
};

enum class SystemWindowTheme { light, dark };

// A named method channel to the host.
class MethodChannel {
public:
    MethodChannel(QString name, HostBinding host) : m_name(std::move(name)), m_host(host) {}
    const QString &name() const { return m_name; }
    QCoro::Task<HostResult<HostJson>> invokeMethod(QString method,
                                                                 nlohmann::ordered_json argument = nullptr) const {
        return m_host.invokeHostMethod(m_name, std::move(method), std::move(argument));
    }

private:
    QString m_name;
    HostBinding m_host;
};

// The services only the host can give: theming the window frames, pushing the pointer,
// ending the process.
class HarbinetPlatformChannel {
public:
    static constexpr const char *kChannelName = "org.harbinet.harbinet/host";

    explicit HarbinetPlatformChannel(HostBinding host) : m_hostMethodChannel(kChannelName, host) {}
    // The window's one instance, over the host of this process.
    static HarbinetPlatformChannel &windowUtil();

    QCoro::Task<> changeSystemWindowTheme(SystemWindowTheme theme) const;
    // The host's bool reply; false when it gives none or the call fails.
    QCoro::Task<bool> bumpMouse(int dx, int dy) const;
    QCoro::Task<> terminate() const;
    // A window method of the main window: for the connection manager, a process of its own
    // outside the main window's tree, the one of the process that started it.
    QCoro::Task<HostResult<HostJson>> callMainWindow(QString method, nlohmann::ordered_json argument) const;

private:
    MethodChannel m_hostMethodChannel;
};

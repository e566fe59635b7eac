// Start-up of every App window: the launch arguments pick one of the window forms (a
// session window, the log-analysis result window, the connection manager, the install
// page, the main window); each form's start-up lives in app/startup. UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class HostBinding;
class PlatformFFI;
class QWidget;
class UiTimers;
class WindowContext;

enum class LaunchForm { logAnalysisResult, session, connectionManager, install, main };

struct Launch {
    LaunchForm form = LaunchForm::main;
    qint64 windowId = 0;
    // The window argument record of a session window, with "windowId" added.
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    // For session windows: "remote", "file transfer", ...; none when the record's type
    // names no session kind (such a window starts no view).
    std::optional<QString> appType;
};

// `args` are the launch arguments without the program's name.
Launch parseLaunch(const QStringList &args);

// What a window's start-up is given besides its arguments.
struct StartupHost {
    PlatformFFI *hub = nullptr;  // null: the window's own event hub
    // Replaces the host program's binding (tests give one of their own).
    std::optional<HostBinding *> host;
    std::function<QString(const char *)> environment;  // null: the process environment
    QString executablePath;                             // empty: the running executable
    UiTimers *timers = nullptr;                         // null: the window's Qt timers
    std::function<qint64()> nowMs{};                    // null: the system's clock
};

// What start-up made; both null when the form starts no window.
struct StartedWindow {
    QWidget *root = nullptr;           // the window's root widget
    WindowContext *context = nullptr;  // the window's objects; none for the log-analysis result
};

// The whole start-up of a window; the objects it makes live as long as the application.
// Completes once the root view is built and the window is configured.
QCoro::Task<StartedWindow> harbinetMain(QStringList args, StartupHost startup = {});

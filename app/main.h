// Start-up of every App window: the launch arguments pick one of the window forms (a
// session window, the log-analysis result window, the connection manager, the install
// page, the main window), and each form runs its start-up steps in a fixed order:
// bind the core, register the global event handlers, build the root view, configure the
// window and show it. UI thread only.
#pragma once

#include "app/generated_bridge/bridge_generated.h"
#include "app/models/shell_core.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

class PlatformFFI;
class HostBinding;
class MyTheme;
class QApplication;
class QWidget;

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
// The arguments as logged: a window argument record loses its "password", "connToken"
// and "switch_uuid" values.
QStringList launchArgsForLog(const QStringList &args);

// Whether the launcher carries support parameters: VELTO_APPNAME (else HARBINET_APPNAME)
// or the running executable's file name holds "agentid=", "id=" or "certno=".
bool hasAgentIdInFilename(const std::function<QString(const char *)> &environment,
                          const QString &executablePath);
bool hasAgentIdInFilename();

// Shows and hides the connection manager's window. Requests are applied one at a time,
// each toward the last requested state, so a late hide can never leave the window hidden
// after a later show. The window's opacity marks its state: 1 shown, 0 hidden.
class CmWindowVisibility {
public:
    // The window steps; each completes when the window did it.
    struct Steps {
        std::function<QCoro::Task<>(bool shown, bool startUp)> apply;
    };
    explicit CmWindowVisibility(Steps steps) : m_steps(std::move(steps)) {}

    // The start-up forms prepare the window; the plain forms do nothing before that.
    QCoro::Task<> showCmWindow(bool isStartup = false);
    QCoro::Task<> hideCmWindow(bool isStartup = false);
    bool prepared() const { return m_prepared; }
    std::optional<bool> shown() const { return m_shown; }

private:
    QCoro::Task<> request(bool shown, bool isStartup);

    Steps m_steps;
    bool m_prepared = false;
    bool m_running = false;
    std::optional<bool> m_shown;   // as the window is
    std::optional<bool> m_target;  // as last requested
    bool m_startUpPending = false;
};

// The main window's answer to a change of the platform's brightness: under the system
// preference it draws itself in the new brightness and tells the core library; the
// stored preference stays "system". Under any other preference nothing happens.
QCoro::Task<CoreResult<void>> followPlatformBrightness(MyTheme &theme, ShellCore &core, QApplication *app, bool dark);

// What a window's start-up is given besides its arguments.
struct StartupHost {
    PlatformFFI *hub = nullptr;  // null: the window's own event hub
    // Replaces the host program's binding (tests give an unbound one).
    std::optional<HostBinding *> host;
    std::function<QString(const char *)> environment;  // null: the process environment
    QString executablePath;                             // empty: the running executable
};

// The whole start-up of a window; the objects it makes live as long as the application.
// Completes once the root view is built and the window is configured.
QCoro::Task<> harbinetMain(QStringList args, StartupHost startup = {});

// The window's root widget as start-up built it, for tests and screenshots; null before.
QWidget *appRootWindow();

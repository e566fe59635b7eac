#include "app/main.h"

#include "app/consts/window_identity.h"
#include "app/startup/connection_manager_startup.h"
#include "app/startup/install_page_startup.h"
#include "app/startup/launch_log.h"
#include "app/startup/log_analysis_startup.h"
#include "app/startup/main_window_startup.h"
#include "app/startup/session_window_startup.h"
#include "app/models/platform_model.h"
#include "app/startup/window_context.h"
#include "app/utils/json_depth.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

namespace {

Q_LOGGING_CATEGORY(lcMain, "app.main")

using Json = nlohmann::ordered_json;

constexpr const char *kMultiWindow = "multi_window";
constexpr const char *kConnectionManager = "--cm";
constexpr const char *kInstall = "--install";
constexpr const char *kLogAnalysisResult = "log_analysis_result";
// A missing or null "type" member.
constexpr qint64 kNoSessionType = -1;

// The record's "type" member picks the session kind, and so the app type.
struct SessionKind {
    WindowType type;
    const char *appType;
};
constexpr SessionKind kSessionKinds[] = {
    {WindowType::RemoteDesktop, "remote"}, {WindowType::FileTransfer, "file transfer"},
    {WindowType::ViewCamera, "view camera"}, {WindowType::PortForward, "port forward"},
    {WindowType::Terminal, "terminal"},
};

Json decodeRecord(const QString &text) {
    if (text.isEmpty()) return Json::object();
    Json record = parseBoundedJsonOrDiscarded<Json>(text.toStdString());
    return record.is_object() ? record : Json::object();
}

// The window ends as the event loop does, while the UI runtime still stands. Left to the
// application object, which owns them, the window and its core bridge would end only after
// the runtime took the screen away, and a wait their end cuts would resume into widgets
// that can no longer be hidden. The widgets go first, then the window's objects, then the
// bridge (`hub`, when it is the process's own): every wait the end cuts finds its owner gone.
void endWithTheEventLoop(WindowContext *w, PlatformFFI *hub) {
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, w, [w, hub = QPointer(hub)] {
        delete w->rootWindow();
        delete w;
        delete hub.data();
    });
}

}  // namespace

Launch parseLaunch(const QStringList &args) {
    Launch launch;
    const bool multiWindow = !args.isEmpty() && args[0] == QLatin1String(kMultiWindow);
    if (multiWindow) {
        launch.windowId = args.size() > 1 ? args[1].toLongLong() : 0;
        launch.record = decodeRecord(args.size() > 2 ? args[2] : QString());
        const Json &type = launch.record.contains("type") ? launch.record["type"] : Json();
        if (args.size() > 2 && type == kLogAnalysisResult) {
            launch.form = LaunchForm::logAnalysisResult;
            return launch;
        }
        launch.form = LaunchForm::session;
        const qint64 index = type.is_number_integer() ? type.get<qint64>() : kNoSessionType;
        launch.record["windowId"] = launch.windowId;
        for (const SessionKind &kind : kSessionKinds)
            if (windowTypeIndex(kind.type) == index) launch.appType = QString::fromLatin1(kind.appType);
        return launch;
    }
    if (!args.isEmpty() && args[0] == QLatin1String(kConnectionManager)) launch.form = LaunchForm::connectionManager;
    else if (args.contains(QLatin1String(kInstall))) launch.form = LaunchForm::install;
    return launch;
}

QCoro::Task<StartedWindow> harbinetMain(QStringList args, StartupHost startup) {
    const Launch launch = parseLaunch(args);
    if (launch.form == LaunchForm::logAnalysisResult)
        co_return StartedWindow{runLogAnalysisResultWindow(launch.windowId, startup.host ? **startup.host : HostBinding::fromProcess(),
                                                           startup.timers)};
    qCDebug(lcMain).noquote() << "launch args: " + launchArgsForLog(args).join(", ");
    setWindowIdentity(windowIdentityFromLaunchArgs(args));

    PlatformFFI &hub = startup.hub ? *startup.hub : platformFFI();
    const HostBinding host = startup.host ? **startup.host : HostBinding::fromProcess();
    auto *w = new WindowContext(hub, host, thisWindowId().value_or(0), startup.timers);
    w->nowMs = std::move(startup.nowMs);
    w->state.setWindowId(static_cast<int>(thisWindowId().value_or(0)));
    switch (launch.form) {
    case LaunchForm::session:
        if (launch.appType) co_await runMultiWindow(*w, launch.record, *launch.appType);
        break;
    case LaunchForm::connectionManager:
        qCDebug(lcMain) << "--cm started";
        co_await runConnectionManagerScreen(*w);
        break;
    case LaunchForm::install: co_await runInstallPage(*w); break;
    case LaunchForm::main:
        co_await runMainApp(*w, MainWindowLaunch{std::move(startup.environment), std::move(startup.executablePath)});
        break;
    case LaunchForm::logAnalysisResult: break;
    }
    endWithTheEventLoop(w, startup.hub ? nullptr : &hub);
    co_return StartedWindow{w->rootWindow(), w};
}

// Saves the log-analysis result window's pages as PNGs into the folder given: the
// workflow page with the demo account's analysis items (log-analysis.png) and the
// account's latest saved result (log-analysis-result.png). The real controller asks a
// local account server serving the scenario file given (scripts/account_scenario.json)
// for them, on behalf of demo; scripts/run --headless calls it.
#include "app/desktop/views/log_analysis_result_window.h"
#include "app/desktop/views/remote_log_analysis_controller.h"
#include "app/test_support/account_grabs.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/stand_in_hub.h"
#include "platform/core/control.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

namespace {

using Json = nlohmann::ordered_json;

// The size logAnalysisWindowFrame gives a result window whose owner leaves enough room, so the
// pictures match the real one.
constexpr int kWidth = 600;
constexpr int kHeight = 680;
constexpr int kSettleTurns = 100;
const QString kPeer = QStringLiteral("123456789");

// Wraps a ready text in a task, because the controller's source for the server address has to be
// awaitable. The text is taken by value, so it lives in the coroutine itself.
QCoro::Task<QString> given(QString text) { co_return text; }

// Carries a page's command straight to the controller and replies at once with the state just
// after the call, so a started job's progress reaches the page only through its later polls.
// Another action, such as "snapshot", changes nothing and just reads the state, and so does
// "start" without a profile.
QCoro::Task<std::expected<LogAnalysisReply, QString>> answer(ApiLogAnalysisController *controller, QString action, std::optional<int> profile) {
    if (action == QLatin1String("start") && profile) controller->start(*profile);
    else if (action == QLatin1String("reload")) controller->load(true);
    else if (action == QLatin1String("history")) controller->refreshHistory();
    co_return LogAnalysisReply{controller->snapshot()};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: log_analysis_grabs DIR SCENARIO\n");
        return 2;
    }
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
    // it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir state;
    qputenv("HARBINET_CORE_DIR", state.path().toLocal8Bit());
    core::control::reset();
    AccountGrabs grabs("log_analysis_grabs");
    if (!grabs.startServer(QString::fromLocal8Bit(argv[2]))) return 1;
    const QString address = QStringLiteral("https://127.0.0.1:%1").arg(grabs.port());
    const auto fail = [&grabs](const char *what) { return grabs.fail(what); };
    const auto settle = [] { AccountGrabs::settle(kSettleTurns); };

    // The hub stays in scope to the end of main, because core is only a reference obtained from
    // it.
    auto hub = hubOnStandIn(DesktopType::main, QStringLiteral("main"));
    bridge::HarbinetImpl &core = hub->ffiBind();
    if (!await(core.mainSetLocalOption(QStringLiteral("enable-ui-http-on-core"), QStringLiteral("N")))) return fail("no option");
    QtUiTimers timers;
    AccountNetwork net;
    net.core = &core;
    net.timers = &timers;
    net.ssl = accountSslConfiguration();
    const auto login = await(httpPost(net, address + QStringLiteral("/api/login"), std::nullopt,
                                      QStringLiteral(R"({"username":"demo","password":"demo-password"})")));
    if (!login) return fail("the login failed");
    const QString token = QString::fromStdString(nlohmann::json::parse(login->body.toStdString(), nullptr, false).value("access_token", ""));
    // A reply object without an access_token gives the empty default and ends here.
    if (token.isEmpty()) return fail("no token");

    LogAnalysisSources sources;
    // The address and the token are captured by value, since these functions move into the
    // controller.
    sources.apiServer = [address] { return given(address); };
    sources.token = [token] { return token; };
    sources.capability = [] { return std::optional<QString>(); };
    sources.eventLogCapability = [] { return std::optional<QString>(); };
    sources.sendChat = [](const QString &) {};
    ApiLogAnalysisController controller(kPeer, std::move(sources), LogAnalysisNetwork{&core, &timers, nullptr, accountSslConfiguration(), {}});
    controller.load(false);
    // The load ends only while the event loop runs, so the loop is pumped until the snapshot says
    // so.
    if (!pumpUntil([&] { return !controller.snapshot()["loading"].get<bool>(); })) return fail("the items never came");

    QWidget window;
    window.setWindowTitle(QStringLiteral("Velto · 로그 분석"));
    window.resize(kWidth, kHeight);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Holds the controller by reference: it is declared before the window, so it is destroyed
    // after the window and its page.
    LogAnalysisCommand command = [&controller](QString action, std::optional<int> profile) {
        return answer(&controller, std::move(action), profile);
    };
    auto *content = new LogAnalysisResultContent(command, [] {}, timers, &window);
    layout->addWidget(content);
    window.show();
    // The same keys as logAnalysisPayload makes; "workflow" set to true brings up the workflow
    // page instead of a bare result.
    Json payload = Json::object();
    payload["peerId"] = kPeer.toStdString();
    payload["result"] = Json::object();
    payload["workflow"] = true;
    payload["ownerWindowId"] = 0;
    payload["revision"] = 1;
    content->setPayload(payload);
    settle();
    // A picture that can't be written doesn't end the run: the second is still tried and the
    // controller still disposed of, and the exit status tells of the failure.
    int status = 0;
    if (!window.grab().save(dir.filePath(QStringLiteral("log-analysis.png")))) status = fail("cannot write a picture");

    auto *workflow = dynamic_cast<LogAnalysisWorkflowPage *>(content->page());
    // An account without saved results yields just the first picture, and that counts as success.
    if (workflow && !controller.snapshot()["history"].empty()) {
        workflow->chooseHistory(0);
        settle();
        if (!window.grab().save(dir.filePath(QStringLiteral("log-analysis-result.png")))) status = fail("cannot write a picture");
    }
    // Ended explicitly while the core, the timers and the event loop's application still exist.
    controller.dispose();
    return status;
}

// The support agent's view as the running main window shows it: the home page's Custom
// Remote tab against the local account server's support endpoints, from the code's issue
// through the readiness stages that the test steps to the ready prompt and the relay
// connection, with no code or token in App's log.
#include "app/common/views/custom_remote/custom_remote.h"
#include "app/common/views/peers/peer_tab_page.h"
#include "app/models/peer_tab_model.h"
#include "app/models/session/model.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/main_window_account.h"
#include "app/test_support/startup_harness.h"
#include "app/utils/connection_diagnostics.h"
#include "contract/auto_connect_pass.h"
#include "platform/core/control.h"

#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;

const QString kPassword = QStringLiteral("pw-agent-4601");

// Supplies the local server with one account, one code to issue and three support stages that
// stepSupportStages() moves through. The customer's device is listed only in the last stage, where
// remote_velto_id and the agent's velto_id are both 246813579, the number the test later looks for
// in the connection call.
json scenario() {
    const json direct = {{"agent_name", "고객 PC"}, {"agent_num", 0}, {"velto_id", "246813579"}, {"owner_velto_id", ""}};
    return {{"users", json::array({{{"name", "demo"}, {"password", kPassword.toStdString()}, {"user_pkid", "7"}}})},
            {"support_agent",
             {{"codes", json::array({"482915"})},
              {"stages", json::array({{{"stage", "issued"}, {"progress", 0}},
                                      {{"stage", "verified"}, {"progress", 30}},
                                      {{"stage", "ready"}, {"progress", 100}, {"remote_velto_id", "246813579"},
                                       {"agents", json::array({direct})}}})}}}};
}

json coreState() {
    return {{"local", {{"enable-ui-http-on-core", "N"}, {"user-experience-prompt-completed", "1"}}},
            {"service-config", {{"config", {{"id", "555666777"}}}}}};
}

// Every line the diagnostics journal under `folder` holds.
QString journalText(const QString &folder) {
    QString text;
    // Subfolders are searched too, and the files come in no fixed order, so callers can test what
    // the text contains but not the sequence of entries across files.
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // A file that cannot be opened adds nothing to the text; a caller that waits for an entry
        // reads the folder again on each pass.
        if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
    }
    return text;
}

// Searches the dumped arguments as text, so the id is found wherever it sits in them. A longer
// number that contains the id would match as well.
bool connectAsked(const std::string &id) {
    for (const auto &call : core::control::journal())
        if (call.operation == "main_handle_relay_id" && call.args.dump().find(id) != std::string::npos) return true;
    return false;
}

// Members are built before the constructor body, so account.url() can be read there, and the
// environment variables are in place before openTab() starts the application. Members are
// destroyed in reverse order of declaration, so the journal folder outlives the harness.
class CustomRemoteWindow : public ::testing::Test {
protected:
    CustomRemoteWindow() {
        // The support service is the same local server here.
        qputenv("HARBINET_DEFAULT_SUPPORT_HOST", account.url().mid(8).toLocal8Bit());
        // The journal goes to a folder of the test's own.
        qputenv("LOCALAPPDATA", journal.path().toLocal8Bit());
        ConnectionDiagnostics::replaceTimeline(nullptr);
    }
    ~CustomRemoteWindow() override {
        // The environment belongs to the whole process, so values left set would reach the tests
        // that run after this one.
        qunsetenv("HARBINET_DEFAULT_SUPPORT_HOST");
        qunsetenv("LOCALAPPDATA");
        ConnectionDiagnostics::replaceTimeline(nullptr);
    }

    // Returns null when the start, the login or the search for the peer page fails, which the
    // test's first assertion turns into a failure. It also sets root, which the test searches for
    // labels and the prompt.
    CustomRemoteView *openTab() {
        root = harness.start({}).root;
        if (!root || !MainWindowAccount::logInThroughHomePage(root, QStringLiteral("demo"), kPassword)) return nullptr;
        auto *page = root->findChild<PeerTabPage *>();
        if (!page) return nullptr;
        // The tab is matched by the value in its tabData, so neither its position nor its title
        // matters. The click goes to the centre of that tab's rectangle because a tab bar picks
        // the tab from the mouse position.
        for (int i = 0; i < page->tabBar()->count(); ++i)
            if (page->tabBar()->tabData(i).toInt() == PeerTabModel::kCustomRemoteTab)
                QTest::mouseClick(page->tabBar(), Qt::LeftButton, {}, page->tabBar()->tabRect(i).center());
        CustomRemoteView *view = nullptr;
        // The view is looked up again on each pass, as it may not exist right after the click. The
        // running auto refresh is awaited too, because the test later drives the readiness stages
        // by advancing that interval.
        pumpUntil([&] { return (view = root->findChild<CustomRemoteView *>()) != nullptr && view->autoRefreshRunning(); });
        return view;
    }

    QTemporaryDir journal;
    StartupHarness harness;
    // Initialised through harness, so it has to be declared after it. This also puts the fake
    // timers in place before openTab() calls start().
    FakeUiTimers &timers = harness.useFakeTimers();
    MainWindowAccount account{scenario(), coreState()};
    QWidget *root = nullptr;
};

TEST_F(CustomRemoteWindow, ACodeIssuedOnTheTabIsFollowedToTheReadyPromptAndTheRelayConnection) {
    CustomRemoteView *view = openTab();
    ASSERT_NE(view, nullptr) << "the Custom Remote tab with its first load";
    ASSERT_TRUE(pumpUntil([&] { return !view->isSearching() && !view->isFetchingCounselors(); }));
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("customRemoteGenerate")), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return view->certCode() == QStringLiteral("482915"); }));
    EXPECT_TRUE(pumpUntil([&] { return view->findChild<QLabel *>(QStringLiteral("customRemoteCode"))->text() == QStringLiteral("482915"); }));
    // The code is also shown in groups of three, 482915 as 482 915. The search starts at root, so
    // a label outside the view counts too.
    EXPECT_TRUE(pumpUntil([&] {
        for (QLabel *label : root->findChildren<QLabel *>())
            if (label->text() == QStringLiteral("인증번호: 482 915")) return true;
        return false;
    }));
    // The customer's device moves on: verified, then ready and in the agents list.
    account.server().stepSupportStages();
    // The view learns of a new stage by polling, so after the server is stepped the fake clock is
    // moved on by one refresh interval.
    timers.advance(CustomRemoteView::kCertStatusRefreshMs);
    ASSERT_TRUE(pumpUntil([&] { return view->certReadinessStage() == QStringLiteral("verified"); }));
    account.server().stepSupportStages();
    timers.advance(CustomRemoteView::kCertStatusRefreshMs);
    // Waits for the agents fetch as well as the stage, since the next check reads counselors() and
    // expects the one agent of the last stage.
    ASSERT_TRUE(pumpUntil([&] { return view->certReadinessStage() == QStringLiteral("ready") && !view->isFetchingCounselors(); }));
    ASSERT_TRUE(pumpUntil([&] { return view->counselors().size() == 1; }));
    // The prompt has a delay of its own, which is run down only after the agent is listed.
    timers.advance(CustomRemoteView::kDirectAutoConnectMs);
    QWidget *prompt = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (prompt = root->findChild<QWidget *>(QStringLiteral("directRemoteReadyDialog"))) != nullptr; }));
    QTest::mouseClick(prompt->findChild<QPushButton *>(QStringLiteral("readyConnect")), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return view->certReadinessStage() == QStringLiteral("connecting"); }));
    EXPECT_TRUE(pumpUntil([] { return connectAsked("246813579"); })) << "the connection to the ready device";
    // The journal has the steps; neither it nor App's log has the code, a token or the pass value.
    ASSERT_TRUE(pumpUntil([&] { return journalText(journal.path()).contains(QStringLiteral("\"connect.dispatched\"")); }));
    // Read once, after connect.dispatched has been seen, so the checks below all work on the same
    // text. The quotes around each stage name keep it from matching inside a longer name.
    const QString steps = journalText(journal.path());
    for (const char *stage : {"readiness.poll.begin", "readiness.poll.end", "ready_dialog.shown", "ready_dialog.answered", "connect.clicked"})
        EXPECT_TRUE(steps.contains(QLatin1Char('"') + QLatin1String(stage) + QLatin1Char('"'))) << stage;
    std::vector<std::string> secrets = account.server().secrets();
    // Added to the server's own list so that one loop covers both. An empty entry would fail the
    // checks, because any text contains the empty string.
    secrets.push_back(autoConnectPass());
    for (const std::string &secret : secrets) EXPECT_FALSE(steps.contains(QString::fromStdString(secret))) << secret;
    for (const QString &line : harness.log().lines())
        for (const std::string &secret : secrets) EXPECT_FALSE(line.contains(QString::fromStdString(secret))) << line.toStdString();
}

}  // namespace

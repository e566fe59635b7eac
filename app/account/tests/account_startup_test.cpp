// The account side as the running main window has it: made by the real start-up, shown
// as the account line of the home page, logging in through the login dialog against the
// local account server that the core's API-server setting names.
#include "app/main.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/account_server/account_server.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

class AccountStartup : public ::testing::Test {
protected:
    AccountStartup() {
        auto certificates = account_server::makeTestCertificates();
        EXPECT_TRUE(certificates.has_value());
        const QString ca = caDir.filePath(QStringLiteral("ca.pem"));
        QFile file(ca);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(certificates->caPem));
        file.close();
        qputenv("HARBINET_ACCOUNT_CA", ca.toLocal8Bit());
        server = std::make_unique<account_server::AccountServer>(
            json{{"users", json::array({{{"name", "demo"}, {"password", "pw-start-4410"}, {"user_pkid", "9"}}})}});
        const auto port = server->listen(*certificates);
        EXPECT_TRUE(port.has_value());
        server->runInBackground();
        // The core's state before the window starts: the account server is a setting.
        QFile state(QDir(qEnvironmentVariable("HARBINET_CORE_DIR")).filePath(QStringLiteral("core-state.json")));
        EXPECT_TRUE(state.open(QIODevice::WriteOnly));
        const json stored{{"service", {{"api-server", "https://127.0.0.1:" + std::to_string(port.value_or(0))}}},
                          {"local", {{"enable-ui-http-on-core", "N"}}}};
        state.write(QByteArray::fromStdString(stored.dump()));
    }
    ~AccountStartup() override {
        server->stop();
        qunsetenv("HARBINET_ACCOUNT_CA");
    }

    template <class W = QWidget>
    W *shown(QWidget *root, const QString &name) const {
        for (W *w : root->findChildren<W *>(name))
            if (w->isVisibleTo(root)) return w;
        return nullptr;
    }

    QTemporaryDir caDir;
    StartupHarness harness;  // after the folder of the core's state is chosen, before the state is written
    std::unique_ptr<account_server::AccountServer> server;
};

TEST_F(AccountStartup, TheHomePageLogsInThroughTheLoginDialog) {
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    ASSERT_NE(harness.context()->account, nullptr);
    auto *login = shown<QAbstractButton>(root, QStringLiteral("accountLogin"));
    ASSERT_NE(login, nullptr);
    login->click();
    ASSERT_TRUE(pumpUntil([&] { return shown(root, QStringLiteral("loginDialog")) != nullptr; }));
    QTest::keyClicks(shown(root, QStringLiteral("username"))->findChild<QLineEdit *>(), QStringLiteral("demo"));
    QTest::keyClicks(shown(root, QStringLiteral("password"))->findChild<QLineEdit *>(), QStringLiteral("pw-start-4410"));
    shown<QAbstractButton>(root, QStringLiteral("loginButton"))->click();
    for (int turn = 0; turn < 5000 && !shown(root, QStringLiteral("accountName")); ++turn) QTest::qWait(1);
    auto *name = shown<QLabel>(root, QStringLiteral("accountName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("demo"));
    EXPECT_EQ(server->count("POST", "/api/login"), 1);
    EXPECT_NE(shown(root, QStringLiteral("accountLogout")), nullptr);
    // The window's global bundle sees the login the home page made.
    ASSERT_NE(harness.context()->globalFFI(), nullptr);
    EXPECT_EQ(harness.context()->globalFFI()->userModel()->accountName.value(), QStringLiteral("demo"));
    for (const QString &line : harness.log().lines()) EXPECT_FALSE(line.contains(QStringLiteral("pw-start-4410")));
}

// The main window has one user model: the global bundle holds the one its home page shows,
// and only that one checks the login session; a session bundle gets a model of its own.
TEST_F(AccountStartup, TheGlobalBundleHoldsTheWindowsUserModel) {
    ASSERT_NE(harness.start({}).root, nullptr);
    WindowContext &w = *harness.context();
    ASSERT_NE(w.account, nullptr);
    FFI *global = w.globalFFI();
    ASSERT_NE(global, nullptr);
    const std::shared_ptr<UserModel> &user = global->userModel();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user.get(), w.account->login.model);
    EXPECT_EQ(user, w.account->user);
    EXPECT_EQ(w.registry.share<UserModel>(), user);
    EXPECT_TRUE(user->checksLoginSession());

    FFI session(w.sessionContext(), QUuid::createUuid());
    ASSERT_NE(session.userModel(), nullptr);
    EXPECT_NE(session.userModel(), user);
    EXPECT_FALSE(session.userModel()->checksLoginSession());
}

}  // namespace

// A window for the account tests: the shell views' test window (fake timers), the
// window's event hub over the core stand-in (state in a temporary folder), and the local
// account server on 127.0.0.1 with an authority made for this test, which only this
// process trusts, through HARBINET_ACCOUNT_CA. The core's API server points at it.
// Requests take the route the product takes (through the core, as
// "enable-ui-http-on-core" is left unset) unless a test asks for the window's own
// network, which the account tables run beside it; the core route's polling runs on a
// `CorePollClock`, so the other timers stay the test's, and the fixture's end drains it.
#pragma once

#include "app/account/http_service.h"
#include "app/account/user_model.h"
#include "app/test_support/core_poll_clock.h"
#include "app/test_support/window_fixture.h"
#include "app/models/native_model.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/stand_in_hub.h"
#include "platform/account_server/account_server.h"
#include "platform/core/control.h"
#include "platform/core/stand_in.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <ostream>

// The way the account requests of a test go.
enum class AccountRoute {
    throughCore,  // the product's default
    direct,       // the window's own network, "enable-ui-http-on-core" = "N"
};

inline std::ostream &operator<<(std::ostream &out, AccountRoute route) {
    return out << (route == AccountRoute::throughCore ? "ThroughTheCore" : "Direct");
}
inline std::string accountRouteName(const ::testing::TestParamInfo<AccountRoute> &info) {
    return info.param == AccountRoute::throughCore ? "ThroughTheCore" : "Direct";
}

class AccountFixture : public WindowFixture {
protected:
    // The local clock's reading when the fake timers start.
    static constexpr qint64 kEpochMs = 1'800'000'000'000;

    static nlohmann::json defaultScenario() {
        using nlohmann::json;
        return {{"users",
                 json::array({
                     {{"name", "demo"}, {"password", "pw-demo-7731"}, {"email", "demo@example.test"}, {"user_pkid", "101"}},
                     {{"name", "mail"}, {"password", "pw-mail-5208"}, {"email", "mail@example.test"}, {"user_pkid", "102"},
                      {"second_factor", "email_check"}, {"code", "m4il0k"}},
                     {{"name", "totp"}, {"password", "pw-totp-9915"}, {"user_pkid", "103"},
                      {"second_factor", "tfa_check"}, {"code", "246810"}},
                     {{"name", "guard"}, {"password", "pw-guard-3342"}, {"email", "guard@example.test"},
                      {"user_pkid", "104"}, {"second_factor", "tfa_required"}, {"code", "135790"}},
                     {{"name", "octo"}, {"user_pkid", "105"}, {"sign_in_options", json::array({"github"})}},
                 })},
                {"login_options", json::array({"oidc/github", "oidc/google"})},
                {"sign_in_auto_approve", true}};
    }

    explicit AccountFixture(nlohmann::json scenario = defaultScenario(), AccountRoute route = AccountRoute::throughCore) {
        ::setenv("HARBINET_CORE_DIR", stateDir.path().toLocal8Bit().constData(), 1);
        core::control::reset();
        auto certificates = account_server::makeTestCertificates();
        EXPECT_TRUE(certificates.has_value());
        const QString caFile = stateDir.filePath(QStringLiteral("ca.pem"));
        QFile file(caFile);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(certificates->caPem));
        file.close();
        ::setenv("HARBINET_ACCOUNT_CA", caFile.toLocal8Bit().constData(), 1);
        server = std::make_unique<account_server::AccountServer>(std::move(scenario));
        const auto port = server->listen(*certificates);
        EXPECT_TRUE(port.has_value());
        server->runInBackground();
        serverUrl = QStringLiteral("https://127.0.0.1:%1").arg(port.value_or(0));
        // The built-in account address, which no option changes, is this server too.
        ::setenv("HARBINET_DEFAULT_ACCOUNT_HOST", serverUrl.mid(8).toLocal8Bit().constData(), 1);

        hub = hubOnStandIn(DesktopType::main, QStringLiteral("main"));
        setServiceOption(QStringLiteral("api-server"), serverUrl);
        if (route == AccountRoute::direct) setLocalOption(QStringLiteral("enable-ui-http-on-core"), QStringLiteral("N"));
        net.core = &hub->ffiBind();
        net.timers = &timers;
        net.pollTimers = &pollClock.timers;
        net.ssl = accountSslConfiguration();
        showWindow();
    }

    ~AccountFixture() override {
        // The window's requests still polling the core end first, as the window closing
        // ends them, then the core's requests under way, while the server still answers.
        *net.alive = false;
        pollClock.drain();
        core::control::resetAnswers();
        core::control::reset();
        server->stop();
        ::unsetenv("HARBINET_ACCOUNT_CA");
        ::unsetenv("HARBINET_DEFAULT_ACCOUNT_HOST");
    }

    UserModelWindow modelWindow() {
        UserModelWindow w;
        w.net = &net;
        w.nowMs = [this] { return kEpochMs + timers.now(); };
        w.toast = [this](const QString &text) { toasts.append(text); };
        w.errorToast = [this](const QString &text) { toasts.append(QStringLiteral("red:") + text); };
        w.showLoading = [this](const QString &text) {
            loading.append(text);
            return std::function<void()>([this] { loading.append(QStringLiteral("closed")); });
        };
        w.translate = [](const QString &text) { return text; };
        return w;
    }

    std::unique_ptr<UserModel> makeModel(bool mainWindow = false) {
        UserModelWindow w = modelWindow();
        w.isMainWindow = mainWindow;
        return std::make_unique<UserModel>(std::move(w), QPointer<QObject>(&owner), true);
    }

    void setServiceOption(const QString &key, const QString &value) {
        EXPECT_TRUE(await(hub->ffiBind().mainSetOption(key, value)).has_value());
    }
    void setLocalOption(const QString &key, const QString &value) {
        EXPECT_TRUE(await(hub->ffiBind().mainSetLocalOption(key, value)).has_value());
    }
    QString localOption(const QString &key) const {
        return hub->ffiBind().mainGetLocalOption(key).value_or(QStringLiteral("<failed>"));
    }

    // Turns the event loop until the condition holds, within the pump's bound; the loop
    // also waits for the sockets between turns, since the server answers from its own thread.
    template <class F>
    bool settle(F &&condition) {
        return pumpUntil(std::forward<F>(condition));
    }
    static constexpr int kSettleTurns = 5000;
    // The same, moving the fake clock on by a step between turns (for polling loops).
    template <class F>
    bool settleAdvancing(F &&condition, int stepMs) {
        for (int i = 0; i < kSettleTurns; ++i) {
            if (condition()) return true;
            timers.advance(stepMs);
            QTest::qWait(1);
        }
        return condition();
    }
    std::vector<core::control::Call> calls(const std::string &operation) const {
        std::vector<core::control::Call> found;
        for (const auto &call : core::control::journal())
            if (call.operation == operation) found.push_back(call);
        return found;
    }

    // A password login through the model, applied as the login dialog applies it.
    void logIn(UserModel &model, const QString &name, const QString &password) {
        LoginRequest request{.username = name, .password = password, .type = QStringLiteral("account")};
        auto response = await(model.login(request));
        ASSERT_TRUE(response.has_value()) << response.error().text().toStdString();
        await([](UserModel &m, LoginResponse r) -> QCoro::Task<bool> {
            co_await m.applyLoginResponse(std::move(r), true);
            co_return true;
        }(model, *response));
    }

    static constexpr const char *kSessionOptions[] = {"access_token", "refresh_token", "access_token_expires_at",
                                                      "login_session_expires_at", "user_info"};

    QTemporaryDir stateDir;
    std::unique_ptr<account_server::AccountServer> server;
    QString serverUrl;
    std::unique_ptr<PlatformFFI> hub;
    CorePollClock pollClock{&timers};
    AccountNetwork net;
    QObject owner;
    QStringList toasts;
    QStringList loading;
};

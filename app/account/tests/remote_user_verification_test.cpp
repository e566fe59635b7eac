// The check of a remote user before registration: the reply reader's table, and the
// password and second-factor steps against the local account server.
#include "app/account/remote_user_verification.h"
#include "app/test_support/account_fixture.h"
#include "app/test_support/log_capture.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Every row goes through readVerificationReply() with the same fallback name, "sent", and the
// whole JSON value is compared, so a key too many fails a row just as a missing one does.
TEST(RemoteUserVerification, ReplyReader) {
    struct Case {
        const char *why;
        int status;
        std::string body;
        // False stands for the reply to the second step: the row "a second challenge" expects a
        // plain failure there, although the same body counts as a challenge when this is true.
        bool allowChallenge;
        json expected;
    };
    // The exact form of a failure: these two keys and no other, so a reply that leaks a token or a
    // key next to the message would not be equal.
    const auto failed = [](const char *text) { return json{{"success", false}, {"message", text}}; };
    const Case cases[] = {
        {"another status", 500, "{}", true, failed("서버 오류: 500")},
        {"no object", 200, "[1]", true, failed("서버 응답을 해석할 수 없습니다.")},
        {"the server's error", 200, R"({"error":"nope","code":1})", true, failed("nope")},
        {"code 0 with a message", 200, R"({"code":0,"message":"m"})", true, failed("m")},
        {"an old server", 200, R"({"code":1})", true, failed("원격자 등록 확인을 위해 서버 업데이트가 필요합니다.")},
        {"a reply that could log in", 200, R"({"code":1,"verification_only":true,"access_token":"t"})", true,
         failed("원격자 등록 확인을 위해 서버 업데이트가 필요합니다.")},
        {"a challenge without key", 200, R"({"code":1,"verification_only":true,"tfa_required":true})", true,
         failed("2차 인증 키가 없습니다.")},
        {"a challenge", 200,
         R"({"verification_only":true,"tfa_required":true,"tfa_key":"k","tfa_methods":[{"type":"sms"},5]})", true,
         json{{"success", false}, {"tfa_required", true}, {"tfa_key", "k"}, {"tfa_message", nullptr},
              {"tfa_methods", json::array({{{"type", "sms"}}})}}},
        {"a second challenge", 200, R"({"code":1,"verification_only":true,"tfa_required":true,"tfa_key":"k"})", false,
         failed("계정 확인에 실패했습니다.")},
        {"verified by its user name", 200, R"({"code":1,"verification_only":true,"data":{"username":"u"}})", true,
         json{{"success", true}, {"name", "u"}}},
        {"verified without data", 200, R"({"code":1,"verification_only":true})", true, json{{"success", true}, {"name", "sent"}}},
        {"neither", 200, R"({"verification_only":true})", true, failed("계정 확인에 실패했습니다.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // "sent" comes back as the name only in the row without data; where the reply holds a user
        // name, as "u" does, that one wins over the name sent.
        EXPECT_EQ(readVerificationReply(c.status, QString::fromStdString(c.body), QStringLiteral("sent"), c.allowChallenge),
                  c.expected);
    }
}

class Verification : public AccountFixture {};

// Runs one client through a plain account, a wrong password and an account with a second factor.
// The steps depend on each other: the key of the challenge is needed for both calls of
// verifySecondFactor().
TEST_F(Verification, PasswordThenSecondFactorAndNoLogin) {
    LogCapture log;
    // With the two slashes added, a client that only joined the texts would ask for
    // "///api/verify_remote_user"; the path check below would then fail.
    RemoteUserVerificationClient client(net, serverUrl + QStringLiteral("//"));
    auto result = await(client.verify(QStringLiteral("mac"), QStringLiteral("pw-demo-7731"), QStringLiteral("123456789"),
                                      QStringLiteral("demo")));
    EXPECT_EQ(result, (json{{"success", true}, {"name", "demo"}}));
    EXPECT_EQ(server->requests().back().path, "/api/verify_remote_user") << "the trailing slashes go";
    result = await(client.verify(QStringLiteral("mac"), QStringLiteral("wrong"), QStringLiteral("1"), QStringLiteral("demo")));
    EXPECT_EQ(result["message"], "Wrong username or password");

    result = await(client.verify(QStringLiteral("mac"), QStringLiteral("pw-guard-3342"), QStringLiteral("1"), QStringLiteral("guard")));
    ASSERT_EQ(result["tfa_required"], true);
    // The same key serves both codes. The wrong one, 000000, must not use it up, or the right one
    // after it could not succeed.
    const QString key = QString::fromStdString(result["tfa_key"].get<std::string>());
    EXPECT_EQ(result["tfa_methods"][0]["type"], "email");
    auto second = await(client.verifySecondFactor(QStringLiteral("000000"), key, QStringLiteral("guard")));
    EXPECT_EQ(second["message"], "Wrong verification code");
    second = await(client.verifySecondFactor(QStringLiteral("135790"), key, QStringLiteral("guard")));
    EXPECT_EQ(second, (json{{"success", true}, {"name", "guard"}}));
    // A verified remote user must leave no trace of a session: no token in the options, and no
    // call of the login address during either step.
    EXPECT_TRUE(localOption(QStringLiteral("access_token")).isEmpty()) << "nobody is logged in here";
    EXPECT_EQ(server->count("POST", "/api/login"), 0);
    // The capture was made before the first request, so the search covers the lines of the whole
    // exchange, failed attempts included.
    for (const std::string &secret : server->secrets()) EXPECT_FALSE(log.has(QString::fromStdString(secret)));

    // No server: the failure is a reply.
    RemoteUserVerificationClient nowhere(net, QStringLiteral("https://127.0.0.1:1"));
    // The caller gets a fixed text in the reply, not the network's own error and not an exception.
    result = await(nowhere.verify(QStringLiteral("mac"), QStringLiteral("p"), QStringLiteral("1"), QStringLiteral("demo")));
    EXPECT_EQ(result["message"], "원격자 계정 확인 중 오류가 발생했습니다. 다시 시도해 주세요.");
}

}  // namespace

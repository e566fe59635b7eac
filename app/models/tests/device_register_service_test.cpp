// The account's devices and recent sessions against the local account server: the
// records' lenient readers, a memo that reaches the server, the removal of a device,
// query values that stay one value whatever they hold, and the registration of this device
// for a remote user within the server's limit.
#include "app/account/account_requests_of_user.h"
#include "app/models/device_register_service.h"
#include "app/test_support/account_fixture.h"
#include "app/test_support/log_capture.h"
#include "app/utils/log_redaction.h"

#include "app/account/http_service.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Runs the device, session and registration services against a local account server, with each
// parameterized test going once through the core and once over the window's own network. Devices
// logs demo in while it is constructed, so its tests begin with a stored token; Registrations
// hands the service a null user model, so its tests exercise requests made without a login. The
// plain tests feed JSON straight into the record readers and need no server. Changes are confirmed
// by a second read of the server's data, and scripted replies take the place of the scenario's own
// where a failure or an odd body is wanted.
class Devices : public AccountFixture, public ::testing::WithParamInterface<AccountRoute> {
protected:
    // The two records differ on purpose. The first has a numeric ID and the text "TRUE" as its
    // online flag; the second has no device_id, alias or host name and uses the number 0, so the
    // list test also covers the lenient readers.
    static json scenario() {
        json s = AccountFixture::defaultScenario();
        s["registered_devices"] = {{"demo", json::array({{{"device_id", 7}, {"remote_id", "123456789"}, {"alias", "office"},
                                                          {"hostname", "office-mac"}, {"is_online", "TRUE"}},
                                                         {{"remote_id", "234567891"}, {"is_online", 0}}})}};
        // Seven sessions, two more than the service asks for, so a missing limit would show. The
        // memos are numbers, 0 to 6, to prove that they are read as text.
        json sessions = json::array();
        for (int i = 0; i < 7; ++i) sessions.push_back({{"id", std::to_string(300000000 + i)}, {"memo", i}, {"duration", "1m"}});
        s["recent_sessions"] = {{"demo", sessions}};
        return s;
    }

    // The order matters: the base takes the scenario first, the requests object needs the user
    // model to exist, and the token can be read only once the login has stored it.
    Devices() : AccountFixture(scenario(), GetParam()) {
        user = makeModel(true);
        account = std::make_shared<UserAccountRequests>(net, QPointer<UserModel>(user.get()));
        logIn(*user, QStringLiteral("demo"), QStringLiteral("pw-demo-7731"));
        token = localOption(QStringLiteral("access_token"));
    }

    // Owns the model. The requests object keeps only a QPointer to it, which turns null when the
    // model is destroyed and does not keep it alive.
    std::unique_ptr<UserModel> user;
    std::shared_ptr<UserAccountRequests> account;
    // The token of the login made in the constructor, kept so that tests can both send it and
    // search the log for it.
    QString token;
};

// Runs both readers over the same values. An empty optional means that the value cannot be read as
// that type, which is different from false or 0.
TEST(DeviceRecords, LenientFlagsAndIntegers) {
    struct Case {
        json value;
        std::optional<bool> flag;
        std::optional<qint64> number;
    };
    // A value may suit one reader and not the other: true is a flag but no number, and " 12 " is a
    // number but no flag. Fractions are cut toward zero, so 2.7 gives 2 and -2.7 gives -2, while
    // both count as true because they are not 0.
    const Case cases[] = {
        {true, true, {}},       {0, false, 0},         {2.7, true, 2},  {-2.7, true, -2},
        {"TRUE", true, {}},     {"0", false, 0},       {" 12 ", {}, 12}, {"yes", {}, {}},
        {nullptr, {}, {}},      {json::array(), {}, {}},
        // Past the 64-bit range: held at its end, never cast with undefined behaviour.
        {1e300, true, std::numeric_limits<qint64>::max()},
        {-1e300, true, std::numeric_limits<qint64>::min()},
        {json(std::uint64_t{18446744073709551615u}), true, std::numeric_limits<qint64>::max()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(jsonBool(&c.value), c.flag);
        EXPECT_EQ(jsonInt(&c.value), c.number);
    }
    // The readers take a pointer, so a caller can pass null for a value it does not have and gets
    // the same empty result as for an unreadable one.
    EXPECT_EQ(jsonBool(nullptr), std::nullopt);
    // A device without alias or host name is shown under its ID, on an unknown platform.
    const auto bare = RegisteredDevice::fromJson({{"remote_id", "555"}});
    // Stops the test here on an empty result, because the lines below dereference it.
    ASSERT_TRUE(bare.has_value());
    const Peer peer = bare->toPeer(std::nullopt);
    EXPECT_EQ(peer.alias, QStringLiteral("555"));
    EXPECT_EQ(peer.platform, QStringLiteral("Unknown"));
    EXPECT_TRUE(bare->toPeer(true).online) << "a known online state overrides the server's";
    // This record has no remote_id and its alias is a number. The reader returns nothing instead
    // of a half-filled device.
    EXPECT_FALSE(RegisteredDevice::fromJson({{"alias", 5}}).has_value());
}

// Goes through list, memo, refusals and removal in that order. The removal comes last because the
// earlier steps index the first device and expect two of them.
TEST_P(Devices, ListMemoAndRemovalReachTheServerForTheLoggedInAccountOnly) {
    DeviceRegisterService service(account);
    // Must exist before the first request, since the log checks below need the lines that the
    // request writes.
    LogCapture log;
    auto list = await(service.getRegisteredDevices(token, serverUrl, QStringLiteral("101")));
    ASSERT_TRUE(list.success);
    ASSERT_EQ(list.devices.size(), 2u);
    // The scenario's "TRUE" and 0 arrive here as true and false, after the whole way through
    // server, network and reader.
    EXPECT_TRUE(list.devices[0].isOnline);
    EXPECT_EQ(list.devices[0].deviceId, 7);
    EXPECT_FALSE(list.devices[1].isOnline);
    EXPECT_TRUE(log.has(QStringLiteral("  accessToken: present")));
    EXPECT_FALSE(log.has(token)) << "the token never reaches the log";

    const auto memo = await(service.updateDeviceMemo(token, serverUrl, QStringLiteral("new memo"), QStringLiteral("123456789"),
                                                     QStringLiteral("demo"), QStringLiteral("101")));
    EXPECT_TRUE(memo.success);
    // The block of the list and the memo's request and reply, as the debug log has them.
    for (const QString &line : {QStringLiteral("  apiServer: ") + serverUrl, QStringLiteral("  userPkid: 101"),
                                QStringLiteral("  Response Status: 200"), QStringLiteral("  Response Body: {"),
                                QStringLiteral("  Parsed JSON keys: "), QStringLiteral("  success: true"), QStringLiteral("  message: "),
                                QStringLiteral("  data count: 2"), QStringLiteral("  ✅ Parsed 2 devices successfully"),
                                QStringLiteral("DeviceRegisterService: Request URL=") + serverUrl + QStringLiteral("/api/device/memo, body="),
                                QStringLiteral("DeviceRegisterService: Response - 200 ")})
        EXPECT_TRUE(log.hasLineStartingWith(line)) << line.toStdString();
    // Repeats the token check now that the memo's request and reply have been logged as well; the
    // first check covered only the list.
    EXPECT_FALSE(log.has(token));
    // A successful reply alone would not prove that the memo was stored, so the list is fetched
    // again and the memo read from the same device.
    list = await(service.getRegisteredDevices(token, serverUrl, QStringLiteral("101")));
    EXPECT_EQ(list.devices[0].memo, QStringLiteral("new memo"));

    // Another account's list is refused; an expired token is an expired login.
    list = await(service.getRegisteredDevices(token, serverUrl, QStringLiteral("102")));
    // The token is valid here but belongs to the account with ID 101, so the refusal is a 403. The
    // stale token below gives the unauthorized result instead, and callers can tell the two apart.
    EXPECT_FALSE(list.success);
    EXPECT_EQ(list.statusCode, 403);
    list = await(service.getRegisteredDevices(QStringLiteral("stale"), serverUrl, QStringLiteral("101")));
    EXPECT_TRUE(list.isUnauthorized());
    const auto stale = await(service.updateDeviceMemo(QStringLiteral("stale"), serverUrl, QString(), QStringLiteral("123456789"),
                                                      QStringLiteral("demo"), QStringLiteral("101")));
    EXPECT_TRUE(stale.isUnauthorized());

    // Removes the second of the two devices, with the token this time. The list read afterwards
    // must hold exactly one.
    const auto removed = await(service.unregisterDeviceSimple(serverUrl, QStringLiteral("234567891"), QStringLiteral("demo"), token));
    EXPECT_TRUE(removed.success);
    list = await(service.getRegisteredDevices(token, serverUrl, QStringLiteral("101")));
    EXPECT_EQ(list.devices.size(), 1u);
}

// The local server refuses as the real one does: a path answers only its own method, and
// an account that signs in only through a provider has no password to open it.
TEST_P(Devices, TheServerRefusesOtherMethodsAndEmptyPasswords) {
    const QString list = serverUrl + QStringLiteral("/api/device/list");
    // Names a device that demo really has, so a POST wrongly taken as a change to it could show in
    // the list read at the end.
    const QString body = QStringLiteral(R"({"user_id":"demo","remote_id":"123456789"})");
    struct Case {
        const char *name;
        QString path;
        bool post;
        int status;
    };
    // A known path asked with the wrong method gives 405, and a path the server does not know
    // gives 404. The post flag picks which of the two request functions the loop calls.
    const Case cases[] = {
        {"a POST to the device list", QStringLiteral("/api/device/list"), true, 405},
        {"a GET of the unregistration", QStringLiteral("/api/device/remote/unregister"), false, 405},
        {"a GET of the login", QStringLiteral("/api/login"), false, 405},
        {"a GET of the personal book", QStringLiteral("/api/ab/personal"), false, 405},
        {"a POST to an unknown path", QStringLiteral("/api/nothing"), true, 404},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = c.post ? await(httpPost(net, serverUrl + c.path, getHttpHeaders(*net.core), body))
                                  : await(httpGet(net, serverUrl + c.path, getHttpHeaders(*net.core)));
        // An HTTP refusal is still a reply: a 405 arrives as a value with its status code. Only a
        // request that got no reply takes the error side, and its text is printed here.
        ASSERT_TRUE(reply.has_value()) << reply.error().toStdString();
        EXPECT_EQ(reply->statusCode, c.status);
    }
    const auto devices = await(httpGet(net, list + QStringLiteral("?user_pkid=101"), getHttpHeaders(*net.core)));
    ASSERT_TRUE(devices.has_value());
    EXPECT_TRUE(devices->body.contains(QStringLiteral("123456789"))) << "nothing was unregistered";

    // Tries an empty and a non-empty password. The empty one matters because it must not be taken
    // as equal to a password the account does not have.
    for (const char *password : {"", "anything"}) {
        SCOPED_TRACE(password);
        // Without a token jsonHeaders() adds only the content type, so the login goes out with no
        // bearer and the 401 can come only from the name and password.
        const auto login = await(httpPost(
            net, serverUrl + QStringLiteral("/api/login"), jsonHeaders(),
            QString::fromStdString(json{{"username", "octo"}, {"password", password}, {"type", "account"}}.dump())));
        ASSERT_TRUE(login.has_value());
        EXPECT_EQ(login->statusCode, 401) << "octo signs in only through GitHub";
    }
}

// The server picks how long its reply is: the log keeps the first characters of a long
// body and its length, never the whole of it.
TEST_P(Devices, ALongReplyReachesTheLogAsItsFirstCharactersAndItsLength) {
    // One million characters, far beyond what the log may keep, so an uncut body could not pass
    // the length check by chance.
    const std::string pad(1'000'000, 'x');
    // nlohmann::json writes object keys in alphabetical order, so the body starts with data, then
    // pad, then success. The prefix expected below relies on that order.
    server->script({.method = "GET", .path = "/api/device/list", .body = {{"success", true}, {"data", json::array()}, {"pad", pad}}});
    DeviceRegisterService service(account);
    LogCapture log;
    const auto list = await(service.getRegisteredDevices(token, serverUrl, QStringLiteral("101")));
    ASSERT_TRUE(list.success);
    const QString start = QStringLiteral("  Response Body: ");
    const auto line = std::ranges::find_if(log.lines(), [&](const QString &l) { return l.startsWith(start); });
    ASSERT_NE(line, log.lines().end());
    // The 40 spare characters leave room for the note about the length. For this body of 1000035
    // characters, "... (1000035 characters)" takes 24 of them.
    EXPECT_LE(line->size(), start.size() + kLoggedBodyChars + 40) << "a bounded prefix";
    EXPECT_TRUE(line->startsWith(start + QStringLiteral(R"({"data":[],"pad":"xxx)"))) << line->left(60).toStdString();
    // Builds the same body again to get its length. It is pure ASCII, so the byte count equals the
    // character count that the log line reports.
    const qsizetype whole = QByteArray::fromStdString(json{{"success", true}, {"data", json::array()}, {"pad", pad}}.dump()).size();
    EXPECT_TRUE(line->endsWith(QStringLiteral("... (%1 characters)").arg(whole))) << line->right(60).toStdString();
    // Looks through every captured line, not just the body's, for a run of 1000 x. The kept prefix
    // must therefore hold a shorter run than that too.
    EXPECT_FALSE(std::ranges::any_of(log.lines(), [&](const QString &l) { return l.contains(QString(1000, 'x')); }));
}

TEST_P(Devices, RecentSessionsAreFiveAndAQueryValueStaysOneValue) {
    RecentSessionService service(account);
    LogCapture log;
    // The scenario holds seven sessions, and the five that come back are the result of the limit=5
    // that the service puts into its query.
    auto recent = await(service.getRecentSessions(token, serverUrl, QStringLiteral("demo")));
    ASSERT_TRUE(recent.success);
    EXPECT_TRUE(log.hasLineStartingWith(QStringLiteral("  Response Body: {")));
    EXPECT_TRUE(log.hasLineStartingWith(QStringLiteral("  ✅ Parsed 5 sessions successfully")));
    EXPECT_FALSE(log.has(token));
    ASSERT_EQ(recent.sessions.size(), 5u);
    EXPECT_EQ(recent.sessions[2].memo, QStringLiteral("2")) << "a memo of any type is read as text";
    // The session has no name of its own, so its ID is shown, even though it does have the memo
    // "0".
    EXPECT_EQ(recent.sessions[0].displayName(), QStringLiteral("300000000"));
    // Unencoded, "demo&limit=7" would be the user demo with a limit of 7.
    recent = await(service.getRecentSessions(token, serverUrl, QStringLiteral("demo&limit=7")));
    EXPECT_FALSE(recent.success);
    EXPECT_EQ(recent.statusCode, 403);
    const auto asked = server->requests();
    // The last request as the server received it: "&" went out as %26 and "=" as %3D, so the whole
    // text stayed inside user_id. The only limit in the query is the service's own, and the 403 is
    // for a user who is not the logged-in one.
    EXPECT_EQ(asked.back().query, "user_id=demo%26limit%3D7&limit=5");
}

// Checks how one reply turns into a success flag, a limit verdict and a text for the user, without
// a server.
TEST(DeviceRecords, RegistrationRepliesAndTheLimit) {
    struct Case {
        const char *why;
        json reply;
        bool success;
        std::optional<qint64> limit;
        bool limitExceeded;
        QString message;
    };
    // The text used when both numbers are known; the 3 and 3 in it come from the reply's limit and
    // used. Without numbers a shorter text is expected, as in the can_register "0" row.
    const QString longText =
        QStringLiteral("기기 등록 제한을 초과했습니다. 등록 가능 3대, 현재 3대가 등록되어 더 이상 등록할 수 없습니다.");
    // The limit counts as exceeded when used reaches it, as with 3 of 3, or when can_register
    // reads as false; 1 of 5 is not exceeded, and an existing device is exempt even at 3 of 3. A
    // number 5.9 is cut to 5, but the text "5.0" gives no limit at all. For the text shown,
    // message goes before error, and a fixed sentence is the last resort.
    const Case cases[] = {
        {"code 1 alone is success", {{"code", 1}}, true, {}, false, QStringLiteral("Device can be registered.")},
        {"success true beats code 0", {{"success", true}, {"code", 0}}, true, {}, false, QStringLiteral("Device can be registered.")},
        {"a limit spelt as text", {{"limit", "5"}, {"used", 1}}, false, 5, false, QStringLiteral("Device registration failed.")},
        {"a limit's fraction is cut", {{"limit", 5.9}}, false, 5, false, QStringLiteral("Device registration failed.")},
        {"\"5.0\" is no integer", {{"limit", "5.0"}}, false, {}, false, QStringLiteral("Device registration failed.")},
        {"an existing device with the limit reached", {{"existing_device", true}, {"limit", 3}, {"used", 3}}, false, 3, false,
         QStringLiteral("Device registration failed.")},
        {"the limit reached", {{"limit", 3}, {"used", 3}}, false, 3, true, longText},
        {"can_register \"0\" without numbers", {{"can_register", "0"}}, false, {}, true,
         QStringLiteral("기기 등록 제한을 초과했습니다. 더 이상 등록할 수 없습니다.")},
        {"can_register \"yes\" is none", {{"can_register", "yes"}, {"error", "E1"}}, false, {}, false, QStringLiteral("E1")},
        {"the server's message first", {{"message", "x"}, {"error", "E1"}}, false, {}, false, QStringLiteral("x")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const auto read = DeviceRegisterResponse::fromJson(c.reply, 200);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->success, c.success);
        EXPECT_EQ(read->limit, c.limit);
        EXPECT_EQ(read->isLimitExceeded(), c.limitExceeded);
        EXPECT_EQ(read->userMessage(), c.message);
    }
    // Leniency ends at the texts: a message that is a number makes the whole reply unreadable
    // instead of being skipped.
    EXPECT_FALSE(DeviceRegisterResponse::fromJson({{"message", 5}}, 200).has_value());
    // The same holds inside data: device_id must be a number here, although a limit may be spelt
    // as text.
    EXPECT_FALSE(DeviceRegisterResponse::fromJson({{"data", {{"device_id", "7"}}}}, 200).has_value());
    const auto full = DeviceRegisterResponse::fromJson({{"code", 1}, {"data", {{"device_id", 7}, {"alias", "a"}}}}, 200);
    ASSERT_TRUE(full.has_value());
    // Compared as text, so the order of the keys counts too. Code 1 alone has become success true,
    // absent flags, numbers and error are written as null, and absent texts as "".
    EXPECT_EQ(full->toJson().dump(),
              R"({"success":true,"code":1,"can_register":null,"existing_device":null,"limit":null,"used":null,"remaining":null,)"
              R"("message":"","error":null,"data":{"device_id":7,"remote_id":"","alias":"a","memo":"","registered_at":""}})");
}

class Registrations : public AccountFixture, public ::testing::WithParamInterface<AccountRoute> {
protected:
    // demo starts full, with three registrations against a limit of 3. mail has a limit of 1 and
    // nothing registered, so a registration for it gets past the limit check.
    static json scenario() {
        json s = AccountFixture::defaultScenario();
        s["registration_limits"] = {{"demo", 3}, {"mail", 1}};
        s["device_registrations"] = json::array({{{"user_id", "demo"}, {"remote_id", "111111111"}},
                                                 {{"user_id", "demo"}, {"remote_id", "222222222"}},
                                                 {{"user_id", "demo"}, {"remote_id", "333333333"}}});
        return s;
    }
    Registrations() : AccountFixture(scenario(), GetParam()) {}

    // Initialized after the base class, so net is ready by then. The null model means that there
    // is no login to take a bearer from.
    DeviceRegisterService service{std::make_shared<UserAccountRequests>(net, QPointer<UserModel>())};
};

// The steps build on each other: the account is full, a known device still gets in, and only after
// a removal is there room for the new device that was refused at first.
TEST_P(Registrations, TheLimitBlocksAndAnExistingDeviceRegistersAgain) {
    const QString http = QStringLiteral("http://") + serverUrl.mid(8);
    // Three of three: another device is refused before the registration is asked.
    auto blocked = await(service.registerDeviceSimple(QStringLiteral("desk"), http, QStringLiteral("mac"),
                                                      QStringLiteral("444444444"), QStringLiteral("demo")));
    EXPECT_FALSE(blocked.success);
    EXPECT_EQ(blocked.error, kDeviceLimitExceeded);
    EXPECT_EQ(blocked.message,
              QStringLiteral("기기 등록 제한을 초과했습니다. 등록 가능 3대, 현재 3대가 등록되어 더 이상 등록할 수 없습니다."));
    // One check and no registration: the refused check ends the call before the second request is
    // sent.
    EXPECT_EQ(server->count("POST", "/api/device/remote/register/check"), 1) << "the http address is used as https";
    EXPECT_EQ(server->count("POST", "/api/device/remote/register"), 0);
    // One of the three registers again.
    auto again = await(service.registerDeviceSimple(QStringLiteral("desk"), serverUrl, QStringLiteral("mac"),
                                                    QStringLiteral("222222222"), QStringLiteral("demo")));
    EXPECT_TRUE(again.success);
    ASSERT_TRUE(again.data.has_value());
    EXPECT_EQ(again.data->alias, QStringLiteral("desk"));
    // The last request is the registration itself, since the check goes out before it.
    EXPECT_FALSE(server->requests().back().bearer) << "the registration is tokenless";

    // A tokenless removal frees a place.
    auto removed = await(service.unregisterDeviceSimple(serverUrl, QStringLiteral("111111111"), QStringLiteral("demo")));
    EXPECT_TRUE(removed.success);
    // The final true asks for the tokenless form. With one of the three registrations removed,
    // used is 2 against a limit of 3, so the device refused above could now register.
    auto check = await(service.checkRegisterLimit(serverUrl, QStringLiteral("444444444"), QStringLiteral("demo"), QString(), true));
    EXPECT_EQ(check.used, 2);
    EXPECT_EQ(check.canRegister, true);
    EXPECT_FALSE(check.isLimitExceeded());
}

// Every kind of refusal has to come back as a reply with an error code, a message or both, so a
// caller has a single form of failure to handle.
TEST_P(Registrations, RefusalsBecomeFailureReplies) {
    // The server that allows no tokenless registration answers 401.
    server->script({.method = "POST", .path = "/api/device/remote/register/check", .status = 401});
    auto check = await(service.checkRegisterLimit(serverUrl, QStringLiteral("1"), QStringLiteral("demo"), QString(), true));
    EXPECT_EQ(check.error, kPublicRegistrationDisabled);
    EXPECT_EQ(check.message, QStringLiteral("서버에서 토큰 없는 원격자 등록을 허용하지 않습니다."));
    EXPECT_TRUE(check.isUnauthorized());
    // The bearer form without a login is an expired login.
    check = await(service.checkRegisterLimit(serverUrl, QStringLiteral("1"), QStringLiteral("demo")));
    EXPECT_EQ(check.error, kAccountUnauthorized);
    EXPECT_EQ(check.statusCode, 401);
    // A JSON object is taken at its word whatever the status; an empty body is an HTTP error.
    server->script({.method = "POST", .path = "/api/device/remote/register/check", .status = 500,
                    .body = {{"success", false}, {"message", "x"}}});
    check = await(service.checkRegisterLimit(serverUrl, QStringLiteral("1"), QStringLiteral("demo"), QString(), true));
    EXPECT_EQ(check.message, QStringLiteral("x"));
    EXPECT_EQ(check.statusCode, 500);
    // No reply is scripted for the check, so mail passes it with 0 of 1 and the call reaches this
    // one. Status 200 does not save it: without a JSON object there is nothing to read success
    // from.
    server->script({.method = "POST", .path = "/api/device/remote/register", .status = 200, .body = json()});
    auto registered = await(service.registerDeviceSimple(QStringLiteral("a"), serverUrl, QStringLiteral("h"),
                                                         QStringLiteral("555555555"), QStringLiteral("mail")));
    EXPECT_EQ(registered.error, kAccountHttpError) << "a body of null is no object";
    EXPECT_EQ(registered.message, QStringLiteral("HTTP Error: 200"));
    // Wrong types are failures, not crashes.
    server->script({.method = "POST", .path = "/api/device/remote/register/check", .body = {{"message", 7}}});
    check = await(service.checkRegisterLimit(serverUrl, QStringLiteral("1"), QStringLiteral("demo"), QString(), true));
    EXPECT_EQ(check.error, kAccountHttpError);
    EXPECT_TRUE(check.message.startsWith(QStringLiteral("Failed to check device register limit: ")));
}

// The route users get, and the window's own network.
INSTANTIATE_TEST_SUITE_P(BothRoutes, Devices, ::testing::Values(AccountRoute::throughCore, AccountRoute::direct),
                         accountRouteName);
// Each fixture class needs an instantiation of its own, or its TEST_P cases would not run. The
// prefix may be the same because the suite names differ.
INSTANTIATE_TEST_SUITE_P(BothRoutes, Registrations, ::testing::Values(AccountRoute::throughCore, AccountRoute::direct),
                         accountRouteName);

}  // namespace

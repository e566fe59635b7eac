// The body of a reply of the account server, the support service or the log-analysis API,
// into the reader that takes it: the account client's login, session-check, remote-user and
// record readers, the device and registration clients (through the account requests they
// send, answered at once), the support client's object reader and its gzip unpacking, and
// the log-analysis controller (through the core's HTTP route, every request answered with
// the same reply, from the profiles through the job's end). The first byte picks the
// reader, the second the status, the rest is the body.
#include <QByteArray>
#include <QString>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/account/account_records.h"
#include "app/account/account_requests_of_user.h"
#include "app/account/http_service.h"
#include "app/account/remote_user_verification.h"
#include "app/common/remote_support/support_service.h"
#include "app/desktop/views/remote_log_analysis_controller.h"
#include "app/models/device_register_service.h"
#include "app/test_support/fake_ui_timers.h"
#include "fuzz/app_support.h"
#include "fuzz/session_bench.h"
#include "fuzz/targets.h"
#include "platform/core/control.h"

namespace harbinet_fuzz {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The first input byte modulo `count` gives the reader, so `count` must stay last and the order
// decides what a stored input means: byte 130 gives 130 % 13 = 0, `login`. Adding or moving an
// entry sends existing inputs to other readers.
enum class Reader {
    login,
    loginSession,
    remoteUser,
    records,
    deviceList,
    deviceMemo,
    registerLimit,
    registerDevice,
    unregisterDevice,
    recentSessions,
    supportObject,
    gzip,
    logAnalysis,
    count
};

// Success most often, then what servers answer when they refuse.
constexpr std::array kStatuses{200, 200, 200, 200, 201, 204, 302, 400, 401, 403, 404, 409, 429, 500, 503, 0};
// Sizes in bytes that `gunzipReply` may unpack to, from nothing at all up to 1 MiB. `read_gzip`
// takes the index modulo the array's size, so entries can be added freely.
constexpr std::array<qint64, 5> kGzipCaps{0, 1, 64, 4096, 1 << 20};
constexpr int kUnauthorized = 401;
const QString kServer = QStringLiteral("https://api.test");
// The log analysis's server: an address the core stand-in's own request refuses at once
// (it takes no user in an address), so nothing leaves the machine and the canned answer
// stands for the server's.
const QString kAnalysisServer = QStringLiteral("https://fuzz@api.test");
const QString kUser = QStringLiteral("demo");
const QString kDevice = QStringLiteral("123456789");
// The job's polls the log analysis runs at most through before its end is read.
constexpr int kJobPolls = 6;
// Rounds for `pump_until`, whose tick is one millisecond: a wait gives up after about 200 ms, and
// the caller then finds its result empty or its state unchanged.
constexpr int kReplyMs = 200;

// Every request answered at once with the one reply, as the server sent it.
class CannedAccount : public UserAccountRequests {
public:
    // The body is kept as a member and copied into each reply, so one account can answer several
    // requests of a client with the same text.
    CannedAccount(AccountNetwork &net, int status, QString body) : UserAccountRequests(net, nullptr), m_status(status), m_body(std::move(body)) {}
    // Verb, address, headers and request body are ignored. The coroutine returns without
    // suspending, so no event loop turn is needed for the reply itself.
    QCoro::Task<AccountReplyResult> send(AccountVerb, QString, QMap<QString, QString>, std::optional<QString>) override {
        co_return AccountReply{m_status, m_body};
    }
    QString userName() const override { return kUser; }
    QString userPkid() const override { return QStringLiteral("101"); }

private:
    int m_status;
    QString m_body;
};

// Runs a task to its end from plain code. An inner coroutine awaits it and stores the value, while
// the event loop is pumped here. The optional comes back empty when the wait runs out, so callers
// check `has_value` before they read it.
template <class T>
std::optional<T> finished(QCoro::Task<T> task) {
    // Shared, because the coroutine may still be suspended when the wait runs out: its own copy of
    // the pointer keeps the slot alive for a late result. The lambda captures nothing for the same
    // reason, as captures would end with this function while parameters live in the coroutine's
    // frame.
    auto out = std::make_shared<std::optional<T>>();
    auto run = [](QCoro::Task<T> pending, std::shared_ptr<std::optional<T>> result) -> QCoro::Task<> {
        result->emplace(co_await std::move(pending));
    };
    // A QCoro task starts at once. With a canned reply the value is often there already, and
    // `pump_until` tests its condition before it waits.
    auto started = run(std::move(task), out);
    Q_UNUSED(started);
    pump_until([&out] { return out->has_value(); }, kReplyMs);
    return std::move(*out);
}

// Follows a login reply down one of two paths: a 200 without an `error` member is read as a login,
// anything else that is a JSON object as a refusal. The parse is told not to throw, so malformed
// text gives a discarded value, which is no object and ends the run here.
void read_login(int status, const std::string &body) {
    const Json object = Json::parse(body, nullptr, false);
    if (!object.is_object()) return;
    if (status == 200 && !object.contains("error")) {
        const auto response = LoginResponse::fromJson(object);
        if (!response || !response->user) return;
        // What the window stores of the user reads back as the same user.
        const auto stored = UserPayload::fromJson(Json::parse(response->user->toJson().dump()));
        // Must come before the next check, which dereferences `stored`.
        fuzz_check(stored.has_value(), "a user that was read can be stored and read again");
        fuzz_check(stored->name == response->user->name && stored->status == response->user->status &&
                       stored->userPkid == response->user->userPkid,
                   "a stored user reads back unchanged");
        return;
    }
    // A 200 that carries an `error` member is passed on as status 0, so the failure is read from
    // the body and not from a success code. Other statuses go through as they are: a 201 lands
    // here too and keeps its 201.
    const RequestException failure = loginFailureFromBody(status == 200 ? 0 : status, object);
    (void)showLockoutNotice(failure);
    (void)failure.text();
}

// Checks the promises of the verification's answer for any status and body. `challenge` tells
// whether that answer may still ask for a second factor; without it, `tfa_required` must be
// absent.
void read_remote_user(int status, const QString &body, bool challenge) {
    const Json shape = readVerificationReply(status, body, kUser, challenge);
    // The later `at("success").get<bool>()` relies on this check: nlohmann's accessors throw on a
    // missing key or a value of another type.
    fuzz_check(shape.is_object() && shape.contains("success") && shape.at("success").is_boolean(), "a verification reads as one of its shapes");
    // Both spellings are looked for, since either would hand the caller a usable login.
    for (const char *token : {"access_token", "refresh_token", "accessToken", "refreshToken"})
        fuzz_check(!shape.contains(token), "a verification never carries a login's tokens");
    if (shape.at("success").get<bool>()) fuzz_check(shape.contains("name") && shape.at("name").is_string(), "a verified user has a name");
    if (!challenge) fuzz_check(!shape.contains("tfa_required"), "a second factor's answer asks for no further factor");
}

// Gives the same object to the device, group and user readers in turn, whatever it was meant to
// be, so each one also meets records of the wrong kind. The status plays no part.
void read_records(CannedAccount &account, const std::string &body) {
    const Json object = Json::parse(body, nullptr, false);
    if (!object.is_object()) return;
    (void)account.readDevice(object);
    (void)account.readDeviceGroup(object);
    if (const auto user = UserPayload::fromJson(object)) {
        const auto again = UserPayload::fromJson(Json::parse(user->toJson().dump()));
        fuzz_check(again.has_value() && again->name == user->name && again->userPkid == user->userPkid,
                   "a user record writes and reads back the same");
    }
    (void)account.readUser(object);
}

// Each member is fetched again by its key, so `memberText` meets values of every JSON type, not
// just strings.
void read_support(int status, const QByteArray &body) {
    const auto object = replyObject(SupportReply{status, body});
    if (!object) return;
    fuzz_check(object->is_object(), "the support reader gives objects only");
    for (const auto &[key, value] : object->items()) (void)memberText(*object, key.c_str());
}

// `choice` is the first input byte shifted right by 4, as its value modulo 13 already picked the
// reader. Byte 76 gives 76 % 13 = 11, `gzip`, and 76 >> 4 = 4, the 1 MiB cap.
void read_gzip(std::uint8_t choice, const QByteArray &body) {
    const qint64 cap = kGzipCaps[choice % kGzipCaps.size()];
    const auto unpacked = gunzipReply(body, cap);
    if (unpacked) fuzz_check(unpacked->size() <= cap, "an unpacked reply is never past its cap");
}

// The controller of a remote window's log analysis, every request of it answered with the
// reply, as the core's HTTP route hands the core's answers over.
void read_log_analysis(int status, const std::string &body) {
    PlatformFFI &hub = stand_in_hub();
    // The core reads the server's reply into a text of its own: always whole UTF-8.
    const OrderedJson answer = {{"status_code", status}, {"body", body}};
    core::control::setReply("main_http_request", core::control::Reply::ofValue(nullptr));
    // The body may hold any bytes, and nlohmann's `dump` throws on invalid UTF-8 unless told to
    // replace it.
    core::control::setReply("main_get_http_status",
                            core::control::Reply::ofValue(answer.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)));
    // One fake serves as timers, poll timers and clock, so the controller's time moves only
    // through `advance` and polls need no real waiting.
    FakeUiTimers timers;
    int chats = 0;
    LogAnalysisSources sources{.apiServer = []() -> QCoro::Task<QString> { co_return kAnalysisServer; },
                               .token = [] { return QStringLiteral("token"); },
                               .capability = [] { return std::nullopt; },
                               .eventLogCapability = [] { return std::nullopt; },
                               .sendChat = [&chats](const QString &) { ++chats; }};
    auto controller = std::make_unique<ApiLogAnalysisController>(
        kDevice, std::move(sources), LogAnalysisNetwork{.core = &hub.ffiBind(), .timers = &timers, .pollTimers = &timers, .nowMs = [&timers] {
                                                            return timers.now();
                                                        }});
    // Holds for every state the controller passes through, so it is run after each step. It
    // returns the snapshot it checked.
    const auto check = [&controller] {
        const OrderedJson s = controller->snapshot();
        fuzz_check(s.is_object(), "the analysis reads as one record");
        fuzz_check(s["history"].is_array() && s["history"].size() <= static_cast<std::size_t>(ApiLogAnalysisController::kHistoryLimit),
                   "the history keeps no more than its limit");
        fuzz_check(s["profiles"].is_array(), "the profiles are a list");
        return s;
    };
    controller->load(false);
    pump_until([&] { return !controller->snapshot()["loading"].get<bool>(); }, kReplyMs);
    OrderedJson s = check();
    // Starts a job for the first profile with an integer id, and for that one only. `s` is a copy,
    // so the loop does not depend on what `start` changes in the controller.
    for (const OrderedJson &profile : s["profiles"])
        if (profile.is_object() && profile.contains("id") && profile["id"].is_number_integer()) {
            controller->start(static_cast<int>(profile["id"].get<qint64>()));
            break;
        }
    for (int i = 0; i < kJobPolls && controller->snapshot()["running"].get<bool>(); ++i) {
        // The condition never holds, so this just turns the event loop for about a millisecond and
        // lets answers in flight arrive before the clock jumps by one poll interval.
        pump_until([] { return false; }, 1);
        timers.advance(ApiLogAnalysisController::kPollMs);
        check();
    }
    fuzz_check(chats <= 1, "a job tells the peer once");
    controller->refreshHistory();
    pump_until([&] { return !controller->snapshot()["historyLoading"].get<bool>(); }, kReplyMs);
    check();
    controller->dispose();
    controller.reset();
    drain_posted();
    core::control::finishAccountRequests();
    core::control::reset();
}

}  // namespace

// An empty input is valid: `InputReader` gives zeros past the end, which means the login reader,
// status 200 and an empty body.
int account_replies(const std::uint8_t *data, std::size_t size) {
    qt_application();
    InputReader in(data, size);
    const std::uint8_t choice = in.byte();
    const auto reader = static_cast<Reader>(choice % static_cast<int>(Reader::count));
    // The table has 16 entries, so the low four bits of the second byte choose: 0 to 3 give 200, 8
    // gives 401.
    const int status = kStatuses[in.byte() % kStatuses.size()];
    const std::string body(in.rest());
    const QByteArray bytes(body.data(), static_cast<qsizetype>(body.size()));
    // What the account requests hand their callers: UTF-8, malformed sequences replaced.
    const QString text = QString::fromUtf8(bytes);
    AccountNetwork net;
    net.core = &stand_in_hub().ffiBind();
    FakeUiTimers timers;
    net.timers = &timers;
    const auto account = std::make_shared<CannedAccount>(net, status, text);
    DeviceRegisterService devices(account);
    switch (reader) {
    case Reader::login: read_login(status, body); break;
    case Reader::loginSession: (void)parseLoginSessionStatus(status, text); break;
    // The first byte's top bit serves as a flag beside the reader: 2 and 132 both give
    // `remoteUser`, but only 132 sets `challenge`. `registerLimit` uses the bit the same way.
    case Reader::remoteUser: read_remote_user(status, text, (choice & 0x80) != 0); break;
    case Reader::records: read_records(*account, body); break;
    case Reader::deviceList: {
        const auto list = finished(devices.getRegisteredDevices(QStringLiteral("token"), kServer, QStringLiteral("101")));
        fuzz_check(list.has_value(), "the device list answers at once");
        if (status == kUnauthorized) fuzz_check(list->isUnauthorized(), "a 401 reads as a login that ended");
        // Stricter than the 401 check: 201 and 204 count as failed here too.
        if (status != 200) fuzz_check(list->devices.empty(), "a failed reply lists no device");
        break;
    }
    case Reader::deviceMemo: {
        const auto memo = finished(devices.updateDeviceMemo(QStringLiteral("token"), kServer, QStringLiteral("memo"), kDevice, kUser,
                                                            QStringLiteral("101")));
        fuzz_check(memo.has_value(), "the memo answers at once");
        if (status == kUnauthorized) fuzz_check(memo->isUnauthorized(), "a 401 reads as a login that ended");
        (void)memo->userMessage();
        break;
    }
    case Reader::registerLimit: {
        const auto limit = finished(devices.checkRegisterLimit(kServer, kDevice, kUser, QStringLiteral("token"), (choice & 0x80) != 0));
        fuzz_check(limit.has_value(), "the limit check answers at once");
        (void)limit->userMessage();
        (void)limit->isLimitExceeded();
        (void)limit->toJson();
        break;
    }
    case Reader::registerDevice: {
        const auto made = finished(devices.registerDeviceSimple(QStringLiteral("alias"), kServer, QStringLiteral("host"), kDevice, kUser));
        fuzz_check(made.has_value(), "the registration answers at once");
        (void)made->userMessage();
        (void)made->toJson();
        break;
    }
    case Reader::unregisterDevice: {
        const auto gone = finished(devices.unregisterDeviceSimple(kServer, kDevice, kUser, QStringLiteral("token")));
        fuzz_check(gone.has_value(), "the removal answers at once");
        if (status == kUnauthorized) fuzz_check(gone->isUnauthorized(), "a 401 reads as a login that ended");
        break;
    }
    case Reader::recentSessions: {
        RecentSessionService sessions(account);
        const auto recent = finished(sessions.getRecentSessions(QStringLiteral("token"), kServer, kUser));
        fuzz_check(recent.has_value(), "the recent sessions answer at once");
        if (status == kUnauthorized) fuzz_check(recent->isUnauthorized(), "a 401 reads as a login that ended");
        for (const RecentSession &session : recent->sessions) (void)session.displayName();
        break;
    }
    case Reader::supportObject: read_support(status, bytes); break;
    case Reader::gzip: read_gzip(choice >> 4, bytes); break;
    case Reader::logAnalysis: read_log_analysis(status, body); break;
    // Not reached, as the modulo above stays below `count`; listed so that the switch names every
    // enumerator.
    case Reader::count: break;
    }
    return 0;
}

}  // namespace harbinet_fuzz

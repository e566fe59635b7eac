/*
 * Asks the account server about registered devices and recent sessions, and changes them: it lists
 * devices, updates memos, checks the registration limit, registers and unregisters. A call builds
 * its address and JSON body, sends them through m_account with jsonHeaders, and turns the reply
 * into a response value. Transport failures, unexpected statuses and malformed JSON come back as
 * error texts inside that value. The fromJson readers decide which JSON types are accepted, while
 * the helpers before them sort replies by status. Registration takes two requests: the limit
 * check, then the registration itself if the check does not stop it.
 */
#include "app/models/device_register_service.h"

#include "app/utils/json_depth.h"
#include "app/utils/log_redaction.h"
#include "app/utils/number_clamp.h"

#include <QLoggingCategory>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcDevices, "app.devices")

using Json = nlohmann::json;

constexpr int kOk = 200;
constexpr int kCreated = 201;
constexpr int kUnauthorized = 401;
// The value of "code" in a reply's JSON body that means success; it is separate from the HTTP
// status constants above.
constexpr int kSuccessCode = 1;
// Limits only how many devices the debug log spells out; the returned list keeps every one.
constexpr int kShownDevices = 5;
const QString kExpiredMessage = QStringLiteral("인증이 만료되었습니다. 다시 로그인해주세요.");

// The base with one query value, percent-encoded: a user name holding "&" or "#" must
// not add a parameter or cut the address.
QString withQuery(const QString &base, const QString &path, const QList<std::pair<QString, QString>> &items) {
    QUrlQuery query;
    for (const auto &[key, value] : items)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    // The values already carry their escapes, and FullyEncoded keeps them: the user "a&b" goes out
    // as user_id=a%26b.
    return base + path + QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
}

// Built outside the coroutines: GCC 12 destroys an initializer list's elements twice there.
QString deviceListUrl(const QString &base, const QString &pkid) {
    return withQuery(base, QStringLiteral("/api/device/list"), {{QStringLiteral("user_pkid"), pkid}});
}
// The nested braces become a JSON object because each inner list is a pair that starts with a
// string. nlohmann::json sorts its keys, so the text starts with "memo" whatever the order written
// here.
QString memoBody(const QString &pkid, const QString &user, const QString &remoteId, const QString &memo) {
    const Json body{{"user_pkid", pkid.toStdString()}, {"user_id", user.toStdString()}, {"remote_id", remoteId.toStdString()},
                    {"memo", memo.toStdString()}};
    return QString::fromStdString(body.dump());
}
QString unregisterBody(const QString &user, const QString &remoteId) {
    const Json body{{"user_id", user.toStdString()}, {"remote_id", remoteId.toStdString()}};
    return QString::fromStdString(body.dump());
}

QString recentSessionsUrl(const QString &base, const QString &user) {
    return withQuery(base, QStringLiteral("/api/sessions/recent"),
                     {{QStringLiteral("user_id"), user}, {QStringLiteral("limit"), QString::number(RecentSessionService::kLimit)}});
}

QString forcedHttps(QString base) {
    if (base.startsWith(QLatin1String("http://"))) base.replace(0, 7, QStringLiteral("https://"));
    return base;
}

// Takes only a JSON object as a reply. Text that does not parse and valid JSON of another kind,
// such as a list, give different error texts, so the log tells them apart.
std::expected<Json, QString> decodeObject(const QString &body) {
    Json json = parseBoundedJsonOrDiscarded<Json>(body.toStdString());
    if (json.is_discarded()) return std::unexpected(QStringLiteral("the reply is not JSON"));
    if (!json.is_object()) return std::unexpected(QStringLiteral("the reply is not a JSON object"));
    return json;
}

// Gives null for an absent key, while a key holding JSON null gives a pointer to that null value,
// so callers test both. The pointer leads into the object and must not outlive it.
const Json *member(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A text member: empty when absent or null, a failure naming the key for another type.
std::expected<QString, QString> text(const Json &object, const char *key) {
    const Json *v = member(object, key);
    if (!v || v->is_null()) return QString();
    if (!v->is_string()) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return QString::fromStdString(v->get<std::string>());
}

// The lenient counterpart of text: a value that is not a string is written out as JSON instead of
// failing, so an "id" sent as the number 12345 becomes "12345".
QString anyText(const Json &object, const char *key) {
    const Json *v = member(object, key);
    if (!v || v->is_null()) return QString();
    return QString::fromStdString(v->is_string() ? v->get<std::string>() : v->dump());
}

// Sets only these three fields. The counts and canRegister stay unset, which blocksRegistration
// takes as no objection, so a failed limit check does not by itself count as a reached limit.
DeviceRegisterResponse failure(QString error, QString message, std::optional<int> status) {
    DeviceRegisterResponse r;
    r.error = std::move(error);
    r.message = std::move(message);
    r.statusCode = status;
    return r;
}

// The memo and unregistration replies: 200 and 201 read the body, 401 is an expired
// login, another status an HTTP error.
DeviceRegisterResponse readChangeReply(const AccountReplyResult &reply, const QString &failurePrefix,
                                       const QString &unauthorizedError, const QString &unauthorizedMessage,
                                       const char *logLine) {
    // No reply at all means there is no status to report, so statusCode stays empty; that is how a
    // caller can tell this case from an HTTP error, which carries its number.
    if (!reply) {
        qCDebug(lcDevices).noquote() << logLine + reply.error();
        return failure(kAccountHttpError, failurePrefix + reply.error(), std::nullopt);
    }
    qCDebug(lcDevices).noquote() << QStringLiteral("DeviceRegisterService: Response - %1 %2").arg(reply->status).arg(loggedBody(reply->body));
    // Decided before the body is read, so an expired login is reported the same way even when the
    // 401 comes with an empty or unreadable body. The caller picks the error and message, since a
    // 401 means something else for unregistering than for a memo.
    if (reply->status == kUnauthorized) return failure(unauthorizedError, unauthorizedMessage, kUnauthorized);
    if (reply->status != kOk && reply->status != kCreated)
        return failure(kAccountHttpError, QStringLiteral("HTTP Error: %1").arg(reply->status), reply->status);
    const auto object = decodeObject(reply->body);
    // The status is deliberately given as none: a reply that was read has an empty statusCode, and
    // its outcome is in success, code and error.
    auto read = object ? DeviceRegisterResponse::fromJson(*object, std::nullopt) : std::unexpected(object.error());
    if (!read) {
        qCDebug(lcDevices).noquote() << logLine + read.error();
        return failure(kAccountHttpError, failurePrefix + read.error(), std::nullopt);
    }
    return *read;
}

// The reply of the limit check and the registration: a JSON object is taken at its
// word whatever the status; anything else is an HTTP error of that status.
DeviceRegisterResponse parseRegisterResponse(const AccountReply &reply, const QString &failurePrefix) {
    // Starts out as an error so that an empty body takes the same path as an undecodable one. Both
    // end as "HTTP Error: " with the status, even for a 200.
    std::expected<Json, QString> object = std::unexpected(QStringLiteral("the reply is empty"));
    if (!reply.body.isEmpty()) object = decodeObject(reply.body);
    if (!object) {
        qCDebug(lcDevices).noquote() << "DeviceRegisterService: Failed to parse response - " + object.error();
        return failure(kAccountHttpError, QStringLiteral("HTTP Error: %1").arg(reply.status), reply.status);
    }
    // The status travels with the parsed body, so a refusal sent as, say, a 403 with "limit" 2 and
    // "used" 2 keeps its counts and userMessage can show them.
    auto read = DeviceRegisterResponse::fromJson(*object, reply.status);
    if (!read) return failure(kAccountHttpError, failurePrefix + read.error(), std::nullopt);
    return *read;
}

QString limitCheckBody(const QString &remoteId, const QString &userId, const QString &userPkid) {
    Json body{{"remote_id", remoteId.toStdString()}, {"user_id", userId.toStdString()}};
    // The key is left out rather than sent empty when the caller has none, as in the check made by
    // registerDeviceSimple.
    if (!userPkid.isEmpty()) body["user_pkid"] = userPkid.toStdString();
    return QString::fromStdString(body.dump());
}

QString registerBody(const QString &userId, const QString &remoteId, const QString &alias, const QString &hostName) {
    // ordered_json keeps the keys in the order they are assigned here, unlike the sorted Json of
    // the other bodies.
    nlohmann::ordered_json body;
    body["user_id"] = userId.toStdString();
    body["remote_id"] = remoteId.toStdString();
    body["alias"] = alias.toStdString();
    body["hostname"] = hostName.toStdString();
    body["platform"] = "macOS";
    return QString::fromStdString(body.dump());
}

// Whether a limit check stops the registration.
bool blocksRegistration(const DeviceRegisterResponse &check) {
    // A device the server already knows takes no new place, so this comes before the counts: with
    // limit 3 and used 3 it may still be registered again.
    if (check.existingDevice == true) return false;
    // When both counts are there they decide alone and can_register is not looked at: limit 3 with
    // used 2 goes on, used 3 stops.
    if (check.limit && check.used) return *check.used >= *check.limit;
    // Only an explicit false stops the registration. An unset value, as after a transport failure
    // of the check, lets it go on, and the server then decides on the registration request.
    return check.canRegister == false;
}

// Turns a check that stopped the registration into the registration's own answer. Whatever
// blocksRegistration stops also satisfies isLimitExceeded, so userMessage gives the limit text
// here, not the server's message. An error the server named is kept; kDeviceLimitExceeded only
// fills the gap.
DeviceRegisterResponse blockedRegisterResponse(const DeviceRegisterResponse &check) {
    DeviceRegisterResponse r = check;
    r.success = false;
    r.code = check.code.value_or(0);
    r.canRegister = false;
    r.message = check.userMessage();
    r.error = check.error.value_or(kDeviceLimitExceeded);
    return r;
}

// Shown for a 401 both to the remote limit check and to the registration itself.
const QString kPublicRegistrationRefused = QStringLiteral("서버에서 토큰 없는 원격자 등록을 허용하지 않습니다.");

}  // namespace

// Reads a flag the server may send in several forms: true, any non-zero number, or the texts
// "true" and "1" in any letter case. Other texts, lists and objects give no value, so a caller can
// tell unknown from false.
std::optional<bool> jsonBool(const Json *value) {
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) {
        const QString t = QString::fromStdString(value->get<std::string>()).toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1")) return true;
        if (t == QLatin1String("false") || t == QLatin1String("0")) return false;
    }
    return std::nullopt;
}

// Reads a whole number from a JSON number or a text, so 5, 5.0 and " 5 " all give 5. A text such
// as "5.5", a flag or a list gives no value instead of an error.
std::optional<qint64> jsonInt(const Json *value) {
    if (!value || value->is_null()) return std::nullopt;
    // Must come before the signed test, because nlohmann also calls an unsigned number an integer.
    // Parsed numbers without a minus sign arrive here, and one above the qint64 range would turn
    // negative if read directly.
    if (value->is_number_unsigned()) return clampedWholeNumber(value->get<std::uint64_t>());
    if (value->is_number_integer()) return value->get<qint64>();
    if (value->is_number_float()) return clampedWholeNumber(value->get<double>());
    if (value->is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(value->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

// Either sign is enough. A 401 that was given another error, such as kPublicRegistrationDisabled,
// still counts through its status, and registerDeviceSimple relies on this to stop after a refused
// check.
bool DeviceRegisterResponse::isUnauthorized() const { return statusCode == kUnauthorized || error == kAccountUnauthorized; }
bool DeviceListResponse::isUnauthorized() const { return statusCode == kUnauthorized || error == kAccountUnauthorized; }
bool RecentSessionResponse::isUnauthorized() const { return statusCode == kUnauthorized || error == kAccountUnauthorized; }

// Flags and counts are read leniently and become unset when unusable, but a wrong type in
// "message", "error" or "data" fails the whole reply with a text naming the key. Absent and null
// are accepted everywhere.
std::expected<DeviceRegisterResponse, QString> DeviceRegisterResponse::fromJson(const Json &object, std::optional<int> statusCode) {
    DeviceRegisterResponse r;
    r.code = jsonInt(member(object, "code"));
    const Json *success = member(object, "success");
    // Two ways to succeed: "success" as a real JSON true, or "code" equal to 1. The code goes
    // through jsonInt, so the text "1" counts too, while "success" sent as the text "true" does
    // not.
    r.success = (success && success->is_boolean() && success->get<bool>()) || r.code == kSuccessCode;
    auto message = text(object, "message");
    if (!message) return std::unexpected(message.error());
    r.message = *message;
    // Read here and not with text, which would turn an absent error into an empty one; error must
    // stay unset when the server sent none.
    if (const Json *e = member(object, "error"); e && !e->is_null()) {
        if (!e->is_string()) return std::unexpected(QStringLiteral("\"error\" is not a text"));
        r.error = QString::fromStdString(e->get<std::string>());
    }
    r.canRegister = jsonBool(member(object, "can_register"));
    r.existingDevice = jsonBool(member(object, "existing_device"));
    r.limit = jsonInt(member(object, "limit"));
    r.used = jsonInt(member(object, "used"));
    r.remaining = jsonInt(member(object, "remaining"));
    if (const Json *d = member(object, "data"); d && !d->is_null()) {
        if (!d->is_object()) return std::unexpected(QStringLiteral("\"data\" is not an object"));
        auto data = DeviceData::fromJson(*d);
        if (!data) return std::unexpected(data.error());
        r.data = std::move(*data);
    }
    r.statusCode = statusCode;
    return r;
}

bool DeviceRegisterResponse::isLimitExceeded() const {
    const bool limitError = error == kDeviceLimitExceeded;
    // For a device already registered, full counts do not matter: limit 3 and used 3 is no excess
    // unless the server named that error itself.
    if (existingDevice == true) return limitError;
    // With both counts known, canRegister is ignored. Limit 3 and used 1 is not exceeded even if
    // can_register is false, since the refusal then has another reason, which userMessage takes
    // from the server's text.
    if (limit && used) return *used >= *limit || limitError;
    if (canRegister == false) return true;
    return limitError;
}

// Picks the text for the user, the most specific first: the limit with its counts, the limit
// without them, the server's message, its error, then a fixed sentence by success. The last step
// ensures that the result is never empty.
QString DeviceRegisterResponse::userMessage() const {
    if (isLimitExceeded()) {
        if (limit && used)
            return QStringLiteral("기기 등록 제한을 초과했습니다. 등록 가능 %1대, 현재 %2대가 등록되어 더 이상 등록할 수 없습니다.")
                .arg(*limit)
                .arg(*used);
        return QStringLiteral("기기 등록 제한을 초과했습니다. 더 이상 등록할 수 없습니다.");
    }
    if (!message.isEmpty()) return message;
    if (error && !error->isEmpty()) return *error;
    return success ? QStringLiteral("Device can be registered.") : QStringLiteral("Device registration failed.");
}

// Writes every key, with null for what is unset, so a reader can tell unknown from false or 0. The
// HTTP status is not written.
nlohmann::ordered_json DeviceRegisterResponse::toJson() const {
    using Ordered = nlohmann::ordered_json;
    const auto optional = [](const auto &value) { return value ? Ordered(*value) : Ordered(nullptr); };
    Ordered out;
    out["success"] = success;
    out["code"] = optional(code);
    out["can_register"] = optional(canRegister);
    out["existing_device"] = optional(existingDevice);
    out["limit"] = optional(limit);
    out["used"] = optional(used);
    out["remaining"] = optional(remaining);
    out["message"] = message.toStdString();
    out["error"] = error ? Ordered(error->toStdString()) : Ordered(nullptr);
    out["data"] = data ? data->toJson() : Ordered(nullptr);
    return out;
}

// Absent and null members leave an empty text or the default number; a member of the wrong type
// fails the whole record, and with it the reply that holds it.
std::expected<DeviceData, QString> DeviceData::fromJson(const Json &object) {
    DeviceData d;
    if (const Json *id = member(object, "device_id"); id && !id->is_null()) {
        if (!id->is_number_integer()) return std::unexpected(QStringLiteral("\"device_id\" is not an integer"));
        d.deviceId = id->get<qint64>();
    }
    // The pairs tie each key to the field it fills, so the type check is written once. A new text
    // field needs only another pair here, plus its line in toJson.
    for (const auto &[key, field] : {std::pair{"remote_id", &d.remoteId}, std::pair{"alias", &d.alias},
                                     std::pair{"memo", &d.memo}, std::pair{"registered_at", &d.registeredAt}}) {
        auto value = text(object, key);
        if (!value) return std::unexpected(value.error());
        *field = *value;
    }
    return d;
}

nlohmann::ordered_json DeviceData::toJson() const {
    nlohmann::ordered_json out;
    out["device_id"] = deviceId;
    out["remote_id"] = remoteId.toStdString();
    out["alias"] = alias.toStdString();
    out["memo"] = memo.toStdString();
    out["registered_at"] = registeredAt.toStdString();
    return out;
}

// Used for each entry of the device list, where one failing record fails the list. Text members
// must be texts or null, while "is_online" goes through jsonBool and so also takes 1 or "1".
std::expected<RegisteredDevice, QString> RegisteredDevice::fromJson(const Json &object) {
    RegisteredDevice d;
    if (const Json *id = member(object, "device_id"); id && !id->is_null()) {
        if (!id->is_number_integer()) return std::unexpected(QStringLiteral("\"device_id\" is not an integer"));
        // An unsigned value above the qint64 range is clamped, since a direct conversion would
        // give a wrong, possibly negative, ID. Negative numbers take the second branch.
        d.deviceId = id->is_number_unsigned() ? clampedWholeNumber(id->get<std::uint64_t>()) : id->get<qint64>();
    }
    for (const auto &[key, field] : {std::pair{"remote_id", &d.remoteId}, std::pair{"alias", &d.alias}, std::pair{"memo", &d.memo},
                                     std::pair{"hostname", &d.hostname}, std::pair{"platform", &d.platform},
                                     std::pair{"registered_at", &d.registeredAt}}) {
        auto value = text(object, key);
        if (!value) return std::unexpected(value.error());
        *field = *value;
    }
    d.isOnline = jsonBool(member(object, "is_online")).value_or(false);
    // The first key with a value wins, so "updated_at" stands in only when "last_online_at" is
    // absent or null. With neither, lastOnlineAt is left as it was. The type of "updated_at" is
    // checked only when the loop gets that far.
    for (const char *key : {"last_online_at", "updated_at"}) {
        auto value = text(object, key);
        if (!value) return std::unexpected(value.error());
        if (member(object, key) && !member(object, key)->is_null()) {
            d.lastOnlineAt = *value;
            break;
        }
    }
    return d;
}

// Makes the peer entry for a device and fills gaps so that it has something to show. A given
// online state replaces the server's is_online, which may be older than what the caller knows.
Peer RegisteredDevice::toPeer(std::optional<bool> online) const {
    Peer p;
    p.id = remoteId;
    p.hostname = hostname.isEmpty() ? remoteId : hostname;
    p.platform = platform.isEmpty() ? QStringLiteral("Unknown") : platform;
    // Needs p.hostname filled already, because that has its own fallback: for remoteId "123"
    // without hostname and alias, both become "123".
    p.alias = !alias.isEmpty() ? alias : p.hostname;
    p.note = memo;
    p.online = online.value_or(isOnline);
    qCDebug(lcDevices).noquote() << "Device: remoteId=" + remoteId + ", alias=" + alias + ", hostname=" + hostname;
    return p;
}

QString RecentSession::displayName() const {
    if (!alias.isEmpty()) return alias;
    if (!hostname.isEmpty()) return hostname;
    return id;
}

// The names and the ID accept any JSON type through anyText, but the times and the duration must
// be texts or null: a "duration" sent as the number 60 fails the session.
std::expected<RecentSession, QString> RecentSession::fromJson(const Json &object) {
    RecentSession s;
    s.id = anyText(object, "id");
    s.alias = anyText(object, "alias");
    s.hostname = anyText(object, "hostname");
    s.memo = anyText(object, "memo");
    for (const auto &[key, field] : {std::pair{"conn_start", &s.connStart}, std::pair{"conn_end", &s.connEnd},
                                     std::pair{"duration", &s.duration}}) {
        auto value = text(object, key);
        if (!value) return std::unexpected(value.error());
        *field = *value;
    }
    return s;
}

// The parameters are taken by value because the coroutine goes on after the caller's own strings
// may be gone. Every failure returns no devices at all, so an empty list with success set is a
// real answer.
QCoro::Task<DeviceListResponse> DeviceRegisterService::getRegisteredDevices(QString accessToken, QString apiServer,
                                                                            QString userPkid) {
    const QString url = deviceListUrl(apiServer, userPkid);
    qCDebug(lcDevices).noquote() << "========== DeviceRegisterService: getRegisteredDevices ==========";
    qCDebug(lcDevices).noquote() << "  apiServer: " + apiServer;
    qCDebug(lcDevices).noquote() << "  userPkid: " + userPkid;
    // Only whether there is a token: no character of it reaches the log.
    qCDebug(lcDevices).noquote() << "  accessToken: " + QString(accessToken.isEmpty() ? "EMPTY" : "present");
    qCDebug(lcDevices).noquote() << "  Request URL: " + url;
    const auto headers = jsonHeaders(accessToken);
    const auto reply = co_await m_account->send(AccountVerb::get, url, headers, std::nullopt);
    // The failure value, ready with the general HTTP error. The early returns below hand it out,
    // replacing the error for a 401 and adding the status where a reply came.
    DeviceListResponse r;
    r.error = kAccountHttpError;
    if (!reply) {
        qCDebug(lcDevices).noquote() << "  ❌ Exception: " + reply.error();
        co_return r;
    }
    qCDebug(lcDevices).noquote() << "  Response Status: " + QString::number(reply->status);
    qCDebug(lcDevices).noquote() << "  Response Body: " + loggedBody(reply->body);
    if (reply->status == kUnauthorized) {
        qCDebug(lcDevices).noquote() << "  ❌ 401 Unauthorized - Token expired";
        r.error = kAccountUnauthorized;
        r.statusCode = kUnauthorized;
        co_return r;
    }
    if (reply->status != kOk) {
        qCDebug(lcDevices).noquote() << "  ❌ HTTP Error: " + QString::number(reply->status);
        r.statusCode = reply->status;
        co_return r;
    }
    const auto object = decodeObject(reply->body);
    // For a 200 whose body cannot be used: the reason goes to the log only, and the caller gets
    // kAccountHttpError without a status.
    const auto fail = [&](const QString &why) {
        qCDebug(lcDevices).noquote() << "  ❌ Exception: " + why;
        return r;
    };
    if (!object) co_return fail(object.error());
    QStringList keys;
    for (const auto &[key, value] : object->items()) keys << QString::fromStdString(key);
    qCDebug(lcDevices).noquote() << "  Parsed JSON keys: " + keys.join(QStringLiteral(", "));
    const Json *success = member(*object, "success");
    // Stricter than jsonBool: a number or text here fails the reply. An absent or null flag
    // passes, but then counts as not successful below.
    if (success && !success->is_null() && !success->is_boolean()) co_return fail(QStringLiteral("\"success\" is not a flag"));
    auto message = text(*object, "message");
    if (!message) co_return fail(message.error());
    auto error = text(*object, "error");
    if (!error) co_return fail(error.error());
    // Filled apart from r, so a bad record in the middle of the list makes fail return r without
    // the devices read before it.
    DeviceListResponse ok;
    ok.success = success && success->is_boolean() && success->get<bool>();
    qCDebug(lcDevices).noquote() << "  success: " + QString(ok.success ? "true" : "false");
    qCDebug(lcDevices).noquote() << "  message: " + *message;
    // text gives an empty string for an absent error too, so the presence is tested again to leave
    // ok.error unset when the server sent none.
    if (member(*object, "error") && !member(*object, "error")->is_null()) ok.error = *error;
    if (const Json *data = member(*object, "data"); data && !data->is_null()) {
        if (!data->is_array()) {
            qCDebug(lcDevices).noquote() << "  data is not a List: " + QString::fromUtf8(data->type_name());
            co_return fail(QStringLiteral("\"data\" is not a list"));
        }
        qCDebug(lcDevices).noquote() << "  data count: " + QString::number(data->size());
        for (const Json &item : *data) {
            if (!item.is_object()) co_return fail(QStringLiteral("a device is not an object"));
            auto device = RegisteredDevice::fromJson(item);
            if (!device) co_return fail(device.error());
            ok.devices.push_back(std::move(*device));
        }
    }
    for (std::size_t i = 0; i < ok.devices.size() && i < kShownDevices; ++i)
        qCDebug(lcDevices).noquote() << QStringLiteral("  Device[%1]: remote_id=%2, alias=%3, hostname=%4, is_online=%5")
                                            .arg(i)
                                            .arg(ok.devices[i].remoteId, ok.devices[i].alias, ok.devices[i].hostname,
                                                 ok.devices[i].isOnline ? "true" : "false");
    // Also protects the unsigned subtraction below from wrapping: 7 devices log 5 and then "...
    // and 2 more devices", while 3 devices skip it.
    if (ok.devices.size() > kShownDevices)
        qCDebug(lcDevices).noquote() << QStringLiteral("  ... and %1 more devices").arg(ok.devices.size() - kShownDevices);
    qCDebug(lcDevices).noquote() << QStringLiteral("  ✅ Parsed %1 devices successfully").arg(ok.devices.size());
    qCDebug(lcDevices).noquote() << QString(65, QLatin1Char('='));
    co_return ok;
}

// Sends the user both by pkid and by ID along with the new memo. readChangeReply reads the answer;
// a 401 here means an expired login, and the user is asked to log in again.
QCoro::Task<DeviceRegisterResponse> DeviceRegisterService::updateDeviceMemo(QString accessToken, QString apiServer, QString memo,
                                                                            QString remoteId, QString userId, QString userPkid) {
    qCDebug(lcDevices).noquote() << "DeviceRegisterService: Updating memo - remoteId=" + remoteId + ", userId=" + userId;
    const QString body = memoBody(userPkid, userId, remoteId, memo);
    const QString url = apiServer + QStringLiteral("/api/device/memo");
    qCDebug(lcDevices).noquote() << "DeviceRegisterService: Request URL=" + url + ", body=" + body;
    const auto headers = jsonHeaders(accessToken);
    const auto reply = co_await m_account->send(AccountVerb::post, url, headers, body);
    co_return readChangeReply(reply, QStringLiteral("Failed to update memo: "), kAccountUnauthorized, kExpiredMessage,
                              "DeviceRegisterService: Error updating memo - ");
}

// Asks whether the device may be registered without registering it. The remote form uses its own
// address and gives a 401 another meaning. Other statuses go to parseRegisterResponse, which
// prefers the body's details to the status.
QCoro::Task<DeviceRegisterResponse> DeviceRegisterService::checkRegisterLimit(QString apiServer, QString remoteId, QString userId,
                                                                              QString accessToken, bool remoteRegistration,
                                                                              QString userPkid) {
    qCDebug(lcDevices).noquote() << "DeviceRegisterService: Checking register limit - remoteId=" + remoteId + ", userId=" + userId;
    const QString url = apiServer + (remoteRegistration ? QStringLiteral("/api/device/remote/register/check")
                                                        : QStringLiteral("/api/device/register/check"));
    const QString body = limitCheckBody(remoteId, userId, userPkid);
    qCDebug(lcDevices).noquote() << "DeviceRegisterService: Request URL=" + url + ", body=" + body;
    const auto headers = jsonHeaders(accessToken);
    const auto reply = co_await m_account->send(AccountVerb::post, url, headers, body);
    if (!reply) {
        qCDebug(lcDevices).noquote() << "DeviceRegisterService: Error checking register limit - " + reply.error();
        co_return failure(kAccountHttpError, QStringLiteral("Failed to check device register limit: ") + reply.error(),
                          std::nullopt);
    }
    qCDebug(lcDevices).noquote() << QStringLiteral("DeviceRegisterService: Check response - %1 %2").arg(reply->status).arg(loggedBody(reply->body));
    if (reply->status == kUnauthorized) {
        // The remote check may go without a token, so a 401 means the server refuses registration
        // without one, not that a login ran out. The status is kept so that isUnauthorized still
        // holds.
        if (remoteRegistration) co_return failure(kPublicRegistrationDisabled, kPublicRegistrationRefused, kUnauthorized);
        co_return failure(kAccountUnauthorized, kExpiredMessage, kUnauthorized);
    }
    co_return parseRegisterResponse(*reply, QStringLiteral("Failed to check device register limit: "));
}

// Registers a device without a login: neither request carries an Authorization header. The limit
// is checked first so that a full account gets the message with its counts, and no registration is
// sent then.
QCoro::Task<DeviceRegisterResponse> DeviceRegisterService::registerDeviceSimple(QString alias, QString apiServer, QString hostName,
                                                                                QString remoteId, QString userId) {
    qCDebug(lcDevices).noquote() << "DeviceRegisterService: Registering device (simple) - remoteId=" + remoteId + ", alias=" +
                                        alias + ", userId=" + userId;
    const QString base = forcedHttps(apiServer);
    // The empty token leaves out the bearer header, true selects the remote address, and the empty
    // pkid keeps "user_pkid" out of the body.
    const DeviceRegisterResponse check = co_await checkRegisterLimit(base, remoteId, userId, QString(), true, QString());
    if (blocksRegistration(check)) co_return blockedRegisterResponse(check);
    // A 401 carries no counts and no canRegister, so blocksRegistration lets it pass; without this
    // line the registration would be sent to a server that has just refused it. Other failed
    // checks go on.
    if (check.isUnauthorized()) co_return check;
    const QString url = base + QStringLiteral("/api/device/remote/register");
    const QString body = registerBody(userId, remoteId, alias, hostName);
    qCDebug(lcDevices).noquote() << "DeviceRegisterService: Request URL=" + url + ", body=" + body;
    const auto headers = jsonHeaders();
    const auto reply = co_await m_account->send(AccountVerb::post, url, headers, body);
    if (!reply) {
        qCDebug(lcDevices).noquote() << "DeviceRegisterService: Error registering device (simple) - " + reply.error();
        co_return failure(kAccountHttpError, QStringLiteral("Failed to register device: ") + reply.error(), std::nullopt);
    }
    qCDebug(lcDevices).noquote() << QStringLiteral("DeviceRegisterService: Register response - %1 %2").arg(reply->status).arg(loggedBody(reply->body));
    if (reply->status == kUnauthorized) co_return failure(kPublicRegistrationDisabled, kPublicRegistrationRefused, kUnauthorized);
    // The server can still refuse, for instance when another device took the last place after the
    // check; its counts and error are read here whatever the status.
    co_return parseRegisterResponse(*reply, QStringLiteral("Failed to register device: "));
}

// Removes the device for that user by ID, with the bearer header only when a token was given.
// There is no check beforehand, unlike for the registration.
QCoro::Task<DeviceRegisterResponse> DeviceRegisterService::unregisterDeviceSimple(QString apiServer, QString remoteId, QString userId,
                                                                                  QString accessToken) {
    qCDebug(lcDevices).noquote() << "DeviceRegisterService: Unregistering device (simple) - remoteId=" + remoteId + ", userId=" + userId;
    const QString body = unregisterBody(userId, remoteId);
    const QString url = forcedHttps(apiServer) + QStringLiteral("/api/device/remote/unregister");
    const auto headers = jsonHeaders(accessToken);
    const auto reply = co_await m_account->send(AccountVerb::post, url, headers, body);
    // A 401 is reported as kPublicRegistrationDisabled with its own message, with or without a
    // token, not as an expired login.
    co_return readChangeReply(reply, QStringLiteral("Failed to unregister device: "), kPublicRegistrationDisabled,
                              QStringLiteral("서버에서 토큰 없는 원격자 등록 해제를 허용하지 않습니다."),
                              "DeviceRegisterService: Error unregistering device (simple) - ");
}

// Fetches at most kLimit sessions of the user. The reply is read whole or not at all: one
// malformed session fails the list, as with the devices.
QCoro::Task<RecentSessionResponse> RecentSessionService::getRecentSessions(QString accessToken, QString apiServer, QString userId) {
    const QString url = recentSessionsUrl(forcedHttps(apiServer), userId);
    qCDebug(lcDevices).noquote() << "========== RecentSessionService: getRecentSessions ==========";
    qCDebug(lcDevices).noquote() << "  Request URL: " + url;
    qCDebug(lcDevices).noquote() << "  userId: " + userId;
    qCDebug(lcDevices).noquote() << "  limit: 5";
    const auto headers = jsonHeaders(accessToken);
    const auto reply = co_await m_account->send(AccountVerb::get, url, headers, std::nullopt);
    RecentSessionResponse r;
    if (!reply) {
        qCDebug(lcDevices).noquote() << "  ❌ Exception: " + reply.error();
        // The transport's own text becomes the error here, as does the reason for an unusable body
        // below, whereas getRegisteredDevices reports both as kAccountHttpError. Only the statuses
        // use the shared error constants.
        r.error = reply.error();
        co_return r;
    }
    qCDebug(lcDevices).noquote() << "  Response Status: " + QString::number(reply->status);
    qCDebug(lcDevices).noquote() << "  Response Body: " + loggedBody(reply->body);
    if (reply->status == kUnauthorized) {
        qCDebug(lcDevices).noquote() << "  ❌ 401 Unauthorized";
        r.error = kAccountUnauthorized;
        r.statusCode = kUnauthorized;
        co_return r;
    }
    if (reply->status != kOk) {
        qCDebug(lcDevices).noquote() << "  ❌ HTTP Error: " + QString::number(reply->status);
        r.error = kAccountHttpError;
        r.statusCode = reply->status;
        co_return r;
    }
    const auto fail = [&](const QString &why) {
        qCDebug(lcDevices).noquote() << "  ❌ Exception: " + why;
        r.error = why;
        return r;
    };
    const auto object = decodeObject(reply->body);
    if (!object) co_return fail(object.error());
    // Checked for its type only; the number of sessions comes from "data", and the two are not
    // compared.
    const Json *count = member(*object, "count");
    if (count && !count->is_null() && !count->is_number_integer()) co_return fail(QStringLiteral("\"count\" is not an integer"));
    RecentSessionResponse ok;
    if (const Json *data = member(*object, "data"); data && !data->is_null()) {
        if (!data->is_array()) co_return fail(QStringLiteral("\"data\" is not a list"));
        for (const Json &item : *data) {
            if (!item.is_object()) co_return fail(QStringLiteral("a session is not an object"));
            auto session = RecentSession::fromJson(item);
            if (!session) co_return fail(session.error());
            ok.sessions.push_back(std::move(*session));
        }
    }
    const Json *code = member(*object, "code");
    // Success needs an integer "code" of 1; the text "1" is not enough here, unlike in
    // DeviceRegisterResponse. Sessions that were read are returned even when the code says
    // otherwise, so callers look at success first.
    ok.success = code && code->is_number_integer() && code->get<int>() == kSuccessCode;
    ok.statusCode = kOk;
    qCDebug(lcDevices).noquote() << QStringLiteral("  ✅ Parsed %1 sessions successfully").arg(ok.sessions.size());
    qCDebug(lcDevices).noquote() << QString(65, QLatin1Char('='));
    co_return ok;
}

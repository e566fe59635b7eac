/*
 * Converts account server JSON into typed records and records back into JSON, and sorts failed
 * logins and session answers into kinds. The fromJson readers look members up through member(),
 * which treats null as absent, and through the typed helpers on top of it; READ_OR_FAIL leaves the
 * reader with the first type error, so a caller gets a whole record or none. Flags and the user
 * status are lenient instead and fall back to a default. The writers use ordered JSON, which keeps
 * members in the order they are assigned.
 */
#include "app/account/account_records.h"

#include "app/utils/json_depth.h"
#include "app/utils/number_clamp.h"

#include <QLoggingCategory>

#include <cmath>

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

Q_LOGGING_CATEGORY(lcRecords, "app.account.records")

constexpr int kStatusOk = 200;
constexpr int kStatusUnauthorized = 401;

QString typeError(const char *key, const char *wanted) {
    return QStringLiteral("type error: \"%1\" is not %2").arg(QLatin1String(key), QLatin1String(wanted));
}

// The pointer leads into object and lives no longer than it does. A value that is no object has no
// members, so the result is null there too.
const Json *member(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::expected<std::optional<QString>, QString> optText(const Json &object, const char *key) {
    const Json *v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return std::unexpected(typeError(key, "a text"));
    return QString::fromStdString(v->get<std::string>());
}

std::expected<QString, QString> text(const Json &object, const char *key) {
    auto v = optText(object, key);
    if (!v) return std::unexpected(v.error());
    return v->value_or(QString());
}

// Any number, cut to an integer; one past the 64-bit range is held at its end.
std::expected<std::optional<qint64>, QString> optSeconds(const Json &object, const char *key) {
    const Json *v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) return std::unexpected(typeError(key, "a number"));
    // The parser stores whole numbers from zero up as unsigned, and one above the signed maximum
    // would turn negative if read as qint64, so it is clamped. What reaches the last line is
    // already a signed 64-bit value.
    if (v->is_number_float()) return clampedWholeNumber(v->get<double>());
    if (v->is_number_unsigned()) return clampedWholeNumber(v->get<std::uint64_t>());
    return v->get<qint64>();
}

// Never fails a read: only a JSON true counts, so 1 and "true" both give false.
bool isTrue(const Json &object, const char *key) {
    const Json *v = member(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Runs each reader in order and stops at the first type error.
#define READ_OR_FAIL(target, expr)                              \
    do {                                                        \
        auto read_ = (expr);                                    \
        if (!read_) return std::unexpected(read_.error());      \
        target = std::move(*read_);                             \
    } while (false)

// The integers 0 and -1 are told apart; an absent status, 2, "0" or 0.0 reads as normal and does
// not fail the record.
UserStatus statusFrom(const Json *value) {
    if (value && value->is_number_integer()) {
        const auto n = value->get<qint64>();
        if (n == 0) return UserStatus::kDisabled;
        if (n == -1) return UserStatus::kUnverified;
    }
    return UserStatus::kNormal;
}

int wireStatus(UserStatus status) {
    switch (status) {
    case UserStatus::kDisabled: return 0;
    case UserStatus::kUnverified: return -1;
    case UserStatus::kNormal: return 1;
    }
    return 1;
}

}  // namespace

QString textForm(const Json &value) {
    // A string is returned without the quotes that dump() would put around it, and null gives an
    // empty text instead of "null".
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QString();
    return QString::fromStdString(value.dump());
}

std::expected<UserPayload, QString> UserPayload::fromJson(const Json &object) {
    if (!object.is_object()) return std::unexpected(QStringLiteral("type error: a user is not an object"));
    // Takes both a wrapped user, {"user": {...}}, and a flat one. The fallback to "username" holds
    // for the flat form only.
    const Json *inner = member(object, "user");
    if (inner && !inner->is_object()) return std::unexpected(typeError("user", "an object"));
    const Json &source = inner ? *inner : object;
    UserPayload user;
    std::optional<QString> name;
    READ_OR_FAIL(name, optText(source, "name"));
    if (!name && !inner) READ_OR_FAIL(name, optText(source, "username"));
    user.name = name.value_or(QString());
    READ_OR_FAIL(user.email, text(source, "email"));
    // The note and the verifier are read for their type alone: a number there fails the whole
    // user, but neither value is kept.
    QString note;
    READ_OR_FAIL(note, text(source, "note"));
    std::optional<QString> verifier;
    READ_OR_FAIL(verifier, optText(source, "verifier"));
    user.status = statusFrom(member(source, "status"));
    user.isAdmin = isTrue(source, "is_admin");
    // user_pkid may come as a number or a text; 42 and "42" both end up as "42".
    if (const Json *pkid = member(source, "user_pkid")) user.userPkid = textForm(*pkid);
    return user;
}

OrderedJson UserPayload::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["name"] = name.toStdString();
    out["status"] = wireStatus(status);
    out["user_pkid"] = userPkid.toStdString();
    return out;
}

std::optional<QString> peerPlatform(const Json &info) {
    const Json *os = info.is_object() ? member(info, "os") : nullptr;
    if (!os) return std::nullopt;
    const QString whole = textForm(*os).toLower();
    // The part before the first " / " names the system: "Windows / 11 Pro" gives "windows". The
    // exact names are tried before the search for "linux" in the whole text, so "Android / Linux
    // 5" stays Android, while "Ubuntu Linux" is found by that search.
    const QString first = whole.section(QStringLiteral(" / "), 0, 0);
    if (first == QLatin1String("windows")) return QStringLiteral("Windows");
    if (first == QLatin1String("linux")) return QStringLiteral("Linux");
    if (first == QLatin1String("macos")) return QStringLiteral("Mac OS");
    if (first == QLatin1String("android")) return QStringLiteral("Android");
    if (whole.contains(QLatin1String("linux"))) return QStringLiteral("Linux");
    return std::nullopt;
}

std::expected<PeerPayload, QString> PeerPayload::fromJson(const Json &object) {
    if (!object.is_object()) return std::unexpected(QStringLiteral("type error: a peer is not an object"));
    PeerPayload peer;
    READ_OR_FAIL(peer.id, text(object, "id"));
    // An info of another type is passed over and the empty object stays, so toPeer() simply finds
    // no members in it.
    if (const Json *info = member(object, "info"); info && info->is_object()) peer.info = *info;
    READ_OR_FAIL(peer.loginName, text(object, "user_name"));
    READ_OR_FAIL(peer.deviceGroupName, text(object, "device_group_name"));
    READ_OR_FAIL(peer.note, text(object, "note"));
    // status and user are checked for their type but not stored in the record.
    if (const Json *status = member(object, "status"); status && !status->is_number_integer())
        return std::unexpected(typeError("status", "an integer"));
    QString user;
    READ_OR_FAIL(user, text(object, "user"));
    return peer;
}

OrderedJson PeerPayload::toPeer() const {
    OrderedJson out = OrderedJson::object();
    out["id"] = id.toStdString();
    out["loginName"] = loginName.toStdString();
    // A missing username becomes an empty text, whereas platform and hostname become null; the
    // hostname is copied with whatever JSON type it has.
    const Json *username = member(info, "username");
    out["username"] = username ? textForm(*username).toStdString() : std::string();
    const auto platform = peerPlatform(info);
    out["platform"] = platform ? OrderedJson(platform->toStdString()) : OrderedJson(nullptr);
    const Json *hostname = member(info, "device_name");
    out["hostname"] = hostname ? OrderedJson(*hostname) : OrderedJson(nullptr);
    out["device_group_name"] = deviceGroupName.toStdString();
    out["note"] = note.toStdString();
    return out;
}

std::expected<DeviceGroupPayload, QString> DeviceGroupPayload::fromJson(const Json &object) {
    if (!object.is_object()) return std::unexpected(QStringLiteral("type error: a group is not an object"));
    DeviceGroupPayload group;
    READ_OR_FAIL(group.name, text(object, "name"));
    return group;
}

OrderedJson DeviceGroupPayload::toGroupCacheJson() const {
    OrderedJson out = OrderedJson::object();
    out["name"] = name.toStdString();
    return out;
}

OrderedJson LoginRequest::toJson(const QString &deviceInfo) const {
    OrderedJson out = OrderedJson::object();
    // Absent optional members are left out of the request altogether, while an empty text that was
    // set is still written.
    const auto put = [&out](const char *key, const std::optional<QString> &value) {
        if (value) out[key] = value->toStdString();
    };
    put("username", username);
    put("password", password);
    out["id"] = id.toStdString();
    out["uuid"] = uuid.toStdString();
    out["autoLogin"] = autoLogin;
    out["type"] = type.toStdString();
    put("verificationCode", verificationCode);
    put("tfaCode", tfaCode);
    put("secret", secret);
    // The device information arrives as text but goes in as a nested object, so it has to be
    // parsed here first.
    OrderedJson info = parseBoundedJsonOrDiscarded<OrderedJson>(deviceInfo.toStdString());
    if (!info.is_object()) {
        qCDebug(lcRecords).noquote() << "Failed to decode get device info: not a JSON object";
        info = OrderedJson::object();
    }
    out["deviceInfo"] = std::move(info);
    return out;
}

std::expected<LoginResponse, QString> LoginResponse::fromJson(const Json &object) {
    if (!object.is_object()) return std::unexpected(QStringLiteral("type error: a login reply is not an object"));
    LoginResponse r;
    READ_OR_FAIL(r.accessToken, optText(object, "access_token"));
    READ_OR_FAIL(r.refreshToken, optText(object, "refresh_token"));
    READ_OR_FAIL(r.expiresIn, optSeconds(object, "expires_in"));
    READ_OR_FAIL(r.sessionExpiresIn, optSeconds(object, "session_expires_in"));
    READ_OR_FAIL(r.type, optText(object, "type"));
    READ_OR_FAIL(r.tfaType, optText(object, "tfa_type"));
    READ_OR_FAIL(r.secret, optText(object, "secret"));
    if (const Json *user = member(object, "user")) {
        auto read = UserPayload::fromJson(*user);
        if (!read) return std::unexpected(read.error());
        r.user = std::move(*read);
    }
    r.tfaRequired = isTrue(object, "tfa_required");
    READ_OR_FAIL(r.tfaKey, optText(object, "tfa_key"));
    // An absent list leaves tfaMethods without a value, while [] gives a list with no entries. One
    // entry that is no object fails the whole reply.
    if (const Json *methods = member(object, "tfa_methods")) {
        if (!methods->is_array()) return std::unexpected(typeError("tfa_methods", "a list"));
        QList<Json> ways;
        for (const Json &way : *methods) {
            if (!way.is_object()) return std::unexpected(typeError("tfa_methods", "a list of objects"));
            ways.append(way);
        }
        r.tfaMethods = std::move(ways);
    }
    READ_OR_FAIL(r.tfaMessage, optText(object, "tfa_message"));
    return r;
}

QString RequestException::text() const {
    if (kind == Kind::other) return error;
    // The status goes in first: with the error filled in before it, a "%1" inside the error text
    // would be taken for a placeholder. Example: "RequestException, statusCode: 401, error:
    // denied".
    return QStringLiteral("RequestException, statusCode: %1, error: %2").arg(statusCode).arg(error);
}

RequestException loginFailureFromBody(int statusCode, const Json &body) {
    RequestException failure{RequestException::Kind::login, statusCode, {}, {}};
    if (const Json *error = body.is_object() ? member(body, "error") : nullptr) failure.error = textForm(*error);
    if (const Json *code = body.is_object() ? member(body, "error_code") : nullptr) failure.errorCode = textForm(*code);
    return failure;
}

bool showLockoutNotice(const RequestException &failure) {
    return failure.kind == RequestException::Kind::login &&
           (failure.errorCode == QLatin1String("invalid_credentials") ||
            failure.errorCode == QLatin1String("login_temporarily_locked") ||
            failure.errorCode == QLatin1String("account_locked"));
}

LoginSessionStatus parseLoginSessionStatus(int statusCode, const QString &body) {
    const Json object = parseBoundedJsonOrDiscarded<Json>(body.toStdString());
    if (!object.is_object()) return LoginSessionStatus::unavailable;
    // A 200 counts as active only with "active": true; without it the session is unavailable, not
    // ended.
    if (statusCode == kStatusOk) return isTrue(object, "active") ? LoginSessionStatus::active : LoginSessionStatus::unavailable;
    // An ended session needs both the 401 and one of these three codes. A 500 with
    // "session_revoked", or a 401 with no code, is only unavailable, so a server fault does not
    // pass for a logout.
    if (statusCode == kStatusUnauthorized) {
        const Json *code = member(object, "error_code");
        const std::string value = code && code->is_string() ? code->get<std::string>() : std::string();
        if (value == "session_replaced") return LoginSessionStatus::replaced;
        if (value == "session_revoked") return LoginSessionStatus::revoked;
        if (value == "session_expired") return LoginSessionStatus::expired;
    }
    return LoginSessionStatus::unavailable;
}

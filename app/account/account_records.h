// The records of the account server's login, session and user endpoints with their JSON
// forms. Readers take a decoded JSON object: an absent (or null) member takes its
// default, a member of another type fails the whole read with a type error.
#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>


// The text form of any value: a text as it stands, anything else as JSON (42 gives "42").
QString textForm(const nlohmann::json &value);

enum class UserStatus { kDisabled, kNormal, kUnverified };

struct UserPayload {
    QString name{};
    QString email{};
    UserStatus status = UserStatus::kNormal;
    bool isAdmin = false;
    QString userPkid{};

    static std::expected<UserPayload, QString> fromJson(const nlohmann::json &object);
    // {"name", "status", "user_pkid"}: e-mail and the administrator flag are not written.
    nlohmann::ordered_json toJson() const;
};

struct PeerPayload {
    QString id{};
    nlohmann::json info = nlohmann::json::object();
    QString loginName{};
    QString deviceGroupName{};
    QString note{};

    static std::expected<PeerPayload, QString> fromJson(const nlohmann::json &object);
    // The peer record's JSON form: {"id", "loginName", "username", "platform",
    // "hostname", "device_group_name", "note"}.
    nlohmann::ordered_json toPeer() const;
};

// "Windows", "Linux", "Mac OS", "Android" or none, from the info's "os".
std::optional<QString> peerPlatform(const nlohmann::json &info);

struct DeviceGroupPayload {
    QString name{};
    static std::expected<DeviceGroupPayload, QString> fromJson(const nlohmann::json &object);
    nlohmann::ordered_json toGroupCacheJson() const;
};

struct LoginRequest {
    std::optional<QString> username{};
    std::optional<QString> password{};
    QString id{};
    QString uuid{};
    bool autoLogin = true;
    QString type{};  // "account" or "email_code"
    std::optional<QString> verificationCode{};
    std::optional<QString> tfaCode{};
    std::optional<QString> secret{};

    // deviceInfo: the core's device-information text; not a JSON object gives {}.
    nlohmann::ordered_json toJson(const QString &deviceInfo) const;
};

struct LoginResponse {
    std::optional<QString> accessToken{};
    std::optional<QString> refreshToken{};
    std::optional<qint64> expiresIn{};
    std::optional<qint64> sessionExpiresIn{};
    std::optional<QString> type{};
    std::optional<QString> tfaType{};
    std::optional<QString> secret{};
    std::optional<UserPayload> user{};
    bool tfaRequired = false;
    std::optional<QString> tfaKey{};
    std::optional<QList<nlohmann::json>> tfaMethods{};
    std::optional<QString> tfaMessage{};

    static std::expected<LoginResponse, QString> fromJson(const nlohmann::json &object);
};

// A failed account request. `request` is the server's refusal, `login` a refused login
// (with its error code), `other` a failure with no answer of the server (its text in error).
struct RequestException {
    enum class Kind { request, login, other };
    Kind kind = Kind::request;
    int statusCode = 0;  // 0: the server answered 200 with an error
    QString error{};
    QString errorCode{};

    static RequestException other(QString text) { return {Kind::other, 0, std::move(text), {}}; }
    QString text() const;
};

// A failed login, from its status and reply object.
RequestException loginFailureFromBody(int statusCode, const nlohmann::json &body);
// The error codes after which the login dialog shows the lockout notice.
bool showLockoutNotice(const RequestException &failure);

enum class LoginSessionStatus { active, replaced, revoked, expired, unavailable };
LoginSessionStatus parseLoginSessionStatus(int statusCode, const QString &body);

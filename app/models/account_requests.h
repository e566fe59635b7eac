// What the address-book and group models use of the logged-in account: its requests to
// the account server and the user model's state and recovery. The window's start-up
// gives the real one over its user model and HTTP client (app/account); tests may give
// their own. UI thread only. Also the headers every account request is sent with, here
// at the bottom so that the models and the account side build them alike.
#pragma once

#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>

namespace bridge {
class HarbinetImpl;
}

using HttpHeaders = QMap<QString, QString>;

// Whether a request's body is JSON, which its "Content-Type" then says.
enum class JsonBody { no, yes };
// {"Authorization": "Bearer " + token}, with {"Content-Type": "application/json"} for a
// JSON body. The token goes as given, also when it is empty.
HttpHeaders bearerHeaders(const QString &token, JsonBody body = JsonBody::yes);
// The same with the stored access token (the core's local option "access_token"), read now.
HttpHeaders bearerHeaders(bridge::HarbinetImpl &core, JsonBody body = JsonBody::yes);
// {"Content-Type": "application/json"}, with the bearer header only when there is a token
// (for requests the server also answers without a login).
HttpHeaders jsonHeaders(const QString &token = QString());

struct AccountReply {
    int status = 0;
    QString body;  // UTF-8, malformed sequences replaced
};
// A transport failure (no reply at all) is the error text.
using AccountReplyResult = std::expected<AccountReply, QString>;

enum class AccountVerb { get, post, put, delete_ };

// A user the account may reach: its name and the server's record as it came.
struct AccessibleUser {
    QString name;
    nlohmann::json record;
    bool operator==(const AccessibleUser &) const = default;
};

class AccountRequests {
public:
    virtual ~AccountRequests() = default;
    // The address as given (the client makes it https and follows no redirect).
    virtual QCoro::Task<AccountReplyResult> send(AccountVerb verb, QString url, HttpHeaders headers,
                                                 std::optional<QString> body) = 0;
    // The logged-in user's name; empty when nobody is logged in.
    virtual QString userName() const = 0;
    // The logged-in user's key on the server ("user_pkid"); empty when nobody is logged in.
    virtual QString userPkid() const = 0;
    // The user model's last account error; requests wait while it is set.
    virtual QString networkError() const = 0;
    virtual bool isWithinLoginProtection() const = 0;
    // After a 401: whether the login survives (a token refresh, else a logout).
    virtual QCoro::Task<bool> recoverUnauthorized() = 0;

    // The account server's records, by the account side's readers: a device as the peer
    // record's full JSON form, a user, a device group's name. A wrong type fails the read.
    virtual std::expected<nlohmann::ordered_json, QString> readDevice(const nlohmann::json &object) const = 0;
    virtual std::expected<AccessibleUser, QString> readUser(const nlohmann::json &object) const = 0;
    virtual std::expected<QString, QString> readDeviceGroup(const nlohmann::json &object) const = 0;
};

// The account a chain of requests is for. A chain that finds another one after a wait
// (a logout, a login of another account) stops there: its answers are not this account's.
struct AccountIdentity {
    QString name;
    QString pkid;
    bool operator==(const AccountIdentity &) const = default;
};
inline AccountIdentity identityOf(const AccountRequests &account) { return {account.userName(), account.userPkid()}; }

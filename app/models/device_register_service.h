// Clients of the account server's device API: the devices registered to the logged-in
// account, a device's memo, a device's removal from the account (`DeviceRegisterService`)
// and the account's recent sessions (`RecentSessionService`). They keep nothing between
// calls and never fail towards the caller: every failure is a reply record. Requests go
// through AccountRequests, so the bearer token travels only over https. UI thread only.
#pragma once

#include "app/models/account_requests.h"
#include "app/models/peer_model.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

inline const QString kAccountUnauthorized = QStringLiteral("UNAUTHORIZED");
inline const QString kAccountHttpError = QStringLiteral("HTTP_ERROR");
inline const QString kPublicRegistrationDisabled = QStringLiteral("PUBLIC_REGISTRATION_DISABLED");

// Lenient readers of the server's loosely typed values.
std::optional<bool> jsonBool(const nlohmann::json *value);
std::optional<qint64> jsonInt(const nlohmann::json *value);

inline const QString kDeviceLimitExceeded = QStringLiteral("DEVICE_LIMIT_EXCEEDED");

// The "data" object of a registration reply.
struct DeviceData {
    qint64 deviceId = 0;
    QString remoteId;
    QString alias;
    QString memo;
    QString registeredAt;

    static std::expected<DeviceData, QString> fromJson(const nlohmann::json &object);
    nlohmann::ordered_json toJson() const;
};

// The reply of the limit check, registration, unregistration and memo requests.
struct DeviceRegisterResponse {
    bool success = false;
    std::optional<qint64> code;
    std::optional<bool> canRegister;
    // True when this device is already registered for the user (the limit check).
    std::optional<bool> existingDevice;
    std::optional<qint64> limit;
    std::optional<qint64> used;
    std::optional<qint64> remaining;
    QString message;
    std::optional<QString> error;
    std::optional<DeviceData> data;
    std::optional<int> statusCode;

    bool isUnauthorized() const;
    // The user may register no further device.
    bool isLimitExceeded() const;
    // The text to show the user.
    QString userMessage() const;
    // The ten members in the server's order; the status is not written.
    nlohmann::ordered_json toJson() const;
    // A value of the wrong type fails the read, naming the key.
    static std::expected<DeviceRegisterResponse, QString> fromJson(const nlohmann::json &object,
                                                                   std::optional<int> statusCode);
};

struct RegisteredDevice {
    qint64 deviceId = 0;
    QString remoteId;
    QString alias;
    QString memo;
    QString hostname;
    QString platform;
    bool isOnline = false;
    std::optional<QString> lastOnlineAt;
    QString registeredAt;

    static std::expected<RegisteredDevice, QString> fromJson(const nlohmann::json &object);
    // The peer the tree view shows; `online` overrides the server's flag when given.
    Peer toPeer(std::optional<bool> online) const;
};

struct DeviceListResponse {
    bool success = false;
    std::optional<QString> error;
    std::vector<RegisteredDevice> devices;
    std::optional<int> statusCode;

    bool isUnauthorized() const;
};

struct RecentSession {
    QString id;
    QString alias;
    QString hostname;
    QString memo;
    QString connStart;
    QString connEnd;
    QString duration;

    QString displayName() const;
    static std::expected<RecentSession, QString> fromJson(const nlohmann::json &object);
};

struct RecentSessionResponse {
    bool success = false;
    std::vector<RecentSession> sessions;
    std::optional<QString> error;
    std::optional<int> statusCode;

    bool isUnauthorized() const;
};

class DeviceRegisterService {
public:
    explicit DeviceRegisterService(std::shared_ptr<AccountRequests> account) : m_account(std::move(account)) {}

    QCoro::Task<DeviceListResponse> getRegisteredDevices(QString accessToken, QString apiServer, QString userPkid);
    QCoro::Task<DeviceRegisterResponse> updateDeviceMemo(QString accessToken, QString apiServer, QString memo,
                                                         QString remoteId, QString userId, QString userPkid);
    // How many devices the user may still register. `remoteRegistration` asks the
    // tokenless check of a remote user; the other one carries the bearer token when given.
    QCoro::Task<DeviceRegisterResponse> checkRegisterLimit(QString apiServer, QString remoteId, QString userId,
                                                           QString accessToken = {}, bool remoteRegistration = false,
                                                           QString userPkid = {});
    // Registers this device for a remote user without a login token, after the limit check.
    QCoro::Task<DeviceRegisterResponse> registerDeviceSimple(QString alias, QString apiServer, QString hostName,
                                                             QString remoteId, QString userId);
    // Tokenless for a remote user; the bearer token goes along when there is one: the
    // server must know who removes a device from an account.
    QCoro::Task<DeviceRegisterResponse> unregisterDeviceSimple(QString apiServer, QString remoteId, QString userId,
                                                               QString accessToken = {});

private:
    std::shared_ptr<AccountRequests> m_account;
};

class RecentSessionService {
public:
    static constexpr int kLimit = 5;
    explicit RecentSessionService(std::shared_ptr<AccountRequests> account) : m_account(std::move(account)) {}

    QCoro::Task<RecentSessionResponse> getRecentSessions(QString accessToken, QString apiServer, QString userId);

private:
    std::shared_ptr<AccountRequests> m_account;
};

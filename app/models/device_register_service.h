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

// The reply of the device-registration requests (the fields App reads).
struct DeviceRegisterResponse {
    bool success = false;
    std::optional<qint64> code;
    QString message;
    std::optional<QString> error;
    std::optional<int> statusCode;
    // True when this device is already registered for the user (the limit check).
    std::optional<bool> existingDevice;

    bool isUnauthorized() const;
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
    // The bearer token goes along when there is one: the server must know who removes a
    // device from an account.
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

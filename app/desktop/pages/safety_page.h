// The security page of the settings tab, as far as the account side needs it: the card
// of the remote users registered for this device (verification with an optional second
// factor, the server's limit, the registration and the list the service keeps through
// the core's command). It shows and edits the tab's registered-user list and revision.
// One per settings tab; UI thread only.
#pragma once

#include "app/account/http_service.h"
#include "app/common/dialogs/security_dialogs.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/models/device_register_service.h"

#include <QMap>
#include <QPointer>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

// What the page uses of its window; the main window's start-up registers it.
struct SafetyServices {
    bridge::HarbinetImpl *core = nullptr;
    QPointer<OverlayDialogManager> dialogs{};
    AccountNetwork *net = nullptr;
    DeviceRegisterService *devices = nullptr;
    std::function<QString()> hostName{};
    std::function<qint64()> nowMs{};
};

using RegisteredUser = QMap<QString, QString>;

// The Security tab's registered remote users ("id", "name" and the secret
// "connectionPassword") and the revision the store reported last.
struct RegisteredUsers {
    QList<RegisteredUser> users;
    QString revision;
};

// The store's list: an array of objects whose members are all texts.
std::expected<QList<RegisteredUser>, QString> decodeRegisteredUsers(const QString &text);

// The label of one second-factor method of the server.
QString formatRemoteAuthMethod(const nlohmann::json &method);

class SafetyPage : public QWidget {
public:
    inline static const QString kLoadFailed =
        QStringLiteral("등록된 원격자 정보를 불러오지 못했습니다. Velto 서비스를 확인해 주세요.");
    inline static const QString kSaveFailed =
        QStringLiteral("저장 결과를 확인하지 못했습니다. 설정 화면을 다시 열고 Velto 서비스를 확인해 주세요.");

    SafetyPage(SafetyServices services, std::shared_ptr<RegisteredUsers> users, QWidget *parent = nullptr);

    const QList<RegisteredUser> &registeredUsers() const { return m_users; }
    const QString &revision() const { return m_revision; }

    // Shows the list as it is now.
    void showUsers() { rebuildCard(); }
    // The steps of the card, each a member the dialogs call.
    QCoro::Task<nlohmann::json> verifyRemoteUserForRegistration(QString userId, QString password);
    QCoro::Task<bool> canRegisterDeviceForRemoteUser(QString userId);
    QCoro::Task<bool> registerDeviceToServer(QString userId, QString alias);
    QCoro::Task<bool> addOrUpdateRemoteUser(QString id, QString name, QString connectionPassword);
    QCoro::Task<bool> saveRegisteredUsers();
    QCoro::Task<std::expected<QString, QString>> registeredUsersRequest(std::optional<QString> value);
    // `index` names the entry of a chip whose entry has no id: only that one goes.
    QCoro::Task<bool> removeRemoteUser(QString id, std::optional<int> index = std::nullopt);
    void showRemoteUserLoginDialog();

private:
    struct RegisterForm;
    QCoro::Task<QString> baseAddress(bool forceHttps);
    QCoro::Task<std::optional<nlohmann::json>> showRemoteUserAuthCodeDialog(QString message, nlohmann::json methods,
                                                                            QString tfaKey, QString userId, QString base);
    QCoro::Task<> showDeviceRegisterLimitDialog(DeviceRegisterResponse reply);
    QCoro::Task<> registerFromDialog(std::shared_ptr<RegisterForm> form);
    static QCoro::Task<> forgetWhenClosed(DialogFuture shown, std::shared_ptr<RegisterForm> form);
    void toast(const QString &text) const;
    void rebuildCard();
    QCoro::Task<> removeFromChip(QString id, int index);

    SafetyServices m_services;
    std::shared_ptr<RegisteredUsers> m_list;
    QList<RegisteredUser> &m_users;
    QString &m_revision;
    QWidget *m_chips = nullptr;
};

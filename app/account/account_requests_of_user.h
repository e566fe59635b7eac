// The account side that the address-book and group models use, over a user model and
// the window's HTTP client, and those models seen from the user model (its login pulls
// them, its logout resets them). UI thread only.
#pragma once

#include "app/account/http_service.h"
#include "app/models/ab_model.h"
#include "app/models/group_model.h"
#include "app/account/user_model.h"
#include "app/models/account_requests.h"

#include <QPointer>

class UserAccountRequests : public AccountRequests {
public:
    // A model that is gone reads as nobody logged in.
    UserAccountRequests(AccountNetwork &net, QPointer<UserModel> user) : m_net(net), m_user(std::move(user)) {}

    QCoro::Task<AccountReplyResult> send(AccountVerb verb, QString url, QMap<QString, QString> headers,
                                         std::optional<QString> body) override;
    QString userName() const override { return m_user ? m_user->accountName.value() : QString(); }
    QString userPkid() const override { return m_user ? m_user->accountPkid.value() : QString(); }
    QString networkError() const override { return m_user ? m_user->accountError.value() : QString(); }
    bool isWithinLoginProtection() const override { return m_user && m_user->isWithinLoginProtection(); }
    QCoro::Task<bool> recoverUnauthorized() override;
    std::expected<nlohmann::ordered_json, QString> readDevice(const nlohmann::json &object) const override;
    std::expected<AccessibleUser, QString> readUser(const nlohmann::json &object) const override;
    std::expected<QString, QString> readDeviceGroup(const nlohmann::json &object) const override;

private:
    AccountNetwork &m_net;
    QPointer<UserModel> m_user;
};

// What the user model asks of the window's address books and groups.
class AbModelOfAccount : public AccountAddressBook {
public:
    explicit AbModelOfAccount(QPointer<AbModel> model) : m_model(std::move(model)) {}
    QCoro::Task<> reset() override;
    QCoro::Task<> pullListAndCurrent() override;

private:
    QPointer<AbModel> m_model;  // the bundle owns it; a pull under way must not keep it
};

class GroupModelOfAccount : public AccountGroups {
public:
    explicit GroupModelOfAccount(QPointer<GroupModel> model) : m_model(std::move(model)) {}
    QCoro::Task<> reset() override;
    QCoro::Task<> pull() override;

private:
    QPointer<GroupModel> m_model;
};

// The Security tab of the settings page: the lock bar of an installed program, the
// permissions card with the access mode, the password card, the registration card
// (`SafetyPage`), the second-factor and ID cards and the security card (discovery, direct
// IP access, the whitelist, the idle disconnect, the window-open rule and the unlock PIN).
// Its state (the lock and the registered users, loaded when it starts) lasts as long as
// the settings page. UI thread only.
#pragma once

#include "app/desktop/pages/desktop_setting_controls.h"

#include <QPointer>

class SafetyPage;
class _Safety;
struct RegisteredUsers;

// The password card: the approval mode, the accepted passwords, the one-time password's
// length and form and the permanent password's button; built again from the server
// model whenever it notifies.
class PasswordCard : public QWidget {
public:
    explicit PasswordCard(_Safety *tab);

private:
    void rebuild();
    void build();

    _Safety *m_tab;
    QPointer<QWidget> m_content;
    bool m_queued = false;
};

// The access mode as "access-mode" stores it: "full", "view", anything else custom.
enum class _AccessMode { custom, full, view };
_AccessMode accessModeOf(const QString &stored);

class _Safety : public SettingsTab {
public:
    explicit _Safety(const SettingsServices &services, QWidget *parent = nullptr);
    bool locked() const { return m_locked; }
    // The unlock action: the tab opens up for as long as the page lives.
    void unlock();
    SafetyPage *registration() const;
    const RegisteredUsers &registeredUsers() const { return *m_users; }
    // Reads the registered users from the store into the tab; a failure keeps the list
    // and says so in a toast.
    QCoro::Task<> _loadRegisteredUsers();

protected:
    void build(QVBoxLayout *column) override;
    void beforeRebuild() override;

private:
    QWidget *permissions();
    QWidget *password();
    QWidget *tfa();
    QWidget *changeId();
    QWidget *more();
    QWidget *directIp();
    QWidget *whitelist();
    QWidget *autoDisconnect();
    QWidget *unlockPin();
    QCoro::Task<> setAccessMode(QString key);
    QCoro::Task<> switchAutoDisconnect(bool on);
    QCoro::Task<> setAutoDisconnectTimeout(QString key);
    QCoro::Task<> chooseVerificationMethod(QString method);
    QCoro::Task<> storeVerificationMethod(QString method);
    QCoro::Task<> chooseTemporaryPasswordLength(QString length);
    friend class PasswordCard;

    bool m_locked;
    std::shared_ptr<RegisteredUsers> m_users;
    QPointer<SafetyPage> m_registration;
};

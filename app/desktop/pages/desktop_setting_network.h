// The Network tab of the settings page: the lock bar of an installed program and the
// Network card with the ID/relay server and proxy dialogs, WebSocket, the insecure TLS
// fallback and TCP only (the last two only off the public server); the proxy dialog
// (`changeSocks5Proxy`). Its lock lasts as long as the settings page. UI thread only.
#pragma once

#include "app/common/views/server_config.h"
#include "app/desktop/pages/desktop_setting_controls.h"

#include <QPointer>

class _Network : public SettingsTab {
public:
    explicit _Network(const SettingsServices &services, QWidget *parent = nullptr);
    bool locked() const { return m_locked; }
    // The unlock action: the tab opens up for as long as the page lives.
    void unlock();

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *network();
    QWidget *switchWidget(const QString &title, const QString &key, const QString &tip);
    QWidget *disableUdp();
    // The rows that only a private server has, once the core said which it is.
    QCoro::Task<> fillPrivateServerRows(QPointer<QWidget> holder);
    QCoro::Task<> setBoolOption(QString key, bool value);
    QCoro::Task<> setDisableUdp(bool on);

    bool m_locked;
};

// What the server dialog uses of the settings' window.
ServerSettingsContext serverSettingsContext(const SettingsServices &services);
// Reads the stored proxy and opens its dialog; it ends when the dialog closes.
QCoro::Task<> changeSocks5Proxy(SettingDialogs ctx);
// The address the proxy test is given: what follows the first "://" (up to a second one).
QString proxyTestAddress(const QString &server);

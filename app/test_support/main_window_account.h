// The main window's account side for window tests that start App through its real entry:
// the local account server on 127.0.0.1 with an authority made for the test, which only
// this process (and the windows it starts) trusts through HARBINET_ACCOUNT_CA, the core
// stand-in's state pointing at it, and the log-in through the home page's dialog.
#pragma once

#include "platform/account_server/account_server.h"

#include <QString>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class QWidget;

class MainWindowAccount {
public:
    // Starts the server; `HARBINET_CORE_DIR` must already name the core's state folder.
    // `coreState` is written as the core's state with the API server added to it.
    explicit MainWindowAccount(nlohmann::json scenario, nlohmann::json coreState = nlohmann::json::object());
    ~MainWindowAccount();
    MainWindowAccount(const MainWindowAccount &) = delete;
    MainWindowAccount &operator=(const MainWindowAccount &) = delete;

    account_server::AccountServer &server() { return *m_server; }
    const QString &url() const { return m_url; }
    // Another server with the same authority, serving its own scenario, and its address:
    // the account moved to a new API server.
    std::unique_ptr<account_server::AccountServer> startAnother(nlohmann::json scenario, QString &url) const;

    // Logs in through the home page's login dialog; true once the home page shows the
    // account as logged in.
    static bool logInThroughHomePage(QWidget *root, const QString &user, const QString &password);
    // The visible child of that name, or null.
    static QWidget *shown(QWidget *root, const QString &name);

private:
    QTemporaryDir m_caDir;
    std::optional<account_server::Certificates> m_certificates;
    std::unique_ptr<account_server::AccountServer> m_server;
    QString m_url;
};

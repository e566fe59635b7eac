/*
 * Prepares a main window's surroundings: a local account server, its authority, and the core state
 * that points at it. The constructor does all of this, so the object must exist before the window
 * is started. Setup failures are reported as test expectations and do not stop the constructor.
 */
#include "app/test_support/main_window_account.h"

#include "app/test_support/login_steps.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// A null coreState works, since indexing it by key turns it into an object.
MainWindowAccount::MainWindowAccount(nlohmann::json scenario, nlohmann::json coreState) {
    auto certificates = account_server::makeTestCertificates();
    EXPECT_TRUE(certificates.has_value());
    const QString ca = m_caDir.filePath(QStringLiteral("ca.pem"));
    QFile file(ca);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    if (certificates) file.write(QByteArray::fromStdString(certificates->caPem));
    // Kept so that startAnother can serve under the same authority, which HARBINET_ACCOUNT_CA
    // already names.
    if (certificates) m_certificates = *certificates;
    // Closing flushes the buffered bytes before the path is made known.
    file.close();
    qputenv("HARBINET_ACCOUNT_CA", ca.toLocal8Bit());
    m_server = std::make_unique<account_server::AccountServer>(std::move(scenario));
    std::uint16_t port = 0;
    if (certificates) {
        const auto listening = m_server->listen(*certificates);
        EXPECT_TRUE(listening.has_value());
        port = listening.value_or(0);
    }
    m_server->runInBackground();
    m_url = QStringLiteral("https://127.0.0.1:%1").arg(port);
    // The built-in account address, which no option changes, is this server too.
    qputenv("HARBINET_DEFAULT_ACCOUNT_HOST", m_url.mid(8).toLocal8Bit());
    // The core's state before the window starts: the account server is a setting.
    coreState["service"]["api-server"] = m_url.toStdString();
    // The file is closed as the constructor returns, so the state is fully written before the
    // caller can start a window.
    QFile state(QDir(qEnvironmentVariable("HARBINET_CORE_DIR")).filePath(QStringLiteral("core-state.json")));
    EXPECT_TRUE(state.open(QIODevice::WriteOnly));
    state.write(QByteArray::fromStdString(coreState.dump()));
}

MainWindowAccount::~MainWindowAccount() {
    m_server->stop();
    qunsetenv("HARBINET_ACCOUNT_CA");
    qunsetenv("HARBINET_DEFAULT_ACCOUNT_HOST");
}

// The caller owns the returned server, which is already running; the destructor above stops only
// m_server.
std::unique_ptr<account_server::AccountServer> MainWindowAccount::startAnother(nlohmann::json scenario, QString &url) const {
    auto server = std::make_unique<account_server::AccountServer>(std::move(scenario));
    EXPECT_TRUE(m_certificates.has_value());
    // Without certificates this becomes an error value, so the expectation fails and the url gets
    // port 0.
    const auto listening = m_certificates ? server->listen(*m_certificates) : std::unexpected(std::string("no certificates"));
    EXPECT_TRUE(listening.has_value());
    server->runInBackground();
    url = QStringLiteral("https://127.0.0.1:%1").arg(listening.value_or(0));
    return server;
}

QWidget *MainWindowAccount::shown(QWidget *root, const QString &name) { return shownChild(root, name); }

bool MainWindowAccount::logInThroughHomePage(QWidget *root, const QString &user, const QString &password) {
    return logInThroughLoginDialog(root, user, password);
}

#include "app/test_support/account_grabs.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

AccountGrabs::AccountGrabs(const char *program) : m_program(program) {}

AccountGrabs::~AccountGrabs() {
    if (m_server) m_server->stop();
}

int AccountGrabs::fail(const char *what) const {
    std::fprintf(stderr, "%s: %s\n", m_program, what);
    return 1;
}

bool AccountGrabs::startServer(const QString &scenarioPath) {
    const auto failed = [this](const char *what) {
        fail(what);
        return false;
    };
    QFile scenarioFile(scenarioPath);
    if (!scenarioFile.open(QIODevice::ReadOnly)) return failed("cannot read the scenario");
    const nlohmann::json scenario = nlohmann::json::parse(scenarioFile.readAll().toStdString(), nullptr, false);
    if (scenario.is_discarded()) return failed("the scenario is no JSON");
    auto certificates = account_server::makeTestCertificates();
    if (!certificates) return failed("no certificates");
    const QString ca = m_caDir.filePath(QStringLiteral("ca.pem"));
    if (!writeFile(ca, QByteArray::fromStdString(certificates->caPem))) return failed("cannot write the authority");
    qputenv("HARBINET_ACCOUNT_CA", ca.toLocal8Bit());
    m_server = std::make_unique<account_server::AccountServer>(scenario);
    const auto port = m_server->listen(*certificates);
    if (!port) return failed("the account server did not listen");
    m_port = *port;
    m_server->runInBackground();
    return true;
}

QWidget *AccountGrabs::startMainWindow() {
    m_harness.emplace();
    const nlohmann::json stored{{"service", {{"api-server", "https://127.0.0.1:" + std::to_string(m_port)}}},
                                {"local", {{"user-experience-prompt-completed", "1"}}}};
    if (!writeFile(QDir(qEnvironmentVariable("HARBINET_CORE_DIR")).filePath(QStringLiteral("core-state.json")),
                   QByteArray::fromStdString(stored.dump()))) {
        fail("cannot write the core's state");
        return nullptr;
    }
    QWidget *root = m_harness->start({}).root;
    if (!root) fail("the main window did not start");
    return root;
}

#include "app/test_support/account_grabs.h"

#include "app/test_support/event_pump.h"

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
    // Null when no start got as far as creating the server. The harness outlives this stop, since
    // members are destroyed after the destructor body.
    if (m_server) m_server->stop();
}

int AccountGrabs::fail(const char *what) const {
    std::fprintf(stderr, "%s: %s\n", m_program, what);
    return 1;
}

void AccountGrabs::settle(int turns) {
    int turned = 0;
    // The count rises before it is compared: with turns = 2 the predicate sees 1, 2 and 3, so the
    // loop turns twice.
    pumpUntil([&] { return ++turned > turns; });
    drainPosted();
}

bool AccountGrabs::startServer(const QString &scenarioPath) {
    QFile scenarioFile(scenarioPath);
    if (!scenarioFile.open(QIODevice::ReadOnly)) {
        fail("cannot read the scenario");
        return false;
    }
    const nlohmann::json scenario = nlohmann::json::parse(scenarioFile.readAll().toStdString(), nullptr, false);
    if (scenario.is_discarded()) {
        fail("the scenario is no JSON");
        return false;
    }
    return startServer(scenario);
}

bool AccountGrabs::startServer(const nlohmann::json &scenario) {
    const auto failed = [this](const char *what) {
        fail(what);
        return false;
    };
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

QWidget *AccountGrabs::startMainWindow(const nlohmann::json &moreState) {
    m_harness.emplace();
    nlohmann::json stored{{"service", {{"api-server", "https://127.0.0.1:" + std::to_string(m_port)}}},
                          {"local", {{"user-experience-prompt-completed", "1"}}}};
    // The patch merges nested objects key by key, so a caller can add to "local" without losing
    // the entry above; a null value removes its key. The default null is skipped, because patching
    // with a non-object would replace the whole state.
    if (moreState.is_object()) stored.merge_patch(moreState);
    if (!writeFile(QDir(qEnvironmentVariable("HARBINET_CORE_DIR")).filePath(QStringLiteral("core-state.json")),
                   QByteArray::fromStdString(stored.dump()))) {
        fail("cannot write the core's state");
        return nullptr;
    }
    QWidget *root = m_harness->start({}).root;
    if (!root) fail("the main window did not start");
    return root;
}

// The settings tab of the started main window with the core stand-in synchronising to the
// real service (started by the service harness; this program runs staged beside it, see
// main): what the Security and Network tabs set reaches the service's file and its
// SyncConfig answer, and the secrets typed into them reach no log.
#include "app/desktop/pages/desktop_setting_network.h"
#include "app/desktop/pages/tests/settings_startup.h"
#include "platform/core/tests/service_harness.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/credentials.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <memory>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;
using servicetest::everyFile;
using servicetest::readAll;
using servicetest::Service;
using servicetest::socketPath;

// Puts a live service under the started window. SetUp() sets the socket path in the environment
// and starts the service before a test body calls start(), so the path is there when the window's
// core comes up. Each test then works the tab through its widgets and checks the outcome on the
// service's side through m_service.
class SettingsWithService : public SettingsStartup {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the service's folder and peer checks need root";
        if (servicetest::stagedFolder().empty()) GTEST_SKIP() << "runs only staged beside the service (see main)";
        ASSERT_TRUE(m_dir.isValid());
        m_app = zub_common::app_name_global();
        qputenv("HARBINET_SERVICE_SOCKET", QByteArray::fromStdString(socketPath(m_app)));
        m_service = std::make_unique<Service>(m_app, folder() / "home", folder() / "log");
        // The capture begins before the test drives the core, so logs() can search what was
        // written to stderr. This file and the log folder lie beside "home", not in it, which
        // keeps them out of what files() reads.
        m_stderr = std::make_unique<servicetest::StderrCapture>(folder() / "core-stderr.txt");
        m_service->start();
    }
    void TearDown() override {
        // gtest calls TearDown() after a skip or a failed assertion in SetUp() too. A null
        // m_service means that nothing was started and there is no socket folder to clear.
        if (!m_service) return;
        m_stderr.reset();
        m_service.reset();
        std::error_code ec;
        // The service is gone by now, so nothing uses the folder any more. The error_code overload
        // does not throw, so a folder that is missing or cannot be removed does not fail the test.
        stdfs::remove_all(stdfs::path(socketPath(m_app)).parent_path(), ec);
    }

    stdfs::path folder() const { return m_dir.path().toStdString(); }
    // The logs, each with its text; the service has ended.
    std::vector<std::pair<std::string, std::string>> logs() {
        // Stopping first lets the text include what the service logs while it ends. Checks that
        // ask the running service, such as pair(), therefore have to come before this call.
        m_service->stop();
        std::string appLog;
        for (const QString &line : harness.log().lines()) appLog += line.toStdString() + "\n";
        return {{"the service's log", m_service->logText()}, {"App's log", appLog}, {"the core's log", m_stderr->text()}};
    }
    // The files of the service and the core, each with its text.
    std::vector<std::pair<std::string, std::string>> files() const {
        // This is the same core-state.json that writeState() fills, so a secret that the core
        // saved for itself would be found as well as one in the service's home.
        const stdfs::path coreDir = qEnvironmentVariable("HARBINET_CORE_DIR").toStdString();
        return {{"the service's files", everyFile(folder() / "home")}, {"the core's state", readAll(coreDir / "core-state.json")}};
    }

    // Declared before the service and the capture, so it is destroyed after them and the folder
    // outlives whatever writes into it.
    QTemporaryDir m_dir;
    std::string m_app;
    std::unique_ptr<Service> m_service;
    std::unique_ptr<servicetest::StderrCapture> m_stderr;
};

TEST_F(SettingsWithService, TheSecurityTabsLanDiscoveryAndPasswordReachTheService) {
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedSafety(), nullptr);

    QCheckBox *deny = boxOf(QStringLiteral("enable-lan-discovery"));
    ASSERT_NE(deny, nullptr);
    // The box shows the option turned round: it is unchecked while discovery is allowed, and
    // checking it stores "N".
    EXPECT_FALSE(deny->isChecked()) << "a fresh service allows discovery";
    deny->click();
    // The wait is on the core's own option. The two checks after it read the service without
    // waiting, so they also require that the value has arrived there by the time the core reports
    // it.
    ASSERT_TRUE(pumpUntil([&] { return mainOption("enable-lan-discovery") == QLatin1String("N"); }));
    EXPECT_EQ(m_service->settings().options["enable-lan-discovery"], "N") << "in its file";
    EXPECT_EQ(m_service->pair().config2.options["enable-lan-discovery"], "N") << "in its SyncConfig answer";

    // The permanent password through the set-password dialog, typed with blanks around it.
    const QString password = QStringLiteral("Quartz7Nimbus");
    auto *set = find<QAbstractButton>(QStringLiteral("setPermanentPassword"));
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return set->isEnabled(); })) << "both passwords accepted by default";
    set->click();
    ASSERT_NE(find(QStringLiteral("setPasswordDialog")), nullptr);
    // Only the first field gets the blanks, so the dialog's closing shows that they do not count
    // as a mismatch with the confirmation.
    QTest::keyClicks(dialogField("password"), QStringLiteral(" ") + password + QStringLiteral(" "));
    QTest::keyClicks(dialogField("confirmation"), password);
    QTest::keyClick(dialogField("confirmation"), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return shownChild(root(), QStringLiteral("setPasswordDialog")) == nullptr;
    })) << (shownChild<QLabel>(root(), QStringLiteral("passwordError"))
                ? shownChild<QLabel>(root(), QStringLiteral("passwordError"))->text().toStdString()
                : std::string("no error shown"));
    // The record is tested by verifying candidates against it: the typed word passes, while the
    // same word with its last letter changed from s to x fails, and so does the word with its
    // blanks.
    const std::string record = m_service->pair().config.password;
    EXPECT_TRUE(zub_common::is_credential_text(record)) << "a credential record, never the password";
    EXPECT_TRUE(zub_common::verify_credential(record, password.toStdString()));
    EXPECT_FALSE(zub_common::verify_credential(record, "Quartz7Nimbux"));
    EXPECT_FALSE(zub_common::verify_credential(record, " " + password.toStdString() + " ")) << "stored without the blanks";

    // logs() comes before files() because it stops the service; the files are then read in their
    // final state. Searching for the bare password also finds it with blanks around it, since it
    // is a part of that text.
    auto places = logs();
    std::ranges::move(files(), std::back_inserter(places));
    for (const auto &[where, text] : places) EXPECT_EQ(text.find(password.toStdString()), std::string::npos) << where;
}

TEST_F(SettingsWithService, TheNetworkTabsProxyAndIdServerReachTheService) {
    // No server is reached from here: the tab's address checks pass.
    core::control::setReply("main_test_if_valid_server", core::control::Reply::ofValue(""));
    ASSERT_NE(start(), nullptr);
    // The tile and its dialog are reached only after the unlock, which unlockedTab() does with the
    // super-user reply it sets itself.
    ASSERT_NE(unlockedTab<_Network>(SettingsTabKey::network), nullptr);

    // The ID server through the server dialog.
    QTest::mouseClick(find(QStringLiteral("serverTile")), Qt::LeftButton);
    ASSERT_NE(find(QStringLiteral("serverSettingsDialog")), nullptr);
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("idServer")), QStringLiteral("id.example.test"));
    find<QAbstractButton>(QStringLiteral("ok"))->click();
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return shownChild(root(), QStringLiteral("serverSettingsDialog")) == nullptr;
    }));
    EXPECT_EQ(m_service->settings().options["custom-rendezvous-server"], "id.example.test") << "in its file";
    EXPECT_EQ(m_service->pair().config2.options["custom-rendezvous-server"], "id.example.test") << "in its SyncConfig answer";

    // A SOCKS5 proxy with its account through the proxy dialog.
    const QString secret = QStringLiteral("Proxy-Secret-4417");
    QTest::mouseClick(find(QStringLiteral("proxyTile")), Qt::LeftButton);
    ASSERT_NE(find(QStringLiteral("socks5ProxyDialog")), nullptr);
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("proxyServer")), QStringLiteral("socks5://127.0.0.1:1080"));
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("proxyUsername")), QStringLiteral("kim"));
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("proxyPassword")), secret);
    find<QAbstractButton>(QStringLiteral("ok"))->click();
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return shownChild(root(), QStringLiteral("socks5ProxyDialog")) == nullptr;
    }));
    // The answer is compared as a whole, so it has to carry the readable password; an answer
    // without a proxy is an empty optional and fails too.
    const zub_common::Socks5Server proxy{"socks5://127.0.0.1:1080", "kim", secret.toStdString()};
    EXPECT_EQ(m_service->pair().config2.socks, std::optional(proxy)) << "in its SyncConfig answer";
    // In the file only the address and the user name are compared as typed. The password is stored
    // there in another form, so it is checked by its absence below.
    const auto filed = m_service->settings().socks;
    ASSERT_TRUE(filed.has_value()) << "in its file";
    EXPECT_EQ(filed->proxy, proxy.proxy);
    EXPECT_EQ(filed->username, proxy.username);

    // The service keeps the password in its stored form only; no log line holds it.
    EXPECT_EQ(everyFile(folder() / "home").find(secret.toStdString()), std::string::npos) << "the service's files";
    for (const auto &[where, text] : logs()) EXPECT_EQ(text.find(secret.toStdString()), std::string::npos) << where;
}

}  // namespace

// The order matters: staging is decided first, gtest then takes its own flags out of argv, and Qt
// gets what remains.
int main(int argc, char **argv) {
    // A write to a socket whose other end has closed then returns an error instead of ending the
    // whole test program, which matters because the tests stop the service while the window is
    // still up.
    std::signal(SIGPIPE, SIG_IGN);
    // A returned value is the exit status and ends this process before gtest or Qt is set up; only
    // an empty result goes on to the tests here.
    if (const auto status = servicetest::stageOrEnter(argc, argv)) return *status;
    // Set before QApplication is made, which reads it, and only when empty, so a caller can still
    // choose another platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

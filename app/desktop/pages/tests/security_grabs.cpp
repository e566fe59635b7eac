// Saves the main window with the account's notice over its home, the settings tab's
// security page (unlocked) with its registered users, its second-factor and ID cards and
// the change-ID dialog, its General and Display tabs and
// its Network tab (unlocked) as PNGs into the folder given, logged in as
// demo against a local account server serving the scenario file given
// (scripts/account_scenario.json). It runs the real main window in this process over the
// core stand-in; scripts/run --headless calls it.
#include "app/desktop/pages/desktop_setting_safety.h"
#include "app/desktop/pages/desktop_tab_page.h"
#include "app/startup/window_context.h"
#include "app/test_support/account_grabs.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/login_steps.h"
#include "platform/core/control.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>

#include <cstdio>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 680;
constexpr int kSettleTurns = 300;

bool storeUsers(bridge::HarbinetImpl &core, const nlohmann::json &users) {
    const auto listed = finish(core.mainGetCommon(QStringLiteral("credential-users:get")));
    if (!listed || !*listed) return false;
    const nlohmann::json reply = nlohmann::json::parse((**listed).toStdString(), nullptr, false);
    if (!reply.is_object() || !reply.contains("revision")) return false;
    const nlohmann::json request{{"revision", reply["revision"]}, {"users", users}};
    const auto stored = finish(core.mainGetCommon(QStringLiteral("credential-users:set:") + QString::fromStdString(request.dump())));
    if (!stored || !*stored) return false;
    const nlohmann::json answer = nlohmann::json::parse((**stored).toStdString(), nullptr, false);
    return answer.is_object() && !answer.contains("error");
}

// As the window's own event loop would: what was left to delete goes too (the tab
// strip's old views, made anew by a rebuild, would still show under the new ones).
void settle() {
    int turns = 0;
    pumpUntil([&] { return ++turns > kSettleTurns; });
    drainPosted();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    drainPosted();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: security_grabs DIR SCENARIO\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    AccountGrabs grabs("security_grabs");
    if (!grabs.startServer(QString::fromLocal8Bit(argv[2]))) return 1;
    qputenv("HARBINET_DEFAULT_ACCOUNT_HOST", QByteArray("127.0.0.1:") + QByteArray::number(grabs.port()));
    // Two remote users registered earlier, as the service keeps them (test values).
    const nlohmann::json users = nlohmann::json::array({{{"id", "demo-2fa"}, {"name", "Studio"}, {"connectionPassword", "pass-2fa"}},
                                                        {{"id", "demo-mail"}, {"name", "Mail"}, {"connectionPassword", "pass-mail"}}});
    QWidget *root = grabs.startMainWindow();
    if (!root) return 1;
    StartupHarness &harness = grabs.harness();
    const auto fail = [&grabs](const char *what) { return grabs.fail(what); };
    // Stored through the core's own list command, as the security page writes them.
    if (!storeUsers(harness.context()->hub.ffiBind(), users)) return fail("the registered users were not stored");
    root->resize(kWidth, kHeight);
    if (!logInThroughLoginDialog(root, QStringLiteral("demo"), QStringLiteral("demo-password"))) return fail("the login did not end");
    int status = 0;
    if (!pumpUntil([&] { return shownChild(root, QStringLiteral("announcementCard")) != nullptr; })) status = fail("no notice shown");
    settle();
    if (!root->grab().save(dir.filePath(QStringLiteral("main-notice.png")))) status = fail("cannot write a picture");
    if (auto *confirm = shownChild<QAbstractButton>(root, QStringLiteral("announcementConfirm"))) confirm->click();
    pumpUntil([&] { return shownChild(root, QStringLiteral("announcementCard")) == nullptr; });
    // The security page as the owner sees it once unlocked with the super-user check.
    core::control::setReply("main_check_super_user_permission", core::control::Reply::ofValue(true));
    DesktopSettingPage::switch2page(harness.context()->registry, SettingsTabKey::safety);
    pumpUntil([&] { return shownChild<QAbstractButton>(root, QStringLiteral("unlock")) != nullptr; });
    if (auto *unlock = shownChild<QAbstractButton>(root, QStringLiteral("unlock"))) unlock->click();
    pumpUntil([&] {
        settle();
        return shownChild(root, QStringLiteral("lockBar")) == nullptr && shownChild(root, QStringLiteral("registeredUserChip")) != nullptr;
    });
    settle();
    if (!root->grab().save(dir.filePath(QStringLiteral("settings-security.png")))) status = fail("cannot write a picture");
    // Further down: the second factor, one set so that its bot and trusted-device rows
    // show, and the ID card, ready; then the change-ID dialog naming what a typed ID fails.
    bridge::HarbinetImpl &core = harness.context()->hub.ffiBind();
    finish(core.mainSetOption(QStringLiteral("2fa"), QStringLiteral("JBSWY3DPEHPK3PXP")));
    core::control::setReply("main_get_connect_status", core::control::Reply::ofValue(R"({"status_num": 1, "video_conn_count": 0})"));
    if (auto *tab = dynamic_cast<_Safety *>(shownChild(root, QStringLiteral("safety")))) tab->rebuild();
    QAbstractButton *changeId = nullptr;
    pumpUntil([&] {
        settle();
        changeId = shownChild<QAbstractButton>(root, QStringLiteral("changeId"));
        return changeId && changeId->isEnabled() && shownChild(root, QStringLiteral("botRow")) != nullptr;
    });
    if (auto *tab = shownChild<QScrollArea>(root, QStringLiteral("safety"))) tab->ensureWidgetVisible(changeId, 0, 0);
    settle();
    if (!root->grab().save(dir.filePath(QStringLiteral("settings-security-id.png")))) status = fail("cannot write a picture");
    if (changeId) changeId->click();
    pumpUntil([&] { return shownChild(root, QStringLiteral("changeIdDialog")) != nullptr; });
    if (QWidget *dialog = shownChild(root, QStringLiteral("changeIdDialog"))) {
        if (auto *field = dialog->findChild<QLineEdit *>()) field->setText(QStringLiteral("9velto"));
        if (auto *ok = dialog->findChild<QAbstractButton *>(QStringLiteral("ok"))) ok->click();
    }
    settle();
    if (!root->grab().save(dir.filePath(QStringLiteral("settings-change-id.png")))) status = fail("cannot write a picture");
    harness.context()->dialogs.dismissAll();
    // The General and Display tabs of the same settings page.
    for (const auto &[key, file] : {std::pair{SettingsTabKey::general, "settings-general.png"}, std::pair{SettingsTabKey::display, "settings-display.png"}}) {
        DesktopSettingPage::switch2page(harness.context()->registry, key);
        pumpUntil([&] {
            settle();
            return shownChild(root, QLatin1String(key == SettingsTabKey::general ? "general" : "display")) != nullptr;
        });
        settle();
        if (!root->grab().save(dir.filePath(QLatin1String(file)))) status = fail("cannot write a picture");
    }
    // The Network tab, unlocked like the security page, on a private server: every row.
    finish(harness.context()->hub.ffiBind().mainSetOption(QStringLiteral("custom-rendezvous-server"), QStringLiteral("id.example.com")));
    DesktopSettingPage::switch2page(harness.context()->registry, SettingsTabKey::network);
    pumpUntil([&] {
        settle();
        return shownChild(root, QStringLiteral("network")) != nullptr;
    });
    if (auto *unlock = shownChild<QAbstractButton>(root, QStringLiteral("unlock"))) unlock->click();
    pumpUntil([&] {
        settle();
        return shownChild(root, QStringLiteral("lockBar")) == nullptr && shownChild(root, QStringLiteral("disable-udp")) != nullptr;
    });
    settle();
    if (!root->grab().save(dir.filePath(QStringLiteral("settings-network.png")))) status = fail("cannot write a picture");
    return status;
}

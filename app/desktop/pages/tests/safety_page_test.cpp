// The settings tab's security page as the running main window shows it: a remote user
// with a second factor registered for this device against the local account server and
// stored through the core's list command, the form's checks, a store that refuses a
// write, the removal by chip, and the second factor's own dialogs.
#include "app/common/views/code_fields.h"
#include "app/common/dialogs/security_dialogs.h"
#include "app/common/views/dialog.h"
#include "app/common/views/window_ui.h"
#include "app/desktop/pages/desktop_setting_safety.h"
#include "app/desktop/pages/desktop_tab_page.h"
#include "app/desktop/pages/safety_page.h"
#include "app/startup/window_context.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/login_steps.h"
#include "app/test_support/main_window_account.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QTableWidget>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace {

using nlohmann::json;

// Starting data of the local account server. The first user must pass a second factor. The second
// may register one device and already has one, so 1 - 1 = 0 registrations are left, which the
// limit dialog test relies on.
json scenario() {
    return {{"users", json::array({{{"name", "ana"}, {"password", "pw-ana-5521"}, {"email", "ana@example.test"}, {"user_pkid", "31"},
                                    {"second_factor", "tfa_required"}, {"code", "864200"}},
                                   {{"name", "bo"}, {"password", "pw-bo-1187"}, {"user_pkid", "32"}}})},
            {"registration_limits", {{"bo", 1}}},
            {"device_registrations", json::array({{{"user_id", "bo"}, {"remote_id", "999999999"}}})}};
}

// Runs the real window against a local account server and a controlled core. Tests reach the page
// through openSecurityPage(); after that, press(), field() and fillForm() search the running
// window's root by object name, and setCommands() tells what was written to the core.
class SafetyPageStartup : public ::testing::Test {
protected:
    // Starts the window, opens the security tab and unlocks it. Null means that the start gave no
    // root or that no page was found in time, so callers assert on the result before using it.
    SafetyPage *openSecurityPage() {
        QWidget *root = harness.start({}).root;
        if (!root) return nullptr;
        // The start may build the home once more: the page opens in the home that stays.
        const auto settle = [] {
            // Deferred deletions are sent by hand, because Qt holds them back until control
            // returns to the event loop. Otherwise widgets of a replaced home could still be
            // found.
            drainPosted();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        settle();
        DesktopTabPage::onAddSetting(harness.context()->registry, SettingsTabKey::safety);
        SafetyPage *page = nullptr;
        // The page is looked up afresh on each turn, so a pointer into a home that has since been
        // rebuilt is not kept.
        pumpUntil([&] {
            settle();
            page = shownChild<SafetyPage>(root, QStringLiteral("SafetyPage"));
            return page != nullptr;
        });
        // The installed program's tab opens locked: the owner unlocks it first.
        core::control::setReply("main_check_super_user_permission", core::control::Reply::ofValue(true));
        // The permission reply has to be set before this click, since unlocking asks the core for
        // it. Without an unlock button the step is skipped.
        if (auto *unlock = shownChild<QAbstractButton>(root, QStringLiteral("unlock"))) unlock->click();
        // Unlocking takes effect some turns later; clicks sent to a page that is still disabled
        // would be lost.
        pumpUntil([&] {
            settle();
            return page && page->isEnabled() && page->isVisible();
        });
        return page;
    }
    QWidget *root() const { return harness.root(); }
    // The card's row is made anew when the list arrives: the button shows a turn later.
    void press(const char *name) {
        // The lookup is repeated inside the wait and its result used at once. A failed ASSERT
        // leaves only this helper, not the calling test, so the test goes on to its own next
        // check.
        QAbstractButton *button = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (button = shownChild<QAbstractButton>(root(), QLatin1String(name))) != nullptr; })) << name;
        button->click();
    }
    // Callers use the result unchecked, so the dialog that holds the field has to be on screen
    // already.
    QLineEdit *field(const char *name) const { return shownChild<QLineEdit>(root(), QLatin1String(name)); }
    // Returns the JSON bodies of the list writes in the order they reached the core, whoever sent
    // them. The prefix "credential-users:set:" is 21 characters long, so substr(21) leaves just
    // the body.
    std::vector<std::string> setCommands() const {
        std::vector<std::string> found;
        for (const auto &call : core::control::journal())
            if (call.operation == "main_get_common" && call.args.size() == 1 && call.args[0].is_string() &&
                call.args[0].get<std::string>().starts_with("credential-users:set:"))
                found.push_back(call.args[0].get<std::string>().substr(21));
        return found;
    }
    // Waits for the form, fills it and presses register once. What follows, an error, a code
    // dialog or a limit dialog, is left for the caller to wait for.
    void fillForm(const QString &user, const QString &password, const QString &connection, const QString &alias = {}) {
        ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("remoteUserLoginDialog")) != nullptr; }));
        field("alias")->setText(alias);
        field("userId")->setText(user);
        field("password")->setText(password);
        field("connectionPassword")->setText(connection);
        shownChild<QAbstractButton>(root(), QStringLiteral("register"))->click();
    }

    // Declared before the account, so it is constructed first and destroyed last.
    StartupHarness harness;
    // Three trusted devices, deliberately not stored by age: three days old, new, one day old.
    // Sorted newest first they read 333333333, 222222222, 111111111, so a table that kept the
    // stored order would be noticed.
    static json coreState() {
        json devices = json::array();
        // The real clock is used here, as the page works out the devices' ages while it runs.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        devices.push_back({{"hwid", {1, 2, 3}}, {"time", now - 3 * 86'400'000LL}, {"id", "111111111"}, {"name", "ana"}, {"platform", "Mac OS"}});
        devices.push_back({{"hwid", {9}}, {"time", now}, {"id", "333333333"}, {"name", "bo"}, {"platform", "Linux"}});
        devices.push_back({{"hwid", {7, 7}}, {"time", now - 86'400'000LL}, {"id", "222222222"}, {"name", "cy"}, {"platform", "Windows"}});
        return {{"trusted-devices", devices}};
    }
    MainWindowAccount account{scenario(), coreState()};
    // Borrowed from the account above, so it is valid for as long as that member lives.
    account_server::AccountServer *server = &account.server();
};

// Follows one registration from the form through the code dialog to the stored list, checking at
// each stage what the server and the core were asked.
TEST_F(SafetyPageStartup, ARemoteUserWithASecondFactorIsRegisteredAndStored) {
    SafetyPage *page = openSecurityPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !page->revision().isEmpty(); })) << "the list is read when the page starts";
    // Kept now, because the write at the end has to carry exactly this revision.
    const std::string loaded = page->revision().toStdString();
    press("remoteUserRegister");
    // Three characters are too few; the server is not asked.
    fillForm(QStringLiteral("  ana "), QStringLiteral("pw-ana-5521"), QStringLiteral("w1z"));
    auto *error = shownChild<QLabel>(root(), QStringLiteral("connectionPasswordError"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), QStringLiteral("연결 암호는 4자 이상이어야 합니다"));
    // The length check has to come before any request; a verify call here would mean the login
    // went out with a form that is not valid.
    for (const auto &r : server->requests()) EXPECT_FALSE(r.path.starts_with("/api/verify")) << r.path;
    // One more character reaches the minimum of four. The other fields keep their content, so the
    // same form is sent again.
    field("connectionPassword")->setText(QStringLiteral("w1zP"));
    shownChild<QAbstractButton>(root(), QStringLiteral("register"))->click();
    ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("remoteUserAuthCodeDialog")) != nullptr; }));
    auto *methods = shownChild<QLabel>(root(), QStringLiteral("methods"));
    ASSERT_NE(methods, nullptr);
    EXPECT_EQ(methods->text(), QStringLiteral("이메일: ana@example.test"));
    // The code is typed into the line edit inside the code field. No button is pressed afterwards:
    // completing the digits submits it.
    QTest::keyClicks(shownChild(root(), QStringLiteral("code"))->findChild<QLineEdit *>(), QStringLiteral("864200"));
    ASSERT_TRUE(pumpUntil([&] { return page->registeredUsers().size() == 1; }));
    EXPECT_EQ(page->registeredUsers()[0].value(QStringLiteral("id")), QStringLiteral("ana")) << "the user ID is trimmed";
    // The alias was left empty, and the entry still gets a name instead of a blank one.
    EXPECT_EQ(page->registeredUsers()[0].value(QStringLiteral("name")), QStringLiteral("ana"));
    EXPECT_EQ(page->registeredUsers()[0].value(QStringLiteral("connectionPassword")), QStringLiteral("w1zP"));

    // Only verify and device requests are compared, so other traffic of the running window does
    // not disturb the list. The order matters: identity, then second factor, then the limit
    // checks, and the registration last.
    std::vector<std::string> paths;
    for (const auto &r : server->requests())
        if (r.path.starts_with("/api/verify") || r.path.starts_with("/api/device")) paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/verify_remote_user", "/api/verify_remote_user/2fa",
                                               "/api/device/remote/register/check", "/api/device/remote/register/check",
                                               "/api/device/remote/register"}));
    const auto sets = setCommands();
    // Exactly one write: neither opening the page nor the rejected first attempt may store
    // anything.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(json::parse(sets[0])["revision"].get<std::string>(), loaded) << "the revision the store gave last";
    EXPECT_EQ(json::parse(sets[0])["users"][0]["id"], "ana");
    // Neither the account password nor the connection password may appear in any log line,
    // whichever step wrote it.
    for (const QString &line : harness.log().lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("pw-ana-5521")));
        EXPECT_FALSE(line.contains(QStringLiteral("w1zP"))) << line.toStdString();
    }
}

// The core accepts a write only with the current revision. The test makes the page's copy stale
// and checks that a refusal changes neither the page's list nor its revision.
TEST_F(SafetyPageStartup, ARefusedWriteRestoresTheListAndTheRevisionIsSentAgain) {
    SafetyPage *page = openSecurityPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !page->revision().isEmpty(); }));
    const QString first = page->revision();
    // Another writer moves the stored list on: this page's revision is stale now.
    bridge::HarbinetImpl &core = harness.context()->hub.ffiBind();
    // This write uses the same revision the page holds. It is accepted and moves the store on,
    // while the page is not told.
    const json other{{"revision", first.toStdString()}, {"users", json::array()}};
    ASSERT_TRUE(await(core.mainGetCommon(QStringLiteral("credential-users:set:") + QString::fromStdString(other.dump()))).has_value());

    ASSERT_FALSE(await(page->addOrUpdateRemoteUser(QStringLiteral("bo"), QStringLiteral("Bo"), QStringLiteral("pass1"))));
    EXPECT_TRUE(page->registeredUsers().empty()) << "the list is restored";
    // A second try has to fail as well: the page has not read the list again, so it still holds
    // the old revision.
    ASSERT_FALSE(await(page->addOrUpdateRemoteUser(QStringLiteral("bo"), QStringLiteral("Bo"), QStringLiteral("pass1"))));
    const auto sets = setCommands();
    // The journal holds the other writer's command too: index 0 is that one, 1 and 2 are the
    // page's two attempts.
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(json::parse(sets[1])["revision"], first.toStdString());
    EXPECT_EQ(json::parse(sets[2])["revision"], first.toStdString()) << "App never makes a revision up";
}

TEST_F(SafetyPageStartup, RemovalUnregistersTokenlessAtTheDefaultAddressUnlessTheIdIsEmpty) {
    SafetyPage *page = openSecurityPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !page->revision().isEmpty(); }));
    // An entry may have an empty user ID. It is stored like any other, and being added first it
    // stands at index 0.
    ASSERT_TRUE(await(page->addOrUpdateRemoteUser(QString(), QStringLiteral("nameless"), QStringLiteral("pass1"))));
    ASSERT_TRUE(await(page->addOrUpdateRemoteUser(QStringLiteral("bo"), QStringLiteral("Bo"), QStringLiteral("pass2"))));
    // An empty ID does not identify an entry well, so the position is passed along with it.
    ASSERT_TRUE(await(page->removeRemoteUser(QString(), 0)));
    EXPECT_EQ(page->registeredUsers().size(), 1u) << "only the chip's own entry goes";
    EXPECT_EQ(server->count("POST", "/api/device/remote/unregister"), 0) << "an empty id sends nothing";
    // With a real ID no position is needed, and the server is told to release the device.
    ASSERT_TRUE(await(page->removeRemoteUser(QStringLiteral("bo"))));
    EXPECT_TRUE(page->registeredUsers().empty());
    ASSERT_EQ(server->count("POST", "/api/device/remote/unregister"), 1);
    // The last request is the unregister call counted just above; it carries no bearer token.
    EXPECT_FALSE(server->requests().back().bearer);
}

// More users than one row holds: the chips wrap onto further rows inside the card, in
// list order, indented 10 and 8 apart, with the register button last.
TEST_F(SafetyPageStartup, TheChipsWrapInsideTheCard) {
    // The nine users are written straight to the core and then loaded by the page, which avoids
    // nine registrations through the form.
    SafetyPage *page = openSecurityPage();
    ASSERT_NE(page, nullptr);
    // A fixed window width makes the wrapping predictable; in a wide enough window all chips could
    // share one row.
    root()->resize(800, 600);
    ASSERT_TRUE(pumpUntil([&] { return !page->revision().isEmpty(); }));
    json users = json::array();
    for (int i = 0; i < 9; ++i)
        users.push_back({{"id", "remote-user-" + std::to_string(i)}, {"name", "n"}, {"connectionPassword", "pass-" + std::to_string(i)}});
    // The write needs the revision the page has just read, or the core would refuse it.
    const json stored{{"revision", page->revision().toStdString()}, {"users", users}};
    ASSERT_TRUE(await(harness.context()->hub.ffiBind().mainGetCommon(QStringLiteral("credential-users:set:") +
                                                                     QString::fromStdString(stored.dump())))
                    .has_value());
    // The tab that holds the page reads the list again.
    _Safety *tab = nullptr;
    // The page does not load the list itself; the widget that does is one of its ancestors, so the
    // parents are walked until the cast succeeds.
    for (QWidget *w = page; w && !tab; w = w->parentWidget()) tab = dynamic_cast<_Safety *>(w);
    ASSERT_NE(tab, nullptr);
    await(tab->_loadRegisteredUsers());
    ASSERT_EQ(page->registeredUsers().size(), 9);
    QWidget *row = shownChild(root(), QStringLiteral("remoteDeviceRegistration"));
    ASSERT_NE(row, nullptr);
    QList<QWidget *> items;
    // The old chips go by deferred deletion and the new layout settles over several turns. The
    // wait ends when 9 chips and 1 button are visible and the last of them lies inside the card.
    ASSERT_TRUE(pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        items.clear();
        // Taken in layout order, which is the order the later checks compare. Items without a
        // widget and hidden widgets are left out.
        for (int i = 0; i < row->layout()->count(); ++i)
            if (QWidget *w = row->layout()->itemAt(i)->widget(); w && w->isVisible()) items.append(w);
        // The tab's scroll area sizes the card once its own layout request has come round.
        return items.size() == 10 && row->rect().contains(items.back()->geometry());
    }));
    EXPECT_EQ(items.back()->objectName(), QStringLiteral("remoteUserRegister"));
    // Collects the distinct top edges, so its size is the number of rows.
    std::set<int> rows;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QRect at = items[i]->geometry();
        SCOPED_TRACE(i);
        rows.insert(at.y());
        EXPECT_TRUE(row->rect().contains(at)) << "inside the card, not cut off";
        // An item whose top differs from the one before it begins a new row.
        if (i == 0 || items[i - 1]->y() != at.y()) {
            EXPECT_EQ(at.x(), 10) << "a row starts at the indent";
        } else {
            // QRect::right() is the last pixel inside, so 1 is added to get past it, then the gap
            // of 8. A chip at x 10 and 100 wide has right() 109, and the next one starts at 118.
            EXPECT_EQ(at.x(), items[i - 1]->geometry().right() + 1 + 8);
        }
        if (i > 0) { EXPECT_GE(at.y(), items[i - 1]->y()) << "in list order"; }
    }
    // Without this check a single row would pass all the position checks above.
    EXPECT_GT(rows.size(), 1u) << "nine chips do not fit one row of 800";
}

// This user's password is right and no second factor is asked for, so the device limit is what
// stops the registration.
TEST_F(SafetyPageStartup, TheLimitDialogStopsARegistration) {
    SafetyPage *page = openSecurityPage();
    ASSERT_NE(page, nullptr);
    press("remoteUserRegister");
    fillForm(QStringLiteral("bo"), QStringLiteral("pw-bo-1187"), QStringLiteral("pass"), QStringLiteral("desk"));
    ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("deviceRegisterLimitDialog")) != nullptr; }));
    QStringList lines;
    // The texts are gathered from all labels in the dialog, so the check does not depend on which
    // label carries the count.
    for (QLabel *label : shownChild(root(), QStringLiteral("deviceRegisterLimitDialog"))->findChildren<QLabel *>()) lines.append(label->text());
    EXPECT_TRUE(lines.contains(QStringLiteral("추가 등록 가능: 0대")));
    // The button is searched inside the limit dialog, because the form below it is still open.
    shownChild<QAbstractButton>(shownChild(root(), QStringLiteral("deviceRegisterLimitDialog")), QStringLiteral("ok"))->click();
    ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("deviceRegisterLimitDialog")) == nullptr; }));
    EXPECT_NE(shownChild(root(), QStringLiteral("remoteUserLoginDialog")), nullptr) << "the form stays open";
    // The limit has to be found before the register request, so the server sees none and the
    // page's list stays empty.
    EXPECT_EQ(server->count("POST", "/api/device/remote/register"), 0);
    EXPECT_TRUE(page->registeredUsers().empty());
}

// Checks the second factor's helper functions directly, without a window.
TEST(SecondFactor, MethodLabelsTrustAndRemoval) {
    struct Case {
        json method;
        const char *label;
    };
    // Covers the label's choices: the type is matched in upper case too, an unknown type is shown
    // as it stands, a missing type gets a general word, and "value" is used when there is no
    // "masked".
    const Case cases[] = {
        {{{"type", "SMS"}, {"masked", "010-****-1234"}}, "휴대전화: 010-****-1234"},
        {{{"type", "push"}}, "push"},
        {json::object(), "인증"},
        {{{"type", "kakao_biz"}, {"value", "k"}}, "알림톡: k"},
    };
    for (const Case &c : cases) EXPECT_EQ(formatRemoteAuthMethod(c.method), QString::fromUtf8(c.label));

    // A fixed time keeps the expected days independent of the clock.
    const qint64 now = 1'800'000'000'000;
    TrustedDevice device;
    // 89.6 days have passed, so 0.4 of the 90 remain and the text is "0". Counting the elapsed
    // time in whole days first would give 90 - 89 = 1.
    device.time = now - static_cast<qint64>(89.6 * 86'400'000);
    EXPECT_EQ(device.daysRemaining(now), QStringLiteral("0"));
    device.time = now;
    EXPECT_EQ(device.daysRemaining(now), QStringLiteral("90"));
    // The length is given explicitly, as the bytes are raw data and not text. The result is a JSON
    // array with one byte array per device.
    EXPECT_EQ(trustedDeviceRemoval({QByteArray("\x01\x02\x03", 3)}), QStringLiteral("[[1,2,3]]"));
    EXPECT_FALSE(qrCodeImage(QStringLiteral("otpauth://totp/x?secret=ABC")).isNull());
    EXPECT_EQ(qrCodeImage(QStringLiteral("otpauth://totp/x?secret=ABC")).size(), QSize(160, 160));
}

// The trusted devices' table shows every column in its dialog's width, no text cut and
// no horizontal scroll bar: at its own size when that fits, else smaller as a whole.
TEST(SecondFactor, TheTrustedDeviceTableIsScaledDownToItsDialog) {
    // Each case says whether the table is expected to shrink, so a table that always shrinks fails
    // as surely as one that never does.
    struct Case {
        const char *why;
        QString name;
        bool smaller;
    };
    const Case cases[] = {
        {"short names", QStringLiteral("ana"), false},
        {"a name wider than the dialog", QStringLiteral("a-user-name-far-too-long-for-one-column-of-this-dialog@example.test"), true},
    };
    const qint64 now = 1'800'000'000'000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        auto lists = std::make_shared<TrustedDeviceLists>();
        lists->devices.push_back({.hwid = QByteArray(1, 'a'), .time = now, .id = QStringLiteral("123456789"), .name = c.name,
                                  .platform = QStringLiteral("Mac OS")});
        lists->devices.push_back({.hwid = QByteArray(1, 'b'), .time = now - 86'400'000, .id = QStringLiteral("987654321"),
                                  .name = QStringLiteral("bo"), .platform = QStringLiteral("Windows")});
        QWidget dialog;
        auto *column = new QVBoxLayout(&dialog);
        column->setContentsMargins(0, 0, 0, 0);
        auto *table = qobject_cast<QTableWidget *>(trustedDevicesTable(WindowUi{}, lists, now));
        ASSERT_NE(table, nullptr);
        // Taken before the table is laid out, to compare with the font it ends up with.
        const QFont base = table->font();
        // Same width limit as in the real dialog; the layout around it has no margins that would
        // take more away.
        table->setMaximumWidth(kDialogContentMaxWidth);
        column->addWidget(table);
        dialog.show();
        // The scaling depends on the real width, so nothing is measured before the table is shown
        // and has one.
        ASSERT_TRUE(pumpUntil([&] { return table->isVisible() && table->width() > 0; }));
        drainPosted();
        EXPECT_LE(table->width(), kDialogContentMaxWidth);
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        int columns = 0;
        for (int i = 0; i < table->columnCount(); ++i) columns += table->columnWidth(i);
        // Compared with the viewport, not the table, since the frame takes part of the table's
        // width.
        EXPECT_LE(columns, table->viewport()->width()) << "every column in sight";
        // Measured with the font now in use, so a shrunken name is held against its own shrunken
        // column.
        EXPECT_GE(table->columnWidth(3), QFontMetrics(table->font()).horizontalAdvance(c.name)) << "the name is not cut";
        // QFontInfo gives the size in pixels actually used, even where the font was set in points.
        EXPECT_EQ(QFontInfo(table->font()).pixelSize() < QFontInfo(base).pixelSize(), c.smaller)
            << QFontInfo(table->font()).pixelSize() << " against " << QFontInfo(base).pixelSize();
        EXPECT_EQ(table->item(0, 3)->text(), c.name);
    }
}

// Goes through the whole life of the second factor: a wrong code, a right one, then removing one
// trusted device and after that all that remain.
TEST_F(SafetyPageStartup, TheSecondFactorIsSetUpWithATimeBasedCodeAndTrustedDevicesGo) {
    SafetyPage *page = openSecurityPage();
    ASSERT_NE(page, nullptr);
    press("toggle2fa");
    ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("enable2faDialog")) != nullptr; }));
    // The secret is read from the dialog, so the codes computed below belong to this very setup.
    const QString secret = shownChild<QLabel>(root(), QStringLiteral("secret"))->text();
    ASSERT_FALSE(secret.isEmpty());
    // Codes change every 30 seconds. Those from two steps back to two steps ahead are collected,
    // so a small clock tolerance in the check cannot make the wrong code pass.
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    std::set<std::string> valid;
    for (int step = -2; step <= 2; ++step) valid.insert(core::control::totpCode(secret.toStdString(), now + step * 30));
    // The last digit is raised until the code is not among the valid ones. At most five are valid,
    // so one of 000000 to 000005 is free and the character stays a digit.
    std::string wrong = "000000";
    while (valid.contains(wrong)) wrong[5] = static_cast<char>(wrong[5] + 1);
    auto *field = shownChild<Dialog2FaField>(root(), QStringLiteral("code"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field->field(), QString::fromStdString(wrong));
    ASSERT_TRUE(pumpUntil([&] { return !field->shownError().isEmpty(); })) << "a wrong code is told under the field";
    EXPECT_NE(shownChild(root(), QStringLiteral("enable2faDialog")), nullptr) << "and the dialog stays";
    field->field()->clear();
    // Computed anew at this moment, as the wait above may have crossed into another 30 second
    // step.
    QTest::keyClicks(field->field(), QString::fromStdString(core::control::totpCode(secret.toStdString(), QDateTime::currentSecsSinceEpoch())));
    ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("enable2faDialog")) == nullptr; }));
    EXPECT_TRUE(harness.context()->hub.ffiBind().mainHasValid2FaSync().value_or(false));

    // The card is read again: the trusted devices' dialog is there now.
    ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("manageTrustedDevices")) != nullptr; }));
    // Counts the clear-all requests so far; it is called again after each removal to tell the two
    // kinds apart.
    const auto clears = [] {
        return std::ranges::count(core::control::journalOperations(), std::string("main_clear_trusted_devices"));
    };
    // Made to be used as a wait condition: it returns false until the question is on screen, then
    // clicks its OK once and ends the wait. Buttons inside the devices dialog are passed over,
    // since that dialog is visible underneath.
    const auto confirm = [&] {
        const QString ok = harness.context()->ui.translated(QStringLiteral("OK"));
        for (QAbstractButton *b : root()->findChildren<QAbstractButton *>())
            if (b->isVisible() && b->text() == ok && !shownChild(root(), QStringLiteral("trustedDevicesDialog"))->isAncestorOf(b)) {
                b->click();
                return true;
            }
        return false;
    };
    const auto openDevices = [&] {
        press("manageTrustedDevices");
        return pumpUntil([&] { return shownChild(root(), QStringLiteral("trustedDevicesTable")) != nullptr; });
    };
    ASSERT_TRUE(openDevices());
    auto *table = shownChild<QTableWidget>(root(), QStringLiteral("trustedDevicesTable"));
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("333333333")) << "newest first";
    QWidget *devicesDialog = shownChild(root(), QStringLiteral("trustedDevicesDialog"));
    // The table's position is converted to the dialog's coordinates first, because its own
    // geometry is relative to its direct parent.
    EXPECT_TRUE(devicesDialog->rect().contains(QRect(table->mapTo(devicesDialog, QPoint(0, 0)), table->size())))
        << "the table lies inside its dialog";
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    auto *remove = shownChild<QAbstractButton>(root(), QStringLiteral("delete"));
    // Nothing is selected yet, so there is nothing to delete.
    EXPECT_FALSE(remove->isEnabled());
    // The device whose identifier is 1, 2, 3 stands last (oldest).
    qobject_cast<QCheckBox *>(table->cellWidget(2, 0))->setChecked(true);
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    ASSERT_TRUE(pumpUntil(confirm));
    ASSERT_TRUE(pumpUntil([&] { return table->rowCount() == 2; }));
    // A copy held in a local, so that the iterator found in it stays valid for the checks below.
    const auto journal = core::control::journal();
    const auto removal = std::ranges::find(journal, std::string("main_remove_trusted_devices"), &core::control::Call::operation);
    ASSERT_NE(removal, journal.end());
    EXPECT_EQ(removal->args[0], "[[1,2,3]]");
    // Removing some of the devices must not go out as a clear-all.
    EXPECT_EQ(clears(), 0);
    // All that are left: one clear-all request.
    shownChild<QCheckBox>(root(), QStringLiteral("selectAll"))->setChecked(true);
    // The same button as before, now with both remaining rows selected.
    remove->click();
    ASSERT_TRUE(pumpUntil(confirm));
    ASSERT_TRUE(pumpUntil([&] { return table->rowCount() == 0; }));
    EXPECT_EQ(clears(), 1);
}

// Switching the second factor or the bot off writes to the core and, for the second
// factor, forgets the trusted devices after; the window (its core bridge with it) ending
// while the write is under way leaves the rest undone.
TEST_F(SafetyPageStartup, TheWindowEndingWhileTheSecondFactorOrTheBotGoesOffAsksTheCoreNothingMore) {
    // Both switches write through the same option call, so one sequence serves for both; each
    // round starts and ends its own window.
    for (const char *toggle : {"toggle2fa", "toggleBot"}) {
        SCOPED_TRACE(toggle);
        core::control::reset();
        // Both features are reported as on, so pressing the switch means turning it off. This has
        // to be set before the page opens and reads the state.
        core::control::setReply("main_has_valid_2fa_sync", core::control::Reply::ofValue(true));
        core::control::setReply("main_has_valid_bot_sync", core::control::Reply::ofValue(true));
        SafetyPage *page = openSecurityPage();
        ASSERT_NE(page, nullptr);
        // Answered never: the window ends first.
        core::control::setReply("main_set_option", core::control::Reply::ofValue(nullptr, 600000));
        // Marks the end of the journal, so that calls made while the window was starting are not
        // counted.
        const std::size_t from = core::control::journal().size();
        press(toggle);
        const QString ok = harness.context()->ui.translated(QStringLiteral("OK"));
        ASSERT_TRUE(pumpUntil([&] {
            for (QAbstractButton *b : root()->findChildren<QAbstractButton *>())
                if (b->isVisible() && b->text() == ok) {
                    b->click();
                    return true;
                }
            return false;
        })) << "switching off asks first";
        // The write has to be under way before the window ends; ending it sooner would test
        // nothing.
        ASSERT_TRUE(pumpUntil([&] { return !journalCalls("main_set_option", from).empty(); }));
        harness.end();
        EXPECT_EQ(journalCalls("main_set_option", from).size(), 1u);
        // For the second factor, clearing the devices is the step after the write. It must not run
        // once the window has gone; for the bot the list is empty as well.
        EXPECT_TRUE(journalCalls("main_clear_trusted_devices", from).empty()) << "nothing asked of the gone bridge";
    }
}

// The window ends while the core checks the bot's token: the dialog's widgets went with
// it, before the dialog's own wait could tell the check.
TEST_F(SafetyPageStartup, TheWindowEndingWhileTheBotTokenIsCheckedTouchesNoGoneWidget) {
    // Unlike in the test above, the bot is not reported as on, so its switch leads to the token
    // dialog and not to the question about switching off.
    core::control::setReply("main_has_valid_2fa_sync", core::control::Reply::ofValue(true));
    ASSERT_NE(openSecurityPage(), nullptr);
    press("toggleBot");
    QLineEdit *token = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (token = field("token")) != nullptr; }));
    token->setText(QStringLiteral("bot-token-5531"));
    // Answered never: the window ends first, and the bridge's end answers it with an error.
    core::control::setReply("main_verify_bot", core::control::Reply::ofValue("", 600000));
    const std::size_t from = core::control::journal().size();
    press("ok");
    // Makes sure the check is pending when the window ends, so its answer arrives after the
    // dialog's widgets are destroyed.
    ASSERT_TRUE(pumpUntil([&] { return !journalCalls("main_verify_bot", from).empty(); }));
    harness.end();
    // Runs what the ending has queued while the test is still active, so a continuation that
    // touches a destroyed widget would show up here.
    drainPosted();
    // The error answer must not lead to a second check.
    EXPECT_EQ(journalCalls("main_verify_bot", from).size(), 1u);
}

}  // namespace

// The settings tab as the running main window shows it: the tabs a build shows, opening
// and jumping through switch2page, the drop-down, the locked Security tab with its PIN and
// super-user unlock, the access mode over the permission boxes, the whitelist with its
// entry format, and the security card's rows.
#include "app/common/views/setting_widgets.h"
#include "app/common/views/settings_dialogs.h"
#include "app/desktop/pages/desktop_setting_page.h"
#include "app/desktop/pages/desktop_setting_about.h"
#include "app/common/views/custom_password.h"
#include "app/desktop/pages/desktop_setting_change_id.h"
#include "app/desktop/pages/desktop_setting_general.h"
#include "app/desktop/pages/desktop_setting_safety.h"
#include "app/desktop/pages/desktop_setting_two_factor.h"
#include "app/desktop/pages/safety_page.h"
#include "app/desktop/pages/desktop_tab_page.h"
#include "app/desktop/pages/tests/settings_startup.h"
#include "app/models/session/server_model.h"
#include "app/startup/window_context.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/login_steps.h"
#include "app/test_support/main_window_account.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

namespace {

using nlohmann::json;
using core::control::Reply;

TEST_F(SettingsStartup, TheListShowsTheTabsOfThisBuild) {
    struct Case {
        const char *name;
        json state;
        std::vector<std::pair<std::string, bool>> flags;  // canned truth answers
        QStringList labels;
    };
    // Each row gives the full list in order, so an entry that is left out must not move the
    // others. The outgoing-only build has no Security entry and the plug-in entry comes between
    // Display and Account. With settings and accounts disabled, Network, Security and Account go,
    // while My App stays.
    const Case cases[] = {
        {"hidden network settings", {{"buildin", {{"hide-network-settings", "Y"}}}}, {},
         {"일반", "나만의앱", "보안", "디스플레이", "계정", "Velto 정보"}},
        {"hidden security settings", {{"buildin", {{"hide-security-settings", "Y"}}}}, {},
         {"일반", "나만의앱", "네트워크", "디스플레이", "계정", "Velto 정보"}},
        {"outgoing only, plug-ins on", json::object(), {{"is_outgoing_only", true}, {"plugin_feature_is_enabled", true}},
         {"일반", "나만의앱", "네트워크", "디스플레이", "Plugin", "계정", "Velto 정보"}},
        {"settings and accounts disabled", json::object(), {{"is_disable_settings", true}, {"is_disable_account", true}},
         {"일반", "나만의앱", "디스플레이", "Velto 정보"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeState(c.state);
        core::control::reset();
        for (const auto &[operation, flag] : c.flags) core::control::setReply(operation, Reply::ofValue(flag));
        ASSERT_NE(start(), nullptr);
        QStringList shown;
        // Applies to the rows whose list lacks the network entry. The hidden key is asked for
        // before the settings were opened at all in this window, so a missing page shows that the
        // request was turned down and cannot be mistaken for an older page.
        if (!c.labels.contains(QStringLiteral("네트워크"))) {
            DesktopSettingPage::switch2page(registry(), SettingsTabKey::network);
            settle();
            EXPECT_EQ(settingsPage(), nullptr) << "a hidden tab opens nothing";
        }
        DesktopSettingPage::switch2page(registry(), SettingsTabKey::general);
        ASSERT_TRUE(pumpUntil([&] { return settingsPage() != nullptr; }));
        QWidget *list = settingsPage()->findChild<QWidget *>(QStringLiteral("settingsTabList"));
        ASSERT_NE(list, nullptr);
        // One entry is one direct child of the list. A recursive search would also return the
        // widgets nested inside the entries and spoil the comparison.
        for (QWidget *entry : list->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) shown << entry->accessibleName();
        EXPECT_EQ(shown, c.labels);
    }
}

// The window has at most one settings tab at a time in this test. While it is open, switch2page
// brings it to the front and changes the entry; once it is closed, the same call makes a new page.
// The pointer comparison below is what tells the two apart.
TEST_F(SettingsStartup, Switch2pageSelectsTheOpenTabAndHighlightsTheEntry) {
    ASSERT_NE(start(), nullptr);
    DesktopSettingPage *page = open(SettingsTabKey::general);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->selectedTab(), SettingsTabKey::general);
    tabs().jumpTo(0);  // back to the home tab
    // The page is not destroyed when another tab comes to the front, it is just no longer visible.
    // The pointer may therefore be used on, and the test waits for the hidden state so that the
    // later visibility can be credited to switch2page.
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return !page->isVisible();
    }));

    DesktopSettingPage::switch2page(registry(), SettingsTabKey::safety);
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        // The view is checked for null before it is asked whether it is visible, since the
        // condition is tried repeatedly and a tab's view may not exist on the first passes.
        return page->isVisible() && page->tabView(SettingsTabKey::safety) && page->tabView(SettingsTabKey::safety)->isVisible();
    }));
    EXPECT_EQ(settingsPage(), page) << "the open tab is selected, not a second one made";
    EXPECT_EQ(page->selectedTab(), SettingsTabKey::safety);
    EXPECT_TRUE(find(QStringLiteral("settingsTab.safety"))->property("selected").toBool());
    EXPECT_FALSE(find(QStringLiteral("settingsTab.general"))->property("selected").toBool());

    // A tap on an entry moves the page and the highlight.
    QTest::mouseClick(find(QStringLiteral("settingsTab.display")), Qt::LeftButton);
    EXPECT_EQ(page->selectedTab(), SettingsTabKey::display);
    ASSERT_NE(page->tabView(SettingsTabKey::display), nullptr);

    // Closed, the next switch2page opens a fresh tab at its page.
    tabs().closeBy(QStringLiteral("Settings"));
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        // The page and its controller's registration both have to be gone before the tab is opened
        // again. The selected entry's registration goes with them, so the fresh page starts at the
        // entry asked for and not at Display, which was selected last.
        return settingsPage() == nullptr && !registry().isRegistered<SettingPageController>(DesktopSettingPage::kControllerTag);
    }));
    EXPECT_FALSE(registry().isRegistered<SelectedSettingsTab>(DesktopSettingPage::kTabKeyTag));
    DesktopSettingPage *fresh = open(SettingsTabKey::about);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->selectedTab(), SettingsTabKey::about);
}

TEST(ComboBoxView, ShowsTheKeysValueAndReportsTheFirstKeyOfAPickedText) {
    QStringList reported;
    // Keys and texts run in parallel: index 1 shows "B" and reports "b". Building the box reports
    // nothing, even when the given key is unknown and the first text is shown in its place, so
    // merely opening a page with an unknown stored value does not overwrite it through the
    // handler.
    ComboBox absent({QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("zz"),
                    [&](const QString &key) { reported << key; });
    EXPECT_EQ(absent.currentText(), QStringLiteral("A")) << "an unknown key shows the first value";
    EXPECT_TRUE(reported.isEmpty()) << "and reports nothing";
    absent.setCurrentIndex(1);
    EXPECT_EQ(reported, QStringList{QStringLiteral("b")});

    ComboBox twice({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")},
                   {QStringLiteral("Same"), QStringLiteral("Other"), QStringLiteral("Same")}, QStringLiteral("y"),
                   [&](const QString &key) { reported << key; });
    // The box finds the key through the shown text. Index 2 shows "Same", the search meets that
    // text first at index 0, and "x" is reported instead of "z". Lists handed to this box need
    // distinct texts if each key is to be selectable.
    twice.setCurrentIndex(2);
    EXPECT_EQ(reported.last(), QStringLiteral("x")) << "two equal texts report the key of the first";

    ComboBox off({QStringLiteral("k"), QStringLiteral("j")}, {QStringLiteral("K"), QStringLiteral("J")}, QStringLiteral("k"),
                 [&](const QString &key) { reported << key; }, false);
    EXPECT_FALSE(off.isEnabled()) << "a disabled box cannot be opened";
    const QStringList before = reported;
    // Setting the index from code works on a disabled box too, so this step really changes the
    // selection. That nothing is reported shows that the handler itself is missing, not just that
    // the user cannot open the list.
    off.setCurrentIndex(1);
    EXPECT_EQ(reported, before) << "and has no handler that a change could reach";
    // QColor::name gives the colour as "#rrggbb" without its alpha part, and this is the form
    // looked for in the style sheet.
    EXPECT_TRUE(off.styleSheet().contains(QColor::fromRgba(ComboBox::kDisabledBorder).name()));
}

TEST(WhitelistEntry, TheStoredFormIsCheckedEntryByEntry) {
    struct Case {
        const char *text;
        bool valid;
    };
    const Case entries[] = {
        {"192.0.2.0/24", true}, {"198.51.100.7", true}, {"2001:db8::1/64", true}, {"::1", true}, {"0.0.0.0/32", true},
        {"FE80::ABCD", true},
        {"198.51.100.7/0", false},   // prefix 0
        {"198.51.100.07", false},    // leading zero
        {"256.1.1.1", false},        // out of range
        {"2001:db8::1/129", false},  // prefix over 128
        {"2001:db8::1/064", false},  // leading zero in the prefix
        {"12345678::1", false},      // a group of eight digits
        {"1:2:3:4:5:6:7:8:9::", false},
        {"::ffff:1.2.3.4", false},  // the embedded IPv4 form is not stored
        {"", false}, {"198.51.100.7/24/1", false}, {"fe80::1%eth0", false},
    };
    for (const Case &c : entries) EXPECT_EQ(isValidWhitelistEntry(QString::fromLatin1(c.text)), c.valid) << c.text;

    // Semicolon, blank and line break all separate entries, and "; " counts as a single separator.
    // Blanks at both ends are dropped first, so a text of nothing but blanks is a valid empty list
    // and not an error.
    EXPECT_EQ(whitelistFromText(QStringLiteral(" 198.51.100.7; 198.51.100.8\n198.51.100.9 ")),
              QStringLiteral("198.51.100.7,198.51.100.8,198.51.100.9"));
    EXPECT_EQ(whitelistFromText(QStringLiteral("  \n ")), QString());
    // The error carries the first entry that failed. For a separator at either end that entry is
    // the empty text, so a caller has to ask whether there is a value and must not judge by
    // whether the error text is empty.
    EXPECT_EQ(whitelistFromText(QStringLiteral(",198.51.100.7")).error(), QString()) << "a leading separator is an empty entry";
    EXPECT_EQ(whitelistFromText(QStringLiteral("198.51.100.7;")).error(), QString());
    EXPECT_EQ(whitelistFromText(QStringLiteral("198.51.100.7 bad also-bad")).error(), QStringLiteral("bad")) << "the first invalid one";
}

TEST_F(SettingsStartup, ALockedSecurityTabOpensWithThePinOrTheSuperUserCheck) {
    ASSERT_NE(start(), nullptr);
    // The core answers a successful store with an empty text. A missing answer is turned into "?",
    // so it cannot be taken for success. The PIN has to be stored before the unlock button is
    // pressed, since it decides which way of unlocking is offered.
    ASSERT_EQ(core().mainSetUnlockPin(QStringLiteral("1234")).value_or(QStringLiteral("?")), QString());
    _Safety *tab = safety();
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->locked()) << "an installed program opens it locked";
    EXPECT_FALSE(find<ComboBox>(QStringLiteral("accessMode"))->isEnabled());
    EXPECT_FALSE(boxOf(QStringLiteral("enable-keyboard"))->isEnabled());

    find<QAbstractButton>(QStringLiteral("unlock"))->click();
    QWidget *dialog = find(QStringLiteral("checkUnlockPinDialog"));
    ASSERT_NE(dialog, nullptr);
    auto *pin = dialog->findChild<QWidget *>(QStringLiteral("pin"))->findChild<QLineEdit *>();
    // A wrong PIN leaves the dialog open with its message, so the same field is used for the
    // second attempt. That one has blanks around the right digits and is accepted, which shows
    // that the input is trimmed before the comparison.
    pin->setText(QStringLiteral("1235"));
    QTest::keyClick(pin, Qt::Key_Return);
    auto *error = find<QLabel>(QStringLiteral("pinError"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), QStringLiteral("잘못된 PIN"));
    EXPECT_TRUE(tab->locked());
    pin->setText(QStringLiteral(" 1234 "));
    QTest::keyClick(pin, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !tab->locked(); }));
    EXPECT_EQ(calls("main_check_super_user_permission"), 0) << "a PIN is set: no super-user check";
    EXPECT_TRUE(find<ComboBox>(QStringLiteral("accessMode"))->isEnabled());
    EXPECT_EQ(shownChild(root(), QStringLiteral("lockBar")), nullptr);

    // Another tab and back: still unlocked.
    QTest::mouseClick(find(QStringLiteral("settingsTab.general")), Qt::LeftButton);
    QTest::mouseClick(find(QStringLiteral("settingsTab.safety")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(tab->locked());
    EXPECT_EQ(shownChild(root(), QStringLiteral("lockBar")), nullptr);
}

TEST_F(SettingsStartup, WithoutAPinTheSuperUserCheckUnlocksOnlyWhenGranted) {
    ASSERT_NE(start(), nullptr);
    core::control::setReply("main_check_super_user_permission", Reply::ofValue(false));
    _Safety *tab = safety();
    ASSERT_NE(tab, nullptr);
    find<QAbstractButton>(QStringLiteral("unlock"))->click();
    // A refusal shows nothing on the screen, so the test waits for the question to reach the core
    // and then settles to let the answer take effect. Only after that does "still locked" say
    // something.
    ASSERT_TRUE(pumpUntil([&] { return calls("main_check_super_user_permission") == 1; }));
    settle();
    EXPECT_TRUE(tab->locked()) << "a refusal leaves it locked";
    EXPECT_EQ(shownChild(root(), QStringLiteral("checkUnlockPinDialog")), nullptr);
    // The refusal is not remembered: the next click asks the core again and now gets the new
    // reply.
    core::control::setReply("main_check_super_user_permission", Reply::ofValue(true));
    find<QAbstractButton>(QStringLiteral("unlock"))->click();
    ASSERT_TRUE(pumpUntil([&] { return !tab->locked(); }));
}

TEST_F(SettingsStartup, TheAccessModeForcesEveryPermissionBox) {
    // One permission is stored as on, one as off and the rest are left unset. This way the first
    // snapshot covers both stored values and both defaults, as an unset camera is off while an
    // unset clipboard is on.
    writeState({{"service", {{"enable-audio", "Y"}, {"enable-keyboard", "N"}}}});
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedSafety(), nullptr);
    const QStringList keys{"enable-keyboard", "enable-clipboard", "enable-file-transfer", "enable-audio", "enable-camera",
                           "enable-terminal", "enable-tunnel", "enable-remote-restart", "enable-record-session",
                           "allow-remote-config-modification"};
    // Reads every box anew at each call, because each stored option rebuilds the tab and the
    // earlier boxes are gone. The pairs follow the order of the keys: index 0 is the keyboard, 1
    // the clipboard, 3 audio and 4 the camera.
    const auto shown = [&] {
        QList<std::pair<bool, bool>> boxes;  // ticked, active
        for (const QString &key : keys) {
            QCheckBox *box = boxOf(key);
            boxes.append(box ? std::pair(box->isChecked(), box->isEnabled()) : std::pair(false, false));
        }
        return boxes;
    };
    auto stored = shown();
    EXPECT_EQ(stored[0], std::pair(false, true)) << "keyboard stored N";
    EXPECT_EQ(stored[1], std::pair(true, true)) << "an unset enable- key is on";
    EXPECT_EQ(stored[3], std::pair(true, true)) << "audio stored Y";
    EXPECT_EQ(stored[4], std::pair(false, true)) << "an unset camera is off";

    // The mode is a layer over the stored permissions. While it is Full Access or Screen Share,
    // the boxes show the mode's value and take no clicks, but the options underneath keep what the
    // user chose.
    find<ComboBox>(QStringLiteral("accessMode"))->setCurrentIndex(1);  // Full Access
    ASSERT_TRUE(pumpUntil([&] { return mainOption("access-mode") == QLatin1String("full"); }));
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return shown() == QList<std::pair<bool, bool>>(keys.size(), {true, false});
    })) << "full: every box ticked and inert";
    find<ComboBox>(QStringLiteral("accessMode"))->setCurrentIndex(2);  // Screen Share
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return shown() == QList<std::pair<bool, bool>>(keys.size(), {false, false});
    })) << "view: every box clear and inert";
    EXPECT_EQ(mainOption("enable-audio"), QStringLiteral("Y")) << "a mode switch leaves the stored permissions";

    find<ComboBox>(QStringLiteral("accessMode"))->setCurrentIndex(0);
    // Back at the first mode the boxes must equal the snapshot from the start, with the keyboard
    // clear again. That would fail if one of the two modes had written its own values into the
    // permissions.
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return shown() == stored;
    }));
    EXPECT_EQ(mainOption("access-mode"), QString()) << "custom is stored as the plain build's empty text";
    // The keyboard was stored as N. Ticking it returns the option to its default, and the default
    // is stored as an empty text rather than as Y; an unset key of this kind reads as on.
    boxOf(QStringLiteral("enable-keyboard"))->click();
    ASSERT_TRUE(pumpUntil([&] { return mainOption("enable-keyboard") == QString(); })) << "ticked: the empty text of a plain build";
}

// Scrolling the Security tab over the access mode's box passes the wheel on to the page:
// the box keeps its value and nothing is written.
TEST_F(SettingsStartup, AWheelPassingOverAComboBoxChangesNothing) {
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedSafety(), nullptr);
    auto *mode = find<ComboBox>(QStringLiteral("accessMode"));
    ASSERT_NE(mode, nullptr);
    const int shown = mode->currentIndex();
    const int writes = calls("main_set_option");
    // The wheel is turned both ways, because a box standing at one end of its list could not move
    // in one of the directions anyway and a single turn might prove nothing. 120 units are one
    // notch in Qt.
    for (const int delta : {-120, 120, -120}) {
        const QPointF at(mode->width() / 2.0, mode->height() / 2.0);
        QWheelEvent wheel(at, mode->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // The event is sent straight to the box, so the result does not depend on where the
        // pointer is or on which widget has the focus.
        QCoreApplication::sendEvent(mode, &wheel);
    }
    settle();
    EXPECT_EQ(mode->currentIndex(), shown);
    EXPECT_EQ(calls("main_set_option"), writes);
    // StrongFocus covers the Tab key and clicks. Qt's WheelFocus would add the wheel, and
    // scrolling across the page would then leave the keyboard in this box.
    EXPECT_EQ(mode->focusPolicy(), Qt::StrongFocus) << "the wheel does not focus it either";
}

TEST_F(SettingsStartup, TheWhitelistDialogStoresTheEntriesJoined) {
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedSafety(), nullptr);
    QCheckBox *box = boxOf(QStringLiteral("whitelistRow"));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    // The box takes no state from the click. It opens the dialog and goes on showing whether a
    // list is stored, so it changes later, through the rebuild that follows the store.
    box->click();
    auto *editor = find<QPlainTextEdit>(QStringLiteral("whitelistEditor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(box->isChecked()) << "the box shows the stored list, not the click";
    editor->setPlainText(QStringLiteral(",198.51.100.7"));
    find<QAbstractButton>(QStringLiteral("ok"))->click();
    auto *error = find<QLabel>(QStringLiteral("whitelistError"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), QStringLiteral("유효하지 않은 IP 주소입니다 "));
    EXPECT_EQ(mainOption("whitelist"), QString()) << "nothing stored";

    // The editor is still the one from the refused attempt: a bad entry keeps the dialog open. The
    // three entries use different separators and are stored joined by commas, without blanks.
    editor->setPlainText(QStringLiteral("198.51.100.7; 198.51.100.8\n198.51.100.9"));
    find<QAbstractButton>(QStringLiteral("ok"))->click();
    ASSERT_TRUE(pumpUntil([&] { return mainOption("whitelist") == QLatin1String("198.51.100.7,198.51.100.8,198.51.100.9"); }));
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        QCheckBox *shown = boxOf(QStringLiteral("whitelistRow"));
        return shown && shown->isChecked();
    })) << "the row, built again, follows the stored list";
    EXPECT_NE(shownChild(root(), QStringLiteral("whitelistWarning")), nullptr);

    // Opened again: one entry a line; Clear stores the plain build's empty list.
    QTest::mouseClick(find(QStringLiteral("whitelistRow")), Qt::LeftButton);
    editor = find<QPlainTextEdit>(QStringLiteral("whitelistEditor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("198.51.100.7\n198.51.100.8\n198.51.100.9"));
    // Clear stores at once, without OK. The empty list is what makes the box clear again after the
    // rebuild.
    find<QAbstractButton>(QStringLiteral("clear"))->click();
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        QCheckBox *shown = boxOf(QStringLiteral("whitelistRow"));
        return mainOption("whitelist") == QString() && shown && !shown->isChecked();
    }));

    // A store the core refuses keeps the dialog open, the list as typed and a word under it.
    boxOf(QStringLiteral("whitelistRow"))->click();
    editor = find<QPlainTextEdit>(QStringLiteral("whitelistEditor"));
    ASSERT_NE(editor, nullptr);
    editor->setPlainText(QStringLiteral("198.51.100.7"));
    core::control::setReply("main_set_option", Reply::ofError("failed", "the store is read-only"));
    find<QAbstractButton>(QStringLiteral("ok"))->click();
    ASSERT_TRUE(pumpUntil([&] {
        auto *shown = shownChild<QLabel>(root(), QStringLiteral("whitelistError"));
        return shown && shown->text() == QStringLiteral("실패");
    }));
    // Comparing the pointers shows that the dialog was neither closed nor opened again after the
    // refusal, so the text the user typed cannot have been lost in between.
    EXPECT_EQ(find<QPlainTextEdit>(QStringLiteral("whitelistEditor")), editor) << "still open";
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("198.51.100.7"));
}

TEST_F(SettingsStartup, AWhitelistSaveThatOutlivesItsDialogStoresAndTouchesNothing) {
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedSafety(), nullptr);
    boxOf(QStringLiteral("whitelistRow"))->click();
    auto *editor = find<QPlainTextEdit>(QStringLiteral("whitelistEditor"));
    ASSERT_NE(editor, nullptr);
    editor->setPlainText(QStringLiteral("192.0.2.0/24"));
    // The second argument holds the answer back, so the save is still waiting when its dialog and
    // its tab are taken away below. The count of one call shows that the write was sent once and
    // not repeated by the closing.
    core::control::setReply("main_set_option", Reply::ofValue(nullptr, 50));
    find<QAbstractButton>(QStringLiteral("ok"))->click();
    harness.context()->dialogs.dismissAll();  // the dialog goes while the write waits
    tabs().closeBy(QStringLiteral("Settings"));
    // The write completes after both went; nothing of them is touched then.
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return calls("main_set_option") == 1 && settingsPage() == nullptr && harness.context()->dialogs.tags().isEmpty();
    }));
    settle();
}

TEST_F(SettingsStartup, TheSecurityCardsRowsFollowTheirOptions) {
    writeState({{"service", {{"enable-lan-discovery", "N"}, {"allow-auto-disconnect", "Y"}, {"auto-disconnect-timeout", "45"}}}});
    ASSERT_NE(start(), nullptr);
    _Safety *tab = unlockedSafety();
    ASSERT_NE(tab, nullptr);
    // This box is turned round against its option: the key says enable, the box says deny. A
    // stored N is therefore ticked, and clearing the box stores the empty default.
    QCheckBox *deny = boxOf(QStringLiteral("enable-lan-discovery"));
    ASSERT_NE(deny, nullptr);
    EXPECT_TRUE(deny->isChecked()) << "discovery stored N: denied";
    deny->click();
    ASSERT_TRUE(pumpUntil([&] { return mainOption("enable-lan-discovery") == QString(); }));
    // The write rebuilt the card, so the box is fetched again before the second click. Going both
    // ways checks that the inversion holds on writing as well as on reading.
    deny = boxOf(QStringLiteral("enable-lan-discovery"));
    deny->click();
    ASSERT_TRUE(pumpUntil([&] { return mainOption("enable-lan-discovery") == QLatin1String("N"); }));

    // Direct access shows its port row at once; an edit enables Apply, applying disables it.
    EXPECT_EQ(shownChild(root(), QStringLiteral("directPort")), nullptr);
    boxOf(QStringLiteral("direct-server"))->click();
    auto *port = find<QLineEdit>(QStringLiteral("directPort"));
    ASSERT_NE(port, nullptr);
    auto *apply = find<QAbstractButton>(QStringLiteral("applyPort"));
    EXPECT_FALSE(apply->isEnabled());
    // The keys are typed one by one. "0" is taken, and then each further digit is refused, because
    // no allowed number goes on after a leading zero. setText would not do here, as it goes past a
    // line edit's input check.
    QTest::keyClicks(port, QStringLiteral("0218"));
    EXPECT_EQ(port->text(), QStringLiteral("0")) << "no leading zeros can be typed";
    port->clear();
    QTest::keyClicks(port, QStringLiteral("21119"));
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    // Apply is off as soon as it is pressed, before the core has stored the port, so a second
    // press cannot send the same value again.
    EXPECT_FALSE(apply->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return mainOption("direct-access-port") == QLatin1String("21119"); }));
    boxOf(QStringLiteral("direct-server"))->click();
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return shownChild(root(), QStringLiteral("directPort")) == nullptr;
    }));

    // A stored timeout outside the list shows as 10 min; off and on again stores "10".
    auto *timeout = find<ComboBox>(QStringLiteral("autoDisconnectTimeout"));
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->currentText(), QStringLiteral("10 min"));
    // Switching off stores an empty text for the switch and hides the drop-down. Switching on
    // again also stores the timeout that is shown, and so the 45, which is not in the list, is
    // replaced by "10".
    boxOf(QStringLiteral("autoDisconnectRow"))->click();
    ASSERT_TRUE(pumpUntil([&] { return mainOption("allow-auto-disconnect") == QString(); }));
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return shownChild(root(), QStringLiteral("autoDisconnectTimeout")) == nullptr;
    }));
    boxOf(QStringLiteral("autoDisconnectRow"))->click();
    ASSERT_TRUE(pumpUntil([&] { return mainOption("allow-auto-disconnect") == QLatin1String("Y"); }));
    EXPECT_EQ(mainOption("auto-disconnect-timeout"), QStringLiteral("10"));
    timeout = find<ComboBox>(QStringLiteral("autoDisconnectTimeout"));
    // Index 2 of the list stands for 30 minutes, stored as the bare number. The drop-down was
    // fetched again just before, since the one from the first part went with its row.
    timeout->setCurrentIndex(2);
    ASSERT_TRUE(pumpUntil([&] { return mainOption("auto-disconnect-timeout") == QLatin1String("30"); }));

    // The PIN row sets a PIN through its dialog; the box follows what is stored.
    settle();  // the rebuild after the timeout's write
    QCheckBox *pinBox = boxOf(QStringLiteral("unlockPinRow"));
    ASSERT_NE(pinBox, nullptr);
    // Watched from here on: a rebuild still due from the timeout's write may replace it too.
    const QPointer<QCheckBox> clicked(pinBox);
    EXPECT_FALSE(pinBox->isChecked());
    pinBox->click();
    QWidget *dialog = find(QStringLiteral("changeUnlockPinDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QWidget *>(QStringLiteral("pin"))->findChild<QLineEdit *>()->setText(QStringLiteral("2468"));
    // The limit behind the counters comes from the core, so the expected text is put together from
    // it. The four typed digits give "4/" followed by that limit, and the empty confirmation gives
    // "0/".
    const int allowed = static_cast<int>(core().mainMaxEncryptLen().value_or(0));
    ASSERT_GT(allowed, 0);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("pinCounter"))->text(), QStringLiteral("4/%1").arg(allowed)) << "a counter under each field";
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("confirmationCounter"))->text(), QStringLiteral("0/%1").arg(allowed));
    auto *confirmation = dialog->findChild<QWidget *>(QStringLiteral("confirmation"))->findChild<QLineEdit *>();
    confirmation->setText(QStringLiteral("2469"));
    QTest::keyClick(confirmation, Qt::Key_Return);
    EXPECT_EQ(find<QLabel>(QStringLiteral("confirmationError"))->text(), QStringLiteral("확인이 동일하지 않습니다."));
    // The confirmation now has a leading blank and still counts as equal, so both fields are
    // trimmed before they are compared and the PIN is stored as "2468".
    confirmation->setText(QStringLiteral(" 2468"));
    QTest::keyClick(confirmation, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return core().mainGetUnlockPin().value_or(QString()) == QLatin1String("2468"); }));
    // The store rebuilds the tab: the box is the new one.
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        QCheckBox *stored = boxOf(QStringLiteral("unlockPinRow"));
        return stored && stored->isChecked();
    }));
    EXPECT_TRUE(clicked.isNull()) << "the box of the click went with the rebuild";
    for (const QString &line : harness.log().lines()) EXPECT_FALSE(line.contains(QStringLiteral("2468"))) << line.toStdString();
}

// The tab is built again while the whitelist or PIN dialog is open (as a notice of the
// window's server model does): the store shows in the row the tab shows then.
TEST_F(SettingsStartup, ThePinAndWhitelistRowsFollowTheStoreInTheTabBuiltMeanwhile) {
    // The two rows differ in how their dialog is filled in and in where the result is kept, so
    // each brings a function to store and one to look it up. The widget named in dialog is also
    // what store receives; for the whitelist this is the editor itself.
    struct Case {
        const char *row;
        const char *dialog;
        std::function<void(QWidget *dialog)> store;
        std::function<bool()> stored;
    };
    const Case cases[] = {
        {"whitelistRow", "whitelistEditor",
         [this](QWidget *editor) {
             static_cast<QPlainTextEdit *>(editor)->setPlainText(QStringLiteral("198.51.100.7"));
             find<QAbstractButton>(QStringLiteral("ok"))->click();
         },
         [this] { return mainOption("whitelist") == QLatin1String("198.51.100.7"); }},
        {"unlockPinRow", "changeUnlockPinDialog",
         [](QWidget *dialog) {
             dialog->findChild<QWidget *>(QStringLiteral("pin"))->findChild<QLineEdit *>()->setText(QStringLiteral("1357"));
             auto *confirmation = dialog->findChild<QWidget *>(QStringLiteral("confirmation"))->findChild<QLineEdit *>();
             confirmation->setText(QStringLiteral("1357"));
             QTest::keyClick(confirmation, Qt::Key_Return);
         },
         [this] { return core().mainGetUnlockPin().value_or(QString()) == QLatin1String("1357"); }},
    };
    ASSERT_NE(start(), nullptr);
    _Safety *tab = unlockedSafety();
    ASSERT_NE(tab, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        // The box is looked up for each row, but the tab pointer is kept across both: a rebuild
        // replaces what is inside the tab and leaves the tab standing.
        QCheckBox *box = boxOf(QLatin1String(c.row));
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->isChecked());
        box->click();
        QWidget *dialog = find(QLatin1String(c.dialog));
        ASSERT_NE(dialog, nullptr);
        // After this the row that opened the dialog is gone, while the dialog stays in the window.
        // The store that follows must reach the row the tab shows now. Anything the dialog kept
        // from the old row would point to a deleted widget.
        tab->rebuild();
        settle();
        c.store(dialog);
        ASSERT_TRUE(pumpUntil(c.stored));
        ASSERT_TRUE(pumpUntil([&] {
            settle();
            QCheckBox *shown = boxOf(QLatin1String(c.row));
            return shown && shown->isChecked();
        })) << "the row the tab shows now follows the store";
    }
}

// The tab closes while the timeout's "10" is written: the switch itself is still written.
TEST_F(SettingsStartup, TheAutoDisconnectSwitchIsWrittenWhenTheTabClosesDuringTheTimeoutsWrite) {
    // The stored 45 is not in the list, so ticking the switch needs two writes: the timeout first
    // and then the switch itself.
    writeState({{"service", {{"auto-disconnect-timeout", "45"}}}});
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedSafety(), nullptr);
    QCheckBox *box = boxOf(QStringLiteral("autoDisconnectRow"));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    core::control::setReply("main_set_option", Reply::ofValue(nullptr, 50));
    box->click();
    // Waiting for the first call puts the closing exactly between the two writes. The first one is
    // on its way, its answer is held back, and the second has not been sent.
    ASSERT_TRUE(pumpUntil([&] { return calls("main_set_option") == 1; }));
    tabs().closeBy(QStringLiteral("Settings"));
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return settingsPage() == nullptr && calls("main_set_option") == 2;
    }));
    const auto writes = journalCalls("main_set_option");
    ASSERT_EQ(writes.size(), 2u);
    // The order counts as well as the number. The timeout is stored before the switch goes on, so
    // by the time the option is active it has a value from the list.
    EXPECT_EQ(writes[0].args, json::array({"auto-disconnect-timeout", "10"}));
    EXPECT_EQ(writes[1].args, json::array({"allow-auto-disconnect", "Y"}));
    settle();
}

// The ID card and its dialog, with the status poll on the window's timers.
class ChangeIdStartup : public SettingsStartup {
protected:
    // The tab unlocked and the connection ready: the button works.
    QAbstractButton *readyButton() {
        // A status of 1 is the one at which the button works. It is set before the tab opens, and
        // the fake clock is then moved by the interval of the server model's refresh, so the model
        // reads it without real time passing. Null means that one of the steps failed.
        core::control::setReply("main_get_connect_status", Reply::ofValue(json{{"status_num", 1}, {"video_conn_count", 0}}.dump()));
        if (!unlockedSafety()) return nullptr;
        auto *button = find<QAbstractButton>(QStringLiteral("changeId"));
        if (!button) return nullptr;
        timers->advance(500);  // the server model's refresh
        return pumpUntil([&] { return button->isEnabled(); }) ? button : nullptr;
    }
    QWidget *dialog() const { return shownChild(root(), QStringLiteral("changeIdDialog")); }
    // The field, the message and the buttons are reached through the dialog on each call and are
    // null while it is closed, which lets the tests wait on them. chipsMet() has no such check and
    // needs an open dialog.
    QLineEdit *idField() const {
        QWidget *field = dialog() ? dialog()->findChild<QWidget *>(QStringLiteral("newId")) : nullptr;
        return field ? field->findChild<QLineEdit *>() : nullptr;
    }
    QLabel *message() const { return dialog() ? dialog()->findChild<QLabel *>(QStringLiteral("idMessage")) : nullptr; }
    QAbstractButton *action(const char *name) const {
        return dialog() ? dialog()->findChild<QAbstractButton *>(QLatin1String(name)) : nullptr;
    }
    // One value for each rule, in the order shown: starts with a letter, length of 6 to 16,
    // allowed characters. For "velto" this is true, false, true.
    std::vector<bool> chipsMet() const {
        std::vector<bool> met;
        for (QLabel *chip : dialog()->findChildren<QLabel *>(QStringLiteral("rule"))) met.push_back(chip->property("met").toBool());
        return met;
    }
    // The poll's pause runs: the status's answer came in, as the core's answers come in
    // the order asked, and its pause falls due a tenth of a second from now.
    bool pausing() const {
        // Call this before moving the clock. If the clock moved before the answer was handled, no
        // pause would be running yet; it would start from the later time and the expected question
        // would not come. The option that is read has no meaning here, as its answer just marks
        // that the earlier one is in.
        if (!await(core().mainGetOption(QStringLiteral("access-mode"))).has_value()) return false;
        settle();
        return timers->dueAt(timers->now() + kChangeIdPollMs);
    }
    // Set up while the fixture is built, before any start(), so the window runs on the fake clock
    // from the beginning. Each test gets a fixture of its own and with it a clock of its own.
    FakeUiTimers *timers = &harness.useFakeTimers();
};

TEST_F(ChangeIdStartup, TheButtonFollowsTheLockAndTheConnectionStatus) {
    core::control::setReply("main_get_connect_status", Reply::ofValue(json{{"status_num", 1}, {"video_conn_count", 0}}.dump()));
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(safety(), nullptr);
    timers->advance(500);
    // The status is ready first and the tab still locked, so the disabled button can be put down
    // to the lock. After that the tab stays unlocked and the status alone changes.
    ASSERT_TRUE(pumpUntil([&] { return harness.context()->globalFFI()->serverModel().connectStatus() == 1; }));
    settle();
    auto *button = find<QAbstractButton>(QStringLiteral("changeId"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled()) << "locked";
    core::control::setReply("main_check_super_user_permission", Reply::ofValue(true));
    find<QAbstractButton>(QStringLiteral("unlock"))->click();
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        auto *b = shownChild<QAbstractButton>(root(), QStringLiteral("changeId"));
        return b && b->isEnabled();
    })) << "unlocked and ready";
    struct Case {
        int status;
        bool enabled;
    };
    // Each status reverses the state reached before it, starting from an enabled button: off, on,
    // off, on. A wait can therefore not be met by the state left over from the previous step. Both
    // 0 and -1 turn the button off.
    for (const Case c : {Case{0, false}, Case{1, true}, Case{-1, false}, Case{1, true}}) {
        SCOPED_TRACE(c.status);
        core::control::setReply("main_get_connect_status", Reply::ofValue(json{{"status_num", c.status}, {"video_conn_count", 0}}.dump()));
        timers->advance(500);
        ASSERT_TRUE(pumpUntil([&] {
            auto *b = shownChild<QAbstractButton>(root(), QStringLiteral("changeId"));
            return b && b->isEnabled() == c.enabled;
        }));
    }
}

TEST_F(ChangeIdStartup, TheDialogNamesEveryFailedRuleAndSendsNothing) {
    ASSERT_NE(start(), nullptr);
    QAbstractButton *button = readyButton();
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_TRUE(pumpUntil([&] { return idField() != nullptr; }));
    EXPECT_EQ(chipsMet(), (std::vector<bool>{false, false, false})) << "an empty field fails all three";
    struct Case {
        const char *typed;
        const char *message;
        std::vector<bool> met;
    };
    // The message lists the failed rules in the order of the chips. "velto" has five characters,
    // one short of the least length. "velto.desk" has ten and fails through the dot alone. "  v  "
    // counts as one character after trimming, so its blanks do not break the rule on allowed
    // characters.
    const Case cases[] = {
        {"", "프롬프트:  문자로 시작해야 합니다, 길이 6 ~ 16, 허용되는 문자", {false, false, false}},
        {"velto", "프롬프트:  길이 6 ~ 16", {true, false, true}},
        {"9velto", "프롬프트:  문자로 시작해야 합니다", {false, true, true}},
        {"velto.desk", "프롬프트:  허용되는 문자", {true, true, false}},
        {"  v  ", "프롬프트:  길이 6 ~ 16", {true, false, true}},  // the blanks around are not the ID's
        {"vélto_desk", "프롬프트:  허용되는 문자", {true, true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        idField()->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(chipsMet(), c.met);
        // OK can be pressed even with an invalid ID. It then names the rules and leaves the core
        // alone, which the two counts at the end confirm for all rows together.
        action("ok")->click();
        EXPECT_EQ(message()->text(), QString::fromUtf8(c.message));
        EXPECT_TRUE(message()->isVisible());
    }
    idField()->setText(QStringLiteral("x"));
    EXPECT_FALSE(message()->isVisible()) << "an edit empties the message";
    idField()->clear();
    // The text has 17 characters and the last one is not taken. The 16 that remain are the longest
    // valid ID, and the counter shows 16/16.
    QTest::keyClicks(idField(), QStringLiteral("Velto-desk_12345Z"));
    EXPECT_EQ(idField()->text(), QStringLiteral("Velto-desk_12345")) << "a seventeenth character cannot be typed";
    EXPECT_EQ(chipsMet(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(dialog()->findChild<QLabel *>(QStringLiteral("idLength"))->text(), QStringLiteral("16/16"));
    EXPECT_EQ(calls("main_change_id"), 0);
    EXPECT_EQ(calls("main_get_async_status"), 0);
}

TEST_F(ChangeIdStartup, TheStatusIsPolledEveryTenthOfASecondUntilItIsFinal) {
    ASSERT_NE(start(), nullptr);
    QAbstractButton *button = readyButton();
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_TRUE(pumpUntil([&] { return idField() != nullptr; }));
    // The core reports the change as still running three times and then gives "bad". The first
    // three questions therefore leave the dialog waiting, and the fourth brings the result.
    core::control::steerIdChange(3, "bad");
    idField()->setText(QStringLiteral("  velto_desk-1 "));
    QTest::keyClick(idField(), Qt::Key_Return);
    const auto polls = [&] { return calls("main_get_async_status"); };
    ASSERT_TRUE(pumpUntil([&] { return polls() == 1; }));
    std::vector<json> sent;
    for (const auto &call : core::control::journal())
        if (call.operation == "main_change_id") sent.push_back(call.args);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], "velto_desk-1") << "sent without the blanks";
    auto *progress = dialog()->findChild<QWidget *>(QStringLiteral("changeIdProgress"));
    EXPECT_TRUE(progress->isVisible());
    // Both buttons stay usable while the change is under way. Cancel has to work then, as the next
    // test relies on it.
    EXPECT_TRUE(action("ok")->isEnabled());
    EXPECT_TRUE(action("cancel")->isEnabled());
    for (int poll = 2; poll <= 4; ++poll) {
        SCOPED_TRACE(poll);
        ASSERT_TRUE(pausing());
        // The pause is checked from both sides: after 99 ms the count is unchanged, and one more
        // millisecond brings the next question. The clock moves after pausing() has confirmed that
        // the pause began at the current time.
        timers->advance(99);
        settle();
        EXPECT_EQ(polls(), poll - 1) << "not before 100 ms";
        timers->advance(1);
        ASSERT_TRUE(pumpUntil([&] { return polls() == poll; }));
    }
    ASSERT_TRUE(pumpUntil([&] { return message()->isVisible(); }));
    EXPECT_EQ(message()->text(), QStringLiteral("프롬프트: bad")) << "the fourth answer, 300 ms after the first";
    EXPECT_FALSE(progress->isVisible());
    ASSERT_NE(dialog(), nullptr) << "open for another attempt";

    // However long the change runs, the dialog asks on until the core is done.
    core::control::steerIdChange(60, "");
    action("ok")->click();
    ASSERT_TRUE(pumpUntil([&] { return polls() == 5; }));
    for (int poll = 6; poll <= 65; ++poll) {
        ASSERT_TRUE(pausing()) << poll;
        timers->advance(kChangeIdPollMs);
        ASSERT_TRUE(pumpUntil([&] { return polls() == poll; })) << poll;
    }
    ASSERT_TRUE(pumpUntil([&] { return dialog() == nullptr; })) << "an empty status closes the dialog";
    // One more pause goes by after the dialog has closed. The count stays at 65, so the final
    // answer ended the polling and not just the display.
    timers->advance(kChangeIdPollMs);
    settle();
    EXPECT_EQ(polls(), 65);
}

// Each row ends what the poll belongs to while it waits; nothing of it is touched then,
// and nothing more is asked.
TEST_F(ChangeIdStartup, APollThatOutlivesItsDialogTouchesNothing) {
    struct Case {
        const char *why;
        bool coreWaits;  // the status answer is delayed, else the pause between asks runs
        std::function<void()> end;
    };
    // The rows cover the two places where the poll can be waiting, the pause on the window's clock
    // and the open question to the core, and three owners that may go: the dialog, the tab and the
    // window. Starting the harness again is what ends the window in the last row.
    const Case cases[] = {
        {"cancelled during the pause", false, [this] { action("cancel")->click(); }},
        {"the dialog and the settings tab go while the core answers", true,
         [this] {
             harness.context()->dialogs.dismissAll();
             tabs().closeBy(QStringLiteral("Settings"));
         }},
        {"the window ends during the pause", false, [this] { harness.start({}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        core::control::reset();
        ASSERT_NE(start(), nullptr);
        QAbstractButton *button = readyButton();
        ASSERT_NE(button, nullptr);
        button->click();
        ASSERT_TRUE(pumpUntil([&] { return idField() != nullptr; }));
        core::control::steerIdChange(5, "bad");
        if (c.coreWaits) core::control::setReply("main_get_async_status", Reply::ofValue(" ", 1000));
        idField()->setText(QStringLiteral("velto_desk"));
        action("ok")->click();
        if (!c.coreWaits) ASSERT_TRUE(pausing());
        c.end();
        if (c.coreWaits) {
            // A later answer with the same delay comes after the one the poll waits for.
            ASSERT_TRUE(await(core().mainGetAsyncStatus()).has_value());
        }
        settle();
        // Three more pauses would bring three more questions if the poll were still alive.
        for (int i = 0; i < 3; ++i) timers->advance(kChangeIdPollMs);
        settle();
        // In the row with the slow core the test asked once itself, to wait for the earlier
        // answer. That question is in the journal too, hence two there and one in the other rows.
        EXPECT_EQ(calls("main_get_async_status"), c.coreWaits ? 2 : 1) << "no more asks";
        EXPECT_EQ(dialog(), nullptr);
    }
}

// The second factor's card: the rows the core's flags give, the confirmations before
// switching off, and the trusted devices' row.
TEST_F(SettingsStartup, TheSecondFactorCardFollowsTheCoresFlags) {
    // No second factor is stored in this start, so the card has its one row. The bot and the
    // trusted devices only make sense with a factor, and the next test stores one to bring them
    // up.
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedSafety(), nullptr);
    QWidget *card = find(QStringLiteral("secondFactorCard"));
    ASSERT_NE(card, nullptr);
    auto *factor = find<QCheckBox>(QStringLiteral("toggle2fa"));
    ASSERT_NE(factor, nullptr);
    EXPECT_FALSE(factor->isChecked());
    EXPECT_EQ(shownChild(root(), QStringLiteral("botRow")), nullptr) << "no factor: one row";
    EXPECT_EQ(shownChild(root(), QStringLiteral("trustedDevicesRow")), nullptr);
    factor->click();
    ASSERT_NE(find(QStringLiteral("enable2faDialog")), nullptr) << "ticking opens the set-up at once";
    EXPECT_FALSE(factor->isChecked()) << "the box shows the core's flag, not the click";
    harness.context()->dialogs.dismissAll();
}

TEST_F(SettingsStartup, ASetSecondFactorShowsTheBotAndTheTrustedDevices) {
    writeState({{"service", {{"2fa", "JBSWY3DPEHPK3PXP"}, {"bot", "123:token"}, {"enable-trusted-devices", "N"}}}});
    FakeUiTimers &timers = harness.useFakeTimers();
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedSafety(), nullptr);
    const auto option = [&](const char *key) { return mainOption(key); };
    // Waits for a visible label with exactly the given question and then presses the first visible
    // button with the given text. Both are searched in the whole window, so the question has to be
    // up before a common word such as OK or Cancel can be trusted to mean this dialog.
    const auto confirmWith = [&](const QString &text, const QString &button) {
        if (!pumpUntil([&] {
                for (QLabel *label : root()->findChildren<QLabel *>())
                    if (label->isVisible() && label->text() == text) return true;
                return false;
            }))
            return false;
        for (QAbstractButton *b : root()->findChildren<QAbstractButton *>())
            if (b->isVisible() && b->text() == button) {
                b->click();
                return true;
            }
        return false;
    };
    auto *bot = find<QCheckBox>(QStringLiteral("toggleBot"));
    ASSERT_NE(bot, nullptr);
    EXPECT_TRUE(bot->isChecked());
    QWidget *botRow = find(QStringLiteral("botRow"));
    EXPECT_EQ(botRow->toolTip(), QStringLiteral("이 기능을 활성화하면 봇에서 이중 인중 코드를 받을 수 있습니다. 또한 연결 알림 기능도 할 수 있습니다."));
    // The hover is made up of plain enter and leave events, so the pointer need not move. The fake
    // clock is stopped one millisecond before the delay and then moved by one, which pins the
    // delay on both sides. Qt has one tooltip for the whole application, and the leave event ends
    // this hover before the next steps.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(botRow, &enter);
    timers.advance(kSecondFactorTipDelayMs - 1);
    EXPECT_FALSE(QToolTip::isVisible());
    timers.advance(1);
    EXPECT_EQ(QToolTip::text(), botRow->toolTip()) << "shown after 300 ms";
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(botRow, &leave);

    // Trusted devices stored N: a clear box and no manage button until it is ticked.
    QCheckBox *trusted = boxOf(QStringLiteral("enable-trusted-devices"));
    ASSERT_NE(trusted, nullptr);
    EXPECT_FALSE(trusted->isChecked());
    EXPECT_EQ(find(QStringLiteral("enable-trusted-devices"))->toolTip(), QStringLiteral("신뢰할 수 있는 장치에서 이중 인증 건너뛰기"));
    EXPECT_EQ(shownChild(root(), QStringLiteral("manageTrustedDevices")), nullptr);
    // The button for managing the devices appears through this tick. The option goes from N to an
    // empty text, which again is the stored form of the default, on.
    trusted->click();
    auto *manage = find<QAbstractButton>(QStringLiteral("manageTrustedDevices"));
    ASSERT_NE(manage, nullptr);
    EXPECT_EQ(option("enable-trusted-devices"), QString());
    manage->click();
    ASSERT_NE(find(QStringLiteral("trustedDevicesDialog")), nullptr);
    harness.context()->dialogs.dismissAll();

    // Clearing the bot asks first; Cancel leaves it, OK removes it.
    bot = find<QCheckBox>(QStringLiteral("toggleBot"));
    bot->click();
    ASSERT_TRUE(confirmWith(QStringLiteral("Telegram 봇을 취소하시겠습니까?"), QStringLiteral("취소")));
    settle();
    // Read after Cancel and after settling, so a removal that had been started in spite of it
    // would show here. The box must still be ticked as well.
    EXPECT_EQ(option("bot"), QStringLiteral("123:token"));
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("toggleBot"))->isChecked());
    QTest::mouseClick(find(QStringLiteral("botRow")), Qt::LeftButton);  // a tap on the row acts the same
    ASSERT_TRUE(confirmWith(QStringLiteral("Telegram 봇을 취소하시겠습니까?"), QStringLiteral("확인")));
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        auto *b = shownChild<QCheckBox>(root(), QStringLiteral("toggleBot"));
        return option("bot").isEmpty() && b && !b->isChecked();
    }));

    // Clearing the second factor asks first too; OK leaves the one row.
    find<QCheckBox>(QStringLiteral("toggle2fa"))->click();
    ASSERT_TRUE(confirmWith(QStringLiteral("이중 인증을 취소하시겠습니까?"), QStringLiteral("취소")));
    settle();
    EXPECT_EQ(option("2fa"), QStringLiteral("JBSWY3DPEHPK3PXP"));
    find<QCheckBox>(QStringLiteral("toggle2fa"))->click();
    ASSERT_TRUE(confirmWith(QStringLiteral("이중 인증을 취소하시겠습니까?"), QStringLiteral("확인")));
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return option("2fa").isEmpty() && shownChild(root(), QStringLiteral("botRow")) == nullptr;
    }));
    // The question was answered twice, first with Cancel and then with OK. A single call shows
    // that the devices are cleared by the confirmed removal and not by the question.
    EXPECT_EQ(calls("main_clear_trusted_devices"), 1);
}

TEST_F(SettingsStartup, ALockedSecondFactorCardIsInert) {
    writeState({{"service", {{"2fa", "JBSWY3DPEHPK3PXP"}}}});
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(safety(), nullptr);
    // The factor is stored, so all rows of the card are there although the tab is locked. Each
    // control is checked by itself, because the rows are shown and switched off separately from
    // the question whether a factor exists.
    auto *factor = find<QCheckBox>(QStringLiteral("toggle2fa"));
    ASSERT_NE(factor, nullptr);
    EXPECT_FALSE(factor->isEnabled());
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("toggleBot"))->isEnabled());
    EXPECT_FALSE(boxOf(QStringLiteral("enable-trusted-devices"))->isEnabled());
    EXPECT_FALSE(find<QAbstractButton>(QStringLiteral("manageTrustedDevices"))->isEnabled()) << "shown without an action";
}

// The tab reads the registered users when it starts; a failed read keeps the list.
TEST_F(SettingsStartup, TheRegisteredUsersLoaderKeepsTheListOnAFailure) {
    ASSERT_NE(start(), nullptr);
    _Safety *tab = safety();
    ASSERT_NE(tab, nullptr);
    // The revision is empty until the first load has been answered, which makes it the sign to
    // wait for. It is also needed next: the new list is stored together with the revision it is
    // based on.
    ASSERT_TRUE(pumpUntil([&] { return !tab->registeredUsers().revision.isEmpty(); })) << "loaded at the start";
    const json stored{{"revision", tab->registeredUsers().revision.toStdString()},
                      {"users", json::array({{{"id", "ana"}, {"name", "Ana"}, {"connectionPassword", "conn-5521"}},
                                             {{"id", "bo"}, {"name", "Bo"}, {"connectionPassword", "conn-1187"}}})}};
    // The request is one text, a command followed by the JSON of the list. This changes the core's
    // store behind the tab's back, so the loader is then run by hand and awaited.
    ASSERT_TRUE(await(core().mainGetCommon(QStringLiteral("credential-users:set:") + QString::fromStdString(stored.dump()))).has_value());
    await(tab->_loadRegisteredUsers());
    ASSERT_EQ(tab->registeredUsers().users.size(), 2);
    EXPECT_EQ(tab->registeredUsers().users[1].value(QStringLiteral("name")), QStringLiteral("Bo"));
    // Counts the toasts with exactly the loader's failure message, so other toasts in the window
    // do not matter. Earlier ones stay in the count, and the loop below therefore compares with a
    // running total.
    const auto toasts = [&] {
        int n = 0;
        for (QLabel *label : root()->findChildren<QLabel *>(QStringLiteral("toast"))) n += label->text() == QStringLiteral("등록된 원격자 정보를 불러오지 못했습니다. Velto 서비스를 확인해 주세요.");
        return n;
    };
    EXPECT_EQ(toasts(), 0);
    struct Case {
        const char *why;
        json reply;
        int users;
    };
    // The list arrives as a JSON text inside the JSON reply. An object in place of the list, or an
    // entry with a number where a text belongs, is a failure and leaves the two users in place.
    // "[]" is a valid answer and does empty the list, so a failed read is never taken for an empty
    // store.
    const Case cases[] = {
        {"an error", {{"error", "the store is away"}}, 2},
        {"not an array", {{"revision", "r9"}, {"value", "{}"}}, 2},
        {"an entry that is not a text map", {{"revision", "r9"}, {"value", R"([{"id": 7}])"}}, 2},
        {"an empty list", {{"revision", "r9"}, {"value", "[]"}}, 0},
    };
    int expectedToasts = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        core::control::setReply("main_get_common", Reply::ofValue(c.reply.dump()));
        await(tab->_loadRegisteredUsers());
        EXPECT_EQ(tab->registeredUsers().users.size(), c.users);
        // The running total goes 1, 2, 3 and then stays at 3 for the empty list. A row counts as a
        // failure here when it expects users to remain, so a new row with a valid, filled list
        // would need another condition.
        if (c.users) ++expectedToasts;
        EXPECT_EQ(toasts(), expectedToasts) << "one toast for each failure, none for an empty list";
    }
    for (const QString &line : harness.log().lines()) EXPECT_FALSE(line.contains(QStringLiteral("conn-5521"))) << line.toStdString();
}

TEST_F(SettingsStartup, ARegisteredUsersLoadThatOutlivesItsTabTouchesNothing) {
    // The reply is set before the start because opening the Security tab already begins the load.
    // It is a failure, and its toast would be the visible trace if the closed tab still acted on
    // the answer.
    core::control::setReply("main_get_common", Reply::ofValue(json{{"error", "late"}}.dump(), 1000));
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(safety(), nullptr);
    ASSERT_EQ(calls("main_get_common"), 1) << "the load waits";
    tabs().closeBy(QStringLiteral("Settings"));
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return settingsPage() == nullptr;
    }));
    // A later answer with the same delay comes after the one the closed tab waits for.
    ASSERT_TRUE(await(core().mainGetCommon(QStringLiteral("credential-users:get"))).has_value());
    settle();
    for (QLabel *label : root()->findChildren<QLabel *>(QStringLiteral("toast")))
        EXPECT_NE(label->text(), SafetyPage::kLoadFailed) << "the tab that went says nothing";
}

}  // namespace

namespace {

// An empty text is a real value of these options, so a failed read is given as "?" instead. A
// comparison with either of them then fails for the right reason.
QString userDefault(bridge::HarbinetImpl &core, const char *key) {
    return core.mainGetUserDefaultOption(QLatin1String(key)).value_or(QStringLiteral("?"));
}

// Gives the values written for one key, in order, so a test can check how often something was
// stored as well as what was stored last. The number of arguments is checked first, which makes
// reading the second one valid.
std::vector<json> writesOf(const char *operation, const char *key) {
    std::vector<json> found;
    for (const auto &call : core::control::journal())
        if (call.operation == operation && call.args.size() == 2 && call.args[0] == key) found.push_back(call.args[1]);
    return found;
}

class DisplayStartup : public SettingsStartup {
protected:
    // Unlike the Security and Network tabs, this one is used without being unlocked first. Null
    // stands for a page or view that did not come up.
    QWidget *openDisplay() {
        DesktopSettingPage *page = open(SettingsTabKey::display);
        return page ? page->tabView(SettingsTabKey::display) : nullptr;
    }
};

TEST_F(DisplayStartup, TheCardsFollowTheStoredDefaultsAndTheCore) {
    // The stored values are chosen to be awkward: a quality above the normal range, a frame rate
    // that is no number and a scroll style without an edge. The core knows H.264, which adds one
    // codec to the four others, and a single privacy implementation, which leaves nothing to
    // choose.
    writeState({{"user-default", {{"image_quality", "balanced"}, {"custom_image_quality", "150.0"}, {"custom-fps", "abc"},
                                  {"scroll_style", "scrollbar"}}}});
    core::control::setReply("main_supported_hwdecodings", Reply::ofValue(R"({"h264": true})"));
    core::control::setReply("main_supported_privacy_mode_impls", Reply::ofValue(R"([["privacy_mode_impl_mag", "One"]])"));
    FakeUiTimers &timers = harness.useFakeTimers();
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(openDisplay(), nullptr);
    QWidget *codec = find(QStringLiteral("codec-preference"));
    ASSERT_NE(codec, nullptr);
    QStringList codecs;
    for (_Radio *radio : codec->findChildren<_Radio *>()) codecs << radio->value();
    EXPECT_EQ(codecs, (QStringList{"auto", "vp8", "vp9", "av1", "h264"}));
    EXPECT_EQ(shownChild(root(), QStringLiteral("privacy-mode-impl-key")), nullptr) << "one implementation: no card";
    EXPECT_EQ(shownChild(root(), QStringLiteral("edgeThickness")), nullptr) << "scrollbar: no edge thickness";
    EXPECT_EQ(shownChild(root(), QStringLiteral("customImageQuality")), nullptr) << "balanced: no custom rows";

    QTest::mouseClick(find(QStringLiteral("image_quality.custom")), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return userDefault(core(), "image_quality") == QLatin1String("custom"); }));
    auto *custom = find<CustomImageQualityWidget>(QStringLiteral("customImageQuality"));
    ASSERT_NE(custom, nullptr);
    // The stored 150 lies above the normal range of 100, so the box is ticked from the start and
    // the slider reaches up to 2000. Without it, the value could not be shown.
    EXPECT_TRUE(custom->moreBox()->isChecked()) << "150 is above 100";
    EXPECT_EQ(custom->qualitySlider()->maximum(), 2000);
    EXPECT_EQ(custom->fpsSlider()->value(), 30) << "an unreadable frame rate starts at 30";

    // Clearing "More" brings 150 down to 100, stored one second later.
    custom->moreBox()->click();
    EXPECT_EQ(custom->qualitySlider()->value(), 100);
    // The write is held back for a second. One millisecond before the end nothing has been stored,
    // and the last one releases it.
    timers.advance(999);
    settle();
    EXPECT_TRUE(writesOf("main_set_user_default_option", "custom_image_quality").empty());
    timers.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return userDefault(core(), "custom_image_quality") == QLatin1String("100.0"); }));

    // A burst of moves is one write of the last value, a second after the last move.
    for (const int value : {60, 65, 70, 75}) {
        // The moves come at 0, 500, 1000 and 1500 ms, and each starts the second anew. At the end
        // of the loop the clock stands at 2000, just 500 after the last move, so the one write
        // counted is still the 100.0 from before. The next 500 ms release a single write of 75.0.
        custom->qualitySlider()->setValue(value);
        timers.advance(500);
    }
    EXPECT_EQ(writesOf("main_set_user_default_option", "custom_image_quality").size(), 1u);
    timers.advance(500);
    ASSERT_TRUE(pumpUntil([&] { return writesOf("main_set_user_default_option", "custom_image_quality").size() == 2; }));
    EXPECT_EQ(writesOf("main_set_user_default_option", "custom_image_quality").back(), "75.0");

    // Choosing ScrollEdge shows the edge thickness, whose moves are stored whole.
    QTest::mouseClick(find(QStringLiteral("scroll_style.scrolledge")), Qt::LeftButton);
    auto *edge = find<EdgeThicknessControl>(QStringLiteral("edgeThickness"));
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->slider()->value(), 100);
    // No drag is going on here, so the value is stored without waiting for a release. It is
    // written as "42", without the ".0" that the quality values carry.
    edge->slider()->setValue(42);
    ASSERT_TRUE(pumpUntil([&] { return userDefault(core(), "edge-scroll-edge-thickness") == QLatin1String("42"); }));
}

TEST_F(DisplayStartup, TheTrackpadSpeedIsClampedAndTheOtherRowsWriteTheirOffValues) {
    // The speed is fixed and its control must work all the same. Two privacy implementations are
    // offered, so their card is shown this time, and the core names the second as its default.
    writeState({{"fixed-options", {"trackpad-speed"}}, {"user-default", {{"show_remote_cursor", "Y"}}}});
    core::control::setReply("main_supported_privacy_mode_impls", Reply::ofValue(R"([["a", "Privacy mode"], ["b", "B"]])"));
    core::control::setReply("main_default_privacy_mode_impl", Reply::ofValue("b"));
    FakeUiTimers &timers = harness.useFakeTimers();
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(openDisplay(), nullptr);
    auto *speed = find<TrackpadSpeedWidget>(QStringLiteral("trackpadSpeed"));
    ASSERT_NE(speed, nullptr);
    EXPECT_TRUE(speed->slider()->isEnabled()) << "a fixed trackpad-speed leaves the control working";
    EXPECT_EQ(speed->number()->text(), QStringLiteral("100"));
    struct Case {
        QString typed;
        QString stored;
    };
    // The speed is kept between 10 and 1000: 5 is stored as 10 and 1500 as 1000. "abc" is not
    // stored at all. Its wait is met by the 1000 from before, and the count of two writes further
    // down is what shows that nothing was sent.
    for (const Case &c : {Case{"5", "10"}, Case{"1500", "1000"}, Case{"abc", "1000"}}) {
        SCOPED_TRACE(c.typed.toStdString());
        speed->number()->setText(c.typed);
        QTest::keyClick(speed->number(), Qt::Key_Return);
        timers.advance(Debouncer::kDelayMs);
        ASSERT_TRUE(pumpUntil([&] { return userDefault(core(), "trackpad-speed") == c.stored; }));
    }
    EXPECT_EQ(speed->number()->text(), QStringLiteral("abc")) << "an unreadable number stays as typed";
    EXPECT_EQ(writesOf("main_set_user_default_option", "trackpad-speed").size(), 2u);

    // The core's default implementation is chosen while none is stored.
    auto *chosen = find<_Radio>(QStringLiteral("privacy-mode-impl-key.b"));
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(chosen->button()->isChecked());

    // Off has two stored forms on this tab. File copy and paste is written as Y and N, while the
    // remote cursor is cleared to an empty text. The box is fetched again for each click, since
    // the write before may have rebuilt the rows.
    QCheckBox *copyPaste = find(QStringLiteral("enable-file-copy-paste"))->findChild<QCheckBox *>(QStringLiteral("box"));
    copyPaste->click();
    ASSERT_TRUE(pumpUntil([&] { return userDefault(core(), "enable-file-copy-paste") == QLatin1String("Y"); }));
    settle();
    copyPaste = find(QStringLiteral("enable-file-copy-paste"))->findChild<QCheckBox *>(QStringLiteral("box"));
    copyPaste->click();
    ASSERT_TRUE(pumpUntil([&] { return userDefault(core(), "enable-file-copy-paste") == QLatin1String("N"); }));
    settle();
    QCheckBox *cursor = find(QStringLiteral("show_remote_cursor"))->findChild<QCheckBox *>(QStringLiteral("box"));
    ASSERT_TRUE(cursor->isChecked());
    cursor->click();
    ASSERT_TRUE(pumpUntil([&] { return userDefault(core(), "show_remote_cursor") == QString(); })) << "a plain build clears to nothing";
}

// A drag lands between the sliders' steps: each keeps to its own. The edge thickness is
// written once a drag ends, waited for, and the tab is built again.
TEST_F(DisplayStartup, TheSlidersKeepToTheirStepsAndTheEdgeIsWrittenOnceADrag) {
    writeState({{"user-default", {{"image_quality", "custom"}, {"scroll_style", "scrolledge"}, {"edge-scroll-edge-thickness", "100"}}}});
    harness.useFakeTimers();
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(openDisplay(), nullptr);
    auto *speed = find<TrackpadSpeedWidget>(QStringLiteral("trackpadSpeed"));
    auto *quality = find<QSlider>(QStringLiteral("quality"));
    auto *fps = find<QSlider>(QStringLiteral("fps"));
    ASSERT_TRUE(speed && quality && fps);
    struct Case {
        QSlider *slider;
        int dragged;
        int shown;
    };
    // Each slider snaps to the nearest multiple of its step. The speed has steps of 10, so 123
    // becomes 120 and 996 becomes 1000. Quality and frame rate have steps of 5: 57 becomes 55, 13
    // becomes 15, 33 becomes 35 and 7 becomes 5.
    for (const Case &c : {Case{speed->slider(), 123, 120}, Case{speed->slider(), 996, 1000}, Case{quality, 57, 55}, Case{quality, 13, 15},
                          Case{fps, 33, 35}, Case{fps, 7, 5}}) {
        SCOPED_TRACE(c.dragged);
        // Holding the thumb down while the position changes is how a drag looks to the slider.
        // Setting the value directly would not pass through the state between press and release.
        c.slider->setSliderDown(true);
        c.slider->setSliderPosition(c.dragged);
        EXPECT_EQ(c.slider->value(), c.shown);
        c.slider->setSliderDown(false);
    }
    EXPECT_EQ(speed->number()->text(), QStringLiteral("1000"));
    EXPECT_EQ(speed->number()->textMargins(), QMargins(12, 8, 12, 8));

    // The weak pointer becomes null when the slider is deleted. The test uses it to see that the
    // rebuild has really replaced the control, and it is not dereferenced after that.
    const QPointer<QSlider> edge = find<QSlider>(QStringLiteral("edgeThickness"));
    ASSERT_NE(edge, nullptr);
    edge->setSliderDown(true);
    // Four positions in one drag, one pixel apart, so without the hold there would be up to four
    // writes, each with a rebuild that would take the slider away from under the pointer.
    for (const int px : {101, 102, 103, 104}) edge->setSliderPosition(px);
    settle();
    EXPECT_TRUE(writesOf("main_set_user_default_option", "edge-scroll-edge-thickness").empty()) << "nothing while the thumb is held";
    edge->setSliderDown(false);
    ASSERT_TRUE(pumpUntil([&] { return userDefault(core(), "edge-scroll-edge-thickness") == QLatin1String("104"); }));
    EXPECT_EQ(writesOf("main_set_user_default_option", "edge-scroll-edge-thickness").size(), 1u);
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return edge.isNull();
    })) << "the write rebuilds the tab";
    // The control is a new one and reads the stored value, which shows that the rebuild came after
    // the write and not before it.
    EXPECT_EQ(find<QSlider>(QStringLiteral("edgeThickness"))->value(), 104);
}

class GeneralStartup : public SettingsStartup {
protected:
    QWidget *openGeneral() {
        DesktopSettingPage *page = open(SettingsTabKey::general);
        return page ? page->tabView(SettingsTabKey::general) : nullptr;
    }
};

TEST_F(GeneralStartup, TheWallpaperTestCountsDownAndWorksAgainAfterSixSeconds) {
    // The button for the test is looked for with both conditions met: the option is on and the
    // core supports removing the wallpaper.
    writeState({{"service", {{"allow-remove-wallpaper", "Y"}}}});
    core::control::setReply("main_support_remove_wallpaper", Reply::ofValue(true));
    FakeUiTimers &timers = harness.useFakeTimers();
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(openGeneral(), nullptr);
    auto *test = find<QPushButton>(QStringLiteral("testWallpaper"));
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->text(), QStringLiteral("테스트"));
    test->click();
    EXPECT_EQ(calls("main_test_wallpaper"), 1);
    // The first text is taken right after the click, "5 s". Five ticks of a second lead to "0 s",
    // where the button is still off, and the sixth tick brings its own text back.
    QStringList shown{test->text()};
    for (int tick = 0; tick < 5; ++tick) {
        EXPECT_FALSE(test->isEnabled());
        // click() does nothing on a disabled button. The call count at the end stays at one
        // although the button was pressed in every second of the countdown.
        test->click();  // inert while counting
        timers.advance(1000);
        shown << test->text();
    }
    EXPECT_EQ(shown, (QStringList{"5 s", "4 s", "3 s", "2 s", "1 s", "0 s"}));
    EXPECT_FALSE(test->isEnabled());
    timers.advance(1000);
    EXPECT_TRUE(test->isEnabled()) << "idle again at the sixth tick";
    EXPECT_EQ(test->text(), QStringLiteral("테스트"));
    EXPECT_EQ(calls("main_test_wallpaper"), 1);
}

TEST_F(GeneralStartup, ARecordingFolderIsStoredOnlyWhenATestFileCanBeWritten) {
    ASSERT_NE(start(), nullptr);
    QTemporaryDir writable;
    QString offered;
    // Takes the place of the system's folder dialog and answers at once with whatever offered
    // holds at that moment. The variable is captured by reference, so setting it anew decides the
    // next answer. The services belong to the running window and can be replaced only after
    // start().
    registry().share<SettingsServices>()->pickFolder = [&offered](QString, std::function<void(std::optional<QString>)> done) {
        done(offered);
    };
    ASSERT_NE(openGeneral(), nullptr);
    // The folder from before is kept for the comparison after the refusal. The "?" for a failed
    // read keeps it apart from an option that is simply empty.
    const QString before = core().mainGetLocalOption(QStringLiteral("video-save-directory")).value_or(QStringLiteral("?"));
    // /proc takes no files, even from root.
    offered = QStringLiteral("/proc");
    find<QAbstractButton>(QStringLiteral("changeRecordingFolder"))->click();
    auto *text = find<QLabel>(QStringLiteral("blockedText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains(QStringLiteral("\n\n/proc\n\n")));
    EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("video-save-directory")).value_or(QStringLiteral("?")), before);
    find<QAbstractButton>(QStringLiteral("ok"))->click();

    offered = writable.path();
    find<QAbstractButton>(QStringLiteral("changeRecordingFolder"))->click();
    ASSERT_TRUE(pumpUntil([&] { return core().mainGetLocalOption(QStringLiteral("video-save-directory")).value_or(QString()) == offered; }));
    // Writing to the folder is tried out with a file. Hidden names are listed too, so a leftover
    // with a leading dot would be noticed.
    EXPECT_TRUE(QDir(offered).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty()) << "no test file left";
    ASSERT_TRUE(pumpUntil([&] {
        auto *shown = shownChild<QLabel>(root(), QStringLiteral("recordingFolder"));
        return shown && shown->text().contains(offered);
    })) << "the card shows the new folder";
    // A folder that does not exist counts as not writable.
    EXPECT_FALSE(_isRecordingDirectoryWritable(writable.path() + QStringLiteral("/missing"), 1, 2));
}

// The audio card lists the core's devices once it answered; a choice stores the device
// (the default one as no name) and builds the tab anew. Ending the tab or the whole window
// (its core bridge with it) while the core answers leaves the waits nothing to touch.
TEST_F(GeneralStartup, TheAudioCardListsTheDevicesAndItsWaitsOutliveNothing) {
    // The same card is run through three endings. In the first the window stays and the choice is
    // followed through; in the other two the tab or the window goes while the list of devices is
    // still awaited, and the row ends there.
    enum class End { nothing, tab, window };
    // Counts the reads of the stored device name. They serve as a trace of the card's progress,
    // because the name is read once the devices have arrived.
    const auto audioReads = [] {
        int n = 0;
        for (const auto &call : core::control::journal()) n += call.operation == "main_get_option" && call.args == json::array({"audio-input"});
        return n;
    };
    const auto audioWrites = [] {
        std::vector<std::string> stored;
        for (const auto &call : core::control::journal())
            if (call.operation == "main_set_option" && call.args[0] == "audio-input") stored.push_back(call.args[1].get<std::string>());
        return stored;
    };
    for (const End end : {End::nothing, End::tab, End::window}) {
        SCOPED_TRACE(static_cast<int>(end));
        core::control::reset();
        core::control::setReply("main_audio_support_loopback", Reply::ofValue(true));
        // Answered only after the row ended the tab; never, when the window ends.
        const int held = end == End::tab ? 50 : end == End::window ? 600000 : 0;
        core::control::setReply("main_get_sound_inputs", Reply::ofValue(json::array({"Mic A", "Mic B"}), held));
        ASSERT_NE(start(), nullptr);
        ASSERT_NE(openGeneral(), nullptr);
        if (end == End::tab) {
            tabs().closeBy(QStringLiteral("Settings"));
            // The page is gone and the name has been read once, so the waiting code did go on
            // after the tab closed. That is the moment at which it could touch the deleted card;
            // the settle after it gives it the time to do so.
            ASSERT_TRUE(pumpUntil([&] {
                settle();
                return settingsPage() == nullptr && audioReads() == 1;
            })) << "the devices came after the tab went";
            settle();
            continue;
        }
        if (end == End::window) {
            // The devices are still unanswered at this point and the window goes with its core
            // bridge. The next row starts a new one.
            harness.end();
            settle();
            continue;
        }
        auto *combo = find<ComboBox>(QStringLiteral("audioInput"));
        ASSERT_NE(combo, nullptr);
        ASSERT_EQ(combo->count(), 3) << "the system's sound first, then the devices";
        EXPECT_EQ(combo->itemText(1), QStringLiteral("Mic A"));
        EXPECT_EQ(combo->itemText(2), QStringLiteral("Mic B"));
        EXPECT_EQ(combo->currentIndex(), 0) << "no stored name: the default device";
        combo->setCurrentIndex(2);
        // Three things have to come together: the name is stored, it has been read a second time
        // by the new card, and the new drop-down stands at the chosen entry. The box from before
        // the choice must not be asked, as the rebuild removed it.
        ASSERT_TRUE(pumpUntil([&] {
            settle();
            auto *rebuilt = shownChild<ComboBox>(root(), QStringLiteral("audioInput"));
            return audioWrites() == std::vector<std::string>{"Mic B"} && audioReads() == 2 && rebuilt && rebuilt->currentIndex() == 2;
        })) << "stored, and the tab built anew shows it";
        // The first entry is the default device. It is stored as an empty name, so a later change
        // of the system's default does not leave an old name behind in the option.
        shownChild<ComboBox>(root(), QStringLiteral("audioInput"))->setCurrentIndex(0);
        ASSERT_TRUE(pumpUntil([&] { return audioWrites() == std::vector<std::string>{"Mic B", ""}; })) << "the default as no name";
        settle();
    }
}

TEST_F(GeneralStartup, TheServiceButtonAsksTheSuperUserAndRestsASecond) {
    core::control::setReply("main_check_super_user_permission", Reply::ofValue(true));
    FakeUiTimers &timers = harness.useFakeTimers();
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(openGeneral(), nullptr);
    auto *button = find<QPushButton>(QStringLiteral("serviceButton"));
    ASSERT_NE(button, nullptr);
    // The button offers to stop, since the service counts as running while stop-service is not
    // set.
    EXPECT_EQ(button->text(), QStringLiteral("중지"));
    button->click();
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return mainOption("stop-service") == QLatin1String("Y"); }));
    EXPECT_EQ(calls("main_check_super_user_permission"), 1) << "the installed program asks first";
    settle();
    EXPECT_FALSE(button->isEnabled());
    // The rest is measured on the fake clock. The option is stored and the answers are in by now,
    // and the button is still off, so it is the second that brings it back and not the end of the
    // write.
    timers.advance(1000);
    ASSERT_TRUE(pumpUntil([&] { return button->isEnabled(); }));
}

// The window, its core bridge and option helpers with it, ends while a settings action
// waits: for the super-user check of the service button or of the Security tab's lock,
// or for the login the note switch asks first. Nothing of the window is touched after.
TEST_F(GeneralStartup, TheWindowEndingDuringASettingsWaitTouchesNothingOfIt) {
    struct Case {
        const char *name;
        std::function<void()> act;
        std::function<bool(std::size_t from)> waiting;  // true once the wait is under way
    };
    // The check can have been asked for before, so just the calls after the given position in the
    // journal count.
    const auto asked = [](std::size_t from) { return !journalCalls("main_check_super_user_permission", from).empty(); };
    const Case cases[] = {
        {"the service button",
         [this] {
             ASSERT_NE(openGeneral(), nullptr);
             find<QPushButton>(QStringLiteral("serviceButton"))->click();
         },
         asked},
        {"the Security tab's lock",
         [this] {
             ASSERT_NE(safety(), nullptr);
             find<QAbstractButton>(QStringLiteral("unlock"))->click();
         },
         asked},
        {"the note switch's login",
         [this] {
             // Being logged out, the user gets a login dialog from this switch. The wait is
             // therefore recognised by the dialog and not by a question to the core, which is why
             // its lambda leaves the position unused.
             ASSERT_NE(openGeneral(), nullptr);
             QCheckBox *box = boxOf(QStringLiteral("allow-ask-for-note"));
             ASSERT_NE(box, nullptr);
             box->click();
         },
         [this](std::size_t) { return shownChild(root(), QStringLiteral("loginDialog")) != nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::control::reset();
        ASSERT_NE(start(), nullptr);
        // Answered never: the window ends first.
        core::control::setReply("main_check_super_user_permission", Reply::ofValue(true, 600000));
        // Taken after the start, so the options written while the window came up are left out of
        // the check that nothing was stored.
        const std::size_t from = core::control::journal().size();
        c.act();
        ASSERT_TRUE(pumpUntil([&] { return c.waiting(from); }));
        // The window goes in the middle of the wait. Posted work is run afterwards to give a
        // leftover continuation its chance, and neither kind of option may have been written by
        // it.
        harness.end();
        drainPosted();
        EXPECT_TRUE(journalCalls("main_set_option", from).empty());
        EXPECT_TRUE(journalCalls("main_set_local_option", from).empty());
    }
}

}  // namespace

namespace {

TEST(PasswordRules, TheFailedRulesAreNamedInOrder) {
    WindowUi ui;
    // The translation gives back its input, so the rules answer with their plain keys and the
    // expectations do not depend on a language.
    ui.translate = [](const QString &text) { return text; };
    const auto failed = [&](const QString &password) {
        QStringList names;
        for (const auto &rule : permanentPasswordRules())
            if (!rule->validate(password)) names << rule->name(ui);
        return names;
    };
    // The rules are named in the order digit, upper case, lower case, length. "abc" has its
    // lower-case letters and misses the other three. The accented text has nine characters with a
    // digit and misses only lower case, so letters are judged beyond ASCII.
    EXPECT_EQ(failed(QStringLiteral("abc")), (QStringList{"digit", "uppercase", "length>=8"}));
    EXPECT_EQ(failed(QStringLiteral("ÉÀÈÙÂÊÎÔ1")), QStringList{"lowercase"}) << "accented capitals are upper case";
    EXPECT_EQ(failed(QStringLiteral("Abcdefg1")), QStringList{});
    EXPECT_EQ(failed(QStringLiteral("1234567!")), (QStringList{"uppercase", "lowercase"})) << "no letter is either case";
    EXPECT_EQ(passwordStrength(QString()), 0);
    EXPECT_LT(passwordStrength(QStringLiteral("abc")), PasswordStrengthIndicator::kWeakBelow);
    EXPECT_GE(passwordStrength(QStringLiteral("k7#Vq9!mZ2@pL4$w")), PasswordStrengthIndicator::kMediumBelow);

    // The bar watches the text and changes with setValue, without being told. It holds a pointer
    // to the text, which is declared first and therefore outlives it.
    ReactiveText typed;
    PasswordStrengthIndicator bar(ui, &typed);
    EXPECT_EQ(bar.level(), PasswordStrengthIndicator::Level::none);
    EXPECT_EQ(bar.barColors(), QList<QColor>(3, QColor(0xFFBDBDBD))) << "an empty text: three grey bars";
    EXPECT_TRUE(bar.label()->text().isEmpty());
    typed.setValue(QStringLiteral("k7#Vq9!mZ2@pL4$w"));
    EXPECT_EQ(bar.level(), PasswordStrengthIndicator::Level::strong);
    EXPECT_EQ(bar.label()->text(), QStringLiteral("Strong"));
}

class PasswordStartup : public SettingsStartup {
protected:
    // The model and the stored option are two views of the same setting. The model takes it over
    // with a delay, so the tests wait for the model before they judge what the rows show.
    ServerModel &server() const { return harness.context()->globalFFI()->serverModel(); }
    QString method() const { return mainOption("verification-method"); }
};

TEST_F(PasswordStartup, ThePermanentPasswordMethodWaitsForAStoredPassword) {
    writeState({{"service", {{"verification-method", "use-temporary-password"}}}});
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedSafety(), nullptr);
    // Until the model has read the stored method, the rows may still show its initial state. The
    // button is then looked up again in the loop, because the refresh can replace it.
    ASSERT_TRUE(pumpUntil([&] { return server().verificationMethod() == QLatin1String("use-temporary-password"); }));
    auto *setButton = find<QAbstractButton>(QStringLiteral("setPermanentPassword"));
    ASSERT_NE(setButton, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        auto *b = shownChild<QAbstractButton>(root(), QStringLiteral("setPermanentPassword"));
        return b && !b->isEnabled();
    })) << "one-time passwords only: the button is off";

    // None stored: the choice opens the dialog; Cancel leaves the method.
    QTest::mouseClick(find(QStringLiteral("use-permanent-password")), Qt::LeftButton);
    ASSERT_NE(find(QStringLiteral("setPasswordDialog")), nullptr);
    find<QAbstractButton>(QStringLiteral("cancel"))->click();
    ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("setPasswordDialog")) == nullptr; }));
    settle();
    EXPECT_EQ(method(), QStringLiteral("use-temporary-password"));

    QTest::mouseClick(find(QStringLiteral("use-permanent-password")), Qt::LeftButton);
    ASSERT_NE(find(QStringLiteral("setPasswordDialog")), nullptr);
    // Return in the first field acts as OK. Of the rules, "abc" fails digit, upper case and
    // length, and the message names these three in order.
    dialogField("password")->setText(QStringLiteral("abc"));
    QTest::keyClick(dialogField("password"), Qt::Key_Return);
    auto *error = find<QLabel>(QStringLiteral("passwordError"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), QStringLiteral("프롬프트: 숫자, 대문자, 8자 이상"));
    // The blanks around the password are dropped, so "Abcdefg1" is what is checked, compared with
    // the confirmation and stored. The confirmation then differs in the last digit, and the
    // complaint moves from the first field to the second.
    dialogField("password")->setText(QStringLiteral("  Abcdefg1 "));
    EXPECT_FALSE(error->isVisible()) << "typing clears the error";
    dialogField("confirmation")->setText(QStringLiteral("Abcdefg2"));
    QTest::keyClick(dialogField("confirmation"), Qt::Key_Return);
    EXPECT_EQ(find<QLabel>(QStringLiteral("confirmationError"))->text(), QStringLiteral("프롬프트: 확인이 동일하지 않습니다."));
    EXPECT_FALSE(shownChild<QLabel>(root(), QStringLiteral("passwordError"))) << "only the confirmation fails";
    dialogField("confirmation")->setText(QStringLiteral("Abcdefg1"));
    QTest::keyClick(dialogField("confirmation"), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return method() == QLatin1String("use-permanent-password"); }))
        << "the method changes after a valid OK";
    EXPECT_EQ(shownChild(root(), QStringLiteral("setPasswordDialog")), nullptr);
    // The core is asked whether this password fits instead of being asked for the password itself.
    // The answer "true" for the text without blanks also shows that the trimmed form was stored.
    const auto checked = await(core().mainGetCommon(QStringLiteral("credential-permanent:check:Abcdefg1")));
    EXPECT_EQ(checked.value_or(QString()), QStringLiteral("true")) << "stored without the blanks";
    for (const QString &line : harness.log().lines()) EXPECT_FALSE(line.contains(QStringLiteral("Abcdefg1"))) << line.toStdString();

    // The length radios follow the method: off while only the permanent one is accepted.
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        auto *length = shownChild<_Radio>(root(), QStringLiteral("length8"));
        return length && !length->button()->isEnabled();
    }));
}

TEST_F(PasswordStartup, TheApproveModeClickHidesThePasswordRows) {
    // Both stored values matter: "click" hides the password rows at first, and the length 7 is not
    // among the choices, so it can be checked only after the rows are back.
    writeState({{"service", {{"approve-mode", "click"}, {"temporary-password-length", "7"}}}});
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedSafety(), nullptr);
    auto *mode = find<ComboBox>(QStringLiteral("approveMode"));
    ASSERT_NE(mode, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        auto *m = shownChild<ComboBox>(root(), QStringLiteral("approveMode"));
        return m && m->currentText() == QStringLiteral("'수락'버튼 클릭을 통해 세션 수락");
    }));
    EXPECT_EQ(shownChild(root(), QStringLiteral("use-temporary-password")), nullptr) << "click alone: the drop-down only";
    // Index 0 is acceptance by password alone. The drop-down is fetched at the moment of use,
    // since the refresh that brought the stored mode may have replaced the one found before.
    shownChild<ComboBox>(root(), QStringLiteral("approveMode"))->setCurrentIndex(0);
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return shownChild(root(), QStringLiteral("use-temporary-password")) != nullptr;
    })) << "password brings the rows back at the next refresh";
    auto *six = find<_Radio>(QStringLiteral("length6"));
    ASSERT_NE(six, nullptr);
    EXPECT_TRUE(six->button()->isChecked()) << "a stored 7 reads as 6";
    // Choosing a length stores it directly as the bare number. The odd 7 stays in the store until
    // then; showing it as 6 does not rewrite it.
    QTest::mouseClick(find(QStringLiteral("length10")), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return mainOption("temporary-password-length") == QLatin1String("10"); }));
}

}  // namespace

namespace {

// The About tab: the values the core gives, its failed load with the retry, the licence
// text dialog and the links that open in the browser.
class AboutStartup : public SettingsStartup {
protected:
    _About *openAbout() {
        DesktopSettingPage *page = open(SettingsTabKey::about);
        return page ? dynamic_cast<_About *>(page->tabView(SettingsTabKey::about)) : nullptr;
    }
    // A label that is not shown gives "(none)", which keeps it apart from a label that is there
    // with an empty text.
    QString shownText(const char *name) const {
        auto *label = shownChild<QLabel>(root(), QLatin1String(name));
        return label ? label->text() : QStringLiteral("(none)");
    }
    // Both conditions are needed. The state changes when the load ends, but the texts are right
    // only after the view has been rebuilt without its progress bar.
    bool loaded(_About *about) const {
        return pumpUntil([&] {
            settle();
            return about->load() != _About::Load::running && shownChild(root(), QStringLiteral("aboutProgress")) == nullptr;
        });
    }
    // Every address the tab hands to the browser; `opens` says whether it opened.
    QStringList launched;
    // Set to false, it makes the fake browser report a failure. The address is recorded in either
    // case.
    bool opens = true;
    // The services belong to the window that is running, so this has to be called after start()
    // and once more for each new window.
    void fakeBrowser() {
        registry().share<SettingsServices>()->launchUrl = [this](const QUrl &url) {
            launched << url.toString();
            return opens;
        };
    }
};

TEST_F(AboutStartup, TheValuesComeFromTheCoreAndABlankOneIsUnknown) {
    // The public key is the bytes 0 to 31 and comes second in the stored pair, after the 64 bytes
    // of the secret part. Telling them apart matters, since the fingerprint must come from the
    // public one.
    std::vector<int> publicKey(32);
    for (int i = 0; i < 32; ++i) publicKey[static_cast<std::size_t>(i)] = i;
    writeState({{"service-config", {{"config", {{"key_pair", {std::vector<int>(64, 7), publicKey}}}}}}});
    core::control::setReply("main_get_version", Reply::ofValue("  \t "));
    ASSERT_NE(start(), nullptr);
    _About *about = openAbout();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(loaded(about));
    EXPECT_EQ(about->load(), _About::Load::done);
    EXPECT_EQ(shownText("aboutVersion"), QStringLiteral("Velto 확인할 수 없음")) << "blanks only read as unknown";
    const QString date = shownText("aboutBuildDate");
    EXPECT_TRUE(date.startsWith(QStringLiteral("빌드 날짜: 20"))) << date.toStdString();
    QByteArray key;
    for (int byte : publicKey) key.append(static_cast<char>(byte));
    QString expected;
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    // The digest has 64 hexadecimal digits, which are shown in 16 groups of four with a blank
    // between them. The blank is put in front of each group but the first.
    for (qsizetype i = 0; i < digest.size(); i += 4) expected += (i ? QStringLiteral(" ") : QString()) + QString::fromLatin1(digest.mid(i, 4));
    EXPECT_EQ(shownText("aboutFingerprint"), expected) << "the fingerprint of the service's public key";
    EXPECT_EQ(shownText("licenseNotice"), QStringLiteral("\n")) << "the empty notice lines stay empty";
    EXPECT_EQ(shownText("blankNotice"), QStringLiteral(" "));
    EXPECT_EQ(shownChild(root(), QStringLiteral("aboutLoadFailed")), nullptr);
    // A text of blanks counts as unknown, but a real value is not trimmed: the blanks around "1.2"
    // stay.
    EXPECT_EQ(_valueOrUnknown(QStringLiteral(" 1.2 ")), QStringLiteral(" 1.2 ")) << "a value is shown as it is";
}

TEST_F(AboutStartup, AFailedLoadOffersARetryThatShowsTheProgressUntilTheAnswer) {
    // The build date is the second of the three values to be read. Failing there shows that the
    // version, already received, is dropped too: the tab shows the three values of a finished load
    // or none of them.
    core::control::setReply("main_get_build_date", Reply::ofError("unavailable", "no build date"));
    ASSERT_NE(start(), nullptr);
    _About *about = openAbout();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(loaded(about));
    EXPECT_EQ(about->load(), _About::Load::failed);
    QWidget *failed = find(QStringLiteral("aboutLoadFailed"));
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->findChild<QLabel *>()->text().indexOf(QStringLiteral("버전 정보를 불러오지 못했습니다.")), -1);
    for (const char *value : {"aboutVersion", "aboutBuildDate", "aboutFingerprint"})
        EXPECT_TRUE(shownText(value).endsWith(QStringLiteral("확인할 수 없음"))) << value << ": the version read first is not shown either";
    auto *retry = find<QAbstractButton>(QStringLiteral("aboutRetry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->toolTip(), QStringLiteral("다시 시도"));

    core::control::reset();
    // Long enough that the answer is still out when the view has been rebuilt.
    core::control::setReply("main_get_version", Reply::ofValue("2.0.1", 500));
    // The retry goes back to the running state at once, with the old error removed. The version is
    // held back, so the progress bar can be seen before the answer turns it into the values.
    retry->click();
    settle();
    EXPECT_NE(shownChild(root(), QStringLiteral("aboutProgress")), nullptr) << "the progress bar replaces the error row";
    EXPECT_EQ(shownChild(root(), QStringLiteral("aboutLoadFailed")), nullptr);
    EXPECT_EQ(shownText("aboutVersion"), QStringLiteral("Velto 확인할 수 없음")) << "nothing loaded yet";
    ASSERT_TRUE(loaded(about));
    EXPECT_EQ(about->load(), _About::Load::done);
    EXPECT_EQ(shownText("aboutVersion"), QStringLiteral("Velto 2.0.1"));
}

TEST_F(AboutStartup, TheOwnerEndsDuringEachWaitOfTheLoad) {
    struct Case {
        const char *operation;  // the wait the owner ends in
        bool window;            // the whole window ends, else only the settings tab
    };
    // The load reads its three values one after the other. Each of the waits is cut off twice,
    // once by closing the tab and once by ending the window.
    const Case cases[] = {{"main_get_version", false}, {"main_get_build_date", false}, {"main_get_fingerprint", false},
                          {"main_get_version", true},  {"main_get_build_date", true},  {"main_get_fingerprint", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.operation) + (c.window ? ", the window ends" : ", the tab closes"));
        core::control::reset();
        core::control::setReply(c.operation, Reply::ofValue("1.0", 100));
        ASSERT_NE(start(), nullptr);
        settle();
        const int before = calls(c.operation);  // the home page's version label asks too
        ASSERT_NE(openAbout(), nullptr);
        // The count must exceed the one from before the tab was opened. This makes sure that the
        // tab's own question is under way, and not that of the home page, when its owner goes.
        ASSERT_TRUE(pumpUntil([&] { return calls(c.operation) > before; }));
        if (c.window) {
            // Starting again is what ends the first window, so the new view further down lives in
            // another window and reads from a new bridge.
            ASSERT_NE(start(), nullptr);
        } else {
            tabs().closeBy(QStringLiteral("Settings"));
            ASSERT_TRUE(pumpUntil([&] {
                settle();
                return settingsPage() == nullptr;
            }));
        }
        // A new view loads on its own; the old one's answer, due first, touches nothing.
        _About *fresh = openAbout();
        ASSERT_NE(fresh, nullptr);
        ASSERT_TRUE(loaded(fresh));
        EXPECT_EQ(fresh->load(), _About::Load::done);
    }
}

TEST_F(AboutStartup, TheLicenceTextAndTheComponentsOpenAsDialogs) {
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(openAbout(), nullptr);
    find<QAbstractButton>(QStringLiteral("agplText"))->click();
    // The text is read after the dialog has opened, so the test waits for its first line instead
    // of taking the field as it is.
    ASSERT_TRUE(pumpUntil([&] {
        auto *text = shownChild<QPlainTextEdit>(root(), QStringLiteral("licenseText"));
        return text && text->toPlainText().startsWith(QStringLiteral("                    GNU AFFERO GENERAL PUBLIC LICENSE\n"));
    })) << "the licence text from the app's assets";
    auto *close = find<QAbstractButton>(QStringLiteral("agplClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("닫기"));
    close->click();
    ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("agplDialog")) == nullptr; }));

    // A missing asset fails with a retry, which reads it again.
    QTemporaryDir dir;
    const QString asset = dir.filePath(QStringLiteral("AGPL-3.0.txt"));
    // The dialog is opened directly with a path to a file that does not exist yet. This reaches
    // the failed state without touching the application's own assets.
    _AgplDialog(*registry().share<SettingsServices>(), asset);
    auto *retry = find<QAbstractButton>(QStringLiteral("licenseRetry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_NE(shownChild<QLabel>(shownChild(root(), QStringLiteral("licenseFailure")), QString()), nullptr);
    // The file is written and closed before the retry, so the second read finds the whole text.
    // The same dialog then shows it, which means that the failure was not kept.
    QFile file(asset);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("licence text");
    file.close();
    retry->click();
    ASSERT_TRUE(pumpUntil([&] {
        auto *text = shownChild<QPlainTextEdit>(root(), QStringLiteral("licenseText"));
        return text && text->toPlainText() == QStringLiteral("licence text");
    }));
    harness.context()->dialogs.dismissAll();

    find<QAbstractButton>(QStringLiteral("componentLicenses"))->click();
    auto *version = find<QLabel>(QStringLiteral("componentsVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("Velto 0.1.0")) << "beside the application's version";
}

TEST_F(AboutStartup, AnAddressTheBrowserDoesNotOpenShowsASnackBarThatCopiesIt) {
    ASSERT_NE(start(), nullptr);
    fakeBrowser();
    ASSERT_NE(openAbout(), nullptr);
    // The first link is opened by the fake browser and is recorded. Settling before the check
    // gives a snack bar the time to appear if there were one.
    find<QAbstractButton>(QStringLiteral("sourceCode"))->click();
    EXPECT_EQ(launched, QStringList{QLatin1String(kVeltoSourceRepository)});
    settle();
    EXPECT_EQ(shownChild(root(), QStringLiteral("snackBar")), nullptr) << "opened: no snack bar";

    opens = false;
    find<QAbstractButton>(QStringLiteral("privacyPolicy"))->click();
    EXPECT_TRUE(QString::fromLatin1(kVeltoPrivacyPolicy).endsWith(QStringLiteral("#privacy-policy")));
    auto *text = find<QLabel>(QStringLiteral("snackBarText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("브라우저를 열지 못했습니다. ") + QLatin1String(kVeltoPrivacyPolicy));
    // Emptied first, as an address left over from an earlier copy would make the next check pass
    // without the button.
    QGuiApplication::clipboard()->clear();
    find<QAbstractButton>(QStringLiteral("copyAddress"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QLatin1String(kVeltoPrivacyPolicy));
    EXPECT_NE(shownChild(root(), QStringLiteral("snackBar")), nullptr) << "it stays until dismissed";

    // A source link's button says what it opens.
    QWidget *readme = nullptr;
    // All source links have the same object name and are told apart by their address property. The
    // visibility is taken relative to the window's root, so the result does not depend on the
    // window itself being shown.
    for (QWidget *link : root()->findChildren<QWidget *>(QStringLiteral("sourceLink")))
        if (link->isVisibleTo(root()) && link->property("address").toString() == QLatin1String(kVeltoReadme)) readme = link;
    ASSERT_NE(readme, nullptr);
    auto *openReadme = readme->findChild<QAbstractButton *>(QStringLiteral("openLink"));
    EXPECT_EQ(openReadme->toolTip(), QStringLiteral("빌드·실행 및 소스 제공 안내 열기"));
    openReadme->click();
    EXPECT_EQ(launched.last(), QLatin1String(kVeltoReadme));
    // The browser still refuses here, so this link brings a snack bar as well. One dismissal then
    // leaves none, which shows that the second had replaced the first and was not stacked on it.
    EXPECT_EQ(find<QLabel>(QStringLiteral("snackBarText"))->text(), QStringLiteral("브라우저를 열지 못했습니다. ") + QLatin1String(kVeltoReadme))
        << "the newer snack bar takes the place of the older";
    find<QAbstractButton>(QStringLiteral("dismissSnackBar"))->click();
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return shownChild(root(), QStringLiteral("snackBar")) == nullptr;
    }));
}

}  // namespace

namespace {

// The Account and My App tabs of a main window with the local account server: they follow
// the login, and the management page goes to the browser alone with the access token.
class AccountTabStartup : public SettingsStartup {
protected:
    static json scenario() { return {{"users", json::array({{{"name", "demo"}, {"password", "pw-tab-2291"}}})}}; }
    QWidget *tabOf(SettingsTabKey key) {
        DesktopSettingPage *page = open(key);
        return page ? page->tabView(key) : nullptr;
    }
    QString buttonText(const char *name) const {
        auto *button = shownChild<QAbstractButton>(root(), QLatin1String(name));
        return button ? button->text() : QStringLiteral("(none)");
    }
    // The button is a parameter because two tabs offer the login, each with a button of its own.
    // The dialog that follows is the same for both. The function presses the login button and
    // returns without waiting for the result.
    void logInThroughTheTab(const char *button) {
        find<QAbstractButton>(QLatin1String(button))->click();
        ASSERT_NE(find(QStringLiteral("loginDialog")), nullptr);
        QTest::keyClicks(shownChild(root(), QStringLiteral("username"))->findChild<QLineEdit *>(), QStringLiteral("demo"));
        QTest::keyClicks(shownChild(root(), QStringLiteral("password"))->findChild<QLineEdit *>(), QStringLiteral("pw-tab-2291"));
        shownChild<QAbstractButton>(root(), QStringLiteral("loginButton"))->click();
    }
    QStringList launched;
    bool canOpen = true;
    // The tab asks first whether the address can be opened and then opens it. The two answers are
    // kept apart so that a refusal can be tested without an address being recorded.
    void fakeBrowser() {
        const auto services = registry().share<SettingsServices>();
        services->canLaunchUrl = [this](const QUrl &) { return canOpen; };
        services->launchUrl = [this](const QUrl &url) {
            launched << url.toString();
            return true;
        };
    }
    // The page as a browser gets it from the local server: status and body.
    std::pair<int, QString> fetch(const QString &address) {
        // A plain request from outside the application, as a browser would send it. The
        // certificate authorities are taken from the path in HARBINET_ACCOUNT_CA and set for this
        // one request. The reply belongs to the caller and is deleted before the manager goes.
        // Without an HTTP answer the status reads as 0.
        QNetworkAccessManager net;
        QNetworkRequest request{QUrl(address)};
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("HARBINET_ACCOUNT_CA")));
        request.setSslConfiguration(ssl);
        QNetworkReply *reply = net.get(request);
        pumpUntil([&] { return reply->isFinished(); });
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString body = QString::fromUtf8(reply->readAll());
        delete reply;
        return {status, body};
    }

    // Built with the fixture, so the account server is up before a window starts. scenario() is
    // static because it is called while the object is still being set up.
    MainWindowAccount account{scenario()};
};

TEST_F(AccountTabStartup, TheAccountAndMyAppCardsFollowTheLogin) {
    ASSERT_NE(start(), nullptr);
    fakeBrowser();
    ASSERT_NE(tabOf(SettingsTabKey::account), nullptr);
    EXPECT_EQ(buttonText("accountAction"), QStringLiteral("로그인"));
    EXPECT_EQ(shownChild(root(), QStringLiteral("changeAccountPassword")), nullptr) << "logged out: the login button only";
    EXPECT_EQ(shownChild(root(), QStringLiteral("useInfo")), nullptr);

    logInThroughTheTab("accountAction");
    // The tab has not been opened again since the click on its button. The name appearing in it
    // shows that the card listens to the login and does not just read it when it is built.
    auto *name = find<QLabel>(QStringLiteral("useInfo"));
    ASSERT_NE(name, nullptr) << "the card follows the login without being opened again";
    EXPECT_EQ(name->text(), QStringLiteral("사용자 이름: demo"));
    EXPECT_EQ(buttonText("accountAction"), QStringLiteral("로그아웃"));
    EXPECT_EQ(buttonText("changeAccountPassword"), QStringLiteral("계정 암호 변경"));
    find<QAbstractButton>(QStringLiteral("changeAccountPassword"))->click();
    ASSERT_EQ(launched.size(), 1);
    // Changing the password is done on the account's site. The application hands the address to
    // the browser and shows no dialog of its own.
    EXPECT_EQ(launched[0], accountPasswordLoginUrl().toString()) << "the account site's password page, in the browser";

    ASSERT_NE(tabOf(SettingsTabKey::myapp), nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("myAppText"))->text(), QStringLiteral("나만의 앱 관리 페이지로 이동하여 설정을 변경할 수 있습니다."));
    EXPECT_NE(shownChild(root(), QStringLiteral("openManagementPage")), nullptr);

    // Logged out from the Account tab: both cards take their logged-out form.
    ASSERT_NE(tabOf(SettingsTabKey::account), nullptr);
    find<QAbstractButton>(QStringLiteral("accountAction"))->click();
    QWidget *confirm = find(QStringLiteral("logoutDialog"));
    ASSERT_NE(confirm, nullptr);
    // The confirmation's buttons are told apart by their text, and the one for OK is pressed.
    // Until then the user is still logged in.
    for (auto *button : confirm->findChildren<QAbstractButton *>())
        if (button->text() == QStringLiteral("확인")) button->click();
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return buttonText("accountAction") == QStringLiteral("로그인");
    }));
    EXPECT_EQ(shownChild(root(), QStringLiteral("useInfo")), nullptr);
    EXPECT_EQ(shownChild(root(), QStringLiteral("changeAccountPassword")), nullptr);
    ASSERT_NE(tabOf(SettingsTabKey::myapp), nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("myAppText"))->text(), QStringLiteral("나만의 앱 기능을 사용하시려면 로그인이 필요합니다."));
    EXPECT_EQ(buttonText("myAppLogin"), QStringLiteral("로그인"));
    // The second login comes from the other tab. It has to reach the My App card in the same way
    // as the first one reached the Account card.
    logInThroughTheTab("myAppLogin");
    ASSERT_NE(find(QStringLiteral("openManagementPage")), nullptr) << "a login from the My App tab turns it over";
}

TEST_F(AccountTabStartup, TheManagementPageOpensInTheBrowserWithTheTokenThatNoLogNames) {
    ASSERT_NE(start(), nullptr);
    fakeBrowser();
    ASSERT_TRUE(logInThroughLoginDialog(root(), QStringLiteral("demo"), QStringLiteral("pw-tab-2291")));
    ASSERT_NE(tabOf(SettingsTabKey::myapp), nullptr);
    // The token comes from the local option written by the login. It has to be there, or the
    // searches for it further down would look for an empty text and say nothing.
    const QString token = core().mainGetLocalOption(QStringLiteral("access_token")).value_or(QString());
    ASSERT_FALSE(token.isEmpty());
    const QString page = account.url() + QStringLiteral("/api/custom_app");
    find<QAbstractButton>(QStringLiteral("openManagementPage"))->click();
    // The address is compared as a whole: the page, then the token as its single query value. The
    // fake browser sends no request itself, so the server has not been asked yet.
    ASSERT_EQ(launched, QStringList{page + QStringLiteral("?token=") + token});
    for (const QString &line : harness.log().lines()) EXPECT_FALSE(line.contains(token)) << line.toStdString();

    // The local server serves the page to the token's user and logs the query's names only.
    const auto [status, body] = fetch(launched[0]);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(body.contains(QStringLiteral("demo"))) << body.toStdString();
    // An unknown token and a missing one are both turned away with 401, so the 200 above is owed
    // to the token.
    EXPECT_EQ(fetch(page + QStringLiteral("?token=at-unknown")).first, 401);
    EXPECT_EQ(fetch(page).first, 401);
    int served = 0;
    // The server keeps just the names from a query. Two of the three fetches show "token" and the
    // one without a query shows nothing. The value must not turn up in any recorded request,
    // whatever its path.
    for (const auto &request : account.server().requests()) {
        EXPECT_EQ(request.query.find(token.toStdString()), std::string::npos) << request.path;
        if (request.path == "/api/custom_app") {
            ++served;
            EXPECT_TRUE(request.query == "token" || request.query.empty()) << request.query;
        }
    }
    EXPECT_EQ(served, 3);

    // Cannot be opened: the toast names the page without the token.
    canOpen = false;
    find<QAbstractButton>(QStringLiteral("openManagementPage"))->click();
    auto *toast = find<QLabel>(QStringLiteral("toast"));
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), QStringLiteral("페이지를 열 수 없습니다: ") + page);
    EXPECT_EQ(launched.size(), 1);

    // No stored token: the page alone.
    canOpen = true;
    // With the token removed the address has no query at all, not one with an empty value. The
    // page itself then decides what to show.
    ASSERT_TRUE(await(core().mainSetLocalOption(QStringLiteral("access_token"), QString())).has_value());
    find<QAbstractButton>(QStringLiteral("openManagementPage"))->click();
    EXPECT_EQ(launched.last(), page);
}

// A login started from the Account tab waits on its dialog: the tab, or the whole window,
// ends meanwhile and the login touches neither.
TEST_F(AccountTabStartup, ALoginFromTheTabOutlivesItsOwner) {
    for (const bool window : {true, false}) {
        SCOPED_TRACE(window ? "the window ends" : "the settings tab closes");
        ASSERT_NE(start(), nullptr);
        ASSERT_NE(tabOf(SettingsTabKey::account), nullptr);
        find<QAbstractButton>(QStringLiteral("accountAction"))->click();
        ASSERT_NE(find(QStringLiteral("loginDialog")), nullptr);
        if (window) {
            // The first window ends with the dialog still open. The new window must come up logged
            // out and show nothing of the login that was given up.
            ASSERT_NE(start(), nullptr);
            ASSERT_NE(tabOf(SettingsTabKey::account), nullptr);
            EXPECT_EQ(buttonText("accountAction"), QStringLiteral("로그인"));
            continue;
        }
        tabs().closeBy(QStringLiteral("Settings"));
        ASSERT_TRUE(pumpUntil([&] {
            settle();
            return settingsPage() == nullptr;
        }));
        // The dialog belongs to the window and is still there after the settings tab has closed.
        // The login is finished in it, and a newly opened Account tab then shows the logged-in
        // state.
        QTest::keyClicks(shownChild(root(), QStringLiteral("username"))->findChild<QLineEdit *>(), QStringLiteral("demo"));
        QTest::keyClicks(shownChild(root(), QStringLiteral("password"))->findChild<QLineEdit *>(), QStringLiteral("pw-tab-2291"));
        shownChild<QAbstractButton>(root(), QStringLiteral("loginButton"))->click();
        ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("accountLogout")) != nullptr; })) << "the login still ends";
        ASSERT_NE(tabOf(SettingsTabKey::account), nullptr);
        EXPECT_EQ(buttonText("accountAction"), QStringLiteral("로그아웃"));
    }
}

}  // namespace

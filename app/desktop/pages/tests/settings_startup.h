// The started main window with its settings tab, as the settings tests drive it: the
// core's state before the start, opening a tab through switch2page, finding shown
// children once the posted steps ran, unlocking through the lock bar, reading options.
#pragma once

#include "app/desktop/pages/desktop_setting_page.h"
#include "app/desktop/pages/desktop_setting_safety.h"
#include "app/desktop/pages/desktop_tab_page.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/login_steps.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>

#include <gtest/gtest.h>

// Delivers the deferred deletions explicitly, because ordinary event processing can leave
// deleteLater() objects waiting for an outer event loop. Without this, a closed dialog or a
// replaced view could still be found as a child.
inline void settle() {
    drainPosted();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A test calls writeState() first if it needs a given state, then start(), and only then the
// accessors and finders. The finders return null when their wait ends without a match, so tests
// assert on the pointer before using it.
class SettingsStartup : public ::testing::Test {
protected:
    // The core's state before the window starts.
    void writeState(const nlohmann::json &state) {
        QFile file(QDir(qEnvironmentVariable("HARBINET_CORE_DIR")).filePath(QStringLiteral("core-state.json")));
        // A failed assertion leaves only this helper: the failure is recorded, but the calling
        // test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(state.dump()));
    }
    QWidget *start() {
        QWidget *root = harness.start({}).root;
        settle();
        return root;
    }
    QWidget *root() const { return harness.root(); }
    DependencyRegistry &registry() const { return harness.context()->registry; }
    bridge::HarbinetImpl &core() const { return harness.context()->hub.ffiBind(); }
    // Dereferenced without a check, so the window must have registered its controller before this
    // is called.
    DesktopTabController &tabs() const { return **registry().find<DesktopTabController>(); }
    DesktopSettingPage *settingsPage() const {
        return dynamic_cast<DesktopSettingPage *>(tabs().pageByKey(QStringLiteral("Settings")));
    }
    DesktopSettingPage *open(SettingsTabKey key) {
        DesktopSettingPage::switch2page(registry(), key);
        DesktopSettingPage *page = nullptr;
        // If the wait runs out, page keeps what the last turn found, which is null or a page that
        // is not visible yet.
        pumpUntil([&] {
            settle();
            page = settingsPage();
            return page && page->isVisible();
        });
        return page;
    }
    _Safety *safety() {
        DesktopSettingPage *page = open(SettingsTabKey::safety);
        return page ? dynamic_cast<_Safety *>(page->tabView(SettingsTabKey::safety)) : nullptr;
    }
    // Waits for the child to appear. To check that something is absent, call shownChild()
    // directly, since this would first wait out its full time.
    template <class W = QWidget>
    W *find(const QString &name) const {
        W *found = nullptr;
        pumpUntil([&] {
            settle();
            return (found = shownChild<W>(root(), name)) != nullptr;
        });
        return found;
    }
    QCheckBox *boxOf(const QString &rowName) const {
        QWidget *row = find(rowName);
        return row ? row->findChild<QCheckBox *>(QStringLiteral("box")) : nullptr;
    }
    // Opens a locked tab and unlocks it through its lock bar with the super-user check granted.
    template <class Tab>
    Tab *unlockedTab(SettingsTabKey key) {
        core::control::setReply("main_check_super_user_permission", core::control::Reply::ofValue(true));
        DesktopSettingPage *page = open(key);
        Tab *tab = page ? dynamic_cast<Tab *>(page->tabView(key)) : nullptr;
        if (!tab) return nullptr;
        // Without an unlock button the click is skipped and the wait below decides: a tab that is
        // already unlocked is returned, a locked one gives null.
        if (auto *unlock = find<QAbstractButton>(QStringLiteral("unlock"))) unlock->click();
        if (!pumpUntil([&] { return !tab->locked(); })) return nullptr;
        settle();
        return tab;
    }
    _Safety *unlockedSafety() { return unlockedTab<_Safety>(SettingsTabKey::safety); }
    // "?" stands for no value, so a test can tell that from an option that is empty.
    QString mainOption(const char *key) const { return core().mainGetOptionSync(QLatin1String(key)).value_or(QStringLiteral("?")); }
    int calls(const std::string &operation) const {
        int n = 0;
        for (const auto &call : core::control::journal()) n += call.operation == operation;
        return n;
    }

    // A field of the open set-password dialog.
    QLineEdit *dialogField(const char *name) const {
        // Looks once without waiting, so the dialog must be open already. The name belongs to a
        // widget around the line edit, which is why the edit is searched for inside it.
        QWidget *dialog = shownChild(root(), QStringLiteral("setPasswordDialog"));
        QWidget *field = dialog ? dialog->findChild<QWidget *>(QLatin1String(name)) : nullptr;
        return field ? field->findChild<QLineEdit *>() : nullptr;
    }

    StartupHarness harness;
};

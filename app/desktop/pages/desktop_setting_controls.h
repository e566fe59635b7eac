// The controls every settings tab is built from: the option check box, the titled card,
// the button, the indented labelled row and the lock bar, beside what the tabs use of
// their window (`SettingsServices`) and the scrolling frame of a tab that rebuilds itself.
// Views are owned by their Qt parents; UI thread only.
#pragma once

#include "app/account/views/login_dialogs.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/settings_dialogs.h"
#include "app/generated_bridge/bridge_generated.h"

#include <QCheckBox>
#include <QFrame>
#include <QIcon>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class CommonHelpers;
class DependencyRegistry;
class QLabel;
class QVBoxLayout;
class ServerModel;
struct SafetyServices;
class UiTimers;

// What the settings tabs use of their window; the main window's start-up registers it.
struct SettingsServices {
    bridge::HarbinetImpl *core = nullptr;
    CommonHelpers *helpers = nullptr;
    QPointer<OverlayDialogManager> dialogs{};
    DependencyRegistry *registry = nullptr;
    UiTimers *timers = nullptr;
    QPointer<ServerModel> server{};
    // The registration card's services; none: the Security tab has no registration card.
    std::shared_ptr<SafetyServices> safety{};
    // The General tab's window steps: the theme ("light", "dark", "system"), the whole
    // window again, every window again, the account's login and name, the folder picker
    // (none: nothing picked) and opening a folder in the system.
    std::function<QCoro::Task<>(QString mode)> changeDarkMode{};
    std::function<void()> reloadCurrentWindow{};
    std::function<QCoro::Task<>()> reloadAllWindows{};
    std::function<QCoro::Task<bool>()> loginDialog{};
    std::function<QString()> userName{};
    // Whether a user is logged in, and the account's logout against the API server given
    // (the server dialog's change of API server).
    std::function<bool()> isLoggedIn{};
    std::function<QCoro::Task<>(QString apiServer)> logOut{};
    std::function<void(QString start, std::function<void(std::optional<QString> picked)> done)> pickFolder{};
    std::function<void(QString folder)> openFolder{};
    // The account's login as the home page has it (its user model, whose name the Account
    // and My App tabs follow); no model without an account side.
    LoginContext login{};
    // Whether an address can be opened outside App, and opening it there (the browser):
    // false when it could not. None: nothing can be opened.
    std::function<bool(const QUrl &)> canLaunchUrl{};
    std::function<bool(const QUrl &)> launchUrl{};

    const WindowUi &ui() const;
    QString tr(const QString &text) const { return ui().translated(text); }
    SettingDialogs dialogContext() const;
};

// A row of a check box and its label bound to one boolean option. The box shows the
// option (negated with `reverse`, or `fakeValue` when given, which makes it inert), writes
// each change and then shows the value read back.
struct OptionCheckBoxOptions {
    std::function<void(bool fresh)> update{};
    bool reverse = false;
    bool enabled = true;
    std::optional<bool> fakeValue{};
    bool isServer = true;
    std::function<bool()> optGetter{};
    // Writes the key's new value; it must not capture what a rebuild deletes.
    std::function<QCoro::Task<>(QString key, bool value)> optSetter{};
};

class _OptionCheckBox : public QWidget {
    Q_OBJECT
public:
    _OptionCheckBox(const SettingsServices &services, const QString &label, QString key, OptionCheckBoxOptions options = {},
                    QWidget *parent = nullptr);
    QCheckBox *box() const { return m_box; }
    QLabel *label() const { return m_label; }
    const QString &key() const { return m_key; }
    bool active() const { return m_active; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool read() const;
    void changed(bool value);
    QCoro::Task<> write(bool value);

    const SettingsServices &m_services;
    QString m_key;
    OptionCheckBoxOptions m_options;
    QCheckBox *m_box{};
    QLabel *m_label{};
    bool m_active = false;
};

// A card at most 540 wide: the translated title in 20 px, then the children one under the other.
QFrame *_Card(const SettingsServices &services, const QString &title, const QList<QWidget *> &children, QWidget *parent = nullptr);
inline constexpr int kCardMaxWidth = 540;
inline constexpr int kCardTitlePx = 20;
inline constexpr int kCardPadding = 16;

struct ButtonOptions {
    bool enabled = true;
    QString style{};
    QString tip{};
};
// A raised button with the translated label; no action unless enabled.
QPushButton *_Button(const SettingsServices &services, const QString &label, std::function<void()> onPressed,
                     const ButtonOptions &options = {}, QWidget *parent = nullptr);

// The translated label, ": ", a gap of 10 and the child, indented 48 under the row it
// depends on; the label is greyed when not enabled.
QWidget *_SubLabeledWidget(const SettingsServices &services, const QString &label, QWidget *child, bool enabled,
                           QWidget *parent = nullptr);
inline constexpr int kSubRowIndent = 48;

// A padlock, which the style has not: a body and a shackle in the colour given.
QIcon securityIcon(const QColor &colour);

// The lock bar, shown only while `locked`: one button that unlocks with the unlock PIN or,
// when none is set, with the super-user permission, then runs `onUnlock`. Null when not locked.
QWidget *_lock(const SettingsServices &services, bool locked, const QString &label, std::function<void()> onUnlock,
               QWidget *parent = nullptr);
// The unlock flow itself, as the lock bar's button runs it.
QCoro::Task<> unlockSettings(SettingsServices services, std::function<void()> onUnlock);

// Runs `step` after the current event, so that a control may ask for it from its own
// handler; asks made while one waits run it once.
void runQueuedOnce(QObject *owner, bool &queued, std::function<void()> step);

// A settings tab's scrolling frame. `build` fills a fresh column; `rebuild` replaces the
// column after the current event, keeping the scroll position, so a control may ask for
// it from its own handler.
class SettingsTab : public QScrollArea {
public:
    explicit SettingsTab(const SettingsServices &services, QWidget *parent = nullptr);
    void rebuild();
    const SettingsServices &services() const { return m_services; }

protected:
    // Builds the whole tab once now; the constructor of the concrete tab calls it.
    void buildNow();
    virtual void build(QVBoxLayout *column) = 0;
    // Called before the old column goes: a child to keep across rebuilds is taken out here.
    virtual void beforeRebuild() {}

private:
    const SettingsServices &m_services;
    bool m_rebuildQueued = false;
};

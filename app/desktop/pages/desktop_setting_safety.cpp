/*
 * Builds the security settings as a column of cards and writes the user's choices to the core or
 * the server model. Builds read the stored values, and most writes end in a rebuild, so that the
 * widgets show what was stored and not what was clicked. While the tab is locked its controls are
 * disabled and the cards are blocked as a whole; unlocking rebuilds them. The password card
 * rebuilds by itself at the server model's notices, and the registration card is kept and moved
 * from one build to the next. Writes are coroutines that may outlast the widgets that started
 * them, so they check guarded pointers after each wait before touching the tab or the model. The
 * core pointer must not be null, as the constructor already uses it.
 */
#include "app/desktop/pages/desktop_setting_safety.h"

#include "app/common/views/custom_password.h"
#include "app/common/views/setting_widgets.h"
#include "app/common/views/toast.h"
#include "app/common/widgets.h"
#include "app/desktop/pages/desktop_setting_change_id.h"
#include "app/desktop/pages/desktop_setting_two_factor.h"
#include "app/desktop/pages/safety_page.h"
#include "app/models/options.h"
#include "app/models/session/server_model.h"
#include "app/utils/alive.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcSafetyTab, "app.settings.safety")

const QString kAccessMode = QStringLiteral("access-mode");
const QString kDirectServer = QStringLiteral("direct-server");
const QString kDirectPort = QStringLiteral("direct-access-port");
const QString kWhitelist = QStringLiteral("whitelist");
const QString kAutoDisconnect = QStringLiteral("allow-auto-disconnect");
const QString kAutoDisconnectTimeout = QStringLiteral("auto-disconnect-timeout");
// Minutes, as stored. The first entry is both what the box shows for an unlisted value and what
// `switchAutoDisconnect` writes in its place, so the two agree.
const QStringList kTimeouts{QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30"),
                            QStringLiteral("40"), QStringLiteral("50"), QStringLiteral("60")};
constexpr int kPortFieldWidth = 95;
constexpr int kTimeoutBoxWidth = 105;
constexpr int kLabelPx = 15;
constexpr int kComboIndent = 15;
constexpr int kNumericIndent = 43;
constexpr int kLengthGap = 10;
const QColor kWarningAmber(0xFFFFB300);

// One checkbox of the permissions card: the text to show and the option it reads and writes.
struct Permission {
    const char *label;
    const char *key;
};
// The order here is the order of the rows on the card.
constexpr Permission kPermissions[] = {
    {"Enable keyboard/mouse", "enable-keyboard"},
    {"Enable clipboard", "enable-clipboard"},
    {"Enable file transfer", "enable-file-transfer"},
    {"Enable audio", "enable-audio"},
    {"Enable camera", "enable-camera"},
    {"Enable terminal", "enable-terminal"},
    {"Enable TCP tunneling", "enable-tunnel"},
    {"Enable remote restart", "enable-remote-restart"},
    {"Enable recording session", "enable-record-session"},
    {"Enable remote configuration modification", "allow-remote-config-modification"},
};

// `enabled` only greys the text; whether a tap does anything is decided by the `TapRow` around it.
QLabel *rowLabel(const SettingsServices &services, const QString &text, bool enabled, QWidget *parent) {
    auto *label = new QLabel(services.tr(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(kLabelPx);
    label->setFont(font);
    label->setEnabled(enabled);
    return label;
}

// A row that runs its action when tapped anywhere while `tappable`.
class TapRow : public QWidget {
public:
    // Installs the horizontal layout that `row()` casts to, so the layout must not be replaced by
    // one of another type.
    TapRow(std::function<void()> onTap, bool tappable) : m_onTap(std::move(onTap)), m_tappable(tappable) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
    }
    QHBoxLayout *row() const { return static_cast<QHBoxLayout *>(layout()); }

protected:
    // Acts on the release and only inside the row, so a press can be called off by dragging away
    // before letting go. The callback runs last, after which no member is used.
    void mouseReleaseEvent(QMouseEvent *event) override {
        QWidget::mouseReleaseEvent(event);
        if (m_tappable && m_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onTap();
    }

private:
    std::function<void()> m_onTap;
    bool m_tappable;
};

// Key and value are taken by value because they must live in the coroutine's frame across the
// wait. A failure is logged and not returned, so callers go on and rebuild from whatever is
// stored.
QCoro::Task<> writeOption(bridge::HarbinetImpl *core, QString key, QString value) {
    const auto written = co_await core->mainSetOption(key, value);
    if (!written) qCWarning(lcSafetyTab).noquote() << "writing" << key << "failed:" << written.error().toString();
}

// The child indented; filling the row, or at its own width when not `fill`.
QWidget *indentedBy(QWidget *child, int left, bool fill = true) {
    // Made without a parent; the layout the caller adds it to takes it over.
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(left, 0, 0, 0);
    row->addWidget(child, fill ? 1 : 0);
    if (!fill) row->addStretch(1);
    return holder;
}

// The guard is checked again after the wait, because the model may be gone by then.
QCoro::Task<> switchNumeric(QPointer<ServerModel> server) {
    if (!server) co_return;
    co_await server->switchAllowNumericOneTimePassword();
    // The model's flag follows at once, so that the box reads it back.
    if (server) co_await server->updatePasswordModel();
}

// Returns false when the model is already gone, so the dialog learns that nothing was stored.
QCoro::Task<bool> storePermanentPassword(QPointer<ServerModel> server, QString password) {
    if (!server) co_return false;
    co_return co_await server->setPermanentPassword(std::move(password));
}

// The lambda is not a coroutine itself: it passes its capture on as a parameter, which is copied
// into the coroutine's frame. The returned function may therefore be destroyed while a store is
// still running.
std::function<QCoro::Task<bool>(QString)> permanentPasswordStore(QPointer<ServerModel> server) {
    return [server](QString password) { return storePermanentPassword(server, std::move(password)); };
}

}  // namespace

// Other texts, the empty one included, count as custom, so an option that was never set needs no
// special case.
_AccessMode accessModeOf(const QString &stored) {
    if (stored == QLatin1String("full")) return _AccessMode::full;
    if (stored == QLatin1String("view")) return _AccessMode::view;
    return _AccessMode::custom;
}

// The tab starts locked when the core says it is installed. The registration card is created
// before `buildNow()`, which places it, and it shares `m_users` with the tab, so that a list
// loaded later reaches both.
_Safety::_Safety(const SettingsServices &services, QWidget *parent)
    : SettingsTab(services, parent), m_locked(services.core->mainIsInstalled().value_or(false)),
      m_users(std::make_shared<RegisteredUsers>()) {
    setObjectName(QStringLiteral("safety"));
    if (services.safety) m_registration = new SafetyPage(*services.safety, m_users);
    buildNow();
    // The tab shows at once and follows the list when it arrives.
    QCoro::connect(_loadRegisteredUsers(), this, [] {});
}

// Fetches the list, decodes it, puts it into the shared object and lets the registration card show
// it. Both a failed request and a list that cannot be decoded end in one warning and one toast,
// and the previous list stays.
QCoro::Task<> _Safety::_loadRegisteredUsers() {
    const QPointer<_Safety> self(this);
    if (!m_registration) co_return;
    const auto value = co_await m_registration->registeredUsersRequest(std::nullopt);
    if (!self) co_return;  // the tab went meanwhile
    // Starts out as the request's error and is replaced by the decoded list when there was a
    // value. A request failing with "x" thus reaches the check below as "x", just like a decoding
    // error.
    std::expected<QList<RegisteredUser>, QString> users = std::unexpected(value ? QString() : value.error());
    if (value) users = decodeRegisteredUsers(*value);
    if (!users) {
        qCWarning(lcSafetyTab).noquote() << "_loadRegisteredUsers failed: " + users.error();
        showToast(services().ui(), SafetyPage::kLoadFailed);
        co_return;
    }
    // Stored before `showUsers()`, since the card was given this same object.
    m_users->users = std::move(*users);
    if (m_registration) m_registration->showUsers();
    rebuild();
}

// Null when the services have no `safety` entry.
SafetyPage *_Safety::registration() const { return m_registration.data(); }

// The lock is a flag that the builds read, so clearing it takes effect only through the rebuild.
void _Safety::unlock() {
    m_locked = false;
    rebuild();
}

// Without a parent the card escapes the deletion of the old column. `build` must give it a parent
// again.
void _Safety::beforeRebuild() {
    // The registered users stay loaded: the card moves into the new column.
    if (m_registration) m_registration->setParent(nullptr);
}

// The lock bar stays outside the blocked cards, as it has to be clickable while they are not.
void _Safety::build(QVBoxLayout *column) {
    const QPointer<_Safety> self(this);
    if (QWidget *bar = _lock(services(), m_locked, QStringLiteral("Unlock Security Settings"), [self] {
            if (self) self->unlock();
        }))
        column->addWidget(bar);
    auto *cards = new QWidget;
    cards->setObjectName(QStringLiteral("securityCards"));
    auto *inner = new QVBoxLayout(cards);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(permissions());
    if (QWidget *card = password()) inner->addWidget(card);
    // The place for the registration card, which is added only after the others are wrapped: index
    // 2 after the permissions and password cards, or 1 when there is no password card.
    const int registrationAt = inner->count();
    inner->addWidget(tfa());
    inner->addWidget(changeId());
    inner->addWidget(more());
    // The cards made now are blocked whole while locked; the registration card, kept
    // across builds, is only held by the block of its parent and disabled itself, so
    // that it works again once unlocked.
    column->addWidget(preventMouseKeyBuilder(m_locked, cards));
    if (m_registration) {
        m_registration->setParent(cards);
        m_registration->setEnabled(!m_locked);
        inner->insertWidget(registrationAt, m_registration);
        // `setParent` hides a widget, so a card moved from the old column would stay invisible
        // without this.
        m_registration->show();
    }
}

// Full access makes the checkboxes show ticked and screen share makes them show unticked, whatever
// their own options hold. In custom mode `forced` stays empty and each box shows its own option.
QWidget *_Safety::permissions() {
    const SettingsServices &s = services();
    const _AccessMode mode = accessModeOf(s.core->mainGetOptionSync(kAccessMode).value_or(QString()));
    QString initialKey;
    std::optional<bool> forced;
    if (mode == _AccessMode::full) {
        initialKey = QStringLiteral("full");
        forced = true;
    } else if (mode == _AccessMode::view) {
        initialKey = QStringLiteral("view");
        forced = false;
    }
    const QPointer<_Safety> self(this);
    auto *combo = new ComboBox({s.helpers->defaultOptionAccessMode(), QStringLiteral("full"), QStringLiteral("view")},
                               {s.tr(QStringLiteral("Custom")), s.tr(QStringLiteral("Full Access")), s.tr(QStringLiteral("Screen Share"))},
                               initialKey,
                               [self](const QString &key) {
                                   // The combo box may outlive the tab's interest in it, so the
                                   // tab is checked before the write is started.
                                   if (self) QCoro::connect(self->setAccessMode(key), self.data(), [] {});
                               },
                               !m_locked && !s.helpers->isOptionFixed(kAccessMode));
    combo->setObjectName(QStringLiteral("accessMode"));
    QList<QWidget *> rows{combo};
    for (const Permission &p : kPermissions)
        rows << new _OptionCheckBox(s, QLatin1String(p.label), QLatin1String(p.key), {.enabled = !m_locked, .fakeValue = forced});
    QFrame *card = _Card(s, QStringLiteral("Permissions"), rows);
    card->setObjectName(QStringLiteral("permissionsCard"));
    return card;
}

// The rebuild is needed because the mode decides what the permission boxes show, not just the
// combo box.
QCoro::Task<> _Safety::setAccessMode(QString key) {
    const QPointer<_Safety> self(this);
    co_await writeOption(services().core, kAccessMode, key);
    if (self) rebuild();
}

// Without a server model there is no password card, and `build` leaves it out.
QWidget *_Safety::password() {
    if (!services().server) return nullptr;
    auto *card = new PasswordCard(this);
    return card;
}

// Keeps a plain pointer to the tab, which must outlive the card. The layout comes before
// `build()`, which adds its content to it.
PasswordCard::PasswordCard(_Safety *tab) : m_tab(tab) {
    setObjectName(QStringLiteral("passwordCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Every notice of the server model builds the card again from its values.
    if (ServerModel *server = m_tab->services().server) connect(server, &ServerModel::changed, this, &PasswordCard::rebuild);
    build();
}

// Several notices in a row lead to one build: of three, the first queues it and the other two find
// the flag set. The flag is cleared before building, so a notice raised during the build queues
// another. A queued call is dropped if the card is deleted first.
void PasswordCard::rebuild() {
    if (m_queued) return;
    m_queued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_queued = false;
            build();
        },
        Qt::QueuedConnection);
}

// Replaces the whole content from the model's current values. The handlers made here hold guarded
// pointers to the tab or the model, not to this card, whose widgets the next build replaces.
void PasswordCard::build() {
    const SettingsServices &s = m_tab->services();
    ServerModel *server = s.server;
    if (!server) return;
    // Hidden at once so that it takes no space beside the new content; deleted later so that a
    // handler still running in it can return.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    const bool locked = m_tab->locked();
    const QPointer<_Safety> tab(m_tab);
    const QPointer<ServerModel> model(server);
    const QStringList modes{QStringLiteral("password"), QStringLiteral("click"), QStringLiteral("password-click")};
    // An unknown mode is shown as "password-click", the last entry. This is for display only and
    // is not written back.
    const QString approve = modes.contains(server->approveMode()) ? server->approveMode() : modes.last();
    auto *combo = new ComboBox(modes,
                               {s.tr(QStringLiteral("Accept sessions via password")), s.tr(QStringLiteral("Accept sessions via click")),
                                s.tr(QStringLiteral("Accept sessions via both"))},
                               approve,
                               [model](const QString &mode) {
                                   // Bound to the model and not the tab: the choice is the model's
                                   // to store, and its notice then rebuilds this card.
                                   if (model) QCoro::connect(model->setApproveMode(mode), model.data(), [] {});
                               },
                               !locked && !s.helpers->isOptionFixed(QStringLiteral("approve-mode")));
    combo->setObjectName(QStringLiteral("approveMode"));
    QList<QWidget *> rows{indentedBy(combo, kComboIndent)};
    // Accepting by click alone uses no password, so the rows below are left out. An unknown mode
    // is not "click" and keeps them.
    if (server->approveMode() != QLatin1String("click")) {
        const QString method = server->verificationMethod();
        // Each flag is true unless the method names the other kind alone. "use-permanent-password"
        // gives false and true, "use-both-passwords" gives true and true.
        const bool oneTime = method != QLatin1String("use-permanent-password");
        const bool permanent = method != QLatin1String("use-temporary-password");
        // Stays empty while locked, so the radio rows have no action to run.
        std::function<void(const QString &)> choose;
        if (!locked)
            choose = [tab](const QString &m) {
                if (tab) QCoro::connect(tab->chooseVerificationMethod(m), tab.data(), [] {});
            };
        // The stored value doubles as the row's object name, which keeps the row findable whatever
        // the language of its label.
        const auto radio = [&](const char *label, const char *value) {
            auto *row = new _Radio(s.ui(), method, QLatin1String(label), choose, QLatin1String(value));
            row->setObjectName(QLatin1String(value));
            return row;
        };
        rows << radio("Use one-time password", "use-temporary-password");
        // The length matters only where a one-time password is in use.
        const bool lengthEnabled = oneTime && !locked;
        auto *lengths = new QWidget;
        auto *lengthRow = new QHBoxLayout(lengths);
        lengthRow->setContentsMargins(0, 0, 0, 0);
        lengthRow->setSpacing(kLengthGap);
        std::function<void(const QString &)> chooseLength;
        if (lengthEnabled)
            chooseLength = [tab](const QString &length) {
                if (tab) QCoro::connect(tab->chooseTemporaryPasswordLength(length), tab.data(), [] {});
            };
        // Lengths are compared as text, so the stored value must be exactly one of these for a
        // choice to show as selected.
        for (const char *length : {"6", "8", "10"}) {
            auto *choice = new _Radio(s.ui(), server->temporaryPasswordLength(), QLatin1String(length), chooseLength, QLatin1String(length));
            choice->setObjectName(QStringLiteral("length") + QLatin1String(length));
            choice->layout()->setContentsMargins(0, 0, 0, 0);
            lengthRow->addWidget(choice);
        }
        rows << _SubLabeledWidget(s, QStringLiteral("One-time password length"), lengths, lengthEnabled);
        const bool numericEnabled = oneTime && !locked && !s.helpers->isOptionFixed(QStringLiteral("allow-numeric-one-time-password"));
        // Reads and writes through the server model instead of the option directly, so the box
        // follows the model's flag. With the model gone it reads as unticked.
        auto *numeric = new _OptionCheckBox(s, QStringLiteral("Numeric one-time password"), QStringLiteral("allow-numeric-one-time-password"),
                                            {.enabled = numericEnabled,
                                             .optGetter = [model] { return model && model->allowNumericOneTimePassword(); },
                                             .optSetter = [model](QString, bool) { return switchNumeric(model); }});
        rows << indentedBy(numeric, kNumericIndent);
        rows << radio("Use permanent password", "use-permanent-password");
        // Copied into the button's handler, so an open dialog does not depend on this card, which
        // may be rebuilt behind it.
        SetPasswordDialogs dialogs{s.core, s.dialogs, permanentPasswordStore(model)};
        QPushButton *set = _Button(s, QStringLiteral("Set permanent password"), [dialogs] { setPasswordDialog(dialogs); },
                                   {.enabled = permanent && !locked});
        set->setObjectName(QStringLiteral("setPermanentPassword"));
        set->setStyleSheet(QStringLiteral("padding-left: 15px; padding-right: 15px;"));
        rows << indentedBy(set, kSubRowIndent, false);
        rows << radio("Use both passwords", "use-both-passwords");
    }
    // Kept so that the next build can find and remove it.
    m_content = _Card(s, QStringLiteral("Password"), rows);
    layout()->addWidget(m_content);
}

// Choosing the permanent password alone first checks that one is stored, and asks for it if not;
// the other methods are stored directly. The card keeps showing the old method until the model
// changes.
QCoro::Task<> _Safety::chooseVerificationMethod(QString method) {
    const QPointer<_Safety> self(this);
    if (method == QLatin1String("use-permanent-password")) {
        const auto stored = co_await services().core->mainGetPermanentPassword();
        if (!self) co_return;
        // A failed read counts as no password, so the dialog opens in that case too.
        if (stored.value_or(QString()).isEmpty()) {
            // The method changes only once a permanent password is stored.
            const SettingsServices &s = services();
            // The callback stores the method the user first chose. If the dialog ends without
            // calling it, the method stays as it was.
            setPasswordDialog({s.core, s.dialogs, permanentPasswordStore(s.server)}, [self, method] {
                if (self) QCoro::connect(self->storeVerificationMethod(method), self.data(), [] {});
            });
            co_return;
        }
    }
    co_await storeVerificationMethod(method);
}

// The model is refreshed after the write so that its values, and through its notice the password
// card, follow. The tab is not used after the first wait, so only the model is guarded.
QCoro::Task<> _Safety::storeVerificationMethod(QString method) {
    const QPointer<ServerModel> server = services().server;
    if (!server) co_return;
    co_await server->setVerificationMethod(method);
    if (server) co_await server->updatePasswordModel();
}

// Same order as for the method: store, then refresh the model, which the length buttons are built
// from.
QCoro::Task<> _Safety::chooseTemporaryPasswordLength(QString length) {
    const QPointer<ServerModel> server = services().server;
    if (!server) co_return;
    co_await server->setTemporaryPasswordLength(length);
    if (server) co_await server->updatePasswordModel();
}

// The card reports a change through the callback, and the rebuild then makes it again from the
// stored state.
QWidget *_Safety::tfa() {
    const QPointer<_Safety> self(this);
    return secondFactorCard(services(), m_locked, [self] {
        if (self) self->rebuild();
    });
}

QWidget *_Safety::changeId() { return new ChangeIdCard(services(), m_locked); }

// Some rows exist only in certain states: the port while direct access is on, and the connection
// window option and the PIN only when installed.
QWidget *_Safety::more() {
    const SettingsServices &s = services();
    const bool enabled = !m_locked;
    const QPointer<_Safety> self(this);
    QList<QWidget *> rows;
    // The label says deny while the option says enable, so the box is reversed: with the option on
    // it is unticked.
    rows << new _OptionCheckBox(s, QStringLiteral("Deny LAN discovery"), QStringLiteral("enable-lan-discovery"),
                                {.reverse = true, .enabled = enabled});
    // Switching this adds or removes the port row below, which takes a rebuild.
    rows << new _OptionCheckBox(s, QStringLiteral("Enable direct IP access"), kDirectServer,
                                {.update = [self](bool) {
                                     if (self) self->rebuild();
                                 },
                                 .enabled = enabled});
    if (s.helpers->mainGetBoolOptionSync(kDirectServer)) rows << directIp();
    rows << whitelist();
    rows << autoDisconnect();
    const bool installed = s.core->mainIsInstalled().value_or(false);
    if (installed) {
        rows << new _OptionCheckBox(s, QStringLiteral("allow-only-conn-window-open-tip"), QStringLiteral("allow-only-conn-window-open"),
                                    {.enabled = enabled});
        rows << unlockPin();
    }
    QFrame *card = _Card(s, QStringLiteral("Security"), rows);
    card->setObjectName(QStringLiteral("securityCard"));
    return card;
}

// The port is written only by Apply, which is enabled by an edit and disabled again by the press.
QWidget *_Safety::directIp() {
    const SettingsServices &s = services();
    const bool fixed = s.helpers->isOptionFixed(kDirectPort);
    // The row is only built while direct access is on.
    const bool editable = !m_locked && !fixed;
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("directPort"));
    field->setFixedWidth(kPortFieldWidth);
    field->setPlaceholderText(QStringLiteral("21118"));
    // With nothing stored the field is empty and shows the placeholder.
    field->setText(s.core->mainGetOptionSync(kDirectPort).value_or(QString()));
    // Matches 0 to 65535 without leading zeros: "65535" fits the last branch, while "65536" and
    // "080" fit none. Static, so the pattern is set up once for later builds.
    static const QRegularExpression port(QStringLiteral(
        "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])$"));
    field->setValidator(new QRegularExpressionValidator(port, field));
    field->setEnabled(editable);
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(field);
    bridge::HarbinetImpl *core = s.core;
    // The field and this button are both children of the holder, so the plain pointers hold for as
    // long as a press can happen. The button is looked up by name because its own variable is not
    // yet set where the lambda is made.
    QPushButton *apply = _Button(s, QStringLiteral("Apply"), [field, core, holder] {
        holder->findChild<QPushButton *>(QStringLiteral("applyPort"))->setEnabled(false);
        QCoro::connect(writeOption(core, kDirectPort, field->text()), holder, [] {});
    });
    apply->setObjectName(QStringLiteral("applyPort"));
    apply->setEnabled(false);
    // `textEdited` is sent for the user's typing and not for `setText`, so filling in the stored
    // port does not enable Apply.
    if (editable) connect(field, &QLineEdit::textEdited, apply, [apply] { apply->setEnabled(true); });
    row->addWidget(apply);
    return _SubLabeledWidget(s, QStringLiteral("Port"), holder, editable);
}

// Ticked means that the stored list is not empty; there is no switch of its own. A click on the
// box or the row opens the list's dialog.
QWidget *_Safety::whitelist() {
    const SettingsServices &s = services();
    const bool fixed = s.helpers->isOptionFixed(kWhitelist);
    const bool inUse = s.helpers->whitelistNotEmpty();
    auto *box = new QCheckBox;
    box->setObjectName(QStringLiteral("box"));
    box->setChecked(inUse);
    box->setEnabled(!m_locked && !fixed);
    auto *warning = new QLabel;
    warning->setObjectName(QStringLiteral("whitelistWarning"));
    warning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    warning->setStyleSheet(QStringLiteral("color: %1;").arg(kWarningAmber.name()));
    warning->setVisible(inUse);
    const QPointer<QCheckBox> shownBox(box);
    const QPointer<_Safety> self(this);
    CommonHelpers *helpers = s.helpers;
    const SettingDialogs dialogs = s.dialogContext();
    // Shared by the row and the box. It holds copies and guarded pointers, because the dialog can
    // stay open across a rebuild that deletes this row.
    const auto open = [dialogs, helpers, shownBox, self] {
        // The tab may have been built again while the dialog was open: the row it shows
        // now reads the stored list, not the box of the click.
        const auto follow = [self] {
            if (self) self->rebuild();
        };
        // Starting the dialog returns at its first wait, so the box below is put back while the
        // dialog is still open.
        if (dialogs.dialogs) QCoro::connect(changeWhiteList(dialogs, follow), dialogs.dialogs.data(), [] {});
        // The box shows the stored list, never the click.
        if (shownBox) shownBox->setChecked(helpers->whitelistNotEmpty());
    };
    auto *row = new TapRow(open, !m_locked);
    row->setObjectName(QStringLiteral("whitelistRow"));
    row->setToolTip(s.tr(QStringLiteral("whitelist_tip")));
    // `clicked` is sent for user clicks only. The `setChecked` inside `open` therefore does not
    // open a second dialog, as it would with `toggled`.
    connect(box, &QCheckBox::clicked, row, [open] { open(); });
    row->row()->addWidget(box);
    row->row()->addWidget(warning);
    row->row()->addWidget(rowLabel(s, QStringLiteral("Use IP Whitelisting"), !m_locked, row), 1);
    return row;
}

// The box sends its new state and the rest of the row sends the opposite of the state at this
// build, which is the same thing: with the switch on, both ask for false.
QWidget *_Safety::autoDisconnect() {
    const SettingsServices &s = services();
    const bool on = s.helpers->mainGetBoolOptionSync(kAutoDisconnect);
    const QString stored = s.core->mainGetOptionSync(kAutoDisconnectTimeout).value_or(QString());
    const bool active = !m_locked && !s.helpers->isOptionFixed(kAutoDisconnect);
    const QPointer<_Safety> self(this);
    const auto toggle = [self](bool value) {
        if (self) QCoro::connect(self->switchAutoDisconnect(value), self.data(), [] {});
    };
    auto *box = new QCheckBox;
    box->setObjectName(QStringLiteral("box"));
    box->setChecked(on);
    box->setEnabled(active);
    auto *row = new TapRow([toggle, on] { toggle(!on); }, active);
    row->setObjectName(QStringLiteral("autoDisconnectRow"));
    connect(box, &QCheckBox::clicked, row, toggle);
    row->row()->addWidget(box);
    row->row()->addWidget(rowLabel(s, QStringLiteral("auto_disconnect_option_tip"), !m_locked, row));
    // The timeout is offered only while the switch is on. The keys stay bare numbers and only the
    // shown text gets the unit: "10" appears as "10 min".
    if (on) {
        QStringList shown;
        for (const QString &key : kTimeouts) shown << key + QStringLiteral(" min");
        auto *combo = new ComboBox(kTimeouts, shown, kTimeouts.contains(stored) ? stored : kTimeouts.first(),
                                   [self](const QString &key) {
                                       if (self) QCoro::connect(self->setAutoDisconnectTimeout(key), self.data(), [] {});
                                   },
                                   !m_locked && !s.helpers->isOptionFixed(kAutoDisconnectTimeout));
        combo->setObjectName(QStringLiteral("autoDisconnectTimeout"));
        combo->setFixedWidth(kTimeoutBoxWidth);
        row->row()->addWidget(combo);
    }
    row->row()->addStretch(1);
    return row;
}

// The core and helpers are copied before the first wait, since the tab itself may be gone after
// it.
QCoro::Task<> _Safety::switchAutoDisconnect(bool on) {
    const QPointer<_Safety> self(this);
    bridge::HarbinetImpl *core = services().core;
    CommonHelpers *helpers = services().helpers;
    // The switch is written even when the tab closes after the timeout: only the window's
    // end stops it, and only the rebuild needs the tab.
    const Alive window(core, helpers);
    // A listed timeout is stored before the switch goes on, so that the switch does not take
    // effect with an unusable one. With "15" stored, turning it on first writes "10" and then the
    // switch; turning it off leaves the timeout alone.
    if (on && !kTimeouts.contains(core->mainGetOptionSync(kAutoDisconnectTimeout).value_or(QString()))) {
        co_await writeOption(core, kAutoDisconnectTimeout, kTimeouts.first());
        if (!window) co_return;
    }
    const auto written = co_await helpers->mainSetBoolOption(kAutoDisconnect, on);
    if (!written) qCWarning(lcSafetyTab).noquote() << "writing" << kAutoDisconnect << "failed:" << written.error().message;
    if (self) rebuild();
}

// Rebuilds even after a failed write, so the box returns to the stored timeout.
QCoro::Task<> _Safety::setAutoDisconnectTimeout(QString key) {
    const QPointer<_Safety> self(this);
    co_await writeOption(services().core, kAutoDisconnectTimeout, key);
    if (self) rebuild();
}

// Ticked means that a PIN is stored. The value is read once per build and shared by the copies of
// `open` below.
QWidget *_Safety::unlockPin() {
    const SettingsServices &s = services();
    auto pin = std::make_shared<QString>(s.core->mainGetUnlockPin().value_or(QString()));
    auto *box = new QCheckBox;
    box->setObjectName(QStringLiteral("box"));
    box->setChecked(!pin->isEmpty());
    // The PIN has no fixed state of its own; the whitelist's stands in for it.
    box->setEnabled(!m_locked && !s.helpers->isOptionFixed(kWhitelist));
    const QPointer<QCheckBox> shownBox(box);
    const QPointer<_Safety> self(this);
    const SettingDialogs dialogs = s.dialogContext();
    // The click has already flipped the box, so it is first put back to match the PIN; only a
    // rebuild after the dialog changes it.
    const auto open = [dialogs, pin, shownBox, self] {
        if (shownBox) shownBox->setChecked(!pin->isEmpty());
        // The row built again reads the stored PIN, whichever box the tab shows by then.
        changeUnlockPinDialog(dialogs, *pin, [self] {
            if (self) self->rebuild();
        });
    };
    auto *row = new TapRow(open, !m_locked);
    row->setObjectName(QStringLiteral("unlockPinRow"));
    // As with the whitelist, `clicked` keeps the `setChecked` in `open` from calling it again.
    connect(box, &QCheckBox::clicked, row, [open] { open(); });
    row->row()->addWidget(box);
    row->row()->addWidget(rowLabel(s, QStringLiteral("Unlock with PIN"), !m_locked, row), 1);
    return row;
}

/*
 * Shows the core's network options as rows of a card and writes changes back through the core.
 * Each build reads the options afresh, and the setters end in a rebuild, so a switch shows what is
 * stored and not what was clicked. Rows that depend on the server in use arrive later, when the
 * core has answered. The proxy dialog runs beside this: changeSocks5Proxy() loads the values into
 * a shared state, buildProxyDialog() makes widgets from it, and submitProxy() tests, stores and
 * closes. Coroutines can resume after their widgets are gone, so they check a QPointer before they
 * touch the page again.
 */
#include "app/desktop/pages/desktop_setting_network.h"

#include "app/common/views/dialog.h"
#include "app/common/views/server_settings_dialog.h"
#include "app/common/widgets.h"
#include "app/models/options.h"

#include <QAction>
#include <QCheckBox>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

Q_LOGGING_CATEGORY(lcNetworkTab, "app.settings.network")

const QString kHideServer = QStringLiteral("hide-server-settings");
const QString kHideProxy = QStringLiteral("hide-proxy-settings");
const QString kHideWebsocket = QStringLiteral("hide-websocket-settings");
const QString kAllowWebsocket = QStringLiteral("allow-websocket");
const QString kInsecureTlsFallback = QStringLiteral("allow-insecure-tls-fallback");
const QString kDisableUdp = QStringLiteral("disable-udp");
const QString kProxyUrl = QStringLiteral("proxy-url");
const QString kSchemeMark = QStringLiteral("://");
constexpr int kTitlePx = 15;
constexpr int kIconSize = 20;
constexpr int kHelpIconSize = 14;
constexpr int kTipDelayMs = 1000;
constexpr int kProxyLabelMinWidth = 140;
constexpr int kDialogTitlePx = 18;

// Shows `tip` at the pointer once it has rested on the watched widget for `delayMs`
// (0: at once), and takes it away when the pointer leaves.
class HoverTip : public QObject {
public:
    // The watched widget is the parent, so callers can write `new HoverTip(...)` without keeping
    // the pointer: it is deleted together with the widget.
    HoverTip(QWidget *watched, QString tip, int delayMs) : QObject(watched), m_watched(watched), m_tip(std::move(tip)) {
        // One tip per visit; entering again restarts the wait from the beginning.
        m_timer.setSingleShot(true);
        m_timer.setInterval(delayMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { QToolTip::showText(QCursor::pos(), m_tip, m_watched); });
        watched->setProperty("helpTip", m_tip);
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Enter) m_timer.start();
        if (event->type() == QEvent::Leave) {
            // Without the stop, a pointer that only brushed the widget would still get its tip
            // after it had left.
            m_timer.stop();
            QToolTip::hideText();
        }
        // The events are watched, not consumed: the widget still handles them itself.
        return false;
    }

private:
    QWidget *m_watched;
    QString m_tip;
    QTimer m_timer;
};

QPixmap helpIcon(const QWidget *near) {
    return near->style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(kHelpIconSize, kHelpIconSize);
}

// One row of the card: the leading icon, the title (with a help icon when it has a tip),
// an optional trailing control; a tap runs `onTap` while the row is enabled.
class ListTile : public QWidget {
public:
    // `trailing` may be null and `onTap` may be empty; a row with an empty `onTap` keeps the
    // normal cursor and ignores clicks. The title takes all the spare width, which pushes the
    // trailing control to the right edge.
    ListTile(const QIcon &icon, const QString &title, QWidget *trailing, const QString &tip, std::function<void()> onTap)
        : m_onTap(std::move(onTap)) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 6, 0, 6);
        auto *leading = new QLabel;
        leading->setPixmap(icon.pixmap(kIconSize, kIconSize));
        row->addWidget(leading);
        auto *titleRow = new QWidget;
        titleRow->setObjectName(QStringLiteral("titleRow"));
        auto *titleLayout = new QHBoxLayout(titleRow);
        titleLayout->setContentsMargins(0, 0, 0, 0);
        auto *text = new QLabel(title);
        text->setObjectName(QStringLiteral("title"));
        text->setTextFormat(Qt::PlainText);
        QFont font = text->font();
        font.setPixelSize(kTitlePx);
        text->setFont(font);
        titleLayout->addWidget(text);
        if (!tip.isEmpty()) {
            auto *help = new QLabel;
            help->setPixmap(helpIcon(this));
            titleLayout->addWidget(help);
            // Watches the title row and not the whole tile, so the tip does not come up over the
            // trailing control.
            new HoverTip(titleRow, tip, kTipDelayMs);
        }
        titleLayout->addStretch(1);
        row->addWidget(titleRow, 1);
        if (trailing) row->addWidget(trailing);
        if (m_onTap) setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        QWidget::mouseReleaseEvent(event);
        // A press that is dragged off the row before the release does nothing. The callback runs
        // last, so no member of the tile is used after it.
        if (isEnabled() && m_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

QFrame *divider() {
    auto *line = new QFrame;
    line->setObjectName(QStringLiteral("divider"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// `on` is the stored value and `active` says whether the user may change it; the two are
// independent, so a fixed option still shows its state.
QCheckBox *switchOf(bool on, bool active) {
    auto *box = new QCheckBox;
    box->setObjectName(QStringLiteral("switch"));
    box->setChecked(on);
    box->setEnabled(active);
    return box;
}

// Just the exact text "Y" counts as on. A failed read, an unset option, "N" or "y" are all off, so
// a settings row stays visible when the core can't answer.
bool isBuildinOn(bridge::HarbinetImpl *core, const QString &key) {
    return core->mainGetBuildinOption(key).value_or(QString()) == QLatin1String("Y");
}

// The two parts are translated separately, because each is a key of its own, and then joined by a
// blank line.
QString translatedTips(const SettingsServices &s, const char *first, const char *second = nullptr) {
    QString tip = s.tr(QLatin1String(first));
    if (second) tip += QStringLiteral("\n\n") + s.tr(QLatin1String(second));
    return tip;
}

// Wraps the server dialog in a Task without a result, the form that the server tile joins to an
// empty callback. The arguments are moved into the call, so nothing refers back to the tile that
// was tapped.
QCoro::Task<> openServerSettings(ServerSettingsContext ctx, std::function<void()> onSaved) {
    co_await showServerSettings(std::move(ctx), std::move(onSaved));
}

// Gives 0 when the core has no answer, and buildProxyDialog() then sets no limit. A count of
// 4294967296 cast straight to int would typically turn into 0 as well; the clamp makes it
// 2147483647.
int maxEncryptLength(bridge::HarbinetImpl *core) {
    const auto max = core->mainMaxEncryptLen();
    if (!max) return 0;
    // The field's limit is an int; the core's count is unsigned and may be anything.
    return static_cast<int>(std::min<uint64_t>(*max, static_cast<uint64_t>(std::numeric_limits<int>::max())));
}

// Everything the proxy dialog's steps share while it is open.
struct ProxyDialogState {
    // The order matters: buildProxyDialog() takes the three by position. changeSocks5Proxy() sees
    // to it that there are exactly three.
    QStringList stored;  // server, user name, password
    bool fixed = false;
    // 0 means that no limit is known.
    int maxPasswordLength = 0;
    // Owned by the dialog, not by this state, which can outlive them while a submit is waiting.
    // They are replaced whenever the dialog is built again.
    QPointer<QLineEdit> server, username, password;
    // Kept here and not in the widgets, so that a rebuilt dialog shows the password as hidden or
    // open as before.
    ReactiveBool obscure{true};
    ReactiveText serverError;
    ReactiveBool inProgress{false};
    OverlayDialogManager::Close close;
    std::optional<DialogFuture> shown;
    // `shown` is filled when show() has returned, so during the first build the dialog counts as
    // not closed.
    bool closed() const { return shown && shown->isReady(); }
};

// Runs test, store and close in that order; a failure in either of the first two leaves the dialog
// open with a message. Both parameters are taken by value, because the coroutine goes on after the
// click handler that started it has returned.
QCoro::Task<> submitProxy(SettingDialogs ctx, std::shared_ptr<ProxyDialogState> s) {
    if (!s->server || !s->username || !s->password || !ctx.dialogs) co_return;
    const QPointer<OverlayDialogManager> dialogs = ctx.dialogs;
    // The message of an earlier attempt is removed first, so that it doesn't stand there while the
    // new test runs.
    s->serverError.setValue(QString());
    s->inProgress.setValue(true);
    // Copied before the first wait: the server that is stored is then the one that was tested,
    // even if the fields are edited or rebuilt in between.
    const QString server = s->server->text().trimmed();
    const QString username = s->username->text().trimmed();
    const QString password = s->password->text().trimmed();
    // An empty server has nothing to test and goes straight to the store.
    if (!server.isEmpty()) {
        const auto answer = co_await ctx.core->mainTestIfValidServer(proxyTestAddress(server), false);
        // A dialog closed while the address was tested was given up: nothing is stored.
        if (!dialogs || s->closed()) co_return;
        // Empty text means that the server passed. A call that failed is handled like a rejected
        // server: its error text lands under the field and nothing is stored.
        const QString error = dialogs->ui().translated(answer ? *answer : answer.error().toString());
        s->serverError.setValue(error);
        if (!error.isEmpty()) {
            s->inProgress.setValue(false);
            co_return;
        }
    }
    const auto stored = co_await ctx.core->mainSetSocks(server, username, password);
    // The manager is the one thing that may be gone here; the state written below is kept alive by
    // `s`, and its handlers end with their own widgets.
    if (!dialogs) co_return;
    s->inProgress.setValue(false);
    // The proxy's values stay out of the log: the password is a secret.
    if (!stored) {
        qCWarning(lcNetworkTab).noquote() << "storing the proxy failed:" << stored.error().toString();
        // Open still, with what was typed and a word under the server of why.
        s->serverError.setValue(dialogs->ui().translated(QStringLiteral("Failed")));
        co_return;
    }
    // Empty once changeSocks5Proxy() has finished, so a dialog that the user closed during the
    // store isn't closed a second time.
    if (s->close) s->close(std::nullopt);
}

QLabel *proxyLabel(const QString &text) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(kProxyLabelMinWidth);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The error goes into a column with the field, below it, so a long message doesn't push the label
// or the field sideways. `error` may be null for fields that are not checked.
QWidget *proxyRow(QWidget *label, QLineEdit *field, QLabel *error = nullptr) {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    // The label stands beside the field, not beside its error.
    label->setMinimumHeight(field->sizeHint().height());
    layout->addWidget(label, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(field);
    if (error) column->addWidget(error);
    layout->addLayout(column, 1);
    return row;
}

QWidget *buildProxyDialog(SettingDialogs ctx, std::shared_ptr<ProxyDialogState> s, OverlayDialogManager::Close close) {
    const WindowUi &ui = ctx.dialogs->ui();
    // Refreshed on every build, since submitProxy() and the cancel handler close the dialog
    // through the state.
    s->close = close;
    // A rebuild keeps what the user typed.
    const QStringList values = s->server ? QStringList{s->server->text(), s->username->text(), s->password->text()} : s->stored;
    auto *content = new QWidget;
    content->setMinimumWidth(kDialogContentMaxWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);

    auto *serverLabel = new QWidget;
    auto *serverLabelRow = new QHBoxLayout(serverLabel);
    serverLabelRow->setContentsMargins(0, 0, 0, 0);
    QLabel *serverText = proxyLabel(ui.translated(QStringLiteral("Server")));
    // The help icon stays inside the label column, so that the fields line up.
    serverText->setMinimumWidth(0);
    serverLabelRow->addWidget(serverText, 1);
    auto *help = new QLabel;
    help->setObjectName(QStringLiteral("proxyHelp"));
    help->setPixmap(helpIcon(content));
    new HoverTip(help, ui.translated(QStringLiteral("default_proxy_tip")), 0);
    serverLabelRow->addWidget(help);
    serverLabel->setMinimumWidth(kProxyLabelMinWidth);

    // QStringList::value() gives an empty string for an index out of range, where at() would
    // assert.
    auto *server = new QLineEdit(values.value(0));
    server->setObjectName(QStringLiteral("proxyServer"));
    QLabel *error = dialogErrorLabel("proxyServerError");
    // The handler below is stored in a connection of s->serverError, which `s` owns. A shared_ptr
    // in it would make the state hold itself for as long as the label exists, hence the weak one.
    const auto showError = [error, weak = std::weak_ptr(s)] {
        if (const auto state = weak.lock()) showDialogError(error, state->serverError.value());
    };
    // The signal reports later changes only, so a rebuilt dialog needs this call to show the
    // message that is already there.
    showError();
    QObject::connect(&s->serverError, &ReactiveBase::changed, error, showError);
    column->addWidget(proxyRow(serverLabel, server, error));

    auto *username = new QLineEdit(values.value(1));
    username->setObjectName(QStringLiteral("proxyUsername"));
    column->addWidget(proxyRow(proxyLabel(ui.translated(QStringLiteral("Username")) + QLatin1Char(':')), username));

    auto *password = new QLineEdit(values.value(2));
    password->setObjectName(QStringLiteral("proxyPassword"));
    // With 0, the unknown limit, the field keeps Qt's own maximum.
    if (s->maxPasswordLength > 0) password->setMaxLength(s->maxPasswordLength);
    auto *eye = new QAction(password);
    eye->setObjectName(QStringLiteral("proxyPasswordEye"));
    password->addAction(eye, QLineEdit::TrailingPosition);
    // Sets the echo mode and the eye picture together from the one flag. The action below merely
    // flips that flag, and the change signal brings the control back here, so the two can't
    // disagree.
    const auto applyObscure = [password, eye, weak = std::weak_ptr(s)] {
        const auto state = weak.lock();
        if (!state) return;
        const bool hidden = state->obscure.value();
        password->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
        eye->setIcon(eyeIcon(password->palette().color(QPalette::Text), hidden));
    };
    applyObscure();
    QObject::connect(&s->obscure, &ReactiveBase::changed, password, applyObscure);
    QObject::connect(eye, &QAction::triggered, password, [weak = std::weak_ptr(s)] {
        if (const auto state = weak.lock()) state->obscure.setValue(!state->obscure.value());
    });
    column->addWidget(proxyRow(proxyLabel(ui.translated(QStringLiteral("Password")) + QLatin1Char(':')), password));

    auto *busy = new QProgressBar;
    busy->setObjectName(QStringLiteral("proxyProgress"));
    // An empty range makes Qt draw a moving busy bar instead of a percentage; how long the test
    // takes isn't known.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    // Taken from the state, so a dialog rebuilt in the middle of a test still shows the bar.
    busy->setVisible(s->inProgress.value());
    QObject::connect(&s->inProgress, &ReactiveBase::changed, busy, [busy, weak = std::weak_ptr(s)] {
        if (const auto state = weak.lock()) busy->setVisible(state->inProgress.value());
    });
    column->addWidget(busy);
    for (QLineEdit *field : {server, username, password}) field->setEnabled(!s->fixed);
    // Done after `values` was read, which may have come through the old pointers. From here on
    // submitProxy() and the next rebuild read these new fields.
    s->server = server;
    s->username = username;
    s->password = password;

    // Holds the state strongly, unlike the signal handlers: it belongs to the dialog's buttons and
    // not to a connection of the state.
    const auto cancel = [s] {
        if (s->close) s->close(std::nullopt);
    };
    // Starts the coroutine and returns at once, so the window stays responsive during the test.
    // The manager is the context, as it outlasts a rebuild of the dialog's widgets.
    const auto submit = [ctx, s] {
        if (ctx.dialogs) QCoro::connect(submitProxy(ctx, s), ctx.dialogs.data(), [] {});
    };
    QPushButton *cancelButton = dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true});
    cancelButton->setObjectName(QStringLiteral("cancel"));
    QList<QWidget *> actions{cancelButton};
    // A fixed proxy is shown, never changed: no OK and no Enter.
    if (!s->fixed) {
        QPushButton *ok = dialogButton(ui, QStringLiteral("OK"), submit);
        ok->setObjectName(QStringLiteral("ok"));
        actions << ok;
    }
    auto *title = new QLabel(ui.translated(QStringLiteral("Socks5/Http(s) Proxy")));
    QFont titleFont = title->font();
    titleFont.setPixelSize(kDialogTitlePx);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *dialog = new CustomAlertDialog({.title = title,
                                          .content = content,
                                          .actions = actions,
                                          .onSubmit = s->fixed ? std::function<void()>() : std::function<void()>(submit),
                                          .onCancel = cancel});
    dialog->setObjectName(QStringLiteral("socks5ProxyDialog"));
    // Asked once the dialog is on screen, before the dialog's own focus.
    QMetaObject::invokeMethod(server, [server] { server->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
    return dialog;
}

}  // namespace

QString proxyTestAddress(const QString &server) {
    const qsizetype first = server.indexOf(kSchemeMark);
    if (first < 0) return server;
    const qsizetype start = first + kSchemeMark.size();
    const qsizetype second = server.indexOf(kSchemeMark, start);
    return second < 0 ? server.mid(start) : server.mid(start, second - start);
}

ServerSettingsContext serverSettingsContext(const SettingsServices &services) {
    return ServerSettingsContext{.core = services.core, .dialogs = services.dialogs, .isLoggedIn = services.isLoggedIn, .logOut = services.logOut};
}

// Keeps the dialog's state alive in its own frame until the dialog has closed. It ends without a
// dialog when the core, the manager or the helpers are missing, or when the manager goes away
// during the read.
QCoro::Task<> changeSocks5Proxy(SettingDialogs ctx) {
    if (!ctx.core || !ctx.dialogs || !ctx.helpers) co_return;
    const QPointer<OverlayDialogManager> dialogs = ctx.dialogs;
    const auto socks = co_await ctx.core->mainGetSocks();
    if (!dialogs) co_return;
    auto s = std::make_shared<ProxyDialogState>();
    // A failed read or a list of another length becomes three empty strings, so the dialog opens
    // with blank fields.
    s->stored = socks && socks->size() == 3 ? *socks : QStringList{QString(), QString(), QString()};
    s->fixed = ctx.helpers->isOptionFixed(kProxyUrl);
    s->maxPasswordLength = maxEncryptLength(ctx.core);
    // The builder shares `s` and may be run again by the manager; what has to survive such a
    // rebuild therefore lives in the state and not in the lambda.
    s->shown = dialogs->show([ctx, s](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        return buildProxyDialog(ctx, s, close);
    });
    co_await *s->shown;
    // Releases whatever the closure holds and turns a late cancel or submit into a no-op, since
    // both look at `close` before they call it.
    s->close = {};
}

// services.core must not be null here; the settings page makes this tab only when it has a core.
// The lock is settled in the initialiser because build() reads it, and a core that can't say
// whether it is installed leaves the tab unlocked.
_Network::_Network(const SettingsServices &services, QWidget *parent)
    : SettingsTab(services, parent), m_locked(services.core->mainIsInstalled().value_or(false)) {
    setObjectName(QStringLiteral("network"));
    buildNow();
}

void _Network::unlock() {
    // Nothing in this class sets the lock again. The rebuild is needed because the rows took their
    // enabled state from the lock when they were made.
    m_locked = false;
    rebuild();
}

void _Network::build(QVBoxLayout *column) {
    // The lock bar keeps the callback, so it is guarded against a call after the tab is gone.
    const QPointer<_Network> self(this);
    if (QWidget *bar = _lock(services(), m_locked, QStringLiteral("Unlock Network Settings"), [self] {
            if (self) self->unlock();
        }))
        column->addWidget(bar);
    // network() gives null when every group is hidden; the tab then has no card at all.
    if (QWidget *card = network()) column->addWidget(preventMouseKeyBuilder(m_locked, card));
}

QWidget *_Network::network() {
    const SettingsServices &s = services();
    const bool hideServer = isBuildinOn(s.core, kHideServer);
    const bool hideProxy = isBuildinOn(s.core, kHideProxy);
    const bool hideWebsocket = isBuildinOn(s.core, kHideWebsocket);
    // Checked before any row is made, so that an empty card with a title doesn't appear.
    if (hideServer && hideProxy && hideWebsocket) return nullptr;
    const QPointer<_Network> self(this);
    QList<QWidget *> rows;
    if (!hideServer) {
        auto *tile = new ListTile(style()->standardIcon(QStyle::SP_DriveNetIcon), s.tr(QStringLiteral("ID/Relay Server")), nullptr, QString(),
                                  [self] {
                                      if (!self) return;
                                      // Saved server settings can change the answer to whether the
                                      // server is public; the rebuild asks again and so adds or
                                      // drops the private server rows.
                                      const auto rebuild = [self] {
                                          if (self) self->rebuild();
                                      };
                                      QCoro::connect(openServerSettings(serverSettingsContext(self->services()), rebuild), self.data(), [] {});
                                  });
        tile->setObjectName(QStringLiteral("serverTile"));
        rows << tile;
    }
    // A divider belongs between two visible rows. With the server hidden and the other two shown,
    // this one is left out and the one before the WebSocket row is added; with WebSocket alone
    // there is neither.
    if (!hideServer && !hideProxy) rows << divider();
    if (!hideProxy) {
        auto *tile = new ListTile(style()->standardIcon(QStyle::SP_DirLinkIcon), s.tr(QStringLiteral("Socks5/Http(s) Proxy")), nullptr,
                                  QString(), [self] {
                                      if (self) QCoro::connect(changeSocks5Proxy(self->services().dialogContext()), self.data(), [] {});
                                  });
        tile->setObjectName(QStringLiteral("proxyTile"));
        rows << tile;
    }
    if (!hideWebsocket && (!hideServer || !hideProxy)) rows << divider();
    if (!hideWebsocket)
        rows << switchWidget(QStringLiteral("Use WebSocket"), kAllowWebsocket, translatedTips(s, "websocket_tip", "server-oss-not-support-tip"));
    // An empty holder takes the last place now, so the rows that arrive later land in the right
    // spot without the card being built again.
    auto *privateServer = new QWidget;
    privateServer->setObjectName(QStringLiteral("privateServerRows"));
    auto *inner = new QVBoxLayout(privateServer);
    inner->setContentsMargins(0, 0, 0, 0);
    rows << privateServer;
    // The rows that come later are held by their parent's state too.
    for (QWidget *row : rows) row->setEnabled(!m_locked);
    // Not awaited: the card is shown at once, and these rows follow when the core answers.
    QCoro::connect(fillPrivateServerRows(privateServer), this, [] {});
    QFrame *card = _Card(s, QStringLiteral("Network"), rows);
    card->setObjectName(QStringLiteral("networkCard"));
    return card;
}

// Makes a row for a boolean option that goes through the helpers. The box can be used when the tab
// is unlocked and the option isn't fixed; a click writes through setBoolOption(), which rebuilds
// the tab.
QWidget *_Network::switchWidget(const QString &title, const QString &key, const QString &tip) {
    const SettingsServices &s = services();
    const bool active = !m_locked && !s.helpers->isOptionFixed(key);
    QCheckBox *box = switchOf(s.helpers->mainGetBoolOptionSync(key), active);
    const QPointer<_Network> self(this);
    // `clicked` and not `toggled`: setChecked() in switchOf() emits only the latter, so filling in
    // the stored value can't cause a write.
    QObject::connect(box, &QCheckBox::clicked, box, [self, key](bool on) {
        if (self) QCoro::connect(self->setBoolOption(key, on), self.data(), [] {});
    });
    const QIcon icon = key == kAllowWebsocket ? style()->standardIcon(QStyle::SP_ComputerIcon) : securityIcon(palette().color(QPalette::WindowText));
    // The empty callback leaves the box as the only part of the row that reacts to a click.
    auto *tile = new ListTile(icon, s.tr(title), box, tip, {});
    tile->setObjectName(key);
    tile->setEnabled(!m_locked);
    return tile;
}

// Has its own read and write because this option is handled as the plain text "Y" or "N" through
// the core, not through the helpers' boolean calls as in switchWidget().
QWidget *_Network::disableUdp() {
    const SettingsServices &s = services();
    const bool on = s.core->mainGetOptionSync(kDisableUdp).value_or(QString()) == QLatin1String("Y");
    QCheckBox *box = switchOf(on, !m_locked && !s.helpers->isOptionFixed(kDisableUdp));
    const QPointer<_Network> self(this);
    QObject::connect(box, &QCheckBox::clicked, box, [self](bool checked) {
        if (self) QCoro::connect(self->setDisableUdp(checked), self.data(), [] {});
    });
    auto *tile = new ListTile(style()->standardIcon(QStyle::SP_MediaStop), s.tr(QStringLiteral("Disable UDP")), box,
                              translatedTips(s, "disable-udp-tip", "server-oss-not-support-tip"), {});
    tile->setObjectName(kDisableUdp);
    tile->setEnabled(!m_locked);
    return tile;
}

QCoro::Task<> _Network::fillPrivateServerRows(QPointer<QWidget> holder) {
    const QPointer<_Network> self(this);
    const auto isPublic = co_await services().core->mainIsUsingPublicServer();
    if (!self || !holder) co_return;  // rebuilt or gone while the core answered
    // Set before the result is looked at: it marks that the question is settled, also when no rows
    // follow.
    holder->setProperty("answered", true);
    // A failed call leaves the holder empty, the same outcome as for a public server.
    if (!isPublic) {
        qCDebug(lcNetworkTab).noquote() << "mainIsUsingPublicServer failed:" << isPublic.error().toString();
        co_return;
    }
    if (*isPublic) co_return;
    // The cast relies on network() having given the holder a QVBoxLayout; a change of the layout
    // there has to be made here too.
    auto *inner = static_cast<QVBoxLayout *>(holder->layout());
    // The dividers are added here and not in network(), where one would be left hanging below the
    // last row if no rows followed.
    inner->addWidget(divider());
    inner->addWidget(switchWidget(QStringLiteral("Allow insecure TLS fallback"), kInsecureTlsFallback,
                                  translatedTips(services(), "allow-insecure-tls-fallback-tip")));
    // A failed query counts as not outgoing only, so the UDP row is shown then.
    if (!services().core->isOutgoingOnly().value_or(false)) {
        inner->addWidget(divider());
        inner->addWidget(disableUdp());
    }
}

// `key` is a copy, since the lambda that passed it dies with its checkbox, possibly before the
// write has finished.
QCoro::Task<> _Network::setBoolOption(QString key, bool value) {
    const QPointer<_Network> self(this);
    const auto written = co_await services().helpers->mainSetBoolOption(key, value);
    if (!self) co_return;
    if (!written) qCWarning(lcNetworkTab).noquote() << "writing" << key << "failed:" << written.error().message;
    // Runs after a failure too: the box already changed with the click, and building again puts it
    // back to the stored value.
    rebuild();
}

QCoro::Task<> _Network::setDisableUdp(bool on) {
    const QPointer<_Network> self(this);
    // Switching off writes an explicit "N" and doesn't clear the option; disableUdp() reads both
    // as off.
    const auto written = co_await services().core->mainSetOption(kDisableUdp, on ? QStringLiteral("Y") : QStringLiteral("N"));
    if (!self) co_return;
    if (!written) qCWarning(lcNetworkTab).noquote() << "writing" << kDisableUdp << "failed:" << written.error().toString();
    rebuild();
}

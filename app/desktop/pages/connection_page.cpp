/*
 * Builds the page that starts outgoing connections and runs its remote-ID field, with everything
 * on the UI thread. Typing in the field, or news from the peer loader, leads to rebuildOptions(),
 * which filters the peers and has placeList() float the result over the window. Picking a tile
 * only fills the field; Return, the button and the menu entries all go through onConnect(). In
 * agent mode no ID card is built, so m_field and the other card members stay null and the code
 * that can run without them checks first. The user's login state enables or greys the card's
 * controls.
 */
#include "app/desktop/pages/connection_page.h"

#include "app/account/user_model.h"
#include "app/utils/id_formatter.h"
#include "app/common/formatter/id_text_editing_controller.h"
#include "app/common/formatting.h"
#include "app/common/views/peers/peer_card.h"
#include "app/common/views/toast.h"
#include "app/common/widgets.h"
#include "app/desktop/home/home_icons.h"
#include "app/desktop/views/material_mod_popup_menu.h"
#include "app/desktop/views/popup_menu.h"
#include "app/desktop/views/titled_view.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/dependency_registry.h"
#include "app/models/state_model.h"
#include "app/utils/platform_channel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcConnectionPage, "app.connection")

constexpr int kOneOption = 52;
constexpr int kThreeOptions = 146;
constexpr int kFourOptions = 193;
constexpr int kPerOption = 50;
constexpr int kMaxListHeight = 200;
// placeList() sizes the list with this and the tile cuts its texts to it, so both must keep using
// the same value.
constexpr int kMaxListWidth = 319;
constexpr int kListTopSpace = 5;
constexpr int kRowGap = 5;
constexpr int kSpinnerBox = 80;
constexpr int kCardWidth = 360;
constexpr int kMaxCardWidth = 600;
constexpr int kFieldPointSize = 18;
constexpr int kSmallPixelSize = 11;
constexpr int kPlatformIconSize = 30;
constexpr int kPlatformAlpha = 127;
// Limits the painted dots only; the tile's tooltip still names every tag.
constexpr int kMaxTags = 25;
constexpr int kTagRadius = 3;
constexpr int kTagTop = 5;
constexpr int kTagRight = 10;
constexpr int kOnlineDotGap = 8;
constexpr int kTooltipDelayMs = 300;
constexpr int kMoreIconSize = 18;
constexpr double kDimmed = 0.5;
constexpr double kSecondLineAlpha = 0.6;

// toLongLong() ignores blanks at either end, so " 12" would pass without the explicit test for a
// blank. A number too large for 64 bits reads as text.
bool readsAsInteger(const QString &text) {
    bool ok = false;
    text.toLongLong(&ok);
    return ok && !text.isEmpty() && !text.contains(QLatin1Char(' '));
}

}  // namespace

// The special heights follow from the layout: a row is 42 + 5 = 47 high and the list has 5 above
// it, so one row needs 52, three need 146 and four need 193. Two take 2 * 50 = 100. Five would
// take 250 and are cut to 200, where the rows scroll. A change to the tile height, the row gap or
// the top space has to be carried into these constants.
int autocompleteListHeight(int options) {
    int height = kPerOption * options;
    if (options == 1) height = kOneOption;
    if (options == 3) height = kThreeOptions;
    if (options == 4) height = kFourOptions;
    return std::clamp(height, 0, kMaxListHeight);
}

// A plain case-insensitive substring search. Empty text would match every peer, which is why
// rebuildOptions() deals with an empty field before calling this.
PeerRefs autocompleteOptions(const PeerRefs &peers, const QString &typed) {
    const QString bare = trimID(typed);
    // Blanks are dropped only when what remains is a number: "123 456" searches for "123456",
    // while "Mary PC" keeps its blank and searches for "mary pc".
    const QString needle = (readsAsInteger(bare) ? bare : typed).toLower();
    PeerRefs matches;
    for (const PeerRef &p : peers) {
        for (const QString *field : {&p->id, &p->username, &p->hostname, &p->alias}) {
            if (field->toLower().contains(needle)) {
                matches.push_back(p);
                // One matching field is enough; going on would list the peer once for each field
                // that matches.
                break;
            }
        }
    }
    return matches;
}

// Everything shown is read from the peer once, here. A tile doesn't follow later changes;
// rebuildOptions() makes new tiles instead.
AutocompletePeerTile::AutocompletePeerTile(const WindowUi &ui, PeerRef peer, std::function<QColor(const QString &)> tagColor,
                                           std::function<void()> onSelect, QWidget *parent)
    : QFrame(parent), m_peer(std::move(peer)), m_onSelect(std::move(onSelect)) {
    setObjectName(QStringLiteral("autocompleteTile"));
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *block = new QFrame(this);
    block->setFixedSize(kHeight, kHeight);
    // The colour is derived from the ID and platform together, at about half opacity (127 of 255),
    // so a peer keeps its colour from one rebuild to the next.
    QColor fill = QColor::fromRgba(str2color(m_peer->id + m_peer->platform, kPlatformAlpha));
    block->setStyleSheet(QStringLiteral("background: %1;").arg(fill.name(QColor::HexArgb)));
    auto *blockRow = new QHBoxLayout(block);
    blockRow->setContentsMargins(0, 0, 0, 0);
    blockRow->addWidget(getPlatformImage(m_peer->platform, kPlatformIconSize, block), 0, Qt::AlignCenter);
    row->addWidget(block);

    auto *text = new QWidget(this);
    text->setObjectName(QStringLiteral("tileText"));
    text->setAutoFillBackground(true);
    auto *lines = new QVBoxLayout(text);
    lines->setContentsMargins(6, 2, 6, 2);
    lines->setSpacing(0);
    auto *first = new QHBoxLayout;
    first->addWidget(getOnline(m_peer->online, kOnlineDotGap, [&ui](const QString &t) { return ui.translated(t); }, text));
    auto *name = new QLabel(text);
    name->setObjectName(QStringLiteral("tileName"));
    // Aliases, user names and host names are free text. Without this QLabel would guess the format
    // and could render a name that looks like markup.
    name->setTextFormat(Qt::PlainText);
    const QString shownName = m_peer->alias.isEmpty() ? formatID(m_peer->id) : m_peer->alias;
    // The name gets what the list width leaves after the platform block and two dot gaps: 319 - 42
    // - 16 = 261.
    name->setText(name->fontMetrics().elidedText(shownName, Qt::ElideRight, kMaxListWidth - kHeight - 2 * kOnlineDotGap));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    first->addWidget(name);
    // With an alias the ID follows in small type, in brackets; without one the ID is already the
    // name and isn't repeated.
    if (!m_peer->alias.isEmpty()) {
        auto *id = new QLabel(QStringLiteral("(") + m_peer->id + QStringLiteral(")"), text);
        id->setTextFormat(Qt::PlainText);
        QFont small = id->font();
        small.setPixelSize(kSmallPixelSize);
        id->setFont(small);
        first->addWidget(id);
    }
    first->addStretch(1);
    lines->addLayout(first);
    QString second = m_peer->username;
    // The "@" appears only between two non-empty parts: "ann" and "pc1" give "ann@pc1", and either
    // one alone is shown bare.
    if (!m_peer->username.isEmpty() && !m_peer->hostname.isEmpty()) second += QLatin1Char('@');
    second += m_peer->hostname;
    auto *where = new QLabel(text);
    where->setObjectName(QStringLiteral("tileWhere"));
    where->setTextFormat(Qt::PlainText);
    QFont small = where->font();
    small.setPixelSize(kSmallPixelSize);
    where->setFont(small);
    QColor faded = palette().color(QPalette::WindowText);
    faded.setAlphaF(kSecondLineAlpha);
    where->setStyleSheet(QStringLiteral("color: %1;").arg(faded.name(QColor::HexArgb)));
    where->setText(where->fontMetrics().elidedText(second, Qt::ElideRight, kMaxListWidth - kHeight));
    lines->addWidget(where);
    row->addWidget(text, 1);

    // Colours are settled here, so painting needs no lookup. Without a tagColor callback the
    // colour comes from the tag's text.
    for (const QString &tag : m_peer->tags.mid(0, kMaxTags))
        m_tagColors.append(tagColor ? tagColor(tag) : QColor::fromRgba(str2color(tag)));
    if (!m_peer->tags.isEmpty())
        setToolTip(plainTextToolTip(ui.translated(QStringLiteral("Tags")) + QStringLiteral(": ") + m_peer->tags.join(QStringLiteral(", "))));
}

// Selects on release rather than press, and only with the left button still over the tile, so
// dragging off it cancels the choice.
void AutocompletePeerTile::mouseReleaseEvent(QMouseEvent *event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onSelect) m_onSelect();
}

// The dots are painted by the tile itself, placed from its current width, so they stay in the
// right-hand corner when the tile is resized.
void AutocompletePeerTile::paintEvent(QPaintEvent *event) {
    QFrame::paintEvent(event);
    if (m_tagColors.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintTagDots(p, QPointF(width() - kTagRight, kTagTop), m_tagColors, kTagRadius);
}

QWidget *getConnectionPageTitle(const WindowUi &ui, QWidget *parent) {
    auto *title = new QWidget(parent);
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    auto *text = new QLabel(ui.translated(QStringLiteral("Control Remote Desktop")), title);
    text->setObjectName(QStringLiteral("connectionTitle"));
    scaleFont(text, 1.4, true);
    // Lets the layout squeeze the title below its text width; otherwise a long translation would
    // force the card wider.
    text->setMinimumWidth(1);
    row->addWidget(text, 1);
    auto *help = new QLabel(title);
    help->setObjectName(QStringLiteral("idInputTip"));
    help->setPixmap(homeIcon(HomeIcon::help, kMoreIconSize, title->palette().color(QPalette::WindowText))
                        .scaled(kMoreIconSize, kMoreIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    help->setToolTip(ui.translated(QStringLiteral("id_input_tip")));
    help->setToolTipDuration(-1);
    Q_UNUSED(kTooltipDelayMs);  // Qt's own tooltip delay is close to it
    row->addWidget(help);
    return title;
}

// The card is built before the loader is started, because the loader's callback ends in
// rebuildOptions(), which works on the card's widgets.
ConnectionPage::ConnectionPage(ConnectionPageDeps deps, bool isAgentMode, std::function<void()> settingsAction, QWidget *parent)
    : QWidget(parent), m_deps(std::move(deps)), m_agentMode(isAgentMode), m_settingsAction(std::move(settingsAction)),
      m_loader(std::make_unique<AllPeersLoader>(m_deps.peers)) {
    setObjectName(QStringLiteral("connectionPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!m_agentMode) {
        column->addWidget(buildIdCard(), 0, Qt::AlignLeft);
        auto *divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
    }
    // An empty widget stands in when no tabs are supplied, so the stretch still keeps the card at
    // the top and the status bar at the bottom.
    QWidget *tabs = m_deps.makePeerTabs ? m_deps.makePeerTabs(this, m_agentMode, m_settingsAction) : new QWidget(this);
    column->addWidget(tabs, 1);
    if (!m_deps.outgoingOnly && m_deps.makeStatusBar) {
        auto *divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        column->addWidget(m_deps.makeStatusBar(this));
    }

    // The change has to be applied before the options are rebuilt, since rebuildOptions() reads
    // the loader's peers and its loaded state.
    m_loader->init([this](std::function<void()> change) {
        change();
        rebuildOptions();
    });
    // Only a page with an ID card registers itself; the destructor tests the same condition before
    // removing the entry.
    if (m_field) {
        auto fields = std::make_shared<ConnectionPageFields>();
        // The registry shares this object, so a holder may call it after the page is gone; the
        // QPointer turns such a call into a no-op.
        fields->showPeerId = [self = QPointer<ConnectionPage>(this)](const QString &peerId) {
            if (self && self->m_remoteId) self->m_remoteId->setId(peerId);
        };
        m_deps.registry.put(fields);
        // Runs once the event loop is reached, after construction, and not at all if the page is
        // destroyed first. Letting go of the returned task doesn't stop the coroutine.
        QTimer::singleShot(0, this, [this] {
            auto shown = showLastRemoteId();
            Q_UNUSED(shown);
        });
    }
    if (m_deps.windows) connect(m_deps.windows, &DesktopMultiWindow::windowEvent, this, &ConnectionPage::onWindowEvent);
}

// Leaving full screen restores the resize edge only if the frame isn't maximised; a maximised one
// stays at 0. Without the shared state the two full-screen events are ignored, but minimising is
// still tracked.
void ConnectionPage::onWindowEvent(const QString &event) {
    if (event == QLatin1String("enter-full-screen") || event == QLatin1String("leave-full-screen")) {
        if (!m_deps.state) return;
        // A full-screen or maximised frame has no edge to drag.
        const bool edgeless = event == QLatin1String("enter-full-screen") || m_deps.state->maximized().value();
        m_deps.state->resizeEdgeSize().setValue(edgeless ? 0 : StateGlobal::kResizeEdgeSize);
    } else if (event == QLatin1String("minimize")) {
        m_windowMinimized = true;
    } else if (event == QLatin1String("maximize") || event == QLatin1String("restore")) {
        m_windowMinimized = false;
    }
}

// Undoes what reaches beyond the page: the filter on the window, the loader's callback, the
// registry entry and the list. m_list is a QPointer, so if the window has already deleted the list
// there is nothing left to delete here.
ConnectionPage::~ConnectionPage() {
    if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
    m_loader->clear();
    if (m_field) m_deps.registry.remove<ConnectionPageFields>();
    if (m_list) delete m_list;  // it lives over the window, not in this page
}

// Creates the card with its field, buttons and floating list, and returns the card for the caller
// to lay out. It sets the member pointers that the other methods test or use.
QWidget *ConnectionPage::buildIdCard() {
    const WindowUi &ui = m_deps.ui;
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("idCard"));
    // setFixedWidth() sets both limits to 360 and the next call raises the upper one, leaving a
    // range of 360 to 600. In the opposite order the card would be pinned at 360.
    card->setFixedWidth(kCardWidth);
    card->setMaximumWidth(kMaxCardWidth);
    const bool dark = ui.isDark && ui.isDark();
    card->setStyleSheet(dark ? QStringLiteral("#idCard { background: rgba(26, 40, 54, 0.5); border-radius: 12px; }")
                             : QStringLiteral("#idCard { background: rgba(232, 244, 252, 0.52); border-radius: 12px; }"));
    auto *column = new QVBoxLayout(card);
    column->addWidget(getConnectionPageTitle(ui, card));
    auto *row = new QHBoxLayout;
    m_field = new QLineEdit(card);
    m_field->setObjectName(QStringLiteral("remoteId"));
    QFont font(QStringLiteral("WorkSans"));
    font.setPointSize(kFieldPointSize);
    m_field->setFont(font);
    m_field->setPlaceholderText(ui.translated(QStringLiteral("Enter Remote ID")));
    m_field->addAction(QIcon(homeIcon(HomeIcon::search, kMoreIconSize, palette().color(QPalette::WindowText))),
                       QLineEdit::TrailingPosition);
    m_field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
    m_remoteId = new IDTextEditingController(m_field, true);
    m_field->installEventFilter(this);
    // Qt emits textEdited for the user's own edits and not for setText(), so this route opens the
    // suggestions for typing alone. Typing also counts as the user's choice of the field, however
    // it got the focus.
    QObject::connect(m_field, &QLineEdit::textEdited, this, [this] {
        m_userFocused = true;
        rebuildOptions();
    });
    QObject::connect(m_field, &QLineEdit::returnPressed, this, [this] { onConnect(); });
    row->addWidget(m_field, 1);

    m_connect = new QPushButton(ui.translated(QStringLiteral("Connect")), card);
    m_connect->setObjectName(QStringLiteral("connectButton"));
    // The lambda drops the button's checked flag, which is no ConnectRequest; the default request
    // is used.
    QObject::connect(m_connect, &QPushButton::clicked, this, [this] { onConnect(); });
    row->addWidget(m_connect);
    m_more = new QToolButton(card);
    m_more->setObjectName(QStringLiteral("moreButton"));
    m_more->setIconSize(QSize(kMoreIconSize, kMoreIconSize));
    QObject::connect(m_more, &QToolButton::clicked, this, &ConnectionPage::showMoreMenu);
    row->addWidget(m_more);
    column->addLayout(row);

    // The list floats over the page, so it belongs to the window once there is one.
    m_list = new QFrame(this);
    m_list->setObjectName(QStringLiteral("autocompleteList"));
    m_list->setFrameShape(QFrame::StyledPanel);
    m_list->setAutoFillBackground(true);
    auto *listColumn = new QVBoxLayout(m_list);
    listColumn->setContentsMargins(0, kListTopSpace, 0, 0);
    m_rows = new QListWidget(m_list);
    m_rows->setObjectName(QStringLiteral("autocompleteRows"));
    m_rows->setFrameShape(QFrame::NoFrame);
    m_rows->setSpacing(0);
    m_rows->setFocusPolicy(Qt::NoFocus);  // a click on a suggestion leaves the focus in the field
    listColumn->addWidget(m_rows);
    auto *spinner = new QProgressBar(m_list);
    spinner->setObjectName(QStringLiteral("autocompleteSpinner"));
    // An empty range makes the bar show endless activity instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedHeight(kSpinnerBox / 4);
    m_spinner = spinner;
    listColumn->addWidget(m_spinner);
    m_list->hide();

    if (m_deps.user) QObject::connect(&m_deps.user->accountName, &ReactiveBase::changed, this, &ConnectionPage::rebuildLoginState);
    QObject::connect(&m_moreMenuOpen, &ReactiveBase::changed, this, &ConnectionPage::rebuildLoginState);
    // The hint disappears while the field has the focus and returns when it loses it.
    QObject::connect(&m_remoteIdFocused, &ReactiveBase::changed, this, [this] {
        m_field->setPlaceholderText(m_remoteIdFocused.value() ? QString() : m_deps.ui.translated(QStringLiteral("Enter Remote ID")));
    });
    // Must come after all the widgets are made: it uses the field, both buttons and the list.
    rebuildLoginState();
    return card;
}

// Runs when the account name changes and when the menu opens or closes, and sets the whole look
// anew each time. No user model counts as logged out.
void ConnectionPage::rebuildLoginState() {
    if (!m_field) return;
    const bool in = m_deps.user && m_deps.user->isLogin();
    const bool dark = m_deps.ui.isDark && m_deps.ui.isDark();
    const QString fill = in ? (dark ? QStringLiteral("#243040") : QStringLiteral("#FCFEFF"))
                            : (dark ? QStringLiteral("#3A3A3C") : QStringLiteral("#EEF5FB"));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; }").arg(fill));
    m_field->setEnabled(in);
    m_connect->setEnabled(in);
    m_more->setEnabled(in);
    QColor glyph = palette().color(QPalette::WindowText);
    if (!in) glyph.setAlphaF(kDimmed);
    QPixmap icon = homeIcon(HomeIcon::more, kMoreIconSize, glyph);
    // The glyph is turned half round while the menu is open, which is why m_moreMenuOpen triggers
    // this method too.
    if (m_moreMenuOpen.value()) icon = icon.transformed(QTransform().rotate(180));
    m_more->setIcon(QIcon(icon));
    // Logging out while suggestions are shown must take them away, as the list belongs to the
    // window and isn't disabled with the field.
    if (!in) m_list->hide();
}

QString ConnectionPage::remoteId() const { return m_remoteId ? m_remoteId->id() : QString(); }

// The common end of Return, the Connect button and the menu entries; `kinds` carries the session
// type. The ID is passed on as the field gives it, an empty one included.
void ConnectionPage::onConnect(ConnectRequest kinds) {
    const QString id = remoteId();
    // The own ID may come grouped with blanks, so it is trimmed before the comparison. If it is
    // unknown or empty the comparison is skipped and the connection goes ahead.
    const QString own = m_deps.ownId ? trimID(m_deps.ownId()) : QString();
    if (!own.isEmpty() && own == id) {
        showToast(m_deps.ui, kCannotConnectToSelf);
        return;
    }
    if (m_list) m_list->hide();
    if (m_deps.connect) m_deps.connect(id, kinds);
}

// The open flag is set before the menu is made and must be cleared on both ways out, when no menu
// results and when it closes; otherwise the button's glyph would stay turned.
void ConnectionPage::showMoreMenu() {
    if (!m_deps.user || !m_deps.user->isLogin()) return;
    m_moreMenuOpen.setValue(true);
    const QPoint at = m_more->mapTo(window(), m_more->rect().bottomLeft());
    const QList<std::pair<QString, std::function<void()>>> actions{
        {QStringLiteral("Transfer file"), [this] { onConnect({.isFileTransfer = true}); }},
        {QStringLiteral("View camera"), [this] { onConnect({.isViewCamera = true}); }},
        {m_deps.ui.translated(QStringLiteral("Terminal")) + QStringLiteral(" (beta)"), [this] { onConnect({.isTerminal = true}); }},
    };
    m_menu = showActionsMenu(this, actions, at, m_deps.ui.translate);
    if (!m_menu) {
        m_moreMenuOpen.setValue(false);
        return;
    }
    QObject::connect(m_menu, &PopupMenuRoute::closed, this, [this] { m_moreMenuOpen.setValue(false); });
}

void ConnectionPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The core hears of the main window's closing from the page that lives in it.
    if (window() != m_watchedWindow) {
        // The page can be moved to another window between two shows, so the filter moves with it
        // and the old window's closing is no longer reported.
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
}

// Watches two objects, the window for its closing and the ID field for its focus. It only
// observes: each event goes on to its target.
bool ConnectionPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_watchedWindow && event->type() == QEvent::Close) {
        // The lambda captures nothing and takes the core as a parameter, because a coroutine keeps
        // its parameters but not the closure, which is gone after this statement. The window's
        // closing doesn't wait for the answer.
        auto told = [](bridge::HarbinetImpl *core) -> QCoro::Task<> {
            const auto closed = co_await core->mainOnMainWindowClose();
            if (!closed) qCWarning(lcConnectionPage).noquote() << "main_on_main_window_close failed:" << closed.error().toString();
        }(&m_deps.core);
        Q_UNUSED(told);
    }
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn) {
            // The focus a window hands its first field on activation is no user's choice:
            // the suggestions wait for a click, a tab or typing.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // Set before the load below is started, since the loader's callback runs
            // rebuildOptions(), which reads this flag. A plain setFocus() from code carries
            // OtherFocusReason and so doesn't count as the user's choice.
            m_userFocused = reason != Qt::ActiveWindowFocusReason && reason != Qt::OtherFocusReason;
            m_remoteIdFocused.setValue(true);
            // The peers are fetched on first focus rather than with the page; later focusing
            // neither repeats a finished load nor starts a second beside a running one.
            if (!m_loader->isPeersLoading() && !m_loader->isPeersLoaded()) m_loader->getAllPeers();
            // Deferred because the mouse press that brings the focus is handled after this event
            // and would place the cursor, dropping the selection.
            QTimer::singleShot(0, m_field, [field = QPointer<QLineEdit>(m_field)] {
                if (field) field->selectAll();
            });
        } else if (event->type() == QEvent::FocusOut) {
            m_remoteIdFocused.setValue(false);
            m_userFocused = false;
            if (m_list) m_list->hide();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Makes the options and tiles anew from the field's text, then shows or hides the list. It may be
// called at any time: without a card it does nothing.
void ConnectionPage::rebuildOptions() {
    if (!m_field || !m_list) return;
    const QString text = m_field->text();
    // Peers that have already arrived are shown even while loading goes on; a finished load
    // without peers counts as a list too, so the spinner doesn't run for ever.
    const bool haveList = !m_loader->peers().empty() || m_loader->isPeersLoaded();
    if (text.isEmpty()) {
        m_options.clear();
    } else if (haveList) {
        m_options = autocompleteOptions(m_loader->peers(), text);
    } else {
        m_options = PeerRefs{std::make_shared<Peer>()};  // opens the list on its spinner
    }
    m_rows->clear();
    m_rows->setVisible(haveList);
    m_spinner->setVisible(!haveList);
    if (haveList) {
        for (const PeerRef &peer : m_options) {
            auto *item = new QListWidgetItem(m_rows);
            // The callback holds its own reference to the peer, so the peer stays valid in
            // select() after m_options is cleared there.
            auto *tile = new AutocompletePeerTile(m_deps.ui, peer, m_deps.tagColor, [this, peer] { select(peer); });
            item->setSizeHint(QSize(0, AutocompletePeerTile::kHeight + kRowGap));
            m_rows->setItemWidget(item, tile);
        }
    }
    // The options are kept up to date even when the list may not show; it needs a match, an
    // enabled field and a focus the user chose.
    if (m_options.empty() || !m_field->isEnabled() || !m_field->hasFocus() || !m_userFocused) {
        m_list->hide();
        return;
    }
    placeList(haveList);
}

// Reparents the list to the page's present window so that it can extend beyond the card.
// setParent() hides a widget, so show() has to come after it.
void ConnectionPage::placeList(bool rows) {
    QWidget *host = window();
    if (m_list->parentWidget() != host) m_list->setParent(host);
    const QPoint at = m_field->mapTo(host, QPoint(0, m_field->height()));
    const int height = rows ? autocompleteListHeight(static_cast<int>(m_options.size())) : kSpinnerBox;
    m_list->setGeometry(at.x(), at.y(), std::min(kMaxListWidth, std::max(m_field->width(), kMaxListWidth)), height);
    m_list->show();
    // As a child of the window, not a popup, the list would otherwise lie beneath siblings stacked
    // above it.
    m_list->raise();
}

// Fills in the ID without connecting. Giving up the focus also brings the FocusOut handling in
// eventFilter(), which resets m_userFocused.
void ConnectionPage::select(const PeerRef &peer) {
    m_remoteId->setId(peer->id);
    m_options.clear();
    m_list->hide();
    m_field->clearFocus();
}

// Prefills the field with the ID last connected to, as the core remembers it. A field that already
// holds text is left alone.
QCoro::Task<> ConnectionPage::showLastRemoteId() {
    if (!m_field || !m_field->text().isEmpty()) co_return;
    QPointer<ConnectionPage> self(this);
    const auto last = co_await m_deps.core.mainGetLastRemoteId();
    // The page can be destroyed while the core is answering, so no member may be touched before
    // this check.
    if (!self) co_return;
    if (!last) {
        qCWarning(lcConnectionPage).noquote() << "main_get_last_remote_id failed:" << last.error().toString();
        co_return;
    }
    // An equal ID isn't written again, which leaves the field's cursor and selection as they are.
    if (*last != remoteId()) m_remoteId->setId(*last);
}

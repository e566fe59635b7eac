/*
 * Draws the account's peers as four collapsible sections in one scrolling list, with a detail
 * panel for the selected peer, or a login page while nobody is logged in. Clicks, search text and
 * memo edits go to the model. Its `changed` signal, like the signals of the favourites and the
 * address book, leads to rebuild(), which while logged in replaces the list and the panel with new
 * ones. The memo editor, the scroll position and the row limit are carried over from one rebuild
 * to the next. m_rebuilding is set meanwhile, so that signals from widgets being replaced are not
 * taken for user input.
 */
#include "app/common/views/peer_tree/peer_tree_view.h"

#include "app/common/views/peer_menu/peer_card_menu.h"
#include "app/common/views/peer_tree/device_detail_panel.h"
#include "app/common/views/peer_tree/peer_list_views.h"
#include "app/utils/id_formatter.h"
#include "app/common/formatting.h"
#include "app/common/views/page_storage.h"
#include "app/common/widgets.h"
#include "app/models/ab_model.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QSvgWidget>

namespace {

// The badge's layout has a margin of 3 on both sides, and 18 - 2 * 3 = 12 is the icon size, so
// these two sizes and that margin have to change together.
constexpr int kBadgeSize = 18;
constexpr int kBadgeIcon = 12;
constexpr int kCategoryIcon = 16;
constexpr int kCategoryPadding = 8;
constexpr int kLockIcon = 32;
constexpr int kStatusWidth = 50;
// Shares of the width left beside the fixed status column. With 450 pixels left and spacing
// ignored, the name gets 450 * 5 / 9 = 250 and the ID 200. The heading and the rows both use these
// constants, so that their columns agree.
constexpr int kNameParts = 5;
constexpr int kIdParts = 4;
constexpr int kLoginButtonWidth = 120;
constexpr int kLoginButtonHeight = 44;
// Side by side, the list and the panel divide the width 13 to 11: of 960 pixels, spacing aside,
// 520 go to the list and 440 to the panel.
constexpr int kListParts = 13;
constexpr int kPanelParts = 11;
constexpr double kPanelHeightShare = 0.42;
constexpr int kPanelMinHeight = 180;
constexpr int kPanelMaxHeight = 300;
const QString kBadgeOnlineFill = QStringLiteral("#C8E6C9");   // green 100
const QString kBadgeOfflineFill = QStringLiteral("#EEEEEE");  // grey 200
const QString kRecentTitle = QStringLiteral("최근 세션");
const QString kNoRecent = QStringLiteral("최근 연결 기록이 없습니다");
const QString kRetry = QStringLiteral("다시 시도");
const QString kThisDevice = QStringLiteral("이 장치");

QLabel *plain(const QString &text, QWidget *parent = nullptr) {
    QLabel *label = peerPlainText(text, parent);
    label->setWordWrap(false);
    return label;
}

// The name cell: in the theme's text colour while online, grey while offline.
QLabel *nameCell(const QString &text, bool online) {
    auto *label = plain(text);
    if (!online) label->setStyleSheet(QStringLiteral("color: %1;").arg(kPeerOfflineColor));
    // A label's own minimum is the width of its whole text, so one long name would widen the list.
    // An explicit minimum of 1 lets the layout squeeze the cell, and the tooltip still gives the
    // full name.
    label->setMinimumWidth(1);
    label->setToolTip(plainTextToolTip(text));
    return label;
}

QWidget *badge(QWidget *icon, bool online) {
    auto *frame = new QFrame;
    // The style sheet selects by this object name, so the fill and the border apply to the frame
    // and are not inherited by the icon inside it.
    frame->setObjectName(QStringLiteral("badge"));
    frame->setFixedSize(kBadgeSize, kBadgeSize);
    // A light fill with a border of the state's colour, so the grey platform drawing shows.
    frame->setStyleSheet(QStringLiteral("#badge { background: %1; border: 1px solid %2; border-radius: 4px; }")
                             .arg(online ? kBadgeOnlineFill : kBadgeOfflineFill, online ? kPeerOnlineColor : kPeerOfflineColor));
    auto *layout = new QHBoxLayout(frame);
    layout->setContentsMargins(3, 3, 3, 3);
    if (icon) layout->addWidget(icon);
    return frame;
}

// The tree's own pictures, one per category, drawn in the category's colour.
QSvgWidget *treeIcon(const QString &name, int size) {
    auto *icon = new QSvgWidget(QStringLiteral(":/assets/peer_tree/%1.svg").arg(name));
    icon->setFixedSize(size, size);
    // The picture lets mouse events through to the widget under it, so a click on a header's icon
    // still toggles the section.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    return icon;
}

QLabel *statusCell(bool online) {
    auto *status = plain(online ? QStringLiteral("Online") : QStringLiteral("Offline"));
    status->setObjectName(QStringLiteral("status"));
    status->setFixedWidth(kStatusWidth);
    status->setAlignment(Qt::AlignCenter);
    status->setStyleSheet(QStringLiteral("color: %1;").arg(online ? kPeerOnlineColor : kPeerOfflineColor));
    return status;
}

// Notes a cell's share of the row width as a property on the cell itself, because the cells are
// handed to PeerListRow as a plain list with no room for a number beside each. Returns the same
// widget so that it can be used inside that list.
QWidget *withStretch(QWidget *w, int stretch) {
    w->setProperty("stretch", stretch);
    return w;
}

}  // namespace

// Builds the parts that live as long as the view, then connects the sources of change, and starts
// the model last. rebuild() uses the stack, both pages, the scroll area and the memo editor, so
// all of them must exist before start() can cause a `changed`. The closing rebuild() gives the
// first content even if start() emits nothing.
PeerTreeView::PeerTreeView(PeerTreeWindow window, PeerMenuServices *menus, QWidget *parent)
    : QWidget(parent), m_menus(menus), m_model(new PeerTreeModel(std::move(window), this)) {
    setObjectName(QStringLiteral("PeerTreeView"));
    auto *column = new QVBoxLayout(this);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(translated(QStringLiteral("Search")));
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { m_model->setSearchText(text); });
    column->addWidget(m_search);
    m_stack = new QStackedLayout;
    column->addLayout(m_stack, 1);
    m_loginPage = buildLoginRequired();
    m_stack->addWidget(m_loginPage);
    m_listPage = new QWidget(this);
    m_split = new QBoxLayout(QBoxLayout::LeftToRight, m_listPage);
    m_split->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(m_listPage);
    m_scroll->setObjectName(kPeerTreeListKey);
    m_scroll->setWidgetResizable(true);
    m_split->addWidget(m_scroll, kListParts);
    // May be null, and then no offset is restored or saved. The scroll handler below keeps the raw
    // pointer, so the storage has to outlive this view's scroll bar.
    PageStorage *storage = m_model->window().pageStorage;
    if (storage) m_restoreOffset = storage->scrollOffset(kPeerTreeListKey);
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // Rows are built as the list scrolls towards its end, a batch at a time.
    connect(bar, &QScrollBar::valueChanged, this, [this, storage, bar](int value) {
        // Nothing is saved during a rebuild or while an old offset is still to be restored: the
        // bar then passes through temporary positions, such as 0 for a list not yet laid out,
        // which would overwrite the offset being restored.
        if (storage && !m_rebuilding && !m_restoreOffset) storage->setScrollOffset(kPeerTreeListKey, value);
        // The next batch is asked for one page before the end: with a maximum of 2000 and a page
        // of 400, from 1600 on. m_rowsCut is false once every wanted row fitted, which ends the
        // growth.
        if (m_rowsCut && !m_rebuilding && value >= bar->maximum() - bar->pageStep()) buildMoreRows();
    });
    // A rebuild restores once its new list is in place, after the old offset is back.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (!m_rebuilding) restoreScroll();
    });
    // actionTriggered comes from the user's scrolling and not from setValue(), so restoring does
    // not cancel itself, while a user who scrolls first is not pulled back to the old offset.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { m_restoreOffset.reset(); });
    m_stack->addWidget(m_listPage);
    m_memoEdit = new QPlainTextEdit(this);
    m_memoEdit->setObjectName(QStringLiteral("memo"));
    m_memoEdit->setPlaceholderText(QStringLiteral("이 장치에 대한 메모를 입력하세요"));
    m_memoEdit->hide();
    // Filling the editor in rebuild() emits both signals too, and the flag keeps that text from
    // returning to the model as an edit. A mere cursor move also passes here, so the model is
    // called with unchanged text as well.
    const auto memoChanged = [this] {
        if (!m_rebuilding) m_model->onMemoLocalChanged(m_memoEdit->toPlainText());
    };
    connect(m_memoEdit, &QPlainTextEdit::textChanged, this, memoChanged);
    connect(m_memoEdit, &QPlainTextEdit::cursorPositionChanged, this, memoChanged);

    connect(m_model, &PeerTreeModel::changed, this, &PeerTreeView::rebuild);
    const PeerTreeWindow &w = m_model->window();
    if (Peers *fav = w.favoritePeers()) connect(fav, &Peers::changed, this, &PeerTreeView::rebuild);
    if (w.ab) {
        connect(w.ab, &AbModel::peersUpdated, this, &PeerTreeView::rebuild);
        connect(&w.ab->currentName, &ReactiveBase::changed, this, &PeerTreeView::rebuild);
    }
    m_model->start();
    rebuild();
}

PeerTreeView::~PeerTreeView() = default;

QString PeerTreeView::translated(const QString &text) const { return m_model->window().translate(text); }

QString PeerTreeView::categoryLabel(TreeViewPeerType category) const {
    switch (category) {
    case TreeViewPeerType::favorite: return translated(QStringLiteral("Favorites"));
    case TreeViewPeerType::mydevices: return translated(QStringLiteral("My Devices"));
    case TreeViewPeerType::addressbook: return translated(QStringLiteral("Address book"));
    // The recent sessions take the title after the switch. Having no default case lets the
    // compiler warn when a new category is added without a label.
    case TreeViewPeerType::recentApi: break;
    }
    return kRecentTitle;
}

// Called once by the constructor. Unlike the list, this page is not built again by rebuild(),
// which just brings it to the front, so its texts stay as translated at that time.
QWidget *PeerTreeView::buildLoginRequired() {
    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    column->addStretch();
    column->addWidget(treeIcon(QStringLiteral("lock"), kLockIcon), 0, Qt::AlignCenter);
    for (const QString &text : {translated(QStringLiteral("Login required")),
                                translated(QStringLiteral("Please login to view your peers"))}) {
        auto *label = plain(text, page);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
    }
    auto *login = new QPushButton(translated(QStringLiteral("Login")), page);
    login->setObjectName(QStringLiteral("login"));
    login->setFixedSize(kLoginButtonWidth, kLoginButtonHeight);
    connect(login, &QPushButton::clicked, this, [this] { m_model->window().loginDialog(); });
    column->addWidget(login, 0, Qt::AlignCenter);
    column->addStretch();
    return page;
}

// Replaces the whole content from the model's current state. The order matters: the scroll value
// is read before the old list is taken out, and the memo editor is rescued before the old panel is
// deleted. While logged out only the page is switched.
void PeerTreeView::rebuild() {
    m_rebuilding = true;
    // Cleared at the start and not at the end, because restoreScroll() below may queue the next
    // batch from inside this rebuild, and clearing the flag afterwards would lose track of that
    // request.
    m_moreRowsQueued = false;
    const bool login = m_model->loggedIn();
    m_stack->setCurrentWidget(login ? m_listPage : m_loginPage);
    if (login) {
        const int scrolled = m_scroll->verticalScrollBar()->value();
        // A row or header may be the one whose click asked for this rebuild: the old list
        // goes once that click is over.
        if (QWidget *old = m_scroll->takeWidget()) old->deleteLater();
        m_scroll->setWidget(buildList());
        m_scroll->verticalScrollBar()->setValue(scrolled);
        restoreScroll();
        // The panel may have become the editor's parent, and deleting a widget deletes its
        // children. Taking the editor back first keeps it, with its cursor and undo history, for
        // the next panel.
        m_memoEdit->setParent(this);
        m_memoEdit->hide();
        if (m_panel) m_panel->deleteLater();
        m_panel.clear();
        m_narrow = width() < kTreeNarrowWidth;
        m_split->setDirection(m_narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        if (m_model->selectedPeerId() && m_model->selectedCategory()) {
            // The text is loaded only when the memo belongs to another peer than the one shown.
            // Online states and other changes also rebuild the view, and setting the text each
            // time would throw the cursor to the start while the user is typing.
            if (m_model->memoPeerId() != m_memoShownFor) {
                m_memoEdit->setPlainText(m_model->memoText());
                m_memoShownFor = m_model->memoPeerId();
            }
            // The editor goes to the panel only if its memo is that of the selected peer.
            // Otherwise the panel gets null, so one peer's text is not shown under another.
            m_panel = buildDeviceDetailPanel(*this, m_model->memoPeerId() == m_model->selectedPeerId() ? m_memoEdit : nullptr);
            if (m_narrow) {
                // Below the list the panel takes 42 percent of the view's height within 180 to 300
                // pixels: a height of 500 gives 210, 400 gives 168 and so 180, and 900 gives 378
                // and so 300.
                const int height = std::clamp(static_cast<int>(this->height() * kPanelHeightShare), kPanelMinHeight, kPanelMaxHeight);
                m_panel->setFixedHeight(height);
            }
            m_split->addWidget(m_panel, kPanelParts);
        } else {
            // With nothing selected the editor's content counts as nobody's, so selecting the same
            // peer again loads its memo afresh from the model.
            m_memoShownFor.reset();
        }
    }
    m_rebuilding = false;
    m_model->afterBuild();
}

// Moves towards the saved offset as far as the present rows allow. With 3000 saved and a maximum
// of 1200 the bar stops at 1200 and, if rows were cut, another batch is queued; the rebuild that
// follows calls this again until 3000 is reached. If all rows are built and the list is still
// shorter, the offset stays pending until the user scrolls. A maximum of 0 asks for no rows, since
// the list may simply not be laid out yet.
void PeerTreeView::restoreScroll() {
    if (!m_restoreOffset) return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    bar->setValue(std::min(*m_restoreOffset, bar->maximum()));
    if (bar->value() == *m_restoreOffset) m_restoreOffset.reset();
    else if (m_rowsCut && bar->maximum() > 0 && bar->value() == bar->maximum()) buildMoreRows();
}

// Raises the limit and rebuilds from the event loop, not at once, because the callers run inside
// the scroll bar's signals or inside rebuild() itself. The flag merges repeated requests into one
// batch until the next rebuild starts.
void PeerTreeView::buildMoreRows() {
    if (m_moreRowsQueued) return;
    m_moreRowsQueued = true;
    m_rowLimit += kTreeRowBatch;
    QMetaObject::invokeMethod(this, &PeerTreeView::rebuild, Qt::QueuedConnection);
}

void PeerTreeView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Only crossing the narrow limit matters, as the direction of the split has no visible effect
    // without a panel. rebuild() then updates m_narrow, so further resizing on the same side does
    // nothing here.
    if ((event->size().width() < kTreeNarrowWidth) != m_narrow && m_panel) rebuild();
}

void PeerTreeView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_model->setShown(true);
}

void PeerTreeView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_model->setShown(false);
}

QWidget *PeerTreeView::buildCategoryHeader(const QString &key, const QString &icon, const QString &color, int count, const QString &label) {
    auto *header = new QPushButton;
    header->setObjectName(QStringLiteral("header-") + key);
    header->setFlat(true);
    const bool open = m_model->expanded(key);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(4);
    auto *text = plain((open ? QStringLiteral("▾ ") : QStringLiteral("▸ ")), header);
    // The count is that of the whole category and not of the search matches, and a count of 0 is
    // left out: "My Devices (3)", but plain "My Devices" when there are none.
    auto *title = plain(label + (count > 0 ? QStringLiteral(" (%1)").arg(count) : QString()), header);
    for (QLabel *part : {text, title}) {
        part->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(color));
        // The labels cover the button, so they must let clicks through for it to toggle the
        // section.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    row->addWidget(text);
    row->addWidget(treeIcon(icon, kCategoryIcon));
    row->addWidget(title, 1);
    // A push button takes its size from its own text, which is empty here, and not from the layout
    // inside it. Without this minimum the title could be cut off.
    header->setMinimumHeight(title->sizeHint().height() + kCategoryPadding);
    connect(header, &QPushButton::clicked, this, [this, key] { m_model->toggleCategory(key); });
    return header;
}

// Shows one of three states, with loading first: a spinner even if an earlier error is still set,
// then the error with a retry button, then the text for an empty list. The retry callback is used
// in the error state alone.
QWidget *PeerTreeView::buildPlaceholder(bool loading, const QString &error, const QString &emptyText, std::function<void()> retry) {
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("placeholder"));
    auto *column = new QVBoxLayout(box);
    if (loading) {
        auto *spinner = new QProgressBar(box);
        // An equal minimum and maximum of 0 makes Qt draw a busy indicator instead of a
        // percentage.
        spinner->setRange(0, 0);
        column->addWidget(spinner);
        return box;
    }
    column->addWidget(plain(error.isEmpty() ? emptyText : error, box));
    if (!error.isEmpty()) {
        auto *again = new QPushButton(kRetry, box);
        again->setObjectName(QStringLiteral("retry"));
        connect(again, &QPushButton::clicked, this, std::move(retry));
        column->addWidget(again, 0, Qt::AlignLeft);
    }
    return box;
}

// Claims one row of the budget that all four sections share, so it must be called exactly once for
// each row about to be built. With a limit of 100, 30 sessions leave 70 rows for the later
// sections. m_rowsCut is set by the first refused row, not on reaching the limit, so a list of
// exactly 100 rows does not ask for more.
bool PeerTreeView::roomForRow() {
    if (m_rowsBuilt >= m_rowLimit) {
        m_rowsCut = true;
        return false;
    }
    ++m_rowsBuilt;
    return true;
}

QWidget *PeerTreeView::buildList() {
    // Both start over for each list, while m_rowLimit keeps its value, so a rebuild brings back as
    // many rows as the user had scrolled to.
    m_rowsBuilt = 0;
    m_rowsCut = false;
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setSpacing(0);
    auto *header = new QWidget(list);
    auto *cells = new QHBoxLayout(header);
    cells->setContentsMargins(27, 4, 6, 4);
    cells->addWidget(plain(translated(QStringLiteral("Name"))), kNameParts);
    cells->addWidget(plain(QStringLiteral("Velto ID")), kIdParts);
    auto *status = plain(translated(QStringLiteral("Status")));
    status->setFixedWidth(kStatusWidth);
    status->setAlignment(Qt::AlignCenter);
    cells->addWidget(status);
    column->addWidget(header);

    PeerTreeModel &m = *m_model;
    // Rows stop at the row limit; scrolling to the end builds the next batch.
    const auto peerRows = [this](TreeViewPeerType category) -> PeerListSection::ItemBuilder<Peer> {
        // The null returned past the limit stands for a row that is left out; the peer's widgets
        // are then not created at all, which is what keeps a long address book quick to build.
        return [this, category](const Peer &p) { return roomForRow() ? buildPeerItem(p, category) : nullptr; };
    };
    const QString recentKey = QStringLiteral("recentApi");
    std::vector<RecentSession> sessions;
    for (const RecentSession &s : m.recentSessions())
        if (m.matchesSearch(s.displayName(), s.id)) sessions.push_back(s);
    // Wanted only in an open section that is loading or has no sessions at all. The test uses the
    // unfiltered list, so a search without matches does not claim that there are no recent
    // connections. Retry passes true to force a new load.
    QWidget *noSessions = m.expanded(recentKey) && (m.recentSessionsLoading() || m.recentSessions().empty())
                              ? buildPlaceholder(m.recentSessionsLoading(), m.recentSessionsError(), kNoRecent,
                                                 [this] { m_model->loadRecentSessions(true); })
                              : nullptr;
    column->addWidget(new PeerListSection(
        buildCategoryHeader(recentKey, QStringLiteral("recent"), QStringLiteral("#1E88E5"), static_cast<int>(m.recentSessions().size()),
                            kRecentTitle),
        m.expanded(recentKey), sessions,
        [this](const RecentSession &s) { return roomForRow() ? buildSessionItem(s) : nullptr; }, noSessions, {}, list));

    std::vector<Peer> favourites;
    if (Peers *fav = m.window().favoritePeers())
        for (const PeerRef &p : fav->peers()) favourites.push_back(*p);
    const QString favouritesKey = QStringLiteral("favorites");
    column->addWidget(new PeerListSection(
        buildCategoryHeader(favouritesKey, QStringLiteral("favorites"), QStringLiteral("#FFA000"), static_cast<int>(favourites.size()),
                            categoryLabel(TreeViewPeerType::favorite)),
        m.expanded(favouritesKey), m.visiblePeers(favourites), peerRows(TreeViewPeerType::favorite), nullptr, {}, list));

    const QString devicesKey = QStringLiteral("mydevices");
    QWidget *noDevices = m.expanded(devicesKey) && (m.myDevicesLoading() || m.myDevices().empty())
                             ? buildPlaceholder(m.myDevicesLoading(), m.myDevicesError(), translated(QStringLiteral("No devices registered")),
                                                [this] { m_model->loadMyDevices(true); })
                             : nullptr;
    column->addWidget(new PeerListSection(
        buildCategoryHeader(devicesKey, QStringLiteral("mydevices"), QStringLiteral("#8E24AA"), static_cast<int>(m.myDevices().size()),
                            categoryLabel(TreeViewPeerType::mydevices)),
        m.expanded(devicesKey), m.visiblePeers(m.myDevices()), peerRows(TreeViewPeerType::mydevices), noDevices, {}, list));

    std::vector<Peer> book;
    if (m.window().ab)
        for (const PeerRef &p : m.window().ab->currentAbPeers()) book.push_back(*p);
    const QString bookKey = QStringLiteral("addressbook");
    column->addWidget(new PeerListSection(
        buildCategoryHeader(bookKey, QStringLiteral("addressbook"), QStringLiteral("#43A047"), static_cast<int>(book.size()),
                            categoryLabel(TreeViewPeerType::addressbook)),
        m.expanded(bookKey), m.visiblePeers(book), peerRows(TreeViewPeerType::addressbook), nullptr, {}, list));
    column->addStretch();
    return list;
}

QWidget *PeerTreeView::buildPeerItem(const Peer &peer, TreeViewPeerType category) {
    const bool own = m_model->isOwnDevice(peer.id);
    auto *name = new QWidget;
    auto *nameRow = new QHBoxLayout(name);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->addWidget(badge(getPlatformImage(peer.platform, kBadgeIcon), peer.online));
    nameRow->addWidget(nameCell(peerDisplayName(peer), peer.online), 1);
    if (own) {
        auto *mark = plain(kThisDevice);
        mark->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(kPeerOnlineColor));
        nameRow->addWidget(mark);
    }
    auto *id = plain(formatPeerId(peer.id));
    id->setObjectName(QStringLiteral("id"));
    id->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Compared by ID alone, so a peer listed in several sections is highlighted in each of them.
    const bool selected = m_model->selectedPeerId() == peer.id;
    PeerListRow::Actions actions;
    // The actions hold copies of the peer, because the favourites and address book vectors are
    // local to buildList() and are gone by the time a row is clicked.
    actions.tap = [this, peer, category] { m_model->selectPeer(peer, category); };
    actions.doubleTap = [this, peer, own] {
        // This device can be selected and has a menu, but a double click on it does not start a
        // connection to itself.
        if (!own) m_model->connectTo(peer.id, peer.alias);
    };
    actions.secondaryTap = [this, peer, category](QPoint at) { showContextMenu(at, peer, category); };
    auto *row = new PeerListRow({withStretch(name, kNameParts), withStretch(id, kIdParts), statusCell(peer.online)}, actions,
                                selected, own);
    // The category number keeps the keys of one peer in several sections apart: the device
    // 123456789 is "1:123456789" under my devices and "0:123456789" under favourites.
    row->setProperty("key", QStringLiteral("%1:%2").arg(static_cast<int>(category)).arg(peer.id));
    return row;
}

QWidget *PeerTreeView::buildSessionItem(const RecentSession &session) {
    // A session's state is looked up by its ID in the states the model has collected; an ID
    // without an entry counts as offline.
    const bool online = m_model->onlineStates().value(session.id, false);
    auto *name = new QWidget;
    auto *nameRow = new QHBoxLayout(name);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->addWidget(badge(treeIcon(QStringLiteral("session"), kBadgeIcon), online));
    nameRow->addWidget(nameCell(session.displayName(), online), 1);
    auto *id = plain(formatPeerId(session.id));
    id->setObjectName(QStringLiteral("id"));
    PeerListRow::Actions actions;
    actions.tap = [this, session] { m_model->selectSession(session); };
    actions.doubleTap = [this, session] { m_model->connectTo(session.id, session.alias); };
    actions.secondaryTap = [this, session, online](QPoint at) {
        // The menu works on a Peer, so the session is converted when the menu is opened, with the
        // online state the row was built with.
        showContextMenu(at, m_model->peerOfSession(session, online), TreeViewPeerType::recentApi);
    };
    auto *row = new PeerListRow({withStretch(name, kNameParts), withStretch(id, kIdParts), statusCell(online)}, actions,
                                m_model->selectedPeerId() == session.id, false);
    row->setProperty("key", QStringLiteral("recentApi:") + session.id);
    return row;
}

void PeerTreeView::showContextMenu(QPoint globalPos, const Peer &peer, TreeViewPeerType category) {
    // Without menu services a right click does nothing. The category is turned into a tab index
    // because the card menu is told which tab a peer belongs to.
    if (m_menus) showPeerCardMenu(*m_menus, peer, tabIndexOf(category), globalPos, this);
}

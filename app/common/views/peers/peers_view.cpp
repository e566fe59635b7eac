/*
 * Turns a peer list into a scrolled canvas of cards and keeps asking for the online states of the
 * peers in view. A change of list, search text or sort key runs rebuild(), which filters, orders
 * and caps the peers; layoutCards() then drops the old cards and updateVisible() builds those in
 * view. A change of card form starts at layoutCards(). updateVisible() also maintains m_shownIds,
 * which check() compares with m_queriedIds on a timer to choose between a fresh query, a periodic
 * repeat and silence.
 */
#include "app/common/views/peers/peers_view.h"

#include "app/common/views/peers/peer_card.h"
#include "app/common/views/window_ui.h"
#include "app/models/favorite_service.h"
#include "app/models/native_model.h"
#include "app/models/peer_tab_model.h"

#include <QGuiApplication>
#include <QWindow>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSvgWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {


constexpr int kGridSpacing = 12;
constexpr int kRunSpacing = 6;
constexpr int kListGap = 6;
constexpr int kSadFaceSize = 96;
// The share of a card's area that must be exceeded for it to count as on screen. For a card of 220
// by 140 pixels that is 0.308 of a pixel, so one visible pixel is enough.
constexpr double kVisibleFraction = 0.00001;

// Keyed by the list's loadEvent(). rebuild() shows "Empty" for an event not found here, and for a
// view without a list.
const std::map<QString, QString> kEmptyTipKeys{
    {QStringLiteral("load_recent_peers"), QStringLiteral("empty_recent_tip")},
    {QStringLiteral("load_fav_peers"), QStringLiteral("empty_favorite_tip")},
    {QStringLiteral("load_lan_peers"), QStringLiteral("empty_lan_tip")},
    {QStringLiteral("load_address_book_peers"), QStringLiteral("empty_address_book_tip")},
};

// A strict "comes before", as std::stable_sort needs; a key other than the three tested compares
// by ID.
bool lessBy(const QString &key, const Peer &a, const Peer &b) {
    if (key == kPeerSortTypes[1]) return a.hostname.toLower() < b.hostname.toLower();
    if (key == kPeerSortTypes[2]) return a.username.toLower() < b.username.toLower();
    // Online peers come first and equals keep the list's order: A off, B on, C off, D on becomes
    // B, D, A, C.
    if (key == kPeerSortTypes[3]) return a.online && !b.online;
    return a.getId() < b.getId();
}

}  // namespace

// `text` must already be lower-cased: the fields are lowered before the comparison, so "Office"
// would match nothing while "office" finds "Office-PC".
bool matchPeer(const QString &text, const Peer &peer, PeerTabIndex tab) {
    if (text.isEmpty()) return true;
    for (const QString *field : {&peer.id, &peer.hostname, &peer.username, &peer.alias})
        if (field->toLower().contains(text)) return true;
    return (tab == PeerTabIndex::ab || tab == PeerTabIndex::group) && peer.note.toLower().contains(text);
}

// An unset filter keeps every peer. The search runs last and only removes entries, so it never
// disturbs the order, and a search text of blanks alone counts as none.
PeerRefs matchPeers(const QString &searchText, const QString &sortKey, const PeerRefs &peers, const PeerFilter &filter,
                    bool keepOrder, PeerTabIndex tab, const std::function<void(const QString &)> &fixSort) {
    PeerRefs result;
    for (const PeerRef &peer : peers)
        if (!filter || filter(*peer)) result.push_back(peer);
    QString key = sortKey;
    if (!kPeerSortTypes.contains(key)) {
        key = kPeerSortTypes.first();
        if (fixSort) fixSort(key);
    }
    if (!keepOrder)
        std::stable_sort(result.begin(), result.end(), [&key](const PeerRef &a, const PeerRef &b) { return lessBy(key, *a, *b); });
    const QString text = searchText.trimmed().toLower();
    if (text.isEmpty()) return result;
    std::erase_if(result, [&](const PeerRef &peer) { return !matchPeer(text, *peer, tab); });
    return result;
}

PeersView::PeersView(const PeerViewsContext &context, Peers *peers, PeerTabIndex tab, PeerFilter filter, QWidget *parent)
    : QWidget(parent), m_context(context), m_peers(peers), m_tab(tab), m_filter(std::move(filter)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    // The stack's page 0 is this empty notice and page 1 the scroll area. rebuild() and
    // updateVisible() use those numbers, so the order of the addWidget() calls matters.
    auto *empty = new QWidget(m_stack);
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch(1);
    auto *sad = new QSvgWidget(QStringLiteral(":/assets/peers/sad.svg"), empty);
    sad->setFixedSize(kSadFaceSize, kSadFaceSize);
    emptyColumn->addWidget(sad, 0, Qt::AlignHCenter);
    m_emptyTip = new QLabel(empty);
    m_emptyTip->setObjectName(QStringLiteral("emptyTip"));
    m_emptyTip->setTextFormat(Qt::PlainText);
    m_emptyTip->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(m_emptyTip);
    emptyColumn->addStretch(2);
    m_stack->addWidget(empty);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The canvas keeps the size layoutCards() gives it; a resizable widget would be fitted to the
    // viewport instead. The cards are placed by hand from cardRect(), with no layout.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_canvas = new QWidget;
    m_scroll->setWidget(m_canvas);
    m_stack->addWidget(m_scroll);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &PeersView::updateVisible);

    m_lastShownChange = m_context.now();
    // Starting from now makes the first periodic query wait a full interval, unless
    // queryOnlines(false) brings it forward.
    m_lastQueryTime = m_lastShownChange;
    // The connections come before the rebuild() at the end: if the sort key is unknown, that call
    // only rewrites the key and relies on the change signal to run again.
    if (m_peers) connect(m_peers, &Peers::changed, this, &PeersView::rebuild);
    connect(&m_context.shared->peerSearchText, &ReactiveBase::changed, this, &PeersView::rebuild);
    connect(&m_context.shared->peerSort, &ReactiveBase::changed, this, &PeersView::rebuild);
    connect(&m_context.shared->peerCardUiType, &ReactiveBase::changed, this, &PeersView::layoutCards);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            [this](QWindow *focused) { setWindowActive(focused != nullptr); });

    // Only this timer runs check(). Without timers there are no settled or periodic queries, just
    // the one rebuild() sends after a load.
    if (m_context.ui && m_context.ui->timers) {
        m_timer = m_context.ui->timers->make();
        m_timer->start(kCheckMs, true, [this] { check(); });
    }
    // The constructor cannot wait for the answer, so the view begins at the public server's pace
    // and askPublicServer() changes it later.
    auto asked = askPublicServer();
    Q_UNUSED(asked);
    rebuild();
}

PeersView::~PeersView() {
    if (m_timer) m_timer->stop();
}

QCoro::Task<> PeersView::askPublicServer() {
    // The view may be destroyed while the call is awaited, so `self` is tested before any member
    // is touched again.
    QPointer<PeersView> self(this);
    if (!m_context.hub) co_return;
    const auto usingPublic = co_await m_context.hub->ffiBind().mainIsUsingPublicServer();
    if (!self) co_return;
    // The interval also serves as the flag behind usingPublicServer(), so this one assignment both
    // speeds up the queries and lifts the limit on repeats. With no answer, the public settings
    // stay.
    if (usingPublic && !*usingPublic) m_queryIntervalMs = kPrivateQueryIntervalMs;
}

PeerCard *PeersView::card(int index) const {
    const auto found = m_cards.find(index);
    return found == m_cards.end() ? nullptr : found->second;
}

void PeersView::setWindowActive(bool active) {
    if (active == m_windowActive) return;
    m_windowActive = active;
    // Away, the public server hears nothing more until the window is back.
    m_periodicQueryCount = active ? 0 : kPublicPeriodicLimit;
}

// Runs from the constructor and from change signals, and it deletes every built card even when the
// same peers are shown again.
void PeersView::rebuild() {
    // Rewritten first and stored; the change of the key rebuilds every view once.
    if (m_context.fixPeerSort()) return;
    dropCards();
    const PeerRefs none;
    const PeerRefs &peers = m_peers ? m_peers->peers() : none;
    if (peers.empty()) {
        m_shown.clear();
        if (m_context.tabModel) m_context.tabModel->setCurrentTabCachedPeers({});
        const QString loadEvent = m_peers ? m_peers->loadEvent() : QString();
        const auto key = kEmptyTipKeys.find(loadEvent);
        m_emptyTip->setText(m_context.tr(key == kEmptyTipKeys.end() ? QStringLiteral("Empty") : key->second));
        m_stack->setCurrentIndex(0);
        return;
    }
    // m_peers cannot be null from here on, because a missing list counts as empty and has returned
    // above.
    const bool keepOrder = m_peers->loadEvent() == QLatin1String("load_recent_peers");
    m_shown = matchPeers(m_context.shared->peerSearchText.value(), m_context.shared->peerSort.value(), peers, m_filter,
                         keepOrder, m_tab);
    // Cut after filtering and sorting, so the first kMaxShownPeers in display order remain.
    if (m_shown.size() > std::size_t(kMaxShownPeers)) m_shown.resize(kMaxShownPeers);
    if (m_context.tabModel) {
        // The tab model is given copies of the peers, limited to those that passed the filter, the
        // search and the cap.
        std::vector<Peer> cached;
        cached.reserve(m_shown.size());
        for (const PeerRef &peer : m_shown) cached.push_back(*peer);
        m_context.tabModel->setCurrentTabCachedPeers(std::move(cached));
    }
    m_stack->setCurrentIndex(1);
    const bool loaded = m_peers->updateEvent() == UpdateEvent::load;
    layoutCards();
    // After a load every listed peer is asked about once, not just those in view. This follows
    // layoutCards(), whose dropCards() would otherwise take IDs back out of the set.
    if (loaded) {
        m_shownIds.clear();
        for (const PeerRef &peer : m_shown) m_shownIds.insert(peer->id);
        queryOnlines(true);
    }
}

QRect PeersView::cardRect(int index) const {
    const int width = m_scroll->viewport()->width();
    switch (m_context.shared->peerCardUiType.value()) {
    case PeerUiType::list: {
        const int pitch = peer_card::kListHeight + 2 * kListGap;
        return {0, index * pitch + (index == 0 ? 0 : kListGap), width, peer_card::kListHeight};
    }
    case PeerUiType::grid:
    case PeerUiType::tile: break;
    }
    const int height = m_context.shared->peerCardUiType.value() == PeerUiType::grid ? peer_card::kGridHeight : peer_card::kTileHeight;
    // One spacing is added to the width because n columns have only n - 1 gaps. If cards were 200
    // wide, 624 pixels would give 636 / 212 = 3 columns, and index 5 would land in row 1, column
    // 2. A narrower view still gets one column, which keeps the divisions below valid.
    const int columns = std::max(1, (width + kGridSpacing) / (peer_card::kGridWidth + kGridSpacing));
    const int row = index / columns;
    const int column = index % columns;
    return {column * (peer_card::kGridWidth + kGridSpacing), row * (height + kRunSpacing), peer_card::kGridWidth, height};
}

void PeersView::resizeEvent(QResizeEvent *event) {
    // When only the height changes, no cards are laid out anew; those uncovered are built at the
    // next scroll or check().
    const int oldWidth = m_scroll->viewport()->width();
    QWidget::resizeEvent(event);
    // The cards' places follow the width: a new width lays them out anew.
    if (m_scroll->viewport()->width() != oldWidth || event->oldSize().width() != event->size().width()) layoutCards();
}

// The cards are deleted at once, so a pointer from card() must not be kept across a rebuild or a
// new layout.
void PeersView::dropCards() {
    // A card that goes was on screen no more.
    for (const QString &id : std::as_const(m_reportedVisible)) shownIdChanged(id, false);
    m_reportedVisible.clear();
    for (auto &[index, card] : m_cards) delete card;
    m_cards.clear();
}

void PeersView::shownIdChanged(const QString &id, bool visible) {
    if (visible) m_shownIds.insert(id);
    else m_shownIds.remove(id);
    // Each change restarts the settling time. A new layout that ends with the same IDs still
    // causes no fresh query, as check() compares the sets themselves.
    m_lastShownChange = m_context.now();
}

void PeersView::layoutCards() {
    dropCards();
    const int count = int(m_shown.size());
    // QRect::bottom() is top + height - 1, hence the + 1 before the closing gap.
    const int height = count == 0 ? 0 : cardRect(count - 1).bottom() + 1 + kListGap;
    m_canvas->resize(std::max(m_scroll->viewport()->width(), peer_card::kGridWidth), height);
    updateVisible();
}

void PeersView::updateVisible() {
    // On the empty page there are no cards to build or report.
    if (m_stack->currentIndex() != 1) return;
    const QRect viewport(QPoint(0, m_scroll->verticalScrollBar()->value()), m_scroll->viewport()->size());
    QSet<int> visible;
    for (int i = 0; i < int(m_shown.size()); ++i) {
        const QRect place = cardRect(i);
        // The tops never decrease with the index, so no later card can be in view either.
        if (place.top() > viewport.bottom()) break;
        const QRect seen = place.intersected(viewport);
        if (seen.isEmpty() || double(seen.width()) * seen.height() <= kVisibleFraction * place.width() * place.height()) continue;
        visible.insert(i);
        if (!m_cards.contains(i)) {
            // Built only once it comes into view: a long list costs only what is seen.
            auto *card = new PeerCard(m_context, m_shown[i], m_tab, m_canvas);
            card->setGeometry(place);
            card->show();
            m_cards.emplace(i, card);
        }
    }
    // Each built card tells when it comes on or goes off screen; a card never built tells
    // nothing, so the IDs a load put in stay until their cards have been seen and left.
    if (!isVisible()) return;
    // Cards that scrolled away stay built until dropCards(), so this loop sees both arrivals and
    // departures. m_reportedVisible makes each change count once.
    for (const auto &[index, card] : m_cards) {
        const bool now = visible.contains(index);
        if (now == m_reportedVisible.contains(index)) continue;
        const QString id = card->peer().id;
        if (now) m_reportedVisible.insert(index, id);
        else m_reportedVisible.remove(index);
        shownIdChanged(id, now);
    }
}

void PeersView::sendQuery(const QSet<QString> &ids) {
    if (!m_context.hub) return;
    QStringList list(ids.begin(), ids.end());
    // A QSet has no defined order; sorting gives the same request for the same IDs.
    list.sort();
    auto sent = m_context.hub->ffiBind().queryOnlines(list);
    Q_UNUSED(sent);  // the answer comes as "callback_query_onlines"
}

// Records the current set as asked even when it is empty and nothing is sent; otherwise check()
// would keep seeing a difference. A real query also allows a new run of periodic repeats.
void PeersView::queryOnlines(bool afterLoad) {
    if (!m_shownIds.isEmpty()) {
        sendQuery(m_shownIds);
        m_periodicQueryCount = 0;
    }
    m_queriedIds = m_shownIds;
    if (afterLoad) m_lastShownChange = m_context.now();
    else m_lastQueryTime = m_context.now() - m_queryIntervalMs;  // the next periodic query is due at once
}

void PeersView::check() {
    if (!isVisible()) return;  // queries only for what is on screen
    // Also catches what no scroll announces, such as a view that was filled while hidden and is
    // now shown.
    updateVisible();
    const qint64 now = m_context.now();
    if (m_shownIds != m_queriedIds) {
        // Waits until scrolling has paused. With the last change at 5000 ms, a check at 6000 does
        // not query and one at 6300 does.
        if (now - m_lastShownChange > kSettleMs) queryOnlines(false);
        return;
    }
    // On the public server a settled query is followed by a repeat at the next check and two more
    // about 20 s apart, then silence until the IDs change or the window regains focus.
    const bool mayRepeat = m_periodicQueryCount < kPublicPeriodicLimit || !usingPublicServer();
    if (m_windowActive && mayRepeat && now - m_lastQueryTime >= m_queryIntervalMs && !m_shownIds.isEmpty()) {
        sendQuery(m_shownIds);
        m_lastQueryTime = now;
        ++m_periodicQueryCount;
    }
}

// The loads are started but not awaited: the view first shows what the list already holds and
// rebuilds when the list signals a change.
PeersView *makeListPeersView(const PeerViewsContext &context, PeerTabIndex tab, QWidget *parent) {
    if (context.hub) {
        bridge::HarbinetImpl &ffi = context.hub->ffiBind();
        if (tab == PeerTabIndex::recent) {
            auto loading = ffi.mainLoadRecentPeers();
            Q_UNUSED(loading);
        } else if (tab == PeerTabIndex::lan) {
            auto loading = ffi.mainLoadLanPeers();
            auto discovering = ffi.mainDiscover();
            Q_UNUSED(loading);
            Q_UNUSED(discovering);
        }
    }
    if (tab == PeerTabIndex::fav && context.favorites) {
        auto loading = context.favorites->loadFavPeers();
        Q_UNUSED(loading);
    }
    return new PeersView(context, context.peersOf(tab), tab, {}, parent);
}

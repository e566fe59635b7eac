// One peer list of the peer tabs: the list's peers that pass the tab's filter and the
// window's search text, sorted by its sort key, as cards of the window's card form. Cards
// are made only as they scroll into view, and the online states of the peers on screen
// are asked of the core at the list's pace. Owned by its tab's Qt parent; UI thread only.
#pragma once

#include "app/common/views/peers/peer_views_context.h"

#include <QScrollArea>
#include <QPointer>
#include <QHash>
#include <QSet>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

class PeerCard;
class QLabel;
class QStackedWidget;
class UiTimer;

using PeerFilter = std::function<bool(const Peer &)>;

inline constexpr int kMaxShownPeers = 1000;

// The peers to show, in order. A sort key that is not one of kPeerSortTypes sorts as
// "Remote ID" and is handed to `fixSort`; recent sessions keep the list's order.
PeerRefs matchPeers(const QString &searchText, const QString &sortKey, const PeerRefs &peers, const PeerFilter &filter,
                    bool keepOrder, PeerTabIndex tab, const std::function<void(const QString &)> &fixSort = {});
// The text (trimmed, lower-cased) in the ID, host, user name or alias; notes too on the
// address book and the accessible devices.
bool matchPeer(const QString &text, const Peer &peer, PeerTabIndex tab);

class PeersView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCheckMs = 300;
    static constexpr qint64 kSettleMs = 1000;
    static constexpr qint64 kPublicQueryIntervalMs = 20'000;
    static constexpr qint64 kPrivateQueryIntervalMs = 6'000;
    static constexpr int kPublicPeriodicLimit = 3;

    PeersView(const PeerViewsContext &context, Peers *peers, PeerTabIndex tab, PeerFilter filter = {},
              QWidget *parent = nullptr);
    ~PeersView() override;

    const PeerRefs &shown() const { return m_shown; }
    const QSet<QString> &shownIds() const { return m_shownIds; }
    int builtCards() const { return int(m_cards.size()); }
    PeerCard *card(int index) const;
    QScrollArea *scrollArea() const { return m_scroll; }
    bool usingPublicServer() const { return m_queryIntervalMs == kPublicQueryIntervalMs; }
    // The window's focus: while it is away no periodic query goes out.
    void setWindowActive(bool active);
    // Matches and shows again, as a change of the list, the search or the sort does.
    void rebuild();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutCards();
    void dropCards();
    void updateVisible();
    void shownIdChanged(const QString &id, bool visible);
    void check();
    void queryOnlines(bool afterLoad);
    void sendQuery(const QSet<QString> &ids);
    QRect cardRect(int index) const;
    QCoro::Task<> askPublicServer();

    const PeerViewsContext &m_context;
    QPointer<Peers> m_peers;
    PeerTabIndex m_tab;
    PeerFilter m_filter;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_emptyTip = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_canvas = nullptr;
    PeerRefs m_shown;
    std::map<int, PeerCard *> m_cards;
    std::unique_ptr<UiTimer> m_timer;

    QSet<QString> m_shownIds;
    // The built cards that last said they are on screen, with their peers' IDs.
    QHash<int, QString> m_reportedVisible;
    QSet<QString> m_queriedIds;
    qint64 m_lastShownChange = 0;
    qint64 m_lastQueryTime = 0;
    int m_periodicQueryCount = 0;
    bool m_windowActive = true;
    qint64 m_queryIntervalMs = kPublicQueryIntervalMs;
};

// The recent, favourite and discovered lists' view: each build asks the core for the list anew.
PeersView *makeListPeersView(const PeerViewsContext &context, PeerTabIndex tab, QWidget *parent = nullptr);

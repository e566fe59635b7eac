// One peer in a peers view: a grid card, a tile or a list row, with its platform, name,
// host line, online dot, note, tag dots and the More button (or, in multi-selection, the
// selection box). A click selects while multi-selection is on; a double click connects
// otherwise. Owned by its list's Qt parent; UI thread only.
#pragma once

#include "app/common/views/peers/peer_views_context.h"

#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointF>
#include <QPointer>

#include <memory>

class QLabel;
class QPainter;
class QToolButton;
class UiTimer;
class UiTimers;

// What a card shows, apart from its widgets.
namespace peer_card {
inline constexpr int kMaxTagDots = 25;
inline constexpr int kGridWidth = 220;
inline constexpr int kGridHeight = 140;
inline constexpr int kTileHeight = 42;
inline constexpr int kListHeight = 45;
inline constexpr QRgb kOfflineColor = 0xFFF5853B;
inline constexpr QRgb kOnlineColor = 0xFF00C853;
inline constexpr QRgb kAccent = 0xFF0071FF;
inline constexpr int kLongPressMs = 500;

// The alias, else the ID grouped for reading.
QString name(const Peer &peer);
// "user@host"; the at sign only with both; the host alone when user names are hidden.
QString hostLine(const Peer &peer, bool hideUsername);
// "Tags: a, b" translated, or empty without tags.
QString tagsToolTip(const Peer &peer, const std::function<QString(const QString &)> &translate);
// The first 25 tags: the dots that fit on a card.
QStringList frontTags(const QStringList &tags);
bool showsNote(PeerTabIndex tab, const Peer &peer);
QRgb platformColor(const Peer &peer);
}  // namespace peer_card

// Tag dots drawn to the left of and below the anchor: the first tag's dot is leftmost and
// whole, every later one a crescent behind its left neighbour, r + 1 apart.
void paintTagDots(QPainter &painter, QPointF anchor, const QList<QColor> &colorsInTagOrder, qreal radius);

// The online dot: green, or orange while offline, with its tooltip.
QWidget *getOnline(bool online, int gapAfter, const std::function<QString(const QString &)> &translate,
                   QWidget *parent = nullptr);

// A new empty body with its column in place of the old one, in the host's layout.
QWidget *replaceBody(QWidget *host, QPointer<QWidget> &body);

// In place of an account's list: the Login button while logged out, the network failure
// while there is one; none otherwise.
QWidget *accountGate(const PeerViewsContext &context, QWidget *parent);

// A label that shows the text as plain text, never as rich text.
QLabel *plainTextLabel(const QString &text, QWidget *parent = nullptr);

// The round More button; `invert` swaps its fill for the address book's tags header.
QToolButton *buildMore(bool invert, QWidget *parent = nullptr);

// A press held kLongPressMs on the window's timers: its action runs once, and the release
// that follows is then no tap.
class LongPress {
public:
    LongPress();
    ~LongPress();
    void press(UiTimers &timers, std::function<void()> onLongPress);
    // Ends the wait; true when the press had already become a long press.
    bool release();

private:
    std::unique_ptr<UiTimer> m_timer;
    bool m_fired = false;
};

class PeerCard : public QFrame {
    Q_OBJECT
public:
    PeerCard(const PeerViewsContext &context, PeerRef peer, PeerTabIndex tab, QWidget *parent = nullptr);

    const Peer &peer() const { return *m_peer; }
    PeerUiType form() const { return m_form; }
    int tagDotCount() const { return m_tagColors.size(); }
    QString tagsToolTip() const { return m_tagsToolTip; }
    bool keyBadge() const;
    // What the More button's release does.
    void showMenu(QPoint globalPos);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void placeOverlays();
    void setHovered(bool hovered);
    void rebuildSelection();
    QWidget *buildTile();
    QWidget *buildGrid();
    QWidget *selectionOrMore(QWidget *parent);

    const PeerViewsContext &m_context;
    PeerRef m_peer;
    PeerTabIndex m_tab;
    PeerUiType m_form = PeerUiType::grid;
    QList<QColor> m_tagColors;
    QString m_tagsToolTip;
    QWidget *m_body = nullptr;
    QWidget *m_actionHolder = nullptr;
    QWidget *m_dots = nullptr;
    QWidget *m_border = nullptr;
    int m_dotsTop = 0;
    int m_dotsRight = 0;
    // A held press selects as a tap does, and its release then does nothing more.
    LongPress m_longPress;
};

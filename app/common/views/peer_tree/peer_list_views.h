// One row of the peer lists: its cells side by side, a tint for the selected row and
// this device, a hover bar on the left, and tap, double-tap and secondary-tap actions.
// Owned by its Qt parent; UI thread only.
#pragma once

#include <QColor>
#include <QFrame>
#include <QPoint>

#include <functional>

class QLabel;

// The online and offline colours of the peer views' badges, names and states.
inline const QString kPeerOnlineColor = QStringLiteral("#43A047");
inline const QString kPeerOfflineColor = QStringLiteral("#9E9E9E");

// A label for text from a peer or a server: plain text, never rich text, wrapping.
QLabel *peerPlainText(const QString &text, QWidget *parent = nullptr);

// A row's background (the hover tint blended in) and its left bar (transparent unless hovered).
struct PeerListRowColors {
    QColor background;
    QColor bar;
    QColor divider;
};
PeerListRowColors peerListRowColors(bool dark, bool selected, bool ownDevice, bool hovered);

class PeerListRow : public QFrame {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> tap;
        std::function<void()> doubleTap;
        std::function<void(QPoint globalPos)> secondaryTap;
    };
    // `cells` are laid out left to right and taken over.
    PeerListRow(QList<QWidget *> cells, Actions actions, bool selected, bool ownDevice, QWidget *parent = nullptr);

    bool selected() const { return m_selected; }
    bool hovered() const { return m_hovered; }
    // What the row paints now, in the theme it sits in.
    PeerListRowColors colors() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHovered(bool hovered);

    Actions m_actions;
    bool m_selected;
    bool m_ownDevice;
    bool m_hovered = false;
};

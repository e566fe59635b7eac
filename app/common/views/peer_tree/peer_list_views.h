// One row of the peer lists: its cells side by side, a tint for the selected row and
// this device, a hover bar on the left, and tap, double-tap and secondary-tap actions;
// and the collapsible section that holds one category's rows. Owned by their Qt parents;
// UI thread only.
#pragma once

#include <QColor>
#include <QFrame>
#include <QPoint>

#include <functional>
#include <type_traits>
#include <vector>

class QLabel;

// The online and offline colours of the peer views' badges, names and states.
inline const QString kPeerOnlineColor = QStringLiteral("#43A047");
inline const QString kPeerOfflineColor = QStringLiteral("#9E9E9E");

// The tree's own grouping of an ID: up to 3 characters as they are, longer ones cut from
// their start into groups of 3 (the last may be shorter), joined by single blanks.
QString formatPeerId(const QString &id);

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

// One category of the tree: its header always; below it, while expanded, the placeholder
// when one is given, else a row per item from the builder (a builder answering null ends
// the rows there: the owner builds more when they scroll into view). A tap on the header
// asks `onToggle` after the event; the owner then builds the section anew.
class PeerListSection : public QWidget {
    Q_OBJECT
public:
    template <class Item>
    using ItemBuilder = std::function<QWidget *(const Item &item)>;

    template <class Item>
    PeerListSection(QWidget *header, bool expanded, const std::vector<Item> &items, std::type_identity_t<ItemBuilder<Item>> builder,
                    QWidget *placeholder = nullptr, std::function<void()> onToggle = {}, QWidget *parent = nullptr)
        : PeerListSection(header, expanded, placeholder, std::move(onToggle), parent) {
        if (!m_expanded || placeholder) return;
        for (const Item &item : items) {
            QWidget *row = builder(item);
            if (!row) break;
            addRow(row);
        }
    }

    bool expanded() const { return m_expanded; }
    int shownItems() const { return m_shownItems; }
    bool showsPlaceholder() const { return m_placeholder != nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PeerListSection(QWidget *header, bool expanded, QWidget *placeholder, std::function<void()> onToggle, QWidget *parent);
    void addRow(QWidget *row);

    QWidget *m_header;
    QWidget *m_placeholder = nullptr;
    bool m_expanded;
    int m_shownItems = 0;
    std::function<void()> m_onToggle;
};

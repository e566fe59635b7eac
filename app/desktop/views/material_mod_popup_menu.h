// App's own popup-menu route: a menu that opens and closes without animation, grows
// from the anchor's leading edge and down from its top, keeps no margin from the
// window's edges and has rows of 20 pixels; its items and dividers. UI thread only.
#pragma once

#include <QFrame>
#include <QMargins>
#include <QPushButton>
#include <QRect>

#include <optional>

inline constexpr int kMenuItemHeight = 20;
inline constexpr int kMenuVerticalPadding = 8;
inline constexpr double kMenuDefaultElevation = 8;

// Whatever an item closes when it is pressed: the menu route, or a popup holding an
// in-place menu. An item finds the nearest one among its ancestors.
class MenuNavigator {
public:
    virtual ~MenuNavigator() = default;
    virtual bool canPop() const = 0;
    virtual void pop() = 0;
    static MenuNavigator *of(const QWidget *widget);
};

// Distances of the anchor from the window's left, top, right and bottom edges.
struct RelativeRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// Where a menu of this size goes in a window of this size: its top at the anchor's top,
// its leading edge at the anchor's, then moved inside the window less its insets.
QRect menuGeometry(const RelativeRect &position, QSize menuSize, QSize window, QMargins safeInsets = {},
                   Qt::LayoutDirection direction = Qt::LeftToRight);

// A button whose content is the widgets of its layout, sized by them.
class LayoutButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// A menu row: at least 20 high, 16 left and right unless it has its own padding. A press
// that its child leaves unhandled closes the nearest navigator.
class PopupMenuItem : public LayoutButton {
    Q_OBJECT
public:
    PopupMenuItem(QWidget *child, std::optional<QMargins> padding = std::nullopt, bool enabled = true,
                  int height = kMenuItemHeight, QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }

private:
    void tap();
    QWidget *m_child{};
};

class PopupMenuDivider : public QWidget {
    Q_OBJECT
public:
    explicit PopupMenuDivider(double height, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The card the items are shown on, in a route or in place: one column in a vertical
// scroll view with 8 above and below, as wide as the widest item.
class PopupMenuCard : public QFrame {
    Q_OBJECT
public:
    PopupMenuCard(const QList<QWidget *> &items, double elevation, QWidget *parent = nullptr);
    const QList<QWidget *> &items() const { return m_items; }
    QSize sizeHint() const override;

private:
    QList<QWidget *> m_items;
    QWidget *m_column{};
};

// The shown menu; it closes on a click outside it and when an item pops it.
class PopupMenuRoute : public QFrame, public MenuNavigator {
    Q_OBJECT
public:
    PopupMenuRoute(const QList<QWidget *> &items, double elevation, QWidget *parent = nullptr);
    bool canPop() const override { return isVisible(); }
    void pop() override { close(); }
    PopupMenuCard *card() const { return m_card; }

signals:
    // The menu's result, which in App is always none.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    PopupMenuCard *m_card{};
    bool m_closed = false;
};

// Shows the items at the position within the context's window; the route deletes itself
// once closed.
PopupMenuRoute *showMenu(QWidget *context, const QList<QWidget *> &items, const RelativeRect &position,
                         std::optional<double> elevation = std::nullopt);

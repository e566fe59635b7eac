/*
 * Builds popup menus and places them inside their window. showMenu() wraps the items in a route
 * holding a card, measures it, lets menuGeometry() fit it into the window and shows it at the
 * matching screen position. The items end up below the card in the widget tree, and a pressed item
 * climbs that parent chain through MenuNavigator::of() to find what to close. Closing the route
 * emits closed() once, and the route is then deleted together with its card and items.
 */
#include "app/desktop/views/material_mod_popup_menu.h"

#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr QMargins kItemPadding{16, 0, 16, 0};

}  // namespace

// Begins with the widget itself and gives null for a null widget or when no ancestor qualifies.
// MenuNavigator is not a QObject, so dynamic_cast is needed to cross over to it from QWidget.
MenuNavigator *MenuNavigator::of(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *navigator = dynamic_cast<MenuNavigator *>(const_cast<QWidget *>(w))) return navigator;
    return nullptr;
}

// In a window 800 wide without insets, a menu 200 wide at 700 moves to 600. The size is bounded
// first, so that pushing the far edge inside cannot push the near one out.
QRect menuGeometry(const RelativeRect &position, QSize menuSize, QSize window, QMargins safeInsets,
                   Qt::LayoutDirection direction) {
    // Never larger than the window less its insets.
    const QSize size = menuSize.boundedTo(QSize(window.width() - safeInsets.left() - safeInsets.right(),
                                                window.height() - safeInsets.top() - safeInsets.bottom()));
    // Right to left, the menu's right edge meets the anchor's: window 800, right 100 and menu 200
    // give left 500, so the menu ends at 700.
    double left = direction == Qt::RightToLeft ? window.width() - position.right - size.width() : position.left;
    double top = position.top;
    // Moved inside, never flipped to the other side of the anchor.
    if (left < safeInsets.left()) left = safeInsets.left();
    else if (left + size.width() > window.width() - safeInsets.right())
        left = window.width() - safeInsets.right() - size.width();
    if (top < safeInsets.top()) top = safeInsets.top();
    else if (top + size.height() > window.height() - safeInsets.bottom())
        top = window.height() - safeInsets.bottom() - size.height();
    return QRect(QPoint(static_cast<int>(left), static_cast<int>(top)), size);
}

// QPushButton's own hint goes by text and icon and ignores a layout, so the layout's hint replaces
// it. The limits still apply: content 14 high in a row with minimum height 20 gives 20.
QSize LayoutButton::sizeHint() const {
    const QSize content = layout() ? layout()->sizeHint() : QPushButton::sizeHint();
    return content.expandedTo(minimumSize()).boundedTo(maximumSize());
}

PopupMenuItem::PopupMenuItem(QWidget *child, std::optional<QMargins> padding, bool enabled, int height,
                             QWidget *parent)
    : LayoutButton(parent), m_child(child) {
    setObjectName(QStringLiteral("popupMenuItem"));
    setFlat(true);
    setEnabled(enabled);
    setMinimumHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("#popupMenuItem { border: none; text-align: left; padding: 0; } "
                                 "#popupMenuItem:hover { background: palette(midlight); }"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(padding.value_or(kItemPadding));
    layout->setSpacing(0);
    if (child) layout->addWidget(child, 1, Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QPushButton::clicked, this, &PopupMenuItem::tap);
}

// The navigator is looked up at the press and not in the constructor, as an item can join its menu
// after it is made.
void PopupMenuItem::tap() {
    if (MenuNavigator *navigator = MenuNavigator::of(this); navigator && navigator->canPop()) navigator->pop();
}

PopupMenuDivider::PopupMenuDivider(double height, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("popupMenuDivider"));
    setFixedHeight(static_cast<int>(height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PopupMenuDivider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Integer division places the line: a height of 9 puts it at 4.
    p.fillRect(QRect(0, height() / 2, width(), 1), palette().color(QPalette::Mid));
}

PopupMenuCard::PopupMenuCard(const QList<QWidget *> &items, double elevation, QWidget *parent)
    : QFrame(parent), m_items(items), m_column(new QWidget) {
    setObjectName(QStringLiteral("popupMenuCard"));
    setStyleSheet(QStringLiteral("#popupMenuCard { background: palette(base); border-radius: 4px; }"));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(elevation * 2);
    shadow->setOffset(0, elevation / 4);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, kMenuVerticalPadding, 0, kMenuVerticalPadding);
    column->setSpacing(0);
    for (QWidget *item : items) column->addWidget(item);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_column);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

// Asks the column and not the scroll area, whose own hint Qt caps, which would cut a long menu
// short.
QSize PopupMenuCard::sizeHint() const {
    // As wide as the widest item, with no width step and no limits.
    return m_column->sizeHint();
}

PopupMenuRoute::PopupMenuRoute(const QList<QWidget *> &items, double elevation, QWidget *parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), m_card(new PopupMenuCard(items, elevation, this)) {
    setObjectName(QStringLiteral("popupMenuRoute"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);
}

void PopupMenuRoute::closeEvent(QCloseEvent *event) {
    QFrame::closeEvent(event);
    // Another close can arrive before the deferred deletion; the flag keeps closed() to a single
    // emission.
    if (m_closed) return;
    m_closed = true;
    emit closed();
}

PopupMenuRoute *showMenu(QWidget *context, const QList<QWidget *> &items, const RelativeRect &position,
                         std::optional<double> elevation) {
    QWidget *window = context ? context->window() : nullptr;
    auto *route = new PopupMenuRoute(items, elevation.value_or(kMenuDefaultElevation), window);
    const QSize windowSize = window ? window->size() : route->sizeHint();
    // Style and layout are applied before measuring, since a widget not yet shown may otherwise
    // report a size without them.
    route->ensurePolished();
    route->layout()->activate();
    const QSize menuSize = route->sizeHint().expandedTo(route->minimumSizeHint());
    const QRect at = menuGeometry(position, menuSize, windowSize, {},
                                  window ? window->layoutDirection() : Qt::LeftToRight);
    // menuGeometry() works in window coordinates, but a popup is placed in screen coordinates:
    // 600, 40 in a window at 100, 50 becomes 700, 90.
    const QPoint origin = window ? window->mapToGlobal(QPoint(0, 0)) : QPoint();
    route->setGeometry(at.translated(origin));
    route->show();
    return route;
}

/*
 * Builds the tab bar, its scrolling strip of tabs, its list of hidden tabs and, unless the options
 * bring their own view, the stack of pages. Changes of the controller or of the bar's visibility
 * lead to rebuild(), which matches tab widgets to tab records by key and then brings the pages and
 * the record of hidden tabs up to date. Scrolling and resizing refresh that record too, and it
 * decides whether the drop-down button shows. Mouse events on the bar become window drags or
 * maximize toggles. Coroutines waiting on the window carry m_alive, which the destructor clears.
 */
#include "app/desktop/views/desktop_tab.h"

#include "app/common/formatting.h"
#include "app/common/theme.h"
#include "app/common/translation.h"
#include "app/common/widgets.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidgetAction>
#include <QWheelEvent>

namespace {

Q_LOGGING_CATEGORY(lcTabBar, "app.tabbar")

constexpr int kActionIconBox = 27;
constexpr int kActionGlyphSize = 12;
constexpr int kCmIconSize = 30;
constexpr int kCmIconMargin = 4;
// Space before a tab's content and after it, between icon and label, before the close
// button; the divider after a tab keeps this much from the bar's top and bottom.
constexpr int kTabPaddingStart = 10;
constexpr int kTabPaddingEnd = 5;
constexpr int kIconLabelGap = 5;
constexpr int kCloseButtonGap = 10;
constexpr int kDividerInset = 10;
constexpr int kDividerWidth = 1;
// The hidden-tabs list is offered from this many tabs on.
constexpr int kDropDownMinTabs = 2;
// Between the tab strip and the window action panel.
constexpr int kActionPanelGap = 10;
// A press that moves further than this starts a window drag instead of a tap.
constexpr int kDragStartDistance = 3;
constexpr int kDropDownEntryPadding = 12;
// The glyph's cross spans this share of its box.
constexpr double kCrossShare = 0.44;
constexpr double kCrossPenWidth = 1.5;
constexpr double kHalfPixel = 0.5;  // keeps an antialiased edge inside its box
// The drop-down's chevron: this share of its box wide, half as high.
constexpr double kChevronShare = 0.7;
const QColor kDropDownCloseHover = QColor(0xFF, 0x3B, 0x30);

// The scheduler used when the constructor is given none. Passing the context ties the step to that
// object: if it is destroyed first, the timer never calls the step.
void scheduleOnTimer(std::chrono::milliseconds delay, QObject *context, std::function<void()> step) {
    QTimer::singleShot(delay, context, std::move(step));
}

// Style sheets read eight hex digits with the alpha first, which is what HexArgb writes: the
// opaque hover colour above becomes "#ffff3b30".
QString css(const QColor &color) { return color.name(QColor::HexArgb); }

// Centres both strokes in the box. A box 20 wide gives half = 20 * 0.44 / 2 = 4.4, so the strokes
// run from 5.6 to 14.4; the round caps reach slightly further.
void drawCross(QPainter &painter, const QRectF &box, const QColor &color) {
    const double half = box.width() * kCrossShare / 2;
    const QPointF c = box.center();
    painter.setPen(QPen(color, kCrossPenWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(c.x() - half, c.y() - half), QPointF(c.x() + half, c.y() + half));
    painter.drawLine(QPointF(c.x() - half, c.y() + half), QPointF(c.x() + half, c.y() - half));
}

// A close button that always keeps its room and draws its cross only while told to: in
// its colour, or in `glyphOnHover` while the pointer is over it, on a round highlight in
// `circleOnHover` when given.
class CloseButton : public QAbstractButton {
public:
    // The two hover colours are independent. Without glyphOnHover the cross keeps its resting
    // colour under the pointer, and without circleOnHover nothing is drawn behind it.
    struct Look {
        QColor glyph;
        std::optional<QColor> glyphOnHover{};
        std::optional<QColor> circleOnHover{};
    };
    CloseButton(Look look, int size, QWidget *parent) : QAbstractButton(parent), m_look(std::move(look)) {
        setFixedSize(size, size);
        setAttribute(Qt::WA_Hover);
        // A click here leaves the keyboard focus where it was, for example in the page being used.
        setFocusPolicy(Qt::NoFocus);
    }
    void setGlyphColor(const QColor &color) {
        if (color == m_look.glyph) return;
        m_look.glyph = color;
        update();
    }
    // Switches only the drawing. The widget stays visible to Qt and is still clicked while its
    // cross is off, so a click handler has to check for itself whether closing applies.
    void setGlyphShown(bool shown) {
        if (shown == m_shown) return;
        m_shown = shown;
        setProperty("glyphShown", shown);  // for tests and screenshots, which cannot see the paint
        update();
    }
    bool glyphShown() const { return m_shown; }
    QColor glyphColor() const { return underMouse() && m_look.glyphOnHover ? *m_look.glyphOnHover : m_look.glyph; }

protected:
    void paintEvent(QPaintEvent *) override {
        if (!m_shown) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() && m_look.circleOnHover) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(*m_look.circleOnHover);
            // A 20-pixel button gets a circle from 0.5 to 19.5, 19 pixels wide.
            painter.drawEllipse(QRectF(rect()).adjusted(kHalfPixel, kHalfPixel, -kHalfPixel, -kHalfPixel));
        }
        drawCross(painter, QRectF(rect()), glyphColor());
    }
    // The hover state is not stored anywhere: paintEvent() asks underMouse() anew, so entering and
    // leaving only have to request a repaint.
    void enterEvent(QEnterEvent *event) override {
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    Look m_look;
    bool m_shown = false;
};

// One row of the hidden-tabs list: "3. Office", and a close cross while the pointer is
// over a row whose tab has its own close action.
class DropDownEntry : public QWidget {
public:
    DropDownEntry(const QString &text, const QColor &closeColor, std::function<void()> choose, std::function<void()> close)
        : m_choose(std::move(choose)) {
        setObjectName("dropDownEntry");
        setFixedHeight(DesktopTab::kDropDownRowHeight);
        setAttribute(Qt::WA_Hover);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(kDropDownEntryPadding, 0, kDropDownEntryPadding, 0);
        auto *label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);  // labels can carry a peer's alias
        row->addWidget(label, 1);
        // With an empty close function m_close stays null and the row has no cross at all, which
        // is why the hover handlers test the pointer first.
        if (close) {
            m_close = new CloseButton({.glyph = closeColor, .glyphOnHover = kDropDownCloseHover}, DesktopTab::kIconSize, this);
            m_close->setObjectName("close");
            m_close->setCursor(Qt::PointingHandCursor);
            QObject::connect(m_close, &QAbstractButton::clicked, this, std::move(close));
            row->addWidget(m_close);
        }
    }

protected:
    void enterEvent(QEnterEvent *) override {
        if (m_close) m_close->setGlyphShown(true);
    }
    void leaveEvent(QEvent *) override {
        if (m_close) m_close->setGlyphShown(false);
    }
    // Accepted, the press and the release end here instead of passing up to the menu, so a click
    // on the row is handled once, by m_choose.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override {
        event->accept();
        // The release must still lie inside the row, so a press can be taken back by dragging off
        // it. m_choose may close the menu that holds this row, and therefore comes last.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_choose) m_choose();
    }

private:
    std::function<void()> m_choose;
    CloseButton *m_close = nullptr;
};

// A tab of the strip: its content, the divider after it and the close button that shows
// while the pointer is over a closable tab. Made once per tab and kept while the tab is,
// its look updated in place as the tabs change.
class TabView : public QWidget {
public:
    // withIcon is fixed for the life of the view, because makeTabView() creates the icon label or
    // leaves it out according to it. When a tab gains or loses its icons, rebuild() makes a new
    // view instead of changing this one.
    TabView(QString key, bool withIcon, QWidget *parent) : QWidget(parent), m_key(std::move(key)), m_withIcon(withIcon) {
        setAttribute(Qt::WA_Hover);
    }
    const QString &key() const { return m_key; }
    bool withIcon() const { return m_withIcon; }
    // Its children's presses count as its own (the close button, a builder's content).
    void watchChildren() {
        // The search goes into nested widgets too, but only those present now are watched, so the
        // call belongs after the builder's content has been added.
        for (QWidget *child : findChildren<QWidget *>()) child->installEventFilter(this);
    }
    // From a press on it until the turn after the release: its own handlers (or a filter
    // on it) may be running, so it must not be deleted at once.
    bool pressed() const { return m_pressed; }
    void setClosable(bool closable) {
        if (closable == m_closable) return;
        m_closable = closable;
        // Applies the change to a tab already under the pointer. Without this the cross would stay
        // as it was until the next enter or leave.
        setHovered(underMouse());
    }

    CloseButton *closeButton = nullptr;
    QLabel *icon = nullptr;
    QLabel *label = nullptr;
    QWidget *divider = nullptr;
    std::function<void()> onClick;
    std::function<void(QPoint)> onSecondary;
    // What was put on show last, so that an update touches only what changed.
    std::optional<QString> shownLabel;
    qint64 shownIcon = -1;

protected:
    // Runs before the tab's own handlers, as eventFilter() runs before the children's, so
    // pressed() is already true when a handler sets off a rebuild.
    bool event(QEvent *event) override {
        notePress(*event);
        return QWidget::event(event);
    }
    bool eventFilter(QObject *, QEvent *event) override {
        notePress(*event);
        // False means the event was only observed; the child still receives it.
        return false;
    }
    void enterEvent(QEnterEvent *) override { setHovered(true); }
    void leaveEvent(QEvent *) override { setHovered(false); }
    void mousePressEvent(QMouseEvent *event) override {
        // The tab takes the press for itself: dragging a tab neither moves the window nor
        // counts as a tap on the bar.
        if (event->button() == Qt::RightButton && onSecondary) onSecondary(event->globalPosition().toPoint());
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override {
        // onClick can lead straight into rebuild(), which may drop this very view. The press is
        // still counted then, so the deletion is put off and the view is still there when onClick
        // returns.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) onClick();
        event->accept();
    }

private:
    void notePress(const QEvent &event) {
        const QEvent::Type type = event.type();
        // Qt sends a double-click event in place of the second press of a quick pair, so both
        // types have to open a press.
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            m_pressed = true;
            ++m_presses;
        } else if (type == QEvent::MouseButtonRelease) {
            // Queued: it runs once the release's handlers are done.
            QTimer::singleShot(0, this, [this, press = m_presses] {
                // A newer press keeps the flag alive. If press 1 is released and press 2 arrives
                // before this step runs, the step holds 1 while m_presses is 2, and m_pressed
                // stays true for the second press.
                if (press == m_presses) m_pressed = false;
            });
        }
    }
    void setHovered(bool hovered) {
        if (closeButton) closeButton->setGlyphShown(hovered && m_closable);
    }
    QString m_key;
    bool m_withIcon;
    bool m_closable = false;
    bool m_pressed = false;
    int m_presses = 0;
};

// Both icons are required, because updateTabView() switches between them with the selection; a tab
// with only one of them is laid out without an icon.
bool showsIcon(const TabInfo &tab) { return !tab.selectedIcon.isNull() && !tab.unselectedIcon.isNull(); }

}  // namespace

QIcon chevronGlyph(const QColor &color, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, kCrossPenWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double half = size * kChevronShare / 2;
    const QPointF c(size / 2.0, size / 2.0);
    // With size 12, half is 12 * 0.7 / 2 = 4.2 and the centre is (6, 6), so the line goes from
    // (1.8, 3.9) down to (6, 8.1) and up again to (10.2, 3.9).
    const QPointF points[] = {{c.x() - half, c.y() - half / 2}, {c.x(), c.y() + half / 2}, {c.x() + half, c.y() - half / 2}};
    painter.drawPolyline(points, 3);
    return QIcon(pixmap);
}

QIcon closeGlyph(const QColor &color, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawCross(painter, QRectF(0, 0, size, size), color);
    return QIcon(pixmap);
}

// Without onTap the button is still made, but disabled. The message is translated here, so callers
// pass the untranslated text; an empty one gives no tooltip. The parent owns the button.
QToolButton *makeActionIcon(const QString &message, const QIcon &icon, std::function<void()> onTap, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setFixedSize(kActionIconBox, kActionIconBox);
    button->setIcon(icon);
    button->setIconSize(QSize(kActionGlyphSize, kActionGlyphSize));
    button->setAutoRaise(true);
    if (!message.isEmpty()) button->setToolTip(translate(message));
    // Has to come before the connection below, which moves onTap away and leaves nothing
    // dependable to test.
    button->setEnabled(static_cast<bool>(onTap));
    if (onTap) QObject::connect(button, &QToolButton::clicked, button, std::move(onTap));
    return button;
}

QWidget *cmTitleBarIcon(QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(kCmIconMargin, 0, kCmIconMargin, 0);
    row->addWidget(loadIcon(kCmIconSize, box));
    return box;
}

QToolButton *cmTitleBarCloseButton(std::function<void()> closeWindow, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName("cmClose");
    button->setIcon(closeGlyph(MyTheme::tabbar(button).unselectedCloseIcon, DesktopTab::kIconSize));
    button->setIconSize(QSize(DesktopTab::kIconSize, DesktopTab::kIconSize));
    button->setAutoRaise(true);
    // Removes the frame that auto-raise would show under the pointer, so that the cross stands
    // alone in the normal, hovered and pressed states.
    button->setStyleSheet("QToolButton, QToolButton:hover, QToolButton:pressed { border: none; background: transparent; }");
    QObject::connect(button, &QToolButton::clicked, button, std::move(closeWindow));
    return button;
}

// Keeps one menu open at a time: a different one that is still open is closed first. The returned
// function closes this menu, and does nothing once the menu has been deleted, because the QPointer
// is null by then.
std::function<void()> RightMenu::show(QMenu *menu, QPoint globalPosition) {
    if (m_open && m_open != menu) m_open->close();
    m_open = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu is also the timer's context, so a menu closed and deleted earlier takes its pending
    // timeout with it.
    QTimer::singleShot(kLifetime, menu, &QMenu::close);
    menu->popup(globalPosition);
    QPointer<QMenu> guard(menu);
    return [guard] {
        if (guard) guard->close();
    };
}

// Lays out the bar above the pages. The bar holds, from left to right, room for the system's
// buttons, the strip, the drop-down button and the optional tail. A caller that passes its own
// scheduler decides when the delayed steps run: the maximized check below and the wheel scrolling.
DesktopTab::DesktopTab(DesktopTabController &controller, StateGlobal &state, TabWindow &window,
                       std::optional<qint64> windowId, DesktopTabOptions options,
                       DesktopTabController::Scheduler scheduler, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_state(state), m_window(window), m_windowId(windowId),
      m_options(std::move(options)), m_scheduler(scheduler ? std::move(scheduler) : scheduleOnTimer) {
    setObjectName("DesktopTab");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const bool mainOrInstall = m_controller.tabType() == DesktopTabType::main || m_controller.tabType() == DesktopTabType::install;
    m_bar = new QWidget(this);
    m_bar->setObjectName("tabBar");
    m_bar->setFixedHeight(kBarHeight);
    auto *barColumn = new QVBoxLayout(m_bar);
    barColumn->setContentsMargins(0, 0, 0, 0);
    barColumn->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    barColumn->addLayout(row, 1);
    if (mainOrInstall) {
        auto *divider = new QWidget(m_bar);
        // The line takes the height a main tab leaves free in the bar, so the row above it is
        // kMainTabHeight high.
        divider->setFixedHeight(kBarHeight - kMainTabHeight);
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(css(MyTheme::tabbar(this).tabDivider)));
        barColumn->addWidget(divider);
    }

    row->addSpacing(kSystemButtonsWidth);  // the system draws the window's buttons here
    m_strip = new QScrollArea(m_bar);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setWidgetResizable(true);
    m_strip->setStyleSheet(QStringLiteral("background: transparent;"));
    m_stripContent = new QWidget;
    m_stripLayout = new QHBoxLayout(m_stripContent);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripLayout->setSpacing(0);
    // This stretch stays the last item. rebuild() inserts the views from index 0 on, in front of
    // it, and it takes up the spare width so that the tabs pack to the left.
    m_stripLayout->addStretch(1);
    m_strip->setWidget(m_stripContent);
    m_strip->viewport()->installEventFilter(this);
    row->addWidget(m_strip, 1);
    // The policy above only hides the scroll bar. It still holds the range and the position, which
    // updateVisibility() reads and scrollStripBy() animates.
    m_controller.state().value().scrollController->attach(m_strip->horizontalScrollBar());
    connect(m_strip->horizontalScrollBar(), &QScrollBar::valueChanged, this, &DesktopTab::updateVisibility);

    row->addSpacing(kActionPanelGap);
    // The list opens where the button was pressed.
    m_dropDown = makeActionIcon({}, chevronGlyph(MyTheme::tabbar(this).unselectedCloseIcon, kActionGlyphSize),
                                [this] { showDropDown(m_dropDownPressAt); }, m_bar);
    m_dropDown->setObjectName("dropDown");
    // The clicked signal carries no position, so eventFilter() notes it when the button is
    // pressed.
    m_dropDown->installEventFilter(this);
    row->addWidget(m_dropDown);
    if (m_options.tail) row->addWidget(m_options.tail);
    column->addWidget(m_bar);

    // With pagesView no stack is made, and rebuildPages() then returns at once. pageViewBuilder
    // works differently: it is handed the stack and returns the widget that goes into the column.
    if (m_options.pagesView) {
        column->addWidget(m_options.pagesView(this), 1);
    } else {
        m_pages = new QStackedWidget(this);
        if (m_controller.tabType() == DesktopTabType::remoteScreen) {
            // Through the palette, not a style sheet: a sheet would reach into every page.
            QPalette black = m_pages->palette();
            black.setColor(QPalette::Window, Qt::black);
            m_pages->setPalette(black);
            m_pages->setAutoFillBackground(true);
        }
        m_controller.state().value().pageController->attach(m_pages);
        column->addWidget(m_options.pageViewBuilder ? m_options.pageViewBuilder(m_pages) : m_pages, 1);
    }

    connect(&m_controller.state(), &ReactiveBase::changed, this, &DesktopTab::rebuild);
    connect(&m_state.showTabBar(), &ReactiveBase::changed, this, &DesktopTab::rebuild);
    // Comes after the strip, the drop-down button and the pages have been made, since it uses them
    // all. The connections above would show nothing until the first change.
    rebuild();

    // Compares the window's real state with the shared one after a delay, and rebuilds only when
    // the two differ.
    m_scheduler(kMaximizedCheckDelay, this, [this, alive = m_alive] {
        // The lambda captures nothing on purpose. A coroutine copies its parameters into its own
        // frame, whereas captures live in the lambda object, which is gone when this step returns;
        // anything needed after the wait must be passed as an argument.
        auto check = [](DesktopTab *self, std::shared_ptr<bool> token) -> QCoro::Task<> {
            const bool maximized = co_await self->m_window.isMaximized();
            // The widget may have been destroyed during the wait, so the token is read before self
            // is touched.
            if (!*token) co_return;
            if (!self->isMainWindow()) qCDebug(lcTabBar).noquote() << "isMaximized" << maximized;
            if (maximized != self->m_state.maximized().value()) {
                self->m_state.setMaximized(maximized);
                self->rebuild();
            }
        };
        auto started = check(this, alive);
        Q_UNUSED(started);
    });
}

// Waiting coroutines share ownership of this flag, so it outlives the widget and can still tell
// them to stop.
DesktopTab::~DesktopTab() { *m_alive = false; }

bool DesktopTab::isMainWindow() const {
    const DesktopTabType type = m_controller.tabType();
    return type == DesktopTabType::main || type == DesktopTabType::cm || type == DesktopTabType::install;
}

// An install window shows no tabs, and a main window shows them only from two on; other kinds show
// even a single tab. When this turns false, rebuild() drops every view, while the bar itself may
// stay visible.
bool DesktopTab::showsTabs() const {
    const DesktopTabType type = m_controller.tabType();
    if (type == DesktopTabType::install) return false;
    return !(type == DesktopTabType::main && m_controller.length() <= 1);
}

QList<QWidget *> DesktopTab::tabViews() const { return m_tabViews; }

QString DesktopTab::labelOf(const TabInfo &tab) const {
    return m_options.labelGetter ? m_options.labelGetter(tab.label) : tab.label;
}

void DesktopTab::rebuild() {
    m_bar->setVisible(m_state.showTabBar().value());
    // The views are kept by their tabs' keys: a change of the tabs adds and removes only
    // the views of tabs that came or went, and updates the others in place.
    QList<QWidget *> kept;
    // Starts with all present views, and each match is taken out. What is left belongs to no tab,
    // and no view can serve two records.
    QList<QWidget *> gone = m_tabViews;
    if (showsTabs()) {
        const auto &tabs = m_controller.state().value().tabs;
        for (int i = 0; i < tabs.size(); ++i) {
            const TabInfo &tab = tabs[i];
            const auto old = std::find_if(gone.begin(), gone.end(), [&](QWidget *view) {
                const auto *tabView = static_cast<TabView *>(view);
                return tabView->key() == tab.key && tabView->withIcon() == showsIcon(tab);
            });
            QWidget *view = nullptr;
            if (old != gone.end()) {
                view = *old;
                gone.erase(old);
            } else {
                view = makeTabView(i, tab);
            }
            updateTabView(view, i, tab);
            kept << view;
        }
    }
    for (QWidget *view : gone) dropTabView(view);
    for (int i = 0; i < kept.size(); ++i) {
        // Positions settle from left to right. When A B C becomes C A B, only C is moved: once it
        // stands at 0, A and B are already at 1 and 2 and are skipped.
        if (m_stripLayout->indexOf(kept[i]) == i) continue;
        m_stripLayout->removeWidget(kept[i]);
        m_stripLayout->insertWidget(i, kept[i]);
    }
    // Must be set before updateVisibility(), which pairs these views with the tabs by index.
    m_tabViews = kept;
    rebuildPages();
    updateVisibility();
    // New tabs have their sizes only once the layout ran.
    QTimer::singleShot(0, this, [this, alive = m_alive] {
        if (*alive) updateVisibility();
    });
}

void DesktopTab::dropTabView(QWidget *view) {
    // Leaves the layout and the screen first, because a view whose deletion is put off would
    // otherwise keep its place until then.
    m_stripLayout->removeWidget(view);
    view->hide();
    // Deleted now, so that what a burst of changes lets go is given back at once; only a
    // view that may be inside its own handler (a click on its close button) goes later.
    if (static_cast<TabView *>(view)->pressed()) view->deleteLater();
    else delete view;
}

// The result points into the controller's own list, so it holds only until that list changes: use
// it at once and don't store it. Null means the tab is gone.
const TabInfo *DesktopTab::tabOf(const QString &key) const {
    const auto &tabs = m_controller.state().value().tabs;
    const auto it = std::find_if(tabs.begin(), tabs.end(), [&](const TabInfo &tab) { return tab.key == key; });
    return it == tabs.end() ? nullptr : &*it;
}

// Creates the parts, fills them through updateTabView(), then lays them out and connects them. The
// handlers capture the key rather than the index or the record, because both can change while the
// view lives.
QWidget *DesktopTab::makeTabView(int index, const TabInfo &tab) {
    const TabbarTheme &colors = MyTheme::tabbar(this);
    const bool inMain = m_controller.tabType() == DesktopTabType::main;
    const int height = inMain || m_controller.tabType() == DesktopTabType::install ? kMainTabHeight : kBarHeight;

    auto *view = new TabView(tab.key, showsIcon(tab), m_stripContent);
    view->setObjectName("tab:" + tab.key);
    view->setFixedHeight(height);
    view->setAttribute(Qt::WA_StyledBackground);
    if (view->withIcon()) {
        view->icon = new QLabel(view);
        view->icon->setObjectName("icon");
    }
    view->label = new QLabel(view);
    view->label->setObjectName("label");
    view->label->setTextFormat(Qt::PlainText);  // labels can carry a peer's alias
    view->label->setMaximumWidth(m_options.maxLabelWidth);
    view->closeButton = new CloseButton({.glyph = colors.unselectedCloseIcon, .circleOnHover = colors.closeHover}, kIconSize, view);
    view->closeButton->setObjectName("close");
    view->divider = new QWidget(view);
    view->divider->setFixedWidth(kDividerWidth);
    view->divider->setObjectName("divider");
    view->divider->setStyleSheet(QStringLiteral("background: %1; margin: %2px 0;").arg(css(colors.tabDivider)).arg(kDividerInset));
    // The builder is given the icon and the label as they show.
    updateTabView(view, index, tab);

    auto *row = new QHBoxLayout(view);
    row->setContentsMargins(kTabPaddingStart, 0, kTabPaddingEnd, 0);
    row->setSpacing(0);
    if (m_options.tabBuilder) {
        // The icon is null for a tab without icons, so a builder has to allow for that. Whatever
        // widget it returns is moved under the view, which then owns it.
        QWidget *content = m_options.tabBuilder(tab.key, view->icon, view->label, TabThemeConf{kIconSize});
        content->setParent(view);
        row->addWidget(content);
    } else {
        if (view->icon) {
            row->addWidget(view->icon);
            row->addSpacing(kIconLabelGap);
        }
        row->addWidget(view->label);
    }
    row->addSpacing(kCloseButtonGap);
    row->addWidget(view->closeButton);
    row->addWidget(view->divider);

    const QString key = tab.key;
    // The tab's record is read at the click: the view outlives changes of it.
    connect(view->closeButton, &QAbstractButton::clicked, this, [this, key] {
        const TabInfo *tab = tabOf(key);
        if (!tab || !tab->closable) return;  // the button keeps its room but has no icon
        // The handler is copied before it runs, because closing the tab can destroy the record
        // that holds the original. A tab's own action replaces closeBy(); the two never both run
        // from here.
        if (const auto onClose = tab->onTabCloseButton) onClose();
        else m_controller.closeBy(key);
    });
    view->onClick = [this, key] {
        const TabInfo *tab = tabOf(key);
        // Copied before jumpToByKey(), which may change the list and leave the record pointer
        // stale. The tab is selected first, and its own action follows.
        const auto onTap = tab ? tab->onTap : std::function<void()>();
        m_controller.jumpToByKey(key);
        if (onTap) onTap();
    };
    if (m_options.tabMenuBuilder) {
        view->onSecondary = [this, key](QPoint at) {
            // A builder may return null for a tab that has no menu. Without any builder
            // onSecondary stays empty and a right press does nothing.
            if (QMenu *menu = m_options.tabMenuBuilder(key, this)) m_rightMenu.show(menu, at);
        };
    }
    view->watchChildren();
    // Comes last, so that the callback receives a finished view.
    if (m_options.onTabViewBuilt) m_options.onTabViewBuilt(view, key);
    return view;
}

void DesktopTab::updateTabView(QWidget *widget, int index, const TabInfo &tab) {
    auto *view = static_cast<TabView *>(widget);
    const TabbarTheme &colors = MyTheme::tabbar(this);
    const int selectedIndex = m_controller.state().value().selected;
    const bool selected = index == selectedIndex;
    const bool inMain = m_controller.tabType() == DesktopTabType::main;
    view->setClosable(tab.closable);
    // A divider stands after its tab, so the selected tab hides its own and the one before it.
    // With index 2 selected, tab 1 hides its divider because 1 + 1 == 2, and tab 2 because it is
    // selected; tab 0 keeps its own.
    view->divider->setVisible(!selected && index + 1 != selectedIndex);
    // A style sheet is parsed and styles its widget anew when set: only on a change.
    QString look = QStringLiteral("TabView { background: %1; }").arg(selected ? css(colors.selectedTabBackground) : "transparent");
    if (selected && m_options.selectedBorderColor)
        look += QStringLiteral("TabView { border-bottom: 1px solid %1; }").arg(css(*m_options.selectedBorderColor));
    if (look != view->styleSheet()) view->setStyleSheet(look);
    const QString labelLook = QStringLiteral("color: %1;").arg(css(selected ? colors.selectedTabText : colors.unselectedTabText));
    if (labelLook != view->label->styleSheet()) view->label->setStyleSheet(labelLook);
    view->closeButton->setGlyphColor(selected ? colors.selectedCloseIcon : colors.unselectedCloseIcon);
    if (view->icon) {
        const QIcon &icon = selected ? tab.selectedIcon : tab.unselectedIcon;
        // The key changes when the selection switches to a different icon or the tab gets a new
        // one; the same icon passed in again costs no new pixmap.
        if (icon.cacheKey() != view->shownIcon) {
            view->shownIcon = icon.cacheKey();
            view->icon->setPixmap(icon.pixmap(kIconSize, kIconSize));
        }
    }
    const QString label = labelOf(tab);
    // shownLabel begins without a value, which is unequal to every string, so the first call sets
    // the text even when the label is empty.
    if (label != view->shownLabel) {
        view->shownLabel = label;
        const QString shown = inMain ? translate(label) : label;
        // Shortened by hand, because a QLabel held to a maximum width would cut the text off
        // without an ellipsis.
        view->label->setText(view->label->fontMetrics().elidedText(shown, Qt::ElideRight, m_options.maxLabelWidth));
        // The whole label, never read as markup: it can be a visitor's name.
        if (!inMain) view->label->setToolTip(plainTextToolTip(label));
    }
}

void DesktopTab::rebuildPages() {
    if (!m_pages) return;  // the pages view follows the controller itself
    const auto &tabs = m_controller.state().value().tabs;
    const auto n = static_cast<std::size_t>(tabs.size());
    // For all kinds but cm the cache lets the stack stay as it is while the number of tabs is
    // unchanged. With three pages cached, a fourth tab only adds the last tab's page, while going
    // to two or five refills the stack. For cm every call refills it.
    const bool cache = m_controller.tabType() != DesktopTabType::cm;
    if (cache && n == m_pageCache.size()) return;
    if (cache && !m_pageCache.empty() && n == m_pageCache.size() + 1) {
        // A tab without a page still gets an entry, so that the size of the cache keeps matching
        // the number of tabs.
        m_pageCache.emplace_back(tabs.back().page.get());
        if (tabs.back().page) m_pages->addWidget(tabs.back().page.get());
    } else {
        while (m_pages->count() > 0) m_pages->removeWidget(m_pages->widget(0));
        // Taking a page off the stack does not delete it, so the pages of tabs that stay can be
        // added again below.
        m_pageCache.clear();
        for (const TabInfo &tab : tabs) {
            m_pageCache.emplace_back(tab.page.get());
            if (tab.page) m_pages->addWidget(tab.page.get());
        }
    }
    m_controller.state().value().pageController->attach(m_pages);
}

void DesktopTab::updateVisibility() {
    const auto &tabs = m_controller.state().value().tabs;
    // Starts at the scroll position, which puts it in the same coordinates as the tabs' geometry.
    // Scrolled by 100 with a viewport 300 wide, it covers 100 to 400; a tab at 350 that is 100
    // wide then shows 50 / 100 = 0.5 of itself.
    const QRect viewport(QPoint(m_strip->horizontalScrollBar()->value(), 0), m_strip->viewport()->size());
    // Both bounds are needed, because there are no views at all while showsTabs() is false,
    // whatever the number of tabs.
    for (int i = 0; i < m_tabViews.size() && i < tabs.size(); ++i) {
        const QRect area = m_tabViews[i]->geometry();
        // A tab not laid out yet has no width. It counts as not shown, which also avoids a
        // division by zero, and the queued call in rebuild() measures it again.
        const double shown = area.width() <= 0 ? 0 : double(area.intersected(viewport).width()) / area.width();
        const QString &key = tabs[i].key;
        if (shown < kVisibleEnough) {
            if (!m_invisibleTabKeys.contains(key)) m_invisibleTabKeys << key;
        } else {
            m_invisibleTabKeys.removeAll(key);
        }
    }
    // The loop above visits only present tabs, so the keys of closed ones have to be removed here
    // or they would stay in the list.
    m_invisibleTabKeys.removeIf([&](const QString &key) {
        return std::none_of(tabs.begin(), tabs.end(), [&](const TabInfo &tab) { return tab.key == key; });
    });
    updateDropDown();
}

void DesktopTab::updateDropDown() {
    const DesktopTabType type = m_controller.tabType();
    const bool kindHasIt = type == DesktopTabType::remoteScreen || type == DesktopTabType::fileTransfer ||
                           type == DesktopTabType::viewCamera || type == DesktopTabType::portForward ||
                           type == DesktopTabType::cm;
    // A window whose tabs are all in view has no entries and so no button, however many tabs it
    // holds.
    m_dropDown->setVisible(m_controller.length() >= kDropDownMinTabs && kindHasIt && !dropDownEntries().isEmpty());
}

// The number is the tab's place among all tabs, not among the hidden ones: if only the third is
// hidden, its entry starts with "3.". The entries follow the order of the tabs, and showDropDown()
// depends on that.
QStringList DesktopTab::dropDownEntries() const {
    QStringList entries;
    const auto &tabs = m_controller.state().value().tabs;
    for (int i = 0; i < tabs.size(); ++i)
        if (m_invisibleTabKeys.contains(tabs[i].key)) entries << QStringLiteral("%1. %2").arg(i + 1).arg(labelOf(tabs[i]));
    return entries;
}

void DesktopTab::showDropDown(QPoint globalPosition) {
    auto *menu = new QMenu(this);
    menu->setObjectName("hiddenTabs");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto &tabs = m_controller.state().value().tabs;
    const QStringList entries = dropDownEntries();
    const QColor closeColor = MyTheme::tabbar(this).unselectedCloseIcon;
    // The menu deletes itself when closed, and choosing or closing a tab may already have brought
    // that about, so the handlers reach it through a guarded pointer.
    const QPointer<QMenu> guard(menu);
    int entry = 0;
    for (const TabInfo &tab : tabs) {
        if (!m_invisibleTabKeys.contains(tab.key)) continue;
        const QString key = tab.key;
        auto choose = [this, key, guard] {
            m_controller.jumpToByKey(key);
            if (guard) guard->close();
        };
        std::function<void()> close;
        // The action is captured by value, so it can be called even if the tab's record has
        // changed or gone while the menu was open.
        if (tab.onTabCloseButton)
            close = [onClose = tab.onTabCloseButton, guard] {
                onClose();
                if (guard) guard->close();
            };
        auto *action = new QWidgetAction(menu);
        // The texts are matched by position. This loop and dropDownEntries() walk the tabs in the
        // same order with the same test, so a change to one test has to be made in the other as
        // well.
        action->setDefaultWidget(new DropDownEntry(entries[entry++], closeColor, choose, close));
        connect(action, &QAction::triggered, this, choose);  // chosen by the keyboard
        menu->addAction(action);
    }
    menu->popup(globalPosition);
}

// Turns two quick taps into a maximize toggle. With an interval of 400 ms, taps at 1000 and 1300
// are 300 apart and toggle; taps at 1000 and 1400 are exactly 400 apart and do not.
void DesktopTab::tapBar(qint64 nowMs) {
    if (!m_options.showMaximize) return;
    const bool inHomePage = m_controller.tabType() == DesktopTabType::main && m_controller.state().value().selected == 0;
    // Returns before the time is stored, so taps made here cannot become the first half of a later
    // pair.
    if (m_window.isIncomingOnly() && inHomePage) return;
    // Stored before the comparison, so a tap that comes too late for the last one can still begin
    // the next pair.
    const qint64 previous = std::exchange(m_lastTapMs, nowMs);
    if (nowMs - previous >= m_window.doubleClickInterval()) return;
    auto toggle = [](DesktopTab *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
        const bool maximized = co_await self->m_window.isMaximized();
        // The widget can go away during either wait, so the flag is read after each. The shared
        // state is set only after the call to the window has finished.
        if (!*alive) co_return;
        co_await self->m_window.setMaximized(!maximized);
        if (!*alive) co_return;
        self->m_state.setMaximized(!maximized);
    };
    auto started = toggle(this, m_alive);
    Q_UNUSED(started);
}

void DesktopTab::mousePressEvent(QMouseEvent *event) {
    // Only a left press within the bar's height sets m_pressAt, and moves and releases act only
    // while it is set. A press on a tab does not get here, because TabView accepts it.
    if (event->button() == Qt::LeftButton && event->position().y() < kBarHeight) m_pressAt = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void DesktopTab::mouseMoveEvent(QMouseEvent *event) {
    // manhattanLength() adds both axes: a move by (2, 1) gives 3 and is still a tap, while (2, 2)
    // gives 4 and starts a drag.
    if (m_pressAt && !m_dragging && (event->position().toPoint() - *m_pressAt).manhattanLength() > kDragStartDistance) {
        // Keeps further moves from starting the drag again and the release from counting as a tap.
        m_dragging = true;
        m_window.startDragging();
    }
    QWidget::mouseMoveEvent(event);
}

void DesktopTab::mouseReleaseEvent(QMouseEvent *event) {
    // After a drag the system must not take later clicks on the bar for moves; Qt's
    // system move ends with the release, so nothing more is needed here.
    if (m_pressAt && !m_dragging) tapBar(QDateTime::currentMSecsSinceEpoch());
    m_pressAt.reset();
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

bool DesktopTab::eventFilter(QObject *watched, QEvent *event) {
    // The position is only noted. The event goes on to the button, whose click then opens the list
    // there.
    if (watched == m_dropDown && event->type() == QEvent::MouseButtonPress)
        m_dropDownPressAt = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
    if (watched == m_strip->viewport() && event->type() == QEvent::Wheel) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        // Scrolling down moves the strip to the right, as a wheel moves a list down.
        const double delta = wheel->pixelDelta().isNull() ? -wheel->angleDelta().y() : -wheel->pixelDelta().y();
        scrollStripBy(delta);
        // Stops the scroll area from handling the same wheel event itself.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Waits until the wheel pauses and then scrolls once, by the last event's delta. Three quick
// events take generations 1, 2 and 3; the first two steps find 3 and return, and only the third
// animates.
void DesktopTab::scrollStripBy(double delta) {
    if (!m_controller.state().value().scrollController->canScroll()) return;
    const int generation = ++m_wheelGeneration;
    m_scheduler(kWheelDebounce, this, [this, generation, delta] {
        if (generation != m_wheelGeneration) return;  // a later event restarted the wait
        QScrollBar *bar = m_strip->horizontalScrollBar();
        auto *animation = new QVariantAnimation(bar);
        animation->setDuration(static_cast<int>(kWheelScroll.count()));
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(static_cast<double>(bar->value()));
        // The end may lie beyond the strip's range; QScrollBar limits each value it is given, so
        // the strip stops at its edge.
        animation->setEndValue(bar->value() + kWheelFactor * delta);
        connect(animation, &QVariantAnimation::valueChanged, bar,
                [bar](const QVariant &value) { bar->setValue(qRound(value.toDouble())); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        m_stripScrollTarget = bar->value() + kWheelFactor * delta;
    });
}

void DesktopTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The width decides which tabs fit, and a resize need not move the scroll bar, so its
    // valueChanged signal alone would miss the change.
    updateVisibility();
}


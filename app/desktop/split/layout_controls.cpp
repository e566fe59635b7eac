/*
 * Draws the layout mode button with its popup menu and the row of action buttons beside it, and
 * reports clicks through callbacks without changing the layout itself. The layout model drives the
 * display: its listener calls rebuild, which shows or hides the action buttons and passes the mode
 * on to the menu button. Each menu opening or action click is bracketed by onMenuOpened and
 * onMenuClosed, which must stay paired. For the menu that pairing rests on m_chosen, as hiding the
 * menu and firing the chosen item are two separate events.
 */
#include "app/desktop/split/layout_controls.h"

#include "app/desktop/split/split_look.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QWidgetAction>

#include <algorithm>

namespace {

struct ModeLook {
    RemoteLayoutMode mode;
    const char *label;
    const char *icon;
};

// The labels are UTF-8 and the icon names Latin-1, and each is decoded that way below. The menu
// takes its order from kRemoteLayoutModes, not from this table.
constexpr ModeLook kModeLooks[] = {
    {RemoteLayoutMode::single, "단일 화면", "square"},
    {RemoteLayoutMode::sideBySide, "좌우 2분할", "split_vertical"},
    {RemoteLayoutMode::stacked, "상하 2분할", "split_horizontal"},
    {RemoteLayoutMode::quad, "4분할", "grid"},
    {RemoteLayoutMode::sixWide, "가로 6분할 (3열 × 2행)", "module_grid"},
    {RemoteLayoutMode::sixTall, "세로 6분할 (2열 × 3행)", "comfy_grid"},
};

// The search result is dereferenced without a check, so each mode that can be passed needs a row
// in kModeLooks. Add the row together with a new mode.
const ModeLook &lookOf(RemoteLayoutMode mode) {
    return *std::find_if(std::begin(kModeLooks), std::end(kModeLooks),
                         [mode](const ModeLook &look) { return look.mode == mode; });
}

// The label is made without a parent; the layout it is added to gives it one, and with that its
// owner.
QLabel *iconLabel(const QIcon &icon, int size) {
    auto *label = new QLabel;
    label->setPixmap(icon.pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// One row of the mode menu: icon, label and, for the current mode, a check mark. The
// row leaves presses to the menu, which fires the row's action.
QWidget *modeRow(const QWidget *context, RemoteLayoutMode mode, bool current) {
    auto *row = new QFrame;
    row->setObjectName(QStringLiteral("layoutModeRow"));
    // The rows share one object name, so the mode is kept as a property to tell them apart.
    row->setProperty("mode", QString::fromStdString(toString(mode)));
    row->setFixedHeight(RemoteLayoutButton::kItemHeight);
    // The menu draws no hover for rows of their own: the row does.
    row->setAttribute(Qt::WA_Hover);
    row->setStyleSheet(QStringLiteral("#layoutModeRow:hover { background: palette(alternate-base); }"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(RemoteLayoutButton::kItemGap);
    // The colours are taken from `context`, the button, because the row has no parent yet from
    // which it could inherit a palette.
    const QColor color = SplitLook::foreground(context);
    layout->addWidget(iconLabel(SplitLook::icon(layoutModeIcon(mode), color, RemoteLayoutButton::kItemIconSize),
                                RemoteLayoutButton::kItemIconSize));
    auto *text = new QLabel(layoutModeLabel(mode));
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    if (current) {
        QLabel *check = iconLabel(SplitLook::icon(QStringLiteral("check"), SplitLook::primary(context),
                                                  RemoteLayoutButton::kItemIconSize),
                                  RemoteLayoutButton::kItemIconSize);
        check->setObjectName(QStringLiteral("layout-mode-check"));
        layout->addWidget(check);
    }
    // Takes up the spare width on the right, so that icon, label and check mark stay together at
    // the left in a wide menu.
    layout->addStretch(1);
    return row;
}

}  // namespace

QString layoutModeLabel(RemoteLayoutMode mode) { return QString::fromUtf8(lookOf(mode).label); }
QString layoutModeIcon(RemoteLayoutMode mode) { return QString::fromLatin1(lookOf(mode).icon); }

RemoteLayoutButton::RemoteLayoutButton(RemoteLayoutMode mode, std::function<void(RemoteLayoutMode)> onModeSelected,
                                       LayoutMenuActions menuActions, QWidget *parent)
    : QToolButton(parent), m_mode(mode), m_onModeSelected(std::move(onModeSelected)),
      m_menuActions(std::move(menuActions)), m_menu(new QMenu(this)) {
    setObjectName(QStringLiteral("remote-layout-button"));
    setToolTip(QStringLiteral("화면 분할"));
    setAutoRaise(true);
    setFixedSize(kSize, kSize);
    setIconSize(QSize(kIconSize, kIconSize));
    m_menu->setObjectName(QStringLiteral("remote-layout-menu"));
    m_menu->setMinimumWidth(kMenuMinWidth);
    // The menu is opened in place rather than through the button's own menu, whose
    // opening runs a nested event loop.
    connect(this, &QToolButton::clicked, this, &RemoteLayoutButton::openMenu);
    connect(m_menu, &QMenu::aboutToHide, this, &RemoteLayoutButton::menuHidden);
    // Comes last because it needs the menu: it sets the icon and, with the menu still hidden,
    // fills in the rows for the first time.
    setMode(mode);
}

QColor RemoteLayoutButton::iconColor() const {
    return m_mode == RemoteLayoutMode::single ? SplitLook::foreground(this) : SplitLook::primary(this);
}

void RemoteLayoutButton::setMode(RemoteLayoutMode mode) {
    m_mode = mode;
    setIcon(SplitLook::icon(layoutModeIcon(mode), iconColor(), kIconSize));
    // An open menu keeps its rows, since refilling would delete them under the pointer. Nothing is
    // lost by waiting, as openMenu fills the menu again before each showing.
    if (!m_menu->isVisible()) fillMenu();
}

void RemoteLayoutButton::fillMenu() {
    // Deletes the old actions, which the menu owns, and with them their row widgets.
    m_menu->clear();
    for (const RemoteLayoutMode mode : kRemoteLayoutModes) {
        auto *action = new QWidgetAction(m_menu);
        action->setText(layoutModeLabel(mode));
        // The check mark is fixed when the row is made, so a change of mode needs new rows and not
        // just a repaint.
        action->setDefaultWidget(modeRow(this, mode, mode == m_mode));
        connect(action, &QAction::triggered, this, [this, mode] { choose(mode); });
        m_menu->addAction(action);
    }
}

void RemoteLayoutButton::openMenu() {
    // A second call while the menu is open must not reach onMenuOpened, which would then have two
    // openings to one closing.
    if (m_menu->isVisible()) return;
    fillMenu();
    m_chosen = false;
    // Told before the menu appears, so that input is already away from the panes when it does.
    if (m_menuActions.onMenuOpened) m_menuActions.onMenuOpened();
    // popup returns at once, so the closing is handled in menuHidden and choose. The point is the
    // button's lower left corner: at a height of 30 the menu starts at (0, 30) in the button's
    // coordinates.
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

// The mode is taken by value because the callback may lead back to setMode, whose refill deletes
// the action that is firing.
void RemoteLayoutButton::choose(RemoteLayoutMode mode) {
    // Set before the callbacks, so that the check queued by menuHidden sees the choice and does
    // not report the closing a second time.
    m_chosen = true;
    if (m_onModeSelected) m_onModeSelected(mode);
    // Told after the mode callback has returned, so input comes back only when that call is done.
    if (m_menuActions.onMenuClosed) m_menuActions.onMenuClosed();
}

void RemoteLayoutButton::menuHidden() {
    // A chosen item fires after the menu has hidden, in the same event: look once that
    // event is done whether the menu was only cancelled.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // After a cancelled menu m_chosen is still false and the closing is told here; after a
            // choice, choose has told it already. The queued call is bound to the button and is
            // dropped if the button goes first.
            if (!m_chosen && m_menuActions.onMenuClosed) m_menuActions.onMenuClosed();
            m_chosen = false;
        },
        Qt::QueuedConnection);
}

RemoteLayoutControls::RemoteLayoutControls(RemoteLayoutModel &layout, LayoutControlActions actions, QWidget *parent)
    : QWidget(parent), m_layout(layout), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("remote-layout-controls"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_restore = actionButton(QStringLiteral("restore"), QStringLiteral("분할로 복귀"), m_actions.onRestoreSplit);
    m_arrangePeers =
        actionButton(QStringLiteral("computer"), QStringLiteral("연결된 PC 자동 배치"), m_actions.onArrangePeers);
    m_arrangeMonitors = actionButton(QStringLiteral("monitor"), QStringLiteral("현재 PC의 모니터 자동 배치"),
                                     m_actions.onArrangeMonitors);
    m_layoutButton = new RemoteLayoutButton(m_layout.mode(), m_actions.onModeSelected, m_actions.menu, this);
    // The casts give the list a single element type; the four pointers are of two classes.
    for (QWidget *widget : {static_cast<QWidget *>(m_restore), static_cast<QWidget *>(m_arrangePeers),
                            static_cast<QWidget *>(m_arrangeMonitors), static_cast<QWidget *>(m_layoutButton)})
        row->addWidget(widget);
    // Registered once all four buttons exist, because rebuild uses them without checking for null.
    m_listener = m_layout.addListener([this] { rebuild(); });
    rebuild();
}

// The listener captures this object, so it must not stay behind in the model. The model in turn
// has to outlive the controls, which hold it by reference.
RemoteLayoutControls::~RemoteLayoutControls() { m_layout.removeListener(m_listener); }

QToolButton *RemoteLayoutControls::actionButton(const QString &icon, const QString &toolTip,
                                                 std::function<void()> action) {
    auto *button = new QToolButton(this);
    button->setObjectName(QStringLiteral("layout-action-") + icon);
    button->setAutoRaise(true);
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setIcon(SplitLook::icon(icon, SplitLook::foreground(this), kIconSize));
    button->setToolTip(toolTip);
    // The action may move every pane: input is away from them while it runs.
    connect(button, &QToolButton::clicked, this, [this, action = std::move(action)] {
        if (m_actions.menu.onMenuOpened) m_actions.menu.onMenuOpened();
        if (action) action();
        if (m_actions.menu.onMenuClosed) m_actions.menu.onMenuClosed();
    });
    return button;
}

QList<QToolButton *> RemoteLayoutControls::actionButtons() const {
    QList<QToolButton *> shown;
    // isHidden tells whether the button itself was hidden. isVisible would also be false for all
    // of them while the window is not yet shown.
    for (QToolButton *button : {m_restore, m_arrangePeers, m_arrangeMonitors})
        if (!button->isHidden()) shown.push_back(button);
    return shown;
}

void RemoteLayoutControls::rebuild() {
    const bool split = m_layout.isSplit();
    const auto &paneSlots = m_layout.panes();
    const bool anyTarget = std::any_of(paneSlots.begin(), paneSlots.end(), [](const PaneSlot &slot) { return slot.has_value(); });
    // Returning to a split is offered only in single view, with at least one pane slot filled and
    // a callback to carry it out. With one slot filled, single view shows just this button beside
    // the mode menu; a split shows the two arrange buttons instead.
    m_restore->setHidden(split || !anyTarget || !m_actions.onRestoreSplit);
    m_arrangePeers->setHidden(!split);
    m_arrangeMonitors->setHidden(!split);
    m_layoutButton->setMode(m_layout.mode());
}

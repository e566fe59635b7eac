// The frame of every tabbed window: the bar across the top that shows a tab controller's
// tabs and doubles as the window's title bar (drag area, double-click to maximize), and
// the page view below it. The bar also follows its window's events and carries out the
// close request. Built once per window by the window's tab page; UI thread only.
#pragma once

#include "app/common/tabs/desktop_tab_controller.h"
#include "app/models/state_model.h"

#include <QCoro/QCoroTask>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;
class QToolButton;

// What the bar asks of its window and of the window bookkeeping. Main kinds (main, cm,
// install) and session windows differ only behind this.
class TabWindow {
public:
    virtual ~TabWindow() = default;
    virtual QCoro::Task<bool> isMaximized() = 0;
    // True maximizes, false restores.
    virtual QCoro::Task<> setMaximized(bool maximized) = 0;
    virtual QCoro::Task<bool> isFullScreen() = 0;
    virtual QCoro::Task<> leaveFullScreen() = 0;
    virtual QCoro::Task<> hide() = 0;
    virtual void startDragging() = 0;
    // Saves the window's frame for the next window of its kind; a failure comes back as text.
    virtual QCoro::Task<std::expected<void, QString>> saveFrame(bool flush) = 0;
    // Unregisters window 0 from the active windows when it is registered there.
    virtual QCoro::Task<> unregisterMainWindowIfActive() = 0;
    // Sends "hide" with {"id": windowId} to the main window.
    virtual QCoro::Task<> tellMainWindowHidden(qint64 windowId) = 0;
    // The system double-click interval in milliseconds.
    virtual int doubleClickInterval() = 0;
    virtual bool isIncomingOnly() = 0;
};

// Builds a tab's context menu from its key; null: no menu for that tab.
using TabMenuBuilder = std::function<QMenu *(const QString &key, QWidget *parent)>;

// What a tab builder is told of the bar's look.
struct TabThemeConf {
    int iconSize = 18;
};
// Builds a tab's content from its key, its icon (null when the tab shows none) and its
// label; the result takes both parts over.
using TabBuilder = std::function<QWidget *(const QString &key, QWidget *icon, QWidget *label, TabThemeConf conf)>;

struct DesktopTabOptions {
    bool showMaximize = true;
    // Asked by a session window's close handling whether the window may close.
    std::function<QCoro::Task<bool>()> onWindowCloseButton;
    std::function<QWidget *(QWidget *pageView)> pageViewBuilder;
    // A view that shows the controller's pages itself, in place of the bar's page stack
    // (which pageViewBuilder then never sees); given the bar as its parent.
    std::function<QWidget *(QWidget *parent)> pagesView;
    // Null: the icon and the label side by side, centred.
    TabBuilder tabBuilder;
    TabMenuBuilder tabMenuBuilder;
    // Maps a tab's label (a peer ID) to the label shown.
    std::function<QString(const QString &label)> labelGetter;
    int maxLabelWidth = 200;
    std::optional<QColor> selectedBorderColor;
    QWidget *tail = nullptr;  // taken over by the bar
    // Told of every tab view the strip makes, with its tab's key (a remote window makes
    // its tabs pane-drag sources); a view is made once per tab and kept while it stays.
    std::function<void(QWidget *tabView, const QString &key)> onTabViewBuilt;
};

// The one context menu a window has open at a time: opening another closes it, and it
// closes by itself after 300 seconds. Owned by the window's tab bar.
class RightMenu {
public:
    static constexpr std::chrono::seconds kLifetime{300};
    // Opens the menu at a screen position; returns what closes it.
    std::function<void()> show(QMenu *menu, QPoint globalPosition);
    QMenu *open() const { return m_open.data(); }

private:
    QPointer<QMenu> m_open;
};

class DesktopTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 28;
    static constexpr int kMainTabHeight = 27;  // and a 1-pixel divider under the bar
    static constexpr int kDropDownRowHeight = 32;
    static constexpr int kSystemButtonsWidth = 78;
    static constexpr int kIconSize = 18;
    static constexpr double kVisibleEnough = 0.75;
    static constexpr std::chrono::milliseconds kMaximizedCheckDelay{500};
    static constexpr std::chrono::milliseconds kFullScreenPoll{30};
    static constexpr int kFullScreenPolls = 29;
    static constexpr std::chrono::milliseconds kCloseAfterFullScreen{700};
    static constexpr std::chrono::milliseconds kWheelDebounce{50};
    static constexpr std::chrono::milliseconds kWheelScroll{200};
    static constexpr double kWheelFactor = 2.5;

    // `windowId` is this window's number for session windows, none for the main kinds.
    DesktopTab(DesktopTabController &controller, StateGlobal &state, TabWindow &window, std::optional<qint64> windowId,
               DesktopTabOptions options = {}, DesktopTabController::Scheduler scheduler = {},
               QWidget *parent = nullptr);
    ~DesktopTab() override;

    bool isMainWindow() const;
    const QStringList &invisibleTabKeys() const { return m_invisibleTabKeys; }
    // The tab views of the strip, in tab order (tests and screenshots look at them); a
    // tab keeps its view across changes of the tabs.
    QList<QWidget *> tabViews() const;
    QToolButton *dropDownButton() const { return m_dropDown; }
    // The entries the drop-down of hidden tabs offers, as shown: "3. Office".
    QStringList dropDownEntries() const;
    // Opens the list of hidden tabs at a screen position (the drop-down button opens it
    // where it was pressed).
    void showDropDown(QPoint globalPosition);
    RightMenu &rightMenu() { return m_rightMenu; }

    // A press and release on the drag area, as the bar counts it for a double-click.
    void tapBar(qint64 nowMs);
    // One window event ("close", "maximize", "unmaximize", "minimize", "focus", "blur",
    // "move", "resize"), from the window's own facility.
    void onWindowEvent(const QString &event);
    // The close request; completes when the window is hidden or kept.
    QCoro::Task<> onWindowClose();
    // A wheel event's vertical delta over the strip; the strip moves 50 ms after the last.
    void scrollStripBy(double delta);
    // Where the last wheel scroll takes the strip; none before one.
    std::optional<double> stripScrollTarget() const { return m_stripScrollTarget; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void rebuildPages();
    void updateVisibility();
    void updateDropDown();
    bool showsTabs() const;
    QString labelOf(const TabInfo &tab) const;
    const TabInfo *tabOf(const QString &key) const;
    QWidget *makeTabView(int index, const TabInfo &tab);
    void updateTabView(QWidget *view, int index, const TabInfo &tab);
    void dropTabView(QWidget *view);
    void saveFrame(std::optional<bool> flush);
    QCoro::Task<> waitForFullScreenEnd(std::function<QCoro::Task<>()> closeStep);
    void schedulePoll(int generation);
    QCoro::Task<> pollFullScreen(int generation);
    QCoro::Task<> closeSessionWindow();

    DesktopTabController &m_controller;
    StateGlobal &m_state;
    TabWindow &m_window;
    std::optional<qint64> m_windowId;
    DesktopTabOptions m_options;
    DesktopTabController::Scheduler m_scheduler;

    QWidget *m_bar = nullptr;
    QScrollArea *m_strip = nullptr;
    QWidget *m_stripContent = nullptr;
    QHBoxLayout *m_stripLayout = nullptr;
    QToolButton *m_dropDown = nullptr;
    QStackedWidget *m_pages = nullptr;
    std::vector<QPointer<QWidget>> m_pageCache;
    QList<QWidget *> m_tabViews;
    QStringList m_invisibleTabKeys;
    int m_wheelGeneration = 0;
    std::optional<double> m_stripScrollTarget;
    int m_waitGeneration = 0;
    int m_polls = 0;
    bool m_waitDone = false;
    std::function<QCoro::Task<>()> m_closeStep;
    bool m_dragging = false;
    std::optional<QPoint> m_pressAt;
    QPoint m_dropDownPressAt;
    // The time of the last tap on the bar, which the next one is compared with.
    qint64 m_lastTapMs = 0;
    RightMenu m_rightMenu;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// One icon button of the bar, 27 × 27 with a 12-pixel icon; without a tap callback it is
// grey and does nothing.
QToolButton *makeActionIcon(const QString &message, const QIcon &icon, std::function<void()> onTap,
                            QWidget *parent = nullptr);
// The connection manager's plain title bar while it has no connection: the application
// icon (30 pixels with 4 on each side) and a close button that closes the window.
QWidget *cmTitleBarIcon(QWidget *parent = nullptr);
QToolButton *cmTitleBarCloseButton(std::function<void()> closeWindow, QWidget *parent = nullptr);

// The bar's close cross and drop-down chevron, drawn in the colour given: the icon
// font's glyphs are not at hand.
QIcon closeGlyph(const QColor &color, int size);
QIcon chevronGlyph(const QColor &color, int size);

class OverlayDialogManager;

// Asks "Disconnect all devices?" before a window with several tabs closes; true when the
// user confirmed. "OK" stores the check box as "enable-confirm-closing-tabs".
QCoro::Task<bool> closeConfirmDialog(OverlayDialogManager &dialogs, ShellCore &core);
// A session window's close rule: with two or more tabs and the option on, ask first.
QCoro::Task<bool> confirmClosingTabs(OverlayDialogManager &dialogs, ShellCore &core, int tabCount);
// A session window's bar: that close rule for the controller's tabs and, as its tail, the
// "New Connection" button with the style's icon.
DesktopTabOptions sessionWindowTabOptions(OverlayDialogManager &dialogs, ShellCore &core,
                                          const DesktopTabController &controller, const QStyle &style,
                                          std::function<void()> newConnection);

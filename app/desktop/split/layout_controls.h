// The split view's controls: the menu button that chooses one of the six layout modes,
// and beside it the buttons that arrange the connected PCs or the current PC's monitors
// into the panes, or return from single view to the last split. They only call the
// workspace; shown in the remote tab window's tab bar and, in full screen, over the
// workspace. Rebuilt whenever the layout model changes; UI thread only.
#pragma once

#include "app/models/remote_layout_model.h"

#include <QMenu>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QHBoxLayout;

// The menu's label of a mode, and the name of its icon under ":/assets/split/".
QString layoutModeLabel(RemoteLayoutMode mode);
QString layoutModeIcon(RemoteLayoutMode mode);

// What opening and closing a menu of the controls asks of the workspace: input is taken
// from the panes while it is open.
struct LayoutMenuActions {
    std::function<void()> onMenuOpened{};
    std::function<void()> onMenuClosed{};
};

// The mode menu's button: the current mode's icon, in the primary colour while split.
// Opening the menu takes input away; choosing an item, or closing the menu without one,
// gives it back.
class RemoteLayoutButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kSize = 30;
    static constexpr int kIconSize = 18;
    static constexpr int kMenuMinWidth = 240;
    static constexpr int kItemHeight = 48;
    static constexpr int kItemIconSize = 20;
    static constexpr int kItemGap = 10;

    RemoteLayoutButton(RemoteLayoutMode mode, std::function<void(RemoteLayoutMode)> onModeSelected,
                       LayoutMenuActions menuActions, QWidget *parent = nullptr);

    RemoteLayoutMode mode() const { return m_mode; }
    void setMode(RemoteLayoutMode mode);
    QMenu *menu() const { return m_menu; }
    // The colour the icon is drawn in.
    QColor iconColor() const;
    void openMenu();

private:
    void fillMenu();
    void choose(RemoteLayoutMode mode);
    void menuHidden();

    RemoteLayoutMode m_mode;
    std::function<void(RemoteLayoutMode)> m_onModeSelected;
    LayoutMenuActions m_menuActions;
    QMenu *m_menu = nullptr;
    // Set when the closing menu chose an item; the menu hides before the item fires.
    bool m_chosen = false;
};

// What the controls do: each is one of the workspace's operations.
struct LayoutControlActions {
    std::function<void(RemoteLayoutMode)> onModeSelected{};
    std::function<void()> onArrangePeers{};
    std::function<void()> onArrangeMonitors{};
    std::function<void()> onRestoreSplit{};  // offered only while some pane slot holds a target
    LayoutMenuActions menu;
};

class RemoteLayoutControls : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButtonSize = 30;
    static constexpr int kIconSize = 18;

    RemoteLayoutControls(RemoteLayoutModel &layout, LayoutControlActions actions, QWidget *parent = nullptr);
    ~RemoteLayoutControls() override;

    RemoteLayoutButton *layoutButton() const { return m_layoutButton; }
    // The action buttons shown now, left to right.
    QList<QToolButton *> actionButtons() const;
    void rebuild();

private:
    QToolButton *actionButton(const QString &icon, const QString &toolTip, std::function<void()> action);

    RemoteLayoutModel &m_layout;
    LayoutControlActions m_actions;
    ChangeNotifier::ListenerId m_listener = 0;
    QToolButton *m_restore = nullptr;
    QToolButton *m_arrangePeers = nullptr;
    QToolButton *m_arrangeMonitors = nullptr;
    RemoteLayoutButton *m_layoutButton = nullptr;
};

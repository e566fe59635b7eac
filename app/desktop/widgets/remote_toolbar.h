// The remote toolbar laid over the top edge of a remote page: expanded, a centred row of
// icon buttons and menus with the handle bar under it; collapsed, the handle bar alone;
// hidden, nothing. The handle bar drags sideways and carries the next-monitor,
// full-screen and collapse switches. It rebuilds from the tab's ToolbarState and its
// ToolbarFrame. One per remote page, a child of it; UI thread only.
#pragma once

#include "app/models/toolbar/control_actions.h"
#include "app/models/toolbar/menu_entry.h"
#include "app/models/toolbar/toolbar_services.h"
#include "app/models/toolbar/toolbar_state.h"
#include "app/utils/ui_timer.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class FFI;
class ToolbarMenu;
struct ResolutionsMenuState;
class ScreenAdjustor;

// A square tile button of the toolbar: an icon on a rounded tile of its state colour.
class ToolbarButton : public QAbstractButton {
    Q_OBJECT
public:
    ToolbarButton(QString tooltipKey, QString shownTooltip, QWidget *parent);
    void setLook(const QIcon &icon, QColor color, QColor hover);
    // A tile of another width whose icon fills it (the monitors' map).
    void setTileWidth(int width);
    // The drop-down this button opens, or none.
    void setMenu(ToolbarMenu *menu);
    ToolbarMenu *menu() const { return m_menu; }
    const QString &tooltipKey() const { return m_key; }
    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QRect tileRect() const;
    QString m_key;
    QColor m_color;
    QColor m_hover;
    bool m_hovered = false;
    int m_tileWidth;
    bool m_iconFills = false;
    ToolbarMenu *m_menu = nullptr;
};

class RemoteToolbar : public QWidget {
    Q_OBJECT
public:
    // Null services: the window's session dialogs, the clipboard and the screen placement.
    // `peerId` is the page's peer, whose shared states the toolbar follows.
    RemoteToolbar(FFI &bundle, const QString &peerId, std::shared_ptr<ToolbarState> state, ToolbarServices *services, UiTimers &timers,
                  QWidget *page);
    ~RemoteToolbar() override;

    ToolbarFrame &frame() { return *m_frame; }
    // Follows the pointer's entering and leaving of the remote image.
    void watchImage(QWidget *image);
    // The buttons of the row by tooltip key, for tests; null when absent.
    ToolbarButton *button(const QString &tooltipKey) const;
    QWidget *row() const { return m_row; }
    QWidget *handleBar() const { return m_handle; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void rebuildRow();
    void place();
    ToolbarButton *addButton(const QString &key, const QString &icon, QColor color, QColor hover);
    ToolbarButton *addButton(const QString &key, const QIcon &icon, QColor color, QColor hover, const QString &tooltip);
    ToolbarButton *addMenuButton(const QString &key, const QString &icon, std::function<QCoro::Task<MenuEntries>()> build);
    ToolbarButton *addMenuButton(const QString &key, const QIcon &icon, std::function<QCoro::Task<MenuEntries>()> build);
    QCoro::Task<MenuEntries> displaySettingsMenu();
    void addMonitors();
    void addChat();
    void addLogAnalysis();

    QPointer<FFI> m_bundle;
    // The bundle names its peer only from the session's start; a row built before it still
    // finds the peer's whiteboard under this.
    QString m_peerId;
    std::shared_ptr<ToolbarState> m_state;
    std::unique_ptr<ToolbarServices> m_ownServices;
    ToolbarServices &m_services;
    UiTimers &m_timers;
    std::unique_ptr<ToolbarFrame> m_frame;
    std::shared_ptr<ResolutionsMenuState> m_resolutions;
    std::shared_ptr<ScreenAdjustor> m_adjustor;
    QFrame *m_row = nullptr;
    QFrame *m_handle = nullptr;
    QAbstractButton *m_nextMonitor = nullptr;
    QAbstractButton *m_fullscreen = nullptr;
    QAbstractButton *m_collapse = nullptr;
    QWidget *m_dragHandle = nullptr;
    QPointer<QWidget> m_image;
    QPoint m_dragStart;
    // How far the pointer has moved the handle bar since the drag began.
    double m_dragDx = 0;
    bool m_rowDirty = true;
    // How far a row wider than the page is scrolled to the left, in pixels.
    int m_rowScroll = 0;
    // An analysis is being opened: its button stays disabled, also across rebuilds of the row.
    bool m_logAnalysisBusy = false;
    // During a row rebuild: the old button whose menu is open, kept for the new row.
    QPointer<ToolbarButton> m_openMenuButton;
};

// The monitors' map drawn at its size; `highlight` fills the current display's box.
QPixmap monitorMapPixmap(const MonitorMap &map, QColor highlight, qreal pixelRatio);

// Lays a toolbar and the quality monitor over a remote page, following `image` for the
// pointer's entering and leaving; the page owns both.
RemoteToolbar *attachRemoteToolbar(QWidget &page, QWidget &image, FFI &bundle, const QString &peerId, std::shared_ptr<ToolbarState> state);

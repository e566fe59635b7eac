// The connection manager window's content: the incoming connections of the global
// bundle's ServerModel as tabs, each a connection card (who and for how long, the
// permission switches, the buttons that accept, refuse, disconnect, close, elevate,
// switch sides and answer voice calls), beside an optional side page: the chat with the
// selected connection or, for a file transfer, its transfer log. The window is 300 by
// 490 with the side page closed and 700 by 490 with it open. UI thread only.
#pragma once

#include "app/common/views/window_ui.h"
#include "app/desktop/views/desktop_tab.h"
#include "app/models/session/model.h"
#include "app/models/toolbar/audio_input.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class CommonHelpers;
class OverlayDialogManager;
class QLabel;
class QStackedWidget;
class QToolButton;
class UiTimer;

// What the window's views ask of the window.
struct CmPageDeps {
    const WindowUi &ui;
    FFI &global;
    ShellCore &shellCore;
    StateGlobal &state;
    TabWindow &tabWindow;
    OverlayDialogManager &dialogs;
    UiTimers &timers;
    DependencyRegistry &registry;
    // The window's close request (its close event follows).
    std::function<void()> closeWindow;
    std::function<void()> minimize;
    std::function<void()> startDragging;
    std::function<void(const QString &peerId)> setTitleForPeer;
    // Ends the process through the host once every connection is closed.
    std::function<void()> terminate;
    // Milliseconds since the epoch; null: the system clock.
    std::function<qint64()> nowMs{};
    // The page that holds these; set by it.
    QObject *owner = nullptr;
};

// The card and side page widths for a page of the given width.
struct CmPageLayout {
    int card = 300;
    int side = 0;
};
CmPageLayout cmPageLayout(int width);

// Runs the action only for a click the owner made here: unless
// "allow-remote-cm-modification" is on, a click within 120 ms after the last click the
// core recorded for the remote side counts as the remote side's and is dropped.
// `alive` is the control clicked: once it is gone, nothing runs.
QCoro::Task<> checkClickTime(const CmPageDeps &deps, int connId, std::function<void()> action, QPointer<QObject> alive);

// The card of a client, rebuilt whenever the server model notifies. `kept`, the card its
// connection had before the list was read again, is given the record and returned.
QWidget *buildConnectionCard(const CmPageDeps &deps, std::shared_ptr<Client> client, QWidget *kept = nullptr);

// The tab view: "Waiting" under a plain title bar while nobody is connected, else the
// tab bar over the pages.
class ConnectionManager : public QWidget {
public:
    static constexpr QRgb kSelectedBorder = 0xFF0071FF;
    static constexpr int kMaxLabelWidth = 100;

    ConnectionManager(const CmPageDeps &deps, QWidget *parent = nullptr);
    ~ConnectionManager() override;

    DesktopTab *tabBar() const { return m_tabBar; }
    // The side page shown now; null while none is.
    QWidget *sidePage() const { return m_side; }
    QWidget *currentCard() const;
    // Whether the window may close from its close button (and closes it when it may).
    QCoro::Task<bool> handleWindowCloseButton();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void rebuildSide();
    void layoutPages();
    void onSelected(const QString &key);

    const CmPageDeps &m_deps;
    QWidget *m_body = nullptr;
    DesktopTab *m_tabBar = nullptr;
    QWidget *m_pagesView = nullptr;
    QStackedWidget *m_cards = nullptr;
    QWidget *m_side = nullptr;
    QWidget *m_sideHolder = nullptr;
    bool m_hadClients = false;
    std::optional<int> m_sideFor;
    bool m_sideWasFile = false;
    QString m_titledFor;  // the peer whose name the window's title shows
};

// The window's root: the tab view, the window's close (every connection closed, then the
// process ended) and the tab list's end.
class DesktopServerPage : public QWidget {
public:
    explicit DesktopServerPage(CmPageDeps deps, QWidget *parent = nullptr);
    ~DesktopServerPage() override;

    ConnectionManager *connectionManager() const { return m_view; }
    const CmPageDeps &deps() const { return m_deps; }
    // The window's close event.
    QCoro::Task<> onWindowClose();

private:
    CmPageDeps m_deps;
    ConnectionManager *m_view = nullptr;
    bool m_closing = false;
};

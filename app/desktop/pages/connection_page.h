// The right pane of the main window's home page, where outgoing connections start: the
// ID card (the remote-ID field with its suggestions over every known peer, Connect and
// the other session kinds), the peer tabs below it and the service status bar at the
// bottom. One per home page; UI thread only.
#pragma once

#include "app/common/connect.h"
#include "app/common/views/window_ui.h"
#include "app/models/peer_model.h"
#include "app/models/reactive.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DependencyRegistry;
class DesktopMultiWindow;
class IDTextEditingController;
class PopupMenuRoute;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class StateGlobal;
class UserModel;
namespace bridge {
class HarbinetImpl;
}

// The list under the ID field: 52 for one option, 146 for three, 193 for four, else 50
// per option, held between 0 and 200.
int autocompleteListHeight(int options);
// The peers whose ID, user name, host name or alias holds the typed text (an ID typed with
// blanks is matched without them), in the loader's order.
PeerRefs autocompleteOptions(const PeerRefs &peers, const QString &typed);

// What the connection page registers in its window's registry while it lives, so that a
// connection begun elsewhere in the main window shows its ID in the field.
struct ConnectionPageFields {
    std::function<void(const QString &peerId)> showPeerId;
};

struct ConnectionPageDeps {
    const WindowUi &ui;
    bridge::HarbinetImpl &core;
    DependencyRegistry &registry;
    UserModel *user = nullptr;
    // The device's own ID as the home page shows it (grouped or not).
    std::function<QString()> ownId;
    // The shared connect operation of the window.
    std::function<void(QString peerId, ConnectRequest request)> connect;
    AllPeersLoader::Sources peers;
    // The colour of a tag in the current address book; empty: a colour from its name.
    std::function<QColor(const QString &tag)> tagColor{};
    // The peer tabs under the ID card and the status bar at the bottom; empty: none.
    std::function<QWidget *(QWidget *parent, bool isAgentMode, std::function<void()> settingsAction)> makePeerTabs{};
    std::function<QWidget *(QWidget *parent)> makeStatusBar{};
    bool outgoingOnly = false;
    // The window's frame events and its shared state; without them the page ignores the
    // frame's minimising and full screen.
    DesktopMultiWindow *windows = nullptr;
    StateGlobal *state = nullptr;
};

// One suggestion: the peer's platform block, its alias or ID with its online dot, its
// user and host names, and its tags as dots in the corner.
class AutocompletePeerTile : public QFrame {
public:
    static constexpr int kHeight = 42;
    AutocompletePeerTile(const WindowUi &ui, PeerRef peer, std::function<QColor(const QString &)> tagColor,
                         std::function<void()> onSelect, QWidget *parent = nullptr);
    const Peer &peer() const { return *m_peer; }
    const QList<QColor> &tagDots() const { return m_tagColors; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    PeerRef m_peer;
    QList<QColor> m_tagColors;
    std::function<void()> m_onSelect;
};

// The title row of the ID card.
QWidget *getConnectionPageTitle(const WindowUi &ui, QWidget *parent = nullptr);

class ConnectionPage : public QWidget {
public:
    ConnectionPage(ConnectionPageDeps deps, bool isAgentMode, std::function<void()> settingsAction, QWidget *parent = nullptr);
    ~ConnectionPage() override;

    // Connects to the ID in the field unless it is the device's own.
    void onConnect(ConnectRequest kinds = {});

    QLineEdit *remoteIdField() const { return m_field; }
    QPushButton *connectButton() const { return m_connect; }
    QToolButton *moreButton() const { return m_more; }
    // The list under the field; hidden while there are no options.
    QFrame *autocompleteList() const { return m_list; }
    const PeerRefs &options() const { return m_options; }
    AllPeersLoader &loader() { return *m_loader; }
    bool moreMenuOpen() const { return m_moreMenuOpen.value(); }
    QString remoteId() const;
    bool windowMinimized() const { return m_windowMinimized; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildIdCard();
    void rebuildLoginState();
    void rebuildOptions();
    void showMoreMenu();
    void select(const PeerRef &peer);
    // With `rows` the suggestions, else the spinner while nothing is loaded.
    void placeList(bool rows);
    QCoro::Task<> showLastRemoteId();
    void onWindowEvent(const QString &event);

    ConnectionPageDeps m_deps;
    bool m_agentMode;
    std::function<void()> m_settingsAction;
    std::unique_ptr<AllPeersLoader> m_loader;
    QLineEdit *m_field = nullptr;
    IDTextEditingController *m_remoteId = nullptr;
    QPushButton *m_connect = nullptr;
    QToolButton *m_more = nullptr;
    QPointer<QFrame> m_list;
    QListWidget *m_rows = nullptr;
    QWidget *m_spinner = nullptr;
    QPointer<PopupMenuRoute> m_menu;
    PeerRefs m_options;
    ReactiveBool m_remoteIdFocused{false};
    bool m_userFocused = false;
    QPointer<QWidget> m_watchedWindow;
    ReactiveBool m_moreMenuOpen{false};
    bool m_windowMinimized = false;
};

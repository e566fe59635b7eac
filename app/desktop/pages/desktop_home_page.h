// The main window's home page: on the left what another person needs to reach this Mac
// (its ID and one-time password, the remote-support switch, the account section, help
// cards for missing permissions, plug-in entries), on the right the connection page that
// reaches other devices; in the agent start mode only the connection page. It refreshes
// its state from the core each second and asks the first-run start-mode question. One
// per main window; UI thread only.
#pragma once

#include "app/account/views/login_dialogs.h"
#include "app/common/connect.h"
#include "app/common/remote_support/remote_support.h"
#include "app/common/views/window_ui.h"
#include "app/desktop/pages/desktop_tab_page.h"
#include "app/desktop/pages/user_experience_mode_dialog.h"
#include "app/models/dependency_registry.h"
#include "app/models/peer_model.h"
#include "app/models/reactive.h"
#include "app/models/session/server_model.h"
#include "app/models/shell_core.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

class CommonHelpers;
class ConnectionPage;
class HostPassword;
class OverlayDialogManager;
class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

class StateGlobal;
class DesktopMultiWindow;
class UiTimer;
namespace bridge {
class HarbinetImpl;
}

// Whether the one-time password's controls belong on the page: neither every connection
// approved by a click nor only the permanent password accepted.
bool showsOneTimePassword(const ServerModel &server);

// "agent" for exactly "agent", "legacy" for anything else.
QString normalizeUserExperienceMode(const QString &value);

inline const QString kDeferredUserExperienceMode = QStringLiteral("__deferred__");
inline const QString kUserExperienceModeTag = QStringLiteral("user-experience-mode-state");

// The maker's web site, a setting of the build; its pricing page is the own-server guide.
inline const QString kMakerWebsite = QStringLiteral("https://www.harbinet.net");

// What the page's content needs of its window. Without `ffi` the page shows only its
// title and asks the start-mode question.
struct HomePageContent {
    bridge::HarbinetImpl *ffi = nullptr;
    const WindowUi *ui = nullptr;
    CommonHelpers *helpers = nullptr;
    StateGlobal *state = nullptr;
    // The window's frame events, for the connection page.
    DesktopMultiWindow *windows = nullptr;
    LoginContext login{};
    // The window's shared connect.
    std::function<void(QString peerId, ConnectRequest request)> connect{};
    AllPeersLoader::Sources peers{};
    std::function<QColor(const QString &tag)> tagColor{};
    // The peer tabs under the ID card; empty: a placeholder.
    std::function<QWidget *(QWidget *parent, bool isAgentMode, std::function<void()> settingsAction)> makePeerTabs{};
    // Opens the settings tab at a page (or jumps an open one to it).
    std::function<void(SettingsTabKey page)> openSettings{};
    // Told the device's own ID (without blanks) whenever it changes.
    std::function<void(const QString &ownId)> onOwnId{};
    // The plug-ins' home entries, in their registration order; empty: none.
    std::function<QList<QWidget *>(QWidget *parent)> pluginEntries{};
    RemoteSupportWriter writeRemoteSupport{};
    // The window's global server model: the own ID and the password shown.
    ServerModel *server = nullptr;
    std::function<void()> quit{};
    QUrl website{kMakerWebsite};
};

class DesktopHomePage : public QWidget {
public:
    static constexpr int kRefreshMs = 1000;
    static constexpr int kLeftPaneWidth = 200;
    static constexpr int kIncomingOnlyLeftPaneWidth = 280;

    // Shows the start-mode dialog and completes with its result ("agent", "legacy",
    // "__deferred__", or none when closed by its close button), or why it could not.
    using AskMode = std::function<QCoro::Task<UserExperienceModeAnswer>(QString initialMode)>;

    // The question goes to `dialogs`, the window's dialog layer, unless `askMode` is given.
    DesktopHomePage(ShellCore &core, DependencyRegistry &registry, OverlayDialogManager *dialogs, AskMode askMode = {},
                    QWidget *parent = nullptr, HomePageContent content = {});
    ~DesktopHomePage() override;

    const ReactiveText &userExperienceMode() const { return *m_userExperienceMode; }
    // Asks once per home page, unless the question was answered before or cannot be asked.
    QCoro::Task<CoreResult<void>> showInitialUserExperienceModeDialogIfNeeded();
    // Asked when the whole app view is to rebuild after a confirmed choice.
    std::function<void()> onRebuildApp;
    // Told when the question of the first frame has ended, asked or not.
    std::function<void()> onQuestionFinished;

    // One run of the secondly refresh.
    QCoro::Task<> refresh();
    bool refreshing() const { return m_refreshing; }
    const ReactiveBool &serviceStopped() const { return *m_serviceStopped; }
    bool serviceStateLoaded() const { return m_serviceStateLoaded; }
    bool remoteSupportBusy() const { return m_remoteSupportBusy; }
    ServerModel *serverModel() const { return m_identity; }
    ConnectionPage *connectionPage() const;
    QCheckBox *remoteSupportSwitch() const;
    HostPassword *hostPassword() const;
    // The titles or texts (translation keys) of the help cards shown, top to bottom.
    QStringList helpCardKeys() const { return m_cardKeys; }
    // Whether the pointer is over the gear of an outgoing-only build.
    const ReactiveBool &settingsIconHover() const { return m_settingsIconHover; }

    QCoro::Task<> setRemoteSupport(bool allowed);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void buildContent();
    QWidget *buildLeftPane(bool incomingOnly, bool outgoingOnly);
    QWidget *buildTip(bool outgoingOnly);
    QWidget *buildIDBoard();
    QWidget *buildPasswordBoard();
    QWidget *buildLinkSection();
    void buildHelpCards();
    QWidget *buildInstallCard(const QString &title, const QString &text, const QString &button, std::function<void()> onPressed,
                              bool helpLink);
    void updateTip();
    void updatePassword();
    // Fits the window 300 ms after a build of the left pane or of the status text.
    void scheduleWindowSize();
    void updateWindowSize();
    void paintGear();
    QCoro::Task<> askOnFirstFrame();
    // The question itself; the failure's text, empty when none.
    QCoro::Task<QString> askUserExperienceMode(QString stored);
    void openWebAddress(const QUrl &url);
    void toast(const QString &key);

    ShellCore &m_core;
    DependencyRegistry &m_registry;
    AskMode m_askMode;
    HomePageContent m_content;
    std::shared_ptr<ReactiveText> m_userExperienceMode;
    std::shared_ptr<ReactiveBool> m_serviceStopped = std::make_shared<ReactiveBool>(false);
    QLabel *m_title = nullptr;
    QLabel *m_mode = nullptr;
    bool m_showing = false;
    bool m_asked = false;

    QPointer<ServerModel> m_identity;
    std::unique_ptr<UiTimer> m_timer;
    std::unique_ptr<UiTimer> m_resizeTimer;
    bool m_refreshing = false;
    bool m_serviceStateLoaded = false;
    bool m_remoteSupportBusy = false;
    QString m_coreError;
    bool m_watchScreenRecording = false;
    bool m_watchProcessTrusted = false;
    bool m_watchInputMonitoring = false;

    QPointer<QWidget> m_body;
    QPointer<ConnectionPage> m_connectionPage;
    QPointer<QLabel> m_tip;
    QPointer<QCheckBox> m_switch;
    QPointer<QWidget> m_switchSpinner;
    QPointer<HostPassword> m_password;
    QPointer<QLineEdit> m_idField;
    QPointer<QWidget> m_cards;
    QPointer<QWidget> m_leftPane;
    QStringList m_cardKeys;
    QPointer<QToolButton> m_gear;
    ReactiveBool m_settingsIconHover{false};
};

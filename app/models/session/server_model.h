// ServerModel: this device's side of remote access. The incoming connections as the
// connection manager shows them (one Client and one tab each, in the same order), the own
// ID and the password shown to the owner, the password and approval options, whether the
// service was started and the device's connection status. Every session bundle makes one;
// in the connection manager window the global bundle's serves the whole window, which
// binds its window steps and the connection cards. Every model keeps itself current with
// a 500 ms check, from its making to its end.
// Owned by its bundle; UI thread only.
#pragma once

#include "app/common/tabs/desktop_tab_controller.h"
#include "app/models/account_requests.h"
#include "app/models/facade_shell_core.h"
#include "app/models/reactive.h"
#include "app/models/session/client.h"
#include "app/models/session/session_slots.h"
#include "app/utils/ui_timer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace bridge {
class HarbinetImpl;
}
struct AccountNetwork;

// One customer's branding, as the support service gives it: the support page's name,
// logo, headline and text, and the permanent password to set on this device.
struct CustomConfig {
    QString appName = QStringLiteral("Velto");
    QString logoUrl;
    QString password;
    QString title = QStringLiteral("Your Desktop");
    QString description;

    // From the branding reply: its "data" object, each member a text or left out (or null)
    // for its default. No "data", or a member of another type, is an error.
    static std::expected<CustomConfig, QString> fromJson(const nlohmann::json &reply);
};

// The branding endpoint's reply: its status and its body, strict UTF-8.
struct SecurePostReply {
    int status = 0;
    QString body;
};

// What the connection manager's models ask of their window. Set only in that window.
struct CmWindowSteps {
    std::function<void()> show;   // visible again, at the top-right corner
    std::function<void()> hide;
    std::function<void()> close;  // the window's close, which ends every connection
    std::function<void()> onTop;  // restored, shown and focused
    std::function<void()> minimize;
    // Shown and given the size anchored at the screen's top-right corner; completes when done.
    std::function<QCoro::Task<>(int width, int height)> resize;
};

// The answer of the support service to the portable mode's report.
struct AgentCloseAnswer {
    int status = 0;
    QString body;
};
// An HTTPS GET whose status line arrives within kAgentCloseOnConnectMs, and its body as
// long again after it.
inline constexpr int kAgentCloseOnConnectMs = 5000;
// The branding request's limit from sending until the reply's status line, and again for
// the body after it.
inline constexpr int kBrandingTimeoutMs = 10000;
using SecureGet = std::function<QCoro::Task<std::expected<AgentCloseAnswer, QString>>(QString address)>;

class ServerModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kCheckMs = 500;
    static constexpr int kHiddenMs = 3000;
    static constexpr int kEmptyChecksBeforeClose = 12;

    // The bundle and its hub must be there when the model is made. It starts the check
    // every 500 ms (and once after a zero delay when the options are in step).
    explicit ServerModel(FfiRef bundle);
    ~ServerModel() override;

    // The window's steps make this the connection manager's model.
    void setCmWindow(CmWindowSteps steps);
    bool inCmWindow() const { return m_cm.has_value(); }
    // The page of a client's tab (the connection card), given the page its connection had
    // before the list was read again (null when none) to keep it; none: tabs without pages.
    using CardBuilder = std::function<QWidget *(std::shared_ptr<Client> client, QWidget *kept)>;
    void setCardBuilder(CardBuilder builder) { m_cardBuilder = std::move(builder); }
    void setSecureGet(SecureGet get) { m_secureGet = std::move(get); }
    // The support service's base address of the portable mode's report.
    void setSupportServer(QString address) { m_supportServer = std::move(address); }
    // The window's network, which the branding requests take; none: they fail.
    void setSupportNetwork(AccountNetwork *net);

    bool isStart() const { return m_isStart; }
    bool showElevation() const { return m_showElevation; }
    bool hideCm() const { return m_hideCm; }
    void setHideCm(bool hide) { m_hideCm = hide; }
    int connectStatus() const { return m_connectStatus; }
    const QString &approveMode() const { return m_approveMode; }
    bool allowNumericOneTimePassword() const { return m_allowNumericOneTimePassword; }
    int emptyClientChecks() const { return m_emptyClientChecks; }
    QString verificationMethod() const;
    QString temporaryPasswordLength() const;

    // The own ID, grouped for reading ("Generating ..." until the core knows it).
    ReactiveText serverId;
    // The password shown to the owner, or "-".
    ReactiveText serverPasswd;
    DesktopTabController &tabController() { return *m_tabs; }
    const QList<std::shared_ptr<Client>> &clients() const { return m_clients; }
    std::shared_ptr<Client> clientById(int id) const;
    int indexOfClient(int id) const;
    // The one-shot minimise of an admitted connection; a pointer in the window cancels it.
    bool cmHiddenTimerHeld() const { return m_cmHiddenTimer != nullptr; }
    void cancelCmHiddenTimer();

    // The last branding applied; none until a fetch succeeded (never cleared).
    const std::optional<CustomConfig> &customConfig() const { return m_customConfig; }
    // True while a branding fetch runs.
    bool fetching() const { return m_fetching; }
    // Fetches and applies the customer's branding, with the password it carries; a second
    // call while one runs returns at once. Never fails: failures are only logged.
    QCoro::Task<> fetchCustomConfig(QString customerId);
    // POSTs the body with the headers to the support service's branding endpoint, on a
    // connection of its own, 10 s from sending until the status line.
    QCoro::Task<std::expected<SecurePostReply, QString>> _securePost(QString body, HttpHeaders headers);
    // Stores the permanent password through the core and checks it back: true when stored.
    QCoro::Task<bool> setPermanentPassword(QString password);

    QCoro::Task<> setVerificationMethod(QString method);
    QCoro::Task<> setTemporaryPasswordLength(QString length);
    QCoro::Task<> setApproveMode(QString mode);
    QCoro::Task<> switchAllowNumericOneTimePassword();
    QCoro::Task<> updatePasswordModel();
    void setShowElevation(bool show);
    QCoro::Task<> startService();
    QCoro::Task<> fetchID();
    QCoro::Task<> updateClientState();
    void addConnection(SessionEvent event);
    void onClientRemove(SessionEvent event);
    void updateVoiceCallState(SessionEvent event);
    void sendLoginResponse(const std::shared_ptr<Client> &client, bool res);
    void jumpTo(int connectionId);
    QCoro::Task<> closeAll();
    // One run of the periodic check.
    QCoro::Task<> check();

    // The connection manager window's steps; nothing in other windows.
    void showCmWindow();
    void hideCmWindow();
    void bringToFront();
    // Shown, then sized at the screen's top-right corner.
    QCoro::Task<> resizeWindow(int width, int height);

signals:
    void changed();

private:
    bridge::HarbinetImpl &core() const;
    QString translated(const QString &text) const;
    // `kept`: the page the connection's tab had before the list was read again.
    void addTab(const std::shared_ptr<Client> &client, std::shared_ptr<QWidget> kept = {});
    QCoro::Task<> callAgentCloseOnConnect();
    void removeAt(int index);
    void startOnZeroDelay();

    FfiRef m_parent;
    std::unique_ptr<QtUiTimers> m_ownTimers;
    std::unique_ptr<FacadeShellCore> m_shellCore;
    std::unique_ptr<DesktopTabController> m_tabs;
    std::unique_ptr<UiTimer> m_checkTimer;
    std::unique_ptr<UiTimer> m_cmHiddenTimer;
    // Replaced minimise timers still run to their end.
    std::vector<std::unique_ptr<UiTimer>> m_replacedHiddenTimers;
    std::optional<CmWindowSteps> m_cm;
    CardBuilder m_cardBuilder;
    SecureGet m_secureGet;
    QString m_supportServer;
    AccountNetwork *m_supportNet = nullptr;
    std::shared_ptr<bool> m_supportNetAlive;
    std::optional<CustomConfig> m_customConfig;
    bool m_fetching = false;
    bool m_isStart = false;
    bool m_showElevation = false;
    bool m_hideCm = false;
    int m_connectStatus = 0;
    QString m_storedVerificationMethod;
    QString m_storedTemporaryPasswordLength;
    bool m_allowNumericOneTimePassword = false;
    QString m_approveMode;
    int m_emptyClientChecks = 0;
    QList<std::shared_ptr<Client>> m_clients;
};

// UserModel: who is logged in to the account server, and the login session behind it.
// It keeps the session's tokens in the core's five local options (the only writer of
// them in App), refreshes the access token, asks the server every ten seconds in the
// main window whether the session still holds, refreshes the account's details, ends
// the session when the server says so, and sends the login requests of the login
// dialogs. Every session bundle owns one; UI thread only.
#pragma once

#include "app/account/account_records.h"
#include "app/account/http_service.h"
#include "app/account/timer_wait.h"
#include "app/models/reactive.h"

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// What the user model asks of the address-book and group models, which later features
// build; either may be absent.
class AccountAddressBook {
public:
    virtual ~AccountAddressBook() = default;
    virtual QCoro::Task<> reset() = 0;
    // Pulls the list of address books and the current book, not quietly.
    virtual QCoro::Task<> pullListAndCurrent() = 0;
};

class AccountGroups {
public:
    virtual ~AccountGroups() = default;
    virtual QCoro::Task<> reset() = 0;
    virtual QCoro::Task<> pull() = 0;
};

// The announcement replies. Kept in records of their own: a task of std::expected over a
// JSON value or a QByteArray does not compile with libstdc++ 12 under Clang (their
// comparison templates meet the coroutine handle's).
struct AnnouncementsReply {
    nlohmann::json body;
};
struct AnnouncementImage {
    QByteArray bytes;
};
using AnnouncementsResult = std::expected<AnnouncementsReply, QString>;
using AnnouncementImageResult = std::expected<AnnouncementImage, QString>;

// What the model shows and does beyond its own state; set by the window's start-up.
struct UserModelWindow {
    AccountNetwork *net = nullptr;
    std::function<qint64()> nowMs{};  // milliseconds since the Unix epoch, by the local clock
    std::function<void(const QString &)> toast{};
    std::function<void(const QString &)> errorToast{};  // the red toast
    // Shows the loading dialog and gives the function that closes it.
    std::function<std::function<void()>(const QString &)> showLoading{};
    // Closes every sub-window (main window only); a failure is its text.
    std::function<QCoro::Task<std::optional<QString>>()> closeAllSubWindows{};
    std::function<QString(const QString &)> translate{};
    bool isMainWindow = false;
    AccountAddressBook *addressBook = nullptr;
    AccountGroups *groups = nullptr;
    // True while a user refresh runs in this window, shared by all its user models.
    std::shared_ptr<bool> userRefreshRunning = std::make_shared<bool>(false);
};

enum class TokenRefreshResult { success, rejected, unavailable, notConfigured };

// The generation and access token at the start of a session check.
struct LoginSessionSnapshot {
    int generation = 0;
    QString accessToken{};
    bool matches(int g, const QString &token) const { return generation == g && accessToken == token; }
};

class UserModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kSessionTickMs = 10'000;
    static constexpr qint64 kLoginProtectionMs = 5'000;
    static constexpr qint64 kUserRefreshEveryMs = 600'000;
    static constexpr qint64 kRefreshAheadMs = 900'000;
    static constexpr int kSessionStatusTimeoutMs = 5'000;
    static constexpr int kTokenRefreshTimeoutMs = 10'000;
    static constexpr int kUserInfoTimeoutMs = 10'000;
    static constexpr int kLogoutTimeoutMs = 2'000;
    // The sign-in options are an account read like the others.
    static constexpr int kLoginOptionsTimeoutMs = 15'000;
    // Login and second-factor requests wait for the server as long as it takes; the
    // dialog stays cancellable meanwhile.
    static constexpr int kLoginTimeoutMs = 0;

    // owner: the session bundle that made the model; isGlobal: it is the window's global one.
    UserModel(UserModelWindow window, QPointer<QObject> owner, bool ownerIsGlobal, QObject *parent = nullptr);
    ~UserModel() override;

    ReactiveText accountName;
    ReactiveBool accountIsAdmin{false};
    ReactiveText accountPkid;
    ReactiveInt loginSerial{0};
    ReactiveText accountError;
    ReactiveText sessionNotice;

    bool isLogin() const { return !accountName.value().isEmpty(); }
    // Whether this model asks the server every tick if the session holds: only the main
    // window's global one does.
    bool checksLoginSession() const { return m_ownerIsGlobal && m_window.isMainWindow; }
    bool hasLoginSession() const;
    bool isWithinLoginProtection() const;
    std::optional<qint64> loginSessionExpiresAtMs() const;
    std::optional<nlohmann::json> getLocalUserInfo() const;
    int sessionGeneration() const { return m_generation; }

    QCoro::Task<> refreshCurrentUser();
    QCoro::Task<bool> checkLoginSession();
    QCoro::Task<bool> recoverUnauthorized();
    QCoro::Task<TokenRefreshResult> refreshAccessToken(bool force = false);
    QCoro::Task<> storeLoginSession(LoginResponse response, int generation, std::optional<QString> expectedServer);
    QCoro::Task<> applyLoginResponse(LoginResponse response, bool storeTokens);
    // The reply, or the failure: a login failure, a request failure or a plain text.
    QCoro::Task<std::expected<LoginResponse, RequestException>> login(LoginRequest request);
    QCoro::Task<std::expected<LoginResponse, RequestException>> login2faVerify(QString key, QString code);
    QCoro::Task<QList<nlohmann::json>> queryOidcLoginOptions();
    std::expected<LoginResponse, QString> getLoginResponseFromAuthBody(const nlohmann::json &body) const;
    QCoro::Task<> logOut(std::optional<QString> apiServer = std::nullopt);
    QCoro::Task<> reset(bool resetOther);
    QCoro::Task<> updateOtherModels();
    QCoro::Task<bool> loginWithBiometrics() { co_return false; }

    // The home window's announcements, for the account the caller believes logged in
    // (`userName`); another account's request is refused or answers no notice.
    static constexpr int kAnnouncementsTimeoutMs = 10'000;
    static constexpr int kAnnouncementImageTimeoutMs = 30'000;
    // The reply object; {"notices": []} without a login, for another account, or when the
    // server refuses the token.
    QCoro::Task<AnnouncementsResult> desktopAnnouncements(QString userName);
    QCoro::Task<std::expected<void, QString>> hideDesktopAnnouncement(QString userName, qint64 id, QString day);
    QCoro::Task<AnnouncementImageResult> desktopAnnouncementImage(QString userName, qint64 id, qint64 position);

    // This device's ID and UUID, for login requests.
    QCoro::Task<std::pair<QString, QString>> deviceIds();
    bridge::HarbinetImpl &core() const { return *m_window.net->core; }
    AccountNetwork &net() const { return *m_window.net; }
    const UserModelWindow &window() const { return m_window; }
    // The window's address books and groups, once its global bundle has made them.
    void setOtherModels(AccountAddressBook *addressBook, AccountGroups *groups) {
        m_window.addressBook = addressBook;
        m_window.groups = groups;
    }

private:
    bool current(int g) const { return g == m_generation; }
    QString option(const QString &key) const;
    QCoro::Task<> writeOption(QString key, QString value);
    QCoro::Task<QString> apiServer();
    QCoro::Task<QString> accountBaseNow();
    qint64 now() const { return m_window.nowMs(); }
    bool shouldRefreshAccessToken() const;
    bool sessionOver() const;
    void startNewGeneration();
    void finishChange(int g);
    void setAccountName(QString name);
    void copyUser(const UserPayload &user);
    void tick();
    QCoro::Task<> periodicCheck();
    QCoro::Task<bool> oneSessionCheck();
    QCoro::Task<TokenRefreshResult> tokenRefreshRequest(int g, QString base);
    QCoro::Task<> endRevokedSession(LoginSessionStatus status);
    QCoro::Task<> writeSession(LoginResponse response, int g, std::optional<QString> expectedServer);
    // The session writes that run in turn (see `serialised`); each ends once `g` is not current.
    QCoro::Task<> writeUserInfo(int g, std::optional<std::pair<QString, QString>> account, QString token, QString text);
    QCoro::Task<> writeLogin(LoginResponse response, bool storeTokens, int g);
    QCoro::Task<> clearSession(int g);
    QCoro::Task<> refreshUserSteps(int g);
    QCoro::Task<std::expected<std::pair<int, nlohmann::json>, RequestException>> postLogin(QString url, nlohmann::ordered_json body,
                                                                       QString statusLine, QString decodeLine);

    // Runs session writes one after another, in call order.
    template <class F>
    QCoro::Task<> serialised(F action);

    UserModelWindow m_window;
    QPointer<QObject> m_owner;
    bool m_ownerIsGlobal;
    int m_generation = 0;
    std::optional<int> m_pendingSessionChange;
    std::shared_ptr<SharedOutcome<bool>> m_sessionCheckInFlight;
    qint64 m_nextUserRefreshAt = 0;
    std::optional<qint64> m_lastLoginAt;
    std::unique_ptr<UiTimer> m_sessionTimer;
    std::map<std::pair<int, QString>, std::shared_ptr<SharedOutcome<TokenRefreshResult>>> m_refreshes;
    UrlTurns m_writes;
    bool m_alive = true;
};

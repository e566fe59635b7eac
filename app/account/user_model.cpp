/*
 * Keeps the account session of a window: it signs in, renews tokens, checks the session with the
 * server, loads the user, and clears everything at logout. login() and login2faVerify() only fetch
 * an answer; applyLoginResponse() makes it the current session. Each applied login and each reset
 * raises a generation number, which coroutines compare after their waits so that late answers to
 * an earlier session are dropped. Session writes to the local options take turns. A timer drives
 * periodicCheck(), which asks about the session first and then, now and then, about the user.
 */
#include "app/account/user_model.h"

#include "app/utils/number_clamp.h"

#include "app/account/account_address.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

Q_LOGGING_CATEGORY(lcUser, "app.account.user")

const QString kAccessToken = QStringLiteral("access_token");
const QString kRefreshToken = QStringLiteral("refresh_token");
// Both ends are stored as decimal milliseconds on the clock of now(). An empty text means that no
// end is known, and readMs() turns it into no value.
const QString kAccessExpiresAt = QStringLiteral("access_token_expires_at");
const QString kSessionExpiresAt = QStringLiteral("login_session_expires_at");
const QString kUserInfo = QStringLiteral("user_info");
const QString kReplacedNotice = QStringLiteral("다른 PC에서 로그인하여 로그아웃되었습니다.");
constexpr int kStatusOk = 200;
constexpr int kStatusBadRequest = 400;
constexpr int kStatusUnauthorized = 401;
constexpr int kMillisPerSecond = 1000;

// The server's 400 counts like its 401 when a token or the user information is refused. The two
// part only in refreshUserSteps(), where just a 401 also resets the address book and the groups.
bool isAuthError(int status) { return status == kStatusBadRequest || status == kStatusUnauthorized; }

// No value for an empty text or one that is not a number; callers then act as if there were no
// time limit.
std::optional<qint64> readMs(const QString &text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The ordered JSON type keeps the fields in the order in which they were set, so that is also
// their order in the request.
QByteArray bytesOf(const OrderedJson &body) { return QByteArray::fromStdString(body.dump()); }

QString statusText(int status) { return QStringLiteral("HTTP ") + QString::number(status); }

}  // namespace

UserModel::UserModel(UserModelWindow window, QPointer<QObject> owner, bool ownerIsGlobal, QObject *parent)
    : QObject(parent), m_window(std::move(window)), m_owner(std::move(owner)), m_ownerIsGlobal(ownerIsGlobal) {
    // An error belongs to the account that was shown when it arose. A change of name therefore
    // wipes it, and code that sets both must set the name first.
    connect(&accountName, &ReactiveBase::changed, this, [this] { accountError.setValue(QString()); });
    // periodicCheck() refreshes the user only when the clock is past this moment, so the first
    // valid check after the start may do so without waiting a full interval.
    m_nextUserRefreshAt = now();
    m_sessionTimer = m_window.net->timers->make();
    m_sessionTimer->start(kSessionTickMs, true, [this] { tick(); });
}

UserModel::~UserModel() = default;

// A missing option and one that cannot be read both come out as an empty text, which the session
// code takes as not set.
QString UserModel::option(const QString &key) const { return core().mainGetLocalOption(key).value_or(QString()); }

// A failed write is logged and not reported to the caller. The line names the key but never the
// value, which may be a token.
QCoro::Task<> UserModel::writeOption(QString key, QString value) {
    const auto written = co_await core().mainSetLocalOption(key, std::move(value));
    if (!written) qCWarning(lcUser).noquote() << "UserModel: cannot store " + key + ": " + written.error().message;
}

QCoro::Task<QString> UserModel::apiServer() {
    const auto server = co_await core().mainGetApiServer();
    co_return server.value_or(QString());
}

// Read anew at each call: callers compare two results taken around a wait to notice that the user
// switched servers in between.
QCoro::Task<QString> UserModel::accountBaseNow() { co_return accountBase(co_await apiServer()); }

QCoro::Task<std::pair<QString, QString>> UserModel::deviceIds() {
    const auto id = co_await core().mainGetMyId();
    const auto uuid = co_await core().mainGetUuid();
    co_return std::pair{id.value_or(QString()), uuid.value_or(QString())};
}

// Wider than isLogin(): a leftover token or stored user information is enough, so
// refreshCurrentUser() can restore a session whose user is not loaded yet.
bool UserModel::hasLoginSession() const {
    return isLogin() || !option(kAccessToken).isEmpty() || !option(kRefreshToken).isEmpty() ||
           !option(kUserInfo).isEmpty();
}

// The time runs from the last applied login, and a token refresh does not extend it. During it,
// refused requests do not end the session; without a login since the start or the last reset,
// there is no protection.
bool UserModel::isWithinLoginProtection() const {
    return m_lastLoginAt && now() - *m_lastLoginAt < kLoginProtectionMs;
}

std::optional<qint64> UserModel::loginSessionExpiresAtMs() const { return readMs(option(kSessionExpiresAt)); }

// Text that cannot be parsed and text that is valid JSON but no object give no value alike, so
// callers may look up keys without a further check.
std::optional<Json> UserModel::getLocalUserInfo() const {
    const QString text = option(kUserInfo);
    if (text.isEmpty()) return std::nullopt;
    Json info = parseBoundedJsonOrDiscarded<Json>(text.toStdString());
    if (!info.is_object()) {
        qCDebug(lcUser) << "UserModel: Saved account information could not be decoded";
        return std::nullopt;
    }
    return info;
}

// True from kRefreshAheadMs before the stored end on. If that were 30000 and the end 100000,
// renewal would be due from 70000. Without a refresh token or a known end it is never due.
bool UserModel::shouldRefreshAccessToken() const {
    if (option(kRefreshToken).isEmpty()) return false;
    const auto ends = readMs(option(kAccessExpiresAt));
    return ends && now() + kRefreshAheadMs >= *ends;
}

// The session counts as over at the very millisecond of its end. With no stored end it does not
// run out here, and only the server can end it.
bool UserModel::sessionOver() const {
    const auto ends = loginSessionExpiresAtMs();
    return ends && now() >= *ends;
}

// The step that makes running work stale: whoever noted the old number now fails current(). The
// pending mark keeps new refreshes away while the options are being rewritten. Dropping the
// running check stops a new session from joining a check of the old one; those already waiting
// hold their own pointer to it.
void UserModel::startNewGeneration() {
    ++m_generation;
    m_pendingSessionChange = m_generation;
    m_sessionCheckInFlight.reset();
}

// Only the latest change may lift the mark. If change 5 is overtaken by change 6, the end of 5
// finds 6 pending and leaves it alone.
void UserModel::finishChange(int g) {
    if (m_pendingSessionChange == g) m_pendingSessionChange.reset();
}

// An answer without a pkid keeps the one already known, since the pkid is what ties later answers
// to this session.
void UserModel::copyUser(const UserPayload &user) {
    accountName.setValue(user.name);
    accountIsAdmin.setValue(user.isAdmin);
    if (!user.userPkid.isEmpty()) accountPkid.setValue(user.userPkid);
}

// One key for all callers means one action at a time. The turn lives in this frame until the
// action's task has ended, and the action is held by value so that its captures last as long. An
// action must not call this again: it would wait for the turn it holds itself.
template <class F>
QCoro::Task<> UserModel::serialised(F action) {
    const UrlTurns::Turn turn = co_await m_writes.take(QString());
    co_await action();
}

void UserModel::tick() {
    // The pointer turns null when the owner object is destroyed; the timer then has no window left
    // to check for.
    if (!m_owner) {
        m_sessionTimer->stop();
        return;
    }
    if (!checksLoginSession() || !isLogin()) return;
    // Not awaited: the coroutine runs on by itself and must watch for the end of the model on its
    // own.
    periodicCheck();
}

// Ends early when the session proved invalid, since the user of a cleared session need not be
// loaded.
QCoro::Task<> UserModel::periodicCheck() {
    const QPointer<UserModel> self(this);
    const bool valid = co_await checkLoginSession();
    if (!self || !valid || now() <= m_nextUserRefreshAt) co_return;
    // Set before the request, so that ticks arriving while a slow refresh runs do not start
    // another.
    m_nextUserRefreshAt = now() + kUserRefreshEveryMs;
    co_await refreshCurrentUser();
}

// Answers whether the session may go on. Callers that come while a check runs share its outcome
// instead of asking the server again.
QCoro::Task<bool> UserModel::checkLoginSession() {
    if (core().isDisableAccount().value_or(false)) co_return true;
    if (m_sessionCheckInFlight) {
        // A copy of the pointer, because the member may be reset during the wait and the outcome
        // must outlive that.
        const auto running = m_sessionCheckInFlight;
        co_return co_await *running;
    }
    const auto check = std::make_shared<SharedOutcome<bool>>();
    m_sessionCheckInFlight = check;
    const QPointer<UserModel> self(this);
    const bool answer = co_await oneSessionCheck();
    // The slot may by now be empty or hold the check of a newer generation, so it is cleared only
    // if it is still this one. This comes before set(), which resumes the waiters at once: one
    // that checks again must start a fresh request, not find the finished one. The outcome is set
    // even when the model is gone, or the waiters would hang.
    if (self && m_sessionCheckInFlight == check) m_sessionCheckInFlight.reset();
    check->set(answer);
    co_return answer;
}

// True means keep the session. Only a reply that speaks against it leads to an end; a missing
// reply, an odd status or a model that went away does not.
QCoro::Task<bool> UserModel::oneSessionCheck() {
    const QPointer<UserModel> self(this);
    const LoginSessionSnapshot snapshot{m_generation, option(kAccessToken)};
    // With no token there is nothing to ask: that is in order for a logged-out model, but not for
    // one that still shows a user.
    if (snapshot.accessToken.isEmpty()) co_return !isLogin();
    const QString base = co_await accountBaseNow();
    if (!self) co_return true;
    if (!snapshot.matches(m_generation, option(kAccessToken))) co_return isLogin();
    const auto reply = co_await directRequest(net(), HttpMethod::get, base + QStringLiteral("/api/session/status"),
                                              bearerHeaders(snapshot.accessToken, JsonBody::no), std::nullopt,
                                              kSessionStatusTimeoutMs);
    if (!self) co_return true;
    // The reply concerns the token that was sent. If login, logout or refresh changed it
    // meanwhile, the verdict is dropped and the present login state is the answer.
    if (!snapshot.matches(m_generation, option(kAccessToken))) co_return isLogin();
    if (!reply) {
        qCDebug(lcUser).noquote() << "Login session check unavailable: " + reply.error();
        co_return true;
    }
    const LoginSessionStatus status = parseLoginSessionStatus(reply->statusCode, reply->body);
    switch (status) {
    case LoginSessionStatus::replaced:
    case LoginSessionStatus::revoked: co_await endRevokedSession(status); co_return false;
    // An expired access token does not mean an ended session; the refresh token may still renew
    // it.
    case LoginSessionStatus::expired: co_return co_await recoverUnauthorized();
    case LoginSessionStatus::active:
    case LoginSessionStatus::unavailable: break;
    }
    co_return true;
}

// Renews the tokens, with one request for all callers of the same generation and server.
// "Unavailable" means try later and keep the session, "rejected" that the session or this attempt
// is no longer valid. Force skips only the test whether renewal is due, not those for a missing
// refresh token or a session past its end.
QCoro::Task<TokenRefreshResult> UserModel::refreshAccessToken(bool force) {
    // While a login or reset is rewriting the options, the stored tokens may belong to two
    // sessions, so none is sent.
    if (m_pendingSessionChange) co_return TokenRefreshResult::unavailable;
    const QPointer<UserModel> self(this);
    const int g = m_generation;
    const QString base = co_await accountBaseNow();
    if (!self || !current(g)) co_return TokenRefreshResult::rejected;
    if (option(kRefreshToken).isEmpty()) co_return TokenRefreshResult::notConfigured;
    if (sessionOver()) co_return TokenRefreshResult::rejected;
    if (!force && !shouldRefreshAccessToken()) co_return TokenRefreshResult::success;
    // The generation and the server together name a refresh: a call after a new login or a change
    // of server must not take the outcome of an older one.
    const std::pair key{g, base};
    if (const auto it = m_refreshes.find(key); it != m_refreshes.end()) {
        const auto pending = it->second;
        co_return co_await *pending;
    }
    const auto pending = std::make_shared<SharedOutcome<TokenRefreshResult>>();
    m_refreshes[key] = pending;
    const TokenRefreshResult result = co_await tokenRefreshRequest(g, base);
    if (self) {
        // As in checkLoginSession(), the entry goes before the waiters resume, and only if it is
        // still this refresh.
        const auto it = m_refreshes.find(key);
        if (it != m_refreshes.end() && it->second == pending) m_refreshes.erase(it);
    }
    pending->set(result);
    co_return result;
}

// Sends the refresh token and stores what comes back. Each wait gives a login, reset or server
// change the chance to run, so model, generation and server are tested again after it.
QCoro::Task<TokenRefreshResult> UserModel::tokenRefreshRequest(int g, QString base) {
    const QPointer<UserModel> self(this);
    if (!current(g)) co_return TokenRefreshResult::rejected;
    if (option(kRefreshToken).isEmpty()) co_return TokenRefreshResult::notConfigured;
    if (sessionOver()) co_return TokenRefreshResult::rejected;
    const auto [id, uuid] = co_await deviceIds();
    if (!self) co_return TokenRefreshResult::rejected;
    const QString again = co_await accountBaseNow();
    // The refresh token must go only to the server it was meant for; if the setting changed while
    // the IDs were read, nothing is sent.
    if (!self || !current(g) || again != base) co_return TokenRefreshResult::rejected;
    OrderedJson body = OrderedJson::object();
    body["refresh_token"] = option(kRefreshToken).toStdString();
    body["id"] = id.toStdString();
    body["uuid"] = uuid.toStdString();
    const auto reply = co_await directRequest(net(), HttpMethod::post, base + QStringLiteral("/api/token/refresh"),
                                              jsonHeaders(), bytesOf(body), kTokenRefreshTimeoutMs);
    if (!self) co_return TokenRefreshResult::rejected;
    const QString after = co_await accountBaseNow();
    if (!self || !current(g) || after != base) co_return TokenRefreshResult::rejected;
    if (!reply) {
        qCDebug(lcUser).noquote() << "UserModel: Token refresh failed: " + reply.error();
        co_return TokenRefreshResult::unavailable;
    }
    if (reply->statusCode == kStatusOk) {
        const auto response = LoginResponse::fromJson(parseBoundedJsonOrDiscarded<Json>(reply->body.toStdString()));
        if (!response) {
            qCDebug(lcUser).noquote() << "UserModel: Token refresh failed: " + response.error();
            co_return TokenRefreshResult::unavailable;
        }
        // Both tokens are required. Storing an answer without a refresh token would write an empty
        // one over the old, and the next renewal would be impossible.
        if (response->accessToken.value_or(QString()).isEmpty() || response->refreshToken.value_or(QString()).isEmpty())
            co_return TokenRefreshResult::unavailable;
        if (!current(g)) co_return TokenRefreshResult::rejected;
        // The store reports nothing, not even when it stopped halfway because the session changed.
        // The tests after it decide whether this counts as a success.
        co_await storeLoginSession(*response, g, base);
        if (!self) co_return TokenRefreshResult::rejected;
        const bool stillHere = current(g) && !m_pendingSessionChange;
        const QString last = co_await accountBaseNow();
        if (self && stillHere && current(g) && !m_pendingSessionChange && last == base) {
            qCDebug(lcUser) << "UserModel: Access token refreshed";
            co_return TokenRefreshResult::success;
        }
        co_return TokenRefreshResult::rejected;
    }
    if (isAuthError(reply->statusCode)) {
        const LoginSessionStatus status = parseLoginSessionStatus(reply->statusCode, reply->body);
        // The server named the reason, so the session ends right here. That raises the generation,
        // and callers that compare it see that the reset has already been done. For any other
        // refusal the caller decides.
        if (status == LoginSessionStatus::replaced || status == LoginSessionStatus::revoked)
            co_await endRevokedSession(status);
        qCDebug(lcUser) << "UserModel: Refresh session rejected";
        co_return TokenRefreshResult::rejected;
    }
    qCDebug(lcUser).noquote() << "UserModel: Refresh service unavailable (" + QString::number(reply->statusCode) + ")";
    // Other statuses, a 503 for instance, say nothing about the token, so the session is kept.
    co_return TokenRefreshResult::unavailable;
}

// Tries to save a session after a refused request and answers whether it goes on. An unreachable
// refresh service counts as going on; only a rejected or missing refresh token leads to the reset.
QCoro::Task<bool> UserModel::recoverUnauthorized() {
    if (!hasLoginSession()) co_return false;
    if (isWithinLoginProtection()) co_return true;
    const QPointer<UserModel> self(this);
    const int g = m_generation;
    const TokenRefreshResult result = co_await refreshAccessToken(true);
    if (!self) co_return false;
    // Something else ended or replaced the session during the refresh. Its result stands, and a
    // reset here would hit the new session.
    if (!current(g)) co_return isLogin();
    switch (result) {
    case TokenRefreshResult::success:
        sessionNotice.setValue(QString());
        accountError.setValue(QString());
        co_return true;
    case TokenRefreshResult::unavailable: co_return true;
    case TokenRefreshResult::rejected:
    case TokenRefreshResult::notConfigured: break;
    }
    co_await reset(true);
    co_return false;
}

QCoro::Task<> UserModel::endRevokedSession(LoginSessionStatus status) {
    const QPointer<UserModel> self(this);
    const int g = m_generation;
    co_await reset(true);
    // The reset raises the generation by exactly one: from 4 it must now be 5. A 6 means that a
    // login or another reset came in between, and closing windows or showing the notice would then
    // concern the wrong session.
    if (!self || m_generation != g + 1) co_return;
    if (m_window.isMainWindow && m_window.closeAllSubWindows) {
        const auto failure = co_await m_window.closeAllSubWindows();
        if (failure) qCWarning(lcUser).noquote() << "Failed to close revoked account sessions: " + *failure;
        if (!self) co_return;
    }
    if (status == LoginSessionStatus::replaced && m_window.toast) m_window.toast(kReplacedNotice);
}

// Lets one refresh of the user run at a time and passes on to the address book and the groups
// afterwards, also when the user could not be loaded, since the steps report nothing back.
QCoro::Task<> UserModel::refreshCurrentUser() {
    if (!hasLoginSession() || core().isDisableAccount().value_or(false) || m_pendingSessionChange ||
        *m_window.userRefreshRunning)
        co_return;
    // Holds the shared flag itself, so it can be lowered after the wait even if the model, and
    // m_window with it, is gone by then.
    const auto running = m_window.userRefreshRunning;
    *running = true;
    const QPointer<UserModel> self(this);
    const int g = m_generation;
    accountError.setValue(QString());
    co_await refreshUserSteps(g);
    *running = false;
    if (self) co_await updateOtherModels();
}

// Shows the stored user first, then asks the server and takes over its answer. A refused request
// gets one forced token refresh and one repeat. What happens at the end depends on the last reply:
// new data, a reset, or just an error text.
QCoro::Task<> UserModel::refreshUserSteps(int g) {
    const QPointer<UserModel> self(this);
    std::optional<std::pair<QString, QString>> captured;
    // Tests the model's pointer first, as the rest reads its members. Once an account has been
    // captured, a different name or pkid makes this run stale too, even within one generation.
    const auto live = [&] {
        return self && current(g) &&
               (!captured || (captured->first == accountName.value() && captured->second == accountPkid.value()));
    };
    // A stale run stays silent, so its failure does not appear under another account.
    const auto fail = [&](const QString &failure) {
        if (!live()) return;
        accountError.setValue(failure);
        qCDebug(lcUser).noquote() << "Failed to refreshCurrentUser: " + failure;
    };

    QString token = option(kAccessToken);
    if (token.isEmpty()) {
        const TokenRefreshResult result = co_await refreshAccessToken(true);
        if (!live()) co_return;
        // Without an access token the refresh decides: an unreachable service leaves the session
        // for a later try, while any other failure clears it.
        if (result == TokenRefreshResult::unavailable) {
            qCDebug(lcUser) << "UserModel: No access token, skipping refresh";
            co_return;
        }
        if (result != TokenRefreshResult::success) {
            co_await reset(true);
            co_return;
        }
        token = option(kAccessToken);
    }
    if (const auto info = getLocalUserInfo()) {
        const Json *pkid = info->contains("user_pkid") ? &(*info)["user_pkid"] : nullptr;
        accountName.setValue(textForm(info->value("name", Json())));
        accountPkid.setValue(pkid ? textForm(*pkid) : QString());
    }
    // Taken only after the stored user was shown; captured earlier, the change of name made by
    // this very run would make it look stale.
    captured = std::pair{accountName.value(), accountPkid.value()};

    if (shouldRefreshAccessToken()) {
        const TokenRefreshResult result = co_await refreshAccessToken();
        if (!live()) co_return;
        if (result == TokenRefreshResult::rejected) {
            co_await reset(true);
            co_return;
        }
        // If the refresh service was unavailable, the old token is kept and tried, since renewal
        // begins before its end.
        if (result == TokenRefreshResult::success) token = option(kAccessToken);
    }
    const QString base = co_await accountBaseNow();
    if (!live()) co_return;
    const QString url = base + QStringLiteral("/api/userInfo");
    qCDebug(lcUser).noquote() << "UserModel: Refreshing user from " + url;

    auto reply = co_await directRequest(net(), HttpMethod::get, url, bearerHeaders(token), std::nullopt,
                                        kUserInfoTimeoutMs);
    // Another request may have renewed the token during the wait. A reply to the old one, a 401
    // above all, says nothing about the new one.
    if (!live() || option(kAccessToken) != token) co_return;
    if (!reply) co_return fail(reply.error());
    qCDebug(lcUser).noquote() << "UserModel: Refresh response status: " + QString::number(reply->statusCode);

    if (isAuthError(reply->statusCode)) {
        // One renewal and one repeat, not a loop. If the refresh is rejected, the first reply
        // stays in place and is handled as an auth error further down.
        const TokenRefreshResult result = co_await refreshAccessToken(true);
        if (!live()) co_return;
        if (result == TokenRefreshResult::success) {
            token = option(kAccessToken);
            reply = co_await directRequest(net(), HttpMethod::get, url, bearerHeaders(token), std::nullopt,
                                           kUserInfoTimeoutMs);
            if (!live() || option(kAccessToken) != token) co_return;
            if (!reply) co_return fail(reply.error());
            qCDebug(lcUser).noquote() << "UserModel: Refresh retry status: " + QString::number(reply->statusCode);
        } else if (result == TokenRefreshResult::unavailable) {
            accountError.setValue(QStringLiteral("Token refresh service is temporarily unavailable"));
            co_return;
        }
    }

    const int status = reply->statusCode;
    if (status >= kStatusOk && status < kStatusOk + 100) {
        Json body = parseBoundedJsonOrDiscarded<Json>(reply->body.toStdString());
        if (!body.is_object()) co_return fail(QStringLiteral("the user information is not a JSON object"));
        const QString again = co_await accountBaseNow();
        if (!live() || again != base) co_return;
        const auto code = body.find("code");
        const auto data = body.find("data");
        // An answer in another form leaves the shown user as it is, without an error text and
        // without ending the session.
        if (code == body.end() || *code != 1 || data == body.end() || data->is_null()) {
            qCDebug(lcUser) << "UserModel: API response code is not 1 or data is null";
            co_return;
        }
        // Fills a missing or null name from the username, so {"username":"demo"} is read like
        // {"name":"demo"}; a name that is present is not replaced.
        if (data->is_object() && (!data->contains("name") || (*data)["name"].is_null()) && data->contains("username") &&
            !(*data)["username"].is_null())
            (*data)["name"] = (*data)["username"];
        const auto payload = UserPayload::fromJson(*data);
        if (!payload) co_return fail(payload.error());
        // Guards against showing one account's data in another's session: 101 here and 999 in the
        // answer is an error. If either side is empty there is nothing to compare, and the answer
        // is accepted.
        if (!captured->second.isEmpty() && !payload->userPkid.isEmpty() && captured->second != payload->userPkid) {
            accountError.setValue(QStringLiteral("Account information does not match this session"));
            co_return;
        }
        // The write may wait for its turn behind others, so it carries generation, account and
        // token along and tests them when its turn comes. The values on show get the same test
        // again afterwards.
        co_await serialised([this, g, captured, token, text = QString::fromStdString(payload->toJson().dump())] {
            return writeUserInfo(g, captured, token, text);
        });
        if (live() && option(kAccessToken) == token) {
            sessionNotice.setValue(QString());
            copyUser(*payload);
        }
        co_return;
    }
    if (isAuthError(status)) {
        // Shortly after a login a refusal is not believed, so that it does not undo the session
        // just made.
        if (isWithinLoginProtection()) {
            qCDebug(lcUser) << "UserModel: Auth error ignored (within login protection period)";
            co_return;
        }
        qCDebug(lcUser) << "UserModel: Auth error, handling account state";
        // A 400 clears only the account; a 401 clears the address book and the groups as well.
        co_await reset(status == kStatusUnauthorized);
        co_return;
    }
    // Any other status, such as 500, becomes the text "HTTP 500" and keeps the session.
    accountError.setValue(statusText(status));
}

QCoro::Task<> UserModel::storeLoginSession(LoginResponse response, int generation, std::optional<QString> expectedServer) {
    co_await serialised([this, response, generation, expectedServer] { return writeSession(response, generation, expectedServer); });
}

// Runs while holding the turn, so a reset queued before it has already done its work and the
// generation tells.
QCoro::Task<> UserModel::writeUserInfo(int g, std::optional<std::pair<QString, QString>> account, QString token, QString text) {
    const bool sameAccount = !account || (account->first == accountName.value() && account->second == accountPkid.value());
    if (current(g) && sameAccount && option(kAccessToken) == token) co_await writeOption(kUserInfo, text);
}

// Writes tokens and their ends for one generation; the caller must hold the write turn. It returns
// without a word when the access token is empty, the generation has passed or the server is not
// the expected one.
QCoro::Task<> UserModel::writeSession(LoginResponse response, int g, std::optional<QString> expectedServer) {
    const QPointer<UserModel> self(this);
    if (!current(g) || response.accessToken.value_or(QString()).isEmpty()) co_return;
    // Taken once, before the waits, so that both ends count from the same moment and slow writes
    // do not lengthen them.
    const qint64 stamp = now();
    const qint64 lifetime = response.expiresIn.value_or(0);
    const qint64 sessionLifetime = response.sessionExpiresIn.value_or(0);
    // An expected server must match in two reads in a row, so a switch between them also stops the
    // write. Without one, a single read is made and its result is not compared.
    for (int pass = 0; pass < (expectedServer ? 2 : 1); ++pass) {
        const QString base = co_await accountBaseNow();
        if (!self || !current(g)) co_return;
        if (expectedServer && base != *expectedServer) co_return;
    }
    // Turns a lifetime into an end: 3600 s from stamp 1000 give "3601000". A lifetime below one
    // second, also a missing one, gives an empty text, which replaces an older end.
    const auto until = [stamp](qint64 seconds) {
        // The server picks the lifetime: one past the clock's range is held at its end.
        return seconds < 1 ? QString() : QString::number(saturatingAddProduct(stamp, seconds, kMillisPerSecond));
    };
    // A missing refresh token is written as empty, so that the one of an earlier session does not
    // stay behind.
    const std::pair<QString, QString> writes[] = {
        {kAccessToken, *response.accessToken},
        {kRefreshToken, response.refreshToken.value_or(QString())},
        {kAccessExpiresAt, until(lifetime)},
        {kSessionExpiresAt, until(sessionLifetime)},
    };
    for (const auto &[key, value] : writes) {
        // Stopping between two writes leaves a mixture, but whatever raised the generation has its
        // own writes queued behind this turn, and a reset clears all of these keys.
        if (!self || !current(g)) co_return;
        co_await writeOption(key, value);
    }
    if (self) sessionNotice.setValue(QString());
}

// Makes a login answer the current session. The generation goes up before the write turn is
// awaited, so refreshes and checks of the old session are stale from that moment, not only once
// the new values are stored.
QCoro::Task<> UserModel::applyLoginResponse(LoginResponse response, bool storeTokens) {
    const QPointer<UserModel> self(this);
    startNewGeneration();
    const int g = m_generation;
    co_await serialised([this, response, storeTokens, g] { return writeLogin(response, storeTokens, g); });
    if (self) finishChange(g);
}

QCoro::Task<> UserModel::writeLogin(LoginResponse response, bool storeTokens, int g) {
    const QPointer<UserModel> self(this);
    if (!current(g)) co_return;
    // Called directly and not through storeLoginSession(), which would wait for the turn that this
    // coroutine already holds.
    if (storeTokens) co_await writeSession(response, g, std::nullopt);
    // An answer without a user can store tokens, but it neither changes the shown account nor
    // starts the login protection.
    if (!self || !current(g) || !response.user) co_return;
    co_await writeOption(kUserInfo, QString::fromStdString(response.user->toJson().dump()));
    if (!self || !current(g)) co_return;
    m_lastLoginAt = now();
    sessionNotice.setValue(QString());
    accountError.setValue(QString());
    copyUser(*response.user);
    // Raised last, so that whoever watches it finds the user already stored and shown. A reset
    // does not lower it.
    loginSerial.setValue(loginSerial.value() + 1);
}

// Empties the options one by one and stops as soon as a newer generation exists, lest it wipe
// values which that one is about to write.
QCoro::Task<> UserModel::clearSession(int g) {
    const QPointer<UserModel> self(this);
    for (const QString &key : {kAccessToken, kRefreshToken, kAccessExpiresAt, kSessionExpiresAt, kUserInfo}) {
        if (!self || !current(g)) co_return;
        co_await writeOption(key, QString());
    }
}

// Ends the session locally without asking the server. Options go first, then on request the
// address book and the groups, then the values on show, which change only if no newer login or
// reset has come.
QCoro::Task<> UserModel::reset(bool resetOther) {
    const QPointer<UserModel> self(this);
    startNewGeneration();
    const int g = m_generation;
    qCDebug(lcUser).noquote() << QStringLiteral("UserModel.reset called with resetOther=") +
                                     (resetOther ? QStringLiteral("true") : QStringLiteral("false"));
    co_await serialised([this, g] { return clearSession(g); });
    if (!self) co_return;
    if (current(g) && resetOther) {
        if (m_window.addressBook) co_await m_window.addressBook->reset();
        if (self && current(g) && m_window.groups) co_await m_window.groups->reset();
        if (!self) co_return;
    }
    if (current(g)) {
        sessionNotice.setValue(QString());
        // The change of name also clears accountError, through the connection made in the
        // constructor.
        accountName.setValue(QString());
        accountPkid.setValue(QString());
        accountIsAdmin.setValue(false);
        m_lastLoginAt.reset();
    }
    finishChange(g);
}

// Tells the server, then resets whatever it answered: no reply within the time limit must not keep
// the user logged in. A server given by the caller is used instead of the setting.
QCoro::Task<> UserModel::logOut(std::optional<QString> server) {
    const QPointer<UserModel> self(this);
    const auto close = m_window.showLoading ? m_window.showLoading(QStringLiteral("Waiting")) : std::function<void()>();
    QString base;
    if (server) base = *server;
    else base = co_await apiServer();
    if (!self) co_return;
    // Read before the reset, which empties the stored token that the request needs.
    const HttpHeaders headers = bearerHeaders(core());
    const auto [id, uuid] = co_await deviceIds();
    if (!self) co_return;
    OrderedJson body = OrderedJson::object();
    body["id"] = id.toStdString();
    body["uuid"] = uuid.toStdString();
    const auto reply = co_await httpPost(net(), base + QStringLiteral("/api/logout"), headers,
                                         QString::fromStdString(body.dump()), kLogoutTimeoutMs);
    if (!self) co_return;
    if (!reply) qCDebug(lcUser).noquote() << "request /api/logout failed: err=" + reply.error();
    co_await reset(true);
    if (close) close();
}

// Shared by both login steps: returns the status with the JSON object, whatever the status is, and
// fails only when there is no reply or no object. Judging status and error fields is left to the
// caller.
QCoro::Task<std::expected<std::pair<int, Json>, RequestException>> UserModel::postLogin(QString url, OrderedJson body,
                                                                                   QString statusLine,
                                                                                   QString decodeLine) {
    const QPointer<UserModel> self(this);
    const auto reply =
        co_await directRequest(net(), HttpMethod::post, url, jsonHeaders(), bytesOf(body), kLoginTimeoutMs);
    if (!reply) co_return std::unexpected(RequestException::other(reply.error()));
    qCDebug(lcUser).noquote() << statusLine + QString::number(reply->statusCode);
    Json object = parseBoundedJsonOrDiscarded<Json>(reply->body.toStdString());
    if (!object.is_object()) {
        const QString error = QStringLiteral("the reply is not a JSON object");
        qCDebug(lcUser).noquote() << decodeLine + error;
        // A refusal without a readable body, from a gateway for instance, would tell the user
        // nothing, so its status is shown. A 200 that cannot be read goes back as an error only.
        if (self && reply->statusCode != kStatusOk && m_window.errorToast) m_window.errorToast(statusText(reply->statusCode));
        co_return std::unexpected(RequestException::other(error));
    }
    co_return std::pair{reply->statusCode, std::move(object)};
}

// Sends the login and returns the parsed answer, which may be a session or a request for a second
// factor. It changes nothing in the model.
QCoro::Task<std::expected<LoginResponse, RequestException>> UserModel::login(LoginRequest request) {
    const QString url = loginBase(co_await apiServer()) + QStringLiteral("/api/login");
    const OrderedJson body = request.toJson(core().mainGetLoginDeviceInfo().value_or(QString()));
    qCDebug(lcUser).noquote() << "UserModel: Login request to " + url;
    const auto reply = co_await postLogin(url, body, QStringLiteral("UserModel: Response status: "),
                                          QStringLiteral("login: jsonDecode resp body failed: "));
    if (!reply) co_return std::unexpected(reply.error());
    const auto &[status, answer] = *reply;
    const Json *object = &answer;
    if (status == kStatusOk && !object->contains("error")) {
        auto response = getLoginResponseFromAuthBody(*object);
        if (!response) co_return std::unexpected(RequestException::other(response.error()));
        co_return *response;
    }
    // A 200 can still carry an error field. It is passed on with status 0, so the error is not
    // taken for a successful HTTP status; a 401 keeps its number.
    co_return std::unexpected(loginFailureFromBody(status == kStatusOk ? 0 : status, *object));
}

QCoro::Task<std::expected<LoginResponse, RequestException>> UserModel::login2faVerify(QString key, QString code) {
    const QString url = loginBase(co_await apiServer()) + QStringLiteral("/api/login/2fa");
    OrderedJson body = OrderedJson::object();
    body["tfa_key"] = key.toStdString();
    body["tfa_code"] = code.toStdString();
    qCDebug(lcUser).noquote() << "UserModel: 2FA verify request to " + url;
    const auto reply = co_await postLogin(url, body, QStringLiteral("UserModel: 2FA Response status: "),
                                          QStringLiteral("login2faVerify: jsonDecode failed: "));
    if (!reply) co_return std::unexpected(reply.error());
    const auto &[status, answer] = *reply;
    const Json *object = &answer;
    const auto error = object->find("error");
    if (status != kStatusOk)
        co_return std::unexpected(
            RequestException{RequestException::Kind::request, status, error != object->end() ? textForm(*error) : QString(), {}});
    // As in login(), an error inside a 200 is reported with status 0.
    if (error != object->end())
        co_return std::unexpected(RequestException{RequestException::Kind::request, 0, textForm(*error), {}});
    auto response = LoginResponse::fromJson(*object);
    if (!response) co_return std::unexpected(RequestException::other(response.error()));
    co_return *response;
}

std::expected<LoginResponse, QString> UserModel::getLoginResponseFromAuthBody(const Json &body) const {
    auto response = LoginResponse::fromJson(body);
    if (!response) qCDebug(lcUser).noquote() << "login: jsonDecode LoginResponse failed: " + response.error();
    return response;
}

// Reads the sign-in providers from a list of prefixed texts. The first "common-oidc/" entry
// settles the result, as its remainder is itself a JSON list of objects; only without one are the
// "oidc/" entries used. Every failure gives an empty list.
QCoro::Task<QList<Json>> UserModel::queryOidcLoginOptions() {
    const QPointer<UserModel> self(this);
    const QString setting = co_await apiServer();
    if (!self || setting.trimmed().isEmpty()) co_return {};
    const auto reply = co_await httpGet(net(), setting + QStringLiteral("/api/login-options"), std::nullopt, kLoginOptionsTimeoutMs);
    const auto failed = [](const QString &error) {
        qCDebug(lcUser).noquote() << "queryOidcLoginOptions: jsonDecode resp body failed: " + error;
        return QList<Json>();
    };
    if (!reply) co_return failed(reply.error());
    const Json list = parseBoundedJsonOrDiscarded<Json>(reply->body.toStdString());
    // One element that is not a text rejects the whole list, as the conversions below would throw
    // on it.
    if (!list.is_array() || !std::ranges::all_of(list, [](const Json &e) { return e.is_string(); }))
        co_return failed(QStringLiteral("not a list of texts"));
    static constexpr std::string_view kCommon = "common-oidc/";
    static constexpr std::string_view kOidc = "oidc/";
    for (const Json &element : list) {
        const std::string text = element.get<std::string>();
        if (!text.starts_with(kCommon)) continue;
        const Json options = parseBoundedJsonOrDiscarded<Json>(text.substr(kCommon.size()));
        // A broken common entry ends the query with an empty list; the simple entries are not
        // tried in its place.
        if (!options.is_array() || !std::ranges::all_of(options, [](const Json &o) { return o.is_object(); }))
            co_return failed(QStringLiteral("the common options are not a list of objects"));
        co_return QList<Json>(options.begin(), options.end());
    }
    QList<Json> options;
    for (const Json &element : list) {
        const std::string text = element.get<std::string>();
        // "oidc/github" becomes {"name":"github"}; entries with other prefixes are passed over.
        if (text.starts_with(kOidc)) options.append(Json{{"name", text.substr(kOidc.size())}});
    }
    co_return options;
}

QCoro::Task<> UserModel::updateOtherModels() {
    // Both start before either is awaited, so the two pulls run side by side. No empty
    // task stands in for a missing model: awaiting one never resumes.
    std::optional<QCoro::Task<>> books;
    std::optional<QCoro::Task<>> groups;
    if (m_window.addressBook) books.emplace(m_window.addressBook->pullListAndCurrent());
    if (m_window.groups) groups.emplace(m_window.groups->pull());
    if (books) co_await std::move(*books);
    if (groups) co_await std::move(*groups);
}

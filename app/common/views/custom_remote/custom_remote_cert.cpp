// The support code: its issue, the readiness search, the five-minute display and the
// account-scoped persistence, and the recovery from an unauthorised reply.
#include "app/common/views/custom_remote/company_approval_wait.h"
#include "app/common/views/custom_remote/custom_remote.h"
#include "app/common/views/custom_remote/custom_remote_json.h"
#include "app/utils/ui_timer.h"

#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <limits>

using custom_remote::memberInteger;
using custom_remote::withoutBlanks;
using nlohmann::json;

namespace {

// Pass these keys through _scopedLocalOptionKey, as the reads and writes below do, because the
// code, its time and the last peer are kept per account.
const QString kCertCodeKey = QStringLiteral("custom-remote-last-cert-code");
const QString kCertStoredAtKey = QStringLiteral("custom-remote-last-cert-stored-at");
const QString kLastPeerKey = QStringLiteral("custom-remote-last-peer-id");
const QString kLastCompanySessionKey = QStringLiteral("custom-remote-last-company-session");
const QString kIssuedMessage = QStringLiteral("피원격자의 프로그램 실행을 기다리는 중입니다.");
const QString kWaitingMessage = QStringLiteral("인증번호 생성을 기다리는 중입니다.");

// The title, icon and message hold UTF-8 text, so the accessors below read them with
// QString::fromUtf8; only stage is plain ASCII and compared as Latin-1.
struct StageLook {
    const char *stage;
    const char *title;
    const char *icon;
    QRgb colour;
    const char *message;
};

// The title, icon, colour and default message of each readiness stage; the last row serves
// every stage the table does not name.
const StageLook kStages[] = {
    {"waiting", "원격 연결 준비", "⌛", 0xF97316, "원격 연결 상태를 확인하는 중입니다."},
    {"issued", "피원격자 실행 대기", "⌛", 0xF97316, "피원격자의 프로그램 실행을 기다리는 중입니다."},
    {"verified", "인증번호 확인 완료", "✓", 0x7C3AED, "피원격자가 인증번호를 확인했습니다."},
    {"preparing", "원격 서비스 준비 중", "⚙", 0x2563EB, "원격 서비스를 준비하는 중입니다."},
    {"service_ready", "원격 제어 시작 중", "▭", 0x0284C7, "원격 제어 기능을 시작하는 중입니다."},
    {"awaiting_approval", "피원격자 승인 대기", "⌛", 0xF97316, "원격 연결 상태를 확인하는 중입니다."},
    {"ready", "원격 준비 완료", "✓", 0x16A34A, "원격 연결 준비가 완료되었습니다."},
    {"connecting", "원격 연결 중", "⇄", 0x0D9488, "릴레이 서버로 연결하는 중입니다."},
    {"connected", "원격 연결 성공", "●", 0x16A34A, "원격 연결에 성공했습니다."},
    {"", "원격 연결 준비", "⌛", 0xF97316, "원격 연결 상태를 확인하는 중입니다."},
};

// Scans the table in order and falls back to the last row, so a new stage must be inserted above
// that row. An unknown stage such as "paused" gets the same look as "waiting".
const StageLook &lookOf(const QString &stage) {
    for (const StageLook &look : kStages)
        if (stage == QLatin1String(look.stage)) return look;
    return kStages[std::size(kStages) - 1];
}

// Accepts only a JSON boolean: a missing member, the number 1 or the text "true" all count as
// false, and no exception is thrown for a wrong type.
bool isTrue(const json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Splits off the last three characters for display: "123456" becomes "123 456" and "1234" becomes
// "1 234". The result is only for showing; _certCode keeps the unspaced form that replies are
// compared with.
QString CustomRemoteView::_formatCertCode(const QString &code) {
    if (code.size() <= 3) return code;
    return code.left(code.size() - 3) + QLatin1Char(' ') + code.right(3);
}

QString CustomRemoteView::_certReadinessTitleOf(const QString &stage) { return QString::fromUtf8(lookOf(stage).title); }

QString CustomRemoteView::_defaultCertReadinessMessage(const QString &stage) { return QString::fromUtf8(lookOf(stage).message); }

// The table's colours carry no alpha byte, which is fine here because QColor::fromRgb ignores
// alpha and yields an opaque colour.
QColor CustomRemoteView::_certReadinessColorOf(const QString &stage) { return QColor::fromRgb(lookOf(stage).colour); }

QString CustomRemoteView::_certReadinessIcon() const { return QString::fromUtf8(lookOf(_certReadinessStage).icon); }

// Requests a new code and, on success, replaces the whole readiness state with a fresh "issued"
// one, then starts the expiry timer and the polling. While _isGenerating is set, _searchCertNo
// returns at once, so no new search begins during the request.
QCoro::Task<> CustomRemoteView::_generateCertNo() {
    QPointer<CustomRemoteView> self(this);
    // A search already in flight captured the old generation, so its reply will be judged stale
    // and cannot overwrite the code being generated.
    ++_certRequestGeneration;
    _isGenerating = true;
    _generateMessage.clear();
    rebuildLater();
    const nlohmann::ordered_json body = {{"customer_id", userName().toStdString()},
                       {"user_pk_id", (m_services.userPkid ? m_services.userPkid->value() : QString()).toStdString()},
                       {"velto_id", ownDeviceId().toStdString()}};
    const QString path = QStringLiteral("/api/certno/generate");
    qCDebug(lcCustomRemote).noquote() << "CertNo Generate " + path;
    SupportResult result = co_await m_services.request(
        {HttpMethod::post, m_services.adminAddress + path, jsonBody(body), bearerHeaders(false), kRequestTimeoutMs});
    // The view may have been destroyed while the coroutine was suspended; no member may be touched
    // after a co_await until this check has passed.
    if (!self) co_return;
    if (!result) {
        qCDebug(lcCustomRemote).noquote() << "CertNo Generate Error: " + result.error().message;
        _generateMessage = QStringLiteral("네트워크 오류");
    } else {
        qCDebug(lcCustomRemote).noquote() << "CertNo Generate status " + QString::number(result->status);
        if (result->status == 401) {
            co_await _handleUnauthorized();
            if (!self) co_return;
        } else if (result->status == 200) {
            const std::optional<json> reply = replyObject(*result);
            // The default iterator is only a filler for a missing reply. The !reply branch comes
            // first so that it is never compared or dereferenced.
            const auto message = reply ? reply->find("message") : json::const_iterator();
            if (!reply) {
                qCDebug(lcCustomRemote) << "CertNo Generate Error: the reply is no JSON object";
                _generateMessage = QStringLiteral("네트워크 오류");
            } else if (isTrue(*reply, "success")) {
                const QString code = memberText(*reply, "cert_code");
                const QDateTime issued = now();
                ++_certRequestGeneration;
                _certSessionId = memberInteger(*reply, "session_id");
                _activeCompanySessionKey.reset();
                // Session numbers from before this code must not take part in the comparisons of
                // _searchCertNo, which would otherwise drop replies that carry the previous
                // session.
                _previousCertSessionId.reset();
                _certCode = code;
                _expiredCertCode.clear();
                _certReadinessStage = QStringLiteral("issued");
                _certReadinessProgress = 0;
                _certReadinessMessage = kIssuedMessage;
                _readyRemoteId.clear();
                _showReconnectButton = false;
                _generateMessage = QStringLiteral("인증번호 생성 완료!");
                _persistLastCertCode(code, issued);
                // An empty code has nothing to expire or poll for, and _persistLastCertCode has
                // then blanked the stored time as well.
                if (!code.isEmpty()) {
                    _scheduleCertDisplayExpiry(issued);
                    _startCertStatusRefresh();
                }
                qCDebug(lcCustomRemote) << "CertNo Generate outcome: issued";
                toast(QStringLiteral("인증번호: ") + _formatCertCode(_certCode));
            } else if (message != reply->end() && !message->is_null() && !message->is_string()) {
                qCDebug(lcCustomRemote) << "CertNo Generate Error: the message is no text";
                _generateMessage = QStringLiteral("네트워크 오류");
            } else {
                const QString text = memberText(*reply, "message");
                // The default text is used only when the message is absent or null. A message sent
                // as an empty string is kept as it is, so nothing replaces it.
                _generateMessage = text.isEmpty() && (message == reply->end() || message->is_null()) ? QStringLiteral("인증번호 생성 실패") : text;
            }
        } else {
            _generateMessage = QStringLiteral("오류: ") + QString::number(result->status);
        }
    }
    _isGenerating = false;
    rebuildLater();
}

// Asks the service for the state of the current code and moves the readiness stage accordingly.
// _isSearching keeps polls from overlapping: a timer tick that arrives during a slow request
// simply returns. The account, the device and the generation are captured before the request and
// compared again afterwards.
QCoro::Task<> CustomRemoteView::_searchCertNo() {
    if (userName().isEmpty() || _isSearching || _isGenerating) co_return;
    QPointer<CustomRemoteView> self(this);
    // Must run before the generation is captured: a restore for a new account increments the
    // generation, and the reply to this very search would otherwise look stale.
    _restoreRemoteSessionCache();
    const int generation = _certRequestGeneration;
    _isSearching = true;
    QElapsedTimer stopwatch;
    stopwatch.start();
    diagnostics(QStringLiteral("readiness.poll.begin"), QString(),
                {{"ready", _certReadinessStage.toStdString()}, {"has_cert", !_certCode.isEmpty()}});
    QString outcome = QStringLiteral("response");
    int status = 0;
    const QString user = userName();
    const QString own = ownDeviceId();
    const QString path = QStringLiteral("/api/certno/search");
    // Without a user or a usable device id no request is sent; an id containing "..." is not taken
    // as usable. The end-of-poll diagnostics are still written, with the result "skipped" and
    // status 0.
    if (user.isEmpty() || own.isEmpty() || own.contains(QStringLiteral("..."))) {
        outcome = QStringLiteral("skipped");
    } else {
        nlohmann::ordered_json body = {{"customer_id", user.toStdString()}, {"velto_id", own.toStdString()}};
        // Sent only when a session is known, for instance after issuing; a code restored from the
        // local options has none, and the search then relies on user and device alone.
        if (_certSessionId) body["session_id"] = *_certSessionId;
        qCDebug(lcCustomRemote).noquote() << "CertNo Search " + path;
        SupportResult result = co_await m_services.request(
            {HttpMethod::post, m_services.adminAddress + path, jsonBody(body), bearerHeaders(false), kRequestTimeoutMs});
        if (!self) co_return;
        if (!result) {
            qCDebug(lcCustomRemote).noquote() << "CertNo Search Error: " + result.error().message;
            outcome = QStringLiteral("error");
        } else {
            status = result->status;
            qCDebug(lcCustomRemote).noquote() << "CertNo Search status " + QString::number(status);
            // The state can change during the request, for example when the code expires or
            // another account signs in. Each clearing, issuing or restoring of the code raises the
            // generation, so comparing it detects those cases.
            const bool stale = _certRequestGeneration != generation || userName() != user || ownDeviceId() != own;
            const std::optional<json> reply = status == 200 ? replyObject(*result) : std::nullopt;
            if (stale) {
                // The code, the account or the device changed meanwhile: the reply is old.
            } else if (status == 401) {
                co_await _handleUnauthorized();
                if (!self) co_return;
            } else if (status != 200) {
            } else if (!reply) {
                qCDebug(lcCustomRemote) << "CertNo Search Error: the reply is no JSON object";
                outcome = QStringLiteral("error");
            } else if (!isTrue(*reply, "success")) {
            } else if (isTrue(*reply, "exists")) {
                const QString code = memberText(*reply, "cert_code");
                const QString stage = memberText(*reply, "stage").trimmed();
                // The value is clamped as 64-bit before the cast, so 130 gives 100, -5 gives 0 and
                // a missing number gives 0.
                const int progress = static_cast<int>(std::clamp<qint64>(memberInteger(*reply, "progress").value_or(0), 0, 100));
                const QString message = memberText(*reply, "progress_message").trimmed();
                const QString remote = withoutBlanks(memberText(*reply, "remote_velto_id"));
                const std::optional<qint64> session = memberInteger(*reply, "session_id");
                const std::optional<QString> key = companyApprovalSessionKey(*reply, code, own);
                // Lets a code that expired on this side be shown again if the service has opened a
                // later session for it: previous 7 and reply 8 qualifies, previous 7 and reply 7
                // does not.
                const bool newerSession = session && _previousCertSessionId && *session > *_previousCertSessionId;
                // A reply is dropped if it repeats the session just cleared, belongs to a session
                // older than the current one, has no code, brings back the expired code without a
                // newer session, or names another owner device. The last condition keeps a
                // repeated "ready" for an already handled company session from pulling the stage
                // back from "connecting" or "connected".
                const bool ignored =
                    (session && _previousCertSessionId && *session == *_previousCertSessionId) ||
                    (session && _certSessionId && *session < *_certSessionId) || code.isEmpty() ||
                    (code == _expiredCertCode && _certCode.isEmpty() && !newerSession) ||
                    (reply->contains("owner_velto_id") && memberText(*reply, "owner_velto_id") != own) ||
                    (key && key == _handledCompanySessionKey && key == _activeCompanySessionKey && stage == QLatin1String("ready") &&
                     (_certReadinessStage == QLatin1String("connecting") || _certReadinessStage == QLatin1String("connected")));
                if (!ignored) {
                    // Read before the stage is overwritten below; it later decides whether the
                    // agents list has to be fetched.
                    const bool wasReady = _certReadinessStage == QLatin1String("ready");
                    if (code != _certCode) {
                        // A code taken over from the service gets its five minutes from now.
                        const QDateTime taken = now();
                        _certCode = code;
                        _expiredCertCode.clear();
                        _persistLastCertCode(code, taken);
                        _scheduleCertDisplayExpiry(taken);
                        // Also a reply without a stage shows the code it took over.
                        rebuildLater();
                    }
                    if (!stage.isEmpty()) {
                        const auto expires = reply->find("expires_in_ms");
                        // An expiry sent by the service replaces the five-minute timer, but only
                        // when the session key is new. Later polls with the same key leave the
                        // running timer alone, so it is not restarted each time. The test
                        // therefore has to come before _activeCompanySessionKey is assigned.
                        if (key && key != _activeCompanySessionKey && expires != reply->end() && expires->is_number_integer()) {
                            // The timer takes an int, so the value is limited to that range:
                            // 3000000000 becomes 2147483647 and -5 becomes 0. Unsigned values are
                            // handled apart, because a very large one would turn negative if read
                            // as qint64.
                            const qint64 ms = expires->is_number_unsigned()
                                                  ? static_cast<qint64>(std::min<std::uint64_t>(expires->get<std::uint64_t>(), std::numeric_limits<int>::max()))
                                                  : std::clamp<qint64>(expires->get<qint64>(), 0, std::numeric_limits<int>::max());
                            cancelTimer(_certDisplayExpiryTimer);
                            _certDisplayExpiryTimer = makeTimer();
                            if (_certDisplayExpiryTimer)
                                _certDisplayExpiryTimer->start(static_cast<int>(ms), false, [this] { _clearDisplayedCertCode(true); });
                        }
                        _certSessionId = session;
                        _activeCompanySessionKey = key;
                        _certReadinessStage = stage;
                        _certReadinessProgress = progress;
                        _certReadinessMessage = message.isEmpty() ? _defaultCertReadinessMessage(stage) : message;
                        _readyRemoteId = remote;
                        rebuildLater();
                        if (!remote.isEmpty()) _rememberDirectRemoteId(remote);
                        // Only "ready" together with a remote id ends the polling. "ready" without
                        // an id keeps it going, since there is nothing to connect to yet.
                        if (stage == QLatin1String("ready")) {
                            if (!remote.isEmpty()) {
                                _stopCertStatusRefresh();
                                _scheduleDirectRemoteAutoConnect(_counselors);
                            } else {
                                _startCertStatusRefresh();
                            }
                            // The fetch is skipped when the stage was already "ready" and the
                            // remote is in the list. Otherwise _fetchCounselors loads a new list
                            // and schedules the automatic connection again from it.
                            if (!(wasReady && _containsReadyDirectRemoteId(_counselors, remote))) startDetached(_fetchCounselors());
                        } else {
                            // The stage may have fallen back from "ready", so a connection
                            // scheduled earlier must not go ahead.
                            _cancelDirectAutoConnectSchedule();
                            _startCertStatusRefresh();
                        }
                    }
                }
            } else {
                // The service reports no existing code here. A refusal counts only if it names the
                // current session; failing that, a company session that is not yet connecting or
                // connected is taken as ended.
                const auto session = reply->find("session_id");
                // Compared as sent: a session number given as text is another session.
                const bool same = _certSessionId && session != reply->end() && session->is_number_integer() &&
                                  session->get<qint64>() == *_certSessionId;
                if (same && memberText(*reply, "stage").trimmed() == QLatin1String("declined")) {
                    _clearDisplayedCertCode();
                    toast(QStringLiteral("피원격자가 원격 승인을 거절했습니다."));
                } else if (_activeCompanySessionKey && _certReadinessStage != QLatin1String("connected") &&
                           _certReadinessStage != QLatin1String("connecting")) {
                    _clearDisplayedCertCode();
                    toast(QStringLiteral("원격 승인 세션이 종료되었습니다."));
                } else if (_certCode.isEmpty() && !_expiredCertCode.isEmpty()) {
                    // The service no longer returns the expired code, so there is no need to keep
                    // ignoring it.
                    _expiredCertCode.clear();
                }
            }
        }
    }
    qCDebug(lcCustomRemote).noquote() << "CertNo Search outcome: " + outcome;
    // Status stays 0 if no reply arrived, and the result stays "response" for a reply with any
    // HTTP status, so read the two together.
    diagnostics(QStringLiteral("readiness.poll.end"), _readyRemoteId,
                {{"duration_ms", stopwatch.elapsed()},
                 {"result", outcome.toStdString()},
                 {"status", status},
                 {"ready", _certReadinessStage.toStdString()},
                 {"in_list", _containsReadyDirectRemoteId(_counselors, _readyRemoteId)}});
    _isSearching = false;
}

// True while a code is shown and its outcome is open. It turns false once a remote id is ready or
// a connection is under way, which also ends the timer at its next tick.
bool CustomRemoteView::_needsFastCertStatusRefresh() const {
    if (_certCode.isEmpty()) return false;
    if (_certReadinessStage == QLatin1String("ready") && !_readyRemoteId.trimmed().isEmpty()) return false;
    return _certReadinessStage != QLatin1String("connecting") && _certReadinessStage != QLatin1String("connected");
}

// May be called on every reply: an existing timer is kept, so the interval is not restarted by
// repeated calls.
void CustomRemoteView::_startCertStatusRefresh() {
    if (!_needsFastCertStatusRefresh() || _certStatusRefreshTimer) return;
    _certStatusRefreshTimer = makeTimer();
    if (!_certStatusRefreshTimer) return;
    _certStatusRefreshTimer->start(kCertStatusRefreshMs, true, [this] {
        if (_needsFastCertStatusRefresh()) startDetached(_searchCertNo());
        else _stopCertStatusRefresh();
    });
}

void CustomRemoteView::_stopCertStatusRefresh() { cancelTimer(_certStatusRefreshTimer); }

// Times the display from the moment of issue, not from this call: a code issued two minutes ago
// gets the remaining three, 180000 ms. A code that is already too old is cleared at once, and an
// issue time in the future counts as age 0, so the wait never exceeds the full period.
void CustomRemoteView::_scheduleCertDisplayExpiry(const QDateTime &issuedAt) {
    cancelTimer(_certDisplayExpiryTimer);
    const qint64 age = issuedAt.msecsTo(now());
    if (age >= kCertDisplayMs) {
        _clearDisplayedCertCode(true);
        return;
    }
    _certDisplayExpiryTimer = makeTimer();
    if (_certDisplayExpiryTimer)
        _certDisplayExpiryTimer->start(static_cast<int>(kCertDisplayMs - std::max<qint64>(age, 0)), false,
                                       [this] { _clearDisplayedCertCode(true); });
}

// Ends the current code. With markExpired the code is remembered, so that _searchCertNo does not
// take the same one over again from the service; without it, as after a refusal, only the session
// number is remembered.
void CustomRemoteView::_clearDisplayedCertCode(bool markExpired) {
    ++_certRequestGeneration;
    // The session must be copied before the reset, and likewise the code before it is cleared
    // below; both are what later replies are compared with.
    _previousCertSessionId = _certSessionId;
    _certSessionId.reset();
    _activeCompanySessionKey.reset();
    _stopCertStatusRefresh();
    cancelTimer(_certDisplayExpiryTimer);
    _expiredCertCode = markExpired ? _certCode : QString();
    _certCode.clear();
    _resetCertReadinessState();
    rebuildLater();
    _persistLastCertCode(QString());
}

// Also drops a scheduled automatic connection, as the remote it was meant for is no longer ready.
void CustomRemoteView::_resetCertReadinessState() {
    _cancelDirectAutoConnectSchedule();
    _certReadinessStage = QStringLiteral("waiting");
    _certReadinessProgress = 0;
    _certReadinessMessage = kWaitingMessage;
    _readyRemoteId.clear();
}

// An empty code blanks the time too, so the two options stay in step. The time is written in UTC
// with milliseconds, the format _restoreRemoteSessionCache parses, and defaults to now.
void CustomRemoteView::_persistLastCertCode(const QString &code, std::optional<QDateTime> storedAt) {
    setLocalOption(_scopedLocalOptionKey(kCertCodeKey), code);
    const QDateTime at = storedAt.value_or(now()).toUTC();
    setLocalOption(_scopedLocalOptionKey(kCertStoredAtKey), code.isEmpty() ? QString() : at.toString(Qt::ISODateWithMs));
}

// Loads the stored state once per scope; _searchCertNo calls it on each poll, and the scope check
// makes the repeats cheap. Without that check every poll would reset the stage and session.
void CustomRemoteView::_restoreRemoteSessionCache() {
    const QString scope = _remoteSessionCacheScope();
    if (scope.isEmpty() || scope == _restoredCacheScope) return;
    const QString code = localOption(_scopedLocalOptionKey(kCertCodeKey)).trimmed();
    const QString storedText = localOption(_scopedLocalOptionKey(kCertStoredAtKey)).trimmed();
    QDateTime storedAt = QDateTime::fromString(storedText, Qt::ISODateWithMs);
    if (storedAt.isValid()) storedAt = storedAt.toUTC();
    const qint64 age = storedAt.isValid() ? storedAt.msecsTo(now()) : -1;
    // An age below zero means the stored time lies in the future or could not be parsed (-1), and
    // such a code is not shown. A code stored four minutes ago is still valid, one stored six
    // minutes ago is not.
    const bool valid = !code.isEmpty() && storedAt.isValid() && age >= 0 && age < kCertDisplayMs;
    const QString lastPeer = withoutBlanks(localOption(_scopedLocalOptionKey(kLastPeerKey)));
    _restoredCacheScope = scope;
    ++_certRequestGeneration;
    _certSessionId.reset();
    _previousCertSessionId.reset();
    _activeCompanySessionKey.reset();
    const QString handled = localOption(_scopedLocalOptionKey(kLastCompanySessionKey));
    _handledCompanySessionKey = handled.isEmpty() ? std::nullopt : std::optional<QString>(handled);
    _certCode = valid ? code : QString();
    _expiredCertCode.clear();
    // The stage itself is not stored, so a restored code starts at "issued" and the next search
    // brings it up to date.
    _certReadinessStage = valid ? QStringLiteral("issued") : QStringLiteral("waiting");
    _certReadinessProgress = 0;
    _certReadinessMessage = valid ? kIssuedMessage : kWaitingMessage;
    _readyRemoteId.clear();
    _reconnectRemoteId = lastPeer;
    _showReconnectButton = false;
    rebuildLater();
    if (valid) {
        // Passes the stored time, not the present one, so that restarting the program does not
        // extend the display.
        _scheduleCertDisplayExpiry(storedAt);
        _startCertStatusRefresh();
        startDetached(_refreshReconnectTargetFromLastRemoteId());
    } else if (!code.isEmpty() || !storedText.isEmpty()) {
        // Removes an expired or half-written entry; if both options are already empty, nothing is
        // written.
        _persistLastCertCode(QString());
    }
}

// Tries to recover the session first and changes nothing if that succeeds; the failed request is
// not repeated here. Otherwise it stops the timers, tells the user and opens the login dialog
// after a delay. Callers must check their own QPointer afterwards, as the view may be gone.
QCoro::Task<> CustomRemoteView::_handleUnauthorized() {
    QPointer<CustomRemoteView> self(this);
    qCDebug(lcCustomRemote) << "CustomRemote: 401 Unauthorized - Token invalidated";
    const bool recovered = m_services.recoverUnauthorized ? co_await m_services.recoverUnauthorized() : false;
    if (!self) co_return;
    if (recovered) {
        qCDebug(lcCustomRemote) << "CustomRemote: Session refreshed or temporarily retained";
        co_return;
    }
    // The timers stop before the notice and the delay, so no further request is started by them
    // with the rejected login.
    cancelTimer(_autoRefreshTimer);
    _stopCertStatusRefresh();
    // The pending remote stays: only its timer goes.
    cancelTimer(_directAutoConnectTimer);
    cancelTimer(_certDisplayExpiryTimer);
    toast(QStringLiteral("비밀번호가 변경되어 다시 로그인해주세요"));
    if (!m_services.timers) co_return;
    const bool waited = co_await delay(*m_services.timers, kLoginDialogDelayMs);
    if (!waited || !self) co_return;
    if (m_services.loginDialog) m_services.loginDialog();
}

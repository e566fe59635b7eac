// The session's message boxes ("msgbox" events), the reconnects they lead to and the
// background query of the audit GUID.
#include "app/models/session/ffi_model.h"
#include "app/models/session/model.h"
#include "app/utils/json_depth.h"
#include "app/utils/log_redaction.h"

#include <QLoggingCategory>
#include <QPointer>

#include <array>

// Turns each message event of a session into a prompt, a plain message box, a relay switch or a
// waiting notice, chosen by the event's type first and then by its text or title. A box that
// allows a retry can start a countdown that ends in a reconnect, and the relay switch reaches the
// same reconnect after a fixed wait. Both share one timer on the model, so a newer message or
// reconnect cancels the pending one. The GUID query runs beside this as its own coroutine. After
// each wait the coroutines check a guarded pointer to the bundle, since the page may have dropped
// it meanwhile.
Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace {

const QString kConnectionError = QStringLiteral("Connection Error");
const QString kWaitingForImageText = QStringLiteral("Connected, waiting for image...");
const QString kPrivacyModeTitle = QStringLiteral("Privacy mode");
const QString kInstallPlugins = QStringLiteral("Please install plugins");
const QString kInstallDriverFailed = QStringLiteral("Failed to install driver.");
const QString kLoginLinuxTip = QStringLiteral("login_linux_tip");
const QString kTerminalAdminTip = QStringLiteral("terminal-admin-login-tip");
// Shown as it stands: the relay notice has no translation key.
const QString kRelayToast = QStringLiteral("직접 연결 실패, 릴레이 연결로 진행합니다...");
constexpr int kRelaySwitchMs = 2500;
constexpr int kPrivacyFailedWaitMs = 3000;
constexpr int kMsPerSecond = 1000;
// The wait table's length follows from this count. Raising it without adding a wait leaves the
// last wait at 0 ms, while lowering it stops the build until a wait is removed. Six attempts wait
// 1 + 1 + 2 + 2 + 3 = 9 seconds in total, besides the requests themselves.
constexpr int kAuditAttempts = 6;
// The waits after each attempt but the last.
constexpr std::array<int, kAuditAttempts - 1> kAuditWaitsMs{1000, 1000, 2000, 2000, 3000};
constexpr int kHttpOk = 200;

// A key without a text value reads as an empty string, so callers can't tell a missing member from
// an empty one.
QString member(const SessionEvent &map, const char *key) { return textMember(map, key).value_or(QString()); }

// The number the audit server knows each kind of connection by.
int auditConnType(ConnType type) {
    switch (type) {
    case ConnType::defaultConn: return 0;
    case ConnType::fileTransfer: return 1;
    case ConnType::portForward:
    case ConnType::rdp: return 2;
    case ConnType::viewCamera: return 3;
    case ConnType::terminal: return 4;
    }
    // Reached only by a value outside the enum; the switch has no default, so the compiler can
    // warn when a new kind is not handled.
    return 0;
}

// The privacy-mode implementation a failed turn-on is retried with.
QString privacyImplKey(bool driver, const nlohmann::ordered_json &supported) {
    // The driver case is settled before the peer's list is looked at.
    if (driver) return QStringLiteral("privacy_mode_impl_virtual_display");
    static const std::string kExclude = "privacy_mode_impl_exclude_from_capture";
    // Each entry is expected to be an array with the key in front, so [["a", "x"],
    // ["privacy_mode_impl_exclude_from_capture", "y"]] picks the second. The type is checked
    // before get, which throws on anything but a string. A missing list, or one without that key,
    // falls through to the last return.
    if (supported.is_array())
        for (const auto &item : supported)
            if (item.is_array() && !item.empty() && item.front().is_string() && item.front().get<std::string>() == kExclude)
                return QString::fromStdString(kExclude);
    return QStringLiteral("privacy_mode_impl_mag");
}

// The arguments are taken by value because the coroutine goes on after the caller's event is gone.
QCoro::Task<> showPrivacyFailedDialog(QPointer<FFI> guard, QUuid sessionId, QString type, QString title, QString text,
                                      QString link, bool hasRetry) {
    if (!guard || !guard->context().timers) co_return;
    if (!co_await delay(*guard->context().timers, kPrivacyFailedWaitMs)) co_return;
    // Checked again because the bundle can be destroyed, or lose its ID, during the three-second
    // wait.
    if (!guard || guard->id().isEmpty()) co_return;
    const bool driver = text == kInstallDriverFailed;
    // Only the two known texts lead to the setup dialog; every other privacy-mode message gets the
    // ordinary box, retry included.
    if (text != kInstallPlugins && !driver) {
        co_await guard->ffiModel().showMsgBox(sessionId, type, title, text, link, hasRetry);
        co_return;
    }
    const nlohmann::ordered_json &additions = guard->ffiModel().peerInfo().platformAdditions;
    const auto listed = additions.find("supported_privacy_mode_impl");
    // An absent key and a JSON null both end up as null here, which later selects the plain
    // toggle. An empty array is not null, so it selects the toggle that names an implementation.
    const nlohmann::ordered_json supported = listed == additions.end() ? nlohmann::ordered_json() : *listed;
    const QString implKey = privacyImplKey(driver, supported);
    guard->window().showPrivacyModeSetup(*guard, driver, [guard, sessionId, implKey, listed = !supported.is_null()] {
        // The dialog may call back much later, so the bundle, its ID and the view-only state are
        // read at that moment and not when the dialog opened.
        if (!guard || guard->id().isEmpty() || guard->ffiModel().viewOnly()) return;
        bridge::HarbinetImpl &core = guard->context().hub->ffiBind();
        if (!listed) {
            auto toggled = core.sessionToggleOption(sessionId, QStringLiteral("privacy-mode"));
            Q_UNUSED(toggled);
        } else {
            auto toggled = core.sessionTogglePrivacyMode(sessionId, implKey, true);
            Q_UNUSED(toggled);
        }
    });
}

void logAudit(const QString &line) { qCDebug(lcSession).noquote() << line; }

// Gives up early when accounts are disabled, no audit server is set, the note option is off or a
// GUID is already stored. Otherwise it asks the server up to six times and stores the first
// non-empty text it gets.
QCoro::Task<> queryAuditGuid(QPointer<FFI> guard, QUuid sessionId, QString peerId) {
    if (!guard || !guard->context().timers) co_return;
    bridge::HarbinetImpl &core = guard->context().hub->ffiBind();
    const QString kind = QStringLiteral("conn/active");
    if (core.isDisableAccount().value_or(false)) co_return;
    if (core.sessionGetAuditServerSync(sessionId, kind).value_or(QString()).isEmpty()) co_return;
    if (!guard->window().localBoolOption(QStringLiteral("allow-ask-for-note"))) co_return;
    if (!core.sessionGetAuditGuid(sessionId).value_or(QString()).isEmpty()) {
        logAudit(QStringLiteral("Get cached audit GUID"));
        co_return;
    }
    const QString address = core.sessionGetAuditServerSync(sessionId, kind).value_or(QString());
    if (address.isEmpty()) co_return;
    // Remembered so that each attempt can compare it with the current one; a changed ID ends the
    // query, since the answer would belong to the earlier connection.
    const QString connSessionId = core.sessionGetConnSessionId(sessionId).value_or(QString());
    const int connType = auditConnType(guard->connType());

    for (int attempt = 1; attempt <= kAuditAttempts; ++attempt) {
        if (!guard) co_return;
        bridge::HarbinetImpl &now = guard->context().hub->ffiBind();
        if (now.sessionGetConnSessionId(sessionId).value_or(QString()) != connSessionId) {
            logAudit(QStringLiteral("connSessionId changed, stopping audit GUID query"));
            co_return;
        }
        // The values go in percent-encoded: a peer ID must not add parameters of its own.
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("id"), QString::fromUtf8(QUrl::toPercentEncoding(peerId)));
        query.addQueryItem(QStringLiteral("session_id"), QString::fromUtf8(QUrl::toPercentEncoding(connSessionId)));
        query.addQueryItem(QStringLiteral("conn_type"), QString::number(connType));
        logAudit(QStringLiteral("Querying audit GUID, attempt %1/%2").arg(attempt).arg(kAuditAttempts));
        const auto answer = co_await guard->window().authorizedGet(address, query);
        // The request may outlive the bundle, and both the core reference and the timers below are
        // reached through it.
        if (!guard) co_return;
        if (!answer) {
            // A request that fails outright is tried again after the wait, whereas an answer with
            // a status other than 200 ends the query at once.
            logAudit(QStringLiteral("Error querying audit GUID (attempt %1): %2").arg(attempt).arg(answer.error()));
        } else if (answer->status != kHttpOk) {
            logAudit(QStringLiteral("Failed to query audit GUID. Status: %1, Body: %2")
                         .arg(answer->status)
                         .arg(loggedBody(QString::fromUtf8(answer->body))));
            co_return;
        } else {
            const auto body = parseBoundedJsonOrDiscarded<nlohmann::json>(std::string_view(answer->body.constData(), answer->body.size()));
            // Null and an empty string are valid answers meaning no GUID yet: they are retried
            // without a log line. Anything else that is not a string is logged and retried too.
            if (body.is_discarded() || !(body.is_string() || body.is_null())) {
                logAudit(QStringLiteral("Error querying audit GUID (attempt %1): the answer is not a text").arg(attempt));
            } else if (body.is_string() && !body.get<std::string>().empty()) {
                auto stored = now.sessionSetAuditGuid(sessionId, QString::fromStdString(body.get<std::string>()));
                Q_UNUSED(stored);
                logAudit(QStringLiteral("Successfully retrieved audit GUID"));
                co_return;
            }
        }
        // The last attempt has no wait, which also keeps the index in range: attempt 5 reads entry
        // 4, the last one, and attempt 6 reads none.
        if (attempt < kAuditAttempts) {
            if (!co_await delay(*guard->context().timers, kAuditWaitsMs[attempt - 1])) co_return;
        }
    }
    logAudit(QStringLiteral("Failed to retrieve audit GUID after %1 attempts").arg(kAuditAttempts));
}

}  // namespace

// The timer is made on first use and then reused. Without a bundle or timers nothing is started,
// so onFire never runs and no automatic reconnect follows.
void FfiModel::startMsgBoxTimer(int ms, std::function<void()> onFire) {
    FFI *b = m_bundle.data();
    if (!b || !b->context().timers) return;
    if (!m_msgBoxTimer) m_msgBoxTimer = b->context().timers->make();
    m_msgBoxTimer->start(ms, false, std::move(onFire));
}

void FfiModel::startScreenshotTimer() {
    FFI *b = m_bundle.data();
    if (!b || !b->context().timers) return;
    if (!m_screenshotTimer) m_screenshotTimer = b->context().timers->make();
    m_screenshotTimer->start(kScreenshotTimeoutMs, false, [this] { emit changed(); });
}

QCoro::Task<> FfiModel::handleMsgBox(SessionEvent event, QUuid sessionId, QString peerId) {
    // A countdown left by an earlier message must not reconnect underneath the one shown now.
    cancelMsgBoxTimer();
    FFI *b = m_bundle.data();
    if (!b) co_return;
    const QString type = member(event, "type");
    const QString title = member(event, "title");
    const QString body = member(event, "text");
    const QString link = member(event, "link");
    const bool hasRetry = member(event, "hasRetry") == QLatin1String("true");
    // Captures the locals by reference, which holds because it is called only within this
    // coroutine's body and before any wait.
    auto prompt = [&](SessionPromptKind kind, QString tip = {}, bool canRemember = true) {
        b->window().showPrompt(*b, {.kind = kind,
                                    .sessionId = sessionId,
                                    .peerId = peerId,
                                    .type = type,
                                    .title = title,
                                    .text = body,
                                    .tip = std::move(tip),
                                    .canRemember = canRemember});
    };
    auto is = [&](std::initializer_list<const char *> names) {
        return std::ranges::any_of(names, [&](const char *name) { return type == QLatin1String(name); });
    };

    // The order matters: a known type wins over the text and title tests further down. A
    // "restarting" event titled "Connection Error" therefore takes its own branch, which passes no
    // retry and no cancel. The text and title are compared with the untranslated strings.
    if (is({"re-input-password"})) prompt(SessionPromptKind::wrongPassword);
    else if (is({"input-2fa"})) prompt(SessionPromptKind::secondFactor);
    else if (is({"input-password"})) prompt(SessionPromptKind::password);
    else if (is({"session-login", "session-re-login"})) prompt(SessionPromptKind::userLogin, kLoginLinuxTip);
    else if (is({"session-login-password"})) prompt(SessionPromptKind::userLoginAndPassword, kLoginLinuxTip);
    else if (is({"terminal-admin-login"})) prompt(SessionPromptKind::userLogin, kTerminalAdminTip, false);
    else if (is({"terminal-admin-login-password"}))
        prompt(SessionPromptKind::userLoginAndPassword, kTerminalAdminTip, false);
    else if (is({"restarting"})) co_await showMsgBox(sessionId, type, title, body, link, false, false);
    else if (is({"wait-remote-accept-nook"})) prompt(SessionPromptKind::waitAccept);
    else if (is({"on-uac", "on-foreground-elevated"})) prompt(SessionPromptKind::onBlock);
    else if (is({"wait-uac"})) prompt(SessionPromptKind::waitUac);
    else if (is({"elevation-error"})) prompt(SessionPromptKind::elevationError);
    else if (is({"relay-hint", "relay-hint2"})) switchToRelay(sessionId);
    else if (body == kWaitingForImageText) showConnectedWaitingForImage(type, title, body);
    else if (title == kPrivacyModeTitle) co_await showPrivacyFailedDialog(b, sessionId, type, title, body, link, hasRetry);
    else co_await showMsgBox(sessionId, type, title, body, link, hasRetry);
}

void FfiModel::switchToRelay(QUuid sessionId) {
    FFI *b = m_bundle.data();
    if (!b) return;
    qCDebug(lcSession) << "Direct connection failed, auto-switching to relay...";
    // Open dialogs go first, so that the loading notice put up below is not dismissed with them.
    b->dialogManager().dismissAll();
    b->window().showToast(QStringLiteral("info"), kRelayToast, kRelaySwitchMs);
    QPointer<FFI> guard(b);
    b->window().showLoading(*b, QStringLiteral("Connecting via relay..."), [guard] {
        if (guard) guard->window().closeConnection(guard->id());
    });
    // The retries made so far still count.
    startMsgBoxTimer(kRelaySwitchMs, [this, sessionId] { reconnect(sessionId, true, true); });
}

QCoro::Task<> FfiModel::showMsgBox(QUuid sessionId, QString type, QString title, QString text, QString link, bool hasRetry,
                                   std::optional<bool> hasCancel) {
    cancelMsgBoxTimer();
    // Asked for before the first wait, and only for a box with a retry. No value means the box
    // still offers a reconnect, but no countdown runs.
    const std::optional<int> delaySeconds = hasRetry ? m_retry.nextDelaySeconds() : std::nullopt;
    QPointer<FFI> guard(m_bundle.data());
    if (!guard) co_return;
    // An end without a retry first offers the note dialog. If that reports true, the connection is
    // closed and no message box follows.
    if (!hasRetry && (title == kConnectionError || type == QLatin1String("restarting"))) {
        const bool noted = co_await guard->window().showEndOfConnectionNote(*guard, type, title, text);
        if (!guard) co_return;
        if (noted) {
            guard->window().closeConnection(guard->id());
            co_return;
        }
    }
    // The model belongs to the bundle, so a live guard means a live model; after the wait it is
    // reached this way and not through this.
    FfiModel &self = guard->ffiModel();
    SessionMsgBox box{.sessionId = sessionId,
                      .type = type,
                      .title = title,
                      .text = text,
                      .link = link,
                      .hasCancel = hasCancel,
                      .reconnectCountdown = delaySeconds};
    // The box's own reconnect counts as manual and resets the retry state, while the countdown
    // below passes automatic as true and keeps it.
    if (hasRetry)
        box.reconnect = [guard, sessionId] {
            if (guard) guard->ffiModel().reconnect(sessionId, false, false);
        };
    guard->window().showMsgBox(*guard, std::move(box));
    // Another message may have started the timer while the note dialog was awaited, so it is
    // cancelled even when no countdown follows. A delay of 3 then starts a 3000 ms timer to match
    // the countdown in the box.
    self.cancelMsgBoxTimer();
    if (delaySeconds) {
        QPointer<FfiModel> model(&self);
        self.startMsgBoxTimer(*delaySeconds * kMsPerSecond, [model, sessionId] {
            if (model) model->reconnect(sessionId, false, true);
        });
    }
}

void FfiModel::reconnect(QUuid sessionId, bool forceRelay, bool automatic) {
    // Stops a pending countdown from asking for a second reconnect after this one.
    cancelMsgBoxTimer();
    if (!automatic) m_retry.reset();
    FFI *b = m_bundle.data();
    if (!b) return;
    auto asked = b->context().hub->ffiBind().sessionReconnect(sessionId, forceRelay);
    Q_UNUSED(asked);
    // What the previous connection was granted does not carry over to the new one.
    clearPermissions();
    b->dialogManager().dismissAll();
    QPointer<FFI> guard(b);
    b->window().showLoading(*b, QStringLiteral("Connecting..."), [guard] {
        if (guard) guard->window().closeConnection(guard->id());
    });
}

void FfiModel::startAuditGuidQuery(QUuid sessionId, const QString &peerId) {
    // Not awaited: the coroutine keeps running after its task object is dropped, and it holds its
    // own copy of the peer ID.
    auto query = queryAuditGuid(m_bundle.data(), sessionId, peerId);
    Q_UNUSED(query);
}

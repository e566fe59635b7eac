/*
 * Opens the log analysis result window for a remote session and starts the analysis behind it.
 * showRemoteLogAnalysis makes sure the peer has a controller, has showLogAnalysisResultWindow
 * reuse a remembered window or create one, then tells the controller to load. A new window is
 * titled, placed beside its owner and sent its payload, with retries while it starts, before it is
 * shown. RemoteLogAnalyses holds the state shared between presses and is kept only weakly across
 * waits, so steps after a wait check that it still exists. Failures travel back as texts in
 * std::expected.
 */
#include "app/desktop/views/remote_log_analysis.h"

#include "app/account/http_service.h"
#include "app/desktop/views/remote_log_analysis_controller.h"
#include "app/models/session/model.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

const QString kOpenFailedText = QStringLiteral("결과 창을 열지 못했습니다. 다시 시도해주세요.");
const QString kOutsideRemoteWindowText = QStringLiteral("데스크톱 원격 창에서 분석을 실행해주세요.");
const QString kWindowTitle = QStringLiteral("Velto · 로그 분석");
const QString kUpdateMethod = QStringLiteral("logAnalysisResult.update");
const QString kNoPeerInfoText = QStringLiteral("원격 연결이 필요합니다.");
const QString kNoAnalysisText = QStringLiteral("피원격 PC의 Velto를 로그 분석 기능이 포함된 버전으로 업데이트해주세요.");
const QString kNoEventsText = QStringLiteral("피원격 PC의 Velto를 Windows 이벤트 로그 수집 지원 버전으로 업데이트해주세요.");

// One wait for a reply against a pause: whichever ends first wins, the other's end is
// dropped. Both always end (a host call is answered once, a pause ends with its timers).
struct Race {
    // Stays empty when the pause wins, which is how callWithin reports a timeout.
    std::optional<HostResult<HostJson>> reply;
    bool over = false;
    // Null until somebody waits; an end that comes earlier only sets `over`.
    std::coroutine_handle<> waiter{};
    // Resuming runs the waiter inside this call, so `over` is set and the handle cleared first.
    // There is no lock: both ends must come on the waiter's thread.
    void finish() {
        if (over) return;
        over = true;
        if (waiter) std::exchange(waiter, {}).resume();
    }
};

// The loser can finish long after callWithin has returned, so each side shares ownership of the
// race.
QCoro::Task<> raceReply(std::shared_ptr<Race> race, QCoro::Task<HostResult<HostJson>> call) {
    HostResult<HostJson> reply = co_await std::move(call);
    if (race->over) co_return;
    // Stored before finish(), because the waiter reads it as soon as it is resumed.
    race->reply = std::move(reply);
    race->finish();
}

QCoro::Task<> racePause(std::shared_ptr<Race> race, UiTimers *timers, int ms) {
    co_await delay(*timers, ms);
    // The result of the delay is ignored, so the race also ends when the timers stop early.
    race->finish();
}

struct RaceEnd {
    std::shared_ptr<Race> race;
    // True when the reply came before anyone waited; suspending then would never be undone, since
    // finish() has already run.
    bool await_ready() const { return race->over; }
    void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
    void await_resume() const {}
};

}  // namespace

// Returns the host's reply, or an empty optional once `ms` has passed. A reply that carries an
// error still counts as a reply. A timeout does not withdraw the call: the window may still act on
// it, and its late answer is dropped.
QCoro::Task<std::optional<HostResult<HostJson>>> callWithin(WindowHost *host, UiTimers *timers, qint64 windowId, QString method,
                                                            Json argument, int ms) {
    auto race = std::make_shared<Race>();
    { auto started = raceReply(race, host->invokeMethod(windowId, std::move(method), std::move(argument))); }
    // A call answered on the spot needs no pause. The task objects end with their braces, while
    // the coroutines they started run on.
    if (!race->over) { auto paused = racePause(race, timers, ms); }
    co_await RaceEnd{race};
    co_return std::move(race->reply);
}

namespace {

// Passes three layers: a reply in time, a call without error, and a JSON boolean that is true. The
// type is tested first because get<bool> throws on other types, so 1 or "true" gives false.
bool isTrue(const std::optional<HostResult<HostJson>> &reply) {
    return reply && *reply && (*reply)->value.is_boolean() && (*reply)->value.get<bool>();
}

qint64 steadyNow(const LogAnalysisWindowHooks &hooks) {
    return hooks.nowMs ? hooks.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

qint64 revisionNow(const LogAnalysisWindowHooks &hooks) {
    // The fallback has millisecond steps: 1234 ms becomes 1234000.
    return hooks.nowUs ? hooks.nowUs() : QDateTime::currentMSecsSinceEpoch() * 1000;
}

// Each failure gives an empty string. The session is used only before the wait, so it may go while
// the core answers.
QCoro::Task<QString> apiServerOf(QPointer<FFI> bundle) {
    if (!bundle) co_return QString();
    bridge::HarbinetImpl &core = bundle->context().hub->ffiBind();
    const auto address = co_await core.mainGetApiServer();
    co_return address ? *address : QString();
}

// A missing key, a value that is not a boolean and a session that is gone all count as not
// supported.
bool additionHolds(const QPointer<FFI> &bundle, const char *key) {
    if (!bundle) return false;
    const Json &additions = bundle->ffiModel().peerInfo().platformAdditions;
    const auto it = additions.is_object() ? additions.find(key) : additions.end();
    return it != additions.end() && it->is_boolean() && it->get<bool>();
}

// The sources hold the session through a QPointer and look at it when called, so they follow peer
// info that arrives later and cope with a session that has gone. The core and timers are passed as
// plain pointers and must outlive the controller.
std::unique_ptr<ApiLogAnalysisController> makeController(FFI &bundle, const LogAnalysisWindowHooks &hooks) {
    QPointer<FFI> session(&bundle);
    LogAnalysisSources sources;
    sources.apiServer = [session] { return apiServerOf(session); };
    sources.token = [session] {
        if (!session) return QString();
        return session->context().hub->ffiBind().mainGetLocalOption(QStringLiteral("access_token")).value_or(QString());
    };
    // Returns the reason the analysis cannot run, or nullopt when it can. Missing peer info is
    // tested first; otherwise an unconnected peer would be told to update.
    sources.capability = [session]() -> std::optional<QString> {
        if (!session || !session->ffiModel().peerInfo().isSet.value()) return kNoPeerInfoText;
        if (!additionHolds(session, "log_analysis_v1")) return kNoAnalysisText;
        return std::nullopt;
    };
    sources.eventLogCapability = [session]() -> std::optional<QString> {
        if (!additionHolds(session, "log_analysis_events_v1")) return kNoEventsText;
        return std::nullopt;
    };
    sources.sendChat = [session](const QString &text) {
        if (!session) return;
        auto sent = session->context().hub->ffiBind().sessionSendChat(session->sessionId(), text);
        Q_UNUSED(sent);
    };
    LogAnalysisNetwork network;
    network.core = &bundle.context().hub->ffiBind();
    network.timers = hooks.timers ? hooks.timers : bundle.context().timers;
    network.ssl = accountSslConfiguration();
    network.nowMs = hooks.nowMs;
    return std::make_unique<ApiLogAnalysisController>(bundle.id(), std::move(sources), std::move(network));
}

}  // namespace

// Puts the window inside the owner's right edge, 24 in and 48 down. An owner at (0, 0) of 1280 by
// 800 gives 600 by 680 at (656, 48), both sizes capped; one of 321 by 321 gets the minimum of 320
// by 280. If either side is 320 or less, the fixed frame is used.
QRectF logAnalysisWindowFrame(QRectF owner) {
    if (owner.width() > 320 && owner.height() > 320) {
        const double width = std::clamp(owner.width() - 48, 320.0, 600.0);
        const double height = std::clamp(owner.height() - 96, 280.0, 680.0);
        return QRectF(owner.right() - 24 - width, owner.top() + 48, width, height);
    }
    return QRectF(80, 80, 600, 680);
}

Json logAnalysisPayload(const QString &peerId, qint64 ownerWindowId, qint64 revision) {
    Json payload = Json::object();
    payload["peerId"] = peerId.toStdString();
    // Empty: the payload names the peer and the owner window but carries no analysis data.
    payload["result"] = Json::object();
    payload["workflow"] = true;
    payload["ownerWindowId"] = ownerWindowId;
    payload["revision"] = revision;
    return payload;
}

namespace {

// What a try of the delivery came to: only these count as no answer yet, the window
// still starting (no handler, a platform error of the call, no reply in time).
enum class Delivery { delivered, noAnswerYet, refused };

Delivery deliveryOf(const std::optional<HostResult<HostJson>> &reply) {
    // A null value is retried like a timeout, while false or a string is a real answer and ends
    // the opening at once.
    if (!reply || !*reply || (*reply)->value.is_null()) return Delivery::noAnswerYet;
    return isTrue(reply) ? Delivery::delivered : Delivery::refused;
}

// The steps after the new window's creation, to its being shown and focused: each ends
// the opening when it fails, and so does the remote window's going.
QCoro::Task<std::expected<void, QString>> placeAndDeliver(std::weak_ptr<RemoteLogAnalyses> weak, LogAnalysisWindowHooks hooks,
                                                          qint64 id, QString peerId, Json payload,
                                                          std::function<void(qint64)> recordViewer, qint64 ownerWindowId) {
    const auto gone = [] { return std::expected<void, QString>(std::unexpected(kOpenFailedText)); };
    if (weak.expired()) co_return gone();
    // Recorded before the first wait, so the viewer is known while the window is still being set
    // up.
    recordViewer(id);
    Json title = Json::object();
    title["title"] = kWindowTitle.toStdString();
    if (auto set = co_await windowAct(hooks.host, id, QStringLiteral("set_title"), title); !set) co_return std::unexpected(set.error());
    if (weak.expired()) co_return gone();
    if (auto bar = co_await windowAct(hooks.host, id, QStringLiteral("show_title_bar")); !bar) co_return std::unexpected(bar.error());
    if (weak.expired()) co_return gone();
    const auto owner = co_await windowFrame(hooks.host, ownerWindowId);
    if (weak.expired()) co_return gone();
    if (!owner) co_return std::unexpected(owner.error());
    const auto placed = co_await windowSetFrame(hooks.host, id, logAnalysisWindowFrame(*owner));
    if (weak.expired()) co_return gone();
    if (!placed) co_return std::unexpected(placed.error());
    // The new window takes calls once its App has started: until then they find no handler.
    const qint64 deadline = steadyNow(hooks) + kLogAnalysisDeliveryMs;
    for (;;) {
        const auto reply = co_await callWithin(hooks.host, hooks.timers, id, kUpdateMethod, payload, kLogAnalysisTryMs);
        if (weak.expired()) co_return gone();
        const Delivery delivery = deliveryOf(reply);
        if (delivery == Delivery::delivered) break;
        if (delivery == Delivery::refused || steadyNow(hooks) >= deadline) co_return gone();
        // A false result from the delay ends the opening instead of starting another try.
        if (!co_await delay(*hooks.timers, kLogAnalysisRetryPauseMs)) co_return gone();
        if (weak.expired()) co_return gone();
    }
    // Only a window that has accepted the payload is remembered for reuse. Showing comes after
    // that, so the user does not see a window still without its payload.
    if (auto mine = weak.lock()) mine->setResultWindow(peerId, id);
    const auto shown = co_await windowAct(hooks.host, id, QStringLiteral("show"));
    if (weak.expired()) co_return gone();
    if (!shown) co_return std::unexpected(shown.error());
    const auto focused = co_await windowAct(hooks.host, id, QStringLiteral("focus"));
    if (weak.expired()) co_return gone();
    if (!focused) co_return std::unexpected(focused.error());
    co_return std::expected<void, QString>();
}

}  // namespace

// Tries the window remembered for this peer first and creates a new one only when that does not
// answer true. recordViewer is called with the id of whichever window is being tried.
QCoro::Task<std::expected<void, QString>> showLogAnalysisResultWindow(std::weak_ptr<RemoteLogAnalyses> weak, QString peerId,
                                                                      std::function<void(qint64)> recordViewer,
                                                                      qint64 ownerWindowId) {
    auto analyses = weak.lock();
    if (!analyses || !analyses->hooks.host || !analyses->hooks.timers) co_return std::unexpected(kOpenFailedText);
    // Copied: the remote window may go during any wait, its host and timers with it last.
    const LogAnalysisWindowHooks hooks = analyses->hooks;
    const Json payload = logAnalysisPayload(peerId, ownerWindowId, revisionNow(hooks));
    const std::optional<qint64> known = analyses->resultWindow(peerId);
    // A strong reference kept across the waits would hold the analyses alive, and the expired()
    // checks could then never notice that the remote window has gone.
    analyses.reset();
    if (known) {
        recordViewer(*known);
        const auto reply = co_await callWithin(hooks.host, hooks.timers, *known, kUpdateMethod, payload, kLogAnalysisReuseMs);
        analyses = weak.lock();
        if (!analyses) co_return std::unexpected(kOpenFailedText);
        if (isTrue(reply)) {
            // The payload has been accepted, so a failure to show or focus does not turn the
            // result into an error.
            auto shown = co_await windowAct(hooks.host, *known, QStringLiteral("show"));
            if (shown && !weak.expired()) shown = co_await windowAct(hooks.host, *known, QStringLiteral("focus"));
            co_return std::expected<void, QString>();
        }
        // A timeout, an error and a refusal are treated alike: the id is dropped and a new window
        // is created below.
        analyses->forgetResultWindow(peerId);
        analyses.reset();
    }
    Json argument = Json::object();
    argument["type"] = "log_analysis_result";
    // Taken before the wait, as the raw host pointer cannot tell whether the host still exists
    // when it is time to close.
    const std::weak_ptr<const void> hostLife = hooks.host->life();
    const auto created = co_await hooks.host->createWindow(QString::fromStdString(argument.dump()));
    // No window exists yet, so there is nothing to close.
    if (!created) co_return std::unexpected(created.error());
    const qint64 id = *created;
    std::expected<void, QString> outcome = co_await placeAndDeliver(weak, hooks, id, peerId, payload, recordViewer, ownerWindowId);
    // No empty window stays behind, also when the remote window went during a step: the
    // host outlives it, and nothing else is left to ask.
    if (!outcome && !hostLife.expired()) {
        // The result of closing is ignored; the caller gets the failure that led here.
        auto closed = co_await windowAct(hooks.host, id, QStringLiteral("close"));
        Q_UNUSED(closed);
    }
    co_return outcome;
}

// `bundle` is a reference and is used only before the first wait, because the session can end
// during it. What is needed later is copied into peerId.
QCoro::Task<std::expected<void, QString>> showRemoteLogAnalysis(std::weak_ptr<RemoteLogAnalyses> weak, FFI &bundle) {
    auto analyses = weak.lock();
    // Only a desktop remote window keeps the analyses: any other window has none.
    if (!analyses) co_return std::unexpected(kOutsideRemoteWindowText);
    const QString peerId = bundle.id();
    // A controller from an earlier press is kept, so opening the window again does not replace it.
    if (!analyses->find(peerId)) analyses->put(peerId, makeController(bundle, analyses->hooks));
    const qint64 owner = analyses->hooks.windowId;
    analyses.reset();
    // Holds the analyses weakly, so a recorder carried through the opening does not prolong their
    // life.
    auto recorder = [weak, peerId](qint64 windowId) {
        if (auto mine = weak.lock()) mine->setViewer(peerId, windowId);
    };
    const auto shown = co_await showLogAnalysisResultWindow(weak, peerId, std::move(recorder), owner);
    analyses = weak.lock();
    // With the remote window gone nobody is left to read an error, so this counts as success.
    if (!analyses) co_return std::expected<void, QString>();
    // The controller stays registered after a failed opening: the next press tries again.
    if (RemoteLogAnalysisController *controller = analyses->find(peerId)) controller->load(false);
    if (!shown) co_return std::unexpected(shown.error());
    co_return std::expected<void, QString>();
}

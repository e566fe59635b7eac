#include "fuzz/session_bench.h"

#include "app/models/session/canvas_model.h"
#include "app/models/session/cursor_model.h"
#include "app/models/session/file_model.h"
#include "app/models/session/terminal_model.h"
#include "app/models/shared_state/shared_state.h"
#include "app/test_support/stand_in_hub.h"
#include "fuzz/app_support.h"
#include "platform/core/control.h"

#include <QSizeF>
#include <QTemporaryDir>

namespace harbinet_fuzz {
namespace {

// Enough for the stand-in's worker thread to answer a handler's calls on a busy machine; a
// handler that waits for something else (a timer, a dialog) is left waiting.
constexpr int kDispatchMs = 200;
// Past every timer a handler starts (the retry delays, the relay switch, the audit waits).
constexpr int kTimersMs = 60'000;
constexpr int kTimerSteps = 4;
// A terminal the peer's responses may name; others are not this window's.
constexpr int kTerminalId = 1;
const QSizeF kWindowSize(1602, 910);

struct Hub {
    QTemporaryDir state;
    std::unique_ptr<PlatformFFI> hub;
};

}  // namespace

PlatformFFI &stand_in_hub() {
    // The whole run's: binding the core stand-in is the costly part of a window's start.
    static const std::unique_ptr<Hub> made = [] {
        auto h = std::make_unique<Hub>();
        qputenv("HARBINET_CORE_DIR", h->state.path().toLocal8Bit());
        // No service of this machine: its socket is one that nobody serves.
        qputenv("HARBINET_SERVICE_SOCKET", (h->state.path() + QStringLiteral("/no-service")).toLocal8Bit());
        core::control::reset();
        h->hub = hubOnStandIn(DesktopType::remote, QStringLiteral("remote"));
        return h;
    }();
    return *made->hub;
}

SessionBench::SessionBench(DesktopType role) {
    qt_application();
    PlatformFFI &shared = stand_in_hub();
    setWindowIdentity({{}, role == DesktopType::main || role == DesktopType::cm ? std::nullopt : std::optional<qint64>(1),
                       std::nullopt, role});
    initSharedStates(m_registry, kPeer);
    SessionContext c;
    c.hub = &shared;
    c.registry = &m_registry;
    c.timers = &m_timers;
    c.nowMs = [this] { return m_timers.now(); };
    c.makers.canvas = [](FfiRef b) {
        return std::make_unique<RemoteCanvasModel>(
            b, CanvasWindow{.logicalSize = [] { return kWindowSize; }, .devicePixelRatio = [] { return 1.0; }, .topPadding = {}});
    };
    c.makers.cursor = [this](FfiRef b) { return std::make_unique<RemoteCursorModel>(b, m_cursors, [] { return kWindowSize; }); };
    c.makers.file = [](FfiRef b) { return std::make_unique<SessionFileModel>(b); };
    m_bundle = std::make_unique<FFI>(std::move(c));
    m_bundle->registerTerminalModel(kTerminalId, std::make_shared<TerminalModel>(FfiRef(m_bundle.get()), kTerminalId));
}

SessionBench::~SessionBench() {
    m_bundle.reset();
    // What the bundle's end posted, then what the stand-in still holds of this input.
    drain_posted();
    core::control::reset();
}

namespace {

QCoro::Task<> markEnd(QCoro::Task<HandlerResult> task, std::shared_ptr<bool> ended) {
    co_await std::move(task);
    *ended = true;
}

}  // namespace

void SessionBench::dispatch(nlohmann::ordered_json event) {
    auto listener = m_bundle->ffiModel().startEventListener(m_bundle->sessionId(), kPeer);
    const auto ended = std::make_shared<bool>(false);
    auto running = markEnd(listener(std::move(event)), ended);
    Q_UNUSED(running);
    pump_until([&ended] { return *ended; }, kDispatchMs);
    settle();
}

void SessionBench::settle() {
    drain_posted();
    for (int i = 0; i < kTimerSteps; ++i) {
        m_timers.advance(kTimersMs / kTimerSteps);
        drain_posted();
    }
}

}  // namespace harbinet_fuzz

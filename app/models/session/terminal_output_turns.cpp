/*
 * Feeds waiting terminal output to the emulators in budgeted turns of the UI thread's event loop.
 * wake() queues a model and runs at once; run() takes models from next() round robin until the
 * turn's time or bytes are used up. A zero-interval timer closes the turn after the loop has come
 * round and runs again, and it is not restarted once nothing waits. m_at is the position in
 * m_waiting of the model to feed next, so whatever erases an entry has to keep it on the same
 * successor.
 */
#include "app/models/session/terminal_output_turns.h"

#include "app/models/dependency_registry.h"
#include "app/models/session/terminal_model.h"

#include <QElapsedTimer>

#include <algorithm>
#include <memory>

namespace {

// How much of the part seen over the last turns each new turn keeps.
constexpr double kDrawShareKept = 0.75;

}  // namespace

TerminalOutputTurns::TerminalOutputTurns() {
    nowNs = [clock = std::make_shared<QElapsedTimer>()] {
        if (!clock->isValid()) clock->start();
        return clock->nsecsElapsed();
    };
    m_nextTurn.setSingleShot(true);
    m_nextTurn.setInterval(0);
    connect(&m_nextTurn, &QTimer::timeout, this, [this] {
        m_turnOpen = false;
        // A turn after one that left output waiting: the time between is the rest of the
        // loop, which the emulators could not have.
        if (m_leftWaiting && m_usedNs > 0 && m_lastFedAt >= 0) {
            // With 10 ms used and 30 ms of rest, part is 10 / 40 = 0.25, and a share of 1 becomes
            // 0.75 + 0.0625 = 0.8125.
            const double rest = static_cast<double>(std::max<qint64>(0, nowNs() - m_lastFedAt));
            const double part = static_cast<double>(m_usedNs) / (static_cast<double>(m_usedNs) + rest);
            m_drawShare = m_drawShare * kDrawShareKept + part * (1 - kDrawShareKept);
        }
        run();
    });
}

TerminalOutputTurns::~TerminalOutputTurns() = default;

TerminalOutputTurns &TerminalOutputTurns::of(DependencyRegistry &registry) {
    if (auto found = registry.find<TerminalOutputTurns>()) return **found;
    return *registry.put(std::make_shared<TerminalOutputTurns>());
}

void TerminalOutputTurns::wake(TerminalModel &model) {
    if (std::ranges::none_of(m_waiting, [&model](const QPointer<TerminalModel> &one) { return one == &model; }))
        m_waiting.emplace_back(&model);
    run();
}

bool TerminalOutputTurns::anyWaiting() {
    const auto idle = [](const QPointer<TerminalModel> &one) { return !one || !one->outputWaiting(); };
    for (std::size_t i = 0; i < m_waiting.size();) {
        if (!idle(m_waiting[i])) {
            ++i;
            continue;
        }
        m_waiting.erase(m_waiting.begin() + static_cast<std::ptrdiff_t>(i));
        if (m_at > i) --m_at;
    }
    return !m_waiting.empty();
}

TerminalModel *TerminalOutputTurns::next() {
    while (!m_waiting.empty()) {
        if (m_at >= m_waiting.size()) m_at = 0;
        TerminalModel *model = m_waiting[m_at].data();
        if (model && model->outputWaiting()) {
            ++m_at;
            return model;
        }
        // m_at stays, because the erase moved the following model into its place.
        m_waiting.erase(m_waiting.begin() + static_cast<std::ptrdiff_t>(m_at));
    }
    return nullptr;
}

void TerminalOutputTurns::run() {
    // An emulator that a slice makes answer the peer does not feed another slice inside it.
    if (m_running || !anyWaiting()) return;
    m_running = true;
    qint64 at = nowNs();
    if (!m_turnOpen) {
        m_turnOpen = true;
        // A gap of 30 ms gives a 30 ms share, 4 ms is raised to 10 ms and 80 ms is cut to 50 ms.
        m_shareNs = m_lastFedAt < 0 ? kShareNs : std::clamp(at - m_lastFedAt, kShareNs, kShareMostNs);
        m_usedNs = 0;
        m_fed = 0;
        // Started even if this turn feeds everything: the timeout is what closes the turn, so a
        // wake() before it goes on with the rest of the same share.
        m_nextTurn.start();
    }
    const QPointer<TerminalOutputTurns> self(this);
    while (m_usedNs < m_shareNs && m_fed < kTurnBytes) {
        TerminalModel *model = next();
        if (!model) break;
        const TerminalModel::Fed fed = model->feedSlice(std::min(kSliceNs, m_shareNs - m_usedNs), kTurnBytes - m_fed, at, nowNs);
        // No member may be touched once this object is gone, not even m_running.
        if (!self) return;  // the window's registry went with the slice's work
        m_usedNs += fed.endNs - at;
        m_fed += fed.bytes;
        at = fed.endNs;
        m_lastFedAt = at;
    }
    m_leftWaiting = anyWaiting();
    m_running = false;
}

/*
 * Decides which recogniser gets a touch when several want it. GestureBinding::handleEvent is the
 * way in: on a down the recognisers join the pointer's arena, the router passes the event on, and
 * only then is the arena closed or, on an up, swept. GestureArena takes a pointer's state out of
 * its map before it announces a winner, so callbacks may call back in. Wins by default wait in a
 * queue until the outermost Scope ends. The base recognisers keep their routes and arena entries
 * on top of this.
 */
#include "app/common/views/gestures/gesture_arena.h"

#include "app/utils/ui_timer.h"

#include <QLineF>

#include <algorithm>

double pointDistance(QPointF a, QPointF b) { return QLineF(a, b).length(); }

void GestureArenaEntry::resolve(GestureDisposition disposition) const {
    if (arena) arena->resolve(pointer, member, disposition);
}

// Only the outermost scope pays out the queued wins: with two nested scopes the depth goes 2, 1, 0
// and the flush runs at 0.
GestureArena::Scope::~Scope() {
    if (--m_arena.m_depth == 0) m_arena.flushDefaults();
}

GestureArenaEntry GestureArena::add(int pointer, GestureArenaMember *member) {
    auto [it, made] = m_arenas.try_emplace(pointer);
    // The stamp belongs to the arena, not the member: later joiners leave it alone, and a queued
    // default win can tell this arena from a later one under the same pointer.
    if (made) it->second.generation = ++m_generation;
    it->second.members.push_back(member);
    return {this, pointer, member};
}

void GestureArena::close(int pointer) {
    Scope scope(*this);
    auto it = m_arenas.find(pointer);
    if (it == m_arenas.end()) return;
    it->second.isOpen = false;
    tryToResolve(pointer, it->second);
}

void GestureArena::sweep(int pointer) {
    Scope scope(*this);
    auto it = m_arenas.find(pointer);
    if (it == m_arenas.end()) return;
    if (!it->second.holders.empty()) {
        it->second.hasPendingSweep = true;
        return;
    }
    // The arena is erased before anyone is told, so a callback that resolves this pointer again
    // finds nothing to decide. Joining order settles the winner: of A, B and C, A is accepted,
    // then B and C are rejected.
    const std::vector<GestureArenaMember *> members = std::move(it->second.members);
    m_arenas.erase(it);
    if (members.empty()) return;
    members.front()->acceptGesture(pointer);
    for (std::size_t i = 1; i < members.size(); ++i) members[i]->rejectGesture(pointer);
}

// Only a member of the arena can hold it, so add must come first. Holding twice counts once, as
// holders is a set.
void GestureArena::hold(int pointer, GestureArenaMember *member) {
    auto it = m_arenas.find(pointer);
    if (it != m_arenas.end() && std::ranges::find(it->second.members, member) != it->second.members.end())
        it->second.holders.insert(member);
}

void GestureArena::release(int pointer, GestureArenaMember *member) {
    Scope scope(*this);
    auto it = m_arenas.find(pointer);
    if (it == m_arenas.end()) return;
    it->second.holders.erase(member);
    sweepIfReleased(pointer);
}

void GestureArena::sweepIfReleased(int pointer) {
    auto it = m_arenas.find(pointer);
    if (it != m_arenas.end() && it->second.holders.empty() && it->second.hasPendingSweep) sweep(pointer);
}

void GestureArena::resolve(int pointer, GestureArenaMember *member, GestureDisposition disposition) {
    Scope scope(*this);
    auto it = m_arenas.find(pointer);
    if (it == m_arenas.end()) return;  // already decided
    State &state = it->second;
    if (std::ranges::find(state.members, member) == state.members.end()) return;
    if (disposition == GestureDisposition::rejected) {
        // The member leaves before it hears of it: should its rejectGesture reject again, the
        // membership test above ends the call.
        std::erase(state.members, member);
        state.holders.erase(member);
        if (state.eagerWinner == member) state.eagerWinner = nullptr;
        member->rejectGesture(pointer);
        // The member's rejection may have decided this arena already.
        auto again = m_arenas.find(pointer);
        // Looked up afresh, as the callback may have erased state. An arena still open is left for
        // close to decide, since more members may join.
        if (again != m_arenas.end() && !again->second.isOpen) tryToResolve(pointer, again->second);
        sweepIfReleased(pointer);
    } else if (state.isOpen) {
        if (!state.eagerWinner) state.eagerWinner = member;
    } else {
        resolveInFavorOf(pointer, member);
    }
}

void GestureArena::forget(GestureArenaMember *member) {
    for (auto &[pointer, state] : m_arenas) {
        std::erase(state.members, member);
        state.holders.erase(member);
        if (state.eagerWinner == member) state.eagerWinner = nullptr;
    }
}

bool GestureArena::isOpen(int pointer) const {
    auto it = m_arenas.find(pointer);
    return it != m_arenas.end() && it->second.isOpen;
}

// A lone member is only queued, so that other recognisers still see the current event. With
// several members and no eager winner, the contest goes on until an accept, a rejection or the
// sweep.
void GestureArena::tryToResolve(int pointer, State &state) {
    if (state.members.size() == 1) {
        m_pendingDefaults.emplace_back(pointer, state.generation);
    } else if (state.members.empty()) {
        m_arenas.erase(pointer);
    } else if (state.eagerWinner) {
        resolveInFavorOf(pointer, state.eagerWinner);
    }
}

// The pointer must still have an arena: the lookup is not checked. Losers are told before the
// winner, so they have given up by the time it acts.
void GestureArena::resolveInFavorOf(int pointer, GestureArenaMember *winner) {
    auto it = m_arenas.find(pointer);
    const std::vector<GestureArenaMember *> members = std::move(it->second.members);
    m_arenas.erase(it);
    for (GestureArenaMember *member : members)
        if (member != winner) member->rejectGesture(pointer);
    winner->acceptGesture(pointer);
}

void GestureArena::flushDefaults() {
    ++m_depth;  // wins below may resolve further arenas: they queue behind these
    while (!m_pendingDefaults.empty()) {
        const auto [pointer, generation] = m_pendingDefaults.front();
        m_pendingDefaults.erase(m_pendingDefaults.begin());
        auto it = m_arenas.find(pointer);
        // Decided meanwhile, or a member joined since.
        if (it == m_arenas.end() || it->second.generation != generation || it->second.members.size() != 1) continue;
        GestureArenaMember *winner = it->second.members.front();
        m_arenas.erase(it);
        winner->acceptGesture(pointer);
    }
    --m_depth;
}

// A second route of the same owner is ignored and the first stays. The shared pointer gives a
// route an identity to compare and keeps it alive if it removes itself while running.
void PointerRouter::addRoute(int pointer, const void *owner, PointerRoute route) {
    auto &routes = m_routes[pointer];
    for (auto &[who, existing] : routes)
        if (who == owner) return;
    routes.emplace_back(owner, std::make_shared<PointerRoute>(std::move(route)));
}

void PointerRouter::removeRoute(int pointer, const void *owner) {
    auto it = m_routes.find(pointer);
    if (it == m_routes.end()) return;
    std::erase_if(it->second, [owner](const auto &entry) { return entry.first == owner; });
    if (it->second.empty()) m_routes.erase(it);
}

void PointerRouter::route(const PointerEvent &event) {
    auto it = m_routes.find(event.pointer);
    if (it == m_routes.end()) return;
    const auto routes = it->second;  // routes may come and go while this event travels
    for (const auto &[owner, route] : routes) {
        auto now = m_routes.find(event.pointer);
        if (now == m_routes.end()) return;
        // Compared by pointer, not by owner: a route removed and added again during this event is
        // a new one and waits for the next event.
        const bool stillThere = std::ranges::any_of(now->second, [&](const auto &entry) { return entry.second == route; });
        if (stillThere) (*route)(event);
    }
}

// The scope spans the whole event, so a lone recogniser that joins on the down wins only after
// routing and closing are done. A cancel neither closes nor sweeps; the routes have to deal with
// it.
void GestureBinding::handleEvent(const PointerEvent &event) {
    GestureArena::Scope scope(m_arena);
    if (event.type == PointerEventType::down) {
        const auto recognizers = m_recognizers;
        for (GestureRecognizer *recognizer : recognizers) recognizer->addPointer(event);
    }
    m_router.route(event);
    if (event.type == PointerEventType::down) m_arena.close(event.pointer);
    else if (event.type == PointerEventType::up) m_arena.sweep(event.pointer);
}

GestureRecognizer::GestureRecognizer(GestureBinding &binding) : m_binding(binding) { m_binding.addRecognizer(this); }

GestureRecognizer::~GestureRecognizer() {
    m_binding.removeRecognizer(this);
    // The derived part is already destroyed, so rejectGesture must not be called any more; forget
    // drops the member without a callback.
    m_binding.arena().forget(this);
}

void GestureRecognizer::addPointer(const PointerEvent &down) {
    if (isPointerAllowed(down)) addAllowedPointer(down);
    else handleNonAllowedPointer(down);
}

namespace {

// A recogniser's timer: what its expiry decides is settled as one step of the arena, like
// an event.
class ArenaTimer : public UiTimer {
public:
    ArenaTimer(std::unique_ptr<UiTimer> timer, GestureArena &arena) : m_timer(std::move(timer)), m_arena(arena) {}
    void start(int intervalMs, bool repeat, std::function<void()> onFire) override {
        // Without the scope, each resolve inside onFire would flush default wins by itself,
        // halfway through the handler.
        m_timer->start(intervalMs, repeat, [&arena = m_arena, onFire = std::move(onFire)] {
            GestureArena::Scope scope(arena);
            onFire();
        });
    }
    void stop() override { m_timer->stop(); }
    bool isActive() const override { return m_timer->isActive(); }

private:
    std::unique_ptr<UiTimer> m_timer;
    GestureArena &m_arena;
};

}  // namespace

std::unique_ptr<UiTimer> GestureRecognizer::makeTimer() const {
    return std::make_unique<ArenaTimer>(m_binding.timers().make(), m_binding.arena());
}

void OneSequenceGestureRecognizer::dispose() {
    resolve(GestureDisposition::rejected);
    for (int pointer : m_tracked) binding().router().removeRoute(pointer, this);
    m_tracked.clear();
    m_entries.clear();
}

// The entries are moved out first, since a rejection calls back and may resolve again, which then
// finds an empty map. Tracking is not affected and goes on until stopTrackingPointer.
void OneSequenceGestureRecognizer::resolve(GestureDisposition disposition) {
    const auto entries = std::move(m_entries);
    m_entries.clear();
    for (const auto &[pointer, entry] : entries) entry.resolve(disposition);
}

void OneSequenceGestureRecognizer::startTrackingPointer(int pointer) {
    binding().router().addRoute(pointer, this, [this](const PointerEvent &event) { handleEvent(event); });
    m_tracked.insert(pointer);
    m_entries[pointer] = binding().arena().add(pointer, this);
}

void OneSequenceGestureRecognizer::stopTrackingPointer(int pointer) {
    if (!m_tracked.contains(pointer)) return;
    binding().router().removeRoute(pointer, this);
    m_tracked.erase(pointer);
    if (m_tracked.empty()) didStopTrackingLastPointer(pointer);
}

void OneSequenceGestureRecognizer::stopTrackingIfPointerNoLongerDown(const PointerEvent &event) {
    if (event.type == PointerEventType::up || event.type == PointerEventType::cancel) stopTrackingPointer(event.pointer);
}

PrimaryPointerGestureRecognizer::PrimaryPointerGestureRecognizer(GestureBinding &binding, std::optional<int> deadlineMs,
                                                                 std::optional<double> preAcceptSlop,
                                                                 std::optional<double> postAcceptSlop)
    : OneSequenceGestureRecognizer(binding),
      m_deadlineMs(deadlineMs),
      m_preAcceptSlop(preAcceptSlop),
      m_postAcceptSlop(postAcceptSlop),
      m_timer(makeTimer()) {}

PrimaryPointerGestureRecognizer::~PrimaryPointerGestureRecognizer() = default;

void PrimaryPointerGestureRecognizer::addAllowedPointer(const PointerEvent &down) {
    OneSequenceGestureRecognizer::addAllowedPointer(down);
    // Further fingers are tracked too but do not become primary; the state returns to ready only
    // when the last tracked one is gone.
    if (m_state != State::ready) return;
    m_state = State::possible;
    m_primaryPointer = down.pointer;
    m_initialPosition = down.position;
    if (m_deadlineMs) m_timer->start(*m_deadlineMs, false, [this] { didExceedDeadline(); });
}

void PrimaryPointerGestureRecognizer::handleNonAllowedPointer(const PointerEvent &down) {
    // Once the gesture has won, a disallowed pointer no longer spoils it; before that, it rejects
    // everything.
    if (!m_gestureAccepted) OneSequenceGestureRecognizer::handleNonAllowedPointer(down);
}

// With the default slop of 18, a move of exactly 18 px still reaches handlePrimaryPointer and one
// of 20 rejects. Only moves are tested, so an up further away is handed on. After a win the
// pointer's arena is gone, and it is the end of tracking that stops the gesture.
void PrimaryPointerGestureRecognizer::handleEvent(const PointerEvent &event) {
    if (m_state == State::possible && event.pointer == m_primaryPointer) {
        const double moved = pointDistance(event.position, m_initialPosition);
        const bool pastPreAccept = !m_gestureAccepted && m_preAcceptSlop && moved > *m_preAcceptSlop;
        const bool pastPostAccept = m_gestureAccepted && m_postAcceptSlop && moved > *m_postAcceptSlop;
        if (event.type == PointerEventType::move && (pastPreAccept || pastPostAccept)) {
            resolve(GestureDisposition::rejected);
            stopTrackingPointer(*m_primaryPointer);
        } else {
            handlePrimaryPointer(event);
        }
    }
    stopTrackingIfPointerNoLongerDown(event);
}

void PrimaryPointerGestureRecognizer::acceptGesture(int pointer) {
    if (pointer != m_primaryPointer) return;
    stopTimer();
    m_gestureAccepted = true;
}

void PrimaryPointerGestureRecognizer::rejectGesture(int pointer) {
    if (pointer != m_primaryPointer || m_state != State::possible) return;
    stopTimer();
    // Defunct lasts until every tracked pointer is gone, so a finger still down cannot revive the
    // gesture.
    m_state = State::defunct;
}

void PrimaryPointerGestureRecognizer::didStopTrackingLastPointer(int) {
    stopTimer();
    m_state = State::ready;
    m_gestureAccepted = false;
}

void PrimaryPointerGestureRecognizer::stopTimer() { m_timer->stop(); }

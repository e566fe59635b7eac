// The gesture arena that Qt lacks: raw pointer events of one touch area, the arena in
// which competing recognisers hold, accept and reject each pointer until one wins, the
// router that hands a pointer's later events to the recognisers tracking it, and the
// base recognisers built on them. One `GestureBinding` per touch area, owned by it;
// UI thread only.
#pragma once

#include <QPointF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class UiTimer;
class UiTimers;

enum class PointerDeviceKind { mouse, touch, stylus, invertedStylus, trackpad, unknown };
enum class PointerEventType { down, move, up, cancel };

constexpr int kPrimaryButton = 1;
// Movement a touch may make and still count as a tap, in logical pixels.
constexpr double kTouchSlop = 18;
// Movement of the focal point that makes a touch a pan (and a precise pointer's).
constexpr double kPanSlop = 2 * kTouchSlop;
constexpr double kPrecisePointerPanSlop = 2;
// Change of the pinch span that makes touches a scale (and a precise pointer's).
constexpr double kScaleSlop = kTouchSlop;
constexpr double kPrecisePointerScaleSlop = 1;
// A scale factor this far from 1 also makes touches a scale.
constexpr double kScaleFactorSlop = 1.05;

// One event of one pointer. Pointer ids are never reused within a binding.
struct PointerEvent {
    PointerEventType type = PointerEventType::down;
    int pointer = 0;
    PointerDeviceKind kind = PointerDeviceKind::touch;
    QPointF position;       // global, logical pixels
    QPointF localPosition;  // in the touch area
    QPointF delta;          // since this pointer's previous event
    int buttons = kPrimaryButton;
};

enum class GestureDisposition { accepted, rejected };

class GestureArenaMember {
public:
    virtual ~GestureArenaMember() = default;
    virtual void acceptGesture(int pointer) = 0;
    virtual void rejectGesture(int pointer) = 0;
};

class GestureArena;

// A member's seat in one pointer's arena.
struct GestureArenaEntry {
    GestureArena *arena = nullptr;
    int pointer = 0;
    GestureArenaMember *member = nullptr;
    void resolve(GestureDisposition disposition) const;
};

// Per pointer: the members that joined while it went down. The arena closes after the
// down event; the first member to accept wins (at once when it is closed), the last one
// left wins by default, and at the pointer's up the first member wins unless members
// hold the arena open, in which case the sweep waits until every one of them released it
// or left. Holds are counted per member: one recogniser giving up its wait must not end
// another's (a two-finger tap still waiting when a hold-drag gives up).
class GestureArena {
public:
    // Defers default wins to the end of the outermost scope, so every recogniser sees an
    // event before the arena decides on it.
    class Scope {
    public:
        explicit Scope(GestureArena &arena) : m_arena(arena) { ++m_arena.m_depth; }
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        GestureArena &m_arena;
    };

    GestureArenaEntry add(int pointer, GestureArenaMember *member);
    void close(int pointer);
    void sweep(int pointer);
    void hold(int pointer, GestureArenaMember *member);
    void release(int pointer, GestureArenaMember *member);
    void resolve(int pointer, GestureArenaMember *member, GestureDisposition disposition);
    // A member that goes away leaves every arena without being told.
    void forget(GestureArenaMember *member);
    bool isOpen(int pointer) const;
    bool contains(int pointer) const { return m_arenas.contains(pointer); }

private:
    struct State {
        std::vector<GestureArenaMember *> members;
        bool isOpen = true;
        std::set<GestureArenaMember *> holders;
        bool hasPendingSweep = false;
        GestureArenaMember *eagerWinner = nullptr;
        int generation = 0;
    };
    void tryToResolve(int pointer, State &state);
    void sweepIfReleased(int pointer);
    void resolveInFavorOf(int pointer, GestureArenaMember *winner);
    void flushDefaults();

    std::map<int, State> m_arenas;
    std::vector<std::pair<int, int>> m_pendingDefaults;  // (pointer, generation)
    int m_generation = 0;
    int m_depth = 0;
};

using PointerRoute = std::function<void(const PointerEvent &)>;

// Routes each event of a pointer to the routes added for it, one per owner. A route
// removed while an event is being routed does not get that event.
class PointerRouter {
public:
    void addRoute(int pointer, const void *owner, PointerRoute route);
    void removeRoute(int pointer, const void *owner);
    void route(const PointerEvent &event);

private:
    std::map<int, std::vector<std::pair<const void *, std::shared_ptr<PointerRoute>>>> m_routes;
};

class GestureRecognizer;

// What one touch area's recognisers share: the arena, the router and the timers. Feeds
// every event in: a down first goes to every recogniser that allows it, then to the
// routes, then closes its arena; an up is routed and then sweeps its arena.
class GestureBinding {
public:
    explicit GestureBinding(UiTimers &timers) : m_timers(timers) {}
    GestureArena &arena() { return m_arena; }
    PointerRouter &router() { return m_router; }
    UiTimers &timers() { return m_timers; }
    void addRecognizer(GestureRecognizer *recognizer) { m_recognizers.push_back(recognizer); }
    void removeRecognizer(GestureRecognizer *recognizer) { std::erase(m_recognizers, recognizer); }
    void handleEvent(const PointerEvent &event);

private:
    UiTimers &m_timers;
    GestureArena m_arena;
    PointerRouter m_router;
    std::vector<GestureRecognizer *> m_recognizers;
};

// A recogniser of the binding; it decides for itself which pointers it joins.
class GestureRecognizer : public GestureArenaMember {
public:
    explicit GestureRecognizer(GestureBinding &binding);
    ~GestureRecognizer() override;
    GestureRecognizer(const GestureRecognizer &) = delete;
    GestureRecognizer &operator=(const GestureRecognizer &) = delete;

    void addPointer(const PointerEvent &down);
    // Only the primary button (a touch contact) by default.
    virtual bool isPointerAllowed(const PointerEvent &down) const { return down.buttons == kPrimaryButton; }
    virtual void addAllowedPointer(const PointerEvent &) {}
    virtual void handleNonAllowedPointer(const PointerEvent &) {}
    // Drops every pointer; the binding's owner calls it before destroying the recognisers.
    virtual void dispose() {}

protected:
    GestureBinding &binding() const { return m_binding; }
    std::unique_ptr<UiTimer> makeTimer() const;

private:
    GestureBinding &m_binding;
};

// A recogniser that tracks the pointers it joined through the router until each goes up,
// and resolves all its arena entries at once.
class OneSequenceGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    void addAllowedPointer(const PointerEvent &down) override { startTrackingPointer(down.pointer); }
    void handleNonAllowedPointer(const PointerEvent &) override { resolve(GestureDisposition::rejected); }
    void acceptGesture(int) override {}
    void rejectGesture(int) override {}
    void dispose() override;

protected:
    virtual void handleEvent(const PointerEvent &event) = 0;
    virtual void didStopTrackingLastPointer(int pointer) = 0;
    virtual void resolve(GestureDisposition disposition);
    void startTrackingPointer(int pointer);
    void stopTrackingPointer(int pointer);
    void stopTrackingIfPointerNoLongerDown(const PointerEvent &event);
    bool isTracking(int pointer) const { return m_tracked.contains(pointer); }

private:
    std::map<int, GestureArenaEntry> m_entries;
    std::set<int> m_tracked;
};

// A recogniser of one primary pointer (the first allowed one) with an optional deadline
// after its down, refused when that pointer moves past its slop before or after winning.
class PrimaryPointerGestureRecognizer : public OneSequenceGestureRecognizer {
public:
    enum class State { ready, possible, defunct };
    PrimaryPointerGestureRecognizer(GestureBinding &binding, std::optional<int> deadlineMs,
                                    std::optional<double> preAcceptSlop = kTouchSlop,
                                    std::optional<double> postAcceptSlop = kTouchSlop);
    ~PrimaryPointerGestureRecognizer() override;
    void addAllowedPointer(const PointerEvent &down) override;
    void handleNonAllowedPointer(const PointerEvent &down) override;
    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;
    State state() const { return m_state; }

protected:
    void handleEvent(const PointerEvent &event) override;
    void didStopTrackingLastPointer(int pointer) override;
    virtual void handlePrimaryPointer(const PointerEvent &event) = 0;
    virtual void didExceedDeadline() {}
    std::optional<int> primaryPointer() const { return m_primaryPointer; }
    QPointF initialPosition() const { return m_initialPosition; }

private:
    void stopTimer();

    std::optional<int> m_deadlineMs;
    std::optional<double> m_preAcceptSlop;
    std::optional<double> m_postAcceptSlop;
    std::unique_ptr<UiTimer> m_timer;
    State m_state = State::ready;
    std::optional<int> m_primaryPointer;
    QPointF m_initialPosition;
    bool m_gestureAccepted = false;
};

// Distance between two points.
double pointDistance(QPointF a, QPointF b);

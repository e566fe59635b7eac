/*
 * Recognises three kinds of touch and reports them through callbacks: a tap followed by a held or
 * dragged touch, several fingers tapping together, and pans or pinches told apart by the number of
 * fingers. The first two keep a TapTracker per pointer and hold arenas, so that a sweep cannot
 * pick a winner while they wait for a timer. The third builds on ScaleGestureRecognizer and runs a
 * small state machine in which some changes wait for a pause in the updates.
 */
#include "app/common/views/gestures/gestures.h"

#include "app/utils/ui_timer.h"

#include <QLoggingCategory>

#include <vector>

Q_LOGGING_CATEGORY(lcGestures, "app.gestures")

HoldTapMoveGestureRecognizer::HoldTapMoveGestureRecognizer(GestureBinding &binding)
    : GestureRecognizer(binding), m_firstTapUpTimer(makeTimer()), m_secondTapDownTimer(makeTimer()) {}

HoldTapMoveGestureRecognizer::~HoldTapMoveGestureRecognizer() = default;

// Without a single drag callback the recogniser does not join, so it cannot take touches from
// others. With a first tap stored, only the base class's button test is left.
bool HoldTapMoveGestureRecognizer::isPointerAllowed(const PointerEvent &down) const {
    if (!m_firstTap) {
        if (down.buttons != kPrimaryButton) return false;
        if (!onHoldDragStart && !onHoldDragUpdate && !onHoldDragEnd) return false;
    }
    return GestureRecognizer::isPointerAllowed(down);
}

void HoldTapMoveGestureRecognizer::addAllowedPointer(const PointerEvent &down) {
    if (m_firstTap) {
        // Too far from the first tap to be its second touch; other recognisers still see it.
        if (!m_firstTap->isWithinGlobalTolerance(down, kHoldTapSecondTouchDistance)) return;
        // Touch screens report one touch as two in quick succession: start over.
        if (!m_firstTap->hasElapsedMinTime() || !m_firstTap->hasSameButton(down)) reset();
    }
    track(down);
}

// Both windows stop here; registerFirstTap or registerSecondTap opens the next one. The tracker is
// stored before its tracking starts, as handleEvent ignores pointers it cannot find in m_trackers.
void HoldTapMoveGestureRecognizer::track(const PointerEvent &down) {
    m_firstTapUpTimer->stop();
    m_secondTapDownTimer->stop();
    auto tracker = std::make_shared<TapTracker>(binding(), down, binding().arena().add(down.pointer, this), kDoubleTapMinTimeMs);
    m_trackers[down.pointer] = tracker;
    m_lastDownEvent = down;
    tracker->startTrackingPointer(this, [this](const PointerEvent &event) { handleEvent(event); });
}

void HoldTapMoveGestureRecognizer::handleEvent(const PointerEvent &event) {
    auto it = m_trackers.find(event.pointer);
    if (it == m_trackers.end()) return;
    const std::shared_ptr<TapTracker> tracker = it->second;
    switch (event.type) {
    case PointerEventType::up:
        if (!m_firstTap && !m_secondTap) {
            registerFirstTap(tracker);
        } else if (!m_secondTap) {
            reject(tracker);
        } else if (event.pointer == m_secondTap->pointer && onHoldDragEnd) {
            onHoldDragEnd({});
            m_secondTap.reset();
            m_dragStarted = false;
        }
        break;
    case PointerEventType::down:
        // The binding routes a down after the recognisers have joined, so the touch tracked a
        // moment ago can become the second tap here.
        if (m_firstTap && !m_secondTap) registerSecondTap(tracker);
        break;
    case PointerEventType::move:
        if (tracker->isWithinGlobalTolerance(event, kTouchSlop)) break;
        if (m_firstTap && event.pointer == m_firstTap->pointer) {
            reject(tracker);
        } else if (m_secondTap && event.pointer == m_secondTap->pointer) {
            // Moving past the slop starts the drag without waiting for the timer. resolve sets
            // m_dragStarted, so later moves do not start it again, and the start comes before the
            // first update.
            if (!m_dragStarted) resolve();
            if (onHoldDragUpdate) onHoldDragUpdate({event.position, event.delta, event.localPosition});
        }
        break;
    case PointerEventType::cancel:
        reject(tracker);
        break;
    }
}

// An up is routed before the arena is swept, so this hold comes in time to postpone the sweep. The
// tracker lives on in m_firstTap alone; if no second touch comes within kHoldTapWindowMs, reset
// gives the arena up.
void HoldTapMoveGestureRecognizer::registerFirstTap(const std::shared_ptr<TapTracker> &tracker) {
    m_firstTapUpTimer->start(kHoldTapWindowMs, false, [this] { reset(); });
    binding().arena().hold(tracker->pointer, this);
    freeze(*tracker);
    m_trackers.erase(tracker->pointer);
    m_firstTap = tracker;
}

void HoldTapMoveGestureRecognizer::registerSecondTap(const std::shared_ptr<TapTracker> &tracker) {
    if (m_firstTap) {
        m_firstTapUpTimer->stop();
        freeze(*m_firstTap);
        m_firstTap.reset();
    }
    m_secondTapDownTimer->start(kHoldTapWindowMs, false, [this] { resolve(); });
    binding().arena().hold(tracker->pointer, this);
    m_secondTap = tracker;
}

// Runs when the second touch has been held for the window or has moved past the slop; stopping the
// timer keeps it from starting the drag a second time. The start carries null points, so only the
// device kind is of use to the receiver.
void HoldTapMoveGestureRecognizer::resolve() {
    m_secondTapDownTimer->stop();
    if (m_firstTap) m_firstTap->entry.resolve(GestureDisposition::accepted);
    if (m_secondTap) m_secondTap->entry.resolve(GestureDisposition::accepted);
    m_dragStarted = true;
    if (onHoldDragStart)
        onHoldDragStart({QPointF(), QPointF(), m_lastDownEvent ? std::optional(m_lastDownEvent->kind) : std::nullopt});
}

// Taken by value, because callers pass m_firstTap or a map element, and both are cleared in here.
// The map entry goes before the arena is told, as the arena calls rejectGesture, which would find
// the tracker again.
void HoldTapMoveGestureRecognizer::reject(std::shared_ptr<TapTracker> tracker) {
    m_dragStarted = false;
    m_trackers.erase(tracker->pointer);
    tracker->entry.resolve(GestureDisposition::rejected);
    freeze(*tracker);
    reset();
}

// Slots and map are emptied before the rejections, since each one can call back into
// rejectGesture: it must not find the same tap again or erase from a map that is being walked.
void HoldTapMoveGestureRecognizer::reset() {
    m_dragStarted = false;
    m_firstTapUpTimer->stop();
    m_secondTapDownTimer->stop();
    // Each held arena is released, so its sweep can pick a winner.
    for (std::shared_ptr<TapTracker> *slot : {&m_firstTap, &m_secondTap}) {
        if (!*slot) continue;
        const std::shared_ptr<TapTracker> tracker = std::move(*slot);
        slot->reset();
        m_trackers.erase(tracker->pointer);
        tracker->entry.resolve(GestureDisposition::rejected);
        freeze(*tracker);
        binding().arena().release(tracker->pointer, this);
    }
    std::vector<std::shared_ptr<TapTracker>> rest;
    for (const auto &[pointer, tracker] : m_trackers) rest.push_back(tracker);
    m_trackers.clear();
    for (const auto &tracker : rest) {
        tracker->entry.resolve(GestureDisposition::rejected);
        freeze(*tracker);
    }
}

// The first tap needs its own lookup, as registerFirstTap took it out of m_trackers; a pointer
// found in neither place is ignored.
void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
    if (auto it = m_trackers.find(pointer); it != m_trackers.end()) reject(it->second);
    else if (m_firstTap && m_firstTap->pointer == pointer) reject(m_firstTap);
}

DoubleFinerTapGestureRecognizer::DoubleFinerTapGestureRecognizer(GestureBinding &binding)
    : GestureRecognizer(binding), m_firstTapDownTimer(makeTimer()) {}

DoubleFinerTapGestureRecognizer::~DoubleFinerTapGestureRecognizer() = default;

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const PointerEvent &down) const {
    if (down.buttons != kPrimaryButton) return false;
    if (!onDoubleFinerTapDown && !onDoubleFinerTap) return false;
    return GestureRecognizer::isPointerAllowed(down);
}

void DoubleFinerTapGestureRecognizer::addAllowedPointer(const PointerEvent &down) {
    qCDebug(lcGestures) << "addAllowedPointer";
    // The first down opens the window; each further down before it ends is reported through
    // onDoubleFinerTapDown, even a third or fourth.
    if (!m_firstTapDown) {
        m_firstTapDown = true;
        m_lastDownEvent = down;
        if (!m_firstTapDownTimer->isActive())
            m_firstTapDownTimer->start(kDoubleFingerTapWindowMs, false, [this] { timeoutCheck(); });
    } else if (onDoubleFinerTapDown) {
        onDoubleFinerTapDown({down.position, down.localPosition, down.kind});
    }
    auto tracker = std::make_unique<TapTracker>(binding(), down, binding().arena().add(down.pointer, this), kDoubleTapMinTimeMs);
    tracker->startTrackingPointer(this, [this](const PointerEvent &event) { handleEvent(event); });
    m_trackers[down.pointer] = std::move(tracker);
    // The arena ignores a hold from a non-member, so this must follow the add above. It keeps the
    // pointer's up from being swept before the window ends.
    binding().arena().hold(down.pointer, this);
}

void DoubleFinerTapGestureRecognizer::handleEvent(const PointerEvent &event) {
    auto it = m_trackers.find(event.pointer);
    if (it == m_trackers.end()) return;
    switch (event.type) {
    case PointerEventType::up:
        qCDebug(lcGestures) << "PointerUpEvent";
        // An up is only noted; the timer decides. A finger that moved past kTouchSlop (18 px) has
        // lost its tracker and is not counted.
        m_upPointers.insert(event.pointer);
        break;
    case PointerEventType::move:
        if (!it->second->isWithinGlobalTolerance(event, kTouchSlop)) reject(event.pointer);
        break;
    case PointerEventType::cancel:
        reject(event.pointer);
        break;
    case PointerEventType::down:
        break;
    }
}

// Decides once, at the end of the window. A finger still down is not counted, and the count must
// match exactly, so one up too many fails as well as one too few. Clearing the flag lets the next
// down open a new window.
void DoubleFinerTapGestureRecognizer::timeoutCheck() {
    m_firstTapDown = false;
    if (m_upPointers.size() == kDoubleFingerTapPointers) resolve();
    else reset();
    m_upPointers.clear();
}

void DoubleFinerTapGestureRecognizer::resolve() {
    if (onDoubleFinerTap)
        onDoubleFinerTap({QPointF(), QPointF(), m_lastDownEvent ? std::optional(m_lastDownEvent->kind) : std::nullopt});
    // Entries are copied because each accept makes the arena call back to this and other
    // recognisers. The closing reset then finds those arenas decided and merely ends the tracking.
    std::vector<GestureArenaEntry> entries;
    for (const auto &[pointer, tracker] : m_trackers) entries.push_back(tracker->entry);
    for (const GestureArenaEntry &entry : entries) entry.resolve(GestureDisposition::accepted);
    reset();
}

// Taken out of the map first, so the rejectGesture that the arena sends back finds nothing.
// Rejecting also drops this member's hold, which lets a postponed sweep go ahead.
void DoubleFinerTapGestureRecognizer::reject(int pointer) {
    auto it = m_trackers.find(pointer);
    if (it == m_trackers.end()) return;
    std::unique_ptr<TapTracker> tracker = std::move(it->second);
    m_trackers.erase(it);
    tracker->entry.resolve(GestureDisposition::rejected);
    tracker->stopTrackingPointer(this);
}

void DoubleFinerTapGestureRecognizer::reset() {
    m_firstTapDownTimer->stop();
    std::vector<int> pointers;
    for (const auto &[pointer, tracker] : m_trackers) pointers.push_back(pointer);
    for (int pointer : pointers) reject(pointer);
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer) { reject(pointer); }

QString gestureStateText(GestureState state) {
    switch (state) {
    case GestureState::none: return QStringLiteral("GestureState.none");
    case GestureState::oneFingerPan: return QStringLiteral("GestureState.oneFingerPan");
    case GestureState::twoFingerScale: return QStringLiteral("GestureState.twoFingerScale");
    case GestureState::threeFingerVerticalDrag: return QStringLiteral("GestureState.threeFingerVerticalDrag");
    }
    return {};
}

namespace {

DragUpdateDetails dragUpdateFrom(const ScaleUpdateDetails &update) {
    return {update.focalPoint, update.focalPointDelta, update.localFocalPoint};
}

DragStartDetails dragStartFrom(const ScaleUpdateDetails &update) {
    return {update.focalPoint, update.localFocalPoint, std::nullopt};
}

}  // namespace

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureBinding &binding)
    : ScaleGestureRecognizer(binding), m_timer(makeTimer()) {
    qCDebug(lcGestures) << "CustomTouchGestureRecognizer init";
    // The base's onUpdate and onEnd are taken here; replacing them from outside would cut off the
    // state machine. No start handler is set, as each start is derived from the finger count of an
    // update.
    onUpdate = [this](const ScaleUpdateDetails &update) { onScaleUpdate(update); };
    onEnd = [this](const ScaleEndDetails &end) { onScaleEnd(end); };
}

CustomTouchGestureRecognizer::~CustomTouchGestureRecognizer() = default;

// Each update cancels a pending change, so a delayed switch needs kGestureDebounceMs without
// updates. Until then the old state goes on receiving them: in twoFingerScale, an update with
// pointerCount 1 still goes to onTwoFingerScaleUpdate. Three fingers take over at once from any
// other state, and four or more leave the state as it is.
void CustomTouchGestureRecognizer::onScaleUpdate(const ScaleUpdateDetails &update) {
    m_timer->stop();
    if (update.pointerCount == 1 && m_state != GestureState::oneFingerPan) {
        startOneFinger(update);
    } else if (update.pointerCount == 2 && m_state != GestureState::twoFingerScale) {
        startTwoFinger(update);
    } else if (update.pointerCount == 3 && m_state != GestureState::threeFingerVerticalDrag) {
        m_state = GestureState::threeFingerVerticalDrag;
        qCDebug(lcGestures) << "start threeFingerScale";
    }
    switch (m_state) {
    case GestureState::none: break;
    case GestureState::oneFingerPan:
        if (onOneFingerPanUpdate) onOneFingerPanUpdate(dragUpdateFrom(update));
        break;
    case GestureState::twoFingerScale:
        if (onTwoFingerScaleUpdate) onTwoFingerScaleUpdate(update);
        break;
    case GestureState::threeFingerVerticalDrag:
        if (onThreeFingerVerticalDragUpdate) onThreeFingerVerticalDragUpdate(dragUpdateFrom(update));
        break;
    }
}

void CustomTouchGestureRecognizer::onScaleEnd(const ScaleEndDetails &end) {
    qCDebug(lcGestures) << "ScaleGestureRecognizer onEnd";
    m_timer->stop();
    switch (m_state) {
    case GestureState::twoFingerScale:
        qCDebug(lcGestures) << "TwoFingerState.scale onEnd";
        if (onTwoFingerScaleEnd) onTwoFingerScaleEnd(end);
        break;
    case GestureState::oneFingerPan:
        qCDebug(lcGestures) << "OneFingerState.pan onEnd";
        if (onOneFingerPanEnd) onOneFingerPanEnd({end.velocity});
        break;
    case GestureState::threeFingerVerticalDrag:
        qCDebug(lcGestures) << "ThreeFingerState.vertical onEnd";
        break;
    case GestureState::none: break;
    }
    // The state outlives the end for a moment: a finger that is back within the window goes on in
    // the same state, without another start callback.
    m_timer->start(kGestureDebounceMs, false, [this] { m_state = GestureState::none; });
}

void CustomTouchGestureRecognizer::startOneFinger(const ScaleUpdateDetails &update) {
    if (m_state == GestureState::none) {
        m_state = GestureState::oneFingerPan;
        if (onOneFingerPanStart) onOneFingerPanStart(dragStartFrom(update));
        qCDebug(lcGestures) << "start oneFingerPan";
        return;
    }
    // Another gesture is still on: switch only once the fingers pause.
    const DragStartDetails start = dragStartFrom(update);
    m_timer->start(kGestureDebounceMs, false, [this, start] {
        m_state = GestureState::oneFingerPan;
        if (onOneFingerPanStart) onOneFingerPanStart(start);
        qCDebug(lcGestures) << "debounce start oneFingerPan";
    });
}

void CustomTouchGestureRecognizer::startTwoFinger(const ScaleUpdateDetails &update) {
    const ScaleStartDetails start{update.focalPoint, update.localFocalPoint, update.pointerCount};
    // Three fingers lifted one after another pass through a count of two, and the wait keeps that
    // from starting a scale. From none or a one-finger pan the scale starts at once.
    if (m_state == GestureState::threeFingerVerticalDrag) {
        m_timer->start(kGestureDebounceMs, false, [this, start] {
            m_state = GestureState::twoFingerScale;
            if (onTwoFingerScaleStart) onTwoFingerScaleStart(start);
            qCDebug(lcGestures) << "debounce start twoFingerScale";
        });
        return;
    }
    m_state = GestureState::twoFingerScale;
    if (onTwoFingerScaleStart) onTwoFingerScaleStart(start);
    qCDebug(lcGestures) << "start twoFingerScale";
}

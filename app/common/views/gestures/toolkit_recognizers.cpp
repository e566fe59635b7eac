/*
 * Turns pointer events into taps, double taps, long presses and scales, with each recogniser
 * competing for its pointers in the gesture arena. A pointer enters through addAllowedPointer();
 * its later events come to handlePrimaryPointer() or handleEvent(), and the arena's verdict to
 * acceptGesture() or rejectGesture(). A finger may lift before or after the verdict, so the
 * recognisers keep what has happened so far in fields and report once both sides allow it. Several
 * steps clear or move out their state before a callback or arena call, because that call may lead
 * back into the same object.
 */
#include "app/common/views/gestures/toolkit_recognizers.h"

#include "app/utils/ui_timer.h"

// The duration runs once, from construction. The callback writes through `this`, so the object
// must stay at its address while the timer runs; TapTracker holds it as a plain member and itself
// lives behind a unique_ptr.
CountdownZoned::CountdownZoned(UiTimers &timers, int durationMs) : m_timer(timers.make()) {
    m_timer->start(durationMs, false, [this] { m_timeout = true; });
}

CountdownZoned::~CountdownZoned() = default;

// The countdown starts with the tracker, so the minimum time is measured from the tap's down and
// not from its up.
TapTracker::TapTracker(GestureBinding &binding, const PointerEvent &down, GestureArenaEntry entry, int minTimeMs)
    : pointer(down.pointer),
      entry(entry),
      initialGlobalPosition(down.position),
      initialButtons(down.buttons),
      m_binding(binding),
      m_doubleTapMinTimeCountdown(binding.timers(), minTimeMs) {}

// The flag lets start and stop be called repeatedly without adding a second route or removing one
// twice. The route is registered under pointer and owner together, so the stop must name the same
// owner.
void TapTracker::startTrackingPointer(const void *owner, PointerRoute route) {
    if (m_isTrackingPointer) return;
    m_isTrackingPointer = true;
    m_binding.router().addRoute(pointer, owner, std::move(route));
}

void TapTracker::stopTrackingPointer(const void *owner) {
    if (!m_isTrackingPointer) return;
    m_isTrackingPointer = false;
    m_binding.router().removeRoute(pointer, owner);
}

bool TapTracker::isWithinGlobalTolerance(const PointerEvent &event, double tolerance) const {
    return pointDistance(event.position, initialGlobalPosition) <= tolerance;
}

TapGestureRecognizer::TapGestureRecognizer(GestureBinding &binding)
    : PrimaryPointerGestureRecognizer(binding, kPressTimeoutMs) {}

// With none of the three callbacks set the recogniser stays out of the arena and cannot take a
// pointer from the others.
bool TapGestureRecognizer::isPointerAllowed(const PointerEvent &down) const {
    if (!onTapDown && !onTapUp && !onTap) return false;
    return PrimaryPointerGestureRecognizer::isPointerAllowed(down);
}

void TapGestureRecognizer::addAllowedPointer(const PointerEvent &down) {
    if (state() == State::ready) {
        // A tap whose arena never decided is dropped for the new one.
        if (m_down && m_up) reset();
        m_down = down;
    }
    // No down: this tap was refused while its pointer was down, so further pointers are
    // ignored until it is over.
    if (m_down) PrimaryPointerGestureRecognizer::addAllowedPointer(down);
}

// An up is stored before checkUp() looks at it: if the arena is still undecided nothing is sent
// yet, and acceptGesture() finishes the tap later. The button comparison comes last because an up
// normally carries other buttons than its down and must not count as a change.
void TapGestureRecognizer::handlePrimaryPointer(const PointerEvent &event) {
    if (event.type == PointerEventType::up) {
        m_up = event;
        checkUp();
    } else if (event.type == PointerEventType::cancel) {
        resolve(GestureDisposition::rejected);
        reset();
    } else if (m_down && event.buttons != m_down->buttons) {
        resolve(GestureDisposition::rejected);
        stopTrackingPointer(*primaryPointer());
    }
}

// A rejection after the win clears the tap first, so checkUp() finds no stored down and no tap can
// be reported any more.
void TapGestureRecognizer::resolve(GestureDisposition disposition) {
    if (m_wonArenaForPrimaryPointer && disposition == GestureDisposition::rejected) reset();
    PrimaryPointerGestureRecognizer::resolve(disposition);
}

// The order gives the callbacks theirs: checkDown() sends onTapDown unless the deadline already
// did, and only then may checkUp() send onTapUp and onTap. If the finger has already lifted, all
// three go out from this one call.
void TapGestureRecognizer::acceptGesture(int pointer) {
    PrimaryPointerGestureRecognizer::acceptGesture(pointer);
    if (pointer != primaryPointer()) return;
    checkDown();
    m_wonArenaForPrimaryPointer = true;
    checkUp();
}

// A tap down already reported by the deadline gets no further callback when the tap loses here.
void TapGestureRecognizer::rejectGesture(int pointer) {
    PrimaryPointerGestureRecognizer::rejectGesture(pointer);
    if (pointer == primaryPointer()) reset();
}

// Reached from the deadline and from the win, whichever is first; m_sentTapDown keeps it to one
// report per tap.
void TapGestureRecognizer::checkDown() {
    if (m_sentTapDown || !m_down) return;
    m_sentTapDown = true;
    if (onTapDown) onTapDown({m_down->position, m_down->localPosition, m_down->kind});
}

// Needs the win, the up and the down, and is called after both the up and the win, so the later of
// the two completes the tap.
void TapGestureRecognizer::checkUp() {
    if (!m_wonArenaForPrimaryPointer || !m_up || !m_down) return;
    // The details are copied and the state reset before the callbacks run, so a callback that
    // leads back here meets a recogniser ready for the next tap.
    const TapUpDetails details{m_up->position, m_up->localPosition, m_down->kind};
    reset();
    if (onTapUp) onTapUp(details);
    if (onTap) onTap();
}

void TapGestureRecognizer::reset() {
    m_sentTapDown = false;
    m_wonArenaForPrimaryPointer = false;
    m_up.reset();
    m_down.reset();
}

DoubleTapGestureRecognizer::DoubleTapGestureRecognizer(GestureBinding &binding)
    : GestureRecognizer(binding), m_doubleTapTimer(makeTimer()) {}

DoubleTapGestureRecognizer::~DoubleTapGestureRecognizer() = default;

// While a first tap is waiting, further pointers are let in whatever callbacks are set, so that
// the tap can still be completed or dropped.
bool DoubleTapGestureRecognizer::isPointerAllowed(const PointerEvent &down) const {
    if (!m_firstTap && !onDoubleTapDown && !onDoubleTap) return false;
    return GestureRecognizer::isPointerAllowed(down);
}

// The second touch is judged against the first tap's down. With a slop of 100, a touch 120 away is
// left to others while the first tap keeps waiting; one 60 away but only 30 ms after the first
// down is under the 40 ms minimum and becomes a new first tap.
void DoubleTapGestureRecognizer::addAllowedPointer(const PointerEvent &down) {
    if (m_firstTap) {
        if (!m_firstTap->isWithinGlobalTolerance(down, kDoubleTapSlop)) return;  // too far for a second tap
        if (!m_firstTap->hasElapsedMinTime() || !m_firstTap->hasSameButton(down)) {
            // Touch screens report one touch as two in quick succession: start over.
            reset();
            trackTap(down);
            return;
        }
        if (onDoubleTapDown) onDoubleTapDown({down.position, down.localPosition, down.kind});
    }
    trackTap(down);
}

void DoubleTapGestureRecognizer::trackTap(const PointerEvent &down) {
    // The waiting time ends with the second down, so a slow second tap is not cut off by the timer
    // while its finger is still on the surface.
    m_doubleTapTimer->stop();
    auto tracker = std::make_unique<TapTracker>(binding(), down, binding().arena().add(down.pointer, this), kDoubleTapMinTimeMs);
    TapTracker &t = *tracker;
    // Stored before the route is added, because handleEvent() ignores pointers it cannot find
    // here. The reference stays valid, since moving the unique_ptr does not move the tracker.
    m_trackers[down.pointer] = std::move(tracker);
    t.startTrackingPointer(this, [this](const PointerEvent &event) { handleEvent(event); });
}

void DoubleTapGestureRecognizer::handleEvent(const PointerEvent &event) {
    auto it = m_trackers.find(event.pointer);
    if (it == m_trackers.end()) return;
    if (event.type == PointerEventType::up) {
        // The same up means a first or a second tap depending on whether m_firstTap is set.
        if (!m_firstTap) registerFirstTap(event.pointer);
        else registerSecondTap(event.pointer);
    } else if (event.type == PointerEventType::move) {
        if (!it->second->isWithinGlobalTolerance(event, kTouchSlop)) reject(event.pointer);
    } else if (event.type == PointerEventType::cancel) {
        reject(event.pointer);
    }
}

// The check lets verdicts for pointers already taken out of both places pass without effect, such
// as those caused by reject() itself.
void DoubleTapGestureRecognizer::rejectGesture(int pointer) {
    if (m_trackers.contains(pointer) || (m_firstTap && m_firstTap->pointer == pointer)) reject(pointer);
}

void DoubleTapGestureRecognizer::reject(int pointer) {
    // The tracker is moved out of the map before its entry is resolved: a rejection coming back
    // through rejectGesture() then finds nothing, while the local pointer keeps the tracker alive
    // to the end.
    std::unique_ptr<TapTracker> tracker;
    if (auto it = m_trackers.find(pointer); it != m_trackers.end()) {
        tracker = std::move(it->second);
        m_trackers.erase(it);
    }
    if (!tracker) {
        if (!m_firstTap || m_firstTap->pointer != pointer) return;
        // The first tap itself lost: everything starts over.
        reset();
        return;
    }
    tracker->entry.resolve(GestureDisposition::rejected);
    freeze(*tracker);
    // The second tap failed and no other is under way, for example because its finger moved beyond
    // kTouchSlop, so the first tap is given up too.
    if (m_firstTap && m_trackers.empty()) reset();
}

void DoubleTapGestureRecognizer::reset() {
    m_doubleTapTimer->stop();
    if (m_firstTap) {
        // m_firstTap is emptied before the arena hears of it, so a returning rejectGesture()
        // cannot reset twice. The release gives back the hold taken in registerFirstTap().
        std::unique_ptr<TapTracker> first = std::move(m_firstTap);
        first->entry.resolve(GestureDisposition::rejected);
        freeze(*first);
        binding().arena().release(first->pointer, this);
    }
    // With m_firstTap now null, the reject() calls made from here do not call reset() again.
    clearTrackers();
}

// The 300 ms window opens at the first tap's up. The order matters: the tracker leaves the map so
// that clearTrackers() spares it, and m_firstTap is set last, since reject() would otherwise see a
// waiting tap with no trackers left and reset it.
void DoubleTapGestureRecognizer::registerFirstTap(int pointer) {
    m_doubleTapTimer->start(kDoubleTapTimeoutMs, false, [this] { reset(); });
    binding().arena().hold(pointer, this);
    std::unique_ptr<TapTracker> tracker = std::move(m_trackers[pointer]);
    m_trackers.erase(pointer);
    freeze(*tracker);
    clearTrackers();
    m_firstTap = std::move(tracker);
}

void DoubleTapGestureRecognizer::registerSecondTap(int pointer) {
    std::unique_ptr<TapTracker> tracker = std::move(m_trackers[pointer]);
    // Both the second tracker and the first entry are held locally from here on, as a reset during
    // the accepts may empty m_firstTap and the map.
    m_trackers.erase(pointer);
    // Accepting the first tap's arena may reset this recogniser through the losers.
    const GestureArenaEntry first = m_firstTap->entry;
    first.resolve(GestureDisposition::accepted);
    tracker->entry.resolve(GestureDisposition::accepted);
    freeze(*tracker);
    // A double tap with another button still wins both arenas but is not reported.
    if (tracker->initialButtons == kPrimaryButton && onDoubleTap) onDoubleTap();
    reset();
}

void DoubleTapGestureRecognizer::clearTrackers() {
    // The ids are copied first because reject() erases from the map, which would invalidate the
    // running iteration.
    std::vector<int> pointers;
    for (const auto &[pointer, tracker] : m_trackers) pointers.push_back(pointer);
    for (int pointer : pointers) reject(pointer);
}

LongPressGestureRecognizer::LongPressGestureRecognizer(GestureBinding &binding, int durationMs)
    : PrimaryPointerGestureRecognizer(binding, durationMs, kTouchSlop, std::nullopt) {}

bool LongPressGestureRecognizer::isPointerAllowed(const PointerEvent &down) const {
    if (!onLongPressDown && !onLongPress && !onLongPressMoveUpdate && !onLongPressUp) return false;
    return PrimaryPointerGestureRecognizer::isPointerAllowed(down);
}

void LongPressGestureRecognizer::didExceedDeadline() {
    // Held long enough: the press wins.
    resolve(GestureDisposition::accepted);
    // This class's own acceptGesture() is empty, so the base's handling of a win is called by name
    // here. The flag is what turns later moves and the up into callbacks.
    m_longPressAccepted = true;
    if (primaryPointer()) PrimaryPointerGestureRecognizer::acceptGesture(*primaryPointer());
    if (onLongPress) onLongPress();
}

void LongPressGestureRecognizer::handlePrimaryPointer(const PointerEvent &event) {
    switch (event.type) {
    case PointerEventType::up:
        if (m_longPressAccepted) {
            // Cleared before the callback, so that the press is already over if the callback leads
            // back here.
            m_longPressAccepted = false;
            m_initialButtons.reset();
            if (onLongPressUp) onLongPressUp();
        } else {
            // Lifted before the deadline: a short press withdraws in favour of the others.
            resolve(GestureDisposition::rejected);
        }
        m_longPressAccepted = false;
        m_initialButtons.reset();
        break;
    case PointerEventType::cancel:
        m_longPressAccepted = false;
        m_initialButtons.reset();
        break;
    case PointerEventType::down:
        m_originGlobal = event.position;
        m_originLocal = event.localPosition;
        m_initialButtons = event.buttons;
        // Reported at once, before the arena has decided, so a press that turns out to be a tap or
        // a pan also produces it.
        if (onLongPressDown) onLongPressDown({event.position, event.localPosition, event.kind});
        break;
    case PointerEventType::move:
        // A change of buttons ends the press only before the deadline; afterwards moves are
        // reported whatever the buttons.
        if (m_initialButtons && event.buttons != *m_initialButtons && !m_longPressAccepted) {
            resolve(GestureDisposition::rejected);
            stopTrackingPointer(*primaryPointer());
        } else if (m_longPressAccepted && onLongPressMoveUpdate) {
            onLongPressMoveUpdate({event.position, event.localPosition, event.position - m_originGlobal});
        }
        break;
    }
}

void LongPressGestureRecognizer::resolve(GestureDisposition disposition) {
    if (disposition == GestureDisposition::rejected && m_longPressAccepted) {
        m_longPressAccepted = false;
        m_initialButtons.reset();
    }
    PrimaryPointerGestureRecognizer::resolve(disposition);
}

ScaleGestureRecognizer::ScaleGestureRecognizer(GestureBinding &binding) : OneSequenceGestureRecognizer(binding) {}

void ScaleGestureRecognizer::addAllowedPointer(const PointerEvent &down) {
    OneSequenceGestureRecognizer::addAllowedPointer(down);
    // A finger joining a running sequence must not clear its state; only the first one does.
    if (m_state != State::ready) return;
    m_state = State::possible;
    m_initialSpan = 0;
    m_currentSpan = 0;
    m_currentFocalPoint.reset();
}

void ScaleGestureRecognizer::handleEvent(const PointerEvent &event) {
    bool didChangeConfiguration = false;
    bool shouldStartIfAccepted = false;
    switch (event.type) {
    case PointerEventType::move:
        m_globalPositions[event.pointer] = event.position;
        m_localPositions[event.pointer] = event.localPosition;
        shouldStartIfAccepted = true;
        break;
    case PointerEventType::down:
        m_globalPositions[event.pointer] = event.position;
        m_localPositions[event.pointer] = event.localPosition;
        m_pointerQueue.push_back(event.pointer);
        didChangeConfiguration = true;
        shouldStartIfAccepted = true;
        break;
    case PointerEventType::up:
    case PointerEventType::cancel:
        m_globalPositions.erase(event.pointer);
        m_localPositions.erase(event.pointer);
        std::erase(m_pointerQueue, event.pointer);
        didChangeConfiguration = true;
        break;
    }
    // Spans and focal point are brought up to date before reconfigure(), which takes them as the
    // new starting values. When that ends a running gesture, this event goes no further and the
    // next move starts the new one.
    update();
    if (!didChangeConfiguration || reconfigure()) advanceStateMachine(shouldStartIfAccepted, event.kind);
    stopTrackingIfPointerNoLongerDown(event);
}

void ScaleGestureRecognizer::update() {
    const auto count = static_cast<double>(m_globalPositions.size());
    QPointF focal;
    QPointF localFocal;
    for (const auto &[pointer, position] : m_globalPositions) focal += position;
    for (const auto &[pointer, position] : m_localPositions) localFocal += position;
    if (count > 0) {
        focal /= count;
        localFocal /= count;
    }
    // Read before the assignment below, so that the first sample of a sequence has a zero delta.
    const bool first = !m_currentFocalPoint.has_value();
    m_currentFocalPoint = focal;
    m_delta = first ? QPointF() : localFocal - m_localFocalPoint;
    m_localFocalPoint = localFocal;
    double deviation = 0;
    for (const auto &[pointer, position] : m_globalPositions) deviation += pointDistance(focal, position);
    // Fingers at x = 0 and x = 200 have their focal point at 100 and a span of 100; with the
    // second at 400 the span is 200 and the scale 2. One finger has a span of 0, for which
    // scaleFactor() gives 1.
    m_currentSpan = count > 0 ? deviation / count : 0;
}

bool ScaleGestureRecognizer::reconfigure() {
    m_initialFocalPoint = *m_currentFocalPoint;
    m_initialSpan = m_currentSpan;
    if (m_state == State::started) {
        m_state = State::accepted;
        // The count is taken after the change: lifting one of two fingers reports 1.
        if (onEnd) onEnd({QPointF(), pointerCount()});
        return false;
    }
    return true;
}

void ScaleGestureRecognizer::advanceStateMachine(bool shouldStartIfAccepted, PointerDeviceKind kind) {
    if (m_state == State::ready) m_state = State::possible;
    if (m_state == State::possible) {
        const bool precise = kind == PointerDeviceKind::mouse;
        const double spanDelta = std::abs(m_currentSpan - m_initialSpan);
        const double focalDelta = pointDistance(*m_currentFocalPoint, m_initialFocalPoint);
        const double factor = scaleFactor();
        // Taking the larger of the factor and its inverse treats pinching in and out alike: 0.5
        // counts as 2. For a single finger just the focal distance can decide.
        if (spanDelta > (precise ? kPrecisePointerScaleSlop : kScaleSlop) ||
            focalDelta > (precise ? kPrecisePointerPanSlop : kPanSlop) || std::max(factor, 1 / factor) > kScaleFactorSlop)
            resolve(GestureDisposition::accepted);
    } else {
        resolve(GestureDisposition::accepted);
    }
    // After a change of fingers the state is accepted, so the next move sends onStart and then
    // onUpdate without passing the slops again.
    if (m_state == State::accepted && shouldStartIfAccepted) {
        m_state = State::started;
        dispatchOnStart();
    }
    if (m_state == State::started && onUpdate)
        onUpdate({*m_currentFocalPoint, m_localFocalPoint, scaleFactor(), m_delta, pointerCount()});
}

void ScaleGestureRecognizer::dispatchOnStart() {
    if (onStart) onStart({*m_currentFocalPoint, m_localFocalPoint, pointerCount()});
}

void ScaleGestureRecognizer::acceptGesture(int) {
    // Further pointers won in the same sequence must not send a second onStart.
    if (m_state != State::possible) return;
    m_state = State::started;
    dispatchOnStart();
}

void ScaleGestureRecognizer::rejectGesture(int pointer) {
    m_globalPositions.erase(pointer);
    m_localPositions.erase(pointer);
    std::erase(m_pointerQueue, pointer);
    stopTrackingPointer(pointer);
}

void ScaleGestureRecognizer::didStopTrackingLastPointer(int) {
    // The fingers are gone without passing a slop, so the arena entries are given up. The focal
    // point is cleared for the next sequence's first delta.
    if (m_state == State::possible) resolve(GestureDisposition::rejected);
    m_state = State::ready;
    m_currentFocalPoint.reset();
}

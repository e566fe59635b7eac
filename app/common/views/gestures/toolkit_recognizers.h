// The standard recognisers a touch area competes with: tap, double tap, long press and
// scale (which also reports one-finger pans), with the detail records they hand to their
// callbacks, and the tap tracker the double-tap style recognisers share. Made and owned
// by the touch area over its `GestureBinding`; UI thread only.
#pragma once

#include "app/common/views/gestures/gesture_arena.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// A press counts as a tap down after this long even while its arena is undecided.
constexpr int kPressTimeoutMs = 100;
// Window after a tap's up in which a second tap makes a double tap.
constexpr int kDoubleTapTimeoutMs = 300;
// A second touch sooner than this after the first tap's down is a new first touch.
constexpr int kDoubleTapMinTimeMs = 40;
// How far the second tap of a double tap may land from the first.
constexpr double kDoubleTapSlop = 100;
constexpr int kLongPressTimeoutMs = 500;

struct TapDownDetails {
    QPointF globalPosition;
    QPointF localPosition;
    std::optional<PointerDeviceKind> kind;
};
using TapUpDetails = TapDownDetails;
using LongPressDownDetails = TapDownDetails;

struct LongPressMoveUpdateDetails {
    QPointF globalPosition;
    QPointF localPosition;
    QPointF offsetFromOrigin;
};

struct DragStartDetails {
    QPointF globalPosition;
    QPointF localPosition;
    std::optional<PointerDeviceKind> kind;
};
struct DragUpdateDetails {
    QPointF globalPosition;
    QPointF delta;
    QPointF localPosition;
};
struct DragEndDetails {
    QPointF velocity;
};

struct ScaleStartDetails {
    QPointF focalPoint;
    QPointF localFocalPoint;
    int pointerCount = 0;
};
struct ScaleUpdateDetails {
    QPointF focalPoint;
    QPointF localFocalPoint;
    double scale = 1;
    QPointF focalPointDelta;
    int pointerCount = 0;
};
struct ScaleEndDetails {
    QPointF velocity;
    int pointerCount = 0;
};

// True once its duration ran out.
class CountdownZoned {
public:
    CountdownZoned(UiTimers &timers, int durationMs);
    ~CountdownZoned();
    bool timeout() const { return m_timeout; }

private:
    std::unique_ptr<UiTimer> m_timer;
    bool m_timeout = false;
};

// One pointer of a tap as a double-tap style recogniser follows it.
class TapTracker {
public:
    TapTracker(GestureBinding &binding, const PointerEvent &down, GestureArenaEntry entry, int minTimeMs);
    const int pointer;
    const GestureArenaEntry entry;
    const QPointF initialGlobalPosition;
    const int initialButtons;

    void startTrackingPointer(const void *owner, PointerRoute route);
    void stopTrackingPointer(const void *owner);
    bool isWithinGlobalTolerance(const PointerEvent &event, double tolerance) const;
    bool hasElapsedMinTime() const { return m_doubleTapMinTimeCountdown.timeout(); }
    bool hasSameButton(const PointerEvent &event) const { return event.buttons == initialButtons; }
    bool isTrackingPointer() const { return m_isTrackingPointer; }

private:
    GestureBinding &m_binding;
    CountdownZoned m_doubleTapMinTimeCountdown;
    bool m_isTrackingPointer = false;
};

class TapGestureRecognizer : public PrimaryPointerGestureRecognizer {
public:
    explicit TapGestureRecognizer(GestureBinding &binding);
    std::function<void(const TapDownDetails &)> onTapDown;
    std::function<void(const TapUpDetails &)> onTapUp;
    std::function<void()> onTap;

    bool isPointerAllowed(const PointerEvent &down) const override;
    void addAllowedPointer(const PointerEvent &down) override;
    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;

protected:
    void handlePrimaryPointer(const PointerEvent &event) override;
    void didExceedDeadline() override { checkDown(); }
    void resolve(GestureDisposition disposition) override;

private:
    void checkDown();
    void checkUp();
    void reset();

    bool m_sentTapDown = false;
    bool m_wonArenaForPrimaryPointer = false;
    std::optional<PointerEvent> m_down;
    std::optional<PointerEvent> m_up;
};

class DoubleTapGestureRecognizer : public GestureRecognizer {
public:
    explicit DoubleTapGestureRecognizer(GestureBinding &binding);
    ~DoubleTapGestureRecognizer() override;
    std::function<void(const TapDownDetails &)> onDoubleTapDown;
    std::function<void()> onDoubleTap;

    bool isPointerAllowed(const PointerEvent &down) const override;
    void addAllowedPointer(const PointerEvent &down) override;
    void acceptGesture(int) override {}
    void rejectGesture(int pointer) override;
    void dispose() override { reset(); }

private:
    void trackTap(const PointerEvent &down);
    void handleEvent(const PointerEvent &event);
    void reject(int pointer);
    void reset();
    void registerFirstTap(int pointer);
    void registerSecondTap(int pointer);
    void clearTrackers();
    void freeze(TapTracker &tracker) { tracker.stopTrackingPointer(this); }

    std::unique_ptr<UiTimer> m_doubleTapTimer;
    std::unique_ptr<TapTracker> m_firstTap;
    std::map<int, std::unique_ptr<TapTracker>> m_trackers;
};

class LongPressGestureRecognizer : public PrimaryPointerGestureRecognizer {
public:
    LongPressGestureRecognizer(GestureBinding &binding, int durationMs = kLongPressTimeoutMs);
    std::function<void(const LongPressDownDetails &)> onLongPressDown;
    std::function<void()> onLongPress;
    std::function<void(const LongPressMoveUpdateDetails &)> onLongPressMoveUpdate;
    std::function<void()> onLongPressUp;

    bool isPointerAllowed(const PointerEvent &down) const override;
    // Winning matters only through the deadline; a win at the up's sweep changes nothing.
    void acceptGesture(int) override {}

protected:
    void handlePrimaryPointer(const PointerEvent &event) override;
    void didExceedDeadline() override;
    void resolve(GestureDisposition disposition) override;

private:
    bool m_longPressAccepted = false;
    QPointF m_originGlobal;
    QPointF m_originLocal;
    std::optional<int> m_initialButtons;
};

// Pans and pinches of any number of touches, reported by their focal point (the mean
// position), the mean distance from it (the span) and the span's ratio since the start.
// A change in the number of touches ends the gesture, and the next move starts anew.
class ScaleGestureRecognizer : public OneSequenceGestureRecognizer {
public:
    explicit ScaleGestureRecognizer(GestureBinding &binding);
    std::function<void(const ScaleStartDetails &)> onStart;
    std::function<void(const ScaleUpdateDetails &)> onUpdate;
    std::function<void(const ScaleEndDetails &)> onEnd;

    void addAllowedPointer(const PointerEvent &down) override;
    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;

protected:
    void handleEvent(const PointerEvent &event) override;
    void didStopTrackingLastPointer(int pointer) override;

private:
    enum class State { ready, possible, accepted, started };
    void update();
    bool reconfigure();
    void advanceStateMachine(bool shouldStartIfAccepted, PointerDeviceKind kind);
    void dispatchOnStart();
    double scaleFactor() const { return m_initialSpan > 0 ? m_currentSpan / m_initialSpan : 1.0; }
    int pointerCount() const { return static_cast<int>(m_pointerQueue.size()); }

    State m_state = State::ready;
    std::map<int, QPointF> m_globalPositions;
    std::map<int, QPointF> m_localPositions;
    std::vector<int> m_pointerQueue;
    std::optional<QPointF> m_currentFocalPoint;
    QPointF m_initialFocalPoint;
    QPointF m_localFocalPoint;
    QPointF m_delta;
    double m_initialSpan = 0;
    double m_currentSpan = 0;
};

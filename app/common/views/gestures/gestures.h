// The touch recognisers of the remote view that the standard ones do not offer: a tap
// followed by a held or moved second touch, two fingers tapping together, and the
// debounced switch between one-finger pan, two-finger scale and three-finger vertical
// drag. Made and owned by the touch area over its `GestureBinding`; UI thread only.
#pragma once

#include "app/common/views/gestures/toolkit_recognizers.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

// How far the second touch of a hold-drag may land from the first tap.
constexpr double kHoldTapSecondTouchDistance = 100;
// Window from the first tap's up to the second touch, and from that touch to the drag.
constexpr int kHoldTapWindowMs = 300;
// Window from the first finger's down in which a two-finger tap must end.
constexpr int kDoubleFingerTapWindowMs = 300;
constexpr int kDoubleFingerTapPointers = 2;
// Pause after which a change in the number of fingers switches the gesture.
constexpr int kGestureDebounceMs = 200;

class HoldTapMoveGestureRecognizer : public GestureRecognizer {
public:
    explicit HoldTapMoveGestureRecognizer(GestureBinding &binding);
    ~HoldTapMoveGestureRecognizer() override;
    std::function<void(const DragStartDetails &)> onHoldDragStart;
    std::function<void(const DragUpdateDetails &)> onHoldDragUpdate;
    std::function<void()> onHoldDragCancel;  // never called
    std::function<void(const DragEndDetails &)> onHoldDragEnd;

    bool isPointerAllowed(const PointerEvent &down) const override;
    void addAllowedPointer(const PointerEvent &down) override;
    void acceptGesture(int) override {}
    void rejectGesture(int pointer) override;
    void dispose() override { reset(); }
    bool dragStarted() const { return m_dragStarted; }

private:
    void track(const PointerEvent &down);
    void handleEvent(const PointerEvent &event);
    void registerFirstTap(const std::shared_ptr<TapTracker> &tracker);
    void registerSecondTap(const std::shared_ptr<TapTracker> &tracker);
    void resolve();
    void reject(std::shared_ptr<TapTracker> tracker);
    void reset();
    void freeze(TapTracker &tracker) { tracker.stopTrackingPointer(this); }

    bool m_dragStarted = false;
    std::unique_ptr<UiTimer> m_firstTapUpTimer;
    std::unique_ptr<UiTimer> m_secondTapDownTimer;
    std::shared_ptr<TapTracker> m_firstTap;
    std::shared_ptr<TapTracker> m_secondTap;
    std::optional<PointerEvent> m_lastDownEvent;
    std::map<int, std::shared_ptr<TapTracker>> m_trackers;
};

class DoubleFinerTapGestureRecognizer : public GestureRecognizer {
public:
    explicit DoubleFinerTapGestureRecognizer(GestureBinding &binding);
    ~DoubleFinerTapGestureRecognizer() override;
    std::function<void(const TapDownDetails &)> onDoubleFinerTapDown;
    std::function<void(const TapDownDetails &)> onDoubleFinerTap;

    bool isPointerAllowed(const PointerEvent &down) const override;
    void addAllowedPointer(const PointerEvent &down) override;
    void acceptGesture(int) override {}
    void rejectGesture(int pointer) override;
    void dispose() override { reset(); }

private:
    void handleEvent(const PointerEvent &event);
    void timeoutCheck();
    void resolve();
    void reject(int pointer);
    void reset();

    std::unique_ptr<UiTimer> m_firstTapDownTimer;
    std::optional<PointerEvent> m_lastDownEvent;
    bool m_firstTapDown = false;
    std::set<int> m_upPointers;
    std::map<int, std::unique_ptr<TapTracker>> m_trackers;
};

enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };
// "GestureState." and the member's name.
QString gestureStateText(GestureState state);

class CustomTouchGestureRecognizer : public ScaleGestureRecognizer {
public:
    explicit CustomTouchGestureRecognizer(GestureBinding &binding);
    ~CustomTouchGestureRecognizer() override;
    std::function<void(const DragStartDetails &)> onOneFingerPanStart;
    std::function<void(const DragUpdateDetails &)> onOneFingerPanUpdate;
    std::function<void(const DragEndDetails &)> onOneFingerPanEnd;
    std::function<void(const ScaleStartDetails &)> onTwoFingerScaleStart;
    std::function<void(const ScaleUpdateDetails &)> onTwoFingerScaleUpdate;
    std::function<void(const ScaleEndDetails &)> onTwoFingerScaleEnd;
    std::function<void(const DragUpdateDetails &)> onThreeFingerVerticalDragUpdate;

    GestureState state() const { return m_state; }

private:
    void onScaleUpdate(const ScaleUpdateDetails &update);
    void onScaleEnd(const ScaleEndDetails &end);
    void startOneFinger(const ScaleUpdateDetails &update);
    void startTwoFinger(const ScaleUpdateDetails &update);

    GestureState m_state = GestureState::none;
    std::unique_ptr<UiTimer> m_timer;
};

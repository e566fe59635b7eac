// Touch and stylus gestures on a remote view turned into the peer's mouse input: taps
// click, a long press right-clicks (holds the left button for Android peers), a
// two-finger tap right-clicks, a one-finger pan drags with the left button, a pinch
// sends scale steps and a three-finger vertical drag scrolls. Mouse and trackpad input
// is left to the view's pointer input. One per remote or camera view, owned by the view's
// input region; UI thread only.
#pragma once

#include "app/common/views/gestures/gestures.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class FFI;
class QTouchEvent;
class QTabletEvent;
class QWidget;

// What the gestures drive: the session's cursor model (positions in the view) and input
// model (buttons, wheel, touch scale), and what they read of the session.
class TouchGestureTarget {
public:
    virtual ~TouchGestureTarget() = default;
    virtual bool isInRemoteRect(QPointF local) const = 0;
    // Moves the cursor and the remote mouse there; false outside the remote area.
    virtual QCoro::Task<bool> move(QPointF local) = 0;
    virtual QCoro::Task<> updatePan(QPointF delta, QPointF local) = 0;
    virtual void trySetRemoteWindowCoords() = 0;
    virtual void clearRemoteWindowCoords() = 0;
    // A down and then an up of the button.
    virtual QCoro::Task<> tap(Qt::MouseButton button) = 0;
    virtual QCoro::Task<> tapDown(Qt::MouseButton button) = 0;
    virtual QCoro::Task<> tapUp(Qt::MouseButton button) = 0;
    // type "down" or "up".
    virtual QCoro::Task<> sendMouse(QString type, Qt::MouseButton button) = 0;
    virtual void scroll(int amount) = 0;
    // {"k": "touch", "v": {"t": "scale", "v": value}}; 0 ends a pinch.
    virtual QCoro::Task<> sendTouchScale(int value) = 0;
    virtual QString peerPlatform() const = 0;
    virtual qint64 nowMs() const = 0;
};

// The target of a session bundle: its cursor, input and session models and the core.
// Does nothing once the bundle is gone.
std::unique_ptr<TouchGestureTarget> makeBundleTouchTarget(FFI &bundle);

class RawTouchGestureDetectorRegion : public QObject {
public:
    static constexpr int kLongPressMs = 500;
    // Three-finger movement, in logical pixels, per wheel step.
    static constexpr double kThreeFingerPixelsPerStep = 4;
    static constexpr int kScaleStepsPerUnit = 1000;

    // `isCamera` is true on the camera page.
    RawTouchGestureDetectorRegion(std::unique_ptr<TouchGestureTarget> target, bool isCamera, UiTimers &timers);
    ~RawTouchGestureDetectorRegion() override;

    // An event of the view, positions in the view's coordinates. True when it was a touch
    // or stylus event, which nothing else of the view is to handle.
    bool handleImageEvent(QWidget &view, QEvent &event);

    // One raw pointer event of the view, as the event filter makes them from Qt's.
    void handlePointerEvent(const PointerEvent &event);
    std::optional<PointerDeviceKind> lastDeviceKind() const { return m_lastDeviceKind; }
    bool isNotTouchBasedDevice() const;
    const CustomTouchGestureRecognizer &customTouch() const { return *m_customTouch; }

    // The handlers, as the recognisers call them.
    void onTapDown(const TapDownDetails &d);
    QCoro::Task<> onTapUp(TapUpDetails d);
    QCoro::Task<> onDoubleTapDown(TapDownDetails d);
    QCoro::Task<> onDoubleTap();
    QCoro::Task<> onLongPressDown(LongPressDownDetails d);
    QCoro::Task<> onLongPressMoveUpdate(LongPressMoveUpdateDetails d);
    QCoro::Task<> onLongPress();
    QCoro::Task<> onLongPressUp();
    void onDoubleFinerTapDown(const TapDownDetails &d);
    QCoro::Task<> onDoubleFinerTap(TapDownDetails d);
    void onHoldDragStart(const DragStartDetails &d);
    QCoro::Task<> onOneFingerPanStart(DragStartDetails d);
    QCoro::Task<> onOneFingerPanUpdate(DragUpdateDetails d);
    QCoro::Task<> onOneFingerPanEnd(DragEndDetails d);
    void onTwoFingerScaleStart(const ScaleStartDetails &d);
    QCoro::Task<> onTwoFingerScaleUpdate(ScaleUpdateDetails d);
    QCoro::Task<> onTwoFingerScaleEnd(ScaleEndDetails d);
    void onThreeFingerVerticalDragUpdate(const DragUpdateDetails &d);

private:
    void makeGestures();
    void record(std::optional<PointerDeviceKind> kind);
    bool isPeerAndroid() const;
    bool handleTouch(QTouchEvent *event);
    bool handleTablet(QTabletEvent *event);
    void feed(PointerEventType type, int qtId, PointerDeviceKind kind, QPointF global, QPointF local);

    std::unique_ptr<TouchGestureTarget> m_target;
    bool m_isCamera = false;
    GestureBinding m_binding;
    std::unique_ptr<TapGestureRecognizer> m_tap;
    std::unique_ptr<DoubleTapGestureRecognizer> m_doubleTap;
    std::unique_ptr<LongPressGestureRecognizer> m_longPress;
    std::unique_ptr<HoldTapMoveGestureRecognizer> m_holdTapMove;
    std::unique_ptr<DoubleFinerTapGestureRecognizer> m_doubleFinerTap;
    std::unique_ptr<CustomTouchGestureRecognizer> m_customTouch;

    QPointF m_longPressPosition;
    qint64 m_longPressDownTime = 0;
    double m_verticalDragAccumulator = 0;
    double m_lastScale = 1;
    std::optional<TapDownDetails> m_lastTapDownDetails;
    std::optional<PointerDeviceKind> m_lastDeviceKind;
    QPointF m_lastTapPosition;
    bool m_panStarted = false;
    QPointF m_doubleFinerTapPosition;

    // Qt reuses touch point ids; the recognisers need ids that are never reused.
    struct Tracked {
        int pointer = 0;
        QPointF global;
    };
    std::map<int, Tracked> m_pointers;
    int m_nextPointer = 1;
};

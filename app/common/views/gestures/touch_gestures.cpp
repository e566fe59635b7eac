/*
 * Translates Qt touch and tablet events into pointer events for the gesture arena, and the winning
 * gestures into mouse, scroll and scale commands on the target. An event goes from
 * handleImageEvent() through handleTouch() or handleTablet() to feed(), which numbers the pointers
 * and passes them to the binding; the recognisers then call the handlers set in makeGestures().
 * The handlers share the last device kind, which turns most of them off for a mouse, and the
 * positions left by earlier downs. Many are coroutines, so others can run while one waits, and the
 * object may be gone when it resumes.
 */
#include "app/common/views/gestures/touch_gestures.h"

#include "app/utils/ui_timer.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWidget>

#include <cmath>

namespace {

const QString kAndroid = QStringLiteral("Android");
const QString kDown = QStringLiteral("down");
const QString kUp = QStringLiteral("up");

bool isTouchBased(PointerDeviceKind kind) {
    return kind == PointerDeviceKind::touch || kind == PointerDeviceKind::stylus || kind == PointerDeviceKind::invertedStylus;
}

// Starts a handler without waiting for it: gestures keep coming while it sends.
void launch(QCoro::Task<> task) { Q_UNUSED(task); }

}  // namespace

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(std::unique_ptr<TouchGestureTarget> target, bool isCamera,
                                                             UiTimers &timers)
    : m_target(std::move(target)), m_isCamera(isCamera), m_binding(timers) {
    makeGestures();
}

RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion() {
    // Disposed before any is destroyed: a reset of one may still reach the others' arenas.
    m_tap->dispose();
    m_doubleTap->dispose();
    m_longPress->dispose();
    m_holdTapMove->dispose();
    m_doubleFinerTap->dispose();
    m_customTouch->dispose();
}

// The callbacks capture `this` without a guard, which holds because the recognisers are owned by
// this object. What may outlive it are the coroutines they start, and those check a QPointer after
// a wait before going on.
void RawTouchGestureDetectorRegion::makeGestures() {
    m_tap = std::make_unique<TapGestureRecognizer>(m_binding);
    m_tap->onTapDown = [this](const TapDownDetails &d) { onTapDown(d); };
    m_tap->onTapUp = [this](const TapUpDetails &d) { launch(onTapUp(d)); };
    // There is nothing left to do here: onTapUp, which the recogniser sends just before, has
    // already started the click.
    m_tap->onTap = [] {};

    m_doubleTap = std::make_unique<DoubleTapGestureRecognizer>(m_binding);
    m_doubleTap->onDoubleTapDown = [this](const TapDownDetails &d) { launch(onDoubleTapDown(d)); };
    m_doubleTap->onDoubleTap = [this] { launch(onDoubleTap()); };

    m_longPress = std::make_unique<LongPressGestureRecognizer>(m_binding, kLongPressMs);
    m_longPress->onLongPressDown = [this](const LongPressDownDetails &d) { launch(onLongPressDown(d)); };
    m_longPress->onLongPressUp = [this] { launch(onLongPressUp()); };
    m_longPress->onLongPress = [this] { launch(onLongPress()); };
    m_longPress->onLongPressMoveUpdate = [this](const LongPressMoveUpdateDetails &d) { launch(onLongPressMoveUpdate(d)); };

    m_holdTapMove = std::make_unique<HoldTapMoveGestureRecognizer>(m_binding);
    m_holdTapMove->onHoldDragStart = [this](const DragStartDetails &d) { onHoldDragStart(d); };
    m_holdTapMove->onHoldDragUpdate = [](const DragUpdateDetails &) {};
    m_holdTapMove->onHoldDragEnd = [](const DragEndDetails &) {};

    m_doubleFinerTap = std::make_unique<DoubleFinerTapGestureRecognizer>(m_binding);
    m_doubleFinerTap->onDoubleFinerTap = [this](const TapDownDetails &d) { launch(onDoubleFinerTap(d)); };
    m_doubleFinerTap->onDoubleFinerTapDown = [this](const TapDownDetails &d) { onDoubleFinerTapDown(d); };

    m_customTouch = std::make_unique<CustomTouchGestureRecognizer>(m_binding);
    m_customTouch->onOneFingerPanStart = [this](const DragStartDetails &d) { launch(onOneFingerPanStart(d)); };
    m_customTouch->onOneFingerPanUpdate = [this](const DragUpdateDetails &d) { launch(onOneFingerPanUpdate(d)); };
    m_customTouch->onOneFingerPanEnd = [this](const DragEndDetails &d) { launch(onOneFingerPanEnd(d)); };
    m_customTouch->onTwoFingerScaleStart = [this](const ScaleStartDetails &d) { onTwoFingerScaleStart(d); };
    m_customTouch->onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails &d) { launch(onTwoFingerScaleUpdate(d)); };
    m_customTouch->onTwoFingerScaleEnd = [this](const ScaleEndDetails &d) { launch(onTwoFingerScaleEnd(d)); };
    // Android peers get no three-finger scrolling; the platform is read when it happens,
    // since peer information arrives after the view is built.
    m_customTouch->onThreeFingerVerticalDragUpdate = [this](const DragUpdateDetails &d) {
        if (!isPeerAndroid()) onThreeFingerVerticalDragUpdate(d);
    };
}

bool RawTouchGestureDetectorRegion::isPeerAndroid() const { return m_target->peerPlatform() == kAndroid; }

// Until some kind has been recorded the device counts as not touch based, so the handlers that ask
// here do nothing.
bool RawTouchGestureDetectorRegion::isNotTouchBasedDevice() const {
    return !m_lastDeviceKind || !isTouchBased(*m_lastDeviceKind);
}

// An event without a kind leaves the last known one in force.
void RawTouchGestureDetectorRegion::record(std::optional<PointerDeviceKind> kind) {
    if (kind) m_lastDeviceKind = kind;
}

void RawTouchGestureDetectorRegion::handlePointerEvent(const PointerEvent &event) { m_binding.handleEvent(event); }

// The stored details are a pending down, taken by whichever comes first, onTapUp() or
// onOneFingerPanStart(), and dropped by a two-finger scale.
void RawTouchGestureDetectorRegion::onTapDown(const TapDownDetails &d) {
    record(d.kind);
    if (isNotTouchBasedDevice()) return;
    m_lastTapPosition = d.localPosition;
    m_lastTapDownDetails = d;
}

// The details come by value, as in the other coroutines here: the recogniser's own copy may be
// gone once this one has waited.
QCoro::Task<> RawTouchGestureDetectorRegion::onTapUp(TapUpDetails d) {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    // Taken before the first wait, so no other handler can use the same down while this one is
    // suspended.
    const std::optional<TapDownDetails> down = std::exchange(m_lastTapDownDetails, std::nullopt);
    if (isNotTouchBasedDevice()) co_return;
    const bool moved = co_await m_target->move(d.localPosition);
    // When the move reports false no click is sent, since the pointer was not brought to the
    // tapped place.
    if (!self || !moved) co_return;
    if (down) {
        co_await m_target->tapDown(Qt::LeftButton);
        if (!self) co_return;
    }
    co_await m_target->tapUp(Qt::LeftButton);
}

// Moves at the second finger's down already. onDoubleTap() gets no position of its own and relies
// on the one stored here.
QCoro::Task<> RawTouchGestureDetectorRegion::onDoubleTapDown(TapDownDetails d) {
    record(d.kind);
    if (isNotTouchBasedDevice()) co_return;
    m_lastTapPosition = d.localPosition;
    co_await m_target->move(d.localPosition);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onDoubleTap() {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    if (isNotTouchBasedDevice() || !m_target->isInRemoteRect(m_lastTapPosition)) co_return;
    // Two full clicks in a row make the double click, with a check between them that this object
    // still exists.
    co_await m_target->tap(Qt::LeftButton);
    if (!self) co_return;
    co_await m_target->tap(Qt::LeftButton);
}

// Runs at finger down, before it is known whether this becomes a tap, a pan or a long press. The
// position and time kept here also serve onOneFingerPanStart().
QCoro::Task<> RawTouchGestureDetectorRegion::onLongPressDown(LongPressDownDetails d) {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    record(d.kind);
    if (isNotTouchBasedDevice()) co_return;
    m_lastTapPosition = d.localPosition;
    m_longPressPosition = d.localPosition;
    if (!m_target->isInRemoteRect(m_longPressPosition)) co_return;
    m_longPressDownTime = m_target->nowMs();
    // An Android peer gets the button press right away, so that its own hold begins with the
    // finger; other peers get nothing until onLongPress() sends a right click.
    if (!isPeerAndroid()) co_return;
    co_await m_target->move(m_longPressPosition);
    if (!self) co_return;
    co_await m_target->tapDown(Qt::LeftButton);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onLongPressMoveUpdate(LongPressMoveUpdateDetails d) {
    // Only an Android peer has the left button down during a long press, so just there do moves
    // drag.
    if (isNotTouchBasedDevice() || !isPeerAndroid()) co_return;
    if (m_target->isInRemoteRect(d.localPosition)) co_await m_target->move(d.localPosition);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onLongPress() {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    if (isNotTouchBasedDevice() || isPeerAndroid()) co_return;
    // The right click goes to where the finger first touched, not to where it has drifted since.
    const bool moved = co_await m_target->move(m_longPressPosition);
    if (!self || !moved) co_return;
    co_await m_target->tap(Qt::RightButton);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onLongPressUp() {
    if (isNotTouchBasedDevice()) co_return;
    co_await m_target->tapUp(Qt::LeftButton);
}

void RawTouchGestureDetectorRegion::onDoubleFinerTapDown(const TapDownDetails &d) {
    record(d.kind);
    if (isNotTouchBasedDevice()) return;
    m_doubleFinerTapPosition = d.localPosition;
}

QCoro::Task<> RawTouchGestureDetectorRegion::onDoubleFinerTap(TapDownDetails d) {
    record(d.kind);
    // The position kept by onDoubleFinerTapDown() is the one tested; the details passed here
    // supply just the device kind.
    if (isNotTouchBasedDevice() || !m_target->isInRemoteRect(m_doubleFinerTapPosition)) co_return;
    co_await m_target->tap(Qt::RightButton);
}

void RawTouchGestureDetectorRegion::onHoldDragStart(const DragStartDetails &d) { record(d.kind); }

QCoro::Task<> RawTouchGestureDetectorRegion::onOneFingerPanStart(DragStartDetails d) {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    // Taken even if the pan goes no further, so that a later tap or pan cannot pick up this old
    // down.
    const std::optional<TapDownDetails> down = std::exchange(m_lastTapDownDetails, std::nullopt);
    record(d.kind);
    if (isNotTouchBasedDevice()) co_return;
    // The tap recogniser had already reported a down for this finger, so the pointer is first
    // brought to that place.
    if (down) {
        co_await m_target->move(down->localPosition);
        if (!self) co_return;
    }
    if (!m_target->isInRemoteRect(d.localPosition)) co_return;
    // Set before the waits below, so updates arriving while the press is being sent are not
    // dropped. A pan that starts outside the remote picture leaves it false, and its updates are
    // ignored.
    m_panStarted = true;
    m_target->trySetRemoteWindowCoords();
    // A pan is recognised only after the finger has travelled. For a touch at (100, 100)
    // recognised at (120, 100), the pointer goes to 100, the button is pressed there, and the last
    // move brings it to 120, so the drag takes hold of what was under the finger.
    if (m_target->nowMs() - m_longPressDownTime < kLongPressMs) {
        co_await m_target->move(m_longPressPosition);
        if (!self) co_return;
    }
    co_await m_target->sendMouse(kDown, Qt::LeftButton);
    if (!self) co_return;
    co_await m_target->move(d.localPosition);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onOneFingerPanUpdate(DragUpdateDetails d) {
    if (isNotTouchBasedDevice() || !m_panStarted) co_return;
    co_await m_target->updatePan(d.delta, d.localPosition);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onOneFingerPanEnd(DragEndDetails) {
    // Cleared ahead of the device check, so a pan never stays marked as running, whatever device
    // was seen last.
    m_panStarted = false;
    if (isNotTouchBasedDevice()) co_return;
    m_target->clearRemoteWindowCoords();
    co_await m_target->sendMouse(kUp, Qt::LeftButton);
}

void RawTouchGestureDetectorRegion::onTwoFingerScaleStart(const ScaleStartDetails &) {
    // A pending down from the first finger must not reach a later pan as its starting place.
    m_lastTapDownDetails.reset();
    // Every pinch measures its steps from its own start: measured from the last scale of
    // the pinch before, its first step would undo that whole pinch on the peer (-1000
    // after a pinch to 2.0) though the fingers barely moved.
    m_lastScale = 1;
}

QCoro::Task<> RawTouchGestureDetectorRegion::onTwoFingerScaleUpdate(ScaleUpdateDetails d) {
    if (isNotTouchBasedDevice()) co_return;
    // The peer gets the change since the last update, not the whole scale: with 1000 steps to the
    // unit, going from 1.0 to 1.25 sends 250 and going back sends -250. Truncating towards zero
    // treats both directions alike.
    const int step = static_cast<int>(std::trunc((d.scale - m_lastScale) * kScaleStepsPerUnit));
    m_lastScale = d.scale;
    // A zero is held back here because onTwoFingerScaleEnd() sends 0 when the pinch is over. A
    // camera view sends no scale, though m_lastScale still follows.
    if (step != 0 && !m_isCamera) co_await m_target->sendTouchScale(step);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onTwoFingerScaleEnd(ScaleEndDetails) {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    // The scale recogniser restarts at 1 with the next gesture, also when only a finger
    // is lifted or added: the steps follow it.
    m_lastScale = 1;
    if (isNotTouchBasedDevice() || m_isCamera) co_return;
    co_await m_target->sendTouchScale(0);
    if (!self) co_return;
    co_await m_target->sendMouse(kUp, Qt::LeftButton);
}

void RawTouchGestureDetectorRegion::onThreeFingerVerticalDragUpdate(const DragUpdateDetails &d) {
    // Small moves add up until they pass a full step: deltas worth 0.4 each give 0.4, 0.8 and 1.2,
    // and the third scrolls by 1. The sum then restarts at 0, so one large delta also gives a
    // single step, and a sum of exactly 1 still waits.
    m_verticalDragAccumulator += d.delta.y() / kThreeFingerPixelsPerStep;
    if (m_verticalDragAccumulator > 1) {
        m_target->scroll(1);
        m_verticalDragAccumulator = 0;
    } else if (m_verticalDragAccumulator < -1) {
        m_target->scroll(-1);
        m_verticalDragAccumulator = 0;
    }
}

// Returns whether the event was used up. Mouse presses are merely looked at and passed on.
bool RawTouchGestureDetectorRegion::handleImageEvent(QWidget &, QEvent &event) {
    switch (event.type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return handleTouch(static_cast<QTouchEvent *>(&event));
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        return handleTablet(static_cast<QTabletEvent *>(&event));
    // Qt also makes mouse events out of touches. Those must not change the recorded kind, or a
    // finger's own press would switch its gestures off.
    case QEvent::MouseButtonPress:
        // A real mouse: later pans without a kind of their own must not act as touches.
        if (static_cast<QMouseEvent &>(event).source() == Qt::MouseEventNotSynthesized)
            m_lastDeviceKind = PointerDeviceKind::mouse;
        return false;
    default:
        return false;
    }
}

bool RawTouchGestureDetectorRegion::handleTouch(QTouchEvent *event) {
    const QPointingDevice *device = event->pointingDevice();
    // Trackpad touches belong to the view's pointer input (pan, pinch, wheel).
    if (device && device->type() == QInputDevice::DeviceType::TouchPad) return false;
    // Without a device to ask, the points are taken as plain touches.
    PointerDeviceKind kind = PointerDeviceKind::touch;
    if (device && device->pointerType() == QPointingDevice::PointerType::Pen) kind = PointerDeviceKind::stylus;
    if (device && device->pointerType() == QPointingDevice::PointerType::Eraser) kind = PointerDeviceKind::invertedStylus;
    if (event->type() == QEvent::TouchCancel) {
        // Iterates over a copy because feed() erases each cancelled pointer from m_pointers.
        const auto tracked = m_pointers;
        for (const auto &[qtId, t] : tracked) feed(PointerEventType::cancel, qtId, kind, t.global, QPointF());
        event->accept();
        return true;
    }
    // One Qt event can carry several fingers in different states, so each point is fed as an event
    // of its own. Stationary points fall to the default and are skipped.
    for (const QEventPoint &point : event->points()) {
        switch (point.state()) {
        case QEventPoint::State::Pressed:
            feed(PointerEventType::down, point.id(), kind, point.globalPosition(), point.position());
            break;
        case QEventPoint::State::Updated:
            feed(PointerEventType::move, point.id(), kind, point.globalPosition(), point.position());
            break;
        case QEventPoint::State::Released:
            feed(PointerEventType::up, point.id(), kind, point.globalPosition(), point.position());
            break;
        default:
            break;
        }
    }
    // Qt sends a widget the rest of a touch sequence only if its begin was accepted.
    event->accept();
    return true;
}

bool RawTouchGestureDetectorRegion::handleTablet(QTabletEvent *event) {
    const PointerDeviceKind kind =
        event->pointerType() == QPointingDevice::PointerType::Eraser ? PointerDeviceKind::invertedStylus : PointerDeviceKind::stylus;
    // The stylus is one pointer at a time.
    constexpr int kStylusId = -1;
    switch (event->type()) {
    case QEvent::TabletPress: feed(PointerEventType::down, kStylusId, kind, event->globalPosition(), event->position()); break;
    case QEvent::TabletMove:
        // A pen hovering over the surface also sends moves; without a press before them they are
        // not part of a gesture.
        if (m_pointers.contains(kStylusId)) feed(PointerEventType::move, kStylusId, kind, event->globalPosition(), event->position());
        break;
    default: feed(PointerEventType::up, kStylusId, kind, event->globalPosition(), event->position()); break;
    }
    // For a tablet event left unaccepted Qt would make a mouse event, and the same stroke would
    // arrive twice.
    event->accept();
    return true;
}

// Qt may use an id again as soon as a finger is lifted, while the double-tap recogniser can still
// be waiting on the earlier pointer. Each press therefore gets a fresh number from m_nextPointer,
// and the map leads from Qt's id to it until the up or cancel.
void RawTouchGestureDetectorRegion::feed(PointerEventType type, int qtId, PointerDeviceKind kind, QPointF global, QPointF local) {
    PointerEvent event;
    event.type = type;
    event.kind = kind;
    event.position = global;
    event.localPosition = local;
    if (type == PointerEventType::down) {
        // A press Qt never ended is dropped before its id starts a new pointer.
        if (m_pointers.contains(qtId)) feed(PointerEventType::cancel, qtId, kind, m_pointers[qtId].global, local);
        m_pointers[qtId] = {m_nextPointer++, global};
    }
    auto it = m_pointers.find(qtId);
    // Moves and ups without a known press are dropped, such as a release that follows a cancel.
    if (it == m_pointers.end()) return;
    event.pointer = it->second.pointer;
    // Measured against the stored position before that is overwritten. A down has just stored its
    // own position, so its delta is zero.
    event.delta = global - it->second.global;
    it->second.global = global;
    // Zero on an up or cancel means no button is held any more; during contact the value stays the
    // same, so the recognisers' checks for changed buttons do not trip.
    event.buttons = type == PointerEventType::up || type == PointerEventType::cancel ? 0 : kPrimaryButton;
    // Erased before the event is passed on, as its number is already in the event and whatever the
    // handlers set off should find the pointer gone.
    if (type == PointerEventType::up || type == PointerEventType::cancel) m_pointers.erase(it);
    handlePointerEvent(event);
}

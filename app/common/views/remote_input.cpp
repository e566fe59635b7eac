#include "app/common/views/remote_input.h"

#include "app/native/hid_usage.h"

#include <QEnterEvent>
#include <QInputDevice>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

namespace {

// Qt gives a wheel notch as 120 eighths of a degree; the model wants the toolkit's scroll
// delta, positive downwards, of which only the sign and whether it reaches 1 count.
constexpr double kEighthsPerDegree = 8;

PointerKind kindOf(const QPointerEvent &event) {
    const QPointingDevice *device = event.pointingDevice();
    if (!device) return PointerKind::mouse;
    switch (device->type()) {
    case QInputDevice::DeviceType::Mouse: return PointerKind::mouse;
    case QInputDevice::DeviceType::TouchScreen: return PointerKind::touch;
    case QInputDevice::DeviceType::TouchPad: return PointerKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush: return PointerKind::stylus;
    default: return PointerKind::unknown;
    }
}

bool isTouchOrTablet(QEvent::Type type) {
    switch (type) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: return true;
    default: return false;
    }
}

}  // namespace

std::optional<UiKeyEvent> uiKeyEventOf(const QKeyEvent &event) {
    const bool press = event.type() == QEvent::KeyPress;
    if (!press && event.isAutoRepeat()) return std::nullopt;
    UiKeyEvent key;
    key.kind = press ? (event.isAutoRepeat() ? KeyEventKind::repeat : KeyEventKind::down) : KeyEventKind::up;
    key.usbHid = hidUsageOfScanCode(event.nativeScanCode());
    key.logicalKey = event.key();
    key.timestamp = event.timestamp();
    // A character is what the key types: control codes (Enter, Tab, Backspace, Escape) and
    // releases carry none.
    const QString text = event.text();
    if (press && !text.isEmpty() && std::ranges::all_of(text, [](QChar c) { return c.isPrint(); })) key.character = text;
    return key;
}

bool RawKeyFocusScope::handleKeyEvent(QEvent &event) {
    switch (event.type()) {
    case QEvent::ShortcutOverride:
        // Taken here, so no shortcut of the window acts on a key meant for the peer.
        event.accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (m_model)
            if (const auto key = uiKeyEventOf(static_cast<QKeyEvent &>(event))) m_model->keyboard().handleKeyEvent(*key);
        return true;
    default: return false;
    }
}

namespace {

// The model measures from the window's top-left corner, as the canvas does.
QPointF inWindow(QWidget &view, QPointF local) {
    QWidget *window = view.window();
    return window == &view ? local : view.mapTo(window, local);
}

}  // namespace

bool RawPointerMouseRegion::handlePointerEvent(QWidget &view, QEvent &event) {
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: return handleMouse(view, static_cast<QMouseEvent &>(event));
    case QEvent::Wheel: return handleWheel(view, static_cast<QWheelEvent &>(event));
    case QEvent::NativeGesture: return handleNativeGesture(view, event);
    default: return false;
    }
}

// Qt reports each button on its own; the model sees the pointer as the toolkit's pointer
// events do: down with the first button, up with the last, and every change between as a
// move with the new button set.
bool RawPointerMouseRegion::handleMouse(QWidget &view, QMouseEvent &event) {
    if (!m_model) return false;
    const int buttons = static_cast<int>(event.buttons().toInt());
    const ImagePointerEvent pointer{kindOf(event), inWindow(view, event.position()), buttons};
    const QEvent::Type type = event.type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        const bool first = m_held == 0;
        m_held = buttons;
        if (first)
            m_model->mouse().onPointDownImage(pointer);
        else
            m_model->mouse().onPointMoveImage(pointer);
        return true;
    }
    if (type == QEvent::MouseButtonRelease) {
        m_held = buttons;
        if (buttons == 0)
            m_model->mouse().onPointUpImage(pointer);
        else
            m_model->mouse().onPointMoveImage(pointer);
    } else if (buttons != 0) {
        m_model->mouse().onPointMoveImage(pointer);
    } else {
        m_model->mouse().onPointHoverImage(pointer);
    }
    return true;
}

bool RawPointerMouseRegion::handleWheel(QWidget &view, QWheelEvent &event) {
    if (!m_model) return false;
    const QPointF position = inWindow(view, event.position());
    // A trackpad scrolls in phases with pixel deltas: a pan of the toolkit's pan/zoom.
    switch (event.phase()) {
    case Qt::ScrollBegin:
        m_panning = true;
        m_pinchScale = 1.0;
        m_model->trackpad().onPointerPanZoomStart({position, {}, m_pinchScale});
        return true;
    case Qt::ScrollUpdate:
        if (m_panning) m_model->trackpad().onPointerPanZoomUpdate({position, QPointF(event.pixelDelta()), m_pinchScale});
        return true;
    case Qt::ScrollEnd:
        if (m_panning) m_model->trackpad().onPointerPanZoomEnd({position, {}, m_pinchScale});
        m_panning = false;
        return true;
    case Qt::ScrollMomentum: return true;  // the model runs its own fling
    case Qt::NoScrollPhase: break;
    }
    const QPointF delta = event.pixelDelta().isNull() ? QPointF(event.angleDelta()) / kEighthsPerDegree : QPointF(event.pixelDelta());
    m_model->trackpad().onPointerSignalImage(-delta);
    return true;
}

bool RawPointerMouseRegion::handleNativeGesture(QWidget &view, QEvent &event) {
    if (!m_model) return false;
    auto &gesture = static_cast<QNativeGestureEvent &>(event);
    const QPointF position = inWindow(view, gesture.position());
    switch (gesture.gestureType()) {
    case Qt::BeginNativeGesture:
        m_pinchScale = 1.0;
        m_model->trackpad().onPointerPanZoomStart({position, {}, m_pinchScale});
        return true;
    case Qt::ZoomNativeGesture:
        m_pinchScale *= 1.0 + gesture.value();
        m_model->trackpad().onPointerPanZoomUpdate({position, {}, m_pinchScale});
        return true;
    case Qt::EndNativeGesture:
        m_model->trackpad().onPointerPanZoomEnd({position, {}, m_pinchScale});
        return true;
    default: return false;
    }
}

bool CameraRawPointerMouseRegion::handlePointerEvent(QWidget &view, QEvent &event) {
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: return true;
    case QEvent::MouseMove: {
        auto &mouse = static_cast<QMouseEvent &>(event);
        if (!m_model || mouse.buttons() != Qt::NoButton) return true;
        const QPointF at = inWindow(view, mouse.position());
        // Only the canvas and the local cursor follow: the point itself goes nowhere.
        const auto mapped = m_model->mouse().handlePointerDevicePos(PointerKind::mouse, at.x(), std::max(0.0, at.y()), true, QString(), 0);
        Q_UNUSED(mapped);
        return true;
    }
    default: return false;
    }
}

RemoteImageInputRegion::RemoteImageInputRegion(InputModel *model, bool isCamera, TouchHandler touch)
    : m_isCamera(isCamera), m_touch(std::move(touch)), m_keys(model), m_pointer(model), m_cameraPointer(model) {}

bool RemoteImageInputRegion::handleImageEvent(QWidget &view, QEvent &event) {
    if (isTouchOrTablet(event.type())) return m_touch && m_touch(view, event);
    if (m_keys.handleKeyEvent(event)) return true;
    // The touch gestures watch presses too, to learn the last device kind.
    if (event.type() == QEvent::MouseButtonPress && m_touch && m_touch(view, event)) return true;
    if (m_isCamera) return m_cameraPointer.handlePointerEvent(view, event);
    return m_pointer.handlePointerEvent(view, event);
}

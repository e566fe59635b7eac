// The input regions of a remote view: the key scope that hands every key typed into the
// view to the session's input model, and the pointer region that turns the view's mouse,
// wheel and trackpad events into the model's image pointer events. The image view hands
// them its events through `RemoteImageInputRegion`, which the window's start-up makes for
// each view (`ImageInputRegions`); the view owns it. UI thread only.
#pragma once

#include "app/common/views/image_input_region.h"
#include "app/models/session/input_model.h"

#include <QKeyEvent>
#include <QPointer>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

// A toolkit key event as the input model takes it; none for the release half of an
// auto-repeat, which the model never sees (a held key repeats as further presses).
std::optional<UiKeyEvent> uiKeyEventOf(const QKeyEvent &event);

class RawKeyFocusScope {
public:
    explicit RawKeyFocusScope(InputModel *model) : m_model(model) {}
    // True for every key event and shortcut check: nothing typed into a remote view
    // reaches the window (no Tab focus move, no shortcut).
    bool handleKeyEvent(QEvent &event);

private:
    QPointer<InputModel> m_model;
};

class RawPointerMouseRegion {
public:
    explicit RawPointerMouseRegion(InputModel *model) : m_model(model) {}
    // Mouse, wheel and native gesture events of `view`; true when taken.
    bool handlePointerEvent(QWidget &view, QEvent &event);

private:
    bool handleMouse(QWidget &view, QMouseEvent &event);
    bool handleWheel(QWidget &view, QWheelEvent &event);
    bool handleNativeGesture(QWidget &view, QEvent &event);

    QPointer<InputModel> m_model;
    int m_held = 0;
    bool m_panning = false;
    double m_pinchScale = 1.0;
};

// The pointer over a camera image: hovering moves the camera's picture under the pointer
// and the local cursor, and nothing reaches the peer. Presses are the page's (focus);
// buttons, wheel and trackpad do nothing here.
class CameraRawPointerMouseRegion {
public:
    explicit CameraRawPointerMouseRegion(InputModel *model) : m_model(model) {}
    // True for the mouse events it takes.
    bool handlePointerEvent(QWidget &view, QEvent &event);

private:
    QPointer<InputModel> m_model;
};

// What a remote image view hands its session: touch and stylus events to the touch
// gestures first, then keys and the pointer. A camera view's pointer region only
// follows the hover.
class RemoteImageInputRegion : public ImageInputRegion {
public:
    using TouchHandler = std::function<bool(QWidget &, QEvent &)>;
    RemoteImageInputRegion(InputModel *model, bool isCamera, TouchHandler touch = {});
    bool handleImageEvent(QWidget &view, QEvent &event) override;

private:
    bool m_isCamera;
    TouchHandler m_touch;
    RawKeyFocusScope m_keys;
    RawPointerMouseRegion m_pointer;
    CameraRawPointerMouseRegion m_cameraPointer;
};

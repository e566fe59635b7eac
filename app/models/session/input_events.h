// The events and options of a remote view's input, as the input model and its pieces take
// them: key events with their modifier slots, pointer events over the image, trackpad
// pans, and the window a drag may leave into.
#pragma once

#include "app/models/session/remote_coords.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <qcoro/qcorotask.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

enum class KeyEventKind { down, repeat, up };

// One key event of the UI toolkit. `usbHid` is the physical key's USB HID usage with its
// page (the letter A is 0x00070004); `logicalKey` the toolkit's key code.
struct UiKeyEvent {
    KeyEventKind kind = KeyEventKind::down;
    quint32 usbHid = 0;
    int logicalKey = 0;
    std::optional<QString> character;
    quint64 timestamp = 0;
};

// The nine modifier keys whose releases the model owes, in the order they are sent.
enum class ModifierSlot { leftShift, rightShift, leftControl, rightControl, leftAlt, rightAlt, leftMeta, rightMeta, superKey };
inline constexpr std::size_t kModifierSlots = 9;
// The slot of a modifier key; none for any other key.
std::optional<ModifierSlot> modifierSlotOf(const UiKeyEvent &event);

// The key-up events owed for modifier keys held, one optional slot per key.
struct ToReleaseKeys {
    std::array<std::optional<UiKeyEvent>, kModifierSlots> keys{};
    std::optional<UiKeyEvent> &operator[](ModifierSlot slot) { return keys[static_cast<std::size_t>(slot)]; }
    const std::optional<UiKeyEvent> &operator[](ModifierSlot slot) const { return keys[static_cast<std::size_t>(slot)]; }
};

enum class PointerKind { mouse, touch, trackpad, stylus, unknown };
QString pointerKindText(PointerKind kind);  // "PointerDeviceKind.mouse"

// Button bits of the local pointer; the same order names them in the mouse JSON.
namespace PointerButton {
inline constexpr int left = 1;
inline constexpr int right = 2;
inline constexpr int wheel = 4;
inline constexpr int back = 8;
inline constexpr int forward = 16;
}  // namespace PointerButton

enum class MouseButtons { left, right, wheel, back };
QString mouseButtonsName(MouseButtons button);  // "left"
QString mouseButtonsText(MouseButtons button);  // "MouseButtons.left"

// One pointer event over a remote image; `position` in the window's logical pixels.
struct ImagePointerEvent {
    PointerKind kind = PointerKind::mouse;
    QPointF position;
    int buttons = 0;
};

// A trackpad pan/zoom event: the pan since the last update and the scale since the start.
struct PanZoomEvent {
    QPointF position;
    QPointF panDelta;
    double scale = 1.0;
};

// The lock modes of a key event: Caps Lock 2, Num Lock 4, Scroll Lock 8, added up.
int lockModesOf(bool caps, bool num, bool scroll);

// The named options of the mouse conversion: edge scrolling or moving the canvas under
// the pointer, and stopping on the nearest display edge when the pointer left the view.
struct MouseOptions {
    bool edgeScroll = false;
    bool moveCanvas = true;
    bool onExit = false;
};

// The window the model's drag may leave into: its own frame and the other remote windows'
// coordinates, both through the main window. Empty functions give none.
struct InputWindow {
    std::function<QCoro::Task<std::optional<QList<RemoteWindowCoords>>>()> otherRemoteWindowCoords;
    std::function<QCoro::Task<std::optional<QRectF>>()> frame;
};

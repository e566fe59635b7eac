// InputModel: the local keyboard, mouse, wheel, trackpad and touch-pointer input of one
// remote view, turned into the session's input calls of the core library in the peer's
// coordinates. It keeps what that needs: the modifiers held and the key-ups they owe,
// the buttons held, the trackpad's speed, pinch and fling, and the other remote windows
// of the peer during a drag. The bundle owns one; a split pane may make one more for the
// bundle it shows. UI thread only.
#pragma once

#include "app/models/reactive.h"
#include "app/models/session/remote_coords.h"
#include "app/models/session/session_slots.h"
#include "app/utils/ui_timer.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class RemoteCanvasModel;
class RemoteCursorModel;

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

class InputModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kFlingStepMs = 30;
    static constexpr double kLinuxFactor = 0.06;
    static constexpr double kWindowsFactor = 2.5;
    static constexpr double kFlingDecay = 0.97;
    static constexpr int kDefaultTrackpadSpeed = 100;
    static constexpr int kMinTrackpadSpeed = 10;
    static constexpr int kMaxTrackpadSpeed = 1000;
    static constexpr int kEdgeSnapPixels = 5;
    static constexpr double kTakeControlJump = 12;
    static constexpr int kTapHidPressMs = 100;
    static constexpr int kMobileAppsPressMs = 500;
    // Caps, Num and Scroll Lock in the lock modes the core reads.
    static constexpr int kCapsLockMode = 2;
    static constexpr int kNumLockMode = 4;
    static constexpr int kScrollLockMode = 8;
    // The marker that tells the core a key comes by its usage alone.
    static inline const QString kUiKeyMarker = QStringLiteral("ui_key");
    // Usage IDs of the keyboard page for the mobile keys.
    static constexpr int kHidPower = 102;
    static constexpr int kHidVolumeUp = 128;
    static constexpr int kHidVolumeDown = 129;

    // `lockModes` reads the hardware keyboard's lock state when a key is sent.
    explicit InputModel(FfiRef bundle, std::function<int()> lockModes = {}, InputWindow window = {});
    ~InputModel() override;

    // Set on a split pane's model only: it replaces the whole position mapping.
    std::function<std::optional<QPointF>(QPointF position, bool allowOutside)> paneToRemote;
    bool pointerEnabled = true;

    // Keyboard.
    // Always true: no key typed into a remote view reaches the toolkit's own handling.
    bool handleKeyEvent(const UiKeyEvent &event);
    void handleKeyDownEventModifiers(const UiKeyEvent &event);
    void handleKeyUpEventModifiers(const UiKeyEvent &event);
    void newKeyboardMode(QString character, quint32 usbHid, bool down);
    void resetModifiers();
    nlohmann::ordered_json modify(nlohmann::ordered_json map) const;
    void enterOrLeave(bool enter);
    QCoro::Task<> updateKeyboardMode();
    QCoro::Task<> tapHidKey(int usbHid);
    QCoro::Task<> onMobilePower() { return tapHidKey(kHidPower); }
    QCoro::Task<> onMobileVolumeUp() { return tapHidKey(kHidVolumeUp); }
    QCoro::Task<> onMobileVolumeDown() { return tapHidKey(kHidVolumeDown); }

    // Mouse.
    void onPointDownImage(const ImagePointerEvent &event);
    void onPointUpImage(const ImagePointerEvent &event);
    void onPointMoveImage(const ImagePointerEvent &event);
    void onPointHoverImage(const ImagePointerEvent &event);
    std::optional<nlohmann::ordered_json> handleMouse(nlohmann::ordered_json event, QPointF position, MouseOptions options);
    std::optional<nlohmann::ordered_json> processEventToPeer(nlohmann::ordered_json event, QPointF position, MouseOptions options);
    std::optional<QPointF> handlePointerDevicePos(PointerKind kind, double x, double y, bool isMove, const QString &type,
                                                  int buttons = PointerButton::left, MouseOptions options = {});
    static std::optional<QPointF> getPointInRemoteRect(bool desktop, const std::optional<QString> &peerPlatform, PointerKind kind,
                                                       const QString &type, const QRectF &rect, int buttons, double x, double y);
    static QPointF setNearestEdge(const QRectF &rect, double x, double y);
    void refreshMousePos();
    void tryMoveEdgeOnExit(QPointF position);
    // True: the point may go to the peer (the local user has the mouse).
    bool passPeerControlProtection(double x, double y);

    static std::optional<RemoteWindowCoords> findRemoteCoords(const QList<RemoteWindowCoords> &list, double x, double y);
    // Appends the other remote windows, each placed relative to this window's frame, and
    // gives that frame; none when it cannot be read.
    static QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(QList<RemoteWindowCoords> *list, InputWindow window);

    QCoro::Task<> sendMouse(QString type, MouseButtons button);
    QCoro::Task<> tap(MouseButtons button);
    QCoro::Task<> tapDown(MouseButtons button) { return sendMouse(QStringLiteral("down"), button); }
    QCoro::Task<> tapUp(MouseButtons button) { return sendMouse(QStringLiteral("up"), button); }
    QCoro::Task<> moveMouse(double x, double y);
    QCoro::Task<> scroll(int amount);
    QCoro::Task<> onMobileBack();
    QCoro::Task<> onMobileHome();
    QCoro::Task<> onMobileApps();
    void releasePaneInputs(bool leave = true);

    // Wheel, trackpad and touch pointer.
    QCoro::Task<> updateTrackpadSpeed();
    // `scrollDelta` as the toolkit reports a scroll: positive y scrolls down.
    void onPointerSignalImage(QPointF scrollDelta);
    void onPointerPanZoomStart(const PanZoomEvent &event);
    void onPointerPanZoomUpdate(const PanZoomEvent &event);
    void onPointerPanZoomEnd(const PanZoomEvent &event);
    void handlePointerEvent(const QString &type, QPointF position);
    void waitLastFlingDone();

    // State.
    const QString &keyboardMode() const { return m_keyboardMode; }
    void setKeyboardMode(const QString &mode) { m_keyboardMode = mode; }
    bool shift() const { return m_shift; }
    bool ctrl() const { return m_ctrl; }
    bool alt() const { return m_alt; }
    bool command() const { return m_command; }
    const ToReleaseKeys &keysToRelease() const { return m_keysToRelease; }
    int trackpadSpeed() const { return m_trackpadSpeed; }
    double trackpadFactor() const { return m_trackpadFactor; }
    bool flingRunning() const { return m_flingRunning; }
    bool flingStopped() const { return m_flingStopped; }
    bool movedSinceEnter() const { return m_movedSinceEnter; }
    ReactiveBool &physicalMouse() { return m_physicalMouse; }
    int lastButtons() const { return m_lastButtons; }
    QPointF lastMousePos() const { return m_lastMousePos; }
    void setLastMousePos(QPointF position) { m_lastMousePos = position; }
    const QList<RemoteWindowCoords> &otherWindows() const { return m_otherWindows; }
    std::optional<QRectF> windowFrame() const { return m_windowFrame; }
    QUuid sessionId() const { return m_sessionId; }

    // Read through the bundle.
    bool keyboardPerm() const;
    bool isViewOnly() const;
    bool showMyCursor() const;
    std::optional<QString> peerPlatform() const;
    bool useEdgeScroll() const;

private:
    bool isViewCamera() const;
    bool inputSourceUi() const;
    int lockModes() const;
    bool imageGate() const;
    void sendMouseJson(const nlohmann::ordered_json &map);
    void sendPointer(const PointerEventToCore &event, bool withModifiers);
    void sendTrackpadText(const QString &type, int x, int y);
    void startFling(double vx, double vy);
    void flingStep(double vx, double vy);
    void fetchOtherWindowsAfterEvent();
    RemoteCanvasModel *canvas() const;
    RemoteCursorModel *cursor() const;
    UiTimers &timers();

    FfiRef m_bundle;
    std::function<int()> m_lockModes;
    InputWindow m_window;
    QString m_keyboardMode;
    bool m_shift = false;
    bool m_ctrl = false;
    bool m_alt = false;
    bool m_command = false;
    ToReleaseKeys m_keysToRelease;
    QPointF m_lastPanDelta{0, 0};
    bool m_flingStopped = true;
    bool m_flingRunning = false;
    std::unique_ptr<UiTimer> m_flingTimer;
    int m_trackpadSpeed = kDefaultTrackpadSpeed;
    double m_trackpadFactor = 1.0;
    QPointF m_linuxPanRemainder{0, 0};
    double m_lastScale = 1.0;
    bool m_movedSinceEnter = false;
    ReactiveBool m_physicalMouse{false};
    int m_lastButtons = 0;
    QPointF m_lastMousePos{0, 0};
    bool m_fetchOtherWindows = false;
    int m_otherWindowsGeneration = 0;  // counts presses: a fetch of an earlier drag is dropped
    std::optional<QRectF> m_windowFrame;
    QList<RemoteWindowCoords> m_otherWindows;
    QUuid m_sessionId;
    std::unique_ptr<UiTimers> m_ownTimers;
};

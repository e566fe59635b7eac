/*
 * Sends the key events of a remote view to the core and tracks which modifiers are held.
 * handleKeyEvent updates the modifier state first and then passes the key on through
 * newKeyboardMode. Each modifier press also stores the key-up it will need, so releaseOwedKeys can
 * replay those releases through handleKeyEvent when the real ones never arrive. The mouse code
 * shares the same flags through modify, which adds them to its JSON.
 */
#include "app/models/session/input_keyboard.h"

#include "app/generated_bridge/bridge_generated.h"
#include "app/models/native_model.h"
#include "app/models/session/input_model.h"
#include "app/models/session/model.h"

#include <QPointer>

namespace {

// Drops the usage page in the upper half: 0x000700E1 becomes 0xE1, the left Shift below.
constexpr quint32 kHidUsageIdMask = 0xFFFF;

// The modifier keys by their usage on the keyboard page.
constexpr quint32 kHidLeftControl = 0xE0;
constexpr quint32 kHidLeftShift = 0xE1;
constexpr quint32 kHidLeftAlt = 0xE2;
constexpr quint32 kHidLeftMeta = 0xE3;
constexpr quint32 kHidRightControl = 0xE4;
constexpr quint32 kHidRightShift = 0xE5;
constexpr quint32 kHidRightAlt = 0xE6;
constexpr quint32 kHidRightMeta = 0xE7;

// One flag serves both sides of a modifier: releasing either side clears it. The slots
// only remember the releases owed; the flags are never read back from them.
bool &flagOf(ModifierSlot slot, bool &shift, bool &ctrl, bool &alt, bool &command) {
    // Returns a reference to the caller's own flag, so assigning to the result changes the member
    // that was passed in.
    switch (slot) {
    case ModifierSlot::leftShift:
    case ModifierSlot::rightShift: return shift;
    case ModifierSlot::leftControl:
    case ModifierSlot::rightControl: return ctrl;
    case ModifierSlot::leftAlt:
    case ModifierSlot::rightAlt: return alt;
    case ModifierSlot::leftMeta:
    case ModifierSlot::rightMeta:
    case ModifierSlot::superKey: return command;
    }
    return command;
}

}  // namespace

std::optional<ModifierSlot> modifierSlotOf(const UiKeyEvent &event) {
    // The physical usage decides first; the toolkit's key code is consulted only when the usage
    // names no modifier.
    switch (event.usbHid & kHidUsageIdMask) {
    case kHidLeftShift: return ModifierSlot::leftShift;
    case kHidRightShift: return ModifierSlot::rightShift;
    case kHidLeftControl: return ModifierSlot::leftControl;
    case kHidRightControl: return ModifierSlot::rightControl;
    case kHidLeftAlt: return ModifierSlot::leftAlt;
    case kHidRightAlt: return ModifierSlot::rightAlt;
    case kHidLeftMeta: return ModifierSlot::leftMeta;
    case kHidRightMeta: return ModifierSlot::rightMeta;
    default: break;
    }
    // A Super key the keyboard reports apart from both Meta keys.
    if (event.logicalKey == Qt::Key_Super_L || event.logicalKey == Qt::Key_Super_R) return ModifierSlot::superKey;
    return std::nullopt;
}

int lockModesOf(bool caps, bool num, bool scroll) {
    // The modes are separate bits, so adding them loses nothing: Caps and Num Lock together give 2
    // + 4 = 6.
    return (caps ? KeyboardInput::kCapsLockMode : 0) + (num ? KeyboardInput::kNumLockMode : 0) + (scroll ? KeyboardInput::kScrollLockMode : 0);
}

KeyboardInput::KeyboardInput(InputModel &input, FfiRef bundle, std::function<int()> lockModes)
    : m_input(input), m_bundle(bundle), m_lockModes(std::move(lockModes)), m_sessionId(bundle ? bundle->sessionId() : QUuid()) {}

int KeyboardInput::lockModes() const { return m_lockModes ? m_lockModes() : 0; }

bool KeyboardInput::handleKeyEvent(const UiKeyEvent &event) {
    // The key is swallowed here, with modifier flags and owed releases left as they are. This also
    // holds for the releases replayed by releaseOwedKeys().
    if (m_input.isViewOnly() || m_input.isViewCamera() || !m_input.inputSourceUi()) return true;
    if (event.kind == KeyEventKind::down)
        handleKeyDownEventModifiers(event);
    else if (event.kind == KeyEventKind::up)
        handleKeyUpEventModifiers(event);
    // A repeat goes out as another press but leaves the modifier state alone, since it matches
    // neither branch above.
    newKeyboardMode(event.character.value_or(QString()), event.usbHid, event.kind != KeyEventKind::up);
    return true;
}

void KeyboardInput::handleKeyDownEventModifiers(const UiKeyEvent &event) {
    const auto slot = modifierSlotOf(event);
    if (!slot) return;
    flagOf(*slot, m_shift, m_ctrl, m_alt, m_command) = true;
    // The stored event is a complete key-up with the same usage and key code, ready to replay.
    // Pressing the same key again overwrites its slot, so one release is owed per key.
    m_keysToRelease[*slot] = UiKeyEvent{KeyEventKind::up, event.usbHid, event.logicalKey, std::nullopt, event.timestamp};
}

void KeyboardInput::handleKeyUpEventModifiers(const UiKeyEvent &event) {
    const auto slot = modifierSlotOf(event);
    if (!slot) return;
    flagOf(*slot, m_shift, m_ctrl, m_alt, m_command) = false;
    m_keysToRelease[*slot].reset();
}

void KeyboardInput::newKeyboardMode(QString character, quint32 usbHid, bool down) {
    if (!m_bundle) return;
    // The lock state is read at the moment of sending, so a replayed release carries the current
    // locks and not those of the press.
    auto sent = m_bundle->context().hub->ffiBind().sessionHandleUiKeyEvent(m_sessionId, character, static_cast<int32_t>(usbHid & kHidUsageIdMask),
                                                                        lockModes(), down);
    Q_UNUSED(sent);
}

void KeyboardInput::resetModifiers() {
    m_shift = false;
    m_ctrl = false;
    m_alt = false;
    m_command = false;
}

void KeyboardInput::releaseOwedKeys() {
    // Copied first: each release empties its own slot as it passes.
    const ToReleaseKeys owed = m_keysToRelease;
    // Goes in slot order, left Shift first and Super last. The copy keeps this loop independent of
    // the slots being emptied by handleKeyUpEventModifiers().
    for (const auto &release : owed.keys)
        if (release) handleKeyEvent(*release);
}

nlohmann::ordered_json KeyboardInput::modify(nlohmann::ordered_json map) const {
    // A held modifier is the text "true", not a JSON boolean; one that isn't held is left out
    // altogether.
    if (m_ctrl) map["ctrl"] = "true";
    if (m_shift) map["shift"] = "true";
    if (m_alt) map["alt"] = "true";
    if (m_command) map["command"] = "true";
    return map;
}

QCoro::Task<> KeyboardInput::updateKeyboardMode() {
    QPointer<KeyboardInput> self(this);
    if (!m_bundle) co_return;
    const auto mode = co_await m_bundle->context().hub->ffiBind().sessionGetKeyboardMode(m_sessionId);
    if (!self) co_return;
    // Falls back to "legacy" both when the call fails and when it succeeds without a mode.
    m_keyboardMode = mode && *mode ? **mode : QStringLiteral("legacy");
}

QCoro::Task<> KeyboardInput::tapHidKey(int usbHid) {
    QPointer<KeyboardInput> self(this);
    newKeyboardMode(kUiKeyMarker, static_cast<quint32>(usbHid), true);
    // The wait keeps the key down for kTapHidPressMs. The model may be destroyed during it, so
    // self is checked before the release touches any member.
    if (!co_await delay(m_input.timers(), kTapHidPressMs)) co_return;
    if (!self) co_return;
    newKeyboardMode(kUiKeyMarker, static_cast<quint32>(usbHid), false);
}

// KeyboardInput: the keys of one remote view, sent to the peer with their HID usage and
// the lock state, the modifiers held with the key-ups they owe, the session's keyboard
// mode, and the taps of single HID keys. A piece of InputModel; UI thread only.
#pragma once

#include "app/models/session/input_events.h"
#include "app/models/session/session_slots.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>

class InputModel;

class KeyboardInput : public QObject {
public:
    static constexpr int kTapHidPressMs = 100;
    // Caps, Num and Scroll Lock in the lock modes the core reads.
    static constexpr int kCapsLockMode = 2;
    static constexpr int kNumLockMode = 4;
    static constexpr int kScrollLockMode = 8;
    // The marker that tells the core a key comes by its usage alone.
    static inline const QString kUiKeyMarker = QStringLiteral("ui_key");

    KeyboardInput(InputModel &input, FfiRef bundle, std::function<int()> lockModes);

    // Always true: no key typed into a remote view reaches the toolkit's own handling.
    bool handleKeyEvent(const UiKeyEvent &event);
    void handleKeyDownEventModifiers(const UiKeyEvent &event);
    void handleKeyUpEventModifiers(const UiKeyEvent &event);
    void newKeyboardMode(QString character, quint32 usbHid, bool down);
    void resetModifiers();
    // Sends the owed key-ups; each release empties its own slot.
    void releaseOwedKeys();
    nlohmann::ordered_json modify(nlohmann::ordered_json map) const;
    QCoro::Task<> updateKeyboardMode();
    QCoro::Task<> tapHidKey(int usbHid);

    const QString &keyboardMode() const { return m_keyboardMode; }
    void setKeyboardMode(const QString &mode) { m_keyboardMode = mode; }
    bool shift() const { return m_shift; }
    bool ctrl() const { return m_ctrl; }
    bool alt() const { return m_alt; }
    bool command() const { return m_command; }
    const ToReleaseKeys &keysToRelease() const { return m_keysToRelease; }

private:
    int lockModes() const;

    InputModel &m_input;
    FfiRef m_bundle;
    std::function<int()> m_lockModes;
    QUuid m_sessionId;
    QString m_keyboardMode;
    bool m_shift = false;
    bool m_ctrl = false;
    bool m_alt = false;
    bool m_command = false;
    ToReleaseKeys m_keysToRelease;
};

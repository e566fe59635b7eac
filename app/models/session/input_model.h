// InputModel: the local keyboard, mouse, wheel, trackpad and touch-pointer input of one
// remote view, turned into the session's input calls of the core library in the peer's
// coordinates. It owns one piece per device (`KeyboardInput`, `MouseInput`,
// `TrackpadInput`) and keeps what they share: the bundle's reads, the view's enter and
// leave, the release of a pane's inputs and the phone keys of a mobile peer. The bundle
// owns one; a split pane may make one more for the bundle it shows. UI thread only.
#pragma once

#include "app/models/session/input_events.h"
#include "app/models/session/input_keyboard.h"
#include "app/models/session/input_mouse.h"
#include "app/models/session/input_trackpad.h"
#include "app/models/session/session_slots.h"
#include "app/utils/ui_timer.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class RemoteCanvasModel;
class RemoteCursorModel;

class InputModel : public QObject {
    Q_OBJECT
public:
    // Usage IDs of the keyboard page for the mobile keys.
    static constexpr int kHidPower = 102;
    static constexpr int kHidVolumeUp = 128;
    static constexpr int kHidVolumeDown = 129;

    // `lockModes` reads the hardware keyboard's lock state when a key is sent.
    explicit InputModel(FfiRef bundle, std::function<int()> lockModes = {}, InputWindow window = {});
    ~InputModel() override;

    KeyboardInput &keyboard() { return m_keyboard; }
    const KeyboardInput &keyboard() const { return m_keyboard; }
    MouseInput &mouse() { return m_mouse; }
    const MouseInput &mouse() const { return m_mouse; }
    TrackpadInput &trackpad() { return m_trackpad; }
    const TrackpadInput &trackpad() const { return m_trackpad; }

    void enterOrLeave(bool enter);
    void releasePaneInputs(bool leave = true);

    // The phone keys of a mobile peer.
    QCoro::Task<> onMobilePower() { return m_keyboard.tapHidKey(kHidPower); }
    QCoro::Task<> onMobileVolumeUp() { return m_keyboard.tapHidKey(kHidVolumeUp); }
    QCoro::Task<> onMobileVolumeDown() { return m_keyboard.tapHidKey(kHidVolumeDown); }
    QCoro::Task<> onMobileBack() { return m_mouse.onMobileBack(); }
    QCoro::Task<> onMobileHome() { return m_mouse.onMobileHome(); }
    QCoro::Task<> onMobileApps() { return m_mouse.onMobileApps(); }

    QUuid sessionId() const { return m_sessionId; }

    // Read through the bundle.
    bool keyboardPerm() const;
    bool isViewOnly() const;
    bool showMyCursor() const;
    std::optional<QString> peerPlatform() const;
    bool useEdgeScroll() const;
    bool isViewCamera() const;
    bool inputSourceUi() const;
    RemoteCanvasModel *canvas() const;
    RemoteCursorModel *cursor() const;
    UiTimers &timers();

private:
    FfiRef m_bundle;
    QUuid m_sessionId;
    std::unique_ptr<UiTimers> m_ownTimers;
    KeyboardInput m_keyboard;
    MouseInput m_mouse;
    TrackpadInput m_trackpad;
};

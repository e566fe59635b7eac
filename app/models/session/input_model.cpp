/*
 * Holds what the keyboard, mouse and trackpad pieces of one remote view have in common. The pieces
 * call back into it for permissions, canvas, cursor and timers, which it reads from the bundle on
 * each call, so a closed bundle yields false, null or none. enterOrLeave and releasePaneInputs
 * coordinate the pieces when the pointer or the pane changes.
 */
#include "app/models/session/input_model.h"

#include "app/generated_bridge/bridge_generated.h"
#include "app/models/native_model.h"
#include "app/models/session/canvas_model.h"
#include "app/models/session/cursor_model.h"
#include "app/models/session/model.h"
#include "app/models/state_model.h"

// The keyboard and mouse pieces merely store the reference to this object, which is still being
// built here.
InputModel::InputModel(FfiRef bundle, std::function<int()> lockModes, InputWindow window)
    : m_bundle(bundle), m_sessionId(bundle ? bundle->sessionId() : QUuid()), m_keyboard(*this, bundle, std::move(lockModes)),
      m_mouse(*this, bundle, std::move(window)), m_trackpad(*this, bundle) {}

InputModel::~InputModel() = default;

bool InputModel::keyboardPerm() const { return m_bundle && m_bundle->ffiModel().keyboard(); }
bool InputModel::isViewOnly() const { return m_bundle && m_bundle->ffiModel().viewOnly(); }
bool InputModel::showMyCursor() const { return m_bundle && m_bundle->ffiModel().showMyCursor(); }

std::optional<QString> InputModel::peerPlatform() const {
    if (!m_bundle) return std::nullopt;
    return m_bundle->ffiModel().peerInfo().platform;
}

bool InputModel::useEdgeScroll() const {
    const RemoteCanvasModel *c = canvas();
    return c && c->scrollStyle() == ScrollStyle::scrolledge;
}

bool InputModel::isViewCamera() const { return m_bundle && m_bundle->connType() == ConnType::viewCamera; }

bool InputModel::inputSourceUi() const {
    StateGlobal *state = m_bundle ? m_bundle->context().state : nullptr;
    return state && state->getInputSource() == StateGlobal::kInputSourceUi;
}

RemoteCanvasModel *InputModel::canvas() const {
    // Gives null for a canvas of another class as well as for a missing bundle, so callers must
    // test the result.
    return m_bundle ? dynamic_cast<RemoteCanvasModel *>(&m_bundle->canvasModel()) : nullptr;
}

RemoteCursorModel *InputModel::cursor() const {
    return m_bundle ? dynamic_cast<RemoteCursorModel *>(&m_bundle->cursorModel()) : nullptr;
}

UiTimers &InputModel::timers() {
    if (m_bundle && m_bundle->context().timers) return *m_bundle->context().timers;
    // Created on first need when the context supplies no timers. The member is declared before the
    // pieces, so it is destroyed after them.
    if (!m_ownTimers) m_ownTimers = std::make_unique<QtUiTimers>();
    return *m_ownTimers;
}

void InputModel::enterOrLeave(bool enter) {
    m_keyboard.releaseOwedKeys();
    // Makes the next press send a move first, so that the peer's pointer is in place before the
    // button goes down.
    m_mouse.setMovedSinceEnter(false);
    if (!enter) m_keyboard.resetModifiers();
    m_trackpad.cancelFlingTimer();
    if (!m_bundle) return;
    bridge::HarbinetImpl &core = m_bundle->context().hub->ffiBind();
    if (!inputSourceUi()) {
        const auto reported = core.sessionEnterOrLeave(m_sessionId, enter);
        Q_UNUSED(reported);
    }
    if (enter) {
        auto current = core.setCurSessionId(m_sessionId);
        Q_UNUSED(current);
    }
}

void InputModel::releasePaneInputs(bool leave) {
    // Buttons go up before the modifiers are reset, so their releases still carry the modifiers
    // held during the drag.
    m_mouse.releaseButtons();
    m_trackpad.cancelFlingTimer();
    if (leave) enterOrLeave(false);
}

// FfiModel: what the session may do: permissions, the auto-disconnect count-down, the
// connection type, view-only, blocked input, privacy mode and the peer's synchronised options.
#include "app/models/session/ffi_model.h"
#include "app/models/session/ffi_model_internal.h"

#include "app/models/session/model.h"
#include "app/models/shared_state/shared_state.h"
#include "app/models/state_model.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QStringList>

#include <algorithm>

// Takes session events and direct calls, stores their values in the model's own members, and
// copies some of them into per-peer state objects looked up in a registry by peer id. A missing
// bridge, registry or state object ends or skips the copying without an error. Permissions live in
// one cached map, which updatePermission merges into and keyboard() reads back. The count-down
// runs no timer here: its remainder is worked out on request from a stored start time. View-only
// changes from the peer pass through handleSyncPeerOption into setViewOnly.
Q_DECLARE_LOGGING_CATEGORY(lcSession)

using namespace ffi_model_internal;

namespace {

const QString kViewOnlyMinVersion = QStringLiteral("1.2.0");

}  // namespace

bool FfiModel::keyboard() const {
    // A permission that has not been reported counts as granted, so only a stored false turns the
    // keyboard off.
    const auto it = (*m_cached.permissions).find(QStringLiteral("keyboard"));
    return it == (*m_cached.permissions).end() || it->second;
}

int FfiModel::estimatedAutoDisconnectRemainingSeconds() const {
    const int seconds = m_autoDisconnectSeconds.value();
    // The result -1 means there is no count-down to show: the status has not arrived, it is
    // disabled, or the stored number is negative.
    if (!m_autoDisconnectKnown.value() || !m_autoDisconnectEnabled.value() || seconds < 0) return -1;
    if (!m_autoDisconnectTimeMs) return seconds;
    // Milliseconds are cut down to whole seconds. With 60 seconds set and 12,900 ms gone, elapsed
    // is 12 and 48 remain; the clamp below keeps a late reading at 0, apart from the -1 above.
    const qint64 elapsed = (nowMs() - *m_autoDisconnectTimeMs) / 1000;
    return static_cast<int>(std::max<qint64>(0, seconds - elapsed));
}

void FfiModel::setAutoDisconnectStatus(bool enabled, int seconds) {
    m_autoDisconnectKnown.setValue(true);
    m_autoDisconnectEnabled.setValue(enabled);
    m_autoDisconnectSeconds.setValue(enabled ? seconds : -1);
    // Each status restarts the clock, since the seconds just given count from this moment.
    m_autoDisconnectTimeMs = nowMs();
}

// Replaces the whole map, so old keys disappear, and emits nothing; updatePermission merges and
// does emit.
void FfiModel::setPermissions(const std::map<QString, bool> &permissions) { *m_cached.permissions = permissions; }

void FfiModel::setConnectionType(const QString &peerId, bool secure, bool direct, const QString &streamType) {
    m_cached.secure = secure;
    m_cached.direct = direct;
    m_cached.streamType = streamType;
    m_secure = secure;
    m_direct = direct;
    DependencyRegistry *r = registryOf(m_bundle.data());
    if (!r) return;
    // The model's own copies are already written above, so they hold even when no shared state
    // exists for this peer.
    auto state = ConnectionTypeState::find(*r, peerId);
    if (!state) return;
    (*state)->setSecure(secure);
    (*state)->setDirect(direct);
    (*state)->setStreamType(streamType);
}

void FfiModel::updatePermission(const SessionEvent &event, const QString &peerId) {
    for (const auto &[key, value] : event.items()) {
        // Every other member becomes a permission, and only the text "true" grants it: a JSON
        // boolean true is stored as false. Keys the event does not carry keep their earlier value.
        if (key == "name" || key.empty()) continue;
        (*m_cached.permissions)[QString::fromStdString(key)] = value.is_string() && value.get<std::string>() == "true";
    }
    FFI *b = m_bundle.data();
    // Goes through keyboard() and not the event, so an event without that key still publishes the
    // right value.
    if (b && b->connType() == ConnType::defaultConn && b->context().registry)
        if (auto state = KeyboardEnabledState::find(*b->context().registry, peerId)) (*state)->setValue(keyboard());
    QStringList shown;
    for (const auto &[key, granted] : (*m_cached.permissions)) shown << key + QLatin1Char(':') + (granted ? QStringLiteral("true") : QStringLiteral("false"));
    qCDebug(lcSession).noquote() << QStringLiteral("updatePermission: {%1}").arg(shown.join(QStringLiteral(", ")));
    emit changed();
}

void FfiModel::updateBlockInputState(const SessionEvent &event, const QString &peerId) {
    emit changed();
    DependencyRegistry *r = registryOf(m_bundle.data());
    if (!r) return;
    if (auto state = BlockInputState::find(*r, peerId)) (*state)->setValue(text(event, "input_state") == QLatin1String("on"));
}

QCoro::Task<> FfiModel::updatePrivacyMode(QUuid sessionId, QString peerId) {
    emit changed();
    // The bridge may be destroyed while the coroutine is suspended, so it is held weakly and
    // tested again after the await. The parameters are taken by value for the same reason: the
    // caller's arguments may be gone by then.
    QPointer<FFI> b(m_bundle.data());
    if (!b) co_return;
    bridge::HarbinetImpl &core = b->context().hub->ffiBind();
    // Stays empty when the option is off, and the empty key is what then gets published.
    QString key;
    if (core.sessionGetToggleOptionSync(sessionId, QStringLiteral("privacy-mode")).value_or(false)) {
        const auto option = co_await core.sessionGetOption(sessionId, QStringLiteral("privacy-mode-impl-key"));
        if (!b) co_return;
        key = option && *option ? **option : QStringLiteral("privacy_mode_impl_mag");
    }
    if (DependencyRegistry *r = b->context().registry)
        if (auto state = PrivacyModeState::find(*r, peerId)) (*state)->setValue(key);
}

void FfiModel::setViewOnly(const QString &peerId, bool value) {
    FFI *b = m_bundle.data();
    if (!b) return;
    bridge::HarbinetImpl &core = b->context().hub->ffiBind();
    const auto peerVersion = core.versionToNumber(m_peerInfo->version);
    const auto minimum = core.versionToNumber(kViewOnlyMinVersion);
    // Refuses the change only when both versions could be read and the peer's is lower; an
    // unreadable version lets it through.
    if (peerVersion && minimum && *peerVersion < *minimum) return;
    if (DependencyRegistry *r = b->context().registry)
        if (auto state = ShowRemoteCursorState::find(*r, peerId))
            (*state)->setValue(value || core.sessionGetToggleOptionSync(m_sessionId, QStringLiteral("show-remote-cursor")).value_or(false));
    if (value == m_viewOnly) return;
    m_viewOnly = value;
    emit changed();
}

void FfiModel::handleSyncPeerOption(const SessionEvent &event, const QString &peerId) {
    const QString key = text(event, "k");
    if (key == QLatin1String("view-only")) {
        const auto v = event.find("v");
        // The value may come as a JSON boolean or as text. A missing value, or any text but
        // "true", means off.
        const bool on = v != event.end() && (v->is_boolean() ? v->get<bool>() : text(event, "v") == QLatin1String("true"));
        setViewOnly(peerId, on);
    } else if (key == QLatin1String("keyboard_mode")) {
        if (FFI *b = m_bundle.data()) {
            auto updated = b->inputModel().keyboard().updateKeyboardMode();
            Q_UNUSED(updated);
        }
    } else if (key == QLatin1String("input_source")) {
        // The key gate reads the cached source: a peer's change must not leave it stale.
        if (FFI *b = m_bundle.data(); b && b->context().state) b->context().state->getInputSource(true);
    }
}

/*
 * Holds one window's shared state as reactive values and keeps the frame values derived from it in
 * step. Fullscreen and maximized changes go through their setters, which ignore a repeated value
 * and then recompute the resize edge; fullscreen also drives the tab bar and the border. The input
 * source is a cache over the core, filled by the first read and read again after a successful set.
 */
#include "app/models/state_model.h"

#include <QLoggingCategory>

#include <utility>

namespace {
Q_LOGGING_CATEGORY(lcState, "app.state")
}

StateGlobal::StateGlobal(ShellCore &core, WindowFullscreenRequest requestFullscreen)
    : m_core(core), m_requestFullscreen(std::move(requestFullscreen)) {}

void StateGlobal::setFullscreen(bool value, bool procWnd) {
    if (m_fullscreen.value() == value) return;
    m_fullscreen.setValue(value);
    m_showTabBar.setValue(!value);
    procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd) {
    refreshResizeEdgeSize();
    qCDebug(lcState).noquote() << "fullscreen: " << m_fullscreen.value()
                               << ", resizeEdgeSize: " << m_resizeEdgeSize.value();
    m_windowBorderWidth.setValue(m_fullscreen.value() ? 0 : kWindowBorderWidth);
    // The callback may be empty; with procWnd false the state changes but the host is not asked.
    if (procWnd && m_requestFullscreen) m_requestFullscreen(m_windowId, m_fullscreen.value());
}

void StateGlobal::refreshResizeEdgeSize() {
    m_resizeEdgeSize.setValue(m_fullscreen.value() || m_maximized.value() ? 0 : kResizeEdgeSize);
}

void StateGlobal::setMaximized(bool value) {
    if (m_fullscreen.value()) return;  // fullscreen owns the frame until it ends
    if (m_maximized.value() == value) return;
    m_maximized.setValue(value);
    refreshResizeEdgeSize();
}

QString StateGlobal::getInputSource(bool force) {
    if (!force && !m_inputSource.isEmpty()) return m_inputSource;
    auto source = m_core.mainGetInputSource();
    if (!source) {
        qCWarning(lcState).noquote() << "Failed to get input source: " << source.error().message;
        // On failure the last known source is returned. It is empty when no read has succeeded
        // yet, and an empty cache makes the next unforced read ask the core again.
        return m_inputSource;
    }
    m_inputSource = *source;
    return m_inputSource;
}

QCoro::Task<CoreResult<void>> StateGlobal::setInputSource(QUuid sessionId, QString value) {
    auto done = co_await m_core.mainSetInputSource(sessionId, std::move(value));
    if (!done) co_return done;
    getInputSource(true);
    co_return done;
}

void StateGlobal::notifyRemoteConnected(const QString &peerId) {
    QString id = peerId;
    // "123 456 789" becomes "123456789". This takes only the space character, so trimmed still has
    // tabs and line ends at the edges to strip.
    id.remove(QLatin1Char(' '));
    id = id.trimmed();
    if (id.isEmpty()) return;
    if (id == m_remoteConnectedPeerId.value()) {
        m_remoteConnectedPeerId.refresh();  // the support view reacts to every report
        return;
    }
    m_remoteConnectedPeerId.setValue(id);
}

void StateGlobal::setLastResolutionGroupValue(const QString &peerId, int display, std::optional<QString> value) {
    m_lastResolutionGroupValues[peerId][display] = std::move(value);
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString &peerId, int display) const {
    const auto peer = m_lastResolutionGroupValues.constFind(peerId);
    if (peer == m_lastResolutionGroupValues.constEnd()) return std::nullopt;
    const auto value = peer->constFind(display);
    if (value == peer->constEnd()) return std::nullopt;
    // A stored none and a missing entry look the same to the caller.
    return *value;
}

void StateGlobal::resetLastResolutionGroupValues(const QString &peerId) {
    m_lastResolutionGroupValues[peerId] = {};
}

/*
 * Forwards the shell's questions about options, build flavour, input source and stored peers to
 * the bridge, and turns each bridge result into a CoreResult whose error is plain text. Calls that
 * answer at once pass through shell(); calls that answer later pass through shellLater(), which
 * awaits the bridge's task and then applies shell() to its outcome. Translation asks m_hub, the
 * other calls ask facade(). No answer is cached here, so a repeated call asks the bridge again.
 */
#include "app/models/facade_shell_core.h"

#include <utility>

namespace {

// The bridge's failure as the text App shows and logs.
template <class T>
CoreResult<T> shell(bridge::Result<T> result) {
    // Tests for failure, not for the value: a Result<bool> holding false passes on as a successful
    // false. Only the error's text survives, so callers can't branch on its kind.
    if (!result) return std::unexpected(CoreError{result.error().toString()});
    // A void result has nothing to dereference, so the move below must stay in the discarded
    // branch or T = void would not compile.
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
}

// Takes the task by value so that the coroutine frame owns it across the suspension; a reference
// could dangle once the calling method has returned.
template <class T>
QCoro::Task<CoreResult<T>> shellLater(QCoro::Task<bridge::Result<T>> pending) {
    co_return shell(co_await std::move(pending));
}

}  // namespace

CoreResult<QString> FacadeShellCore::translate(const QString &name) { return shell(m_hub.translate(name)); }

QCoro::Task<CoreResult<QString>> FacadeShellCore::mainGetOption(QString key) {
    // Not a coroutine itself: the facade is called right here, and only the conversion of its
    // answer waits.
    return shellLater(facade().mainGetOption(std::move(key)));
}
CoreResult<QString> FacadeShellCore::mainGetOptionSync(const QString &key) { return shell(facade().mainGetOptionSync(key)); }
QCoro::Task<CoreResult<void>> FacadeShellCore::mainSetOption(QString key, QString value) {
    return shellLater(facade().mainSetOption(std::move(key), std::move(value)));
}
CoreResult<QString> FacadeShellCore::mainGetLocalOption(const QString &key) {
    return shell(facade().mainGetLocalOption(key));
}
QCoro::Task<CoreResult<void>> FacadeShellCore::mainSetLocalOption(QString key, QString value) {
    return shellLater(facade().mainSetLocalOption(std::move(key), std::move(value)));
}
CoreResult<bool> FacadeShellCore::mainIsOptionFixed(const QString &key) { return shell(facade().mainIsOptionFixed(key)); }
CoreResult<QString> FacadeShellCore::mainGetBuildinOption(const QString &key) {
    return shell(facade().mainGetBuildinOption(key));
}
QCoro::Task<CoreResult<void>> FacadeShellCore::mainChangeTheme(QString dark) {
    return shellLater(facade().mainChangeTheme(std::move(dark)));
}

CoreResult<bool> FacadeShellCore::isCustomClient() { return shell(facade().isCustomClient()); }
CoreResult<bool> FacadeShellCore::isIncomingOnly() { return shell(facade().isIncomingOnly()); }
CoreResult<bool> FacadeShellCore::isOutgoingOnly() { return shell(facade().isOutgoingOnly()); }
QCoro::Task<CoreResult<bool>> FacadeShellCore::isPresetPassword() { return shellLater(facade().isPresetPassword()); }
CoreResult<std::int64_t> FacadeShellCore::versionToNumber(const QString &v) { return shell(facade().versionToNumber(v)); }
CoreResult<QString> FacadeShellCore::mainGetAppNameSync() { return shell(facade().mainGetAppNameSync()); }
CoreResult<bool> FacadeShellCore::mainIsInstalled() { return shell(facade().mainIsInstalled()); }
QCoro::Task<CoreResult<bool>> FacadeShellCore::mainCheckSuperUserPermission() {
    return shellLater(facade().mainCheckSuperUserPermission());
}

CoreResult<QString> FacadeShellCore::mainGetInputSource() { return shell(facade().mainGetInputSource()); }
QCoro::Task<CoreResult<void>> FacadeShellCore::mainSetInputSource(QUuid sessionId, QString value) {
    return shellLater(facade().mainSetInputSource(sessionId, std::move(value)));
}

CoreResult<QString> FacadeShellCore::mainGetPeerSync(const QString &id) { return shell(facade().mainGetPeerSync(id)); }
CoreResult<QString> FacadeShellCore::mainGetPeerOptionSync(const QString &id) {
    return shell(facade().mainGetPeerOptionSync(id));
}

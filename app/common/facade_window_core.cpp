/*
 * Passes window operations on to the facade and converts its results to the form the window core
 * promises. Immediate calls go through plain, which keeps a value and turns a bridge error into
 * its text. Calls that return a task go through plainLater, which does the same once the facade's
 * own task has finished. The local bool option is the exception: it has no way to report an error,
 * so a failed read is folded into its answer.
 */
#include "app/common/facade_window_core.h"

#include <utility>

#include "app/models/options.h"

namespace {

// A void result has no value to move out, so its success is an empty result; the choice is made at
// compile time.
template <class T>
WindowCoreResult<T> plain(bridge::Result<T> result) {
    if (!result) return std::unexpected(result.error().toString());
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
}

// Takes the task by value so that the coroutine frame owns it: the callers return at once, and a
// reference to their temporary would dangle during the wait.
template <class T>
QCoro::Task<WindowCoreResult<T>> plainLater(QCoro::Task<bridge::Result<T>> pending) {
    co_return plain(co_await std::move(pending));
}

}  // namespace

// A failed read reaches option2bool as an empty text, so the caller cannot tell it from an option
// that is stored empty.
bool FacadeWindowCore::mainGetLocalBoolOptionSync(const QString &key) {
    return option2bool(key, facade().mainGetLocalOption(key).value_or(QString()));
}
WindowCoreResult<QString> FacadeWindowCore::getLocalUiOption(const QString &key) { return plain(facade().getLocalUiOption(key)); }
QCoro::Task<WindowCoreResult<void>> FacadeWindowCore::setLocalUiOption(QString key, QString value) {
    return plainLater(facade().setLocalUiOption(std::move(key), std::move(value)));
}
WindowCoreResult<QString> FacadeWindowCore::mainGetPeerUiOptionSync(const QString &id, const QString &key) {
    return plain(facade().mainGetPeerUiOptionSync(id, key));
}
WindowCoreResult<void> FacadeWindowCore::mainSetPeerUiOptionSync(const QString &id, const QString &key, const QString &value) {
    return plain(facade().mainSetPeerUiOptionSync(id, key, value));
}
WindowCoreResult<QString> FacadeWindowCore::restoreDisabledEnv() { return plain(facade().mainGetEnv()); }
WindowCoreResult<void> FacadeWindowCore::setTerminalAdminEnv(const QString &value) { return plain(facade().mainSetEnv(value)); }
WindowCoreResult<bool> FacadeWindowCore::isIncomingOnly() { return plain(facade().isIncomingOnly()); }
WindowCoreResult<bool> FacadeWindowCore::isOutgoingOnly() { return plain(facade().isOutgoingOnly()); }
WindowCoreResult<QString> FacadeWindowCore::mainGetAppNameSync() { return plain(facade().mainGetAppNameSync()); }
QCoro::Task<WindowCoreResult<QString>> FacadeWindowCore::mainHandleRelayId(QString id) {
    return plainLater(facade().mainHandleRelayId(std::move(id)));
}
WindowCoreResult<QString> FacadeWindowCore::mainUriPrefixSync() { return plain(facade().mainUriPrefixSync()); }
QCoro::Task<WindowCoreResult<void>> FacadeWindowCore::sendUrlScheme(QString url) {
    return plainLater(facade().sendUrlScheme(std::move(url)));
}


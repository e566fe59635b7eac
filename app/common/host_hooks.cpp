/*
 * Turns the shell state's fullscreen request into a host call that runs on its own, with its
 * outcome seen only in the log.
 */
#include "app/common/host_hooks.h"

#include "app/utils/platform_channel.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcHooks, "app.state")

QCoro::Task<> setFullscreen(HostBinding host, int windowId, bool fullscreen) {
    const auto done = co_await WindowController(host, windowId).setFullscreen(fullscreen);
    if (!done) qCWarning(lcHooks).noquote() << "setFullscreen of window" << windowId << "failed:" << done.error();
}

}  // namespace

StateGlobal::WindowFullscreenRequest hostFullscreenRequest(const HostBinding &host) {
    // Copies the binding, so the request does not depend on the caller's `host` staying alive.
    return [host](int windowId, bool fullscreen) {
        // The task starts when called and goes on after its handle is dropped, so the caller is
        // not held up.
        auto started = setFullscreen(host, windowId, fullscreen);
        Q_UNUSED(started);
    };
}

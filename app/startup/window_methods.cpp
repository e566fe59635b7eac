/*
 * Routes each call from the host by method name: an added method first, then the fallback, then a
 * null reply that still counts as success.
 */
#include "app/startup/window_methods.h"

#include "app/consts/window_identity.h"
#include "app/utils/log_redaction.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcMethods, "app.windows")

}  // namespace

void WindowMethods::install(DesktopMultiWindow &windows) {
    // The handler keeps a bare `this`, so this object must outlive it.
    windows.setMethodHandler([this](WindowMethodCall call) { return handle(std::move(call)); });
}

QCoro::Task<HostResult<HostJson>> WindowMethods::handle(WindowMethodCall call) {
    if (const auto it = m_methods.constFind(call.method); it != m_methods.constEnd()) {
        // The main window's own methods are logged by its handler.
        if (it->logging == Logging::logged) {
            // Only the log gets the redacted copy; the method receives the full argument.
            const nlohmann::ordered_json redacted = redactJson(call.argument);
            qCDebug(lcMethods).noquote() << QStringLiteral("[%1] call %2 with args %3 from window %4")
                                                .arg(thisWindowId() ? QString::number(*thisWindowId()) : QStringLiteral("Main"),
                                                     call.method, QString::fromStdString(redacted.dump()))
                                                .arg(call.fromWindowId);
        }
        // Copied because `add` may replace the entry or rehash the table during the wait, which
        // would destroy the callable and captures still in use.
        const Method method = it->method;
        co_return co_await method(std::move(call));
    }
    if (m_fallback) co_return co_await m_fallback(std::move(call));
    co_return HostJson{};
}

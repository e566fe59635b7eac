// The window-method handler of one window: the methods this window answers, by name.
// Each window form's start-up installs it with the host and adds its own methods; later
// parts of the window add theirs with `add`. A call of a method nobody added goes to the
// fallback (the main window's handler), else it replies null. One per window, in its
// WindowContext; UI thread only.
#pragma once

#include "app/utils/platform_channel.h"

#include <QHash>
#include <QString>

#include <functional>

class WindowMethods {
public:
    using Method = DesktopMultiWindow::MethodHandler;

    // Makes this the window's handler with the host.
    void install(DesktopMultiWindow &windows);
    // Unlogged methods write their own log line, or none (their arguments may be large or
    // frequent).
    enum class Logging { logged, unlogged };

    // Replaces a method of the same name.
    void add(const QString &name, Method method, Logging logging = Logging::logged) {
        m_methods.insert(name, {std::move(method), logging});
    }
    bool has(const QString &name) const { return m_methods.contains(name); }
    void setFallback(Method fallback) { m_fallback = std::move(fallback); }

    QCoro::Task<HostResult<HostJson>> handle(WindowMethodCall call);

private:
    struct Entry {
        Method method;
        Logging logging = Logging::logged;
    };
    QHash<QString, Entry> m_methods;
    Method m_fallback;
};

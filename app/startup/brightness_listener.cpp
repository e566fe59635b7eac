/*
 * Passes a brightness change reported by the host to the window's theme and then to the core. The
 * listener starts a task that nobody awaits, so a failed core call ends in a log line.
 */
#include "app/startup/brightness_listener.h"

#include "app/common/theme.h"
#include "app/startup/window_context.h"

#include <QApplication>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcBrightness, "app.main")

QCoro::Task<> followBrightness(WindowContext &w, bool dark) {
    const auto told = co_await followPlatformBrightness(w.theme, w.core, qobject_cast<QApplication *>(qApp), dark);
    if (!told) qCWarning(lcBrightness).noquote() << "main_change_theme failed:" << told.error().message;
}

}  // namespace

QCoro::Task<CoreResult<void>> followPlatformBrightness(MyTheme &theme, ShellCore &core, QApplication *app, bool dark) {
    if (theme.getThemeModePreference() != ThemeMode::system) co_return CoreResult<void>();
    // The redraw comes before the core call, so the window changes even when that call fails.
    if (app) theme.applyPreference(*app);
    const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
    co_return co_await core.mainChangeTheme(mode);
}

void listenToPlatformBrightness(WindowContext &w) {
    w.hostEvents.setBrightnessListener([&w](bool dark) {
        auto followed = followBrightness(w, dark);
        Q_UNUSED(followed);
    });
}

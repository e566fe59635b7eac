/*
 * Fills one window's WindowUi with closures over the window's own objects. Texts, colours and
 * options are looked up at each call, so a changed theme or option shows at the next call. The
 * closures and pointers own nothing: the hub, theme, registry, timers, overlay and back actions
 * must outlive the result and its copies.
 */
#include "app/common/views/window_ui.h"

#include "app/common/close_connection.h"
#include "app/common/theme.h"
#include "app/common/translation.h"
#include "app/consts/window_identity.h"
#include "app/models/facade_shell_core.h"
#include "app/models/native_model.h"

#include <QDesktopServices>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcWindowUi, "app.dialog")

QCoro::Task<> storeLocalUiOption(PlatformFFI *hub, QString key, QString value) {
    // Key and value are parameters by value, so the coroutine keeps its own copies after the
    // caller's strings are gone.
    const auto stored = co_await hub->ffiBind().setLocalUiOption(key, value);
    if (!stored) qCWarning(lcWindowUi).noquote() << "set_local_ui_option" << key << "failed:" << stored.error().toString();
}

}  // namespace

WindowUi makeWindowUi(PlatformFFI &hub, const MyTheme &theme, const DependencyRegistry &registry, UiTimers &timers,
                      OverlayKey &rootOverlay, BackActionInterceptors &backActions) {
    WindowUi ui;
    ui.translate = [&hub](const QString &text) {
        FacadeShellCore core(hub);
        return translate(text, core);
    };
    ui.isDark = [&theme] { return theme.theme().dark; };
    ui.toastColors = [&theme] {
        const ColorThemeExtension &colors = theme.theme().colors;
        return ToastColors{colors.toastBackground, colors.toastText};
    };
    ui.getLocalUiOption = [&hub](const QString &key) {
        const auto value = hub.ffiBind().getLocalUiOption(key);
        // To the caller a failed read looks the same as an unset option: an empty string.
        if (!value) {
            qCWarning(lcWindowUi).noquote() << "get_local_ui_option" << key << "failed:" << value.error().toString();
            return QString();
        }
        return *value;
    };
    ui.setLocalUiOption = [&hub](const QString &key, const QString &value) {
        // Nobody hears of a failed store except the log, which storeLocalUiOption writes.
        auto started = storeLocalUiOption(&hub, key, value);
        Q_UNUSED(started);  // not awaited: the panel does not wait for the store
    };
    ui.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    ui.closeConnection = [&registry] { closeConnection(registry); };
    ui.portForwardWindow = thisDesktopType() == DesktopType::portForward;
    ui.timers = &timers;
    ui.rootOverlay = &rootOverlay;
    ui.backActions = &backActions;
    return ui;
}

#include "app/startup/init_env.h"

#include "app/startup/window_context.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcInit, "app.main")

using Json = nlohmann::ordered_json;

// The global session bundle of the window: made without a session, it lives as long as
// the window, and is registered in the window's registry so that views find it. In the
// main window it holds the window's own user model, the one the home page shows.
QCoro::Task<> initGlobalFFI(WindowContext &w) {
    qCDebug(lcInit) << "_globalFFI init";
    SessionContext context = w.sessionContext();
    if (w.account) context.makers.user = [&w](FfiRef) { return w.account->user; };
    else context.makers.user = [&w](FfiRef bundle) { return makeBundleUserModel(w, bundle, true); };
    auto bundle = std::make_shared<FFI>(std::move(context));
    if (w.account) {
        attachAccountModels(*w.account, *bundle);
        attachFavorites(w, *w.account);
        attachPeerMenus(w, *w.account, *bundle);
    }
    qCDebug(lcInit) << "_globalFFI init end";
    bundle->serverModel().startPeriodicCheck();
    registerSession(w.registry, QString(), std::move(bundle));
    co_return;
}

// The handlers of the other windows' broadcasts; the theme and the window's host are the
// window's own and outlive its handlers.
QCoro::Task<HandlerResult> followThemeChange(MyTheme *theme, Json event) {
    const auto dark = event.find("dark");
    if (dark == event.end() || !dark->is_string()) co_return HandlerResult();
    const auto changed = co_await theme->changeDarkMode(themeModeFromName(QString::fromStdString(dark->get<std::string>())));
    if (!changed) co_return std::unexpected(changed.error().message);
    co_return HandlerResult();
}

QCoro::Task<HandlerResult> reloadForLanguage(WindowHost *host, std::function<void()> reloadCurrentWindow) {
    const auto reloaded = co_await reloadAllWindows(host, std::move(reloadCurrentWindow));
    if (!reloaded) co_return std::unexpected(reloaded.error());
    co_return HandlerResult();
}

void registerEventHandlers(WindowContext &w) {
    if (thisDesktopType() != DesktopType::main) {
        w.hub.registerEventHandler("theme", "theme", [&w](Json event) { return followThemeChange(&w.theme, std::move(event)); });
        w.hub.registerEventHandler("language", "language",
                                   [&w](Json) { return reloadForLanguage(&w.hostWindows, [&w] { w.reloadCurrentWindow(); }); });
    }
    // The plug-ins' own UI is not built here: their handler takes no action yet.
    w.hub.registerEventHandler("native_ui", "native_ui", [](Json event) -> QCoro::Task<HandlerResult> {
        qCDebug(lcInit).noquote() << "native_ui not handled:" << QString::fromStdString(event.value("action", std::string()));
        co_return HandlerResult();
    });
}

}  // namespace

QCoro::Task<> initEnv(WindowContext &w, QString appType, bool withMainAccount) {
    co_await w.hub.init(appType);
    // The bound facade exists only from here on: the dialogs' copy made before pointed at
    // the unbound one, whose every call fails.
    w.dialogWindow.facade = &w.hub.ffiBind();
    bindAccountNetwork(w);
    if (withMainAccount) {
        w.account = makeWindowAccount(w);
        w.registry.put(w.account->user);
    }
    co_await initGlobalFFI(w);
    // The system theme draws in the platform's brightness from the first frame.
    co_await w.hostEvents.readBrightness();
    const auto ownId = co_await w.hub.ffiBind().mainGetMyId();
    if (ownId) w.setOwnId(*ownId);
    registerEventHandlers(w);
    auto told = w.theme.updateSystemWindowTheme();
    Q_UNUSED(told);
}

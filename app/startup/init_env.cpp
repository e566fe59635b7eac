#include "app/startup/init_env.h"

#include "app/models/handled_at_once.h"
#include "app/models/toolbar/toolbar_menus.h"
#include "app/plugin/desc_ui.h"
#include "app/plugin/event.h"
#include "app/plugin/manager.h"
#include "app/plugin/native_ui.h"
#include "app/plugin/views/plugin_item.h"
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
        w.hub.registerEventHandler("theme", "theme", [&w](const Json &event) { return followThemeChange(&w.theme, event); });
        w.hub.registerEventHandler("language", "language",
                                   [&w](const Json &) { return reloadForLanguage(&w.hostWindows, [&w] { w.reloadCurrentWindow(); }); });
    }
    // A malformed request goes back to the hub, which logs it; whether it was taken is not asked.
    w.hub.registerEventHandler("native_ui", "native_ui", [&w](const Json &event) {
        const auto taken = NativeUiHandler::instance(w.registry).onEvent(event);
        return handledAtOnce(taken ? HandlerResult() : HandlerResult(std::unexpected(taken.error())));
    });
}

// The plug-ins' UI events of the window's sessions reach the window's models, and the
// toolbar's display menu takes the items plug-ins put there.
void installPluginUi(WindowContext &w) {
    w.sessionWindow.setPlugins({
        .manager = [&w](const SessionEvent &event) { PluginManager::instance(w.registry).handleEvent(event); },
        .event =
            [](const SessionEvent &event, std::function<void(SessionEvent)> msgBox) {
                if (auto shown = handlePluginEvent(event, msgBox); !shown) qCDebug(lcInit).noquote() << shown.error();
            },
        .reload = [&w](const SessionEvent &event) { handleReloading(w.registry, event); },
        .option =
            [&w](const SessionEvent &event) {
                if (auto set = handleOption(w.registry, event); !set) qCDebug(lcInit).noquote() << "plugin_option:" << set.error();
            },
    });
    auto toolbar = std::make_shared<ToolbarPluginItems>();
    toolbar->items = [](FFI &bundle, const QString &location) -> MenuEntries {
        if (location != kLocationToolbarDisplay) return {};
        return LocationItem::createLocationItem(bundle.id(), bundle);
    };
    w.registry.put(std::move(toolbar));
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
    installPluginUi(w);
    auto told = w.theme.updateSystemWindowTheme();
    Q_UNUSED(told);
}

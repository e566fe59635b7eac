/*
 * Builds the facade and enforces the single live bridge through one atomic flag, which
 * createHarbinetImpl sets and the platform's destructor hook clears. An unbound facade does not
 * touch the flag, so it can exist beside a bound one.
 */
#include "app/generated_bridge/harbinet_impl.h"

#include <atomic>

#include "app/generated_bridge/platform.h"

namespace bridge {

namespace {

// The process is one window, so this is the window's one-bridge rule.
std::atomic<bool> g_instanceLive{false};

}  // namespace

std::expected<std::unique_ptr<HarbinetImpl>, QString> createHarbinetImpl(SymbolLookup symbols, NativePostFn post) {
    auto platform = std::make_unique<HarbinetImplPlatform>(HarbinetImplWire(std::move(symbols)));
    if (g_instanceLive.exchange(true))
        return std::unexpected(QStringLiteral("the core bridge must have only one instance: "
                                              "refused a second HarbinetImplImpl"));
    // Installed only after the flag was won: a refused platform is destroyed without the hook, so
    // it cannot clear the live bridge's flag.
    platform->setOnDestroy([] { g_instanceLive = false; });
    auto store = platform->wire().function<void(NativePostFn)>("store_ui_post_cobject");
    if (!store) return std::unexpected(store.error());  // the platform gives the instance back
    (*store)(post);
    return std::make_unique<HarbinetImplImpl>(std::move(platform));
}

std::unique_ptr<HarbinetImpl> unboundHarbinetImpl(QString reason) {
    return std::make_unique<HarbinetImplImpl>(std::make_unique<HarbinetImplPlatform>(HarbinetImplWire::unbound(reason)));
}

}  // namespace bridge

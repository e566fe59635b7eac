/*
 * Builds hubs for tests from fixed host answers, so no real documents folder or device is looked
 * up; init is awaited, so callers get a hub whose init has finished.
 */
#include "app/test_support/stand_in_hub.h"

#include "app/test_support/event_pump.h"

HubHost testHubHost() {
    HubHost host;
    host.documentsFolder = [] { return std::expected<QString, QString>(QStringLiteral("/tmp")); };
    host.deviceInfo = [] { return HubDeviceInfo{QStringLiteral("mac"), QStringLiteral("GUID")}; };
    return host;
}

std::unique_ptr<PlatformFFI> hubOnStandIn(DesktopType role, const QString &appType) {
    setWindowIdentity({{}, std::nullopt, std::nullopt, role});
    auto hub = std::make_unique<PlatformFFI>(testHubHost());
    await(hub->init(appType));
    return hub;
}

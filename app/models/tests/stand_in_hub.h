// For tests against the core stand-in: waiting for its async answers, which come from
// its worker thread, and a window's event hub bound to it as start-up binds it.
#pragma once

#include "app/consts/window_identity.h"
#include "app/models/native_model.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Turns the event loop until the task ends and gives its result.
template <class T>
T await(QCoro::Task<T> task) {
    std::optional<T> result;
    auto run = [](QCoro::Task<T> pending, std::optional<T> &out) -> QCoro::Task<> { out = co_await std::move(pending); };
    auto started = run(std::move(task), result);
    for (int i = 0; i < 100000 && !result; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(result.has_value());
    return result.value_or(T{});
}

// Sets this window's role, then makes and initialises its hub for the app type.
inline std::unique_ptr<PlatformFFI> hubOnStandIn(DesktopType role, const QString &appType) {
    setWindowIdentity({{}, std::nullopt, std::nullopt, role});
    HubHost host;
    host.documentsFolder = [] { return std::expected<QString, QString>(QStringLiteral("/tmp")); };
    host.deviceInfo = [] { return HubDeviceInfo{QStringLiteral("mac"), QStringLiteral("GUID")}; };
    auto hub = std::make_unique<PlatformFFI>(host);
    await([](PlatformFFI &h, QString type) -> QCoro::Task<bool> {
        co_await h.init(type);
        co_return true;
    }(*hub, appType));
    return hub;
}

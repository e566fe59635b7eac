// The window bookkeeping's core operations through the real facade, against the core
// stand-in.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

#include "app/common/facade_window_core.h"
#include "app/consts/window_identity.h"
#include "platform/core/control.h"

namespace {

template <class T>
T await(QCoro::Task<T> task) {
    std::optional<T> result;
    auto run = [](QCoro::Task<T> pending, std::optional<T> &out) -> QCoro::Task<> { out = co_await std::move(pending); };
    auto started = run(std::move(task), result);
    for (int i = 0; i < 100000 && !result; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(result.has_value());
    return result.value_or(T{});
}

TEST(FacadeWindowCore, FlagsEnvironmentAndPeerOptionsReachTheCore) {
    QTemporaryDir state;
    ::setenv("HARBINET_CORE_DIR", state.path().toLocal8Bit().constData(), 1);
    core::control::reset();
    setWindowIdentity({{}, std::nullopt, std::nullopt, DesktopType::main});
    HubHost host;
    host.documentsFolder = [] { return std::expected<QString, QString>(QStringLiteral("/tmp")); };
    host.deviceInfo = [] { return DeviceInfo{QStringLiteral("mac"), QStringLiteral("GUID")}; };
    auto hub = std::make_unique<PlatformFFI>(host);
    await([](PlatformFFI &h) -> QCoro::Task<bool> {
        co_await h.init(QStringLiteral("main"));
        co_return true;
    }(*hub));
    FacadeWindowCore core(*hub);

    const QString tabs = QStringLiteral("enable-open-new-connections-in-tabs");
    EXPECT_TRUE(core.mainGetLocalBoolOptionSync(tabs)) << "tabs unless switched off";
    core::control::setReply("main_get_local_option", core::control::Reply::ofValue("N"));
    EXPECT_FALSE(core.mainGetLocalBoolOptionSync(tabs));

    ASSERT_TRUE(core.setTerminalAdminEnv(QStringLiteral("Y")));
    ASSERT_TRUE(core.setTerminalAdminEnv(QString()));
    ASSERT_TRUE(core.restoreDisabledEnv());
    std::vector<nlohmann::json> envCalls;
    for (const auto &call : core::control::journal())
        if (call.operation == "main_set_env" || call.operation == "main_get_env") envCalls.push_back(call.args);
    EXPECT_EQ(envCalls, (std::vector<nlohmann::json>{nlohmann::json::array({"IS_TERMINAL_ADMIN", "Y"}),
                                                     nlohmann::json::array({"IS_TERMINAL_ADMIN", ""}),
                                                     nlohmann::json::array({"DISABLE_HARBINET_RESTORE_WINDOW_POSITION"})}));

    ASSERT_TRUE(core.mainSetPeerUiOptionSync("111", "wm_RemoteDesktop", "{}"));
    EXPECT_EQ(core.mainGetPeerUiOptionSync("111", "wm_RemoteDesktop"), QStringLiteral("{}"));
    ::unsetenv("HARBINET_CORE_DIR");
}

}  // namespace

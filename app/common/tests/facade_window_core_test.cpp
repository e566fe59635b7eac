// The window bookkeeping's core operations through the real facade, against the core
// stand-in.
#include <gtest/gtest.h>
#include <memory>

#include "app/common/facade_window_core.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/stand_in_hub.h"
#include "platform/core/control.h"

namespace {

TEST(FacadeWindowCore, FlagsEnvironmentAndPeerOptionsReachTheCore) {
    core::control::reset();
    auto hub = hubOnStandIn(DesktopType::main, QStringLiteral("main"));
    FacadeWindowCore core(*hub);

    const QString tabs = QStringLiteral("enable-open-new-connections-in-tabs");
    EXPECT_TRUE(core.mainGetLocalBoolOptionSync(tabs)) << "tabs unless switched off";
    core::control::setReply("main_get_local_option", core::control::Reply::ofValue("N"));
    EXPECT_FALSE(core.mainGetLocalBoolOptionSync(tabs));

    ASSERT_TRUE(core.setTerminalAdminEnv(QStringLiteral("Y")));
    // A null QString has to arrive as an empty text argument, which the second expected entry
    // below shows as "".
    ASSERT_TRUE(core.setTerminalAdminEnv(QString()));
    ASSERT_TRUE(core.restoreDisabledEnv());
    // The journal also holds the option reads made above, so it is cut down to the environment
    // calls before the exact comparison, which checks their order too.
    std::vector<nlohmann::json> envCalls;
    for (const auto &call : core::control::journal())
        if (call.operation == "main_set_env" || call.operation == "main_get_env") envCalls.push_back(call.args);
    EXPECT_EQ(envCalls, (std::vector<nlohmann::json>{nlohmann::json::array({"IS_TERMINAL_ADMIN", "Y"}),
                                                     nlohmann::json::array({"IS_TERMINAL_ADMIN", ""}),
                                                     nlohmann::json::array({"DISABLE_HARBINET_RESTORE_WINDOW_POSITION"})}));

    ASSERT_TRUE(core.mainSetPeerUiOptionSync("111", "wm_RemoteDesktop", "{}"));
    EXPECT_EQ(core.mainGetPeerUiOptionSync("111", "wm_RemoteDesktop"), QStringLiteral("{}"));
}

}  // namespace

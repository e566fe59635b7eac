// The shell's core operations through the real facade, against the core stand-in.
#include "app/consts/window_identity.h"
#include "app/models/facade_shell_core.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/stand_in_hub.h"
#include "platform/core/control.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

using core::control::Reply;

struct ShellOverFacade : ::testing::Test {
    void SetUp() override {
        core::control::reset();
        hub = hubOnStandIn(DesktopType::main, QStringLiteral("main"));
    }

    std::unique_ptr<PlatformFFI> hub;
};

TEST_F(ShellOverFacade, ReadsWritesAndFailures) {
    FacadeShellCore core(*hub);

    ASSERT_TRUE(await(core.mainSetLocalOption(QStringLiteral("theme"), QStringLiteral("dark"))).has_value());
    EXPECT_EQ(core.mainGetLocalOption(QStringLiteral("theme")), QStringLiteral("dark"));

    core::control::setReply("is_incoming_only", Reply::ofValue(true));
    EXPECT_EQ(core.isIncomingOnly(), true);

    core::control::setReply("translate", Reply::ofValue("다시 연결"));
    EXPECT_EQ(core.translate(QStringLiteral("Reconnect")), QStringLiteral("다시 연결"));
    // Taken right after translate, so its last entry is that call, with the target language the
    // facade added.
    const auto calls = core::control::journal();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().operation, "translate");
    EXPECT_EQ(calls.back().args, nlohmann::json::array({"Reconnect", "ko"}));  // always into Korean

    // The scripted code and message both appear in the error's text, and null stands where no
    // details were given.
    core::control::setReply("main_change_theme", Reply::ofError("E1", "boom"));
    const auto told = await(core.mainChangeTheme(QStringLiteral("dark")));
    ASSERT_FALSE(told.has_value());
    EXPECT_EQ(told.error().message, QStringLiteral("FfiException(E1, boom, null)"));
}

}  // namespace

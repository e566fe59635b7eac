/*
 * Checks that a fullscreen change made in StateGlobal passes through the host binding and reaches
 * the host table's window control entry as a JSON command.
 */
#include "app/common/host_hooks.h"
#include "app/test_support/fake_shell_core.h"
#include "app/utils/platform_channel.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using Command = std::tuple<std::int64_t, std::string, std::string>;
std::vector<Command> *g_commands = nullptr;  // the host table's entries carry no context

TEST(HostHooks, FullscreenGoesToTheWindowsControl) {
    std::vector<Command> commands;
    g_commands = &commands;
    HarbinetHostApi api{};
    api.version = HARBINET_HOST_API_VERSION;
    api.control_window = [](int64_t window, const char *command, const char *argument, harbinet_host_done done,
                            void *context) {
        g_commands->emplace_back(window, command, argument ? argument : "");
        // The answer is given before the entry returns, and the context must go back unchanged,
        // since it tells the binding which request is answered.
        done(context, 1, "null");
    };
    FakeShellCore core;
    StateGlobal state(core, hostFullscreenRequest(HostBinding(&api)));
    // The id goes in before the fullscreen change, because the command is addressed to it.
    state.setWindowId(2);
    state.setFullscreen(true);
    g_commands = nullptr;
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(std::get<0>(commands[0]), 2);
    EXPECT_EQ(std::get<1>(commands[0]), "set_full_screen");
    EXPECT_EQ(nlohmann::json::parse(std::get<2>(commands[0])), nlohmann::json({{"on", true}}));
}

}  // namespace

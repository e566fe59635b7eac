#include <gtest/gtest.h>

#include "service/libs/zub_common/src/options.h"

namespace zub_common {
namespace {

TEST(OptionIsEnabled, FollowsTheKeyFamily) {
    struct Case { std::string_view key, value; bool enabled; };
    const Case cases[] = {
        {"enable-abr", "", true}, {"enable-abr", "N", false}, {"enable-abr", "Y", true},
        // the service's rule puts these with the other "enable-" keys, unlike App's rule
        {"enable-audio", "", true}, {"enable-camera", "", true}, {"enable-record-session", "", true},
        {"allow-websocket", "", false}, {"allow-websocket", "Y", true}, {"allow-websocket", "y", false},
        {"stop-service", "N", false}, {"stop-service", "Y", true}, {"stop-service", "", false},
        {"direct-server", "", false}, {"force-always-relay", "Y", true},
        {"whitelist", "", true}, {"whitelist", "N", false}, {"whitelist", "anything", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << "=" << c.value);
        EXPECT_EQ(option_is_enabled(c.key, c.value), c.enabled);
    }
}

TEST(KeyScope, UsesTheFirstListThatHoldsTheKey) {
    struct Case { std::string_view key; KeyScope scope; };
    const Case cases[] = {
        {"touch-mode", KeyScope::Display},  // also a local key: the display list comes first
        {"view_style", KeyScope::Display}, {"theme", KeyScope::Local}, {"approve-mode", KeyScope::Service},
        {"allow-hostname-as-id", KeyScope::Builtin}, {"my_new_key", KeyScope::None}, {"", KeyScope::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(key_scope(c.key), c.scope);
    }
}

TEST(OptionShouldBeStored, SkipsFixedKeysAndDefaultsButKeepsRecordingKeys) {
    OptionMap overrides, defaults;
    overrides.set("fixed", "x");
    defaults.set("fixed", "x");
    defaults.set("approve-mode", "password");
    defaults.set("allow-auto-record-incoming", "Y");
    struct Case { std::string_view key, value; bool stored; };
    const Case cases[] = {
        {"fixed", "y", false}, {"approve-mode", "password", false}, {"approve-mode", "click", true},
        {"allow-auto-record-incoming", "Y", true},  // equal to the default and still stored
        {"unknown", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(option_should_be_stored(overrides, c.key, defaults, c.value), c.stored);
    }
}

}  // namespace
}  // namespace zub_common

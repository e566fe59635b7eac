/*
 * Changes options between a snapshot and a call to react_to_option_changes, then checks which
 * parts of the service were told to restart. Restarts are counted by their lines in the log, and
 * the TLS reset shows as a cached entry that is gone. The order matters: the snapshot has to be
 * taken before the options change, and the log cleared before the step that is counted.
 */
#include <gtest/gtest.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/tls.h"
#include "service/test_support/temp_home.h"
#include "service/src/ipc/option_reactions.h"
#include "service/test_support/ipc_frames.h"

namespace ipc {
namespace {

using testing::count;

using zub_common::Config;
using OptionReactionsTest = zub_common::testing::TempHome;

constexpr std::string_view kRestart = "server restart";
constexpr std::string_view kAudio = "restart the audio service, freezing now...";
constexpr std::string_view kCachedServer = "wss://relay.example:443";

TEST_F(OptionReactionsTest, ReactsToEachChangedValueAsItsPartOfTheServiceNeeds) {
    struct Case {
        std::string_view why;
        std::vector<std::pair<std::string, std::string>> changes;
        std::size_t restarts;
        std::size_t audio_restarts;
        bool tls_reset;
    };
    // Network options share one restart however many of them change, while each audio input counts
    // by itself, hence 1 and 2 in the rows with two changes.
    const Case cases[] = {
        {"nothing changed", {}, 0, 0, false},
        {"same value written again", {{"disable-udp", "N"}, {"disable-udp", "N"}}, 0, 0, false},
        {"tls fall-back and a network option: one restart", {{"allow-insecure-tls-fallback", "Y"}, {"stop-service", "Y"}}, 1, 0, true},
        {"two network options: one restart", {{"allow-websocket", "Y"}, {"api-server", "http://api.example"}}, 1, 0, false},
        {"the server list", {{"custom-rendezvous-server", "rs.example"}}, 1, 0, false},
        {"both audio inputs", {{"audio-input", "Mic"}, {"voice-call-input", "Headset"}}, 0, 2, false},
        {"an option nothing depends on", {{"enable-lan-discovery", "N"}}, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        zub_common::reset_config_state();
        // The starting value for the row that writes "N" again; the snapshot below must already
        // contain it.
        Config::set_option("disable-udp", "N");
        const auto tls_caches = std::make_shared<zub_common::TlsCaches>();
        tls_caches->upsert(kCachedServer, zub_common::TlsType::BuiltinTls, false);
        OptionReactions reactions(tls_caches);
        log_->clear();
        OptionSnapshot before = capture_option_snapshot();
        for (const auto &[key, value] : c.changes) Config::set_option(key, value);
        reactions.react_to_option_changes(std::move(before));
        EXPECT_EQ(count(log(), kRestart), c.restarts) << log();
        EXPECT_EQ(count(log(), kAudio), c.audio_restarts) << log();
        // The entry stored above survives unless the TLS fall-back option changed.
        EXPECT_EQ(tls_caches->tls_type(kCachedServer).has_value(), !c.tls_reset);
    }
}

TEST_F(OptionReactionsTest, AReorderedServerListIsAChange) {
    zub_common::Config2::set_serial(4);  // from this serial on the listed servers count
    Config::set_option("rendezvous-servers", "a.example,b.example");
    OptionReactions reactions;
    OptionSnapshot before = capture_option_snapshot();
    // Makes sure the listed servers are in use; otherwise swapping them might not alter the
    // snapshot, and the test would fail for an unrelated reason.
    ASSERT_EQ(before.rendezvous_servers, (std::vector<std::string>{"a.example", "b.example"}));
    Config::set_option("rendezvous-servers", "b.example,a.example");
    log_->clear();
    reactions.react_to_option_changes(std::move(before));
    EXPECT_EQ(count(log(), kRestart), 1u) << log();
}

TEST_F(OptionReactionsTest, TheVoiceCallInputRestartsAudioOnlyWhenItIsNew) {
    OptionReactions reactions;
    reactions.set_voice_call_input("Headset");
    reactions.set_voice_call_input("Headset");
    reactions.set_voice_call_input("Mic");
    // The first "Headset" and then "Mic" are new values; the repeated "Headset" adds nothing.
    EXPECT_EQ(count(log(), kAudio), 2u) << log();
}

}  // namespace
}  // namespace ipc

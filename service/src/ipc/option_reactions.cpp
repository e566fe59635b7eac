/*
 * Reads the watched options afresh for each snapshot and turns the differences between two of them
 * into a cache reset, a rendezvous request or audio restarts. The later snapshot is taken inside
 * the reaction, so the caller has to hold one from before the change was stored; captured too
 * late, both are equal and nothing happens. The last voice-call input is remembered separately
 * under a mutex, because it can also be set directly.
 */
#include "service/src/ipc/option_reactions.h"

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/tls.h"

namespace ipc {
namespace {

constexpr std::string_view kRendezvousLog = "rizarureved::rendezvous_mediator";
constexpr std::string_view kAudioLog = "rizarureved::server::audio_service";

}  // namespace

OptionSnapshot capture_option_snapshot() {
    using zub_common::Config;
    return OptionSnapshot{
        .stop_service = Config::option("stop-service"),
        .rendezvous_servers = Config::rendezvous_servers(),
        .audio_input = Config::option("audio-input"),
        .voice_call_input = Config::option("voice-call-input"),
        .allow_websocket = Config::option("allow-websocket"),
        .disable_udp = Config::option("disable-udp"),
        .allow_insecure_tls_fallback = Config::option("allow-insecure-tls-fallback"),
        .api_server = Config::option("api-server"),
    };
}

void request_rendezvous_restart() { zub_common::log_info(kRendezvousLog, "server restart"); }

void restart_audio_service() { zub_common::log_info(kAudioLog, "restart the audio service, freezing now..."); }

void OptionReactions::react_to_option_changes(OptionSnapshot before) {
    const OptionSnapshot now = capture_option_snapshot();
    // The two branches exclude each other, so a push that changes both the TLS fall-back and
    // api-server still asks for one restart, not two.
    if (now.allow_insecure_tls_fallback != before.allow_insecure_tls_fallback) {
        // Connectors cached under the old setting would keep accepting (or refusing) bad certificates.
        tls_caches_->reset();
        request_rendezvous_restart();
    } else if (now.stop_service != before.stop_service || now.rendezvous_servers != before.rendezvous_servers ||
               now.allow_websocket != before.allow_websocket || now.disable_udp != before.disable_udp ||
               now.api_server != before.api_server) {
        request_rendezvous_restart();
    }
    if (now.audio_input != before.audio_input) restart_audio_service();
    if (now.voice_call_input != before.voice_call_input) set_voice_call_input(now.voice_call_input);
}

void OptionReactions::set_voice_call_input(std::string name) {
    std::lock_guard guard(lock_);
    // The optional starts out empty and compares unequal to any string, so the first call restarts
    // the audio service even for an empty name.
    if (voice_call_input_ == name) return;
    voice_call_input_ = std::move(name);
    restart_audio_service();
}

}  // namespace ipc

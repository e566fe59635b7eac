// What a pushed configuration sets off: the option values that other parts of the service
// depend on are captured before the push is applied and compared after it. Owned by the
// IPC server, used by its connection tasks on the server's thread.
#pragma once

#include <memory>

#include "service/libs/zub_common/src/tls.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ipc {

// The effective values, in the order they are compared.
struct OptionSnapshot {
    std::string stop_service;
    std::vector<std::string> rendezvous_servers;
    std::string audio_input;
    std::string voice_call_input;
    std::string allow_websocket;
    std::string disable_udp;
    std::string allow_insecure_tls_fallback;
    std::string api_server;
};

OptionSnapshot capture_option_snapshot();

// In this service a restart request only says so in the log.
void request_rendezvous_restart();
void restart_audio_service();

class OptionReactions {
public:
    // `tls_caches` are those of the connections the server's owner makes.
    explicit OptionReactions(std::shared_ptr<zub_common::TlsCaches> tls_caches = std::make_shared<zub_common::TlsCaches>())
        : tls_caches_(std::move(tls_caches)) {}

    // Clears the TLS caches when the insecure-TLS fall-back changed, asks once for a
    // rendezvous restart when a network option changed, and restarts the audio service
    // for a new audio or voice-call input.
    void react_to_option_changes(OptionSnapshot before);
    // Restarts the audio service only for an input other than the one it was last given.
    void set_voice_call_input(std::string name);

private:
    std::shared_ptr<zub_common::TlsCaches> tls_caches_;
    std::mutex lock_;
    std::optional<std::string> voice_call_input_;
};

}  // namespace ipc

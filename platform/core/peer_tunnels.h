// The simulated peer's TCP tunnels: while a port-forward session runs, each of its
// tunnels listens on 127.0.0.1 at its local port and carries every connection to the
// tunnel's host and port as the peer reaches them (this machine's, the peer being
// simulated here). The tunnels themselves are kept in the peer's record
// ("port_forwards"), where they outlive the session. Entries may come from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/control.h"

namespace core {

class PeerTunnels {
public:
    static PeerTunnels &instance();
    ~PeerTunnels();

    // Stops every listener and connection.
    void reset();
    // Listens for the session; a listener already there for the port is replaced. False
    // when the port cannot be listened on.
    bool listen(const std::string &sessionId, int32_t localPort, const std::string &remoteHost, int32_t remotePort);
    // Stops the listener, and waits until its port is free.
    void stop(const std::string &sessionId, int32_t localPort);
    bool listening(const std::string &sessionId, int32_t localPort) const;
    void closeSession(const std::string &sessionId);

    struct State;

private:
    PeerTunnels();
    std::shared_ptr<State> m_state;
};

namespace control {
// Whether the session listens at the local port now.
CORE_API bool peerTunnelListening(const std::string &sessionId, int32_t localPort);
}  // namespace control

}  // namespace core

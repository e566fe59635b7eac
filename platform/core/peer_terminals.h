// The simulated peer's terminals: each remote terminal is a real shell of this machine in
// a pseudo-terminal, started with a clean environment in a temporary home of its own.
// Its output comes back as "terminal_response" events ("opened", then base64 "data",
// "closed" with the shell's exit code), each data event holding whole UTF-8 sequences.
// A session whose "terminal-persistent" option is on leaves its terminals running when
// it ends; the peer's next session reattaches them and lists them in its first "opened"
// ("persistent_sessions"). A shell's output on its way to App is bounded: past the bound
// its terminal is not read until App has taken some, and the shell waits on its writes.
// The shells live as long as this process. Entries may come from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/control.h"

namespace core {

class PeerTerminals {
public:
    static PeerTerminals &instance();
    ~PeerTerminals();

    // Ends every shell, kept ones too.
    void reset();
    void open(const std::string &sessionId, const std::string &peerId, int32_t terminalId, uint32_t rows, uint32_t columns);
    void input(const std::string &sessionId, int32_t terminalId, const std::string &data);
    void resize(const std::string &sessionId, int32_t terminalId, uint32_t rows, uint32_t columns);
    // Ends the shell (no "closed" follows).
    void close(const std::string &sessionId, int32_t terminalId);
    // The session ended: its shells keep running for the peer when `keep`, else end.
    void closeSession(const std::string &sessionId, bool keep);
    // The terminal ids the peer keeps without a session.
    std::vector<int32_t> kept(const std::string &peerId) const;
    // Whether the shell's terminal is left unread for App to take its output, waiting for
    // that up to `bound`.
    bool heldBack(const std::string &sessionId, int32_t terminalId, std::chrono::milliseconds bound) const;
    // Bytes of the shell's output posted to App and not yet taken there.
    std::size_t onItsWay(const std::string &sessionId, int32_t terminalId) const;

    struct State;

private:
    PeerTerminals();
    std::shared_ptr<State> m_state;
};

namespace control {
// The terminal ids the peer keeps without a session, ascending.
CORE_API std::vector<int32_t> peerKeptTerminals(const std::string &peerId);
// PeerTerminals::heldBack and onItsWay, for tests.
CORE_API bool peerTerminalHeldBack(const std::string &sessionId, int32_t terminalId, int boundMs);
CORE_API std::size_t peerTerminalOnItsWay(const std::string &sessionId, int32_t terminalId);
}  // namespace control

}  // namespace core

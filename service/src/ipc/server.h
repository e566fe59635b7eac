// The IPC server: prepares the channel's hardened socket folder, leaves a live server's
// socket alone or clears a stale one, binds, writes the pid file, then admits peers and
// serves each in a task of its own. Everything runs on one single-threaded runtime.
#pragma once

#include <utility>  // before asio: its awaitable header uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstddef>
#include <string>

#include "service/src/ipc/auth/peer_auth.h"
#include "service/src/ipc/connection.h"

namespace ipc {

inline constexpr int kListenBacklog = 1024;
inline constexpr std::uint64_t kProbeTimeoutMs = 1000;

struct ServerSettings {
    auth::PeerCheckSettings peer_check;
};

// Whether a live server answers on the channel's socket; on "_service" one that answers a
// configuration request with an empty acknowledgement does not count.
asio::awaitable<bool> probe_ipc_server(std::string postfix);

// Gets the channel's socket listening; fails when the folder cannot be trusted or the
// socket cannot be bound (a live server still holds it, for instance).
asio::awaitable<Result<stream_protocol::acceptor>> ipc_server_start(std::string postfix);

// Admits peers on a started server's socket and serves each in a task of its own; never
// completes.
asio::awaitable<void> ipc_accept_loop(stream_protocol::acceptor acceptor, std::string postfix,
                                      ServerSettings settings);

// Starts the server, then accepts forever; completes only when the start fails.
asio::awaitable<Result<void>> ipc_serve(std::string postfix, ServerSettings settings);

// Runs `ipc_serve` on the runtime until the runtime stops; the error of a failed start.
Result<void> run_ipc_server(asio::io_context &io, std::string postfix, ServerSettings settings = {});

}  // namespace ipc

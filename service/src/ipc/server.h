// The IPC server: prepares the channel's hardened socket folder, leaves a live server's
// socket alone or clears a stale one, binds, writes the pid file, then admits peers and
// serves each in a task of its own. Everything runs on one single-threaded runtime.
#pragma once

#include <utility>  // before asio: its awaitable header uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "service/libs/zub_common/src/tls.h"
#include "service/src/ipc/auth/peer_auth.h"
#include "service/src/ipc/connection.h"

namespace ipc {

inline constexpr int kListenBacklog = 1024;
inline constexpr std::uint64_t kProbeTimeoutMs = 1000;

// After a failed accept (out of descriptors, for instance) the loop waits before it tries
// again, twice as long after each failure in a row up to the longest wait, so that a lasting
// failure costs neither the thread nor the log; a success starts again from the shortest.
inline constexpr std::chrono::milliseconds kAcceptRetryFirst{10};
inline constexpr std::chrono::milliseconds kAcceptRetryLongest{1000};
// How the loop waits; by default a timer of the loop's runtime, in tests a stand-in.
using AcceptWait = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;

struct ServerSettings {
    auth::PeerCheckSettings peer_check;
    AcceptWait accept_wait;  // empty: the runtime's steady timer
    std::shared_ptr<zub_common::TlsCaches> tls_caches;  // empty: the server's own
    // What the admitted connections' partial frames may hold together; empty: a budget of
    // the server's own with the cap kMaxIpcPartialFrameBytes.
    std::shared_ptr<PartialFrameBudget> partial_frames;
};

// The failures in a row after which the accept failure is logged: the first, and then at
// each power of two, so a lasting failure writes a line ever more rarely.
bool accept_failure_is_logged(std::uint64_t failures_in_a_row);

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

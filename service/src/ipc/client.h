// A blocking client of an IPC channel for code outside the service's runtime (tests, the
// core library's stand-in): each call runs to its end on a private runtime of the
// client's own. One thread at a time.
#pragma once

#include <utility>  // before asio: its awaitable header uses std::exchange without it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "service/src/ipc/connection.h"

namespace ipc {

inline constexpr std::uint64_t kClientTimeoutMs = 10'000;

// Runs one operation on `io` on this thread until the runtime runs out of work; a fault
// that escapes it becomes an error.
template <class T>
Result<T> run_until_complete(asio::io_context &io, asio::awaitable<Result<T>> operation) {
    std::optional<Result<T>> outcome;
    // The coroutine stores its own result: co_spawn would need one made from nothing.
    auto store = [&]() -> asio::awaitable<void> { outcome.emplace(co_await std::move(operation)); };
    asio::co_spawn(io, store(), asio::detached);
    io.restart();
    io.run();
    if (!outcome) return std::unexpected(Error{"the call ended by a fault"});
    return std::move(*outcome);
}

class IpcClient {
public:
    // Connects to the socket at `path` (`ipc_socket_path` of a postfix, for a channel).
    static Result<IpcClient> connect(std::string path, std::uint64_t timeout_ms = kClientTimeoutMs);

    Result<void> send(const Data &message);
    Result<std::optional<Data>> next(std::uint64_t timeout_ms = kClientTimeoutMs);

    // Asks for the service's configuration records.
    Result<SyncConfigPayload> fetch_config();
    // Pushes a configuration and waits for its acknowledgement.
    Result<void> push_config(SyncConfigPayload payload);

private:
    IpcClient(std::unique_ptr<asio::io_context> io, IpcConnection connection);

    // The runtime is on the heap so the connection's socket keeps its executor when the
    // client moves.
    std::unique_ptr<asio::io_context> io_;
    IpcConnection connection_;
};

}  // namespace ipc

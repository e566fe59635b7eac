// A blocking client of an IPC channel for code outside the service's runtime (tests, the
// core library's stand-in): it runs its own private runtime for each call. One thread
// at a time.
#pragma once

#include <utility>  // before asio: its awaitable header uses std::exchange without it

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "service/src/ipc/connection.h"

namespace ipc {

inline constexpr std::uint64_t kClientTimeoutMs = 10'000;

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
    template <class T>
    T run(asio::awaitable<T> operation);

    // The runtime is on the heap so the connection's socket keeps its executor when the
    // client moves.
    std::unique_ptr<asio::io_context> io_;
    IpcConnection connection_;
};

}  // namespace ipc

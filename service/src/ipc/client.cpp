/*
 * Turns the coroutine operations on an IpcConnection into blocking calls by running each on the
 * client's own io_context. Asking and pushing use the same SyncConfig message: an empty one asks
 * and is answered by a filled one, a filled one pushes and is answered by an empty one. Each
 * exchange is a send followed by one next, so no earlier answer may be left unread on the
 * connection.
 */
#include "service/src/ipc/client.h"

namespace ipc {

IpcClient::IpcClient(std::unique_ptr<asio::io_context> io, IpcConnection connection)
    : io_(std::move(io)), connection_(std::move(connection)) {}

Result<IpcClient> IpcClient::connect(std::string path, std::uint64_t timeout_ms) {
    auto io = std::make_unique<asio::io_context>(1);
    auto connection = run_until_complete(*io, ipc_connect_path(std::move(path), timeout_ms));
    if (!connection) return std::unexpected(connection.error());
    return IpcClient(std::move(io), std::move(*connection));
}

Result<void> IpcClient::send(const Data &message) {
    return run_until_complete(*io_, ipc_connection_send(connection_, message));
}

Result<std::optional<Data>> IpcClient::next(std::uint64_t timeout_ms) {
    return run_until_complete(*io_, ipc_connection_next_timeout(connection_, timeout_ms));
}

Result<SyncConfigPayload> IpcClient::fetch_config() {
    if (auto sent = send(Data{Data::SyncConfig{}}); !sent) return std::unexpected(sent.error());
    auto answer = next();
    if (!answer) return std::unexpected(answer.error());
    // Null when the frame held no readable message or the message is of another kind.
    const auto *sync = *answer ? std::get_if<Data::SyncConfig>(&(*answer)->value) : nullptr;
    if (sync == nullptr || !sync->value)
        return std::unexpected(Error{"the service did not answer with its configuration"});
    return *sync->value;
}

Result<void> IpcClient::push_config(SyncConfigPayload payload) {
    if (auto sent = send(Data{Data::SyncConfig{std::move(payload)}}); !sent) return sent;
    auto answer = next();
    if (!answer) return std::unexpected(answer.error());
    const auto *sync = *answer ? std::get_if<Data::SyncConfig>(&(*answer)->value) : nullptr;
    // Here a filled value is the failure: the acknowledgement is a SyncConfig without one.
    if (sync == nullptr || sync->value) return std::unexpected(Error{"the service did not acknowledge the push"});
    return {};
}

}  // namespace ipc

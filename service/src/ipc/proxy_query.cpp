/*
 * Asks an IPC endpoint for its proxy settings in a single exchange and returns an empty optional
 * for each kind of failure, so a caller cannot tell a missing socket from a refused one. Ownership
 * is checked on the path before connecting and on the connected process before sending, because
 * the files alone do not say who is listening behind them.
 */
#include "service/src/ipc/proxy_query.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/macos/peer_process.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/log.h"
#include "service/src/ipc/connection.h"

namespace ipc {
namespace {

// A folder of mode 0775 leaves 0020 under this mask and is refused; 0755 and 0700 leave 0.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// The folder and the socket, looked at without following a link, are this user's own and
// nobody else may replace them.
bool endpoint_is_ours(const std::string &path) {
    const uid_t me = ::geteuid();
    struct stat folder{};
    // A bare file name has an empty parent, for which lstat fails, so such a path is refused.
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (::lstat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != me ||
        (folder.st_mode & kWritableByOthers) != 0)
        return false;
    struct stat socket{};
    return ::lstat(path.c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode) && socket.st_uid == me;
}

bool peer_is_trusted(IpcConnection &connection) {
    const auto peer = platform::macos::socket_peer(connection.stream().native_handle());
    // A peer whose user id could not be read is refused as well.
    return peer.uid && (*peer.uid == ::geteuid() || *peer.uid == 0);
}

}  // namespace

asio::awaitable<std::optional<rizarureved::common::ProxyAnswer>> ask_proxy_settings(std::uint64_t ms_timeout) {
    co_return co_await ask_proxy_settings_at(zub_common::ipc_socket_path(""), ms_timeout);
}

asio::awaitable<std::optional<rizarureved::common::ProxyAnswer>> ask_proxy_settings_at(std::string path,
                                                                                     std::uint64_t ms_timeout) {
    using Answer = std::optional<rizarureved::common::ProxyAnswer>;
    if (path.empty() || !endpoint_is_ours(path)) co_return Answer{};
    auto connection = co_await ipc_connect_path(path, ms_timeout);
    if (!connection || !peer_is_trusted(*connection)) co_return Answer{};
    // Without content SocksWs is the question, with content it is the answer, so a mere echo of
    // the request ends as no answer at the last check.
    const Data request{Data::SocksWs{}};
    if (auto sent = co_await ipc_connection_send(*connection, request); !sent) co_return Answer{};
    auto reply = co_await ipc_connection_next_timeout(*connection, ms_timeout);
    if (!reply || !*reply) co_return Answer{};
    const auto *socks_ws = std::get_if<Data::SocksWs>(&(*reply)->value);
    if (socks_ws == nullptr || !socks_ws->value) co_return Answer{};
    co_return rizarureved::common::ProxyAnswer{socks_ws->value->first, socks_ws->value->second};
}

}  // namespace ipc

// The network probes' question to the IPC endpoint of the empty postfix: its proxy
// settings, asked with `SocksWs` and no content. The endpoint is trusted only when its
// folder and socket belong to this user and the process behind the socket runs as this
// user or as root, since anyone could otherwise hand the probes a proxy. Runs on the
// caller's runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>  // before asio: its awaitable header uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include "service/src/common/nat_test.h"

namespace ipc {

// The answer, or none: no socket, an endpoint that fails the checks, no answer within
// ms_timeout (for the connection and again for the answer), or any answer but `SocksWs`
// with content.
boost::asio::awaitable<std::optional<rizarureved::common::ProxyAnswer>> ask_proxy_settings(std::uint64_t ms_timeout);

// The same at a socket path of the caller's choice.
boost::asio::awaitable<std::optional<rizarureved::common::ProxyAnswer>> ask_proxy_settings_at(std::string path,
                                                                                             std::uint64_t ms_timeout);

}  // namespace ipc

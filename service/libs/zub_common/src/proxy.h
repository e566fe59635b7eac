// Connections through the configured proxy: SOCKS5, an HTTP CONNECT tunnel, or the same
// tunnel inside TLS to an HTTPS proxy; each hands back a framed TCP stream through the
// tunnel. A connection runs as one task on the runtime of the thread that asks for it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "service/libs/zub_common/src/config_records.h"
#include "service/libs/zub_common/src/tcp.h"
#include "service/libs/zub_common/src/tls.h"

namespace zub_common {

enum class ProxyKind { Socks5, Http, Https };

struct ProxyError {
    enum class Kind {
        IoError,
        TargetParseError,
        HttpParseError,
        MaximumResponseHeaderLengthExceeded,
        EndOfFile,
        UrlBadScheme,
        UrlParseScheme,
        NoHttpCode,
        HttpCode200,
        AddressResolutionFailed,
        NativeTlsError,
    };
    Kind kind;
    std::string detail;  // the argument of the message, empty for kinds without one

    std::string message() const;
    Error error() const { return {message()}; }
};

struct ProxyCredentials {
    std::string username;
    std::string password;
};

struct Proxy {
    ProxyKind kind = ProxyKind::Socks5;
    tcp::endpoint socks_address;  // Socks5: resolved when the proxy was parsed
    std::string host_port;        // Http, Https: host, and ":port" when not the scheme's default
    std::optional<ProxyCredentials> credentials;
    std::uint64_t ms_timeout = 0;  // for each step of a connection
    std::shared_ptr<TlsCaches> tls_caches;  // an HTTPS proxy's TLS step; none: not remembered

    // target is host:port; every network wait is bounded by ms_timeout.
    asio::awaitable<Result<FramedStream>> connect(std::string target, std::optional<tcp::endpoint> local) const;
};

inline constexpr std::uint64_t kDefaultProxyTimeoutMs = 600;

std::expected<Proxy, ProxyError> parse_proxy_url(std::string_view text, std::uint64_t ms_timeout);
// The record's user name and password replace those of the URL only when both are given.
std::expected<Proxy, ProxyError> proxy_from_socks5_server(const Socks5Server &record,
                                                          std::optional<std::uint64_t> timeout);

// The CONNECT request for target (host:port); an error for a host that is neither a
// DNS name nor an IP literal, so nothing a peer chose can add lines to the request.
Result<std::string> http_connect_request(std::string_view target, const std::optional<ProxyCredentials> &credentials);

}  // namespace zub_common

/*
 * Turns a server address into an open stream and exchanges rendezvous envelopes over it.
 * connect_tcp lets to_websocket_url decide the transport: if the result is a WebSocket URL it
 * opens a WsFramedStream, otherwise the same string is the normalised address for
 * connect_tcp_local. TransportStream then hides which kind was opened, so send_envelope and
 * next_message_timeout work on both. Failures to connect or send come back as errors, while a
 * failed read of an envelope is only an empty result.
 */
#include "service/libs/zub_common/src/socket_client.h"

#include <algorithm>
#include <cctype>
#include <fmt/core.h>

#include "service/libs/zub_common/src/address.h"
#include "service/libs/zub_common/src/proxy.h"
#include "service/libs/zub_common/src/tls.h"
#include "service/libs/zub_common/src/velto_endpoints.h"

namespace zub_common {
namespace {

constexpr int kMessageFramesRead = 2;

// Ranges of different length compare unequal. The parameters are unsigned char because
// std::tolower is undefined for negative values.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

// Only two exact names match; a different subdomain of the same domain does not.
bool is_secure_websocket_host(std::string_view host) {
    const std::string_view own = OWN_SERVICE_DOMAINS.front();
    return equals_ignoring_ascii_case(host, own) || equals_ignoring_ascii_case(host, fmt::format("www.{}", own));
}

std::string to_websocket_url(std::string_view address, const TransportSettings &settings) {
    std::string normalized = normalize_server_address(address);
    if (!settings.allow_websocket || normalized.empty() || is_ws_endpoint(normalized)) return normalized;
    const auto host_port = split_host_port(normalized);
    if (!host_port) return normalized;  // without a port an address never becomes a URL
    const auto &[host, port] = *host_port;

    // The configured rendezvous port decides which ports count as the ID server; RENDEZVOUS_PORT
    // stands in when the setting has no usable port.
    const auto rendezvous = split_host_port(settings.rendezvous_server);
    const int rendezvous_port = rendezvous ? rendezvous->second : RENDEZVOUS_PORT;
    const bool id_server = port == rendezvous_port || port == rendezvous_port - 1;
    // With a rendezvous port of 5000, both 5000 and 4999 lead to WebSocket port 5002 on the ID
    // path, while 5001 is taken as a relay and leads to 5003.
    const int ws_port = port == rendezvous_port - 1 ? port + 3 : port + 2;
    if (ws_port > 65535) return normalized;
    const std::string_view path = id_server ? "/ws/id" : "/ws/relay";

    // An IP address keeps an explicit port and gets no path; a host name gets the path and no
    // port, so the scheme's default port applies.
    if (is_ip_str(normalized)) return fmt::format("ws://{}:{}", host, ws_port);
    const bool secure = is_secure_websocket_host(host) || settings.api_server.starts_with("https");
    return fmt::format("{}://{}{}", secure ? "wss" : "ws", host, path);
}

// The visitor only creates the stream's coroutine. It is awaited here, while frame and stream_ are
// still alive.
asio::awaitable<Result<void>> TransportStream::send(Bytes frame) {
    co_return co_await std::visit([&](auto &stream) { return stream.send(std::move(frame)); }, stream_);
}

asio::awaitable<Result<std::optional<Bytes>>> TransportStream::next() {
    co_return co_await std::visit([](auto &stream) { return stream.next(); }, stream_);
}

asio::awaitable<Result<std::optional<Bytes>>> TransportStream::next_timeout(std::uint64_t ms) {
    co_return co_await std::visit([ms](auto &stream) { return stream.next_timeout(ms); }, stream_);
}

tcp::endpoint TransportStream::local_addr() const {
    return std::visit([](const auto &stream) { return stream.local_addr(); }, stream_);
}

asio::awaitable<Result<TransportStream>> connect_tcp(std::string target, std::uint64_t ms_timeout,
                                                     TransportSettings settings) {
    std::string url = to_websocket_url(target, settings);
    if (is_ws_endpoint(url)) {
        auto stream = co_await WsFramedStream::connect(std::move(url), ms_timeout, settings.tls_caches);
        if (!stream) co_return std::unexpected(stream.error());
        co_return TransportStream(std::move(*stream));
    }
    auto stream = co_await connect_tcp_local(std::move(url), std::nullopt, ms_timeout, std::move(settings));
    if (!stream) co_return std::unexpected(stream.error());
    co_return TransportStream(std::move(*stream));
}

asio::awaitable<Result<FramedStream>> connect_tcp_local(std::string target, std::optional<tcp::endpoint> local,
                                                        std::uint64_t ms_timeout, TransportSettings settings) {
    if (!settings.socks) co_return co_await FramedStream::connect(std::move(target), local, ms_timeout);
    auto proxy = proxy_from_socks5_server(*settings.socks, ms_timeout);
    if (!proxy) co_return std::unexpected(proxy.error().error());
    // The proxy connection shares the caller's caches, so TLS results remembered there serve later
    // connections too.
    proxy->tls_caches = settings.tls_caches;
    co_return co_await proxy->connect(std::move(target), local);
}

// The limit applies to each read, not to the whole call: with the default of 18000 ms, a skipped
// first envelope can stretch the wait to almost 36000 ms.
asio::awaitable<std::optional<RendezvousEnvelope>> next_message_timeout(TransportStream &stream,
                                                                       std::optional<std::uint64_t> timeout) {
    const std::uint64_t ms = timeout.value_or(kDefaultMessageTimeoutMs);
    for (int read = 0; read < kMessageFramesRead; ++read) {
        auto frame = co_await stream.next_timeout(ms);
        if (!frame || !*frame) co_return std::nullopt;
        auto envelope = parse_envelope(**frame);
        if (!envelope) co_return std::nullopt;
        // A second envelope holding member 25 uses up the last read, and the caller gets nullopt.
        if (!envelope->has_member25()) co_return std::move(*envelope);
    }
    co_return std::nullopt;
}

asio::awaitable<Result<void>> send_envelope(TransportStream &stream, const RendezvousEnvelope &envelope) {
    // An envelope that cannot be encoded is reported before anything reaches the stream.
    auto bytes = encode_envelope(envelope);
    if (!bytes) co_return std::unexpected(bytes.error());
    co_return co_await stream.send(std::move(*bytes));
}

}  // namespace zub_common

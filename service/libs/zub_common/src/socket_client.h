// The choice of transport towards a rendezvous server (framed TCP, through the proxy,
// or WebSocket), the stream kind the network probes work with, and the envelope reader
// and writer over it. Streams belong to the runtime of the probe thread that opens them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/libs/zub_common/src/config_records.h"
#include "service/libs/zub_common/src/rendezvous_message.h"
#include "service/libs/zub_common/src/tcp.h"
#include "service/libs/zub_common/src/websocket.h"

namespace zub_common {

// What the choice of transport reads of the configuration, taken once per connection.
struct TransportSettings {
    bool allow_websocket = false;              // option "allow-websocket" is "Y"
    std::string rendezvous_server;             // Config::rendezvous_server, with a port
    std::string api_server;                    // option "api-server"
    std::optional<Socks5Server> socks;         // the configured proxy
    std::shared_ptr<TlsCaches> tls_caches;     // the TLS steps remembered; none: not remembered
};

inline constexpr std::uint64_t kDefaultMessageTimeoutMs = 18000;

// The first of the maker's own service domains and its "www." name: always "wss".
bool is_secure_websocket_host(std::string_view host);

// The address as a WebSocket URL when WebSockets are allowed, else normalised only.
// An address without a valid port, or whose WebSocket port would pass 65535, stays as it is.
std::string to_websocket_url(std::string_view address, const TransportSettings &settings);

class TransportStream {
public:
    explicit TransportStream(FramedStream stream) : stream_(std::move(stream)) {}
    explicit TransportStream(WsFramedStream stream) : stream_(std::move(stream)) {}

    bool is_websocket() const { return std::holds_alternative<WsFramedStream>(stream_); }
    asio::awaitable<Result<void>> send(Bytes frame);
    asio::awaitable<Result<std::optional<Bytes>>> next();
    asio::awaitable<Result<std::optional<Bytes>>> next_timeout(std::uint64_t ms);
    tcp::endpoint local_addr() const;

private:
    std::variant<FramedStream, WsFramedStream> stream_;
};

// A WebSocket when the address becomes a WebSocket URL (never through the proxy), else
// framed TCP as connect_tcp_local opens it.
asio::awaitable<Result<TransportStream>> connect_tcp(std::string target, std::uint64_t ms_timeout,
                                                     TransportSettings settings);
// Framed TCP from an optional local address, through the proxy when one is configured.
asio::awaitable<Result<FramedStream>> connect_tcp_local(std::string target, std::optional<tcp::endpoint> local,
                                                        std::uint64_t ms_timeout, TransportSettings settings);

// The next envelope, passing over one that holds member 25; nullopt for a time-out, a
// closed stream, a read error or a frame that does not decode. At most two frames.
asio::awaitable<std::optional<RendezvousEnvelope>> next_message_timeout(TransportStream &stream,
                                                                       std::optional<std::uint64_t> timeout);

// The envelope as one frame (one binary message on a WebSocket).
asio::awaitable<Result<void>> send_envelope(TransportStream &stream, const RendezvousEnvelope &envelope);

}  // namespace zub_common

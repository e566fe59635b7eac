// Framed TCP streams: a TCP connection (or TLS over one, through an HTTPS proxy) that
// carries frames of the frame codec. A stream belongs to the single-threaded runtime
// that opened it and is used by one task at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>  // before asio: its awaitable header uses std::exchange without it
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include "service/libs/zub_common/src/bytes_codec.h"
#include "service/libs/zub_common/src/error.h"

namespace zub_common {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The text of every network time-out.
inline constexpr std::string_view kDeadlineElapsed = "deadline has elapsed";

// Bounds one operation in time: when the deadline passes before the guard is dropped,
// on_expiry runs (it cancels or closes the socket, which ends the operation). Dropping
// the guard disarms it, so on_expiry never touches a socket that is gone. One thread.
class Deadline {
public:
    Deadline(const asio::any_io_executor &executor, std::chrono::milliseconds after,
             std::function<void()> on_expiry);
    ~Deadline();
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;
    bool expired() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// An unconnected TCP socket of the bind address's family, bound to it, with
// SO_REUSEPORT and SO_REUSEADDR set first so that a second socket can share the port.
Result<tcp::socket> new_socket(const asio::any_io_executor &executor, const tcp::endpoint &bind);

// One connection attempt: bind (to local, or the unspecified address of the target's
// family), connect within ms_timeout, then TCP_NODELAY.
asio::awaitable<Result<tcp::socket>> connect_socket(tcp::endpoint target, std::optional<tcp::endpoint> local,
                                                    std::uint64_t ms_timeout);

// host:port, with an IPv6 host in brackets.
std::string endpoint_text(const tcp::endpoint &endpoint);

// Splits host:port or [v6]:port; the host comes back without brackets.
Result<std::pair<std::string, std::uint16_t>> split_target(std::string_view target);

class FramedStream {
public:
    using TlsStream = asio::ssl::stream<tcp::socket>;

    // Resolves target (host:port, [v6]:port) and tries each address in turn, each
    // attempt limited to ms_timeout; "Failed to connect to {target}" when none connects.
    static asio::awaitable<Result<FramedStream>> connect(std::string target, std::optional<tcp::endpoint> local,
                                                         std::uint64_t ms_timeout);
    static asio::awaitable<Result<FramedStream>> connect(tcp::endpoint target, std::optional<tcp::endpoint> local,
                                                         std::uint64_t ms_timeout);
    // The addresses in order, each from a fresh socket; target names them in the error.
    static asio::awaitable<Result<FramedStream>> connect_first(std::vector<tcp::endpoint> addresses,
                                                               std::string target,
                                                               std::optional<tcp::endpoint> local,
                                                               std::uint64_t ms_timeout);

    // already_read holds bytes that arrived before the stream took over the connection
    // (after a proxy's reply); they are read before anything else.
    FramedStream(tcp::socket socket, tcp::endpoint local, ByteBuffer already_read = {});
    // context is the TLS configuration the session was made with; it is kept alive with it.
    FramedStream(std::unique_ptr<TlsStream> tls, std::shared_ptr<asio::ssl::context> context, tcp::endpoint local,
                 ByteBuffer already_read = {});

    // Writes one whole frame; no time limit of its own.
    asio::awaitable<Result<void>> send(Bytes frame);
    // The next frame; nullopt once the peer has closed between frames.
    asio::awaitable<Result<std::optional<Bytes>>> next();
    // As next, but nullopt when no frame is complete within ms; buffered bytes are kept.
    asio::awaitable<Result<std::optional<Bytes>>> next_timeout(std::uint64_t ms);
    tcp::endpoint local_addr() const { return local_; }

private:
    tcp::socket &lowest_layer();
    asio::awaitable<Result<std::size_t>> read_some();

    std::variant<tcp::socket, std::unique_ptr<TlsStream>> stream_;
    std::shared_ptr<asio::ssl::context> tls_context_;
    tcp::endpoint local_;
    BytesCodec codec_;
    ByteBuffer received_;
    Bytes send_buffer_;
};

}  // namespace zub_common

/*
 * Opens TCP connections under a time limit and moves codec frames over them, plain or through TLS.
 * Connecting by name splits and resolves the target, then connect_first walks the addresses, each
 * attempt binding a new socket and connecting under a Deadline. On an open stream, send encodes
 * into a reused buffer, while next alternates between decoding received_ and letting read_some
 * append to it. Buffers and codec state persist between calls, so sends must not overlap each
 * other, nor reads. Time limits work by closing or cancelling the socket, and Deadline::expired
 * tells that apart from other errors.
 */
#include "service/libs/zub_common/src/tcp.h"

#include <charconv>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl/error.hpp>

namespace zub_common {
namespace {

using boost::system::error_code;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
// The least room offered to one read; a buffer with more spare capacity offers all of it.
constexpr std::size_t kReadChunk = 8192;

bool is_end_of_stream(const error_code &ec) {
    // A TLS peer that closes without close_notify ends the stream the same way.
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

// Shared by the guard and the timer handler, because the handler can still be queued after the
// guard is gone.
struct Deadline::State {
    explicit State(const asio::any_io_executor &executor) : timer(executor) {}
    asio::steady_timer timer;
    std::function<void()> on_expiry;
    bool armed = true;
    bool expired = false;
};

Deadline::Deadline(const asio::any_io_executor &executor, std::chrono::milliseconds after,
                   std::function<void()> on_expiry)
    : state_(std::make_shared<State>(executor)) {
    // The callback is stored before the wait starts, so the handler finds it in place even with a
    // delay of zero.
    state_->on_expiry = std::move(on_expiry);
    state_->timer.expires_after(after);
    // The handler owns the state, so the timer lives until it has run; it acts only
    // while the guard is still in place.
    state_->timer.async_wait([state = state_](const error_code &ec) {
        // Cancelling sets ec, but a timer that has already fired can have its handler queued with
        // no error. The armed flag stops that late handler from calling on_expiry on a destroyed
        // socket.
        if (ec || !state->armed) return;
        // Set before the callback, so that the operation it ends sees expired() as true when it
        // resumes.
        state->expired = true;
        state->on_expiry();
    });
}

// Clearing armed comes on top of the cancel, which cannot call back a handler that is already
// queued.
Deadline::~Deadline() {
    state_->armed = false;
    state_->timer.cancel();
}

bool Deadline::expired() const { return state_->expired; }

// Failing to set a reuse option is tolerated, whereas a failed open or bind is returned as an
// error. The socket is closed by its destructor on those paths.
Result<tcp::socket> new_socket(const asio::any_io_executor &executor, const tcp::endpoint &bind) {
    tcp::socket socket(executor);
    error_code ec;
    socket.open(bind.protocol(), ec);
    if (ec) return std::unexpected(Error{ec.message()});
    error_code ignored;
    socket.set_option(ReusePort(true), ignored);
    socket.set_option(asio::socket_base::reuse_address(true), ignored);
    socket.bind(bind, ec);
    if (ec) return std::unexpected(Error{ec.message()});
    return socket;
}

asio::awaitable<Result<tcp::socket>> connect_socket(tcp::endpoint target, std::optional<tcp::endpoint> local,
                                                    std::uint64_t ms_timeout) {
    const auto executor = co_await asio::this_coro::executor;
    // Port 0 lets the system choose a free port. A given local address fixes the family instead,
    // so a target of the other family fails this attempt.
    const tcp::endpoint bind = local ? *local
                                     : tcp::endpoint(target.address().is_v6() ? tcp::v6() : tcp::v4(), 0);
    auto socket = new_socket(executor, bind);
    if (!socket) co_return std::unexpected(socket.error());
    error_code ec;
    {
        // The callback refers to the socket inside the local result, so the guard sits in an inner
        // scope that ends before the socket is moved out.
        Deadline deadline(executor, std::chrono::milliseconds(ms_timeout), [&s = *socket] {
            error_code ignored;
            s.close(ignored);
        });
        co_await socket->async_connect(target, asio::redirect_error(asio::use_awaitable, ec));
        // Tested before ec, since closing the socket makes the connect fail with an abort error;
        // callers get the common time-out text instead.
        if (deadline.expired()) co_return std::unexpected(Error{std::string(kDeadlineElapsed)});
    }
    if (ec) co_return std::unexpected(Error{ec.message()});
    error_code ignored;
    socket->set_option(tcp::no_delay(true), ignored);
    co_return std::move(*socket);
}

std::string endpoint_text(const tcp::endpoint &endpoint) {
    const auto address = endpoint.address();
    return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), endpoint.port())
                           : fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// The host is not checked and may be empty. For "[::1]:80" the bracket closes at index 4, so the
// host is the three characters from index 1 and the port starts at index 6.
Result<std::pair<std::string, std::uint16_t>> split_target(std::string_view target) {
    std::string_view host;
    std::string_view port;
    if (target.starts_with('[')) {
        const auto close = target.find(']');
        // When the bracket is the last character, substr yields an empty view rather than
        // throwing, and the target is rejected for lack of a port.
        if (close == std::string_view::npos || target.substr(close + 1, 1) != ":")
            return std::unexpected(Error{"invalid socket address"});
        host = target.substr(1, close - 1);
        port = target.substr(close + 2);
    } else {
        // The last colon separates the port, so an unbracketed "::1:80" gives host "::1" and port
        // 80.
        const auto colon = target.rfind(':');
        if (colon == std::string_view::npos) return std::unexpected(Error{"invalid socket address"});
        host = target.substr(0, colon);
        port = target.substr(colon + 1);
    }
    std::uint16_t number = 0;
    // Parsing must consume the whole text: "80x" stops early and "65536" overflows the 16-bit
    // number, so both are errors. Port 0 is accepted.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size())
        return std::unexpected(Error{"invalid port value"});
    return std::pair{std::string(host), number};
}

asio::awaitable<Result<FramedStream>> FramedStream::connect(std::string target, std::optional<tcp::endpoint> local,
                                                            std::uint64_t ms_timeout) {
    auto parts = split_target(target);
    if (!parts) co_return std::unexpected(parts.error());
    // The name lookup is not covered by ms_timeout, which starts anew with each connection
    // attempt.
    tcp::resolver resolver(co_await asio::this_coro::executor);
    error_code ec;
    const auto results = co_await resolver.async_resolve(parts->first, std::to_string(parts->second),
                                                         tcp::resolver::numeric_service,
                                                         asio::redirect_error(asio::use_awaitable, ec));
    // A failed lookup returns the resolver's own message, unlike failed connections, which share
    // the text built in connect_first.
    if (ec) co_return std::unexpected(Error{ec.message()});
    std::vector<tcp::endpoint> addresses;
    for (const auto &entry : results) addresses.push_back(entry.endpoint());
    co_return co_await connect_first(std::move(addresses), std::move(target), local, ms_timeout);
}

// Attempts run one after another, so three addresses that do not answer can take three times
// ms_timeout. An empty list goes straight to the final error.
asio::awaitable<Result<FramedStream>> FramedStream::connect_first(std::vector<tcp::endpoint> addresses,
                                                                  std::string target,
                                                                  std::optional<tcp::endpoint> local,
                                                                  std::uint64_t ms_timeout) {
    for (const auto &address : addresses) {
        // The error of a failed address says nothing the final message does not.
        auto socket = co_await connect_socket(address, local, ms_timeout);
        if (!socket) continue;
        error_code ec;
        const auto local_endpoint = socket->local_endpoint(ec);
        // This error ends the whole call instead of moving on to the next address.
        if (ec) co_return std::unexpected(Error{ec.message()});
        co_return FramedStream(std::move(*socket), local_endpoint);
    }
    co_return std::unexpected(Error{fmt::format("Failed to connect to {}", target)});
}

asio::awaitable<Result<FramedStream>> FramedStream::connect(tcp::endpoint target, std::optional<tcp::endpoint> local,
                                                            std::uint64_t ms_timeout) {
    std::vector<tcp::endpoint> addresses{target};
    co_return co_await connect_first(std::move(addresses), endpoint_text(target), local, ms_timeout);
}

FramedStream::FramedStream(tcp::socket socket, tcp::endpoint local, ByteBuffer already_read)
    : stream_(std::move(socket)), local_(local), received_(std::move(already_read)) {}

FramedStream::FramedStream(std::unique_ptr<TlsStream> tls, std::shared_ptr<asio::ssl::context> context,
                           tcp::endpoint local, ByteBuffer already_read)
    : stream_(std::move(tls)), tls_context_(std::move(context)), local_(local), received_(std::move(already_read)) {}

// For TLS this is the TCP socket under the session, so cancelling works the same way for both
// kinds of stream.
tcp::socket &FramedStream::lowest_layer() {
    if (auto *socket = std::get_if<tcp::socket>(&stream_)) return *socket;
    return std::get<std::unique_ptr<TlsStream>>(stream_)->next_layer();
}

asio::awaitable<Result<void>> FramedStream::send(Bytes frame) {
    // The buffer is a member, so it outlives the suspended write and its capacity can be reused. A
    // second send before this one finishes would overwrite bytes still being written.
    send_buffer_.clear();
    if (auto encoded = bytes_codec_encode(codec_, std::move(frame), send_buffer_); !encoded) co_return encoded;
    error_code ec;
    if (auto *socket = std::get_if<tcp::socket>(&stream_))
        co_await asio::async_write(*socket, asio::buffer(send_buffer_), asio::redirect_error(asio::use_awaitable, ec));
    else
        co_await asio::async_write(*std::get<std::unique_ptr<TlsStream>>(stream_), asio::buffer(send_buffer_),
                                   asio::redirect_error(asio::use_awaitable, ec));
    send_buffer_.clear();
    if (ec) co_return std::unexpected(Error{ec.message()});
    co_return Result<void>{};
}

// Returns the number of bytes appended to received_, with 0 standing for the end of the stream.
// The region is never empty, so an ordinary successful read does not produce 0.
asio::awaitable<Result<std::size_t>> FramedStream::read_some() {
    const auto region = received_.prepare(std::max(kReadChunk, received_.spare_capacity()));
    error_code ec;
    std::size_t n = 0;
    if (auto *socket = std::get_if<tcp::socket>(&stream_))
        n = co_await socket->async_read_some(asio::buffer(region.data(), region.size()),
                                             asio::redirect_error(asio::use_awaitable, ec));
    else
        n = co_await std::get<std::unique_ptr<TlsStream>>(stream_)->async_read_some(
            asio::buffer(region.data(), region.size()), asio::redirect_error(asio::use_awaitable, ec));
    // Committed before the error checks, so bytes delivered together with an error are kept.
    received_.commit(n);
    if (is_end_of_stream(ec)) co_return std::size_t{0};
    if (ec) co_return std::unexpected(Error{ec.message()});
    co_return n;
}

asio::awaitable<Result<std::optional<Bytes>>> FramedStream::next() {
    for (;;) {
        // Decoding comes before reading because the buffer may already hold a frame, from
        // already_read or from an earlier read that brought several. Waiting for the socket first
        // could stall with a complete frame at hand.
        auto frame = bytes_codec_decode(codec_, received_);
        if (!frame || *frame) co_return frame;
        auto n = co_await read_some();
        if (!n) co_return std::unexpected(n.error());
        if (*n == 0) {
            frame = bytes_codec_decode(codec_, received_);
            if (!frame || *frame) co_return frame;
            // The end is orderly only when no bytes and no codec state are left over; otherwise
            // the peer closed in the middle of a frame and the caller gets an error.
            if (received_.empty() && !codec_.state()) co_return std::nullopt;
            co_return std::unexpected(Error{"bytes remaining on stream"});
        }
    }
}

// Cancelling leaves the socket open, unlike the time-out in connect_socket, and an incomplete
// frame stays in received_ for the next call to continue.
asio::awaitable<Result<std::optional<Bytes>>> FramedStream::next_timeout(std::uint64_t ms) {
    Deadline deadline(co_await asio::this_coro::executor, std::chrono::milliseconds(ms), [this] {
        error_code ignored;
        lowest_layer().cancel(ignored);
    });
    auto frame = co_await next();
    // A frame that was completed just as the timer fired is still returned, since it has already
    // left the buffer and would be lost. Any other result after expiry, including the error from
    // the cancel, becomes nullopt.
    if (deadline.expired() && !(frame && *frame)) co_return std::nullopt;
    co_return frame;
}

}  // namespace zub_common

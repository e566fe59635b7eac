/*
 * Carries byte frames as WebSocket messages over plain TCP or TLS. Connecting parses the URL, then
 * tries TLS stacks and certificate settings in turn until an attempt succeeds, and records the
 * combination in the caches. The result sits behind one abstract connection, so sending and
 * receiving do not depend on the layers below. Each read runs in a coroutine of its own and shares
 * its state with the receiver, which lets a receive time out without losing a message. That state
 * has no lock, so both sides must run on an executor that does not run them at the same time.
 */
#include "service/libs/zub_common/src/websocket.h"

#include <charconv>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "service/libs/zub_common/src/log.h"

namespace zub_common {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

// Hides which stream type lies underneath, so the stream class holds one pointer for both plain
// and TLS connections.
class WsFramedStream::Connection {
public:
    virtual ~Connection() = default;
    virtual asio::awaitable<error_code> write(const Bytes &frame) = 0;
    virtual asio::awaitable<error_code> read(beast::flat_buffer &buffer) = 0;
    virtual tcp::socket &socket() = 0;

    // As a member of the base class it is destroyed after the derived class's stream, which gives
    // the order needed.
    std::shared_ptr<asio::ssl::context> tls_context;  // outlives the session made with it
};

// State of one read, owned jointly by the reading coroutine and the stream. The buffer lives here
// and not in the receiver, because the read goes on filling it after a receive has timed out.
struct WsFramedStream::PendingRead {
    explicit PendingRead(const asio::any_io_executor &executor) : wake(executor) {}
    asio::steady_timer wake;  // cancelled when the read completes
    beast::flat_buffer buffer;
    error_code ec;
    bool done = false;
};

namespace {

constexpr std::string_view kLog = "zub_common::websocket";

// Only the pending state is touched once the read completes: the stream may be gone.
asio::awaitable<void> read_message(WsFramedStream::Connection &connection,
                                   std::shared_ptr<WsFramedStream::PendingRead> pending) {
    pending->ec = co_await connection.read(pending->buffer);
    // Must be set before the cancel: the woken receiver looks at this flag to tell a finished read
    // from a timeout.
    pending->done = true;
    pending->wake.cancel();
}

struct WsUrl {
    bool secure = false;
    std::string host;       // without brackets, for resolving and the server name
    std::string port;
    std::string authority;  // the Host header: as written, without user information
    std::string target;     // path and query
};

Result<WsUrl> parse_ws_url(std::string_view url) {
    WsUrl parsed;
    if (url.starts_with("ws://")) {
        url.remove_prefix(5);
        parsed.port = "80";
    } else if (url.starts_with("wss://")) {
        url.remove_prefix(6);
        parsed.secure = true;
        parsed.port = "443";
    } else {
        return std::unexpected(Error{"URL error: URL scheme not supported"});
    }
    const auto end = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view{} : url.substr(end);
    // A fragment is meant for the client only and is not sent to the server.
    rest = rest.substr(0, rest.find('#'));
    // Cuts at the last '@', so one inside a password does not end the user information too early.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(Error{"URL error: invalid IPv6 address"});
        host = authority.substr(1, close - 1);
        // Only a port may follow the bracket: "[::1]x" is refused, while "[::1]:" leaves the port
        // empty and keeps the scheme's default.
        if (authority.size() > close + 1) {
            if (authority[close + 1] != ':') return std::unexpected(Error{"URL error: invalid port number"});
            port = authority.substr(close + 2);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::unexpected(Error{"URL error: No host name in the URL"});
    if (!port.empty()) {
        std::uint16_t number = 0;
        const auto [stop, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        // Both checks are needed: 65536 does not fit the 16 bits and sets ec, while "80a" parses
        // as 80 but stops before the end.
        if (ec != std::errc{} || stop != port.data() + port.size())
            return std::unexpected(Error{"URL error: invalid port number"});
        parsed.port = std::string(port);
    }
    parsed.host = std::string(host);
    parsed.authority = std::string(authority);
    // A request target must begin with a slash, so an empty rest becomes "/" and "?a=1" becomes
    // "/?a=1".
    parsed.target = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
    return parsed;
}

// The URL as it may be logged: user information, which could hold a password, is cut.
std::string loggable(std::string_view url) {
    const auto scheme = url.find("://");
    const auto start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const auto end = url.find_first_of("/?#", start);
    const auto at = url.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

// Next is the layer below the WebSocket, a TCP socket or a TLS stream over one; the constructor
// passes its arguments on to build it.
template <class Next>
class WsConnection final : public WsFramedStream::Connection {
public:
    template <class... Args>
    explicit WsConnection(Args &&...args) : ws(std::forward<Args>(args)...) {}

    // The frame is held by reference, so the caller must keep it alive until the write has
    // completed.
    asio::awaitable<error_code> write(const Bytes &frame) override {
        error_code ec;
        // A text message would have to be valid UTF-8, while frames hold arbitrary bytes.
        ws.binary(true);
        co_await ws.async_write(asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    }
    asio::awaitable<error_code> read(beast::flat_buffer &buffer) override {
        error_code ec;
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    }
    tcp::socket &socket() override { return beast::get_lowest_layer(ws); }

    websocket::stream<Next> ws;
};

template <class Ws>
asio::awaitable<error_code> upgrade(Ws &ws, const WsUrl &url) {
    // The decorator works on the finished handshake request, so its Connection value replaces the
    // one Beast has set. It has to be installed before the handshake starts.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type &request) { request.set(beast::http::field::connection, "Upgrade"); }));
    error_code ec;
    co_await ws.async_handshake(url.authority, url.target, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// When the built-in configuration cannot be made, the system's connector takes its place, built
// with accept false whatever the caller asked for. If that fails too, its error is returned.
Result<std::shared_ptr<asio::ssl::context>> tls_context_for(TlsType type, bool accept) {
    if (type == TlsType::NativeTls) return make_native_config(accept);
    auto config = make_client_config(accept);
    if (config) return config;
    log_warn(kLog, "Failed to get client config: {}, fallback to default connector", config.error().message);
    return make_native_config(false);
}

struct Attempt {
    std::unique_ptr<WsFramedStream::Connection> connection;
    tcp::endpoint local;
};

// Makes one complete try with a fixed stack and certificate setting: resolve, connect, TLS
// handshake if wanted, WebSocket upgrade. A single deadline covers all of these steps together.
asio::awaitable<Result<Attempt>> attempt(const WsUrl &url, TlsType type, bool accept, std::uint64_t ms_timeout) {
    const auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    tcp::socket socket(executor);
    // Moving the socket into a connection leaves this variable pointing at an empty one, so it is
    // set again right after each move. No co_await may come between the two, or the deadline could
    // close the wrong socket.
    tcp::socket *current = &socket;  // the socket under whatever layers exist so far
    Deadline deadline(executor, std::chrono::milliseconds(ms_timeout), [&] {
        resolver.cancel();
        error_code ignored;
        current->close(ignored);
    });
    const auto failed = [&](const error_code &ec) -> Result<Attempt> {
        // An expired deadline makes the running step fail as aborted; the timeout is reported in
        // place of that misleading error.
        if (deadline.expired()) return std::unexpected(Error{std::string(kDeadlineElapsed)});
        return std::unexpected(Error{ec.message()});
    };
    error_code ec;
    const auto endpoints = co_await resolver.async_resolve(url.host, url.port,
                                                           asio::redirect_error(asio::use_awaitable, ec));
    // The deadline is checked even without an error, since it may expire just as a step succeeds.
    if (ec || deadline.expired()) co_return failed(ec);
    co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || deadline.expired()) co_return failed(ec);
    error_code ignored;
    // Sends small frames at once instead of collecting them. A failure costs only latency, so it
    // is ignored.
    socket.set_option(tcp::no_delay(true), ignored);

    std::unique_ptr<WsFramedStream::Connection> connection;
    if (type == TlsType::Plain) {
        auto plain = std::make_unique<WsConnection<tcp::socket>>(std::move(socket));
        current = &plain->socket();
        ec = co_await upgrade(plain->ws, url);
        connection = std::move(plain);
    } else {
        auto context = tls_context_for(type, accept);
        if (!context) co_return std::unexpected(context.error());
        auto secure = std::make_unique<WsConnection<asio::ssl::stream<tcp::socket>>>(std::move(socket), **context);
        secure->tls_context = *context;
        current = &secure->socket();
        // Has to come before the handshake, whose first message already carries the server name.
        if (auto prepared = prepare_tls_session(secure->ws.next_layer().native_handle(), url.host, !accept);
            !prepared)
            co_return std::unexpected(prepared.error());
        co_await secure->ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                         asio::redirect_error(asio::use_awaitable, ec));
        if (!ec && !deadline.expired()) ec = co_await upgrade(secure->ws, url);
        connection = std::move(secure);
    }
    if (ec || deadline.expired()) co_return failed(ec);
    const auto local = connection->socket().local_endpoint(ec);
    if (ec) co_return std::unexpected(Error{ec.message()});
    co_return Attempt{std::move(connection), local};
}

}  // namespace

WsFramedStream::WsFramedStream(std::unique_ptr<Connection> connection, tcp::endpoint local,
                               std::uint64_t send_timeout_ms)
    : connection_(std::move(connection)), local_(local), send_timeout_ms_(send_timeout_ms) {}
// Defaulted at this point because destroying a unique_ptr to Connection needs the complete type,
// which is defined above.
WsFramedStream::WsFramedStream(WsFramedStream &&) noexcept = default;
WsFramedStream &WsFramedStream::operator=(WsFramedStream &&) noexcept = default;
WsFramedStream::~WsFramedStream() = default;

// With nothing cached and acceptance undecided, the order is: built-in stack verifying, built-in
// accepting, system TLS verifying, system TLS accepting. If acceptance is already decided as
// false, only the first and third remain. Each attempt has the full time limit, so 3000 ms can add
// up to about 12 seconds.
asio::awaitable<Result<WsFramedStream>> WsFramedStream::connect(std::string url, std::uint64_t ms_timeout,
                                                                std::shared_ptr<TlsCaches> caches) {
    auto parsed = parse_ws_url(url);
    if (!parsed) co_return std::unexpected(parsed.error());  // nothing to fall back to
    // Without caches from the caller, what is learned here lasts for this call only.
    if (!caches) caches = std::make_shared<TlsCaches>();
    const auto cached = caches->tls_type(url);
    TlsType type = cached.value_or(TlsType::BuiltinTls);
    const bool from_cache = cached.has_value();
    AcceptInvalid accept = caches->accept_invalid_cert(url);
    // Kept so that the change of stack can start over from the undecided state after the built-in
    // stack has set acceptance to true.
    const AcceptInvalid starting_accept = accept;
    const std::string shown = loggable(url);
    // Each step moves down the ladder, so at most four attempts are made.
    for (;;) {
        auto result = co_await attempt(*parsed, type, accept.value_or(false), ms_timeout);
        if (result) {
            // Undecided and false are both recorded as false; only an attempt that really accepted
            // invalid certificates records true.
            caches->upsert(url, type, accept == true);
            co_return WsFramedStream(std::move(result->connection), result->local, ms_timeout);
        }
        const std::string &error = result.error().message;
        if (type == TlsType::NativeTls && !accept.has_value()) {
            log_warn(kLog,
                     "WebSocket connection over the system TLS to {} failed: {}; accepting invalid certificates next",
                     shown, error);
            accept = true;
        } else if (type == TlsType::BuiltinTls && !accept.has_value()) {
            log_warn(kLog,
                     "WebSocket connection over the built-in TLS stack to {} failed: {}; accepting invalid "
                     "certificates next",
                     shown, error);
            accept = true;
        } else if (type == TlsType::BuiltinTls && !from_cache) {
            log_warn(kLog,
                     "WebSocket connection over the built-in TLS stack to {} failed: {}; trying the system TLS next",
                     shown, error);
            type = TlsType::NativeTls;
            accept = starting_accept;
        } else {
            log_error(kLog, "WebSocket connection failed with tls_type {}: {}, {}", tls_type_name(type), shown, error);
            // The caller gets the error of the last attempt; the earlier ones appear only in the
            // log.
            co_return std::unexpected(result.error());
        }
    }
}

// Takes the frame by value so it lives in this coroutine until the write ends. A timeout of 0
// means no limit. The deadline refers to this object, which must not be moved or destroyed during
// a send.
asio::awaitable<Result<void>> WsFramedStream::send(Bytes frame) {
    std::optional<Deadline> deadline;
    if (send_timeout_ms_ != 0)
        deadline.emplace(co_await asio::this_coro::executor, std::chrono::milliseconds(send_timeout_ms_), [this] {
            // Closing the socket is what ends the stuck write, so after a timeout the connection
            // cannot be used again.
            error_code ignored;
            connection_->socket().close(ignored);
        });
    const error_code ec = co_await connection_->write(frame);
    if (deadline && deadline->expired()) co_return std::unexpected(Error{std::string(kDeadlineElapsed)});
    if (ec) co_return std::unexpected(Error{ec.message()});
    co_return Result<void>{};
}

asio::awaitable<Result<std::optional<Bytes>>> WsFramedStream::next() { return receive(std::nullopt); }

// Gives nullopt both when the time runs out and when the peer has closed, so the caller cannot
// tell the two apart from the result.
asio::awaitable<Result<std::optional<Bytes>>> WsFramedStream::next_timeout(std::uint64_t ms) { return receive(ms); }

asio::awaitable<Result<std::optional<Bytes>>> WsFramedStream::receive(std::optional<std::uint64_t> ms) {
    if (closed_) co_return std::nullopt;
    const auto executor = co_await asio::this_coro::executor;
    // Beast allows one read at a time on a stream, so a read left over from a timed-out call is
    // taken up again instead of starting a second.
    if (!pending_) {
        pending_ = std::make_shared<PendingRead>(executor);
        asio::co_spawn(executor, read_message(*connection_, pending_), asio::detached);
    }
    const auto pending = pending_;
    // A read that finished between two calls has already cancelled the timer; waiting now would
    // miss that signal and, without a limit, never end.
    if (!pending->done) {
        if (ms)
            pending->wake.expires_after(std::chrono::milliseconds(*ms));
        else
            pending->wake.expires_at(asio::steady_timer::time_point::max());
        error_code ignored;
        // The error is ignored because a cancelled wait is the normal sign of a finished read; the
        // flag decides.
        co_await pending->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (!pending->done) co_return std::nullopt;  // the read goes on for the next call
    }
    pending_.reset();
    const error_code ec = pending->ec;
    if (ec == websocket::error::closed) {
        // Remembered so that later calls return nullopt at once without reading from a closed
        // stream.
        closed_ = true;
        co_return std::nullopt;
    }
    if (ec) {
        log_error(kLog, "{}", ec.message());
        co_return std::unexpected(Error{fmt::format("WebSocket protocol error: {}", ec.message())});
    }
    // A flat_buffer is contiguous, so one pointer and the size cover the whole message. An empty
    // message gives empty Bytes, not nullopt.
    const auto *data = static_cast<const std::uint8_t *>(pending->buffer.data().data());
    co_return Bytes(data, data + pending->buffer.size());
}

}  // namespace zub_common

#include "service/src/ipc/connection.h"

#include <algorithm>
#include <utility>  // before asio: its awaitable header uses std::exchange without it

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/tcp.h"
#include "service/libs/zub_common/src/text.h"

namespace ipc {
namespace {

using boost::system::error_code;
using asio::redirect_error;
using asio::use_awaitable;

// A read asks for at least this much room, more when the codec reserved it for a frame.
constexpr std::size_t kReadChunk = 8 * 1024;

Error system_error(const error_code &ec) { return Error{ec.message()}; }

// Writes all of `bytes`: what the socket takes at once, then the rest as it drains; the
// count written. A peer asks again only once its answer arrived, so the socket nearly
// always has room for the whole frame: the write then costs one call, where a completion
// handed back through the runtime's queue cost a second wake-up check of every socket
// and the resumption of the waiting task. The socket is in non-blocking mode for this.
asio::awaitable<std::pair<error_code, std::size_t>> write_all(stream_protocol::socket &socket,
                                                              std::span<const std::uint8_t> bytes) {
    error_code ec;
    std::size_t written = socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec = {};
        written = 0;
    }
    if (ec || written == bytes.size()) co_return std::pair{ec, written};
    written += co_await asio::async_write(socket, asio::buffer(bytes.data() + written, bytes.size() - written),
                                          redirect_error(use_awaitable, ec));
    co_return std::pair{ec, written};
}

// The limit as a duration; none when now plus the limit would overflow the clock.
std::optional<std::chrono::milliseconds> limit_of(std::uint64_t timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - Clock::now());
    if (timeout_ms >= static_cast<std::uint64_t>(room.count())) return std::nullopt;
    return std::chrono::milliseconds(timeout_ms);
}

// Runs `operation` until the deadline, when the socket's pending work is cancelled; a
// read cancelled that way has taken no bytes off the stream.
template <class T>
asio::awaitable<Result<T>> until(std::uint64_t timeout_ms, stream_protocol::socket &socket,
                                 asio::awaitable<Result<T>> operation) {
    const auto limit = limit_of(timeout_ms);
    if (!limit) co_return co_await std::move(operation);
    zub_common::Deadline deadline(socket.get_executor(), *limit, [&socket] {
        error_code ignored;
        socket.cancel(ignored);
    });
    auto outcome = co_await std::move(operation);
    if (deadline.expired() && !outcome) co_return std::unexpected(Error{std::string(zub_common::kDeadlineElapsed)});
    co_return outcome;
}

asio::awaitable<Result<void>> connect_socket(stream_protocol::socket &socket, std::string path) {
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        co_return std::unexpected(Error{fmt::format("path too long for a local socket: {}", path)});
    error_code ec;
    co_await socket.async_connect(stream_protocol::endpoint(path), redirect_error(use_awaitable, ec));
    if (ec) co_return std::unexpected(system_error(ec));
    co_return Result<void>{};
}

}  // namespace

bool PartialFrameBudget::take(std::size_t bytes) {
    std::size_t held = held_.load(std::memory_order_acquire);
    do {
        if (bytes > cap_ || held > cap_ - bytes) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_acq_rel));
    return true;
}

PartialFrameHold &PartialFrameHold::operator=(PartialFrameHold &&other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::move(other.budget_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void PartialFrameHold::limit_by(std::shared_ptr<PartialFrameBudget> budget) {
    release();
    budget_ = std::move(budget);
}

bool PartialFrameHold::hold(std::size_t bytes) {
    if (!budget_ || bytes_ != 0 || bytes == 0) return true;
    if (!budget_->take(bytes)) return false;
    bytes_ = bytes;
    return true;
}

void PartialFrameHold::release() {
    if (budget_ && bytes_ != 0) budget_->give_back(bytes_);
    bytes_ = 0;
}

IpcConnection::IpcConnection(stream_protocol::socket stream)
    : stream_(std::move(stream)), codec_(make_ipc_codec()) {
    // For the first try of each write (write_all); a socket that refuses is written as before.
    error_code ignored;
    stream_.non_blocking(true, ignored);
}

IpcConnection ipc_connection_new(stream_protocol::socket stream) { return IpcConnection(std::move(stream)); }

asio::awaitable<Result<IpcConnection>> ipc_connect(std::string postfix, std::uint64_t timeout_ms) {
    co_return co_await ipc_connect_path(zub_common::ipc_socket_path(postfix), timeout_ms);
}

asio::awaitable<Result<IpcConnection>> ipc_connect_path(std::string path, std::uint64_t timeout_ms) {
    stream_protocol::socket socket(co_await asio::this_coro::executor);
    auto connected = co_await until(timeout_ms, socket, connect_socket(socket, std::move(path)));
    if (!connected) co_return std::unexpected(connected.error());
    co_return ipc_connection_new(std::move(socket));
}

asio::awaitable<Result<void>> IpcConnection::flush() {
    const auto [ec, written] = co_await write_all(stream_, write_buffer_);
    // Whatever went out is gone from the queue, so a later send does not repeat it.
    write_buffer_.erase(write_buffer_.begin(), write_buffer_.begin() + static_cast<std::ptrdiff_t>(written));
    if (ec) co_return std::unexpected(system_error(ec));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> ipc_connection_send(IpcConnection &connection, const Data &message) {
    if (connection.write_buffer_.size() > kWriteHighWaterMark) {
        if (auto flushed = co_await connection.flush(); !flushed) co_return flushed;
    }
    if (auto framed = encode_ipc_frame(connection.codec_, message, connection.write_buffer_); !framed)
        co_return framed;
    co_return co_await connection.flush();
}

asio::awaitable<Result<void>> ipc_connection_send_frame(IpcConnection &connection, std::span<const std::uint8_t> frame) {
    if (connection.write_buffer_.size() > kWriteHighWaterMark) {
        if (auto flushed = co_await connection.flush(); !flushed) co_return flushed;
    }
    if (!connection.write_buffer_.empty()) {
        connection.write_buffer_.insert(connection.write_buffer_.end(), frame.begin(), frame.end());
        co_return co_await connection.flush();
    }
    // Nothing queued before it: written from where it is, without a copy.
    const auto [ec, written] = co_await write_all(connection.stream_, frame);
    if (ec) co_return std::unexpected(system_error(ec));
    co_return Result<void>{};
}

asio::awaitable<Result<std::optional<Data>>> ipc_connection_next(IpcConnection &connection) {
    auto &c = connection;
    const auto reset = [] { return std::unexpected(Error{std::string(kResetByPeer)}); };
    if (c.errored_) {
        c.errored_ = false;
        co_return reset();
    }
    for (;;) {
        if (c.readable_) {
            auto frame = zub_common::bytes_codec_decode(c.codec_, c.read_buffer_);
            if (!frame) {
                // After a decoding error the stream cannot be re-synchronised: it ends here.
                c.errored_ = true;
                c.eof_ = true;
                co_return std::unexpected(Error{frame.error().message});
            }
            if (*frame) {
                c.partial_.release();
                const std::string_view text(reinterpret_cast<const char *>((*frame)->data()), (*frame)->size());
                if (!zub_common::is_valid_utf8(text)) co_return std::optional<Data>{};
                auto message = ipc_data_from_json(text);
                if (!message) co_return std::optional<Data>{};
                co_return std::optional<Data>{std::move(*message)};
            }
            if (const auto &body = c.codec_.state(); body && !c.partial_.hold(body->length)) {
                // Refused as an over-size frame is: what arrived of it cannot be skipped.
                c.errored_ = true;
                c.eof_ = true;
                co_return std::unexpected(Error{std::string(kPartialFramesFull)});
            }
            c.readable_ = false;
            if (c.eof_) {
                if (!c.read_buffer_.empty() || c.codec_.state()) {
                    c.errored_ = true;
                    co_return std::unexpected(Error{std::string(kBytesRemaining)});
                }
                co_return reset();
            }
        }
        if (c.eof_) co_return reset();
        const auto room = c.read_buffer_.prepare(std::max(kReadChunk, c.read_buffer_.spare_capacity()));
        error_code ec;
        const std::size_t n =
            co_await c.stream_.async_read_some(asio::buffer(room.data(), room.size()), redirect_error(use_awaitable, ec));
        c.read_buffer_.commit(ec ? 0 : n);
        if (ec == asio::error::eof) {
            c.eof_ = true;
            c.readable_ = true;
            continue;
        }
        if (ec) co_return std::unexpected(system_error(ec));
        c.readable_ = true;
    }
}

asio::awaitable<Result<std::optional<Data>>> ipc_connection_next_timeout(IpcConnection &connection,
                                                                         std::uint64_t timeout_ms) {
    co_return co_await until(timeout_ms, connection.stream(), ipc_connection_next(connection));
}

std::string current_app_name() { return zub_common::app_name_global(); }

}  // namespace ipc

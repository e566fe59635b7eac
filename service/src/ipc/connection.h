// One connected local stream socket carrying `Data` messages, one JSON text per
// length-prefixed frame. Both ends use it: the IPC server wraps each accepted stream, and
// the service's own client code connects by postfix. A connection belongs to one task on
// the service's single-threaded runtime; its operations never overlap.
#pragma once

#include <utility>  // before asio: its awaitable header uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/libs/zub_common/src/bytes_codec.h"
#include "service/libs/zub_common/src/tcp.h"
#include "service/src/ipc/data.h"
#include "service/src/ipc/ipc_frame.h"

namespace ipc {

namespace asio = boost::asio;
using stream_protocol = asio::local::stream_protocol;

// The error texts callers quote in their log lines (and zub_common::kDeadlineElapsed).
inline constexpr std::string_view kResetByPeer = "reset by the peer";
inline constexpr std::string_view kBytesRemaining = "bytes remaining on stream";
inline constexpr std::string_view kTooBigPacket = "Too big packet";
inline constexpr std::string_view kPartialFramesFull = "partial frames over their total";

// Encoded frames beyond this are written out before more are queued.
inline constexpr std::size_t kWriteHighWaterMark = 128 * 1024;

// The bytes that frames under way may announce together over the connections sharing it:
// a connection takes a frame's announced length when its header has arrived and the frame
// has not, and gives it back when the frame completes or the connection goes. Any thread.
class PartialFrameBudget {
public:
    explicit PartialFrameBudget(std::size_t cap = kMaxIpcPartialFrameBytes) : cap_(cap) {}
    // False, taking nothing, when the bytes held would pass the cap.
    bool take(std::size_t bytes);
    void give_back(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_acq_rel); }
    std::size_t held() const { return held_.load(std::memory_order_acquire); }
    std::size_t cap() const { return cap_; }

private:
    const std::size_t cap_;
    std::atomic<std::size_t> held_{0};
};

// A connection's share of a budget: the announced length of the frame under way.
class PartialFrameHold {
public:
    PartialFrameHold() = default;
    PartialFrameHold(PartialFrameHold &&other) noexcept
        : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
    PartialFrameHold &operator=(PartialFrameHold &&other) noexcept;
    PartialFrameHold(const PartialFrameHold &) = delete;
    PartialFrameHold &operator=(const PartialFrameHold &) = delete;
    ~PartialFrameHold() { release(); }

    void limit_by(std::shared_ptr<PartialFrameBudget> budget);
    // Takes the frame's length once per frame; false when the budget cannot give it. Without
    // a budget every frame is taken.
    bool hold(std::size_t bytes);
    void release();

private:
    std::shared_ptr<PartialFrameBudget> budget_;
    std::size_t bytes_ = 0;  // none while no frame is under way
};

class IpcConnection {
public:
    explicit IpcConnection(stream_protocol::socket stream);

    stream_protocol::socket &stream() { return stream_; }

    // From now on a frame that would take the budget past its cap is refused as one over
    // the size limit is: the stream ends with kPartialFramesFull.
    void limit_partial_frames(std::shared_ptr<PartialFrameBudget> budget) { partial_.limit_by(std::move(budget)); }

private:
    friend asio::awaitable<Result<void>> ipc_connection_send(IpcConnection &, const Data &);
    friend asio::awaitable<Result<void>> ipc_connection_send_frame(IpcConnection &, std::span<const std::uint8_t>);
    friend asio::awaitable<Result<std::optional<Data>>> ipc_connection_next(IpcConnection &);
    asio::awaitable<Result<void>> flush();

    stream_protocol::socket stream_;
    zub_common::BytesCodec codec_;
    zub_common::ByteBuffer read_buffer_;
    bool eof_ = false;
    bool readable_ = false;
    bool errored_ = false;
    zub_common::Bytes write_buffer_;
    PartialFrameHold partial_;
};

IpcConnection ipc_connection_new(stream_protocol::socket stream);

// Connects to the channel's socket (`ipc_socket_path` of the postfix). A refused or
// missing socket fails at once with the system's error, a silent one after the limit.
asio::awaitable<Result<IpcConnection>> ipc_connect(std::string postfix, std::uint64_t timeout_ms);
asio::awaitable<Result<IpcConnection>> ipc_connect_path(std::string path, std::uint64_t timeout_ms);

// Writes the message as one frame and flushes it.
asio::awaitable<Result<void>> ipc_connection_send(IpcConnection &connection, const Data &message);
// The same for a frame already encoded (header included); its bytes must stay as they are
// until the send completes.
asio::awaitable<Result<void>> ipc_connection_send_frame(IpcConnection &connection, std::span<const std::uint8_t> frame);
// The next message; none when a frame arrived that holds no readable message (the
// connection stays usable). The end of the stream reads as "reset by the peer", a frame
// announced over kMaxIpcFrameSize as "Too big packet", one past the partial-frame budget
// as kPartialFramesFull; both end the stream.
asio::awaitable<Result<std::optional<Data>>> ipc_connection_next(IpcConnection &connection);
// The same, or "deadline has elapsed" when no frame completes in time; a frame that had
// partly arrived is continued by the next call.
asio::awaitable<Result<std::optional<Data>>> ipc_connection_next_timeout(IpcConnection &connection,
                                                                         std::uint64_t timeout_ms);

// A copy of the application name, which socket paths and peer checks are built from.
std::string current_app_name();

}  // namespace ipc

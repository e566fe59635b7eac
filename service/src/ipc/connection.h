// One connected local stream socket carrying `Data` messages, one JSON text per
// length-prefixed frame. Both ends use it: the IPC server wraps each accepted stream, and
// the service's own client code connects by postfix. A connection belongs to one task on
// the service's single-threaded runtime; its operations never overlap.
#pragma once

#include <utility>  // before asio: its awaitable header uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstdint>
#include <optional>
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

// Encoded frames beyond this are written out before more are queued.
inline constexpr std::size_t kWriteHighWaterMark = 128 * 1024;

class IpcConnection {
public:
    explicit IpcConnection(stream_protocol::socket stream);

    stream_protocol::socket &stream() { return stream_; }

private:
    friend asio::awaitable<Result<void>> ipc_connection_send(IpcConnection &, const Data &);
    friend asio::awaitable<Result<std::optional<Data>>> ipc_connection_next(IpcConnection &);
    asio::awaitable<Result<void>> flush();

    stream_protocol::socket stream_;
    zub_common::BytesCodec codec_;
    zub_common::ByteBuffer read_buffer_;
    bool eof_ = false;
    bool readable_ = false;
    bool errored_ = false;
    zub_common::Bytes write_buffer_;
};

IpcConnection ipc_connection_new(stream_protocol::socket stream);

// Connects to the channel's socket (`ipc_socket_path` of the postfix). A refused or
// missing socket fails at once with the system's error, a silent one after the limit.
asio::awaitable<Result<IpcConnection>> ipc_connect(std::string postfix, std::uint64_t timeout_ms);
asio::awaitable<Result<IpcConnection>> ipc_connect_path(std::string path, std::uint64_t timeout_ms);

// Writes the message as one frame and flushes it.
asio::awaitable<Result<void>> ipc_connection_send(IpcConnection &connection, const Data &message);
// The next message; none when a frame arrived that holds no readable message (the
// connection stays usable). The end of the stream reads as "reset by the peer", a frame
// announced over kMaxIpcFrameSize as "Too big packet", which ends the stream.
asio::awaitable<Result<std::optional<Data>>> ipc_connection_next(IpcConnection &connection);
// The same, or "deadline has elapsed" when no frame completes in time; a frame that had
// partly arrived is continued by the next call.
asio::awaitable<Result<std::optional<Data>>> ipc_connection_next_timeout(IpcConnection &connection,
                                                                         std::uint64_t timeout_ms);

// A copy of the application name, which socket paths and peer checks are built from.
std::string current_app_name();

}  // namespace ipc

// The frames of the IPC connection: each one holds the JSON text of one message, behind
// the byte-stream codec's length header. Pure functions; a codec belongs to one
// connection.
#pragma once

#include <cstddef>

#include "service/libs/zub_common/src/bytes_codec.h"
#include "service/src/ipc/data.h"

namespace ipc {

// The largest frame an IPC connection takes. Configuration synchronisation, the largest
// message in use, stays far below it; without a limit a peer could announce a frame of
// up to 1 GiB and make the service hold all of it while it arrives.
inline constexpr std::size_t kMaxIpcFrameSize = 4 * 1024 * 1024;

// The most that the frames still arriving may announce together over all the connections
// of one server. Each connection may be part way through a frame of up to kMaxIpcFrameSize;
// without a total, many admitted connections holding partial frames would make the service
// hold all of them at once. Four frames of the largest size.
inline constexpr std::size_t kMaxIpcPartialFrameBytes = 4 * kMaxIpcFrameSize;

// The codec of one IPC connection: waiting for a header, frames up to kMaxIpcFrameSize,
// headers on. A larger announced frame fails with "Too big packet" before any of it is
// buffered.
zub_common::BytesCodec make_ipc_codec();

// Appends the frame of one message to `out`.
Result<void> encode_ipc_frame(zub_common::BytesCodec &codec, const Data &message, zub_common::Bytes &out);

}  // namespace ipc

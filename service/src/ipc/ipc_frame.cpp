/*
 * Turns one message into a frame in two steps, its JSON text first and the codec's header after,
 * so a message that yields no text fails before the codec or `out` is touched.
 */
#include "service/src/ipc/ipc_frame.h"

namespace ipc {

zub_common::BytesCodec make_ipc_codec() {
    zub_common::BytesCodec codec;
    codec.max_packet_length = kMaxIpcFrameSize;
    return codec;
}

Result<void> encode_ipc_frame(zub_common::BytesCodec &codec, const Data &message, zub_common::Bytes &out) {
    auto text = ipc_data_to_json(message);
    if (!text) return std::unexpected(text.error());
    auto framed = zub_common::bytes_codec_encode(codec, zub_common::Bytes(text->begin(), text->end()), out);
    if (!framed) return std::unexpected(Error{framed.error().message}.wrap(fmt::format("framing {}", data_name(message))));
    return {};
}

}  // namespace ipc

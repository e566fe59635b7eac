/*
 * Checks how a message becomes a frame and how frames are taken back out of a byte buffer.
 * encode_ipc_frame puts the JSON text behind a length header, and bytes_codec_decode ends in one
 * of three ways: an error, success without a frame while bytes are missing, or the payload. The
 * codec remembers a header it has read, so the pieces of one frame must go through the same codec
 * and buffer.
 */
#include "service/src/ipc/ipc_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace ipc {
namespace {

using zub_common::ByteBuffer;
using zub_common::Bytes;

ByteBuffer buffer_of(const Bytes &bytes) {
    ByteBuffer buffer;
    buffer.append(bytes);
    return buffer;
}

// Gives a header with no payload behind it, so a frame of the largest size can be announced
// without building it.
Bytes header_of(std::size_t n) {
    Bytes header;
    EXPECT_TRUE(zub_common::encode_frame_header(n, header));
    return header;
}

TEST(IpcFrame, AMessageTravelsAsItsTextBehindTheSmallestHeader) {
    auto codec = make_ipc_codec();
    Bytes wire;
    ASSERT_TRUE(encode_ipc_frame(codec, {Data::Close{}}, wire));
    const std::string text = R"({"t":"Close"})";
    ASSERT_EQ(wire.size(), 1 + text.size());
    EXPECT_EQ(wire[0], 0x34);  // 13 << 2, a one-byte header
    EXPECT_EQ(std::string(wire.begin() + 1, wire.end()), text);

    ByteBuffer in = buffer_of(wire);
    auto frame = zub_common::bytes_codec_decode(codec, in);
    ASSERT_TRUE(frame && *frame);
    const auto message = ipc_data_from_json(std::string((*frame)->begin(), (*frame)->end()));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, Data{Data::Close{}});
}

TEST(IpcFrame, AFrameOverTheLimitIsRefusedBeforeItIsBuffered) {
    {
        auto codec = make_ipc_codec();
        const Bytes header = header_of(kMaxIpcFrameSize + 1);
        ByteBuffer in = buffer_of(header);
        const auto got = zub_common::bytes_codec_decode(codec, in);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, "Too big packet");
        EXPECT_EQ(in.size(), header.size());  // nothing consumed, nothing reserved for it
        // The refused length leaves no trace in the codec either.
        EXPECT_FALSE(codec.state());
    }
    {
        // At the limit the frame is taken: the header is read and its payload awaited.
        auto codec = make_ipc_codec();
        ByteBuffer in = buffer_of(header_of(kMaxIpcFrameSize));
        const auto got = zub_common::bytes_codec_decode(codec, in);
        ASSERT_TRUE(got.has_value());
        EXPECT_FALSE(*got);
        ASSERT_TRUE(codec.state());
        EXPECT_EQ(codec.state()->length, kMaxIpcFrameSize);
    }
}

TEST(IpcFrame, AnIncompleteFrameYieldsNothingAndKeepsItsBytes) {
    auto codec = make_ipc_codec();
    Bytes wire;
    ASSERT_TRUE(encode_ipc_frame(codec, {Data::Theme{std::string(100, 'x')}}, wire));
    // The low two bits hold the header's size less one. The other six of a single byte reach only
    // 63, and this text is over 100 bytes long.
    ASSERT_EQ(wire[0] & 3, 1);  // a two-byte header

    ByteBuffer in = buffer_of({wire[0]});  // half a header: nothing is consumed
    auto got = zub_common::bytes_codec_decode(codec, in);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(*got);
    EXPECT_EQ(in.size(), 1u);

    in.append(std::span(wire).subspan(1, 20));  // the header and part of the text
    got = zub_common::bytes_codec_decode(codec, in);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(*got);
    // Of the 20 bytes added, one completes the header, which is consumed; 19 bytes of text remain.
    EXPECT_EQ(in.size(), 19u);  // the text that arrived stays buffered

    in.append(std::span(wire).subspan(21));
    got = zub_common::bytes_codec_decode(codec, in);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, Bytes(wire.begin() + 2, wire.end()));
}

}  // namespace
}  // namespace ipc

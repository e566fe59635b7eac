/*
 * Checks the frame codec against exact wire bytes. A header is a little-endian number whose two
 * lowest bits count the extra header bytes and whose other bits hold the payload length. Encoding
 * appends to a byte vector; decoding takes from a ByteBuffer and ends in an error, a frame, or an
 * empty optional that asks for more bytes. Once a header is consumed, its length waits in the
 * codec's state, so one codec must see the bytes of one stream in order.
 */
#include "service/libs/zub_common/src/bytes_codec.h"

#include <gtest/gtest.h>

namespace zub_common {
namespace {

ByteBuffer buffer_of(const Bytes &bytes) {
    ByteBuffer buffer;
    buffer.append(bytes);
    return buffer;
}

TEST(BytesCodec, HeaderWidthSwitchesAtEachBoundary) {
    struct Case { std::size_t n; Bytes header; };
    // Each header is n << 2 plus the count of extra bytes, low byte first: 300 << 2 | 1 is 0x04B1,
    // written B1 04. The rows pair the largest length of a width with the next one, such as 63 and
    // 64.
    const Case cases[] = {
        {0, {0x00}}, {3, {0x0C}}, {63, {0xFC}},
        {64, {0x01, 0x01}}, {300, {0xB1, 0x04}}, {16383, {0xFD, 0xFF}},
        {16384, {0x02, 0x00, 0x01}}, {70000, {0xC2, 0x45, 0x04}}, {4194303, {0xFE, 0xFF, 0xFF}},
        {4194304, {0x03, 0x00, 0x00, 0x01}}, {1073741823, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        Bytes out;
        ASSERT_TRUE(encode_frame_header(c.n, out));
        EXPECT_EQ(out, c.header);
    }
    // Two of the 32 header bits are taken, which leaves 30 for the length, so 2^30 is the first
    // one refused. The byte already in out would expose a partial write.
    Bytes out{0x7};
    const auto overflow = encode_frame_header(std::size_t{1} << 30, out);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().message, "Overflow");
    EXPECT_EQ(out, Bytes{0x7});  // nothing of the refused frame is written
}

TEST(BytesCodec, RoundTripsPayloadsOnBothSidesOfEachWidth) {
    for (const std::size_t n : {0u, 3u, 63u, 64u, 16383u, 16384u, 4194303u, 4194304u}) {
        SCOPED_TRACE(n);
        BytesCodec codec;
        Bytes payload(n);
        // Neighbouring bytes differ, so a body cut one byte too early or too late does not compare
        // equal.
        for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
        Bytes wire;
        ASSERT_TRUE(bytes_codec_encode(codec, payload, wire));
        Bytes header;
        ASSERT_TRUE(encode_frame_header(n, header));
        ASSERT_EQ(wire.size(), header.size() + n);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), wire.begin()));
        ByteBuffer in = buffer_of(wire);
        auto frame = bytes_codec_decode(codec, in);
        ASSERT_TRUE(frame && *frame);
        EXPECT_EQ(**frame, payload);
        EXPECT_TRUE(in.empty());
    }
}

TEST(BytesCodec, WaitsForSplitHeaderAndBodyWithoutLosingBytes) {
    BytesCodec codec;
    Bytes payload(100, 0xAB);
    Bytes wire;
    // The wire holds 2 + 100 bytes, fed below as 1, 50 and 51.
    ASSERT_TRUE(bytes_codec_encode(codec, payload, wire));
    ASSERT_EQ(wire[0] & 3, 1);  // two-byte header

    ByteBuffer in = buffer_of({wire[0]});
    auto got = bytes_codec_decode(codec, in);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    EXPECT_EQ(in.size(), 1u);  // a partial header is not consumed
    EXPECT_FALSE(codec.state());

    in.append(std::span(wire).subspan(1, 50));
    got = bytes_codec_decode(codec, in);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    ASSERT_TRUE(codec.state());
    EXPECT_EQ(codec.state()->length, 100u);
    // 1 + 50 bytes have arrived and the header took 2, which leaves 49 of the body.
    EXPECT_EQ(in.size(), 49u);  // the header is gone, the partial body stays

    in.append(std::span(wire).subspan(51));
    got = bytes_codec_decode(codec, in);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, payload);
    // The state is cleared along with the frame; otherwise the next header would be taken for body
    // bytes.
    EXPECT_FALSE(codec.state());
}

TEST(BytesCodec, CutsFramesOneAtATimeAndKeepsTheRest) {
    BytesCodec codec;
    Bytes wire;
    // Each call appends to wire, so the frames lie back to back. The empty one must come out as a
    // frame without bytes, not as the empty optional that means "wait".
    ASSERT_TRUE(bytes_codec_encode(codec, {1, 2}, wire));
    ASSERT_TRUE(bytes_codec_encode(codec, {}, wire));
    ASSERT_TRUE(bytes_codec_encode(codec, {3}, wire));
    wire.push_back(0x08);  // the start of a fourth frame
    ByteBuffer in = buffer_of(wire);
    for (const Bytes &expected : {Bytes{1, 2}, Bytes{}, Bytes{3}}) {
        auto frame = bytes_codec_decode(codec, in);
        ASSERT_TRUE(frame && *frame);
        EXPECT_EQ(**frame, expected);
    }
    auto rest = bytes_codec_decode(codec, in);
    ASSERT_TRUE(rest);
    EXPECT_FALSE(*rest);
    EXPECT_EQ(in.size(), 0u);
    // 0x08 is 2 << 2, a complete one-byte header, so it is consumed and the length 2 waits for its
    // body.
    EXPECT_EQ(codec.state()->length, 2u);
}

TEST(BytesCodec, AHugeHeaderReservesABoundedAmount) {
    BytesCodec codec;
    Bytes header;
    // Only the header arrives, announcing 10 MiB. The buffer may grow by 256 KiB or somewhat more,
    // but not by the announced length before any of the body is there.
    ASSERT_TRUE(encode_frame_header(10 * 1024 * 1024, header));
    ByteBuffer in = buffer_of(header);
    auto got = bytes_codec_decode(codec, in);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    EXPECT_GE(in.spare_capacity(), 262144u);
    EXPECT_LT(in.spare_capacity(), 1024u * 1024u);
}

TEST(BytesCodec, RefusesFramesOverTheLimitWithoutConsuming) {
    BytesCodec codec;
    codec.max_packet_length = 10;
    Bytes wire;
    // The limit binds the reader alone: the same codec still encodes 11 bytes with a limit of 10.
    ASSERT_TRUE(bytes_codec_encode(codec, Bytes(11), wire));
    ByteBuffer in = buffer_of(wire);
    auto got = bytes_codec_decode(codec, in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "Too big packet");
    EXPECT_EQ(in.size(), wire.size());
    EXPECT_FALSE(codec.state());
}

TEST(BytesCodec, AReaderAcceptsAWiderHeaderThanNeeded) {
    BytesCodec codec;
    // 21 in two bytes is 5 << 2 | 1: length 5 with one extra byte, although a single byte would
    // have held it.
    ByteBuffer in = buffer_of({(5 << 2) | 1, 0, 'h', 'e', 'l', 'l', 'o'});
    auto got = bytes_codec_decode(codec, in);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

TEST(BytesCodec, RawModeHasNoHeader) {
    BytesCodec codec;
    codec.raw = true;
    // With headers, 0x0C would announce three bytes and vanish; in raw mode it is data, and
    // whatever the buffer holds comes out as one frame.
    ByteBuffer in = buffer_of({0x0C, 0x61, 0x62, 0x63});
    auto got = bytes_codec_decode(codec, in);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, (Bytes{0x0C, 0x61, 0x62, 0x63}));
    got = bytes_codec_decode(codec, in);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    Bytes out;
    ASSERT_TRUE(bytes_codec_encode(codec, {0x61, 0x62}, out));
    EXPECT_EQ(out, (Bytes{0x61, 0x62}));
}

}  // namespace
}  // namespace zub_common

// The frame codec cutting a byte stream that arrives in pieces of any size. The first byte
// chooses the codec's settings and the piece sizes; the rest is the stream.
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/targets.h"
#include "service/libs/zub_common/src/bytes_codec.h"

namespace harbinet_fuzz {
namespace {

using zub_common::Bytes;

// The low two bits of a frame's first byte hold the header width minus one; the remaining bits of
// the little-endian header are the payload length. Bytes 05 01 give width 2 and header 0x0105 =
// 261, so a length of 261 >> 2 = 65.
constexpr std::size_t kHeaderWidthMask = 3;
constexpr unsigned kLengthShift = 2;
// Besides no limit and zero, these sit at the lengths where a header grows by a byte.
constexpr std::size_t kLimits[] = {std::numeric_limits<std::size_t>::max(), 0, 63, 64, 16384, 4 * 1024 * 1024};

struct Cut {
    std::vector<Bytes> frames;
    bool too_big = false;
};

// The frames of a whole stream read straight from the header rule, as a second opinion.
Cut reference_cut(std::span<const std::uint8_t> stream, std::size_t limit) {
    Cut cut;
    while (!stream.empty()) {
        const std::size_t width = (stream[0] & kHeaderWidthMask) + 1;
        if (stream.size() < width) break;
        std::uint64_t header = 0;
        for (std::size_t i = 0; i < width; ++i) header |= std::uint64_t{stream[i]} << (8 * i);
        const std::uint64_t length = header >> kLengthShift;
        // Tested before the payload is known to be complete, so a too long frame is refused on its
        // header alone.
        if (length > limit) {
            cut.too_big = true;
            break;
        }
        // An incomplete last frame is dropped without an error. The subtraction cannot wrap, since
        // the width was checked above.
        if (stream.size() - width < length) break;
        cut.frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(width),
                                stream.begin() + static_cast<std::ptrdiff_t>(width + length));
        stream = stream.subspan(width + length);
    }
    return cut;
}

}  // namespace

// Settings byte 0x26 means not raw, limit index 19 % 6 = 1 (a limit of 0) and pieces of 3 bytes.
int frame_codec(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t settings = data[0];
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    zub_common::BytesCodec codec;
    codec.raw = (settings & 1) != 0;
    codec.max_packet_length = kLimits[(settings >> 1) % std::size(kLimits)];
    const std::size_t piece = (settings >> 4) + 1;  // 1 to 16 bytes per read

    zub_common::ByteBuffer in;
    Cut cut;
    std::size_t fed = 0;
    // The decoder is drained before more is fed: an error ends the loop, a frame asks for another
    // try, and an empty result takes the next piece or, at the stream's end, stops.
    for (;;) {
        auto frame = zub_common::bytes_codec_decode(codec, in);
        if (!frame) {
            fuzz_check(!codec.raw, "a raw codec never fails");
            cut.too_big = true;
            break;
        }
        if (*frame) {
            cut.frames.push_back(std::move(**frame));
            continue;
        }
        if (fed == stream.size()) break;
        const std::size_t n = std::min(piece, stream.size() - fed);
        in.append(stream.subspan(fed, n));
        fed += n;
    }

    if (codec.raw) {
        Bytes joined;
        for (const auto &frame : cut.frames) joined.insert(joined.end(), frame.begin(), frame.end());
        fuzz_check(std::ranges::equal(joined, stream), "raw frames are the stream itself");
        return 0;
    }
    const Cut expected = reference_cut(stream, codec.max_packet_length);
    fuzz_check(cut.frames == expected.frames, "frames read in pieces are those of the whole stream");
    fuzz_check(cut.too_big == expected.too_big, "a frame over the limit is refused however it arrives");

    // What was read is written back with the smallest headers and reads again the same.
    zub_common::BytesCodec writer;
    Bytes written;
    for (const auto &frame : cut.frames)
        fuzz_check(zub_common::bytes_codec_encode(writer, frame, written).has_value(), "a read frame can be written");
    const Cut again = reference_cut(written, std::numeric_limits<std::size_t>::max());
    fuzz_check(again.frames == cut.frames, "written frames read back unchanged");
    // Six length bits fit in one header byte, 14 in two and 22 in three, so 63 bytes need one and
    // 64 need two. The input's own headers may be wider, which is why frames and not bytes are
    // compared with it.
    std::size_t smallest = 0;
    for (const auto &frame : cut.frames) {
        const std::size_t n = frame.size();
        smallest += n + (n < 64 ? 1 : n < 16384 ? 2 : n < 4194304 ? 3 : 4);
    }
    fuzz_check(written.size() == smallest, "the writer picks the smallest header");
    return 0;
}

}  // namespace harbinet_fuzz

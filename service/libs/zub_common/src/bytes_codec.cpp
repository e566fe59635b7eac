/*
 * Frames payloads for a byte stream and cuts them out of a receive buffer again. Received bytes
 * enter through append, or through prepare followed by commit; decoding removes the header first,
 * remembers the body length in the codec, and hands out the payload once it is complete. Raw mode
 * skips the framing in both directions, so both ends must agree on it.
 */
#include "service/libs/zub_common/src/bytes_codec.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zub_common {
namespace {

// A header alone may make the reader set aside this much; beyond it the buffer grows
// only as bytes really arrive, so a peer announcing a huge frame costs little.
constexpr std::size_t kMaxReserve = 0x40000;
// Two of the header's 32 bits hold the width, which leaves 30 for the length.
constexpr std::size_t kMaxPayload = (std::size_t{1} << 30) - 1;

}  // namespace

// The bytes must not lie inside this buffer, since compacting or growing moves its storage.
void ByteBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > spare_capacity()) compact();
    data_.insert(data_.end(), bytes.begin(), bytes.end());
}

std::span<std::uint8_t> ByteBuffer::prepare(std::size_t n) {
    if (n > spare_capacity()) compact();
    // Read after compact, which shifts the buffered bytes and changes the size.
    const std::size_t at = data_.size();
    data_.resize(at + n);
    prepared_ = n;
    return {data_.data() + at, n};
}

void ByteBuffer::commit(std::size_t n) {
    // With 10 bytes buffered, prepare(100) makes 110 and commit(30) leaves 110 - 100 + 30 = 40.
    // Nothing may be appended or cut between the two calls, because the prepared region is taken
    // to be the last prepared_ bytes.
    data_.resize(data_.size() - prepared_ + std::min(n, prepared_));
    prepared_ = 0;
}

void ByteBuffer::reserve(std::size_t additional) {
    if (additional <= spare_capacity()) return;
    compact();
    data_.reserve(data_.size() + additional);
}

Bytes ByteBuffer::split_to(std::size_t n) {
    n = std::min(n, size());
    // Moves the storage out instead of copying it; the buffer is left without capacity.
    if (head_ == 0 && n == data_.size()) return std::exchange(data_, {});
    Bytes frame(data_.begin() + static_cast<std::ptrdiff_t>(head_),
                data_.begin() + static_cast<std::ptrdiff_t>(head_ + n));
    head_ += n;
    if (head_ == data_.size()) {
        data_.clear();
        head_ = 0;
    }
    return frame;
}

void ByteBuffer::compact() {
    if (head_ == 0) return;
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
}

Result<void> encode_frame_header(std::size_t n, Bytes &out) {
    if (n > kMaxPayload) return std::unexpected(Error{"Overflow"});
    // The limit above keeps the shift within 32 bits. For n = 300, 300 << 2 is 1200, tag 1 makes
    // it 0x4B1, and the bytes written are B1 04.
    const std::uint32_t h = static_cast<std::uint32_t>(n) << 2;
    std::size_t width = 4;
    std::uint32_t tag = 3;
    if (n < 0x40) {
        width = 1;
        tag = 0;
    } else if (n < 0x4000) {
        width = 2;
        tag = 1;
    } else if (n < 0x400000) {
        width = 3;
        tag = 2;
    }
    const std::uint32_t header = h | tag;
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(header >> (8 * i)));
    return {};
}

Result<void> bytes_codec_encode(BytesCodec &codec, Bytes payload, Bytes &out) {
    if (!codec.raw) {
        if (auto header = encode_frame_header(payload.size(), out); !header) return header;
    }
    out.reserve(out.size() + payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return {};
}

Result<std::optional<Bytes>> bytes_codec_decode(BytesCodec &codec, ByteBuffer &in) {
    if (codec.raw) {
        if (in.empty()) return std::nullopt;
        return in.take_all();
    }
    if (!codec.state_) {
        if (in.empty()) return std::nullopt;
        // For B1 04 the low bits of B1 are 1, so the width is 2; h becomes 0x4B1 and h >> 2 gives
        // back 300.
        const std::size_t width = (in[0] & 3u) + 1;
        if (in.size() < width) return std::nullopt;
        std::uint32_t h = 0;
        for (std::size_t i = 0; i < width; ++i) h |= std::uint32_t{in[i]} << (8 * i);
        const std::size_t n = h >> 2;
        // Tested before anything is consumed, so the header stays in the buffer and another call
        // fails in the same way.
        if (n > codec.max_packet_length) return std::unexpected(Error{"Too big packet"});
        in.split_to(width);
        if (in.size() < n) in.reserve(std::min(n - in.size(), kMaxReserve));
        // Remembered because the header is now gone; the next call must not read body bytes as a
        // header.
        codec.state_ = BytesCodec::Body{n};
    }
    const std::size_t n = codec.state_->length;
    if (in.size() < n) return std::nullopt;
    codec.state_.reset();
    // A frame of length 0 yields an empty payload, which is distinct from the nullopt that asks
    // for more bytes.
    return in.split_to(n);
}

}  // namespace zub_common

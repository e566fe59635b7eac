// The frame format of every byte-stream transport of the service: a payload after a
// little-endian header of one to four bytes whose two low bits give its width.
// A codec belongs to one stream and is used by one task at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "service/libs/zub_common/src/error.h"

namespace zub_common {

using Bytes = std::vector<std::uint8_t>;

// The receive side of a stream: bytes are appended at the back and frames are cut
// from the front. Consumed bytes are skipped by an offset, so cutting a frame never
// moves the bytes that follow it.
class ByteBuffer {
public:
    std::size_t size() const { return data_.size() - head_; }
    bool empty() const { return size() == 0; }
    const std::uint8_t *data() const { return data_.data() + head_; }
    std::uint8_t operator[](std::size_t i) const { return data_[head_ + i]; }
    // Room for bytes beyond the buffered ones before the storage must grow.
    std::size_t spare_capacity() const { return data_.capacity() - data_.size(); }

    void append(std::span<const std::uint8_t> bytes);
    // A writable region of n bytes at the back; commit(k) keeps the first k of them.
    std::span<std::uint8_t> prepare(std::size_t n);
    void commit(std::size_t n);
    void reserve(std::size_t additional);
    // Cuts the first n bytes off; a cut of everything hands the storage over whole.
    Bytes split_to(std::size_t n);
    Bytes take_all() { return split_to(size()); }

private:
    void compact();

    Bytes data_;
    std::size_t head_ = 0;
    std::size_t prepared_ = 0;
};

// Writes one frame header for a payload of n bytes; "Overflow" from 2^30 bytes on,
// with nothing written.
Result<void> encode_frame_header(std::size_t n, Bytes &out);

class BytesCodec {
public:
    // The header shows how long the payload is; it is still incomplete.
    struct Body {
        std::size_t length;
    };

    // Plain settings an owner may change before the codec is first used.
    std::size_t max_packet_length = std::numeric_limits<std::size_t>::max();
    bool raw = false;

    // Where decoding stands: nullopt while the next bytes are a header.
    const std::optional<Body> &state() const { return state_; }

private:
    friend Result<std::optional<Bytes>> bytes_codec_decode(BytesCodec &, ByteBuffer &);
    std::optional<Body> state_;
};

// Appends one frame to out. The payload is consumed whether or not it fits.
Result<void> bytes_codec_encode(BytesCodec &codec, Bytes payload, Bytes &out);
// Cuts the next complete frame off the front of in; nullopt while more bytes are needed.
Result<std::optional<Bytes>> bytes_codec_decode(BytesCodec &codec, ByteBuffer &in);

}  // namespace zub_common

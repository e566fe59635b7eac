/*
 * Builds a whole PNG in memory from RGBA pixels, and turns bytes into base64 text through OpenSSL.
 * encodePng() lays out the rows, storedZlib() wraps them uncompressed with their checksum, and
 * chunk() frames each part with its length and CRC.
 */
#include "platform/core/png.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace core {
namespace {

// The most that the 16-bit length field of a stored block can hold.
constexpr std::size_t kStoredBlockMax = 65535;
constexpr uint32_t kAdlerModulus = 65521;
constexpr uint8_t kBitDepth = 8;
constexpr uint8_t kColourRgba = 6;

void put32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

uint32_t crc32(const std::string &bytes) {
    // Built once, on the first call; each entry is the CRC step for one byte value, so the loop
    // below takes a byte at a time.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (const char b : bytes) c = table[(c ^ static_cast<uint8_t>(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void chunk(std::string &out, const char *type, const std::string &data) {
    // The length counts the data alone, while the CRC covers the type too: IEND has length 0 but
    // still a CRC over its four letters.
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    put32(out, crc32(typed));
}

// A zlib stream of stored blocks.
std::string storedZlib(const std::string &raw) {
    std::string out{"\x78\x01", 2};
    uint32_t a = 1;
    uint32_t b = 0;
    for (const char c : raw) {
        a = (a + static_cast<uint8_t>(c)) % kAdlerModulus;
        b = (b + a) % kAdlerModulus;
    }
    std::size_t at = 0;
    // Runs once even for empty input, since the stream needs a final block. 70000 bytes give
    // blocks of 65535 and 4465, the second marked last.
    do {
        const std::size_t n = std::min(kStoredBlockMax, raw.size() - at);
        const bool last = at + n == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(~n & 0xFF));
        out.push_back(static_cast<char>((~n >> 8) & 0xFF));
        out.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    put32(out, (b << 16) | a);
    return out;
}

}  // namespace

// The caller supplies width * height * 4 bytes; the size is not checked. A 2 by 3 image has rows
// of 8 bytes and, with a filter byte each, 27 raw bytes.
std::string encodePng(const std::vector<uint8_t> &rgba, int32_t width, int32_t height) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::string raw;
    raw.reserve((row + 1) * static_cast<std::size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        raw.append(reinterpret_cast<const char *>(rgba.data()) + y * row, row);
    }
    std::string header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    header += {static_cast<char>(kBitDepth), static_cast<char>(kColourRgba), 0, 0, 0};
    std::string out{"\x89PNG\r\n\x1a\n", 8};
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", storedZlib(raw));
    chunk(out, "IEND", {});
    return out;
}

std::string base64(const std::string &bytes) {
    // Four characters for each started group of three bytes: 4 bytes give 8. EVP_EncodeBlock also
    // writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace core

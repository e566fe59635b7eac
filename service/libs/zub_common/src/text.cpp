/*
 * Checks, repairs and counts UTF-8 text. Validation and repair both step through the bytes with
 * sequence_length, while counting relies on its input being valid already.
 */
#include "service/libs/zub_common/src/text.h"

#include <optional>

namespace zub_common {

namespace {

// The length of the valid sequence that starts at `at`, or none.
std::optional<std::size_t> sequence_length(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    if (lead < 0x80) length = 1;
    else if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    else if ((lead & 0xf0) == 0xe0) length = 3;
    else if (lead >= 0xf0 && lead <= 0xf4) length = 4;
    else return std::nullopt;
    // Callers keep at below the size, so the subtraction cannot wrap; a sequence cut off by the
    // end of the input is rejected before its bytes are read.
    if (length > bytes.size() - at) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(bytes[at + k]) & 0xc0) != 0x80) return std::nullopt;
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const auto length = sequence_length(bytes, at);
        if (!length) return false;
        at += *length;
    }
    return true;
}

std::string utf8_replacing_invalid(std::string_view bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
        if (const auto length = sequence_length(bytes, at)) {
            text.append(bytes.substr(at, *length));
            at += *length;
        } else {
            text += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a broken one survives: E2
            // 82 41 becomes two replacement characters and "A".
            ++at;
        }
    }
    return text;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    // Continuation bytes (10xxxxxx) are not counted, so a two-byte character adds one.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
    return count;
}

}  // namespace zub_common

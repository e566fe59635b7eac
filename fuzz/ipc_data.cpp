// One frame's text as the IPC connection reads it: a message that reads is JSON text alone, is
// written again, and the written text reads back as the same message and writes the same text.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz/targets.h"
#include "service/libs/zub_common/src/text.h"
#include "service/src/ipc/data.h"

namespace harbinet_fuzz {
namespace {

// Whether a number somewhere in the text is beyond a 32-bit float. Such a coordinate reads
// as infinity and is written as null, as peers do; that message then does not read back.
bool has_float32_overflow(std::string_view text) {
    bool found = false;
    const auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json &value) {
        if (event == nlohmann::json::parse_event_t::value && value.is_number_float() &&
            !std::isfinite(static_cast<float>(value.get<double>())))
            found = true;
        return true;
    };
    const nlohmann::json parsed = nlohmann::json::parse(text, watch, false);
    (void)parsed;
    return found;
}

}  // namespace

int ipc_data(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (!zub_common::is_valid_utf8(text)) return 0;  // the connection drops such frames before reading
    const auto message = ipc::ipc_data_from_json(text);
    if (!message) return 0;
    // JSON has no raw control characters but its blanks, in strings or out of them; a NUL
    // must not end the text early either.
    fuzz_check(std::ranges::none_of(text, [](char c) { return c >= 0 && c < ' ' && c != '\t' && c != '\n' && c != '\r'; }),
               "a readable frame holds nothing but JSON");
    const auto written = ipc::ipc_data_to_json(*message);
    fuzz_check(written.has_value(), "a message that was read can be written");
    if (has_float32_overflow(text)) return 0;
    const auto again = ipc::ipc_data_from_json(*written);
    fuzz_check(again.has_value(), "a written message reads back");
    fuzz_check(*again == *message, "a written message reads back unchanged");
    const auto rewritten = ipc::ipc_data_to_json(*again);
    fuzz_check(rewritten.has_value() && *rewritten == *written, "a message is written the same way each time");
    return 0;
}

}  // namespace harbinet_fuzz

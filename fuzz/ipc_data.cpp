// One frame's text as the IPC connection reads it: a message that reads is written again,
// and the written text reads back as the same message and writes the same text.
#include <string>
#include <string_view>

#include "fuzz/targets.h"
#include "service/libs/zub_common/src/text.h"
#include "service/src/ipc/data.h"

namespace harbinet_fuzz {

int ipc_data(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (!zub_common::is_valid_utf8(text)) return 0;  // the connection drops such frames before reading
    const auto message = ipc::ipc_data_from_json(text);
    if (!message) return 0;
    const auto written = ipc::ipc_data_to_json(*message);
    fuzz_check(written.has_value(), "a message that was read can be written");
    const auto again = ipc::ipc_data_from_json(*written);
    fuzz_check(again.has_value(), "a written message reads back");
    fuzz_check(*again == *message, "a written message reads back unchanged");
    const auto rewritten = ipc::ipc_data_to_json(*again);
    fuzz_check(rewritten.has_value() && *rewritten == *written, "a message is written the same way each time");
    return 0;
}

}  // namespace harbinet_fuzz

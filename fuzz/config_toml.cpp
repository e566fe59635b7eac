// One file's text given to the readers of the three configuration files. A record that
// reads is written again; the written file reads back, and writes the same text.
#include <string>
#include <string_view>

#include "fuzz/targets.h"
#include "service/libs/zub_common/src/config_records.h"

namespace harbinet_fuzz {
namespace {

template <class T>
void round_trip(std::string_view text, zub_common::Result<zub_common::ReadRecord<T>> (*read)(std::string_view),
                std::string (*write)(const T &)) {
    const auto first = read(text);
    if (!first) return;
    const std::string written = write(first->record);
    const auto again = read(written);
    fuzz_check(again.has_value(), "a written configuration file reads back");
    fuzz_check(again->skipped.empty(), "a written configuration file has nothing to skip");
    fuzz_check(write(again->record) == written, "a configuration record is written the same way each time");
}

}  // namespace

int config_toml(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    round_trip<zub_common::Config>(text, zub_common::config_from_toml, zub_common::config_to_toml);
    round_trip<zub_common::Config2>(text, zub_common::config2_from_toml, zub_common::config2_to_toml);
    round_trip<zub_common::LocalConfig>(text, zub_common::local_config_from_toml, zub_common::local_config_to_toml);
    return 0;
}

}  // namespace harbinet_fuzz

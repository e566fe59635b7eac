/*
 * Ends the process on a broken promise, with its text on stderr first, and switches the service's
 * logging off.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets.h"
#include "service/libs/zub_common/src/log.h"

namespace harbinet_fuzz {

void fuzz_check(bool holds, std::string_view promise) {
    if (holds) return;
    // A string_view need not end in a null, so its length goes along.
    std::fprintf(stderr, "broken promise: %.*s\n", static_cast<int>(promise.size()), promise.data());
    std::abort();
}

void quiet_logs() {
    if (const auto off = zub_common::parse_level_spec("off")) zub_common::install_log_output(*off, nullptr);
}

}  // namespace harbinet_fuzz

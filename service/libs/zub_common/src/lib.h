// The service's common library: what the service and its tools share, and the logging set-up.
#pragma once

#include <string>
#include <string_view>

namespace zub_common {

std::string version();

// Sets up file logging under the folder `name` of the log folder (ZUB_LOG_DIR, else the
// service's default). Only the first call in the process does anything; a failed set-up is
// printed on standard error and leaves the process without file logs.
void init_log(std::string_view name);

}  // namespace zub_common

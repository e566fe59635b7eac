// The service's common library: what the service and its tools share.
#pragma once

#include <string>

namespace zub_common {

std::string version();

}  // namespace zub_common

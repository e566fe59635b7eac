#include "service/libs/zub_common/src/lib.h"

namespace zub_common {

std::string version() { return HARBINET_VERSION; }

}  // namespace zub_common

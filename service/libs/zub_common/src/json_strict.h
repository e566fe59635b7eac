// JSON reading for the stored records: a nesting limit, nothing but blanks after the
// value, and a choice of what a member given twice means.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "service/libs/zub_common/src/error.h"

namespace zub_common {

inline constexpr int kMaxStoredJsonDepth = 128;

enum class Repeats { Refuse, KeepLast };

Result<nlohmann::ordered_json> parse_json_strict(std::string_view text, Repeats repeats,
                                                 int max_depth = kMaxStoredJsonDepth);

}  // namespace zub_common

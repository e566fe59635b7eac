// UTF-8 helpers shared by the readers of files, tools' output and stored secrets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zub_common {

bool is_valid_utf8(std::string_view bytes);

// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string utf8_replacing_invalid(std::string_view bytes);

// The number of characters (Unicode scalar values) of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace zub_common

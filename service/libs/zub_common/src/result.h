// Failures are values: every layer returns Result<T> and adds what it was doing.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace zub_common {

struct Error {
    std::string message;
    Error wrap(std::string_view doing) const { return {fmt::format("{}: {}", doing, message)}; }
};
template <class T> using Result = std::expected<T, Error>;

}  // namespace zub_common

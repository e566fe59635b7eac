// Failures as values: every layer adds what it was doing to the message.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zub_common {

struct Error {
    std::string message;
    Error wrap(std::string_view doing) const { return {fmt::format("{}: {}", doing, message)}; }
    bool operator==(const Error &) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace zub_common

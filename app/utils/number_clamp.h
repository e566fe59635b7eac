// Numbers from outside (a server's reply, a stored option) made to fit a 64-bit integer:
// what does not fit is clamped, never cast or added with undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// A number cut to its whole part, clamped to the 64-bit range.
inline std::int64_t clampedWholeNumber(double value) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(value)) return 0;
    if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    if (value < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

inline std::int64_t clampedWholeNumber(std::uint64_t value) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(value);
}

// a + b × factor, held at the end of the range it would pass.
inline std::int64_t saturatingAddProduct(std::int64_t a, std::int64_t b, std::int64_t factor) {
    std::int64_t product = 0;
    std::int64_t sum = 0;
    const bool negative = (b < 0) != (factor < 0);
    if (__builtin_mul_overflow(b, factor, &product) || __builtin_add_overflow(a, product, &sum))
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return sum;
}

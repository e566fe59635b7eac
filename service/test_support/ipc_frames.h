// Helpers of the IPC tests: frames written by hand and counting log lines.
#pragma once

#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

#include "service/libs/zub_common/src/bytes_codec.h"

namespace ipc::testing {

// One frame around the payload, as a peer writes it.
inline std::string frame(std::string_view payload) {
    zub_common::Bytes out;
    EXPECT_TRUE(zub_common::encode_frame_header(payload.size(), out).has_value());
    out.insert(out.end(), payload.begin(), payload.end());
    return {out.begin(), out.end()};
}

// The header of a frame of n bytes, without its payload.
inline std::string header_of(std::size_t n) {
    zub_common::Bytes out;
    EXPECT_TRUE(zub_common::encode_frame_header(n, out).has_value());
    return {out.begin(), out.end()};
}

inline std::size_t count(const std::string &text, std::string_view line) {
    std::size_t found = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
    return found;
}

}  // namespace ipc::testing

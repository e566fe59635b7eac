// The stand-in's screenshots: pixels written as a PNG without compression (stored
// deflate blocks), so no image library is needed, and as the base64 text the core
// hands App.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace core {

// rgba: rows from the top, four bytes a pixel in the order red, green, blue, alpha.
std::string encodePng(const std::vector<uint8_t> &rgba, int32_t width, int32_t height);
std::string base64(const std::string &bytes);

}  // namespace core

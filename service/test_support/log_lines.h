// Reading the lines the shared log capture collected: "[time] LEVEL [source] text".
#pragma once

#include <sstream>
#include <string>
#include <string_view>

#include "service/test_support/log_capture.h"

namespace rizarureved::common {

using zub_common::testing::LogCapture;

// Whether some line has this level (ERROR, WARN, INFO, DEBUG) and holds this text.
inline bool logged(const LogCapture &log, std::string_view level, std::string_view text) {
    std::istringstream lines(log.text());
    const std::string tag = " " + std::string(level) + " ";
    for (std::string line; std::getline(lines, line);)
        if (line.find(tag) != std::string::npos && line.find(text) != std::string::npos) return true;
    return false;
}

inline bool logged(const LogCapture &log, std::string_view text) { return log.text().find(text) != std::string::npos; }

}  // namespace rizarureved::common

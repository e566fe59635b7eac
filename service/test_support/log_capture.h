// Collects every log line, at every level and in the file's line format, while it lives.
#pragma once

#include <memory>
#include <spdlog/sinks/ostream_sink.h>
#include <cctype>
#include <sstream>
#include <string>

#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/log_file_sink.h"

namespace zub_common::testing {

class LogCapture {
public:
    LogCapture() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
        sink->set_formatter(make_log_line_formatter());
        install_log_output(*parse_level_spec("trace"), sink);
    }
    LogCapture(const LogCapture &) = delete;
    ~LogCapture() { install_log_output(*parse_level_spec("off"), nullptr); }

    std::string text() const { return lines_.str(); }
    // Each line as "level text", the level in lower case, without time and source.
    std::string brief() const {
        std::istringstream lines(lines_.str());
        std::string out;
        for (std::string line; std::getline(lines, line);) {
            // "[time] LEVEL [source] text"
            const std::size_t level_at = line.find("] ");
            const std::size_t source_at = line.find(" [", level_at);
            const std::size_t text_at = line.find("] ", source_at);
            if (level_at == std::string::npos || source_at == std::string::npos || text_at == std::string::npos) {
                out += line + "\n";
                continue;
            }
            std::string level = line.substr(level_at + 2, source_at - level_at - 2);
            for (char &c : level) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out += level + " " + line.substr(text_at + 2) + "\n";
        }
        return out;
    }
    void clear() { lines_.str(""); }

private:
    std::ostringstream lines_;
};

}  // namespace zub_common::testing

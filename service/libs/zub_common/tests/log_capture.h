// Collects every log line, at every level and in the file's line format, while it lives.
#pragma once

#include <memory>
#include <spdlog/sinks/ostream_sink.h>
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
    void clear() { lines_.str(""); }

private:
    std::ostringstream lines_;
};

}  // namespace zub_common::testing

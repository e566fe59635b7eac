// Test helper: registers a logger under a module's name that writes "level message"
// lines into a string, and drops it again when the test ends.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace inputra::testing {

class LogCapture {
public:
    explicit LogCapture(std::string name) : name_(std::move(name)) {
        auto logger = std::make_shared<spdlog::logger>(name_, std::make_shared<spdlog::sinks::ostream_sink_st>(out_));
        logger->set_pattern("%l %v");
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    ~LogCapture() { spdlog::drop(name_); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::string text() const { return out_.str(); }
    void clear() { out_.str(""); }

private:
    std::string name_;
    std::ostringstream out_;
};

}  // namespace inputra::testing

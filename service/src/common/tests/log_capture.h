// Captures what the probes log under one target, for tests that check log lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace rizarureved::common {

// Puts its own logger in place of the target's in spdlog's global registry for the object's
// lifetime. Lines read "level text", such as "info started".
class LogCapture {
public:
    explicit LogCapture(std::string target) : target_(std::move(target)) {
        // spdlog throws when a name is registered twice, so a logger left under this name must go
        // first.
        spdlog::drop(target_);
        // Holds the last 256 lines; older ones are overwritten, so a search can miss early output.
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
        sink_->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>(target_, sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    ~LogCapture() { spdlog::drop(target_); }

    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    bool contains(std::string_view text) const {
        for (const std::string &line : lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::string target_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace rizarureved::common

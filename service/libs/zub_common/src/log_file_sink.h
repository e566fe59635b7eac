// The service's log files: "<base>_rCURRENT.log" is written line by line; it is moved to
// "<base>_r<time it was begun>.log" when a new day begins and when a new run starts, and the
// 31 newest moved files are kept. Owned by the logging set-up; spdlog serialises its writes.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>

#include "service/libs/zub_common/src/error.h"

namespace zub_common {

inline constexpr std::size_t kKeptLogFiles = 31;

// "[2025-03-01 09:15:02.123456 +09:00] INFO [config.cpp:42] message"
std::unique_ptr<spdlog::formatter> make_log_line_formatter();

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Moves a current file left by an earlier run aside and begins an empty one.
    static Result<std::shared_ptr<LogFileSink>> open(std::filesystem::path folder, std::string base,
                                                      Clock clock = std::chrono::system_clock::now);
    ~LogFileSink() override;

    std::filesystem::path current_path() const;

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override;

private:
    LogFileSink(std::filesystem::path folder, std::string base, Clock clock);
    Result<void> begin_file();
    void rotate(std::chrono::system_clock::time_point begun);
    void remove_old_files();

    std::filesystem::path folder_;
    std::string base_;
    Clock clock_;
    std::FILE *file_ = nullptr;
    std::chrono::system_clock::time_point begun_;
};

}  // namespace zub_common

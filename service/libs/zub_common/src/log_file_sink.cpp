/*
 * Turns each log message into one formatted line and appends it to the current file. Opening moves
 * a leftover current file aside, begins a new one and prunes the moved files; a write repeats
 * these steps first when the local day has changed since begun_. The day check follows the clock
 * passed in, not the time stored in the message. Writes run under the base sink's mutex, which is
 * why nothing here takes a lock.
 */
#include "service/libs/zub_common/src/log_file_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <vector>

#include "platform/macos/system.h"

namespace zub_common {

namespace {

constexpr std::string_view kCurrentInfix = "_rCURRENT";
constexpr std::string_view kRestartMarker = ".restart-";

// localtime_r writes into the caller's struct, while localtime would share one static buffer
// between threads.
std::tm local_time(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    return parts;
}

// Both fields are needed, as tm_yday restarts at 0 each year. A clock set back to an earlier day
// also counts as a different day.
bool same_local_day(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b) {
    const std::tm x = local_time(a);
    const std::tm y = local_time(b);
    return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

// Gives 19 characters such as 2025-03-01_09-15-02, which fit the buffer with the closing zero. The
// fixed widths, from year down to second, are what lets remove_old_files sort by name.
std::string file_timestamp(std::chrono::system_clock::time_point at) {
    const std::tm parts = local_time(at);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &parts);
    return text;
}

class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg &msg, const std::tm &, spdlog::memory_buf_t &out) override {
        std::string_view name = "TRACE";
        // Critical shares the name ERROR, and levels without a case of their own, trace among
        // them, keep TRACE.
        switch (msg.level) {
        case spdlog::level::critical:
        case spdlog::level::err: name = "ERROR"; break;
        case spdlog::level::warn: name = "WARN"; break;
        case spdlog::level::info: name = "INFO"; break;
        case spdlog::level::debug: name = "DEBUG"; break;
        default: break;
        }
        out.append(name.data(), name.data() + name.size());
    }
    // A pattern_formatter clones its custom flags when it is cloned itself, so each flag must be
    // able to copy itself.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

class SourceFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg &msg, const std::tm &, spdlog::memory_buf_t &out) override {
        const std::string text = msg.source.empty()
                                     ? std::string("<unnamed>:0")
                                     : fmt::format("{}:{}", std::filesystem::path(msg.source.filename).filename().string(),
                                                   msg.source.line);
        out.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SourceFlag>(); }
};

}  // namespace

std::unique_ptr<spdlog::formatter> make_log_line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flags must be added before set_pattern, which compiles the pattern at once with the
    // flags known by then.
    formatter->add_flag<LevelFlag>('*').add_flag<SourceFlag>('&').set_pattern("[%Y-%m-%d %H:%M:%S.%f %z] %* [%&] %v");
    return formatter;
}

LogFileSink::LogFileSink(std::filesystem::path folder, std::string base, Clock clock)
    : folder_(std::move(folder)), base_(std::move(base)), clock_(std::move(clock)) {
    set_formatter_(make_log_line_formatter());
}

LogFileSink::~LogFileSink() {
    if (file_ != nullptr) std::fclose(file_);
}

Result<std::shared_ptr<LogFileSink>> LogFileSink::open(std::filesystem::path folder, std::string base, Clock clock) {
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<LogFileSink> sink(new LogFileSink(std::move(folder), std::move(base), std::move(clock)));
    if (const std::filesystem::path current = sink->current_path(); std::filesystem::exists(current)) {
        // The earlier run's begun_ is gone, so the file's creation time takes its place in the new
        // name, or the clock's time if that cannot be read. file_ is still null here, so rotate
        // has nothing to close.
        const auto created = platform::macos::file_creation_time(current.string());
        sink->rotate(created ? std::chrono::system_clock::from_time_t(*created) : sink->clock_());
    }
    if (auto begun = sink->begin_file(); !begun) return std::unexpected(begun.error());
    sink->remove_old_files();
    return sink;
}

std::filesystem::path LogFileSink::current_path() const {
    return folder_ / fmt::format("{}{}.log", base_, kCurrentInfix);
}

Result<void> LogFileSink::begin_file() {
    const std::filesystem::path path = current_path();
    // Mode w empties a file that is already there; e closes the handle on exec, so programs
    // started later do not inherit it.
    file_ = std::fopen(path.c_str(), "we");
    if (file_ == nullptr) return fail(fmt::format("create {}: {}", path.string(), std::strerror(errno)));
    begun_ = clock_();
    return {};
}

// Leaves file_ null, so begin_file must follow before lines can be written again.
void LogFileSink::rotate(std::chrono::system_clock::time_point begun) {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    const std::string stem = fmt::format("{}_r{}", base_, file_timestamp(begun));
    std::filesystem::path target = folder_ / fmt::format("{}.log", stem);
    if (std::filesystem::exists(target)) {
        // One more than the highest counter already used for this second.
        int next = 0;
        const std::string prefix = stem + std::string(kRestartMarker);
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(folder_, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(prefix) || !name.ends_with(".log")) continue;
            const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
            // With .restart-0000 and .restart-0002 present, next becomes 3 and the file gets
            // .restart-0003. Gaps are not refilled, so a later file still sorts later; the first
            // clash gets 0000.
            if (digits.size() == 4 && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
                next = std::max(next, std::stoi(digits) + 1);
        }
        target = folder_ / fmt::format("{}{}{:04}.log", stem, kRestartMarker, next);
    }
    std::error_code ec;
    std::filesystem::rename(current_path(), target, ec);
}

void LogFileSink::remove_old_files() {
    const std::string prefix = base_ + "_r";
    const std::string current = current_path().filename().string();
    std::vector<std::filesystem::path> rotated;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        // The prefix matches the current file as well, hence the separate test on its name.
        if (name.starts_with(prefix) && name.ends_with(".log") && name != current) rotated.push_back(entry.path());
    }
    if (rotated.size() <= kKeptLogFiles) return;
    // Timestamps sort by name, and a restart counter sorts after its plain name.
    std::ranges::sort(rotated);
    // With 33 moved files i takes 0 and 1, since 2 + 31 is not below 33, so the two oldest go.
    for (std::size_t i = 0; i + kKeptLogFiles < rotated.size(); ++i) std::filesystem::remove(rotated[i], ec);
}

void LogFileSink::sink_it_(const spdlog::details::log_msg &msg) {
    const auto now = clock_();
    // Checked only when a line arrives: a file begun on 1 March whose next line comes on 3 March
    // is moved once, under its 1 March time, and that line becomes the first of the new file.
    if (file_ != nullptr && !same_local_day(begun_, now)) {
        rotate(begun_);
        if (begin_file()) remove_old_files();
    }
    if (file_ == nullptr) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::fwrite(line.data(), 1, line.size(), file_);
    // Hands the line to the system at once, so it outlives a crash of the process.
    std::fflush(file_);
}

void LogFileSink::flush_() {
    if (file_ != nullptr) std::fflush(file_);
}

}  // namespace zub_common

// Emitting log lines: each line goes to the logger of its target (a module path such as
// "zub_common::config"), whose level the level setting chooses. Until the logging set-up
// runs (init_log) the newest lines at info level and above are held, and written into the
// log once it exists, as far as the level setting then lets them through.
#pragma once

#include <optional>
#include <source_location>
#include <spdlog/spdlog.h>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zub_common {

// "debug,hyper=warn": a level for every target, and levels for targets under a module path.
struct LevelSpec {
    spdlog::level::level_enum fallback = spdlog::level::debug;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> modules;
    spdlog::level::level_enum level_for(std::string_view target) const;
};

std::optional<LevelSpec> parse_level_spec(std::string_view text);
extern const std::string_view kDefaultLevelSpec;

// The logger of a target, made on first use with the current level setting.
spdlog::logger &log_target(std::string_view target);

// Makes every target, present and future, follow `spec`, and sends their lines to `sink`
// (replacing an earlier one; none for no output). The first call writes the held lines.
void install_log_output(const LevelSpec &spec, spdlog::sink_ptr sink);

// Back to the state before the set-up, in which lines are held (tests of the start-up).
void hold_log_output();

template <class... Args>
struct LogFormat {
    fmt::format_string<Args...> text;
    std::source_location where;
    template <class S>
    consteval LogFormat(const S &s, std::source_location here = std::source_location::current())
        : text(s), where(here) {}
};

template <class... Args>
void log_at(std::string_view target, spdlog::level::level_enum level, const LogFormat<Args...> &format,
            Args &&...args) {
    spdlog::logger &logger = log_target(target);
    if (!logger.should_log(level)) return;
    logger.log(spdlog::source_loc{format.where.file_name(), static_cast<int>(format.where.line()),
                                  format.where.function_name()},
               level, format.text, std::forward<Args>(args)...);
}

template <class... Args>
void log_error(std::string_view target, LogFormat<std::type_identity_t<Args>...> format, Args &&...args) {
    log_at<Args...>(target, spdlog::level::err, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(std::string_view target, LogFormat<std::type_identity_t<Args>...> format, Args &&...args) {
    log_at<Args...>(target, spdlog::level::warn, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(std::string_view target, LogFormat<std::type_identity_t<Args>...> format, Args &&...args) {
    log_at<Args...>(target, spdlog::level::info, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_debug(std::string_view target, LogFormat<std::type_identity_t<Args>...> format, Args &&...args) {
    log_at<Args...>(target, spdlog::level::debug, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_trace(std::string_view target, LogFormat<std::type_identity_t<Args>...> format, Args &&...args) {
    log_at<Args...>(target, spdlog::level::trace, format, std::forward<Args>(args)...);
}

inline bool log_enabled(std::string_view target, spdlog::level::level_enum level) {
    return log_target(target).should_log(level);
}

}  // namespace zub_common

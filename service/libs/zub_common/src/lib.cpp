/*
 * Prepares file logging once per process: picks the folder, the level setting and the file name,
 * then hands the opened sink to the log registry, which first writes out the lines held since
 * start. When the level setting or the sink fails, the registry is left as it was and lines stay
 * in its hold.
 */
#include "service/libs/zub_common/src/lib.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>

#include "platform/macos/system.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/log_file_sink.h"
#include "service/libs/zub_common/src/text.h"

namespace zub_common {

namespace {

// spdlog's own variable for level settings.
constexpr const char *kLevelVariable = "SPDLOG_LEVEL";

std::filesystem::path log_folder(std::string_view name) {
    const char *chosen = std::getenv("ZUB_LOG_DIR");
    // An unset, empty or non-UTF-8 ZUB_LOG_DIR falls back to the default folder.
    std::filesystem::path folder = chosen != nullptr && *chosen != '\0' && is_valid_utf8(chosen)
                                       ? std::filesystem::path(chosen)
                                       : std::filesystem::path(default_log_dir());
    if (!name.empty()) folder /= name;
    return folder;
}

std::string program_base_name(std::string_view fallback) {
    const auto path = platform::macos::executable_path();
    if (!path) return std::string(fallback);
    return std::filesystem::path(*path).stem().string();
}

void print_failure(std::string_view what) { std::fprintf(stderr, "[zub_common] init_log: %.*s\n", int(what.size()), what.data()); }

void set_up_logging(std::string_view name) {
    const std::filesystem::path folder = log_folder(name);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Not fatal here: opening the sink below decides whether file logs are possible.
    if (ec) print_failure(fmt::format("create log folder {}: {}", folder.string(), ec.message()));

    std::optional<LevelSpec> spec;
    if (const char *text = std::getenv(kLevelVariable)) spec = parse_level_spec(text);
    // A malformed variable is replaced as a whole: "debug,tls=loud" fails on its second entry, and
    // the debug part is dropped too.
    if (!spec) spec = parse_level_spec(kDefaultLevelSpec);
    if (!spec) {
        print_failure("build level setting (no file logs)");
        return;
    }

    auto sink = LogFileSink::open(folder, program_base_name(name));
    if (!sink) {
        print_failure(fmt::format("start file logger (no file logs): {}", sink.error().message));
        return;
    }
    install_log_output(*spec, *sink);
}

}  // namespace

std::string version() { return HARBINET_VERSION; }

void init_log(std::string_view name) {
    static std::once_flag once;
    // Callers arriving during the first run wait until it ends.
    std::call_once(once, [&] { set_up_logging(name); });
}

}  // namespace zub_common

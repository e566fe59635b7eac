#include "service/libs/zub_common/src/log.h"

#include <mutex>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace zub_common {

// The four network libraries whose chatter is held at warn.
const std::string_view kDefaultLevelSpec = "debug,http_client=warn,tls=warn,webrtc_sctp=warn,webrtc=warn";

namespace {

// Lines written before the set-up are held, at this level and above, and the newest of them
// written out once it runs: the configuration is read before there is a log file.
constexpr spdlog::level::level_enum kHeldLevel = spdlog::level::info;
constexpr std::size_t kHeldLines = 512;

std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> make_hold() {
    return std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kHeldLines);
}

// The logging registry: the one process-wide logging state. Every target's logger writes
// into `output`, whose single member sink is the log file once the set-up has run, and
// until then the hold.
struct LogRegistry {
    std::mutex mutex;
    std::optional<LevelSpec> spec;  // none: before the set-up
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> held = make_hold();
    std::shared_ptr<spdlog::sinks::dist_sink_mt> output =
        std::make_shared<spdlog::sinks::dist_sink_mt>(std::vector<spdlog::sink_ptr>{held});
};

LogRegistry &registry() {
    static LogRegistry state;
    return state;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    static constexpr std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
        {"error", spdlog::level::err}, {"warn", spdlog::level::warn},   {"info", spdlog::level::info},
        {"debug", spdlog::level::debug}, {"trace", spdlog::level::trace}, {"off", spdlog::level::off},
    };
    for (const auto &[name, level] : kLevels)
        if (text.size() == name.size() &&
            std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) { return std::tolower(a) == b; }))
            return level;
    return std::nullopt;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

spdlog::level::level_enum current_level(const LogRegistry &state, std::string_view target) {
    if (state.spec) return state.spec->level_for(target);
    return state.held ? kHeldLevel : spdlog::level::off;
}

void apply_levels(const LogRegistry &state) {
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger> &logger) {
        logger->set_level(current_level(state, logger->name()));
    });
}

}  // namespace

spdlog::level::level_enum LevelSpec::level_for(std::string_view target) const {
    // The longest module path that the target lies under decides.
    std::size_t best = 0;
    spdlog::level::level_enum level = fallback;
    for (const auto &[module, module_level] : modules) {
        const bool under = target == module || (target.starts_with(module) && target.substr(module.size()).starts_with("::"));
        if (under && module.size() >= best) {
            best = module.size();
            level = module_level;
        }
    }
    return level;
}

std::optional<LevelSpec> parse_level_spec(std::string_view text) {
    LevelSpec spec;
    bool any = false;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (entry.empty()) continue;
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            const auto level = parse_level(entry);
            if (!level) return std::nullopt;
            spec.fallback = *level;
        } else {
            const std::string_view module = trim(entry.substr(0, equals));
            const auto level = parse_level(trim(entry.substr(equals + 1)));
            if (module.empty() || !level) return std::nullopt;
            spec.modules.emplace_back(std::string(module), *level);
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return spec;
}

spdlog::logger &log_target(std::string_view target) {
    LogRegistry &state = registry();
    std::lock_guard lock(state.mutex);
    const std::string name(target);
    if (auto existing = spdlog::get(name)) return *existing;
    auto logger = std::make_shared<spdlog::logger>(name, state.output);
    logger->set_level(current_level(state, target));
    spdlog::register_logger(logger);
    return *logger;
}

void install_log_output(const LevelSpec &spec, spdlog::sink_ptr sink) {
    LogRegistry &state = registry();
    std::lock_guard lock(state.mutex);
    state.spec = spec;
    if (state.held) {
        // Written before anything new, each line at the level its target now has.
        if (sink) {
            for (const auto &line : state.held->last_raw()) {
                const std::string_view target(line.logger_name.data(), line.logger_name.size());
                if (line.level >= spec.level_for(target)) sink->log(line);
            }
            sink->flush();
        }
        state.held.reset();
    }
    state.output->set_sinks(sink ? std::vector<spdlog::sink_ptr>{std::move(sink)} : std::vector<spdlog::sink_ptr>{});
    apply_levels(state);
}

void hold_log_output() {
    LogRegistry &state = registry();
    std::lock_guard lock(state.mutex);
    state.spec.reset();
    state.held = make_hold();
    state.output->set_sinks({state.held});
    apply_levels(state);
}

}  // namespace zub_common

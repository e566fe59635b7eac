// The fuzz targets: each takes one input of any bytes, feeds it to one reader of outside
// input (the service's, then App's), and aborts (through `fuzz_check`) when the reader breaks one of its promises.
// fuzz_<name> programs hand them to libFuzzer; fuzz_replay runs each stored input once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace harbinet_fuzz {

using Target = int (*)(const std::uint8_t *data, std::size_t size);

int frame_codec(const std::uint8_t *data, std::size_t size);
int ipc_data(const std::uint8_t *data, std::size_t size);
int config_toml(const std::uint8_t *data, std::size_t size);
int custom_client_config(const std::uint8_t *data, std::size_t size);
// App's readers (fuzz/app_support.h): what peers, plug-ins and servers send a window.
int terminal(const std::uint8_t *data, std::size_t size);
int plugin_descriptions(const std::uint8_t *data, std::size_t size);
int session_events(const std::uint8_t *data, std::size_t size);
int account_replies(const std::uint8_t *data, std::size_t size);
int markdown_result(const std::uint8_t *data, std::size_t size);

struct NamedTarget {
    std::string_view name;  // also the name of its corpus folder under fuzz/corpus
    Target run;
};

inline constexpr NamedTarget kTargets[] = {
    {"frame_codec", frame_codec},
    {"ipc_data", ipc_data},
    {"config_toml", config_toml},
    {"custom_client_config", custom_client_config},
    {"terminal", terminal},
    {"plugin_descriptions", plugin_descriptions},
    {"session_events", session_events},
    {"account_replies", account_replies},
    {"markdown_result", markdown_result},
};

// Aborts with the broken promise when `holds` is false, so the fuzzer records a crash.
void fuzz_check(bool holds, std::string_view promise);

// Silences the service's log lines, which would only slow the runs down.
void quiet_logs();

}  // namespace harbinet_fuzz

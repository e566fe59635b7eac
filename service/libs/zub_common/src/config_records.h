// The service-settings and local-settings records with their TOML and JSON forms.
// Readers are lenient field by field and strict about structure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/libs/zub_common/src/error.h"
#include "service/libs/zub_common/src/options.h"

namespace zub_common {

struct Socks5Server {
    std::string proxy;
    std::string username;
    std::string password;
    bool operator==(const Socks5Server &) const = default;
};

struct RemoteUser {
    std::string id;
    std::string name;
    std::string connection_password;
    bool operator==(const RemoteUser &) const = default;
};

// The service settings. In memory the unlock PIN and the proxy password are readable; the
// trusted-device list stays in stored-secret form.
struct Config2 {
    std::string rendezvous_server;
    std::int32_t nat_type = 0;
    std::int32_t serial = 0;
    std::string unlock_pin;
    std::string trusted_devices;
    std::optional<Socks5Server> socks;
    std::vector<RemoteUser> remote_users;
    OptionValues options;
    bool operator==(const Config2 &) const = default;

    static Config2 load_file();
    // Writes the record through the locked, verified, atomic writer; failures are logged.
    static void save(Config2 copy);
};

// The local settings; the service reads only `options`, the rest is carried for the UI side.
struct LocalConfig {
    std::string remote_id;
    std::string kb_layout_type;
    std::array<std::int32_t, 4> size{};
    OptionValues options;
    OptionValues ui_options;
    bool operator==(const LocalConfig &) const = default;

    static LocalConfig load_file();
    static Result<void> save(const LocalConfig &copy);
    // The local option scope ("lang" is always "ko").
    static std::string option(std::string_view key);
    static void set_option(std::string key, std::string value);
};

// A record read from a file, with the option entries that had to be skipped because their
// values were not text. A record that skipped entries must not be written over its file.
template <class T>
struct ReadRecord {
    T record;
    std::vector<std::string> skipped;
};

std::string config2_to_toml(const Config2 &config);
Result<ReadRecord<Config2>> config2_from_toml(std::string_view text);
std::string local_config_to_toml(const LocalConfig &config);
Result<ReadRecord<LocalConfig>> local_config_from_toml(std::string_view text);

nlohmann::ordered_json socks5_server_to_json(const Socks5Server &server);
Result<Socks5Server> socks5_server_from_json(const nlohmann::json &value);
nlohmann::ordered_json config2_to_json(const Config2 &config);
Result<Config2> config2_from_json(const nlohmann::json &value);

// The stored form of an option value: server addresses are normalised, other values kept.
std::string normalize_option_value(std::string_view key, std::string_view value);

}  // namespace zub_common

// The service-settings and local-settings records with their TOML and JSON forms.
// Readers are lenient field by field and strict about structure.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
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

using KeyPair = std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;  // secret (64), public (32)

// The device's identity. In memory the ID is readable (`id`); the file holds it only sealed
// (`enc_id`). The password is a credential record, or an older readable password.
// Operations whose natural name is also a field's carry "current_" (current_id, current_salt).
struct Config {
    std::string id;
    std::string enc_id;
    std::string password;
    std::string salt;
    KeyPair key_pair;
    bool key_confirmed = false;
    std::map<std::string, bool> keys_confirmed;
    bool operator==(const Config &) const = default;

    static std::filesystem::path file_path();
    static Config load_file();
    static Result<void> save(Config copy, bool force);
    static void commit();

    static std::string current_id();
    static void set_id(std::string id);
    static KeyPair current_key_pair();
    static bool current_key_confirmed();
    static void set_key_confirmed(bool value);
    static Config snapshot();
    static bool apply_sync(Config copy);

    // Empty while a stored password does not open with this machine's key.
    static std::string permanent_password();
    static Result<void> set_permanent_password(std::string_view password);
    static std::string current_salt();
    static void set_salt(std::string salt);
    static bool salt_is_persisted(std::string_view salt);

    static std::string option(std::string_view key);
    static void set_option(std::string key, std::string value);
    static OptionValues options();
    static void set_options(OptionValues options);
    static std::string rendezvous_server();
    static std::vector<std::string> rendezvous_servers();
    static std::optional<Socks5Server> socks();
    static Result<void> set_socks(std::optional<Socks5Server> socks);
    static std::string log_dir();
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

    static std::int32_t current_serial();
    static void set_serial(std::int32_t serial);
    static std::int32_t current_nat_type();
    static void set_nat_type(std::int32_t nat_type);
    // Nothing while the stored PIN does not open with this machine's key.
    static std::optional<std::string> current_unlock_pin();
    static Result<void> set_unlock_pin(std::string pin);
    static Config2 snapshot();
    // Replaces the in-memory record by a copy that differs and stores it; true only when the
    // copy was also written to the file.
    static bool apply_sync(Config2 copy);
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

// The file form of Config as it stands (the caller seals the ID and password first).
std::string config_to_toml(const Config &config);
Result<ReadRecord<Config>> config_from_toml(std::string_view text);
nlohmann::ordered_json config_to_json(const Config &config);
Result<Config> config_from_json(const nlohmann::ordered_json &value);

std::string config2_to_toml(const Config2 &config);
Result<ReadRecord<Config2>> config2_from_toml(std::string_view text);
std::string local_config_to_toml(const LocalConfig &config);
Result<ReadRecord<LocalConfig>> local_config_from_toml(std::string_view text);

nlohmann::ordered_json socks5_server_to_json(const Socks5Server &server);
Result<Socks5Server> socks5_server_from_json(const nlohmann::ordered_json &value);
nlohmann::ordered_json config2_to_json(const Config2 &config);
Result<Config2> config2_from_json(const nlohmann::ordered_json &value);

// The stored form of an option value: server addresses are normalised, other values kept.
std::string normalize_option_value(std::string_view key, std::string_view value);

}  // namespace zub_common

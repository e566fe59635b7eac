#include "service/libs/zub_common/src/host_config.h"

#include <array>
#include <sodium.h>
#include <thread>

#include "platform/macos/system.h"
#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/config_io.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/credentials.h"
#include "service/libs/zub_common/src/password_security.h"
#include "service/libs/zub_common/src/text.h"

namespace zub_common {

namespace {

constexpr int kIdAttempts = 3;
constexpr std::uint32_t kIdMask = 0x1fffffff;

struct BackgroundSaves {
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
};
BackgroundSaves &background_saves() {
    static BackgroundSaves saves;
    return saves;
}


Result<void> commit_locked(const Config &config) {
    auto saved = Config::save(config, false);
    if (!saved) log_error(kConfigLog, "Failed to commit host configuration: {}", saved.error().message);
    return saved;
}

}  // namespace

Result<void> write_host_config(Config copy, PasswordForm form) {
    if (form == PasswordForm::Seal && !is_credential_text(copy.password)) {
        auto password = seal_stored_secret(copy.password);
        if (!password) return std::unexpected(password.error().wrap("host password"));
        copy.password = std::move(*password);
    }
    if (!copy.id.empty()) {
        auto sealed = seal_stored_secret(copy.id);
        if (!sealed) return std::unexpected(sealed.error().wrap("device ID"));
        copy.enc_id = std::move(*sealed);
        copy.id.clear();
    }
    return write_file_atomically(Config::file_path(), config_to_toml(copy));
}

std::filesystem::path Config::file_path() { return config_file_path(""); }

Config Config::load_file() { return load_record<Config>(file_path(), config_from_toml); }

Result<void> Config::save(Config copy, bool force) {
    const std::filesystem::path path = file_path();
    auto lock = lock_config_file(path);
    if (!lock) return std::unexpected(lock.error());
    if (!config_file_exists(path)) return write_host_config(std::move(copy), PasswordForm::Seal);
    if (force) {
        // A forced save replaces even a damaged file, so what it held is kept first.
        if (!may_replace(path, read_on_disk<Config>(path, config_from_toml)))
            return fail("host configuration could not be kept; unchanged");
        return write_host_config(std::move(copy), PasswordForm::Seal);
    }
    // Only the credential operations change password and salt, and they save with force;
    // every other save keeps what the file holds, exactly as it holds it.
    OnDisk<Config> disk = read_on_disk<Config>(path, config_from_toml);
    if (!disk.read) return fail("host configuration unreadable; unchanged");
    copy.password = disk.read->record.password;
    if (!disk.read->record.salt.empty()) copy.salt = disk.read->record.salt;
    return write_host_config(std::move(copy), PasswordForm::AsStored);
}

void Config::commit() {
    CURRENT_CONFIG.write([](Config &config) { (void)commit_locked(config); });
}

Config load_current_config() {
    Config config = Config::load_file();
    bool store = false;
    if (!is_credential_text(config.password)) {
        OpenedSecret password = open_stored_field(config.password, "host password");
        config.password = std::move(password.text);
        store = password.needs_store;
    }
    const OpenedSecret id = open_stored_field(config.enc_id, "device ID");
    if (id.opened) {
        config.id = id.text;
        store = store || id.needs_store;
    } else if (id.held_sealed) {
        // The ID is the device's identity to its peers: a new one would replace it for good.
        config.id.clear();
    } else if (!config.id.empty() && config.enc_id.empty() && !open_stored_secret(config.id).opened) {
        store = true;
    } else {
        config.id.clear();
        for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
            if (auto generated = generate_device_id()) {
                config.id = std::move(*generated);
                store = true;
                break;
            }
            log_error(kConfigLog, "Failed to generate new id");
        }
    }
    if (store) (void)commit_locked(config);
    return config;
}

std::optional<std::string> device_id_from_link_address(const std::vector<unsigned char> &address) {
    if (address.size() != 6 || std::ranges::all_of(address, [](unsigned char b) { return b == 0; })) return std::nullopt;
    const std::uint32_t number = (std::uint32_t{address[2]} << 24) | (std::uint32_t{address[3]} << 16) |
                                 (std::uint32_t{address[4]} << 8) | std::uint32_t{address[5]};
    return std::to_string(number & kIdMask);
}

std::optional<std::string> generate_device_id() {
    if (const auto by_name = BUILTIN_SETTINGS_MAP.get("allow-hostname-as-id");
        by_name && option_is_enabled("allow-hostname-as-id", *by_name)) {
        const auto host = platform::macos::host_name();
        if (host && is_valid_utf8(*host)) {
            std::string id = *host;
            for (char &c : id)
                if (c == ' ') c = '-';
            return id;
        }
        log_warn(kConfigLog, "Failed to get hostname, \"{}\", fallback to auto id",
                 host ? "not valid UTF-8" : "no host name");
    }
    for (const auto &address : platform::macos::link_layer_addresses())
        if (auto id = device_id_from_link_address(address)) return id;
    return std::nullopt;
}

std::string Config::current_id() {
    const Config config = CURRENT_CONFIG.read();
    if (!config.id.empty()) return config.id;
    if (!config.enc_id.empty()) return {};  // a stored ID that cannot be opened now is never replaced
    auto id = generate_device_id();
    if (!id) return {};
    set_id(*id);
    return *id;
}

void Config::set_id(std::string id) {
    CURRENT_CONFIG.write([&](Config &config) {
        if (config.id == id) return;
        config.id = std::move(id);
        (void)commit_locked(config);
    });
}

KeyPair Config::current_key_pair() {
    std::lock_guard lock(KEY_PAIR_CACHE.mutex);
    if (KEY_PAIR_CACHE.pair) return *KEY_PAIR_CACHE.pair;
    const Config stored = Config::load_file();
    KeyPair pair;
    if (!stored.key_pair.first.empty()) {
        pair = stored.key_pair;
    } else {
        log_info(kConfigLog, "Generated new keypair for id: {}", stored.id);
        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
        crypto_sign_keypair(public_key.data(), secret.data());
        pair = {{secret.begin(), secret.end()}, {public_key.begin(), public_key.end()}};
        {
            std::lock_guard count(background_saves().mutex);
            ++background_saves().running;
        }
        // The thread owns its copy of the pair before the local one is wiped. A push that
        // brought a pair before this save got the lock has replaced the cached one and
        // sealed everything under its own pair: storing this one over it would lock those
        // values out at the next start, so the pushed pair wins. A push replaces the cached
        // pair only under the record's lock, so the check and the store are one step.
        std::thread([to_store = pair] {
            CURRENT_CONFIG.write([&](Config &config) {
                {
                    std::lock_guard cached(KEY_PAIR_CACHE.mutex);
                    if (KEY_PAIR_CACHE.pair != to_store) return;
                }
                config.key_pair = to_store;
                (void)commit_locked(config);
            });
            std::lock_guard count(background_saves().mutex);
            --background_saves().running;
            background_saves().done.notify_all();
        }).detach();
        sodium_memzero(secret.data(), secret.size());
    }
    KEY_PAIR_CACHE.pair = pair;
    return pair;
}

void wait_for_background_saves() {
    std::unique_lock lock(background_saves().mutex);
    background_saves().done.wait(lock, [] { return background_saves().running == 0; });
}

bool Config::current_key_confirmed() {
    return CURRENT_CONFIG.read_with([](const Config &config) { return config.key_confirmed; });
}

void Config::set_key_confirmed(bool value) {
    CURRENT_CONFIG.write([&](Config &config) {
        if (config.key_confirmed == value) return;
        config.key_confirmed = value;
        if (!value) config.keys_confirmed.clear();
        (void)commit_locked(config);
    });
}

Config Config::snapshot() { return CURRENT_CONFIG.read(); }

std::optional<KeyPair> replaced_key_pair() {
    std::lock_guard lock(KEY_PAIR_CACHE.mutex);
    return KEY_PAIR_CACHE.replaced;
}

namespace {

void set_cached_key_pair(KeyPair pair, std::optional<KeyPair> replaced) {
    std::lock_guard lock(KEY_PAIR_CACHE.mutex);
    KEY_PAIR_CACHE.pair = std::move(pair);
    KEY_PAIR_CACHE.replaced = std::move(replaced);
}

}  // namespace

bool Config::apply_sync(Config copy) {
    // Where the UUID cannot be read the key pair is the sealing key: a copy with another pair
    // seals what it stores under the pair it brings, the one the next start opens with.
    std::optional<KeyPair> sealed_before;
    const bool applied = CURRENT_CONFIG.write([&](Config &config) {
        // A readable password from the other side never replaces a credential record.
        if (is_credential_text(config.password) && !copy.password.empty() && !is_credential_text(copy.password)) {
            copy.password = config.password;
            copy.salt = config.salt;
        }
        // A copy taken before this process stored the pair it made brings none; saving it
        // as it is would leave the next start to make another pair, under which nothing
        // sealed now opens. A pair nothing has asked for yet is not made for it.
        if (copy.key_pair.first.empty()) {
            if (!config.key_pair.first.empty()) {
                copy.key_pair = config.key_pair;
            } else {
                std::lock_guard cached(KEY_PAIR_CACHE.mutex);
                if (KEY_PAIR_CACHE.pair) copy.key_pair = *KEY_PAIR_CACHE.pair;
            }
        }
        if (copy == config) return false;
        // Still without a pair here, nothing has made one: making it now only to find that
        // the copy's empty pair differs would cache the empty pair, and the save thread of
        // the pair made would then store nothing.
        const bool brings_pair = !copy.key_pair.first.empty();
        const KeyPair in_use = brings_pair ? current_key_pair() : KeyPair{};
        const std::optional<KeyPair> replaced_before = replaced_key_pair();
        const bool new_pair = brings_pair && copy.key_pair != in_use;
        if (new_pair) {
            // Values held sealed in memory (they did not open at start) are carried over.
            copy.enc_id = reseal_stored_secret(copy.enc_id, in_use, copy.key_pair);
            copy.password = reseal_stored_secret(copy.password, in_use, copy.key_pair);
            set_cached_key_pair(copy.key_pair, in_use);
        }
        if (auto saved = Config::save(copy, true); !saved) {
            if (new_pair) set_cached_key_pair(in_use, replaced_before);
            log_error(kConfigLog, "Configuration sync was not committed: {}", saved.error().message);
            return false;
        }
        config = std::move(copy);
        if (new_pair) sealed_before = in_use;
        return true;
    });
    if (sealed_before) reseal_service_settings(*sealed_before, current_key_pair());
    return applied;
}

}  // namespace zub_common

/*
 * Makes the one-time password, and reads, sets and migrates the host's permanent password along
 * with the salt its credential records are built with. set_permanent_password and
 * convert_host_password share one pattern: inside CURRENT_CONFIG's write they take the file lock,
 * reload password and salt into a copy, write the file, and only then put the copy into memory. A
 * failure on the way leaves the held configuration as it was. The one-time password is kept apart,
 * in TEMPORARY_PASSWORD under its own mutex.
 */
#include "service/libs/zub_common/src/passwords.h"

#include <sodium.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/config_io.h"
#include "service/libs/zub_common/src/credentials.h"
#include "service/libs/zub_common/src/host_config.h"
#include "service/libs/zub_common/src/password_security.h"
#include "service/libs/zub_common/src/trusted_devices.h"

namespace zub_common {

namespace {

// Only the exact texts "8" and "10" are honoured; anything else, such as "9" or an empty text,
// gives 6.
std::size_t temporary_password_length() {
    const std::string length = Config::option("temporary-password-length");
    if (length == "8") return 8;
    if (length == "10") return 10;
    return 6;
}

std::string new_temporary_password() {
    const bool digits = option_is_enabled("allow-numeric-one-time-password", Config::option("allow-numeric-one-time-password"));
    return generate_password(temporary_password_length(), digits ? kDigitAlphabet : PASSWORD_ALPHABET);
}

}  // namespace

// Takes a fresh 64-bit random number per character, modulo the alphabet's size. The 32 characters
// of PASSWORD_ALPHABET divide 2^64 evenly, so each is equally likely; for ten digits the bias is
// negligible. The alphabet must not be empty, as the modulo would divide by zero.
std::string generate_password(std::size_t length, std::string_view alphabet) {
    std::string password;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint64_t value = 0;
        randombytes_buf(&value, sizeof value);
        password += alphabet[value % alphabet.size()];
    }
    return password;
}

std::string random_password(std::size_t length) { return generate_password(length, PASSWORD_ALPHABET); }

std::string temporary_password() {
    std::lock_guard lock(TEMPORARY_PASSWORD.mutex);
    // Made on first use while the lock is held, so two first callers at once get the same
    // password.
    if (!TEMPORARY_PASSWORD.current) TEMPORARY_PASSWORD.current = new_temporary_password();
    return *TEMPORARY_PASSWORD.current;
}

void refresh_temporary_password() {
    // Made before the lock is taken, so reading options does not hold up readers of the current
    // password.
    std::string fresh = new_temporary_password();
    std::lock_guard lock(TEMPORARY_PASSWORD.mutex);
    TEMPORARY_PASSWORD.current = std::move(fresh);
}

Result<void> reload_host_credentials(Config &copy) {
    const std::filesystem::path path = Config::file_path();
    // No file yet counts as success and leaves `copy` as it came, so a first password can be
    // stored on a new host.
    if (!config_file_exists(path)) return {};
    OnDisk<Config> disk = read_on_disk<Config>(path, config_from_toml);
    // Going on here would let the caller write over a file whose contents it never saw.
    if (!disk.read) return fail("host configuration unreadable; unchanged");
    const Config &stored = disk.read->record;
    if (is_credential_text(stored.password)) {
        if (auto valid = credential_is_valid(stored.password); !valid) return valid;
        copy.password = stored.password;
        copy.salt = stored.salt;
        return {};
    }
    OpenedSecret opened = open_stored_secret(stored.password);
    // Sealed text that did not open must not pass for a clear password, or convert_host_password
    // would turn the sealed text itself into a credential.
    if (stored.password.starts_with(kStoredSecretVersion) && !opened.opened)
        return fail("legacy credential could not be decrypted; unchanged");
    copy.password = std::move(opened.text);
    copy.salt = stored.salt;
    return {};
}

std::string Config::permanent_password() {
    std::string password = CURRENT_CONFIG.read_with([](const Config &config) { return config.password; });
    // A value still sealed reads as no password at all; returning here also keeps the preset from
    // line-up below out of its place.
    if (!is_credential_text(password) && has_stored_secret_form(password)) return {};
    if (!password.empty()) return password;
    return HARD_SETTINGS_MAP.get("password").value_or("");
}

Result<void> Config::set_permanent_password(std::string_view password) {
    // With nothing stored, permanent_password already answers with the preset, so asking for that
    // same password needs no write.
    const bool held_empty = CURRENT_CONFIG.read_with([](const Config &config) { return config.password.empty(); });
    if (held_empty && HARD_SETTINGS_MAP.get("password") == std::string(password)) return {};
    bool changed = false;
    auto outcome = CURRENT_CONFIG.write([&](Config &config) -> Result<void> {
        auto lock = lock_config_file(Config::file_path());
        if (!lock) return std::unexpected(lock.error());
        Config copy = config;
        if (auto reloaded = reload_host_credentials(copy); !reloaded) return reloaded;
        const bool same = copy.password == password || verify_credential(copy.password, password);
        // A match held in clear form goes on to be written as a record: stored "abc" and given
        // "abc" is rewritten, yet `changed` stays false and trusted devices are kept.
        if (same && (password.empty() || is_credential_text(copy.password))) {
            config = std::move(copy);
            return {};
        }
        if (copy.salt.empty()) copy.salt = random_password(kSaltLength);
        if (password.empty()) {
            copy.password.clear();
        } else {
            auto record = make_credential(password, std::nullopt, copy.salt);
            if (!record) return std::unexpected(record.error());
            copy.password = std::move(*record);
        }
        if (auto written = write_host_config(copy); !written) return written;
        config = std::move(copy);
        changed = !same;
        return {};
    });
    // A device trusted under the old password is trusted no longer.
    if (outcome && changed) clear_trusted_devices();
    return outcome;
}

std::string Config::current_salt() {
    return CURRENT_CONFIG.write([](Config &config) {
        if (!config.salt.empty()) return config.salt;
        Result<void> persisted = [&]() -> Result<void> {
            auto lock = lock_config_file(Config::file_path());
            if (!lock) return std::unexpected(lock.error());
            if (auto reloaded = reload_host_credentials(config); !reloaded) return reloaded;
            // Another process may have stored a salt since this one loaded; the reload adopts it
            // instead of making a second.
            if (!config.salt.empty()) return {};
            config.salt = random_password(kSaltLength);
            return write_host_config(config);
        }();
        if (!persisted) {
            log_error(kConfigLog, "Host salt could not be persisted; credential migration will be deferred: {}",
                      persisted.error().message);
            // Needed when the failure came before a salt was made; one made above whose write
            // failed stays in memory.
            if (config.salt.empty()) config.salt = random_password(kSaltLength);
        }
        return config.salt;
    });
}

void Config::set_salt(std::string salt) {
    CURRENT_CONFIG.write([&](Config &config) {
        if (config.salt == salt) return;
        // Records are built with the salt, so it stays fixed while one exists as host password or
        // in the registration list.
        if (is_credential_text(config.password) ||
            get_registration_list().find(kCredentialFamilyPrefix) != std::string::npos) {
            log_warn(kConfigLog, "Refusing to rotate a salt used by compatibility credentials");
            return;
        }
        Config copy = config;
        copy.salt = std::move(salt);
        if (auto saved = Config::save(copy, true); !saved) {
            log_error(kConfigLog, "Host salt was not changed: {}", saved.error().message);
            return;
        }
        config = std::move(copy);
    });
}

bool Config::salt_is_persisted(std::string_view salt) {
    if (salt.empty()) return false;
    // Asks the file, not memory, because current_salt can return a salt that was never written.
    OnDisk<Config> disk = read_on_disk<Config>(Config::file_path(), config_from_toml);
    return disk.read && disk.read->record.salt == salt;
}

Result<void> convert_host_password() {
    return CURRENT_CONFIG.write([](Config &config) -> Result<void> {
        auto lock = lock_config_file(Config::file_path());
        if (!lock) return std::unexpected(lock.error());
        Config copy = config;
        if (auto reloaded = reload_host_credentials(copy); !reloaded) return reloaded;
        // An empty password or an existing record is left alone, so a repeated run writes nothing.
        if (!copy.password.empty() && !is_credential_text(copy.password)) {
            if (copy.salt.empty()) copy.salt = random_password(kSaltLength);
            auto record = make_credential(copy.password, std::nullopt, copy.salt);
            if (!record) return std::unexpected(record.error());
            copy.password = std::move(*record);
            if (auto written = write_host_config(copy); !written) return written;
        }
        config = std::move(copy);
        return {};
    });
}

std::string get_registration_list() {
    constexpr std::string_view kKey = "registered_remote_users";
    if (auto fixed = OVERRIDE_LOCAL_MAP.get(kKey)) return *fixed;
    const LocalConfig stored = LocalConfig::load_file();
    if (const auto it = stored.options.find(std::string(kKey)); it != stored.options.end()) return it->second;
    return DEFAULT_LOCAL_MAP.get(kKey).value_or("");
}

}  // namespace zub_common

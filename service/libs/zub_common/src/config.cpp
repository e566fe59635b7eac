/*
 * Reads, merges and stores the service settings (Config2) and the local settings (LocalConfig),
 * and answers option queries from them. A query goes through the override map, the stored options
 * and the default map, in that order. Changes are functions applied to a record freshly read from
 * disk under a file lock, after which the in-memory copy is brought in line. The two kinds differ
 * on failure: a Config2 change normally survives in memory, whereas a local change is dropped.
 * Secrets are clear text in memory and are sealed on a copy just before writing.
 */
#include "service/libs/zub_common/src/config.h"

#include <fmt/format.h>

#include "service/libs/zub_common/src/config_file.h"
#include "service/libs/zub_common/src/config_io.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/host_config.h"
#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/passwords.h"
#include "service/libs/zub_common/src/service_settings.h"
#include "service/libs/zub_common/src/trusted_devices.h"
#include "service/libs/zub_common/src/password_security.h"
#include "service/libs/zub_common/src/velto_endpoints.h"

namespace zub_common {

namespace {

constexpr std::string_view kConfig2Suffix = "2";
constexpr std::string_view kLocalSuffix = "_local";

// Values of keys that are not server options pass through untouched.
std::string normalize_server_values(std::string_view key, std::string value) {
    return is_server_option_key(key) ? normalize_option_value(key, value) : value;
}

OptionValues normalize_server_keys(OptionValues options) {
    for (auto &[key, value] : options) value = normalize_server_values(key, value);
    return options;
}

// Report opens a secret under its field name when settings are loaded; Quiet opens it without a
// name when a change reads the file again.
enum class SecretWarnings { Report, Quiet };

// The stored secrets of the service settings, opened for memory; one that does not open with
// the key in use stays as stored. Returns whether a value should be written back in the
// current form.
bool open_config2_secrets(Config2 &config, SecretWarnings warnings) {
    bool store = false;
    const auto open = [&](std::string &field, std::string_view name) {
        // An empty field means that no secret is set, so there is nothing to open or to renew.
        if (field.empty()) return;
        OpenedSecret opened =
            warnings == SecretWarnings::Report ? open_stored_field(field, name) : open_stored_secret(field);
        field = std::move(opened.text);
        // Accumulates over both secrets: one in an older form is enough to ask for a rewrite.
        store = store || opened.needs_store;
    };
    open(config.unlock_pin, "unlock PIN");
    if (config.socks) open(config.socks->password, "proxy password");
    return store;
}

// The file form: the PIN and the proxy password sealed. A value that cannot be sealed fails
// the save; it is never written in the clear.
Result<Config2> sealed_config2(Config2 config) {
    // config is a copy, so the caller's record keeps its clear text while this one is sealed.
    auto pin = seal_stored_secret(config.unlock_pin);
    if (!pin) return std::unexpected(pin.error().wrap("unlock PIN"));
    config.unlock_pin = std::move(*pin);
    if (config.socks) {
        auto password = seal_stored_secret(config.socks->password);
        if (!password) return std::unexpected(password.error().wrap("proxy password"));
        config.socks->password = std::move(*password);
    }
    return config;
}

}  // namespace

// Writes the service settings as `change` leaves the file's record. Another process's keys
// survive because the change starts from the file; a damaged file is replaced by the
// in-memory copy, and a file with entries that could not be read by what could be read of
// it, each only once the file as it was is kept beside it. When the file cannot be used the
// change still holds for this run, as it does when the write fails; a secret that cannot be
// sealed refuses the change altogether.
Result<void> update_config2_locked(Config2 &current, const std::function<void(Config2 &)> &change, bool rewrite) {
    const std::filesystem::path path = config_file_path(kConfig2Suffix);
    // Applies the change to the in-memory record instead of the file's, and still returns the
    // error so that the caller knows nothing was stored.
    const auto keep_in_memory = [&](const Error &error) -> Result<void> {
        log_error(kConfigLog, "Failed to store {} config: {}", kConfig2Suffix, error.message);
        change(current);
        return std::unexpected(error);
    };
    // Held until the function returns, so reading, changing and writing form one step for
    // processes that take the same lock.
    auto lock = lock_config_file(path);
    if (!lock) return keep_in_memory(lock.error());
    OnDisk<Config2> disk = read_on_disk<Config2>(path, config2_from_toml);
    if (!may_replace(path, disk)) return keep_in_memory(Error{"the file as it was could not be kept"});
    // Opened first so that `change` and the comparison below see clear text, as in `current`. The
    // result is ignored: an older stored form alone causes a write only when the caller passes
    // rewrite.
    if (disk.read) open_config2_secrets(disk.read->record, SecretWarnings::Quiet);
    // With no record from disk, the change starts from what this process holds.
    Config2 record = disk.read ? std::move(disk.read->record) : current;
    const Config2 before = record;
    change(record);
    // An unchanged record is not written, but memory still takes over what the file held,
    // including other processes' changes.
    if (record == before && !rewrite) {
        current = std::move(record);
        return {};
    }
    // On failure this returns before `current` is assigned, so neither the file nor memory gets
    // the change.
    auto sealed = sealed_config2(record);
    if (!sealed) {
        log_error(kConfigLog, "Failed to store {} config: {}", kConfig2Suffix, sealed.error().message);
        return std::unexpected(sealed.error());
    }
    auto written = write_file_atomically(path, config2_to_toml(*sealed));
    if (!written) log_error(kConfigLog, "Failed to store {} config: {}", kConfig2Suffix, written.error().message);
    // Assigned whether or not the write succeeded; the caller learns the outcome from `written`.
    current = std::move(record);
    return written;
}

// Secrets are still in their stored form here; load_current_config2 is what opens them.
Config2 Config2::load_file() { return load_record<Config2>(config_file_path(kConfig2Suffix), config2_from_toml); }

LocalConfig LocalConfig::load_file() {
    return load_record<LocalConfig>(config_file_path(kLocalSuffix), local_config_from_toml);
}

Config2 load_current_config2() {
    Config2 config = Config2::load_file();
    const bool renew = open_config2_secrets(config, SecretWarnings::Report);
    // The loaded record stays beside the normalized one so that a difference can be detected. The
    // update then works on config itself, so the normalized values are returned even if the file
    // cannot be written; a secret that cannot be sealed leaves config as loaded.
    Config2 fixed = config;
    fixed.rendezvous_server = normalize_server_address(fixed.rendezvous_server);
    fixed.options = normalize_server_keys(std::move(fixed.options));
    // A value stored in an older form is written again even when nothing else changed.
    if (renew || fixed != config) (void)update_config2_locked(config, [&](Config2 &record) { record = fixed; }, renew);
    return config;
}

LocalConfig load_current_local_config() { return LocalConfig::load_file(); }

// Replaces the whole record, so keys that are in the file but not in copy are lost. The result is
// dropped; failures have already been logged by the update.
void Config2::save(Config2 copy) {
    CURRENT_CONFIG2.write([&](Config2 &current) {
        (void)update_config2_locked(current, [&](Config2 &record) { record = copy; });
    });
}

// `change` may be handed either the file's record or the in-memory one, so it must work on its
// argument alone and not assume that it equals CURRENT_CONFIG2.
Result<void> update_config2_file(const std::function<void(Config2 &)> &change) {
    return CURRENT_CONFIG2.write([&](Config2 &current) { return update_config2_locked(current, change); });
}

// Takes no file lock itself; update_local_config_file calls it with the lock held.
Result<void> LocalConfig::save(const LocalConfig &copy) {
    return write_file_atomically(config_file_path(kLocalSuffix), local_config_to_toml(copy));
}

// Unlike the service settings, a failed lock, read or write leaves memory as it was, so a local
// option that could not be stored does not take effect for this run either.
void update_local_config_file(const std::function<void(LocalConfig &)> &change) {
    CURRENT_LOCAL_CONFIG.write([&](LocalConfig &current) {
        const std::filesystem::path path = config_file_path(kLocalSuffix);
        auto lock = lock_config_file(path);
        if (!lock) {
            log_error(kConfigLog, "Local configuration lock failed: {}", lock.error().message);
            return;
        }
        OnDisk<LocalConfig> disk = read_on_disk<LocalConfig>(path, local_config_from_toml);
        if (disk.error) {
            log_error(kConfigLog, "Local configuration unreadable; unchanged");
            return;
        }
        // Entries of the wrong type are dropped by the write, once the file is kept as it was.
        if (!may_replace(path, disk)) return;
        // Without a stored record this starts from an empty one, not from the in-memory copy.
        LocalConfig record = disk.read ? std::move(disk.read->record) : LocalConfig{};
        const LocalConfig before = record;
        change(record);
        if (record == before) {
            current = std::move(record);
            return;
        }
        // Memory is updated after this succeeds, so it does not get ahead of the file.
        if (auto saved = LocalConfig::save(record); !saved) {
            log_error(kConfigLog, "Local configuration was not committed: {}", saved.error().message);
            return;
        }
        current = std::move(record);
    });
}

std::string Config::log_dir() { return default_log_dir(); }

std::string Config::option(std::string_view key) {
    // The steps below test for presence, not content: an empty override or stored value still
    // hides the layers after it. Server values are normalized at the end, whichever layer they
    // came from.
    std::optional<std::string> value = OVERRIDE_SETTINGS_MAP.get(key);
    if (!value) value = CURRENT_CONFIG2.read_with([&](const Config2 &config) -> std::optional<std::string> {
        const auto it = config.options.find(std::string(key));
        if (it == config.options.end()) return std::nullopt;
        return it->second;
    });
    if (!value) value = DEFAULT_SETTINGS_MAP.get(key);
    return normalize_server_values(key, value.value_or(""));
}

void Config::set_option(std::string key, std::string value) {
    value = normalize_server_values(key, std::move(value));
    const bool is_key = key == "key";
    // A value that need not be stored also removes an earlier stored one, which would otherwise
    // keep hiding the default. "key" skips this test and is written even when empty.
    if (!is_key && !option_should_be_stored(OVERRIDE_SETTINGS_MAP, key, DEFAULT_SETTINGS_MAP, value)) {
        update_config2_file([&](Config2 &config) { config.options.erase(key); });
        return;
    }
    update_config2_file([&](Config2 &config) {
        // An empty value means "no value", except for "key", where empty is a setting of its own.
        if (value.empty() && !is_key) config.options.erase(key);
        else config.options.insert_or_assign(key, value);
    });
}

OptionValues Config::options() {
    // Built from the weakest layer up, each insert_or_assign overwriting the one before, which
    // gives the same precedence as option().
    OptionValues all = DEFAULT_SETTINGS_MAP.values();
    for (auto &[key, value] : CURRENT_CONFIG2.read().options) all.insert_or_assign(key, value);
    for (auto &[key, value] : OVERRIDE_SETTINGS_MAP.values()) all.insert_or_assign(key, value);
    return normalize_server_keys(std::move(all));
}

// Replaces the stored options as a whole: a key missing from the argument disappears from the
// file.
void Config::set_options(OptionValues options) {
    options = normalize_server_keys(std::move(options));
    const auto key = options.find("key");
    // Noted before the filter runs, because erasing may remove the entry and invalidate the
    // iterator. An empty "key" is a setting of its own, so it is put back afterwards if the filter
    // dropped it.
    const bool empty_key = key != options.end() && key->second.empty();
    std::erase_if(options, [](const auto &entry) {
        return !option_should_be_stored(OVERRIDE_SETTINGS_MAP, entry.first, DEFAULT_SETTINGS_MAP, entry.second);
    });
    if (empty_key && !options.contains("key")) options.emplace("key", "");
    update_config2_file([&](Config2 &config) { config.options = options; });
}

// The result has at least one entry, which rendezvous_server relies on when it calls front(). A
// custom server suppresses the rest; the stored list counts only while the serial is above 3.
std::vector<std::string> Config::rendezvous_servers() {
    if (std::string custom = option("custom-rendezvous-server"); !custom.empty()) return {custom};
    if (CURRENT_CONFIG2.read_with([](const Config2 &config) { return config.serial; }) > 3) {
        const std::string listed = option("rendezvous-servers");
        std::vector<std::string> servers;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = listed.find(',', start);
            std::string entry = listed.substr(start, comma == std::string::npos ? comma : comma - start);
            // Entries without a dot are skipped, empty ones included: "a.example,,local" yields
            // just "a.example".
            if (entry.find('.') != std::string::npos) servers.push_back(std::move(entry));
            // Leaves before start is computed, since npos + 1 would wrap to 0 and begin the list
            // again.
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (!servers.empty()) return servers;
    }
    return {std::string(DEFAULT_RENDEZVOUS_HOST)};
}

// Takes the first non-empty of the custom server, the stored server and the head of the server
// list, then normalizes it and adds the default port when no colon is present.
std::string Config::rendezvous_server() {
    std::string chosen = option("custom-rendezvous-server");
    if (chosen.empty()) chosen = CURRENT_CONFIG2.read_with([](const Config2 &config) { return config.rendezvous_server; });
    if (chosen.empty()) chosen = rendezvous_servers().front();
    if (chosen.empty()) chosen = DEFAULT_RENDEZVOUS_HOST;
    chosen = normalize_server_address(chosen);
    if (chosen.find(':') == std::string::npos) chosen = fmt::format("{}:{}", chosen, RENDEZVOUS_PORT);
    return chosen;
}

std::string LocalConfig::option(std::string_view key) {
    // Fixed ahead of all the maps, so neither an override nor a stored value can change it.
    if (key == "lang") return "ko";
    if (auto fixed = OVERRIDE_LOCAL_MAP.get(key)) return *fixed;
    auto stored = CURRENT_LOCAL_CONFIG.read_with([&](const LocalConfig &config) -> std::optional<std::string> {
        const auto it = config.options.find(std::string(key));
        if (it == config.options.end()) return std::nullopt;
        return it->second;
    });
    if (stored) return *stored;
    return DEFAULT_LOCAL_MAP.get(key).value_or("");
}

void LocalConfig::set_option(std::string key, std::string value) {
    // Keeps the stored value equal to what option() returns for this key.
    if (key == "lang") value = "ko";
    const bool store = option_should_be_stored(OVERRIDE_LOCAL_MAP, key, DEFAULT_LOCAL_MAP, value);
    update_local_config_file([&](LocalConfig &config) {
        if (!store || value.empty()) config.options.erase(key);
        else config.options.insert_or_assign(key, value);
    });
}

std::string local_option_with_punch_default(std::string_view key) {
    std::string value = LocalConfig::option(key);
    // An explicit setting wins, and the server is looked up only for these two keys when they are
    // empty. They then read as "N" on a server that is not public; on a public one they stay
    // empty.
    if ((key == "enable-udp-punch" || key == "enable-ipv6-punch") && value.empty() &&
        !is_public_rendezvous_server(Config::rendezvous_server()))
        return "N";
    return value;
}

// 1 stands for "password" and 2 for "click"; any other text, the empty one included, gives 0.
int approve_mode() {
    const std::string mode = Config::option("approve-mode");
    if (mode == "password") return 1;
    if (mode == "click") return 2;
    return 0;
}

// Unset or unknown text falls to 2, so the two named methods have to match exactly.
int verification_method() {
    const std::string method = Config::option("verification-method");
    if (method == "use-temporary-password") return 0;
    if (method == "use-permanent-password") return 1;
    return 2;
}

bool allow_websocket() { return option_is_enabled("allow-websocket", Config::option("allow-websocket")); }

bool allow_insecure_tls_fallback() {
    return option_is_enabled("allow-insecure-tls-fallback", Config::option("allow-insecure-tls-fallback"));
}

void remove_stale_config_temporaries() {
    const std::filesystem::path folder = config_folder();
    for (const std::string &name : remove_stale_temporary_files(folder))
        log_info(kConfigLog, "[Config] Removed '{}', left in '{}' by a write that did not finish", name, folder.string());
}

void install_builtin_defaults() {
    const auto add_missing = [](OptionMap &map, std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
        map.change([&](OptionValues &values) {
            // try_emplace leaves an existing entry alone, so a default set before this call keeps
            // its value.
            for (const auto &[key, value] : entries) values.try_emplace(std::string(key), value);
        });
    };
    add_missing(DEFAULT_SETTINGS_MAP, {{"approve-mode", "password"},
                                       {"allow-auto-record-incoming", "Y"},
                                       {"allow-remove-wallpaper", "Y"},
                                       {"allow-fast-relay-fallback", "Y"}});
    add_missing(DEFAULT_LOCAL_MAP, {{"allow-auto-record-outgoing", "N"}, {"recording-note-on-end", "Y"}});
}

// Sets every layer that option() consults, so an existing override or stored value cannot bring
// back another mode.
void force_password_approve_mode() {
    constexpr std::string_view kKey = "approve-mode";
    constexpr std::string_view kPassword = "password";
    DEFAULT_SETTINGS_MAP.set(std::string(kKey), std::string(kPassword));
    OVERRIDE_SETTINGS_MAP.change([&](OptionValues &values) {
        // Changes an override that exists but adds none; without one, the stored value written
        // below answers.
        if (auto it = values.find(std::string(kKey)); it != values.end()) it->second = kPassword;
    });
    // Written directly because set_option could drop the value, which now equals the default.
    update_config2_file([&](Config2 &config) { config.options.insert_or_assign(std::string(kKey), std::string(kPassword)); });
}

// Reads each effective value, which may come from an override or a default, and passes it back
// through set_option, so the current storing rules decide whether it stays in the file. Empty
// values are skipped.
void migrate_recording_options() {
    if (std::string incoming = Config::option("allow-auto-record-incoming"); !incoming.empty())
        Config::set_option("allow-auto-record-incoming", std::move(incoming));
    if (std::string outgoing = LocalConfig::option("allow-auto-record-outgoing"); !outgoing.empty())
        LocalConfig::set_option("allow-auto-record-outgoing", std::move(outgoing));
}

void reset_config_state() {
    // Comes first so that a save still in progress does not overlap with the state being reset
    // below.
    wait_for_background_saves();
    CURRENT_CONFIG.reset();
    CURRENT_CONFIG2.reset();
    CURRENT_LOCAL_CONFIG.reset();
    clear_option_maps();
    APPLICATION_NAME.set(std::string(kDefaultApplicationName));
    ORGANIZATION_PREFIX.set(std::string(kDefaultOrganizationPrefix));
    {
        // This lock and the next have separate scopes, so the two mutexes are never held together
        // here.
        std::lock_guard lock(KEY_PAIR_CACHE.mutex);
        KEY_PAIR_CACHE.pair.reset();
    }
    {
        std::lock_guard lock(TEMPORARY_PASSWORD.mutex);
        TEMPORARY_PASSWORD.current.reset();
    }
    forget_cached_trusted_devices();
    reset_online_latency();
}

}  // namespace zub_common

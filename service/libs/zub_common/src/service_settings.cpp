// The service settings' accessors and synchronisation, the proxy setting and the choice of
// the best rendezvous server.
#include "service/libs/zub_common/src/service_settings.h"

#include <fmt/ranges.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/config_io.h"
#include "service/libs/zub_common/src/host_config.h"
#include "service/libs/zub_common/src/password_security.h"
#include "service/libs/zub_common/src/text.h"
#include "service/libs/zub_common/src/trusted_devices.h"

namespace zub_common {

namespace {

constexpr std::int32_t kMinimumSerial = 3;

std::optional<Socks5Server> proxy_from(const OptionMap &map) {
    auto url = map.get("proxy-url");
    if (!url) return std::nullopt;
    return Socks5Server{std::move(*url), map.get("proxy-username").value_or(""), map.get("proxy-password").value_or("")};
}

template <class T>
void set_when_different(T Config2::*field, T value) {
    (void)update_config2_file([&](Config2 &config) { config.*field = std::move(value); });
}

}  // namespace

std::int32_t Config2::current_serial() {
    return std::max(kMinimumSerial, CURRENT_CONFIG2.read_with([](const Config2 &config) { return config.serial; }));
}

void Config2::set_serial(std::int32_t serial) { set_when_different(&Config2::serial, serial); }

std::int32_t Config2::current_nat_type() {
    return CURRENT_CONFIG2.read_with([](const Config2 &config) { return config.nat_type; });
}

void Config2::set_nat_type(std::int32_t nat_type) { set_when_different(&Config2::nat_type, nat_type); }

std::optional<std::string> Config2::current_unlock_pin() {
    std::string pin = CURRENT_CONFIG2.read_with([](const Config2 &config) { return config.unlock_pin; });
    if (has_stored_secret_form(pin)) return std::nullopt;
    return pin;
}

Result<void> Config2::set_unlock_pin(std::string pin) {
    // Refused here rather than stored empty by the sealing step.
    if (utf8_length(pin) > kMaxSecretChars) return fail(fmt::format("unlock PIN is longer than {} characters", kMaxSecretChars));
    return update_config2_file([&](Config2 &config) { config.unlock_pin = std::move(pin); });
}

std::optional<Socks5Server> Config::socks() {
    if (auto fixed = proxy_from(OVERRIDE_SETTINGS_MAP)) return fixed;
    if (auto stored = CURRENT_CONFIG2.read_with([](const Config2 &config) { return config.socks; })) {
        // A proxy password held sealed is no password the proxy would take.
        if (has_stored_secret_form(stored->password)) stored->password.clear();
        return stored;
    }
    return proxy_from(DEFAULT_SETTINGS_MAP);
}

Result<void> Config::set_socks(std::optional<Socks5Server> socks) {
    if (OVERRIDE_SETTINGS_MAP.contains("proxy-url")) return {};
    if (socks && utf8_length(socks->password) > kMaxSecretChars)
        return fail(fmt::format("proxy password is longer than {} characters", kMaxSecretChars));
    const Socks5Server wanted = socks.value_or(Socks5Server{});
    const bool equals_default = DEFAULT_SETTINGS_MAP.get("proxy-url") == wanted.proxy &&
                                DEFAULT_SETTINGS_MAP.get("proxy-username") == wanted.username &&
                                DEFAULT_SETTINGS_MAP.get("proxy-password") == wanted.password;
    return update_config2_file([&](Config2 &config) {
        if (config.socks == socks) return;
        if (!config.socks && equals_default) return;  // the default map already says so
        config.socks = socks;
    });
}

Config2 Config2::snapshot() { return CURRENT_CONFIG2.read(); }

void reseal_service_settings(const KeyPair &from, const KeyPair &to) {
    CURRENT_CONFIG2.write([&](Config2 &current) {
        // The file's record is read under the new key, where its sealed values no longer
        // open; each goes from what memory holds: the PIN and proxy password readable (or
        // held sealed, then opened under the old key), the trusted devices resealed.
        const auto readable = [&](const std::string &field) {
            if (!has_stored_secret_form(field)) return field;
            OpenedSecret opened = open_stored_secret_under(field, from);
            return opened.opened ? std::move(opened.text) : field;
        };
        const std::string pin = readable(current.unlock_pin);
        const std::optional<std::string> proxy_password =
            current.socks ? std::optional(readable(current.socks->password)) : std::nullopt;
        const std::string devices = reseal_stored_secret(current.trusted_devices, from, to);
        (void)update_config2_locked(
            current,
            [&](Config2 &record) {
                record.unlock_pin = pin;
                if (record.socks && proxy_password) record.socks->password = *proxy_password;
                record.trusted_devices = devices;
            },
            true);
    });
    forget_cached_trusted_devices();
}

bool Config2::apply_sync(Config2 copy) {
    // A copy taken before a synchronisation replaced the key pair holds the trusted devices
    // sealed under the pair replaced.
    if (const auto before = replaced_key_pair();
        before && has_stored_secret_form(copy.trusted_devices) && !open_stored_secret(copy.trusted_devices).opened)
        copy.trusted_devices = reseal_stored_secret(copy.trusted_devices, *before, Config::current_key_pair());
    bool replaced_devices = false;
    const bool applied = CURRENT_CONFIG2.write([&](Config2 &config) {
        if (copy == config) return false;
        replaced_devices = copy.trusted_devices != config.trusted_devices;
        const auto stored = update_config2_locked(config, [&](Config2 &record) { record = copy; });
        // The copy holds for this run even when the file could not take it (the failure is
        // logged by the save); only a stored copy counts as applied.
        config = std::move(copy);
        return stored.has_value();
    });
    // The cached list would still trust a device that the other side revoked.
    if (replaced_devices) forget_cached_trusted_devices();
    return applied;
}

void update_server_latency(const std::string &host, std::int64_t latency) {
    std::string best;
    std::map<std::string, std::int64_t> all;
    {
        std::lock_guard lock(ONLINE_LATENCY_MAP.mutex);
        ONLINE_LATENCY_MAP.latencies.insert_or_assign(host, latency);
        std::int64_t lowest = 0;
        for (const auto &[name, value] : ONLINE_LATENCY_MAP.latencies) {
            if (value <= 0) continue;
            if (best.empty() || value < lowest) {
                best = name;
                lowest = value;
            }
        }
        all = ONLINE_LATENCY_MAP.latencies;
    }
    if (best.empty()) return;
    (void)update_config2_file([&](Config2 &config) {
        if (config.rendezvous_server == best) return;
        log_debug(kConfigLog, "Update rendezvous_server in config to {}", best);
        log_debug(kConfigLog, "{}", fmt::join(all, ", "));
        config.rendezvous_server = best;
    });
}

void reset_online_latency() {
    std::lock_guard lock(ONLINE_LATENCY_MAP.mutex);
    ONLINE_LATENCY_MAP.latencies.clear();
}

}  // namespace zub_common

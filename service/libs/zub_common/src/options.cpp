/*
 * Stores option text in locked maps and answers questions about keys: which list holds them,
 * whether a value means on, and whether it needs storing. Reads return copies made under the lock,
 * so a later set or clear cannot change what a caller holds. Apart from option_should_be_stored,
 * which reads two maps, the key questions depend only on their arguments and the fixed lists.
 */
#include "service/libs/zub_common/src/options.h"

#include <algorithm>

namespace zub_common {

namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N> &keys, std::string_view key) {
    return std::ranges::find(keys, key) != keys.end();
}

}  // namespace

std::optional<std::string> OptionMap::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool OptionMap::contains(std::string_view key) const { return get(key).has_value(); }

void OptionMap::set(std::string key, std::string value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::move(key), std::move(value));
}

OptionValues OptionMap::values() const {
    std::lock_guard lock(mutex_);
    return values_;
}

void OptionMap::clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
}

void clear_option_maps() {
    // Each map is locked by itself, so a reader on another thread may find some emptied and others
    // not yet.
    for (OptionMap *map : {&DEFAULT_SETTINGS_MAP, &OVERRIDE_SETTINGS_MAP, &DEFAULT_LOCAL_MAP, &OVERRIDE_LOCAL_MAP,
                           &DEFAULT_DISPLAY_MAP, &OVERRIDE_DISPLAY_MAP, &BUILTIN_SETTINGS_MAP, &HARD_SETTINGS_MAP})
        map->clear();
}

KeyScope key_scope(std::string_view key) {
    if (listed(DISPLAY_SETTING_KEYS, key)) return KeyScope::Display;
    if (listed(LOCAL_SETTING_KEYS, key)) return KeyScope::Local;
    if (listed(SERVICE_SETTING_KEYS, key)) return KeyScope::Service;
    if (listed(BUILTIN_SETTING_KEYS, key)) return KeyScope::Builtin;
    return KeyScope::None;
}

// Case matters: "n" still counts as on, and "y" does not turn an "allow-" key on. An empty value
// leaves "enable-" keys on and "allow-" keys off.
bool option_is_enabled(std::string_view key, std::string_view value) {
    if (key.starts_with("enable-")) return value != "N";
    if (key.starts_with("allow-") || key == "stop-service" || key == "direct-server" || key == "force-always-relay")
        return value == "Y";
    return value != "N";
}

bool option_should_be_stored(const OptionMap &overrides, std::string_view key, const OptionMap &defaults,
                             std::string_view value) {
    // The override test comes first, so it also holds for the two recording keys.
    if (overrides.contains(key)) return false;
    if (key == "allow-auto-record-incoming" || key == "allow-auto-record-outgoing") return true;
    // A key without a default is stored whatever its value, even an empty one.
    const auto fallback = defaults.get(key);
    return !(fallback && *fallback == value);
}

bool is_server_option_key(std::string_view key) {
    return key == "custom-rendezvous-server" || key == "relay-server" || key == "rendezvous-servers";
}

}  // namespace zub_common

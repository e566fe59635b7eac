/*
 * Keeps the list of trusted devices as sealed JSON text in the service settings, with an unsealed
 * copy in a shared cache. A load takes the cached copy or, on a miss, unseals, parses and ages the
 * stored text. A removal loads the list, edits it and stores it again whole. Storing seals the
 * list into the settings first and only then replaces the cached copy. The cache lock is not
 * recursive and is held just while the cache is read or changed, never across a call into the
 * settings or the sealing code.
 */
#include "service/libs/zub_common/src/trusted_devices.h"

#include <chrono>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/json_strict.h"
#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/password_security.h"

namespace zub_common {

namespace {

// A clock set before 1970 would give a negative count, so the result stops at 0.
std::int64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Accepts an entry as an object with named members or as a list of exactly five values in the
// order of kMembers. Both forms end up in the same pointer table, so the type checks below exist
// once. Extra members of an object are ignored.
Result<TrustedDevice> read_entry(const nlohmann::ordered_json &entry) {
    static constexpr std::string_view kMembers[] = {"hwid", "time", "id", "name", "platform"};
    const nlohmann::ordered_json *members[5] = {};
    if (entry.is_object()) {
        for (std::size_t i = 0; i < std::size(kMembers); ++i)
            if (const auto it = entry.find(kMembers[i]); it != entry.end()) members[i] = &*it;
    } else if (entry.is_array() && entry.size() == std::size(kMembers)) {
        for (std::size_t i = 0; i < std::size(kMembers); ++i) members[i] = &entry[i];
    } else {
        return fail("a trusted device is neither an object nor a list of five");
    }
    // Only the object form can fail here, as the list form has filled all five slots.
    for (std::size_t i = 0; i < std::size(kMembers); ++i)
        if (members[i] == nullptr) return fail(fmt::format("a trusted device lacks \"{}\"", kMembers[i]));
    TrustedDevice device;
    if (!members[0]->is_array()) return fail("\"hwid\" is not a byte list");
    for (const auto &byte : *members[0]) {
        // Negative and fractional numbers are not unsigned and are refused; 255 passes and 256
        // does not, so the cast below loses nothing.
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) return fail("\"hwid\" is not a byte list");
        device.hwid.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    // A number above INT64_MAX is an integer to the JSON library too, but would turn negative in
    // the signed read below, so it is refused first.
    if (!members[1]->is_number_integer() ||
        (members[1]->is_number_unsigned() && members[1]->get<std::uint64_t>() > INT64_MAX))
        return fail("\"time\" is not a whole number");
    device.time = members[1]->get<std::int64_t>();
    // Slots 2, 3 and 4 of the table are the three texts, hence the offset of 2: i = 1 reads "name"
    // into device.name.
    std::string *texts[] = {&device.id, &device.name, &device.platform};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        if (!members[i + 2]->is_string()) return fail(fmt::format("\"{}\" is not text", kMembers[i + 2]));
        *texts[i] = members[i + 2]->get<std::string>();
    }
    return device;
}

}  // namespace

// Clearing the flag is what forces a fresh read: an empty list with the flag still set would count
// as a cached "no devices".
void forget_cached_trusted_devices() {
    std::lock_guard lock(TRUSTED_DEVICES_CACHE.mutex);
    TRUSTED_DEVICES_CACHE.devices.clear();
    TRUSTED_DEVICES_CACHE.filled = false;
}

// All or nothing: one bad entry fails the whole list. An empty JSON list is valid and gives no
// devices.
Result<std::vector<TrustedDevice>> parse_trusted_devices(std::string_view text) {
    auto value = parse_json_strict(text, Repeats::Refuse);
    if (!value) return std::unexpected(value.error());
    if (!value->is_array()) return fail("the trusted devices are not a list");
    std::vector<TrustedDevice> devices;
    for (const auto &entry : *value) {
        auto device = read_entry(entry);
        if (!device) return std::unexpected(device.error());
        devices.push_back(std::move(*device));
    }
    return devices;
}

std::string write_trusted_devices(const std::vector<TrustedDevice> &devices) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TrustedDevice &device : devices)
        list.push_back({{"hwid", device.hwid},
                        {"time", device.time},
                        {"id", device.id},
                        {"name", device.name},
                        {"platform", device.platform}});
    // With the replace handler, a name holding broken UTF-8 is written with replacement
    // characters; the default handler would throw.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The limit itself still counts as valid: an entry of time 1000 is kept at now = 7776001000 and
// dropped one millisecond later.
std::vector<TrustedDevice> without_expired(std::vector<TrustedDevice> devices, std::int64_t now) {
    std::erase_if(devices, [&](const TrustedDevice &device) { return device.time + kTrustedDeviceLifetimeMs < now; });
    return devices;
}

std::vector<TrustedDevice> trusted_devices() {
    {
        std::lock_guard lock(TRUSTED_DEVICES_CACHE.mutex);
        if (TRUSTED_DEVICES_CACHE.filled) return TRUSTED_DEVICES_CACHE.devices;
    }
    const std::string stored = CURRENT_CONFIG2.read_with([](const Config2 &config) { return config.trusted_devices; });
    const OpenedSecret opened = open_stored_secret(stored);
    // The cache stays unfilled here, so the next call tries to unseal again.
    if (!opened.opened) return {};
    auto parsed = parse_trusted_devices(opened.text);
    std::vector<TrustedDevice> devices = parsed ? std::move(*parsed) : std::vector<TrustedDevice>{};
    const std::size_t before = devices.size();
    devices = without_expired(std::move(devices), now_ms());
    // A shorter list or a secret that asks to be stored again is written back at once. The store
    // also fills the cache, which is why this path skips the lines below.
    if (devices.size() != before || opened.needs_store) {
        store_trusted_devices(devices);
        return devices;
    }
    std::lock_guard lock(TRUSTED_DEVICES_CACHE.mutex);
    TRUSTED_DEVICES_CACHE.devices = devices;
    TRUSTED_DEVICES_CACHE.filled = true;
    return devices;
}

void store_trusted_devices(std::vector<TrustedDevice> devices) {
    devices = without_expired(std::move(devices), now_ms());
    const std::string text = write_trusted_devices(devices);
    if (text.size() > kMaxTrustedDevicesText) {
        log_error(kConfigLog, "Trusted devices too large: {}", text.size());
        return;
    }
    // Sealed under the record's lock: a push that replaces the key pair reseals the record
    // under that lock too, so a list sealed under the old pair is never written after it.
    Result<std::string> sealed = fail("not sealed");
    (void)update_config2_file([&](Config2 &config) {
        sealed = seal_stored_secret(text, kStoredSecretVersion, kMaxTrustedDevicesText);
        // An empty field reads as no devices too, so a revocation goes through even when
        // the empty list could not be sealed.
        if (sealed || devices.empty()) config.trusted_devices = sealed ? *sealed : std::string();
    });
    // The record was left as it was, so the cache must keep its old list as well.
    if (!sealed && !devices.empty()) {
        log_error(kConfigLog, "Trusted devices were not stored: {}", sealed.error().message);
        return;
    }
    std::lock_guard lock(TRUSTED_DEVICES_CACHE.mutex);
    TRUSTED_DEVICES_CACHE.devices = std::move(devices);
    TRUSTED_DEVICES_CACHE.filled = true;
}

// Compares whole hardware ids, so every entry with a listed id goes, duplicates included. The list
// is stored again even when nothing matched.
void remove_trusted_devices(const std::vector<std::vector<std::uint8_t>> &hwids) {
    std::vector<TrustedDevice> devices = trusted_devices();
    std::erase_if(devices, [&](const TrustedDevice &device) { return std::ranges::find(hwids, device.hwid) != hwids.end(); });
    store_trusted_devices(std::move(devices));
}

void clear_trusted_devices() { store_trusted_devices({}); }

std::string trusted_devices_bytes() { return write_trusted_devices(trusted_devices()); }

}  // namespace zub_common

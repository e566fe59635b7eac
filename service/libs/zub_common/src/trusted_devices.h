// Trusted devices: remote devices that may skip the second factor for 90 days. The list is
// kept sealed in the service settings; new entries arrive only by synchronisation. The
// cache holds the last list read or stored and is dropped whenever synchronisation
// replaces the stored list.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/libs/zub_common/src/error.h"

namespace zub_common {

inline constexpr std::int64_t kTrustedDeviceLifetimeMs = 7776000000;  // 90 days
inline constexpr std::size_t kMaxTrustedDevicesText = 1048576;

struct TrustedDevice {
    std::vector<std::uint8_t> hwid;
    std::int64_t time = 0;  // ms since the Unix epoch
    std::string id;
    std::string name;
    std::string platform;
    bool operator==(const TrustedDevice &) const = default;
};

struct TrustedDevicesCache {
    std::mutex mutex;
    std::vector<TrustedDevice> devices;
    bool filled = false;
};
inline TrustedDevicesCache TRUSTED_DEVICES_CACHE;

void forget_cached_trusted_devices();

Result<std::vector<TrustedDevice>> parse_trusted_devices(std::string_view text);
std::string write_trusted_devices(const std::vector<TrustedDevice> &devices);
// Drops the entries whose time plus 90 days lies before `now_ms`.
std::vector<TrustedDevice> without_expired(std::vector<TrustedDevice> devices, std::int64_t now_ms);

std::vector<TrustedDevice> trusted_devices();
void store_trusted_devices(std::vector<TrustedDevice> devices);
void remove_trusted_devices(const std::vector<std::vector<std::uint8_t>> &hwids);
void clear_trusted_devices();
std::string trusted_devices_bytes();

}  // namespace zub_common

// The account server stand-in's device API: the devices registered to each user with
// their memos, each user's recent sessions, in memory. Called under the server's lock.
#pragma once

#include "platform/account_server/address_books.h"

#include <map>
#include <string>

namespace account_server {

// Scenario members read: "registered_devices": {user: [{"device_id", "remote_id", "alias",
// "hostname", "platform", "memo", "is_online"}, ...]}, "recent_sessions": {user: [{"id",
// "alias", "hostname", "memo", "conn_start", "conn_end", "duration"}, ...]}.
class DeviceStore {
public:
    // `pkids`: each user's account number, which the device list is asked by.
    DeviceStore(const nlohmann::json &scenario, std::map<std::string, std::string> pkids);

    // GET "/api/device/list", GET "/api/sessions/recent", POST "/api/device/memo" and POST
    // "/api/device/remote/unregister" (all need a live bearer, and only for its own user).
    static bool serves(const std::string &path);
    StoreReply answer(const StoreRequest &request);
    // Whether the user's device list holds the device.
    bool has(const std::string &user, const std::string &remoteId) const;

private:
    std::map<std::string, nlohmann::json> m_devices;   // user -> array of devices
    std::map<std::string, nlohmann::json> m_sessions;  // user -> array of sessions, newest first
    std::map<std::string, std::string> m_pkids;
};

}  // namespace account_server

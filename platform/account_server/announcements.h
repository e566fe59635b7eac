// The account server stand-in's desktop announcements: the notices of the scenario, the
// server's day, the notices each user hid for that day, and the notices' images. In
// memory; called under the server's lock.
#pragma once

#include "platform/account_server/address_books.h"

#include <map>
#include <set>
#include <string>

namespace account_server {

// Scenario member read: "announcements": {"today": text, "notices": [notice, ...],
// "images": {"<id>/<position>": base64 bytes}} (a bare list stands for the notices).
class AnnouncementStore {
public:
    explicit AnnouncementStore(const nlohmann::json &scenario);

    // GET "/api/desktop/announcements", POST ".../{id}/hide-today" and GET
    // ".../{id}/images/{position}" (all for the bearer's user).
    static bool serves(const std::string &path);
    StoreReply answer(const StoreRequest &request);

private:
    std::string m_today;
    nlohmann::json m_notices = nlohmann::json::array();
    std::map<std::string, std::string> m_images;          // "<id>/<position>" -> bytes
    std::map<std::string, std::set<std::string>> m_hidden;  // user -> "<day>/<id>"
};

}  // namespace account_server

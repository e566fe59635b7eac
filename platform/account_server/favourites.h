// The account server stand-in's favourites: each user's list of favourite peers, in
// memory, added and removed by peer ID. Called under the server's lock.
#pragma once

#include "platform/account_server/address_books.h"

#include <map>
#include <optional>
#include <string>

namespace account_server {

// The text with its %XX escapes undone; none when an escape is malformed.
std::optional<std::string> percentDecoded(const std::string &text);

// Scenario member read: "favorites": {user: [{"peer_id", "display_name", "username",
// "hostname", "platform", "memo"}, ...]}.
class FavouriteStore {
public:
    explicit FavouriteStore(const nlohmann::json &scenario);

    // GET and POST "/api/favorites", DELETE "/api/favorites/{id}" (all need a live bearer).
    static bool serves(const std::string &path);
    StoreReply answer(const StoreRequest &request);

private:
    std::map<std::string, nlohmann::json> m_lists;  // user -> array of items
};

}  // namespace account_server

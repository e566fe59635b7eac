// The account server stand-in's address books and accessible devices: per-peer books
// (a personal book per user, books shared with named users), the legacy whole-book
// document per user, and the device groups, users and devices an account may reach, all
// in memory and paged as the real server pages them. Called under the server's lock.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace account_server {

struct StoreReply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
    bool emptyBody = false;  // the change endpoints answer success with no body at all
    std::optional<std::string> rawBody{};  // bytes sent as they are (an image), not JSON
};

struct StoreRequest {
    std::string method;
    std::string path;
    std::string query;
    const nlohmann::json &body;
    const std::string &user;  // the bearer's user, already checked
};

// Scenario members read: "address_books": [{"guid", "name", "owner", "rule", "note", "info",
// "personal": bool, "shared_with": [user, ...], "peers": [...], "tags": [{"name", "color"}]}],
// "legacy_address_books": {user: whole-book document}, "device_groups": [{"name"}],
// "accessible_peers": [server peer records].
class PeerStores {
public:
    PeerStores(const nlohmann::json &scenario, std::vector<nlohmann::json> accessibleUsers);

    // Whether the path is one of these endpoints (they all need a live bearer).
    static bool serves(const std::string &path);
    StoreReply answer(const StoreRequest &request);

private:
    struct Book {
        std::string guid, name, owner, note;
        nlohmann::json info;
        int rule = 1;
        bool personal = false;
        std::vector<std::string> sharedWith;
        nlohmann::json peers = nlohmann::json::array();
        nlohmann::json tags = nlohmann::json::array();
    };

    Book *bookOf(const std::string &guid, const std::string &user);
    Book &personalBookOf(const std::string &user);
    StoreReply change(Book &book, const StoreRequest &request, const std::string &action);
    StoreReply legacy(const StoreRequest &request);

    std::vector<Book> m_books;
    std::map<std::string, std::string> m_legacy;  // user -> whole-book document as JSON text
    nlohmann::json m_deviceGroups;
    nlohmann::json m_peers;
    std::vector<nlohmann::json> m_users;
    int m_madeGuids = 0;
};

}  // namespace account_server

/*
 * Keeps a JSON array of favourite peers per user and edits it through three HTTP methods. The
 * constructor seeds m_lists from the scenario, serves() claims the base path and what lies below
 * it, and answer() then finds the user's array and lists it, appends to it or erases by the ID
 * that idOf() reads. percentDecoded() turns the path's last part back into an ID and is shared
 * with the support store.
 */
#include "platform/account_server/favourites.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace account_server {
namespace {

using json = nlohmann::json;

constexpr std::string_view kPath = "/api/favorites";
constexpr int kHexBase = 16;

std::string idOf(const json &item) {
    const auto it = item.find("peer_id");
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

StoreReply refused(int status, std::string error) { return {status, {{"error", std::move(error)}}}; }

}  // namespace

std::optional<std::string> percentDecoded(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%41" gives "A", while "%4" and "%zz" make the
        // whole text invalid. The cast keeps isxdigit() defined for bytes above 127.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, kHexBase)));
        i += 2;
    }
    return out;
}

FavouriteStore::FavouriteStore(const json &scenario) {
    const json lists = scenario.value("favorites", json::object());
    if (!lists.is_object()) return;
    for (const auto &[user, items] : lists.items())
        if (items.is_array()) m_lists[user] = items;
}

bool FavouriteStore::serves(const std::string &path) { return path == kPath || path.starts_with(std::string(kPath) + "/"); }

StoreReply FavouriteStore::answer(const StoreRequest &r) {
    // The user's array is created on first use, so the branches below need no missing-user case.
    json &list = m_lists.try_emplace(r.user, json::array()).first->second;
    if (r.path == kPath && r.method == "GET") return {200, {{"code", 1}, {"data", list}}};
    if (r.path == kPath && r.method == "POST") {
        const std::string id = r.body.is_object() ? idOf(r.body) : std::string();
        if (id.empty()) return refused(400, "peer_id is required");
        if (std::ranges::any_of(list, [&](const json &item) { return idOf(item) == id; }))
            return {200, {{"code", 1}, {"message", "Already a favourite"}}};
        json item{{"peer_id", id}};
        if (const auto name = r.body.find("display_name"); name != r.body.end() && name->is_string())
            item["display_name"] = *name;
        list.push_back(std::move(item));
        return {201, {{"code", 1}}};
    }
    // One more than the prefix skips the slash, so a DELETE without an ID falls through to the
    // 405.
    if (r.method == "DELETE" && r.path.size() > kPath.size() + 1) {
        const auto id = percentDecoded(r.path.substr(kPath.size() + 1));
        if (!id || id->empty()) return refused(400, "Bad peer ID");
        for (auto it = list.begin(); it != list.end(); ++it)
            if (idOf(*it) == *id) {
                list.erase(it);
                return {200, {{"code", 1}}};
            }
        return refused(404, "No such favourite");
    }
    return refused(405, "Method not allowed");
}

}  // namespace account_server

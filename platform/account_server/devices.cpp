/*
 * Keeps each user's registered devices and recent sessions, and answers the list, recent, memo and
 * unregister endpoints on them. The constructor loads both maps from the scenario. answer works on
 * the bearer's own lists alone: it checks the method, then that the user named in the request is
 * the bearer, and only then reads or changes anything. Memo and unregister edit the same device
 * list that has and the list endpoint read, so a change shows at once.
 */
#include "platform/account_server/devices.h"

#include "platform/account_server/favourites.h"

#include <algorithm>

namespace account_server {
namespace {

using json = nlohmann::json;

constexpr std::string_view kList = "/api/device/list";
constexpr std::string_view kRecent = "/api/sessions/recent";
constexpr std::string_view kMemo = "/api/device/memo";
constexpr std::string_view kUnregister = "/api/device/remote/unregister";
constexpr int kDefaultLimit = 5;

// One value of the query, decoded; empty when absent or malformed.
std::string queryValue(const std::string &query, const std::string &key) {
    std::size_t at = 0;
    while (at <= query.size()) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string item = query.substr(at, end - at);
        // Comparing with the "=" included keeps a key from matching a longer one that begins with
        // it, as "user" would "user_id".
        if (item.starts_with(key + "=")) {
            std::string raw = item.substr(key.size() + 1);
            // Must come before the percent-decoding, or a plus sent as "%2B" would turn into a
            // blank.
            std::ranges::replace(raw, '+', ' ');
            return percentDecoded(raw).value_or(std::string());
        }
        at = end + 1;
    }
    return {};
}

std::string textOf(const json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

StoreReply refused(int status, std::string error) { return {status, {{"success", false}, {"error", std::move(error)}}}; }

// Takes over only entries that are arrays, so the code that walks a user's list need not check its
// type.
json lists(const json &scenario, const char *key, std::map<std::string, json> &into) {
    const json all = scenario.value(key, json::object());
    if (all.is_object())
        for (const auto &[user, items] : all.items())
            if (items.is_array()) into[user] = items;
    return all;
}

}  // namespace

DeviceStore::DeviceStore(const json &scenario, std::map<std::string, std::string> pkids) : m_pkids(std::move(pkids)) {
    lists(scenario, "registered_devices", m_devices);
    lists(scenario, "recent_sessions", m_sessions);
}

bool DeviceStore::serves(const std::string &path) {
    return path == kList || path == kRecent || path == kMemo || path == kUnregister;
}

// Looks the user up without adding an entry; an unknown user simply has no devices.
bool DeviceStore::has(const std::string &user, const std::string &remoteId) const {
    const auto it = m_devices.find(user);
    return it != m_devices.end() &&
           std::ranges::any_of(it->second, [&](const json &d) { return textOf(d, "remote_id") == remoteId; });
}

StoreReply DeviceStore::answer(const StoreRequest &r) {
    // A user's first request gets an empty list, and an existing one is left alone. The reference
    // stays valid because map entries do not move when others are added.
    json &devices = m_devices.try_emplace(r.user, json::array()).first->second;
    const auto device = [&](const std::string &id) {
        return std::ranges::find_if(devices, [&](const json &d) { return textOf(d, "remote_id") == id; });
    };
    // A path answers only its own method: anything else changes nothing.
    const bool listing = r.path == kList || r.path == kRecent;
    if (r.method != (listing ? "GET" : "POST")) return refused(405, "METHOD_NOT_ALLOWED");
    if (r.path == kList) {
        // user_pkid must equal the pkid stored for the bearer; naming another user's gives 403.
        if (queryValue(r.query, "user_pkid") != m_pkids[r.user]) return refused(403, "FORBIDDEN");
        return {200, {{"success", true}, {"data", devices}}};
    }
    if (r.path == kRecent) {
        if (queryValue(r.query, "user_id") != r.user) return refused(403, "FORBIDDEN");
        const std::string limitText = queryValue(r.query, "limit");
        // Without a limit, 5 sessions are sent. A negative number or text that atoi reads as 0
        // gives an empty page, not the default.
        const int limit = limitText.empty() ? kDefaultLimit : std::max(0, std::atoi(limitText.c_str()));
        const json &all = m_sessions.try_emplace(r.user, json::array()).first->second;
        json page = json::array();
        for (std::size_t i = 0; i < all.size() && static_cast<int>(i) < limit; ++i) page.push_back(all[i]);
        // count is the number of sessions in this reply, not of all those stored: limit=3 with ten
        // stored gives 3.
        return {200, {{"code", 1}, {"count", page.size()}, {"data", page}}};
    }
    // Comes before the device lookup, so a request in another user's name gets 403 whether or not
    // the device exists.
    if (!r.body.is_object() || textOf(r.body, "user_id") != r.user) return refused(403, "FORBIDDEN");
    const auto it = device(textOf(r.body, "remote_id"));
    // The search covers the bearer's devices only, so a device registered to someone else is
    // reported as not found.
    if (it == devices.end()) return refused(404, "DEVICE_NOT_FOUND");
    if (r.path == kMemo) {
        if (textOf(r.body, "user_pkid") != m_pkids[r.user]) return refused(403, "FORBIDDEN");
        const auto memo = r.body.find("memo");
        // The memo must be a string, but an empty one is accepted and replaces the old text.
        if (memo == r.body.end() || !memo->is_string()) return refused(400, "memo is required");
        (*it)["memo"] = *memo;
        return {200, {{"success", true}, {"code", 1}, {"message", "Memo saved"}}};
    }
    // Reached by every served path not handled above, so a path newly added to serves needs its
    // own branch before this line or it would delete the device. Recent sessions are not touched.
    devices.erase(it);
    return {200, {{"success", true}, {"code", 1}, {"message", "Device unregistered"}}};
}

}  // namespace account_server

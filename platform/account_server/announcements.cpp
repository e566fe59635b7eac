/*
 * Serves one shared list of notices, less those the asking user has hidden for the server's day,
 * together with the notices' images. The constructor decodes the images once; answer handles the
 * bare list path first and splits longer paths into a notice id and a tail. Hiding writes "day/id"
 * keys into the user's set, and the list looks up the same form of key, so both places must build
 * it alike.
 */
#include "platform/account_server/announcements.h"

#include <openssl/evp.h>

#include <algorithm>

namespace account_server {
namespace {

using json = nlohmann::json;

constexpr std::string_view kPath = "/api/desktop/announcements";
constexpr std::string_view kHide = "/hide-today";
constexpr std::string_view kImages = "/images/";

StoreReply refused(int status, std::string error) { return {status, {{"error", std::move(error)}}}; }

// The decoder writes three bytes for each four characters and counts padding as data, so the
// padding is cut off afterwards: "QUI=" decodes to 3 bytes, has one "=", and ends as the 2 bytes
// "AB".
std::string decodedBase64(const std::string &text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    // Negative for text that is not valid base64, such as a length that is no multiple of four;
    // the constructor then stores that image with no bytes.
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n));
    // EVP_DecodeBlock keeps the zero bytes that stand for the padding.
    std::size_t pad = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
    out.resize(out.size() - std::min(pad, out.size()));
    return out;
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

AnnouncementStore::AnnouncementStore(const json &scenario) {
    const json all = scenario.value("announcements", json::object());
    if (all.is_array()) m_notices = all;
    if (!all.is_object()) return;
    if (const auto it = all.find("today"); it != all.end() && it->is_string()) m_today = it->get<std::string>();
    if (const auto it = all.find("notices"); it != all.end() && it->is_array()) m_notices = *it;
    if (const auto it = all.find("images"); it != all.end() && it->is_object())
        for (const auto &[key, value] : it->items())
            if (value.is_string()) m_images[key] = decodedBase64(value.get<std::string>());
}

bool AnnouncementStore::serves(const std::string &path) { return path.starts_with(kPath); }

StoreReply AnnouncementStore::answer(const StoreRequest &r) {
    if (r.path == kPath) {
        if (r.method != "GET") return refused(405, "METHOD_NOT_ALLOWED");
        const std::set<std::string> &hidden = m_hidden[r.user];
        json notices = json::array();
        for (const json &n : m_notices) {
            // A notice that is no object or has no id cannot be matched to a hide and stays in the
            // list.
            const auto id = n.is_object() ? n.find("id") : n.end();
            // dump() turns the number 12 into 12, the form the path gives, but the string "12"
            // keeps its quotes and would never match. Scenario ids must therefore be numbers for
            // hiding to work.
            if (id != n.end() && hidden.contains(m_today + "/" + id->dump())) continue;
            notices.push_back(n);
        }
        return {200, {{"today", m_today}, {"notices", notices}}};
    }
    std::string rest = r.path.substr(kPath.size() + 1 > r.path.size() ? r.path.size() : kPath.size() + 1);
    const std::size_t slash = rest.find('/');
    // "/api/desktop/announcements/12/images/0" leaves the id "12" and the tail "/images/0", which
    // makes the image key "12/0".
    const std::string id = rest.substr(0, slash);
    const std::string tail = slash == std::string::npos ? std::string() : rest.substr(slash);
    if (!allDigits(id)) return refused(404, "Not found");
    if (tail == kHide) {
        if (r.method != "POST") return refused(405, "METHOD_NOT_ALLOWED");
        const auto day = r.body.is_object() ? r.body.find("day") : r.body.end();
        if (day == r.body.end() || !day->is_string()) return refused(400, "day is required");
        // The day is the one the client sent; if it differs from the server's, the hide is stored
        // but the notice stays listed. Hiding twice leaves one entry.
        m_hidden[r.user].insert(day->get<std::string>() + "/" + id);
        StoreReply done{204};
        done.emptyBody = true;
        return done;
    }
    if (tail.starts_with(kImages) && r.method == "GET") {
        const auto image = m_images.find(id + "/" + tail.substr(kImages.size()));
        if (image == m_images.end()) return refused(404, "Not found");
        StoreReply bytes{200};
        // Goes out as raw bytes, because an image cannot be carried as JSON text.
        bytes.rawBody = image->second;
        return bytes;
    }
    return refused(404, "Not found");
}

}  // namespace account_server

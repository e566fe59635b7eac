/*
 * Keeps per-user address books, legacy whole-book documents and the device groups, users and peers
 * an account may reach, and answers requests on them. The constructor fills these stores from the
 * scenario; answer then picks the endpoint by path and method, serves the reads itself, and passes
 * edits of a book to change and the whole-book document to legacy. An edit is checked in a fixed
 * order: known action, right method, book visible to the user, rule high enough. change therefore
 * relies on getting a book its caller may edit. Nothing here takes a lock, so calls must not
 * overlap.
 */
#include "platform/account_server/address_books.h"

#include <algorithm>
#include <map>
#include <set>
#include <charconv>
#include <cstdint>

namespace account_server {
namespace {

using json = nlohmann::json;

constexpr int kDefaultPageSize = 100;
constexpr int kMaxPageSize = 1000;
// The lowest rule that lets a user other than the owner edit a shared book. A scenario book
// without a rule gets 1 and so is read-only for the users it is shared with.
constexpr int kReadWrite = 2;

// A missing member and one of another type both read as an empty string, so callers test for empty
// to refuse either.
std::string textOf(const json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A request's colour: an integer, else 0 (the body is the client's and must not throw).
std::int64_t colorOf(const json &body) {
    const auto it = body.find("color");
    return it != body.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Returns the first match as it stands in the query, without percent-decoding; a key without "="
// gives the same empty string as an absent key.
std::string queryValue(const std::string &query, const std::string &key) {
    std::size_t at = 0;
    while (at <= query.size()) {
        // find gives npos for the last pair, which min turns into the end of the text; at then
        // becomes size + 1 and the loop ends.
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, end - at);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == key) return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        at = end + 1;
    }
    return {};
}

// Takes the number only if the whole text parses and is above zero. An absent value, "0", "-3",
// "12x" or a number too large for int all give the fallback, so page never sees a page or size
// below 1.
int queryNumber(const std::string &query, const std::string &key, int fallback) {
    const std::string text = queryValue(query, key);
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() && n > 0 ? n : fallback;
}

// {"total", "data"} of the page that "current" and "pageSize" name, pages from 1.
json page(const json &all, const std::string &query) {
    const int current = queryNumber(query, "current", 1);
    const int size = std::min(queryNumber(query, "pageSize", kDefaultPageSize), kMaxPageSize);
    json data = json::array();
    // With 250 entries, current=3 and pageSize=100, from is 200 and entries 200 to 249 are sent. A
    // page past the end gives an empty list, while total still counts the whole list.
    const std::size_t from = static_cast<std::size_t>(current - 1) * static_cast<std::size_t>(size);
    for (std::size_t i = from; i < all.size() && i < from + static_cast<std::size_t>(size); ++i) data.push_back(all[i]);
    return {{"total", all.size()}, {"data", data}};
}

StoreReply done() { return {200, json::object(), true}; }
StoreReply refused(int status, std::string error) { return {status, {{"error", std::move(error)}}}; }

bool startsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

// The pointer leads into the array itself, so it must not be used after an entry is added or
// removed.
json *peerWithId(json &peers, const std::string &id) {
    for (json &p : peers)
        if (p.is_object() && textOf(p, "id") == id) return &p;
    return nullptr;
}

}  // namespace

PeerStores::PeerStores(const json &scenario, std::vector<json> accessibleUsers) : m_users(std::move(accessibleUsers)) {
    for (const json &b : scenario.value("address_books", json::array())) {
        // An entry that is no object is skipped, because value() throws on anything else.
        if (!b.is_object()) continue;
        Book book;
        book.guid = textOf(b, "guid");
        book.name = textOf(b, "name");
        book.owner = textOf(b, "owner");
        book.note = textOf(b, "note");
        book.info = b.value("info", json());
        book.rule = b.value("rule", 1);
        book.personal = b.value("personal", false);
        for (const json &u : b.value("shared_with", json::array()))
            if (u.is_string()) book.sharedWith.push_back(u.get<std::string>());
        book.peers = b.value("peers", json::array());
        book.tags = b.value("tags", json::array());
        m_books.push_back(std::move(book));
    }
    // items() only refers to the object it walks, so the document is held in a local that outlives
    // the loop.
    const json legacyBooks = scenario.value("legacy_address_books", json::object());
    // Stored as text because legacy hands it out as a string under "data" and a client's POST
    // replaces it with a string as well.
    for (const auto &[user, document] : legacyBooks.items()) m_legacy[user] = document.dump();
    m_deviceGroups = scenario.value("device_groups", json::array());
    m_peers = scenario.value("accessible_peers", json::array());
}

bool PeerStores::serves(const std::string &path) {
    // The prefix also lets in unknown paths below it; answer refuses those with 404.
    return startsWith(path, "/api/ab") || path == "/api/device-group/accessible" || path == "/api/users" ||
           path == "/api/peers";
}

// The reference points into m_books and is valid only until another book is added; the caller
// copies the guid out at once.
PeerStores::Book &PeerStores::personalBookOf(const std::string &user) {
    const auto it = std::ranges::find_if(m_books, [&](const Book &b) { return b.personal && b.owner == user; });
    if (it != m_books.end()) return *it;
    // A user's first request makes the personal book, as the real server does.
    Book book;
    book.guid = "personal-" + std::to_string(++m_madeGuids);
    book.name = "My address book";
    book.owner = user;
    book.personal = true;
    m_books.push_back(std::move(book));
    return m_books.back();
}

// A guid that does not exist and a book the user neither owns nor shares both give nullptr, so the
// two get the same 403 from answer.
PeerStores::Book *PeerStores::bookOf(const std::string &guid, const std::string &user) {
    for (Book &b : m_books) {
        if (b.guid != guid) continue;
        if (b.owner == user || std::ranges::find(b.sharedWith, user) != b.sharedWith.end()) return &b;
    }
    return nullptr;
}

StoreReply PeerStores::answer(const StoreRequest &r) {
    const bool get = r.method == "GET", post = r.method == "POST";
    if (get && r.path == "/api/device-group/accessible") return {200, page(m_deviceGroups, r.query)};
    if (get && r.path == "/api/users") {
        json users = json::array();
        // Any non-empty status value keeps just the users whose status is 1, and a user without a
        // status counts as 1. The filter runs before paging, so total counts the filtered users.
        for (const json &u : m_users)
            if (queryValue(r.query, "status").empty() || u.value("status", 1) == 1) users.push_back(u);
        return {200, page(users, r.query)};
    }
    if (get && r.path == "/api/peers") return {200, page(m_peers, r.query)};
    if (r.path == "/api/ab" && (get || post)) return legacy(r);
    if (post && r.path == "/api/ab/personal") return {200, {{"guid", personalBookOf(r.user).guid}}};
    if (post && r.path == "/api/ab/shared/profiles") {
        json profiles = json::array();
        for (const Book &b : m_books) {
            // The user's own books are left out even if the user is also in their shared_with
            // list.
            if (b.owner == r.user || std::ranges::find(b.sharedWith, r.user) == b.sharedWith.end()) continue;
            profiles.push_back({{"guid", b.guid}, {"name", b.name}, {"owner", b.owner}, {"note", b.note},
                                {"rule", b.rule}, {"info", b.info}});
        }
        return {200, page(profiles, r.query)};
    }
    if (post && r.path == "/api/ab/peers") {
        Book *book = bookOf(queryValue(r.query, "ab"), r.user);
        if (!book) return refused(403, "No such address book");
        return {200, page(book->peers, r.query)};
    }
    // The paths above, asked with a method they do not serve.
    static const std::set<std::string, std::less<>> kFixedPaths = {
        "/api/device-group/accessible", "/api/users", "/api/peers", "/api/ab", "/api/ab/personal", "/api/ab/shared/profiles",
        "/api/ab/peers"};
    // Has to come before the path is split: "/api/ab/peers" would otherwise read as action
    // "/api/ab/" with the guid "peers" and get 404 instead of 405.
    if (kFixedPaths.contains(r.path)) return refused(405, "Method not allowed");
    // The rest name the book's GUID last: /api/ab/<action>/<guid>.
    const std::size_t slash = r.path.rfind('/');
    // The action keeps its final slash to match the table's keys: "/api/ab/peer/add/g1" gives
    // "/api/ab/peer/add/" and "g1", while "/api/ab/peer/g1" gives "/api/ab/peer/".
    const std::string action = r.path.substr(0, slash + 1);
    Book *book = bookOf(r.path.substr(slash + 1), r.user);
    // Reading tags is answered ahead of the rule check, so a user with a read-only share can still
    // do it. The reply is the bare array, not a page.
    if (post && action == "/api/ab/tags/") return book ? StoreReply{200, book->tags} : refused(403, "No such address book");
    // The tags entry is reached only with a method other than POST and is there so that such a
    // request gets 405 rather than 404.
    static const std::map<std::string, std::string, std::less<>> kActionMethods = {
        {"/api/ab/tags/", "POST"},       {"/api/ab/peer/add/", "POST"},  {"/api/ab/peer/", "DELETE"},
        {"/api/ab/peer/update/", "PUT"}, {"/api/ab/tag/add/", "POST"},   {"/api/ab/tag/rename/", "PUT"},
        {"/api/ab/tag/update/", "PUT"},  {"/api/ab/tag/", "DELETE"}};
    const auto served = kActionMethods.find(action);
    if (served == kActionMethods.end()) return refused(404, "Not found");
    if (served->second != r.method) return refused(405, "Method not allowed");
    if (!book) return refused(403, "No such address book");
    // The owner passes whatever the rule says; for a user the book is shared with, rule 1 is
    // refused and rule 2 passes.
    if (!book->personal && book->owner != r.user && book->rule < kReadWrite) return refused(403, "Permission denied");
    return change(*book, r, action);
}

StoreReply PeerStores::change(Book &book, const StoreRequest &r, const std::string &action) {
    const json &body = r.body;
    if (action == "/api/ab/peer/add/") {
        if (!body.is_object() || textOf(body, "id").empty()) return refused(400, "A peer needs an id");
        // Adding an id that is already there replaces the whole record, so members missing from
        // the new body are lost; peer/update merges instead.
        if (json *old = peerWithId(book.peers, textOf(body, "id"))) *old = body;
        else book.peers.push_back(body);
        return done();
    }
    if (action == "/api/ab/peer/") {
        if (!body.is_array()) return refused(400, "Expected a list of ids");
        json kept = json::array();
        // Ids are compared as JSON strings, so a number 5 in the list does not remove the peer
        // "5". Ids that match no peer are ignored and the call still succeeds.
        for (const json &p : book.peers)
            if (std::ranges::find(body, json(textOf(p, "id"))) == body.end()) kept.push_back(p);
        book.peers = kept;
        return done();
    }
    if (action == "/api/ab/peer/update/") {
        json *peer = body.is_object() ? peerWithId(book.peers, textOf(body, "id")) : nullptr;
        if (!peer) return refused(400, "No such peer");
        // Overwrites only the members that were sent and keeps the rest. The id cannot change
        // here, since it is what found the peer.
        for (const auto &[key, value] : body.items()) (*peer)[key] = value;
        return done();
    }
    // The pointer is into book.tags and is not valid after a push_back; the add branch pushes only
    // when no tag was found.
    const auto tagNamed = [&](const std::string &name) -> json * {
        for (json &t : book.tags)
            if (t.is_object() && textOf(t, "name") == name) return &t;
        return nullptr;
    };
    // Passes over peers without a tag array, so the edits can iterate without checking the type.
    const auto eachPeerTags = [&](auto &&edit) {
        for (json &p : book.peers)
            if (p.is_object() && p.contains("tags") && p["tags"].is_array()) edit(p["tags"]);
    };
    if (action == "/api/ab/tag/add/" || action == "/api/ab/tag/update/") {
        if (!body.is_object() || textOf(body, "name").empty()) return refused(400, "A tag needs a name");
        // Adding an existing name just recolours that tag, so names stay unique; update refuses an
        // unknown name. A missing or non-integer colour is stored as 0.
        json *tag = tagNamed(textOf(body, "name"));
        if (!tag && action == "/api/ab/tag/update/") return refused(400, "No such tag");
        if (!tag) book.tags.push_back({{"name", textOf(body, "name")}, {"color", colorOf(body)}});
        else (*tag)["color"] = colorOf(body);
        return done();
    }
    if (action == "/api/ab/tag/rename/") {
        const std::string from = textOf(body, "old"), to = textOf(body, "new");
        json *tag = tagNamed(from);
        if (!tag || to.empty()) return refused(400, "No such tag");
        // Both checks come before the first write, so a refused rename leaves the book as it was.
        // Renaming a tag to its own name is refused here too.
        if (tagNamed(to)) return refused(400, "Tag " + to + " already exists");
        (*tag)["name"] = to;
        // Peers refer to tags by name, so their lists must follow the rename or they would point
        // at a tag that no longer exists.
        eachPeerTags([&](json &tags) {
            for (json &t : tags)
                if (t == from) t = to;
        });
        return done();
    }
    // DELETE /api/ab/tag/<guid>: a list of tag names.
    if (!body.is_array()) return refused(400, "Expected a list of tags");
    const auto named = [&](const json &t) { return std::ranges::find(body, t) != body.end(); };
    json kept = json::array();
    for (const json &t : book.tags)
        if (!named(json(textOf(t, "name")))) kept.push_back(t);
    book.tags = kept;
    // The deleted names also leave the peers' lists, so no peer keeps a tag the book has dropped.
    eachPeerTags([&](json &tags) {
        json left = json::array();
        for (const json &t : tags)
            if (!named(t)) left.push_back(t);
        tags = left;
    });
    return done();
}

StoreReply PeerStores::legacy(const StoreRequest &r) {
    if (r.method == "GET") {
        const auto it = m_legacy.find(r.user);
        if (it == m_legacy.end()) return {200, json(nullptr)};  // the body "null": no book yet
        return {200, {{"data", it->second}}};
    }
    // contains must be tested before the subscript, because operator[] on a const object with a
    // missing key is undefined behaviour.
    if (!r.body.is_object() || !r.body.contains("data") || !r.body["data"].is_string())
        return refused(400, "Expected {\"data\": text}");
    // The text replaces the user's former document whole and is not parsed, so a later GET returns
    // exactly what was sent.
    m_legacy[r.user] = r.body["data"].get<std::string>();
    return done();
}

}  // namespace account_server

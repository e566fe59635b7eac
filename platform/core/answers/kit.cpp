/*
 * Gives the answer families one way to reply and one way to reach stored options. Reads start at
 * `readState`, which hands back one JSON copy of the state; the lookups walk that copy and fall
 * back to a default where it holds nothing. Writes take two routes: `writeState` edits the store
 * directly, while `changeService` passes patches to the service sync, and both turn a failure into
 * an error reply. Since writers may drop a value that equals its default, writers and lookups must
 * agree on the default tables.
 */
#include "platform/core/answers/kit.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace core::answers {

// Keys and values are string views, so entries must be literals or other text that outlives the
// table.
const Defaults kServiceDefaults = {
    {"approve-mode", "password"},
    {"allow-auto-record-incoming", "Y"},
    {"allow-remove-wallpaper", "Y"},
    {"allow-fast-relay-fallback", "Y"},
};
const Defaults kLocalDefaults = {
    {"allow-auto-record-outgoing", "N"},
    {"recording-note-on-end", "Y"},
};

namespace {

constexpr uint32_t kPeerIdModulus = 900000000;  // nine-digit IDs
// The remainder runs from 0 to 899999999, so IDs run from 100000000 to 999999999 and never need
// leading zeros.
constexpr uint32_t kPeerIdBase = 100000000;

}  // namespace

Reply value(json v) { return Reply::ofValue(std::move(v)); }
Reply nothing() { return Reply::ofValue(nullptr); }
Reply failure(std::string message) { return Reply::ofError("CORE", std::move(message)); }
Reply optionalText(const std::optional<std::string> &v) { return v ? value(*v) : nothing(); }

Handler fixedText(std::string v) {
    return [v = std::move(v)](StandIn &, const CallArgs &) { return value(v); };
}

Handler fixedFlag(bool v) {
    return [v](StandIn &, const CallArgs &) { return value(v); };
}

json readState(StandIn &core) {
    OptionStore store = core.store();
    core.serviceSync().refresh(store);
    auto state = store.read();
    // A failed read becomes an empty object, so callers see defaults instead of an error.
    return state ? std::move(*state) : json::object();
}

Reply changeService(StandIn &core, const PatchBuilder &build, Reply done, const AfterChange &after, bool keptLocally) {
    OptionStore store = core.store();
    auto changed = core.serviceSync().change(store, build, after, keptLocally);
    if (!changed) return failure(changed.error());
    return done;
}

json optionPatches(const std::map<std::string, std::string> &options) {
    // The service stores these two even at their default, so that a later change of the
    // default does not change what the user chose.
    constexpr std::string_view kStoredAtDefault[] = {"allow-auto-record-incoming", "allow-auto-record-outgoing"};
    constexpr std::string_view kKey = "key";
    json changes = json::object();
    for (const auto &[key, v] : options) {
        const auto d = kServiceDefaults.find(key);
        const bool atDefault = d != kServiceDefaults.end() && d->second == v &&
                               std::find(std::begin(kStoredAtDefault), std::end(kStoredAtDefault), key) == std::end(kStoredAtDefault);
        // Null deletes the member in a merge patch. So "approve-mode" set to "password" is sent as
        // null, "allow-auto-record-incoming" set to "Y" is sent as "Y", and an empty "key" stays
        // "".
        changes[key] = key == kKey || (!v.empty() && !atDefault) ? json(v) : json(nullptr);
    }
    return json::array({json{{"config2", {{"options", std::move(changes)}}}}});
}

Reply writeState(StandIn &core, const std::function<void(json &)> &change, Reply done) {
    auto written = core.store().update(change);
    if (!written) return failure(written.error());
    return done;
}

std::string textAt(const json &state, std::initializer_list<std::string_view> path) {
    const json *node = &state;
    for (std::string_view key : path) {
        // A missing step, a non-object on the way and a non-text end all give the empty text, so
        // callers cannot tell them apart.
        if (!node->is_object()) return {};
        const auto it = node->find(std::string(key));
        if (it == node->end()) return {};
        node = &*it;
    }
    return node->is_string() ? node->get<std::string>() : std::string();
}

// The root must be an object or null, since indexing any other JSON type by key throws. Whatever
// non-object stands at a later step is overwritten.
json &objectAt(json &state, std::initializer_list<std::string_view> path) {
    json *node = &state;
    for (std::string_view key : path) {
        json &child = (*node)[std::string(key)];
        if (!child.is_object()) child = json::object();
        node = &child;
    }
    return *node;
}

void storeOption(json &scope, const std::string &key, const std::string &v, const Defaults &defaults) {
    const auto d = defaults.find(key);
    // With `kLocalDefaults`, storing "N" for "allow-auto-record-outgoing" erases the key and "Y"
    // stores it. The scope must already be an object, because erasing from another type throws.
    if (v.empty() || (d != defaults.end() && d->second == v)) scope.erase(key);
    else scope[key] = v;
}

std::string serviceOption(const json &state, const std::string &key) {
    const std::string stored = textAt(state, {"service", key});
    if (!stored.empty()) return stored;
    const auto d = kServiceDefaults.find(key);
    return d == kServiceDefaults.end() ? std::string() : std::string(d->second);
}

std::string localOption(const json &state, const std::string &key) {
    if (key == kLangKey) return std::string(kLang);
    const std::string stored = textAt(state, {"local", key});
    if (!stored.empty()) return stored;
    const auto d = kLocalDefaults.find(key);
    return d == kLocalDefaults.end() ? std::string() : std::string(d->second);
}

Reply setServiceOption(StandIn &core, const std::string &key, const std::string &v) {
    const json patches = optionPatches({{key, v}});
    // The patches do not depend on the current records. They are captured by reference, so the
    // builder must not be kept beyond this call.
    return changeService(core, [&](const json &, const json &) -> std::expected<json, std::string> { return patches; });
}

json serviceRecord(const json &state, std::string_view record, std::string_view member) {
    const json pair = ownPair(state);
    // Indexing a const object does not create a missing member, so `record` must name one that
    // `ownPair` returns.
    const json &fields = pair[std::string(record)];
    const auto it = fields.find(std::string(member));
    return it == fields.end() ? json() : *it;
}

std::optional<json> socksOf(const json &state) {
    const json socks = serviceRecord(state, "config2", "socks");
    if (!socks.is_object()) return std::nullopt;
    // A missing member reads as empty text, but one of another type throws, which
    // `StandIn::answer` turns into an error reply.
    return json::array({socks.value("proxy", ""), socks.value("username", ""), socks.value("password", "")});
}

std::string sessionScope(StandIn &core, const CallArgs &a) {
    const std::string peer = core.peerOf(a.text("sessionId"));
    return peer.empty() ? "session " + a.text("sessionId") : peer;
}

std::optional<std::string> sessionOption(StandIn &core, const CallArgs &a, const std::string &key) {
    const json state = readState(core);
    const json options = state.value("peers", json::object()).value(sessionScope(core, a), json::object()).value("options", json::object());
    // The peer's own text wins even when empty; an empty user default counts as none.
    if (const auto it = options.find(key); it != options.end() && it->is_string()) return it->get<std::string>();
    const std::string fallback = textAt(state, {"user-default", key});
    if (!fallback.empty()) return fallback;
    return std::nullopt;
}

Reply setSessionOption(StandIn &core, const CallArgs &a, const std::string &key, const std::string &v) {
    const std::string scope = sessionScope(core, a);
    // No defaults are passed, so only an empty value removes the key; a value equal to the user
    // default is stored and stays when that default changes.
    return writeState(core, [&](json &s) { storeOption(objectAt(s, {"peers", scope, "options"}), key, v); });
}

std::string derivedId(const std::string &seed) {
    uint32_t hash = 2166136261u;  // FNV-1a
    // Unsigned arithmetic makes the overflow wrap modulo 2^32, which the hash relies on. An empty
    // seed leaves 2166136261, giving 100000000 + 366136261 = 466136261.
    for (unsigned char ch : seed) hash = (hash ^ ch) * 16777619u;
    return std::to_string(kPeerIdBase + hash % kPeerIdModulus);
}

std::string myId(const StandIn &core, const json &state) {
    const json id = serviceRecord(state, "config", "id");
    // The derived ID is recomputed on each call and not stored, so a service ID takes over as soon
    // as one appears.
    return id.is_string() && !id.get<std::string>().empty() ? id.get<std::string>() : derivedId(core.systemId());
}

std::string homeDir() {
    // `getenv` gives null for an unset variable, and a `std::string` must not be built from null.
    const char *home = std::getenv("HOME");
    return home ? home : "";
}

}  // namespace core::answers

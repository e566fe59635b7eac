// Service, local, default, peer and peer UI options; the environment and the command channel.
#include <algorithm>
#include <cstdlib>

#include "platform/core/answers/kit.h"
#include "service/libs/zub_common/src/credentials.h"
#include "service/libs/zub_common/src/passwords.h"

namespace core::answers {
namespace {

// Answers reads and writes of options kept in the JSON state: service, local, user-default and
// per-peer ones, the last split into the scopes "options" and "ui". Reads take the state anew on
// each call. Plain writes go through writeState, while the service's records are changed by JSON
// patches handed to changeService. The command channel packs password and remote-user requests
// into the key of main_get_common, and the helpers before it turn them into such patches. A list
// of users travels with a revision that its writer has to send back.
constexpr std::string_view kUsersRevisionStart = "0";
// The service keeps no revision of its remote users: the stand-in numbers the lists it
// wrote, so that a window writing over a list it never saw is refused.
constexpr const char *kUsersRevision = "remote-users-revision";

// The few texts App's own table leaves to the core library; every other name comes back
// as it was asked.
constexpr std::pair<std::string_view, std::string_view> kCoreTranslations[] = {
    {"setup_server_tip", "자체 서버 구축 안내"},
    {"doc_mac_permission", "https://www.harbinet.net/docs/mac-permissions"},
};

// Defaults go in first and stored options over them, so a stored text wins even when it is empty,
// and stored keys without a default are listed too. A "service" member that is missing or not an
// object leaves the bare defaults.
json serviceOptions(const json &state) {
    json all = json::object();
    for (const auto &[k, v] : kServiceDefaults) all[std::string(k)] = std::string(v);
    if (const auto it = state.find("service"); it != state.end() && it->is_object())
        for (const auto &[k, v] : it->items()) all[k] = v;
    return all;
}

// The salt every credential record of this device carries: the service's, or a new one
// while it has none.
std::string saltOf(const json &pair) {
    const std::string salt = pair["config"].value("salt", "");
    // Without a stored salt each call draws another one, so a caller has to take the result once
    // and use it both for the record and for the salt it stores.
    return salt.empty() ? zub_common::random_password(zub_common::kSaltLength) : salt;
}

// The permanent password as a credential record; a changed password also ends every
// device's trust (the empty text removes the password).
std::expected<json, std::string> passwordPatches(const json &pair, const std::string &password, bool &changed) {
    const std::string stored = pair["config"].value("password", "");
    // The stored text is a record, not the password, so it has to be verified rather than
    // compared. Setting the same password again leaves changed false and the trust in place;
    // removing a password counts as a change only when one was stored.
    changed = !(password.empty() ? stored.empty() : zub_common::verify_credential(stored, password));
    json config = json::object();
    if (password.empty()) {
        config["password"] = "";
    } else {
        const std::string salt = saltOf(pair);
        auto record = zub_common::make_credential(password, std::nullopt, salt);
        // Returning here leaves no patch to apply, so a failed record does not touch the old
        // password.
        if (!record) return std::unexpected(record.error().message);
        config["password"] = *record;
        // saltOf may have drawn this salt just now; stored beside the record, it is what later
        // records will carry.
        config["salt"] = salt;
    }
    json patch{{"config", std::move(config)}};
    // This clears the list in the service's record; the state's own "trusted-devices" list is
    // emptied by the caller, which reads the same flag.
    if (changed) patch["config2"] = {{"trusted_devices", ""}};
    return json::array({std::move(patch)});
}

// The remote users as App lists them; their connection passwords are credential records.
json usersOf(const json &state) {
    // Entries that are not objects are skipped, and a missing member becomes the empty text. The
    // member connection_password is renamed to connectionPassword for App; usersPatches renames it
    // back.
    json users = json::array();
    const json stored = serviceRecord(state, "config2", "remote_users");
    if (stored.is_array())
        for (const json &user : stored)
            if (user.is_object())
                users.push_back({{"id", user.value("id", "")}, {"name", user.value("name", "")},
                                 {"connectionPassword", user.value("connection_password", "")}});
    return users;
}

// A revision of another type fails the call: the state file is shared with other programs.
std::string usersRevision(const json &state) { return state.value(kUsersRevision, std::string(kUsersRevisionStart)); }

// The service's remote users from App's list. A connection password App sends in the
// clear is stored as a credential record, never as it came.
std::expected<json, std::string> usersPatches(const json &pair, const json &users) {
    json stored = json::array();
    // Filled at the first clear password and reused for the rest of the list, so that the records
    // made in one write share one salt. It stays unset when there is nothing to convert, and then
    // no "config" patch is added.
    std::optional<std::string> salt;
    for (const json &user : users) {
        if (!user.is_object()) return std::unexpected(std::string("a registered user is not a JSON object"));
        // A member that is missing or not a string reads as the empty text, so a user without a
        // name is stored with an empty one instead of failing the call.
        const auto text = [&](const char *key) {
            const auto it = user.find(key);
            return it != user.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        std::string password = text("connectionPassword");
        // usersOf hands records out, so App sends them back with users it did not edit. They have
        // to pass unchanged: a record made from a record would turn its text into the password. An
        // empty password stays empty.
        if (!password.empty() && !zub_common::is_credential_text(password)) {
            if (!salt) salt = saltOf(pair);
            auto record = zub_common::make_credential(password, std::nullopt, *salt);
            if (!record) return std::unexpected(record.error().message);
            password = std::move(*record);
        }
        stored.push_back({{"id", text("id")}, {"name", text("name")}, {"connection_password", std::move(password)}});
    }
    json patch{{"config2", {{"remote_users", std::move(stored)}}}};
    // The salt has to be stored together with the users, since the records just made were built
    // with it.
    if (salt) patch["config"] = {{"salt", *salt}};
    return json::array({std::move(patch)});
}

// The list is dumped to text before it goes into the reply, so the reader parses twice: first the
// reply, then its "value".
Reply usersReply(const json &state) { return value(json{{"revision", usersRevision(state)}, {"value", usersOf(state).dump()}}.dump()); }

// On the command channel a failure is an ordinary answer with an "error" member, not a failed
// call.
Reply errorReply(std::string message) { return value(json{{"error", std::move(message)}}.dump()); }

// The command channel: the permanent password and the registered remote users.
Reply commonCommand(StandIn &core, const std::string &command) {
    constexpr std::string_view setPassword = "credential-permanent:set:";
    constexpr std::string_view checkPassword = "credential-permanent:check:";
    constexpr std::string_view getUsers = "credential-users:get";
    constexpr std::string_view setUsers = "credential-users:set:";
    if (command.starts_with(setPassword)) {
        // Everything after the prefix is the password, colons included:
        // "credential-permanent:set:a:b" sets "a:b". With nothing after the prefix the password is
        // removed.
        const std::string password = command.substr(setPassword.size());
        // The patch callback sets this flag and the state callback reads it, so the second relies
        // on the first having run.
        bool changed = false;
        const Reply stored = changeService(
            core, [&](const json &pair, const json &) { return passwordPatches(pair, password, changed); }, nothing(),
            [&](json &s) {
                if (changed) s["trusted-devices"] = json::array();
            });
        // Success is an empty JSON object, which a caller tells from a failure by the missing
        // "error" member.
        return stored.kind == Reply::Kind::Error ? errorReply(stored.message) : value(json::object().dump());
    }
    if (command.starts_with(checkPassword)) {
        const json stored = serviceRecord(readState(core), "config", "password");
        // Without a stored text the answer is "false", and the verification is not reached.
        const bool matches = stored.is_string() && zub_common::verify_credential(stored.get<std::string>(), command.substr(checkPassword.size()));
        return value(matches ? "true" : "false");
    }
    if (command == getUsers) return usersReply(readState(core));
    if (command.starts_with(setUsers)) {
        // With exceptions turned off, a broken text gives a discarded value instead of throwing.
        const json request = json::parse(command.substr(setUsers.size()), nullptr, false);
        // The object test has to come before value(), which throws on other JSON types.
        if (request.is_discarded() || !request.is_object() || !request.value("users", json()).is_array())
            return errorReply("the users request is not a JSON object with a users list");
        // A request without a revision gets null here, which equals no text and is therefore
        // refused below; a bare number 3 does not match "3" either.
        const json revision = request.value("revision", json());
        std::optional<Reply> reply;
        const Reply stored = changeService(
            core,
            [&](const json &pair, const json &state) -> std::expected<json, std::string> {
                // Compared with the state handed to this callback rather than with one read
                // earlier. If two windows both hold revision "4", the first write makes it "5" and
                // the second, still sending "4", is refused.
                if (revision != usersRevision(state)) return std::unexpected(std::string("the users were changed meanwhile"));
                return usersPatches(pair, request["users"]);
            },
            nothing(),
            [&](json &s) {
                // The revision is a number kept as text. A state without one counts as "0", so the
                // first write stores "1".
                s[kUsersRevision] = std::to_string(std::atoll(usersRevision(s).c_str()) + 1);
                // Built after the revision was raised, so App gets the new number and can write
                // again without asking for the users first.
                reply = usersReply(s);
            });
        if (stored.kind == Reply::Kind::Error) return errorReply(stored.message);
        // The reply exists only if the state callback ran; otherwise the caller gets an error
        // rather than an empty success.
        return reply ? *reply : errorReply("the users were not stored");
    }
    // An unknown command gets the empty text, not an error.
    return value("");
}

}  // namespace

void addMainOptions(Table &t) {
    const auto getService = [](StandIn &c, const CallArgs &a) { return value(serviceOption(readState(c), a.text("key"))); };
    t.emplace("main_get_option", getService);
    t.emplace("main_get_option_sync", getService);
    t.emplace("main_set_option", [](StandIn &c, const CallArgs &a) { return setServiceOption(c, a.text("key"), a.text("value")); });
    const auto getAll = [](StandIn &c, const CallArgs &) { return value(serviceOptions(readState(c)).dump()); };
    t.emplace("main_get_options", getAll);
    t.emplace("main_get_options_sync", getAll);
    t.emplace("main_set_options", [](StandIn &c, const CallArgs &a) {
        const json options = json::parse(a.text("json"), nullptr, false);
        if (options.is_discarded() || !options.is_object()) return failure("the options are not a JSON object");
        // Every stored option goes, then the object's texts come in by the rule of one write.
        std::map<std::string, std::string> given;
        // Only texts are taken over. As the old options are dropped as well, {"a":"x","b":1}
        // leaves "a" set and "b" gone, even if "b" was stored before.
        for (const auto &[k, v] : options.items())
            if (v.is_string()) given[k] = v.get<std::string>();
        // The null patch has to stay first in the list: after the others it would wipe the options
        // just given.
        json patches = json::array({json{{"config2", {{"options", nullptr}}}}});
        for (const json &patch : optionPatches(given)) patches.push_back(patch);
        return changeService(c, [&](const json &, const json &) -> std::expected<json, std::string> { return patches; });
    });
    // The returned handler keeps a view, not a copy, and lives as long as the table, so the
    // argument has to be text that outlives it, such as the literals passed below. The same holds
    // for setLocal, getPeer and setPeer.
    const auto getLocal = [](std::string_view arg) {
        return [arg](StandIn &c, const CallArgs &a) { return value(localOption(readState(c), a.text(arg))); };
    };
    const auto setLocal = [](std::string_view key, std::string_view v) {
        return [key, v](StandIn &c, const CallArgs &a) {
            const std::string k = a.text(key);
            // The language is pinned: whatever value App sends for this key, kLang is what gets
            // stored.
            const std::string stored = k == kLangKey ? std::string(kLang) : a.text(v);
            return writeState(c, [&](json &s) { storeOption(objectAt(s, {"local"}), k, stored, kLocalDefaults); });
        };
    };
    t.emplace("main_get_local_option", getLocal("key"));
    t.emplace("main_set_local_option", setLocal("key", "value"));
    t.emplace("get_local_ui_option", getLocal("k"));
    t.emplace("set_local_ui_option", setLocal("k", "v"));
    t.emplace("get_local_kb_layout_type", [](StandIn &c, const CallArgs &) { return value(localOption(readState(c), "kb_layout_type")); });
    t.emplace("set_local_kb_layout_type", [](StandIn &c, const CallArgs &a) {
        return writeState(c, [&](json &s) { storeOption(objectAt(s, {"local"}), "kb_layout_type", a.text("kbLayoutType")); });
    });
    t.emplace("main_get_user_default_option", [](StandIn &c, const CallArgs &a) { return value(textAt(readState(c), {"user-default", a.text("key")})); });
    t.emplace("main_set_user_default_option", [](StandIn &c, const CallArgs &a) {
        return writeState(c, [&](json &s) { storeOption(objectAt(s, {"user-default"}), a.text("key"), a.text("value")); });
    });
    // A peer's option lies at "peers", ID, scope, key. The scope keeps an option and a UI option
    // of the same name apart.
    const auto getPeer = [](std::string_view scope, std::string_view key) {
        return [scope, key](StandIn &c, const CallArgs &a) { return value(textAt(readState(c), {"peers", a.text("id"), scope, a.text(key)})); };
    };
    // The last argument is what a successful write answers: true for options, nothing for UI
    // options.
    const auto setPeer = [](std::string_view scope, std::string_view key, std::string_view v, Reply done) {
        return [scope, key, v, done](StandIn &c, const CallArgs &a) {
            return writeState(c, [&](json &s) { storeOption(objectAt(s, {"peers", a.text("id"), scope}), a.text(key), a.text(v)); }, done);
        };
    };
    t.emplace("main_get_peer_option", getPeer("options", "key"));
    t.emplace("main_get_peer_option_sync", getPeer("options", "key"));
    t.emplace("main_set_peer_option_sync", setPeer("options", "key", "value", value(true)));
    t.emplace("main_get_peer_ui_option_sync", getPeer("ui", "k"));
    t.emplace("main_set_peer_ui_option_sync", setPeer("ui", "k", "v", nothing()));
    t.emplace("main_get_env", [](StandIn &, const CallArgs &a) {
        const char *v = std::getenv(a.text("key").c_str());
        // getenv gives a null pointer for an unset variable, which must not be turned into a
        // string; unset and empty look the same to the caller.
        return value(v ? v : "");
    });
    t.emplace("main_set_env", [](StandIn &, const CallArgs &a) {
        ::setenv(a.text("key").c_str(), a.text("value").c_str(), 1);
        return nothing();
    });
    t.emplace("main_get_common", [](StandIn &c, const CallArgs &a) { return commonCommand(c, a.text("key")); });
    t.emplace("main_get_common_sync", [](StandIn &c, const CallArgs &a) {
        if (a.text("key") != "transfer-job-id") return value("");
        int64_t id = 0;
        // Kept in the shared file so that job numbers do not repeat across windows.
        auto written = c.store().update([&](json &s) {
            json &device = objectAt(s, {"device"});
            // Reading and raising the number in one update keeps the two steps together. A fresh
            // state counts as 0, so the first job gets 1.
            id = device.value("transfer-job-id", int64_t{0}) + 1;
            device["transfer-job-id"] = id;
        });
        // The number is handed out only once it is stored; after a failed write the next call
        // could give it again.
        if (!written) return failure(written.error());
        return value(std::to_string(id));
    });
    // The custom client configuration as the state's "buildin" options and its list of
    // "fixed-options"; a plain build has neither.
    t.emplace("main_get_buildin_option", [](StandIn &c, const CallArgs &a) { return value(textAt(readState(c), {"buildin", a.text("key")})); });
    t.emplace("main_is_option_fixed", [](StandIn &c, const CallArgs &a) {
        const json fixed = readState(c).value("fixed-options", json::array());
        // The key is wrapped as JSON so that list entries of other types simply compare unequal. A
        // "fixed-options" that is not a list fixes nothing.
        return value(fixed.is_array() && std::find(fixed.begin(), fixed.end(), json(a.text("key"))) != fixed.end());
    });
    t.emplace("main_get_langs", fixedText(json::array({json::array({"ko", "한국어"}), json::array({"en", "English"})}).dump()));
    t.emplace("translate", [](StandIn &, const CallArgs &a) {
        const std::string name = a.text("name");
        // A handful of entries makes a plain scan enough; the first match ends it.
        for (const auto &[key, text] : kCoreTranslations)
            if (name == key) return value(std::string(text));
        return value(name);
    });
}

}  // namespace core::answers

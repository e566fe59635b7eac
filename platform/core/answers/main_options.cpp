// Service, local, default, peer and peer UI options; the environment and the command channel.
#include <cstdlib>
#include <sodium.h>

#include "platform/core/answers/kit.h"

namespace core::answers {
namespace {

constexpr std::string_view kUsersRevisionStart = "0";

// The few texts App's own table leaves to the core library; every other name comes back
// as it was asked.
constexpr std::pair<std::string_view, std::string_view> kCoreTranslations[] = {
    {"setup_server_tip", "자체 서버 구축 안내"},
    {"doc_mac_permission", "https://www.harbinet.net/docs/mac-permissions"},
};

json serviceOptions(const json &state) {
    json all = json::object();
    for (const auto &[k, v] : kServiceDefaults) all[std::string(k)] = std::string(v);
    if (const auto it = state.find("service"); it != state.end() && it->is_object())
        for (const auto &[k, v] : it->items()) all[k] = v;
    return all;
}

std::string hashSecret(const std::string &secret) {
    char hashed[crypto_pwhash_STRBYTES];
    if (sodium_init() < 0 ||
        crypto_pwhash_str(hashed, secret.data(), secret.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return hashed;
}

bool secretMatches(const std::string &hashed, const std::string &secret) {
    return !hashed.empty() && sodium_init() >= 0 &&
           crypto_pwhash_str_verify(hashed.c_str(), secret.data(), secret.size()) == 0;
}

// The command channel: the permanent password and the registered remote users.
Reply commonCommand(StandIn &core, const std::string &command) {
    constexpr std::string_view setPassword = "credential-permanent:set:";
    constexpr std::string_view checkPassword = "credential-permanent:check:";
    constexpr std::string_view getUsers = "credential-users:get";
    constexpr std::string_view setUsers = "credential-users:set:";
    if (command.starts_with(setPassword)) {
        // Kept as a salted hash: the check below is all that ever reads it back.
        const std::string hashed = hashSecret(command.substr(setPassword.size()));
        if (hashed.empty()) return value(json{{"error", "cannot hash the password"}}.dump());
        auto written = core.store().update([&](json &s) { objectAt(s, {"device"})["permanent-password"] = hashed; });
        return value((written ? json::object() : json{{"error", written.error()}}).dump());
    }
    if (command.starts_with(checkPassword)) {
        const json state = readState(core);
        return value(secretMatches(textAt(state, {"device", "permanent-password"}), command.substr(checkPassword.size())) ? "true" : "false");
    }
    if (command == getUsers) {
        const json state = readState(core);
        const json users = state.value("registered-users", json{{"revision", kUsersRevisionStart}, {"value", "[]"}});
        return value(users.dump());
    }
    if (command.starts_with(setUsers)) {
        const json request = json::parse(command.substr(setUsers.size()), nullptr, false);
        if (request.is_discarded() || !request.is_object() || !request.value("users", json()).is_array())
            return value(json{{"error", "the users request is not a JSON object with a users list"}}.dump());
        json reply;
        auto written = core.store().update([&](json &s) {
            const json current = s.value("registered-users", json{{"revision", kUsersRevisionStart}, {"value", "[]"}});
            if (request.value("revision", "") != current.value("revision", "")) {
                reply = json{{"error", "the users were changed meanwhile"}};
                return;
            }
            const std::string next = std::to_string(std::atoll(current.value("revision", "0").c_str()) + 1);
            reply = json{{"revision", next}, {"value", request["users"].dump()}};
            s["registered-users"] = reply;
        });
        if (!written) reply = json{{"error", written.error()}};
        return value(reply.dump());
    }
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
        return writeState(c, [&](json &s) {
            json &service = objectAt(s, {"service"});
            service = json::object();
            for (const auto &[k, v] : options.items())
                if (v.is_string()) storeOption(service, k, v.get<std::string>(), kServiceDefaults);
        });
    });
    const auto getLocal = [](std::string_view arg) {
        return [arg](StandIn &c, const CallArgs &a) { return value(localOption(readState(c), a.text(arg))); };
    };
    const auto setLocal = [](std::string_view key, std::string_view v) {
        return [key, v](StandIn &c, const CallArgs &a) {
            const std::string k = a.text(key);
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
    const auto getPeer = [](std::string_view scope, std::string_view key) {
        return [scope, key](StandIn &c, const CallArgs &a) { return value(textAt(readState(c), {"peers", a.text("id"), scope, a.text(key)})); };
    };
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
            id = device.value("transfer-job-id", int64_t{0}) + 1;
            device["transfer-job-id"] = id;
        });
        if (!written) return failure(written.error());
        return value(std::to_string(id));
    });
    t.emplace("main_get_langs", fixedText(json::array({json::array({"ko", "한국어"}), json::array({"en", "English"})}).dump()));
    t.emplace("translate", [](StandIn &, const CallArgs &a) {
        const std::string name = a.text("name");
        for (const auto &[key, text] : kCoreTranslations)
            if (name == key) return value(std::string(text));
        return value(name);
    });
}

}  // namespace core::answers

// How the core stand-in answers each operation. Operations not in the table below get
// a plain well-formed value of their result type; canned test replies override both.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <sodium.h>
#include <string_view>
#include <unordered_map>

#include "platform/core/calls.h"
#include "platform/core/stand_in.h"

namespace core {
namespace {

using json = nlohmann::json;
using control::Reply;
using Handler = std::function<Reply(StandIn &, const CallArgs &)>;

constexpr std::string_view kAppName = "Harbinet";
constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kUriPrefix = "harbinet://";
constexpr int kMaxEncryptLen = 128;
constexpr int kDoubleClickMs = 500;
constexpr int kReady = 1;
constexpr uint32_t kPeerIdModulus = 900000000;  // nine-digit IDs
constexpr uint32_t kPeerIdBase = 100000000;
constexpr std::string_view kUsersRevisionStart = "0";

// Defaults that hold while nothing is stored under the key.
const std::unordered_map<std::string_view, std::string_view> kServiceDefaults = {
    {"approve-mode", "password"},
    {"allow-auto-record-incoming", "Y"},
    {"allow-remove-wallpaper", "Y"},
    {"allow-fast-relay-fallback", "Y"},
};
const std::unordered_map<std::string_view, std::string_view> kLocalDefaults = {
    {"allow-auto-record-outgoing", "N"},
    {"recording-note-on-end", "Y"},
};
// The language is fixed to Korean whatever is stored.
constexpr std::string_view kLangKey = "lang";
constexpr std::string_view kLang = "ko";

Reply value(json v) { return Reply::ofValue(std::move(v)); }
Reply nothing() { return Reply::ofValue(nullptr); }
Reply failure(std::string message) { return Reply::ofError("CORE", std::move(message)); }

json readState(StandIn &core) {
    auto state = core.store().read();
    return state ? std::move(*state) : json::object();
}

Reply writeState(StandIn &core, const std::function<void(json &)> &change, Reply done = nothing()) {
    auto written = core.store().update(change);
    if (!written) return failure(written.error());
    return done;
}

std::string textAt(const json &state, std::initializer_list<std::string_view> path) {
    const json *node = &state;
    for (std::string_view key : path) {
        if (!node->is_object()) return {};
        const auto it = node->find(std::string(key));
        if (it == node->end()) return {};
        node = &*it;
    }
    return node->is_string() ? node->get<std::string>() : std::string();
}

json &objectAt(json &state, std::initializer_list<std::string_view> path) {
    json *node = &state;
    for (std::string_view key : path) {
        json &child = (*node)[std::string(key)];
        if (!child.is_object()) child = json::object();
        node = &child;
    }
    return *node;
}

// Stores a value in a scope: the empty text or the scope's default removes it.
void storeOption(json &scope, const std::string &key, const std::string &v,
                 const std::unordered_map<std::string_view, std::string_view> &defaults = {}) {
    const auto d = defaults.find(key);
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

json serviceOptions(const json &state) {
    json all = json::object();
    for (const auto &[k, v] : kServiceDefaults) all[std::string(k)] = std::string(v);
    if (const auto it = state.find("service"); it != state.end() && it->is_object())
        for (const auto &[k, v] : it->items()) all[k] = v;
    return all;
}

Reply setServiceOption(StandIn &core, const std::string &key, const std::string &v) {
    return writeState(core, [&](json &s) { storeOption(objectAt(s, {"service"}), key, v, kServiceDefaults); });
}

// The per-peer scope a session's options live in; a session that was never added keeps
// its own scope so that it cannot change a real peer's settings.
std::string sessionScope(StandIn &core, const CallArgs &a) {
    const std::string peer = core.peerOf(a.text("sessionId"));
    return peer.empty() ? "session " + a.text("sessionId") : peer;
}

std::optional<std::string> sessionOption(StandIn &core, const CallArgs &a, const std::string &key) {
    const json state = readState(core);
    const json &options = state.value("peers", json::object()).value(sessionScope(core, a), json::object()).value("options", json::object());
    if (const auto it = options.find(key); it != options.end() && it->is_string()) return it->get<std::string>();
    const std::string fallback = textAt(state, {"user-default", key});
    if (!fallback.empty()) return fallback;
    return std::nullopt;
}

Reply optionalText(const std::optional<std::string> &v) { return v ? value(*v) : nothing(); }

Reply setSessionOption(StandIn &core, const CallArgs &a, const std::string &key, const std::string &v) {
    const std::string scope = sessionScope(core, a);
    return writeState(core, [&](json &s) { storeOption(objectAt(s, {"peers", scope, "options"}), key, v); });
}

// Getter and setter pairs of one per-session option.
void addSessionOption(std::unordered_map<std::string_view, Handler> &t, std::string_view get, std::string_view set,
                      std::string key, std::string_view argument = "value") {
    t.emplace(get, [key](StandIn &c, const CallArgs &a) { return optionalText(sessionOption(c, a, key)); });
    t.emplace(set, [key, argument](StandIn &c, const CallArgs &a) {
        const json &v = a[argument];
        return setSessionOption(c, a, key, v.is_string() ? v.get<std::string>() : v.dump());
    });
}

std::optional<int32_t> wholeNumber(const std::optional<std::string> &text) {
    if (!text) return std::nullopt;
    char *end = nullptr;
    const long v = std::strtol(text->c_str(), &end, 10);
    if (text->empty() || *end != '\0') return std::nullopt;
    return static_cast<int32_t>(v);
}

bool toggleOn(const std::optional<std::string> &v) { return v && !v->empty() && *v != "N"; }

// A stable nine-digit ID from the device's system identifier: the same device gets
// the same ID in every window.
std::string derivedId(const std::string &seed) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char ch : seed) hash = (hash ^ ch) * 16777619u;
    return std::to_string(kPeerIdBase + hash % kPeerIdModulus);
}

std::string myId(const StandIn &core, const json &state) {
    const std::string stored = textAt(state, {"device", "id"});
    return stored.empty() ? derivedId(core.systemId()) : stored;
}

json peerRecord(const json &state, const std::string &id) {
    const json peer = state.value("peers", json::object()).value(id, json::object());
    const json info = peer.value("info", json::object());
    return json{{"id", id},
                {"username", info.value("username", "")},
                {"hostname", info.value("hostname", "")},
                {"platform", info.value("platform", "")},
                {"alias", peer.value("options", json::object()).value("alias", "")}};
}

json recentPeers(const json &state, const json &filter) {
    json peers = json::array();
    for (const json &id : state.value("recent", json::array())) {
        if (!id.is_string()) continue;
        if (!filter.empty() && std::find(filter.begin(), filter.end(), id) == filter.end()) continue;
        peers.push_back(peerRecord(state, id.get<std::string>()));
    }
    return peers;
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

std::string temporaryPassword(const StandIn &core, const json &state) {
    // Derived, not random: every window shows the same one until it is renewed.
    const auto serial = state.value("device", json::object()).value("temporary-password-serial", 0);
    const std::string digits = derivedId(fmt::format("{}#{}", core.systemId(), serial));
    const auto length = static_cast<std::size_t>(std::atoi(serviceOption(state, "temporary-password-length").c_str()));
    return digits.substr(0, length >= 6 && length <= digits.size() ? length : 6);
}

// The key shown for a new second factor. The stand-in checks no codes against it, so it
// is derived from the device like the ID rather than built in or drawn at random.
std::string twoFactorKey(const StandIn &core, const std::string &id) {
    constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    constexpr std::size_t kKeyLength = 16;
    constexpr unsigned kBitsPerChar = 5;
    std::string key;
    for (std::size_t i = 0; key.size() < kKeyLength; ++i) {
        uint64_t bits = std::stoull(derivedId(fmt::format("{}#2fa#{}#{}", core.systemId(), id, i)));
        for (int n = 0; n < 4 && key.size() < kKeyLength; ++n, bits >>= kBitsPerChar) key += kBase32[bits % kBase32.size()];
    }
    return key;
}

std::string homeDir() {
    const char *home = std::getenv("HOME");
    return home ? home : "";
}

// A folder of this computer in the listing form App reads: directories as entry type 0,
// files as 4; hidden entries only when asked for.
Reply localListing(const std::string &path, bool showHidden) {
    constexpr int kDirectoryEntry = 0;
    constexpr int kFileEntry = 4;
    std::error_code ec;
    std::filesystem::directory_iterator it(path, ec);
    if (ec) return failure(fmt::format("cannot list {}: {}", path, ec.message()));
    json entries = json::array();
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return failure(fmt::format("cannot list {}: {}", path, ec.message()));
        const std::string name = it->path().filename().string();
        if (!showHidden && name.starts_with('.')) continue;
        std::error_code entryError;
        const bool directory = it->is_directory(entryError);
        const std::uintmax_t size = directory ? 0 : it->file_size(entryError);
        const auto modified = it->last_write_time(entryError);
        const auto seconds = entryError ? 0
                                        : std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::file_clock::to_sys(modified).time_since_epoch())
                                              .count();
        entries.push_back(json{{"name", name},
                               {"entry_type", directory ? kDirectoryEntry : kFileEntry},
                               {"size", entryError ? std::uintmax_t{0} : size},
                               {"modified_time", seconds}});
    }
    return value(json{{"id", 0}, {"path", path}, {"entries", entries}}.dump());
}

std::unordered_map<std::string_view, Handler> makeTable() {
    std::unordered_map<std::string_view, Handler> t;
    const auto text = [](std::string v) { return [v](StandIn &, const CallArgs &) { return value(v); }; };
    const auto flag = [](bool v) { return [v](StandIn &, const CallArgs &) { return value(v); }; };

    // Service, local, default, peer and peer UI options.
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
    t.emplace("main_get_langs", text(json::array({json::array({"ko", "한국어"}), json::array({"en", "English"})}).dump()));
    t.emplace("translate", [](StandIn &, const CallArgs &a) { return value(a.text("name")); });

    // Start-up, identity and service.
    t.emplace("main_device_id", [](StandIn &c, const CallArgs &a) {
        c.setSystemId(a.text("id"));
        return nothing();
    });
    t.emplace("main_device_name", [](StandIn &c, const CallArgs &a) {
        c.setComputerName(a.text("name"));
        return nothing();
    });
    t.emplace("main_get_home_dir", [](StandIn &, const CallArgs &) { return value(homeDir()); });
    t.emplace("main_uri_prefix_sync", text(std::string(kUriPrefix)));
    t.emplace("main_get_connect_status", text(json{{"status_num", kReady}, {"video_conn_count", 0}}.dump()));
    t.emplace("main_get_my_id", [](StandIn &c, const CallArgs &) { return value(myId(c, readState(c))); });
    t.emplace("main_get_uuid", [](StandIn &c, const CallArgs &) { return value(c.systemId()); });
    t.emplace("main_change_id", [](StandIn &c, const CallArgs &a) {
        return writeState(c, [&](json &s) { objectAt(s, {"device"})["id"] = a.text("newId"); });
    });
    t.emplace("main_hide_dock", flag(true));
    t.emplace("main_is_installed", flag(true));
    t.emplace("main_is_installed_daemon", flag(true));
    t.emplace("main_is_can_screen_recording", flag(true));
    t.emplace("main_is_process_trusted", flag(true));
    t.emplace("main_is_can_input_monitoring", flag(true));
    t.emplace("main_get_app_name", text(std::string(kAppName)));
    t.emplace("main_get_app_name_sync", text(std::string(kAppName)));
    t.emplace("main_get_version", text(std::string(kVersion)));
    t.emplace("get_double_click_time", [](StandIn &, const CallArgs &) { return value(kDoubleClickMs); });
    t.emplace("get_next_texture_key", [](StandIn &c, const CallArgs &) { return value(c.nextTextureKey()); });
    t.emplace("install_install_options", text(json::object().dump()));
    t.emplace("install_install_path", [](StandIn &, const CallArgs &) { return value(homeDir() + "/Applications/" + std::string(kAppName)); });
    t.emplace("version_to_number", [](StandIn &, const CallArgs &a) {
        // Each dotted part weighs a thousand times the next: 1.2.4 -> 1002004.
        int64_t number = 0;
        std::string_view v = a.text("v");
        for (int part = 0; part < 3; ++part) {
            const auto dot = v.find('.');
            number = number * 1000 + std::atoi(std::string(v.substr(0, dot)).c_str());
            v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
        }
        return value(number);
    });

    // Passwords, second factor, trusted devices, servers and proxy.
    t.emplace("main_get_temporary_password", [](StandIn &c, const CallArgs &) { return value(temporaryPassword(c, readState(c))); });
    t.emplace("main_update_temporary_password", [](StandIn &c, const CallArgs &) {
        return writeState(c, [](json &s) {
            json &device = objectAt(s, {"device"});
            device["temporary-password-serial"] = device.value("temporary-password-serial", 0) + 1;
        });
    });
    // Only its presence is asked for; the password itself is never handed out.
    t.emplace("main_get_permanent_password", [](StandIn &c, const CallArgs &) {
        return value(textAt(readState(c), {"device", "permanent-password"}).empty() ? "" : "********");
    });
    t.emplace("main_get_unlock_pin", [](StandIn &c, const CallArgs &) { return value(textAt(readState(c), {"device", "unlock-pin"})); });
    t.emplace("main_set_unlock_pin", [](StandIn &c, const CallArgs &a) {
        return writeState(c, [&](json &s) { storeOption(objectAt(s, {"device"}), "unlock-pin", a.text("pin")); }, value(""));
    });
    t.emplace("main_max_encrypt_len", [](StandIn &, const CallArgs &) { return value(kMaxEncryptLen); });
    t.emplace("main_generate2fa", [](StandIn &c, const CallArgs &) {
        const std::string id = myId(c, readState(c));
        return value(fmt::format("otpauth://totp/{}:{}?secret={}&issuer={}", kAppName, id, twoFactorKey(c, id), kAppName));
    });
    t.emplace("main_verify2fa", [](StandIn &c, const CallArgs &a) {
        const std::string code = a.text("code");
        const bool ok = code.size() == 6 && std::all_of(code.begin(), code.end(), ::isdigit);
        if (!ok) return value(false);
        return writeState(c, [](json &s) { objectAt(s, {"service"})["2fa"] = "Y"; }, value(true));
    });
    t.emplace("main_has_valid_2fa_sync", [](StandIn &c, const CallArgs &) { return value(!serviceOption(readState(c), "2fa").empty()); });
    t.emplace("main_verify_bot", [](StandIn &c, const CallArgs &a) {
        if (a.text("token").empty()) return value("invalid bot token");
        return writeState(c, [](json &s) { objectAt(s, {"service"})["bot"] = "Y"; }, value(""));
    });
    t.emplace("main_has_valid_bot_sync", [](StandIn &c, const CallArgs &) { return value(!serviceOption(readState(c), "bot").empty()); });
    t.emplace("main_get_trusted_devices", [](StandIn &c, const CallArgs &) { return value(readState(c).value("trusted-devices", json::array()).dump()); });
    t.emplace("main_remove_trusted_devices", [](StandIn &c, const CallArgs &a) {
        const json hwids = json::parse(a.text("json"), nullptr, false);
        if (hwids.is_discarded() || !hwids.is_array()) return failure("the trusted devices are not a JSON list");
        return writeState(c, [&](json &s) {
            json kept = json::array();
            for (const json &d : s.value("trusted-devices", json::array()))
                if (std::find(hwids.begin(), hwids.end(), d.value("hwid", json())) == hwids.end()) kept.push_back(d);
            s["trusted-devices"] = kept;
        });
    });
    t.emplace("main_clear_trusted_devices", [](StandIn &c, const CallArgs &) { return writeState(c, [](json &s) { s["trusted-devices"] = json::array(); }); });
    t.emplace("main_is_share_rdp", [](StandIn &c, const CallArgs &) { return value(serviceOption(readState(c), "share-rdp") == "Y"); });
    t.emplace("main_set_share_rdp", [](StandIn &c, const CallArgs &a) { return setServiceOption(c, "share-rdp", a["enable"] == true ? "Y" : ""); });
    t.emplace("main_is_using_public_server", [](StandIn &c, const CallArgs &) { return value(serviceOption(readState(c), "custom-rendezvous-server").empty()); });
    t.emplace("main_get_socks", [](StandIn &c, const CallArgs &) {
        const json s = readState(c);
        const std::string proxy = serviceOption(s, "proxy-url");
        if (proxy.empty()) return value(json::array());
        return value(json::array({proxy, serviceOption(s, "proxy-username"), serviceOption(s, "proxy-password")}));
    });
    t.emplace("main_set_socks", [](StandIn &c, const CallArgs &a) {
        return writeState(c, [&](json &s) {
            json &service = objectAt(s, {"service"});
            storeOption(service, "proxy-url", a.text("proxy"));
            storeOption(service, "proxy-username", a.text("username"));
            storeOption(service, "proxy-password", a.text("password"));
        });
    });
    t.emplace("main_get_proxy_status", [](StandIn &c, const CallArgs &) { return value(!serviceOption(readState(c), "proxy-url").empty()); });
    t.emplace("main_get_api_server", [](StandIn &c, const CallArgs &) { return value(serviceOption(readState(c), "api-server")); });

    // Peers, address book and groups.
    t.emplace("main_load_recent_peers", [](StandIn &c, const CallArgs &) {
        control::emitGlobal(json{{"name", "load_recent_peers"}, {"peers", recentPeers(readState(c), json::array()).dump()}}.dump());
        return nothing();
    });
    t.emplace("main_load_lan_peers", [](StandIn &, const CallArgs &) {
        control::emitGlobal(json{{"name", "load_lan_peers"}, {"peers", json::array().dump()}}.dump());
        return nothing();
    });
    t.emplace("query_onlines", [](StandIn &c, const CallArgs &a) {
        std::vector<std::string> on, off;
        for (const json &id : a["ids"]) (c.simulatedPeer(id.get<std::string>()) ? on : off).push_back(id.get<std::string>());
        control::emitGlobal(json{{"name", "callback_query_onlines"}, {"onlines", fmt::format("{}", fmt::join(on, ","))},
                                 {"offlines", fmt::format("{}", fmt::join(off, ","))}}.dump());
        return nothing();
    });
    t.emplace("main_remove_peer", [](StandIn &c, const CallArgs &a) {
        return writeState(c, [&](json &s) {
            json recent = json::array();
            for (const json &id : s.value("recent", json::array()))
                if (id != a["id"]) recent.push_back(id);
            s["recent"] = recent;
            objectAt(s, {"peers"}).erase(a.text("id"));
        });
    });
    t.emplace("main_peer_exists", [](StandIn &c, const CallArgs &a) { return value(readState(c).value("peers", json::object()).contains(a.text("id"))); });
    t.emplace("main_peer_has_password", [](StandIn &c, const CallArgs &a) {
        return value(readState(c).value("peers", json::object()).value(a.text("id"), json::object()).value("has-password", false));
    });
    t.emplace("main_forget_password", [](StandIn &c, const CallArgs &a) {
        return writeState(c, [&](json &s) { objectAt(s, {"peers", a.text("id")}).erase("has-password"); });
    });
    t.emplace("main_set_peer_alias", [](StandIn &c, const CallArgs &a) {
        return writeState(c, [&](json &s) { storeOption(objectAt(s, {"peers", a.text("id"), "options"}), "alias", a.text("alias")); });
    });
    t.emplace("main_get_peer_sync", [](StandIn &c, const CallArgs &a) {
        const json peer = readState(c).value("peers", json::object()).value(a.text("id"), json::object());
        return value(json{{"info", peer.value("info", json::object())}, {"port_forwards", json::array()}}.dump());
    });
    t.emplace("main_get_last_remote_id", [](StandIn &c, const CallArgs &) { return value(textAt(readState(c), {"device", "last-remote-id"})); });
    t.emplace("main_handle_relay_id", [](StandIn &, const CallArgs &a) { return value(a.text("id")); });
    t.emplace("main_load_recent_peers_for_ab", [](StandIn &c, const CallArgs &a) {
        const json filter = json::parse(a.text("filter"), nullptr, false);
        return value(recentPeers(readState(c), filter.is_array() ? filter : json::array()).dump());
    });
    t.emplace("main_get_new_stored_peers", text("[]"));
    for (const auto &[save, load, clear, key] :
         {std::tuple{"main_save_ab", "main_load_ab", "main_clear_ab", "ab-cache"},
          std::tuple{"main_save_group", "main_load_group", "main_clear_group", "group-cache"}}) {
        const std::string k = key;
        t.emplace(save, [k](StandIn &c, const CallArgs &a) { return writeState(c, [&](json &s) { s[k] = a.text("json"); }); });
        t.emplace(load, [k](StandIn &c, const CallArgs &) { return value(readState(c).value(k, "")); });
        t.emplace(clear, [k](StandIn &c, const CallArgs &) { return writeState(c, [&](json &s) { s.erase(k); }); });
    }
    t.emplace("main_get_login_device_info", [](StandIn &c, const CallArgs &) {
        return value(json{{"os", "macos"}, {"type", "client"}, {"name", c.computerName()}}.dump());
    });

    // Media and displays of this machine.
    t.emplace("main_save_png_file", [](StandIn &, const CallArgs &a) {
        std::ofstream out(a.text("path"), std::ios::binary | std::ios::trunc);
        for (const json &b : a["data"]) out.put(static_cast<char>(b.get<int>()));
        out.close();
        return value(out ? "" : fmt::format("cannot write {}", a.text("path")));
    });
    t.emplace("main_video_save_directory", [](StandIn &, const CallArgs &) { return value(homeDir() + "/Movies/" + std::string(kAppName)); });
    // Pixel-buffer textures when the user chose texture rendering; GPU textures never here.
    t.emplace("main_get_use_texture_render", [](StandIn &c, const CallArgs &) { return value(localOption(readState(c), "use-texture-render") == "Y"); });
    t.emplace("main_has_gpu_texture_render", flag(false));
    t.emplace("main_supported_hwdecodings", text(json::object().dump()));
    t.emplace("main_supported_privacy_mode_impls", text(json::array().dump()));
    t.emplace("main_get_displays", text(json::array({json{{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}}}).dump()));
    t.emplace("main_get_main_display", text(json{{"w", 1920}, {"h", 1080}}.dump()));
    t.emplace("main_get_input_source", [](StandIn &c, const CallArgs &) {
        const std::string v = localOption(readState(c), "input-source");
        return value(v.empty() ? "Input source 1" : v);
    });
    t.emplace("main_supported_input_source", text(json::array({json::array({"Input source 1", "Input source 1"}), json::array({"Input source 2", "Input source 2"})}).dump()));
    t.emplace("main_set_input_source", [](StandIn &c, const CallArgs &a) {
        return writeState(c, [&](json &s) { storeOption(objectAt(s, {"local"}), "input-source", a.text("value")); });
    });
    t.emplace("main_get_printer_names", text(json::array().dump()));

    // Sessions: lifecycle and frames.
    t.emplace("session_add_sync", [](StandIn &c, const CallArgs &a) {
        const std::string id = a.text("id");
        c.addSession(a.text("sessionId"), id);
        const std::optional<json> simulated = c.simulatedPeer(id);
        return writeState(c, [&](json &s) {
            json recent = json::array({id});
            for (const json &other : s.value("recent", json::array()))
                if (other != id) recent.push_back(other);
            s["recent"] = recent;
            objectAt(s, {"device"})["last-remote-id"] = id;
            json &peer = objectAt(s, {"peers", id});
            if (simulated) peer["info"] = json{{"hostname", simulated->value("hostname", id)}, {"username", simulated->value("username", "")},
                                               {"platform", simulated->value("platform", "Mac OS")}};
        }, value(""));
    });
    t.emplace("session_add_existed_sync", [](StandIn &c, const CallArgs &a) {
        c.addSession(a.text("sessionId"), a.text("id"));
        return value("");
    });
    t.emplace("session_close", [](StandIn &c, const CallArgs &a) {
        c.closeSession(a.text("sessionId"));
        return nothing();
    });
    t.emplace("session_get_rgba_size", [](StandIn &, const CallArgs &a) { return value(frameSize(a.text("sessionId"), a["display"].get<int32_t>())); });
    t.emplace("session_next_rgba", [](StandIn &c, const CallArgs &a) {
        noteFrameReturned();
        c.peers().handBack(a.text("sessionId"), a["display"].get<int32_t>());
        return nothing();
    });
    t.emplace("session_register_pixelbuffer_texture", [](StandIn &c, const CallArgs &a) {
        c.peers().registerTexture(a.text("sessionId"), a["display"].get<int32_t>(), a["ptr"].get<uint64_t>());
        return nothing();
    });
    t.emplace("session_switch_display", [](StandIn &c, const CallArgs &a) {
        if (a["value"].is_array()) c.peers().switchDisplays(a.text("sessionId"), a["value"].get<std::vector<int32_t>>());
        return nothing();
    });
    t.emplace("session_login", [](StandIn &c, const CallArgs &a) {
        if (a["remember"] != true) return nothing();
        const std::string peer = sessionScope(c, a);
        // Remembered as a fact only; the password itself is not kept.
        return writeState(c, [&](json &s) { objectAt(s, {"peers", peer})["has-password"] = true; });
    });
    t.emplace("session_get_remember", [](StandIn &c, const CallArgs &a) {
        return value(readState(c).value("peers", json::object()).value(sessionScope(c, a), json::object()).value("has-password", false));
    });
    t.emplace("session_get_platform", [](StandIn &c, const CallArgs &a) {
        if (a["isRemote"] != true) return value("Mac OS");
        const std::optional<json> peer = c.simulatedPeer(c.peerOf(a.text("sessionId")));
        return value(peer ? peer->value("platform", "Mac OS") : "Mac OS");
    });

    t.emplace("session_read_local_dir_sync", [](StandIn &, const CallArgs &a) { return localListing(a.text("path"), a["showHidden"] == true); });
    t.emplace("session_read_local_empty_dirs_recursive_sync", text("[]"));
    t.emplace("cm_get_clients_state", text("[]"));

    // Sessions: options, view and input settings.
    t.emplace("session_get_option", [](StandIn &c, const CallArgs &a) { return optionalText(sessionOption(c, a, a.text("arg"))); });
    t.emplace("session_get_peer_option", [](StandIn &c, const CallArgs &a) { return value(sessionOption(c, a, a.text("name")).value_or("")); });
    t.emplace("session_peer_option", [](StandIn &c, const CallArgs &a) { return setSessionOption(c, a, a.text("name"), a.text("value")); });
    t.emplace("session_get_ui_option", [](StandIn &c, const CallArgs &a) { return optionalText(sessionOption(c, a, "ui:" + a.text("k"))); });
    t.emplace("session_set_ui_option", [](StandIn &c, const CallArgs &a) { return setSessionOption(c, a, "ui:" + a.text("k"), a.text("v")); });
    t.emplace("session_toggle_option", [](StandIn &c, const CallArgs &a) {
        const std::string key = a.text("value");
        return setSessionOption(c, a, key, toggleOn(sessionOption(c, a, key)) ? "N" : "Y");
    });
    const auto getToggle = [](StandIn &c, const CallArgs &a) { return value(toggleOn(sessionOption(c, a, a.text("arg")))); };
    t.emplace("session_get_toggle_option", getToggle);
    t.emplace("session_get_toggle_option_sync", getToggle);
    addSessionOption(t, "session_get_image_quality", "session_set_image_quality", "image_quality");
    addSessionOption(t, "session_get_view_style", "session_set_view_style", "view_style");
    addSessionOption(t, "session_get_scroll_style", "session_set_scroll_style", "scroll_style");
    addSessionOption(t, "session_get_keyboard_mode", "session_set_keyboard_mode", "keyboard_mode");
    addSessionOption(t, "session_get_reverse_mouse_wheel_sync", "session_set_reverse_mouse_wheel", "reverse_mouse_wheel");
    addSessionOption(t, "session_get_use_all_my_displays_for_the_remote_session", "session_set_use_all_my_displays_for_the_remote_session",
                     "use_all_my_displays_for_the_remote_session");
    addSessionOption(t, "session_get_displays_as_individual_windows", "session_set_displays_as_individual_windows",
                     "displays_as_individual_windows");
    const auto numberOption = [&t](std::string_view get, std::string_view set, std::string key) {
        t.emplace(get, [key](StandIn &c, const CallArgs &a) {
            const auto n = wholeNumber(sessionOption(c, a, key));
            return n ? value(*n) : nothing();
        });
        t.emplace(set, [key](StandIn &c, const CallArgs &a) { return setSessionOption(c, a, key, a["value"].dump()); });
    };
    numberOption("session_get_edge_scroll_edge_thickness", "session_set_edge_scroll_edge_thickness", "edge-scroll-edge-thickness");
    numberOption("session_get_trackpad_speed", "session_set_trackpad_speed", "trackpad-speed");
    t.emplace("session_get_custom_image_quality", [](StandIn &c, const CallArgs &a) {
        const auto n = wholeNumber(sessionOption(c, a, "custom_image_quality"));
        return n ? value(json::array({*n})) : nothing();
    });
    t.emplace("session_set_custom_image_quality", [](StandIn &c, const CallArgs &a) { return setSessionOption(c, a, "custom_image_quality", a["value"].dump()); });
    t.emplace("session_set_custom_fps", [](StandIn &c, const CallArgs &a) { return setSessionOption(c, a, "custom-fps", a["fps"].dump()); });
    t.emplace("session_alternative_codecs", text(json{{"vp8", true}, {"av1", true}, {"h264", false}, {"h265", false}, {"pyrowave", false}}.dump()));
    t.emplace("session_is_keyboard_mode_supported", [](StandIn &, const CallArgs &a) {
        const std::string mode = a.text("mode");
        return value(mode == "legacy" || mode == "map" || mode == "translate");
    });
    t.emplace("session_get_common_sync", [](StandIn &, const CallArgs &a) {
        return a.text("key") == "is_screenshot_supported" ? value("true") : nothing();
    });
    t.emplace("session_get_is_recording", [](StandIn &c, const CallArgs &a) { return value(toggleOn(sessionOption(c, a, "recording"))); });
    t.emplace("session_record_screen", [](StandIn &c, const CallArgs &a) { return setSessionOption(c, a, "recording", a["start"] == true ? "Y" : ""); });
    return t;
}

// The value in the JSON form buildMessage turns into the result's message kind.
json wireForm(json v, ResultType type) {
    if (type == ResultType::OptionalInt32List && v.is_array()) return json{{"$int32_list", std::move(v)}};
    if (type == ResultType::F64 && v.is_number()) return v.get<double>();
    if (v.is_object()) return v.dump();  // structured data crosses as its JSON text
    return v;
}

}  // namespace

Reply StandIn::answer(const CallArgs &args) {
    static const std::unordered_map<std::string_view, Handler> kTable = makeTable();  // built once, never changed
    const auto it = kTable.find(args.operation().name);
    Reply reply = it == kTable.end() ? value(plainAnswer(args.operation().result)) : it->second(*this, args);
    if (reply.kind == Reply::Kind::Value) reply.value = wireForm(std::move(reply.value), args.operation().result);
    return reply;
}

}  // namespace core

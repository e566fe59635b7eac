// The JSON forms of the configuration records, as the configuration synchronisation carries them.
#include <fmt/format.h>
#include <limits>
#include <unordered_set>

#include "service/libs/zub_common/src/config_records.h"

namespace zub_common {

namespace {

// An absent member and a null one both give an empty text, so a field may be left out; a value of
// another type fails with the member's name.
Result<std::string> json_text(const nlohmann::ordered_json &object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string();
    if (!it->is_string()) return fail(fmt::format("member \"{}\" is not text", key));
    return it->get<std::string>();
}

// Gives the integer member or 0 and reports no error: an absent member, null, text, a fraction
// such as 3.0 and a number outside the 32-bit range all read as 0.
std::int32_t json_int32_or_zero(const nlohmann::ordered_json &object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return 0;
    // nlohmann stores non-negative parsed numbers as unsigned, and is_number_integer is true for
    // them too. They are compared unsigned because 18446744073709551615 taken as a signed 64-bit
    // value would be -1 and pass the range test below.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value > std::numeric_limits<std::int32_t>::max() ? 0 : static_cast<std::int32_t>(value);
    }
    const auto value = it->get<std::int64_t>();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(value);
}

// Readers of a parse that keeps repeated members refuse them here.
Result<void> members_once(const nlohmann::ordered_json &object) {
    // The set holds views of the keys stored in `object`, so no key is copied and `object` must
    // stay unchanged while they are compared.
    std::unordered_set<std::string_view> seen;
    seen.reserve(object.size());
    for (const auto &[key, value] : object.items())
        if (!seen.insert(key).second) return fail(fmt::format("duplicate field `{}`", key));
    return {};
}

// An object of a map's entries in the map's order. The keys are known to be unique, so they
// are appended: the ordered object's own insert looks each key up one by one, which makes
// a large map cost the square of its size.
template <class Map>
nlohmann::ordered_json object_of(const Map &map) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    auto &members = object.get_ref<nlohmann::ordered_json::object_t &>();
    members.reserve(map.size());
    for (const auto &[key, value] : map) members.emplace_back(key, value);
    return object;
}

// One bad entry, such as 256, -1 or 1.5, voids the whole list. An empty list gives an empty
// vector, which callers can tell from the nullopt of a failure.
std::optional<std::vector<std::uint8_t>> json_byte_list(const nlohmann::ordered_json &value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (const auto &entry : value) {
        if (!entry.is_number_unsigned() || entry.get<std::uint64_t>() > 255) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(entry.get<std::uint64_t>()));
    }
    return bytes;
}

}  // namespace

nlohmann::ordered_json config_to_json(const Config &config) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // An empty ID is left out instead of being sent as empty text; config_from_json then leaves
    // `id` at its empty default.
    if (!config.id.empty()) json["id"] = config.id;
    json["enc_id"] = config.enc_id;
    json["password"] = config.password;
    json["salt"] = config.salt;
    json["key_pair"] = nlohmann::ordered_json::array({config.key_pair.first, config.key_pair.second});
    json["key_confirmed"] = config.key_confirmed;
    // Without entries this is still {} and not null, which matters because config_from_json
    // refuses a null `keys_confirmed`.
    json["keys_confirmed"] = object_of(config.keys_confirmed);
    return json;
}

// Accepts an object whose members are found by name, or a list that gives the fields in kFields
// order. Both shapes fill `members`, and one reading path follows. Absent fields keep their
// defaults; a wrong type fails the whole record.
Result<Config> config_from_json(const nlohmann::ordered_json &value) {
    static constexpr std::string_view kFields[] = {"id", "enc_id", "password", "salt", "key_pair", "key_confirmed",
                                                   "keys_confirmed"};
    // A null pointer marks an absent field. A field sent as JSON null does have a pointer, so it
    // fails the type checks below, unlike a null text in Config2. The indexes used below (0 to 3,
    // then 4, 5 and 6) depend on the order of kFields.
    const nlohmann::ordered_json *members[7] = {};
    if (value.is_object()) {
        if (auto once = members_once(value); !once) return std::unexpected(once.error().wrap("Config"));
        for (std::size_t i = 0; i < std::size(kFields); ++i)
            if (const auto it = value.find(kFields[i]); it != value.end()) members[i] = &*it;
    } else if (value.is_array() && value.size() <= std::size(kFields)) {
        // A list may be shorter than the seven fields: ["", "e", "p"] fills `id`, `enc_id` and
        // `password` and leaves the rest at their defaults. Eight entries are refused.
        for (std::size_t i = 0; i < value.size(); ++i) members[i] = &value[i];
    } else {
        return fail("Config is neither an object nor a list of its fields");
    }
    Config config;
    // Must keep the order of the first four names in kFields, since one index picks both the value
    // and its target.
    std::string *texts[] = {&config.id, &config.enc_id, &config.password, &config.salt};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        if (members[i] == nullptr) continue;
        if (!members[i]->is_string()) return fail(fmt::format("Config: `{}` is not text", kFields[i]));
        *texts[i] = members[i]->get<std::string>();
    }
    if (const auto *pair = members[4]) {
        if (!pair->is_array() || pair->size() != 2) return fail("Config: `key_pair` is not a pair of byte lists");
        auto secret = json_byte_list((*pair)[0]);
        auto public_key = json_byte_list((*pair)[1]);
        if (!secret || !public_key) return fail("Config: `key_pair` is not a pair of byte lists");
        config.key_pair = {std::move(*secret), std::move(*public_key)};
    }
    if (const auto *confirmed = members[5]) {
        if (!confirmed->is_boolean()) return fail("Config: `key_confirmed` is not a flag");
        config.key_confirmed = confirmed->get<bool>();
    }
    if (const auto *flags = members[6]) {
        if (!flags->is_object()) return fail("Config: `keys_confirmed` is not an object");
        // std::map::emplace keeps the first of two equal keys, so without this check a repeated
        // key would be dropped silently.
        if (auto once = members_once(*flags); !once) return std::unexpected(once.error().wrap("Config"));
        for (const auto &[key, flag] : flags->items()) {
            if (!flag.is_boolean()) return fail(fmt::format("Config: `keys_confirmed.{}` is not a flag", key));
            config.keys_confirmed.emplace(key, flag.get<bool>());
        }
    }
    return config;
}

nlohmann::ordered_json socks5_server_to_json(const Socks5Server &server) {
    // Each inner pair starts with a text, which is what makes nlohmann build an object from these
    // braces and not an array.
    return {{"proxy", server.proxy}, {"username", server.username}, {"password", server.password}};
}

// Missing members read as empty, so {} gives a server with three empty texts and not an error.
Result<Socks5Server> socks5_server_from_json(const nlohmann::ordered_json &value) {
    if (!value.is_object()) return fail("Socks5Server is not an object");
    if (auto once = members_once(value); !once) return std::unexpected(once.error().wrap("Socks5Server"));
    Socks5Server server;
    for (auto [field, key] : {std::pair{&server.proxy, "proxy"}, std::pair{&server.username, "username"},
                              std::pair{&server.password, "password"}}) {
        auto text = json_text(value, key);
        if (!text) return std::unexpected(text.error().wrap("Socks5Server"));
        *field = std::move(*text);
    }
    return server;
}

nlohmann::ordered_json config2_to_json(const Config2 &config) {
    // Starting from array() makes an empty user list come out as [] and not as null.
    nlohmann::ordered_json users = nlohmann::ordered_json::array();
    for (const RemoteUser &user : config.remote_users)
        users.push_back({{"id", user.id}, {"name", user.name}, {"connection_password", user.connection_password}});
    nlohmann::ordered_json options = object_of(config.options);
    // `socks` is written as null when no proxy is set, and config2_from_json reads that null back
    // as unset.
    return {
        {"rendezvous_server", config.rendezvous_server},
        {"nat_type", config.nat_type},
        {"serial", config.serial},
        {"unlock_pin", config.unlock_pin},
        {"trusted_devices", config.trusted_devices},
        {"socks", config.socks ? socks5_server_to_json(*config.socks) : nlohmann::ordered_json(nullptr)},
        {"remote_users", std::move(users)},
        {"options", std::move(options)},
    };
}

// A wrong type in a text, a list or an object refuses the whole record, while the two numbers fall
// back to 0.
Result<Config2> config2_from_json(const nlohmann::ordered_json &value) {
    if (!value.is_object()) return fail("Config2 is not an object");
    if (auto once = members_once(value); !once) return std::unexpected(once.error().wrap("Config2"));
    Config2 config;
    for (auto [field, key] : {std::pair{&config.rendezvous_server, "rendezvous_server"},
                              std::pair{&config.unlock_pin, "unlock_pin"},
                              std::pair{&config.trusted_devices, "trusted_devices"}}) {
        auto text = json_text(value, key);
        if (!text) return std::unexpected(text.error().wrap("Config2"));
        *field = std::move(*text);
    }
    config.nat_type = json_int32_or_zero(value, "nat_type");
    config.serial = json_int32_or_zero(value, "serial");
    // Absent and null both leave the proxy unset; an object, even an empty one, sets it.
    if (const auto socks = value.find("socks"); socks != value.end() && !socks->is_null()) {
        auto server = socks5_server_from_json(*socks);
        if (!server) return std::unexpected(server.error().wrap("Config2"));
        config.socks = std::move(*server);
    }
    if (const auto users = value.find("remote_users"); users != value.end() && !users->is_null()) {
        if (!users->is_array()) return fail("Config2: member \"remote_users\" is not a list");
        for (const nlohmann::ordered_json &entry : *users) {
            if (!entry.is_object()) return fail("Config2: a remote user is not an object");
            RemoteUser user;
            for (auto [field, key] : {std::pair{&user.id, "id"}, std::pair{&user.name, "name"},
                                      std::pair{&user.connection_password, "connection_password"}}) {
                auto text = json_text(entry, key);
                if (!text) return std::unexpected(text.error().wrap("Config2: remote user"));
                *field = std::move(*text);
            }
            config.remote_users.push_back(std::move(user));
        }
    }
    if (const auto options = value.find("options"); options != value.end() && !options->is_null()) {
        if (!options->is_object()) return fail("Config2: member \"options\" is not an object");
        for (const auto &[key, text] : options->items()) {
            // One option that is not text, null included, refuses the whole record. The TOML
            // reader skips such an entry and names it instead.
            if (!text.is_string()) return fail(fmt::format("Config2: option \"{}\" is not text", key));
            config.options.emplace(key, text.get<std::string>());
        }
    }
    return config;
}

}  // namespace zub_common

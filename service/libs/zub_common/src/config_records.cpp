#include "service/libs/zub_common/src/config_records.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <toml++/toml.h>

#include "service/libs/zub_common/src/velto_endpoints.h"

namespace zub_common {

namespace {

// TOML text is written by hand because the library's tables sort their keys, and the files
// keep the records' field order.
void append_toml_string(std::string &out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
            else out += ch;
        }
    }
    out += '"';
}

void append_toml_key(std::string &out, std::string_view key) {
    const bool bare = !key.empty() && std::ranges::all_of(key, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (bare) out += key;
    else append_toml_string(out, key);
}

void append_text(std::string &out, std::string_view key, std::string_view value) {
    append_toml_key(out, key);
    out += " = ";
    append_toml_string(out, value);
    out += '\n';
}

void append_table(std::string &out, std::string_view name, const OptionValues &values) {
    out += "\n[";
    append_toml_key(out, name);
    out += "]\n";
    for (const auto &[key, value] : values) append_text(out, key, value);
}

std::string text_or_empty(const toml::table &table, std::string_view key) {
    const toml::node *node = table.get(key);
    if (node == nullptr || !node->is_string()) return {};
    return node->as_string()->get();
}

std::int32_t int32_or_zero(const toml::table &table, std::string_view key) {
    const toml::node *node = table.get(key);
    if (node == nullptr || !node->is_integer()) return 0;
    const std::int64_t value = node->as_integer()->get();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(value);
}

// An option map keeps every text entry; an entry of another type is skipped on its own and
// named in `skipped`, so the caller can refuse to write the shortened map back.
OptionValues read_option_table(const toml::table &root, std::string_view name, std::vector<std::string> &skipped) {
    OptionValues values;
    const toml::node *node = root.get(name);
    if (node == nullptr) return values;
    const toml::table *table = node->as_table();
    if (table == nullptr) {
        skipped.emplace_back(name);
        return values;
    }
    for (const auto &[key, value] : *table) {
        if (value.is_string()) values.emplace(std::string(key.str()), value.as_string()->get());
        else skipped.push_back(fmt::format("{}.{}", name, key.str()));
    }
    return values;
}

// The one place toml++ may throw: Debian's shared build reports parse errors as exceptions.
Result<toml::table> parse_toml(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error &error) {
        return fail(fmt::format("{} at line {}, column {}", error.description(), error.source().begin.line,
                                error.source().begin.column));
    }
}

Socks5Server read_socks(const toml::table &table) {
    return {text_or_empty(table, "proxy"), text_or_empty(table, "username"), text_or_empty(table, "password")};
}

Result<std::string> json_text(const nlohmann::ordered_json &object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string();
    if (!it->is_string()) return fail(fmt::format("member \"{}\" is not text", key));
    return it->get<std::string>();
}

std::int32_t json_int32_or_zero(const nlohmann::ordered_json &object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return 0;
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
    std::vector<std::string_view> seen;
    for (const auto &[key, value] : object.items()) {
        if (std::ranges::find(seen, key) != seen.end()) return fail(fmt::format("duplicate field `{}`", key));
        seen.push_back(key);
    }
    return {};
}

std::optional<std::vector<std::uint8_t>> byte_list(const toml::node &node) {
    const toml::array *array = node.as_array();
    if (array == nullptr) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (const toml::node &entry : *array) {
        const auto *number = entry.as_integer();
        if (number == nullptr || number->get() < 0 || number->get() > 255) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(number->get()));
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> json_byte_list(const nlohmann::ordered_json &value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (const auto &entry : value) {
        if (!entry.is_number_unsigned() || entry.get<std::uint64_t>() > 255) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(entry.get<std::uint64_t>()));
    }
    return bytes;
}

std::string toml_byte_list(const std::vector<std::uint8_t> &bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{}", i == 0 ? "" : ", ", unsigned{bytes[i]});
    return out + "]";
}

}  // namespace

std::string config_to_toml(const Config &config) {
    std::string out;
    if (!config.id.empty()) append_text(out, "id", config.id);
    append_text(out, "enc_id", config.enc_id);
    append_text(out, "password", config.password);
    append_text(out, "salt", config.salt);
    out += fmt::format("key_pair = [{}, {}]\n", toml_byte_list(config.key_pair.first), toml_byte_list(config.key_pair.second));
    out += fmt::format("key_confirmed = {}\n", config.key_confirmed);
    out += "\n[keys_confirmed]\n";
    for (const auto &[key, value] : config.keys_confirmed) {
        append_toml_key(out, key);
        out += fmt::format(" = {}\n", value);
    }
    return out;
}

Result<ReadRecord<Config>> config_from_toml(std::string_view text) {
    auto root = parse_toml(text);
    if (!root) return std::unexpected(root.error());
    ReadRecord<Config> read;
    Config &config = read.record;
    config.id = text_or_empty(*root, "id");
    config.enc_id = text_or_empty(*root, "enc_id");
    config.password = text_or_empty(*root, "password");
    config.salt = text_or_empty(*root, "salt");
    if (const toml::array *pair = root->get_as<toml::array>("key_pair"); pair != nullptr && pair->size() == 2) {
        auto secret = byte_list(*pair->get(0));
        auto public_key = byte_list(*pair->get(1));
        if (secret && public_key) config.key_pair = {std::move(*secret), std::move(*public_key)};
    }
    if (const auto *confirmed = root->get_as<bool>("key_confirmed")) config.key_confirmed = confirmed->get();
    if (const toml::table *flags = root->get_as<toml::table>("keys_confirmed")) {
        std::map<std::string, bool> values;
        bool all_flags = true;
        for (const auto &[key, value] : *flags) {
            if (!value.is_boolean()) all_flags = false;
            else values.emplace(std::string(key.str()), value.as_boolean()->get());
        }
        if (all_flags) config.keys_confirmed = std::move(values);
    }
    return read;
}

nlohmann::ordered_json config_to_json(const Config &config) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (!config.id.empty()) json["id"] = config.id;
    json["enc_id"] = config.enc_id;
    json["password"] = config.password;
    json["salt"] = config.salt;
    json["key_pair"] = nlohmann::ordered_json::array({config.key_pair.first, config.key_pair.second});
    json["key_confirmed"] = config.key_confirmed;
    nlohmann::ordered_json flags = nlohmann::ordered_json::object();
    for (const auto &[key, value] : config.keys_confirmed) flags[key] = value;
    json["keys_confirmed"] = std::move(flags);
    return json;
}

Result<Config> config_from_json(const nlohmann::ordered_json &value) {
    static constexpr std::string_view kFields[] = {"id", "enc_id", "password", "salt", "key_pair", "key_confirmed",
                                                   "keys_confirmed"};
    const nlohmann::ordered_json *members[7] = {};
    if (value.is_object()) {
        if (auto once = members_once(value); !once) return std::unexpected(once.error().wrap("Config"));
        for (std::size_t i = 0; i < std::size(kFields); ++i)
            if (const auto it = value.find(kFields[i]); it != value.end()) members[i] = &*it;
    } else if (value.is_array() && value.size() <= std::size(kFields)) {
        for (std::size_t i = 0; i < value.size(); ++i) members[i] = &value[i];
    } else {
        return fail("Config is neither an object nor a list of its fields");
    }
    Config config;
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
        if (auto once = members_once(*flags); !once) return std::unexpected(once.error().wrap("Config"));
        for (const auto &[key, flag] : flags->items()) {
            if (!flag.is_boolean()) return fail(fmt::format("Config: `keys_confirmed.{}` is not a flag", key));
            config.keys_confirmed.emplace(key, flag.get<bool>());
        }
    }
    return config;
}

std::string config2_to_toml(const Config2 &config) {
    std::string out;
    append_text(out, "rendezvous_server", config.rendezvous_server);
    out += fmt::format("nat_type = {}\nserial = {}\n", config.nat_type, config.serial);
    append_text(out, "unlock_pin", config.unlock_pin);
    append_text(out, "trusted_devices", config.trusted_devices);
    if (config.socks) {
        out += "\n[socks]\n";
        append_text(out, "proxy", config.socks->proxy);
        append_text(out, "username", config.socks->username);
        append_text(out, "password", config.socks->password);
    }
    for (const RemoteUser &user : config.remote_users) {
        out += "\n[[remote_users]]\n";
        append_text(out, "id", user.id);
        append_text(out, "name", user.name);
        append_text(out, "connection_password", user.connection_password);
    }
    append_table(out, "options", config.options);
    return out;
}

Result<ReadRecord<Config2>> config2_from_toml(std::string_view text) {
    auto root = parse_toml(text);
    if (!root) return std::unexpected(root.error());
    ReadRecord<Config2> read;
    Config2 &config = read.record;
    config.rendezvous_server = text_or_empty(*root, "rendezvous_server");
    config.nat_type = int32_or_zero(*root, "nat_type");
    config.serial = int32_or_zero(*root, "serial");
    config.unlock_pin = text_or_empty(*root, "unlock_pin");
    config.trusted_devices = text_or_empty(*root, "trusted_devices");
    if (const toml::node *socks = root->get("socks")) {
        if (!socks->is_table()) return fail("\"socks\" is not a table");
        config.socks = read_socks(*socks->as_table());
    }
    if (const toml::node *users = root->get("remote_users")) {
        if (!users->is_array()) return fail("\"remote_users\" is not an array of tables");
        for (const toml::node &entry : *users->as_array()) {
            const toml::table *user = entry.as_table();
            if (user == nullptr) return fail("\"remote_users\" is not an array of tables");
            config.remote_users.push_back({text_or_empty(*user, "id"), text_or_empty(*user, "name"),
                                           text_or_empty(*user, "connection_password")});
        }
    }
    config.options = read_option_table(*root, "options", read.skipped);
    return read;
}

std::string local_config_to_toml(const LocalConfig &config) {
    std::string out;
    append_text(out, "remote_id", config.remote_id);
    append_text(out, "kb_layout_type", config.kb_layout_type);
    out += fmt::format("size = [{}, {}, {}, {}]\n", config.size[0], config.size[1], config.size[2], config.size[3]);
    append_table(out, "options", config.options);
    append_table(out, "ui_options", config.ui_options);
    return out;
}

Result<ReadRecord<LocalConfig>> local_config_from_toml(std::string_view text) {
    auto root = parse_toml(text);
    if (!root) return std::unexpected(root.error());
    ReadRecord<LocalConfig> read;
    LocalConfig &config = read.record;
    config.remote_id = text_or_empty(*root, "remote_id");
    config.kb_layout_type = text_or_empty(*root, "kb_layout_type");
    if (const toml::array *size = root->get_as<toml::array>("size"); size != nullptr && size->size() == 4) {
        std::array<std::int32_t, 4> numbers{};
        bool valid = true;
        for (std::size_t i = 0; i < 4 && valid; ++i) {
            const toml::value<std::int64_t> *n = size->get_as<std::int64_t>(i);
            valid = n != nullptr && n->get() >= std::numeric_limits<std::int32_t>::min() &&
                    n->get() <= std::numeric_limits<std::int32_t>::max();
            if (valid) numbers[i] = static_cast<std::int32_t>(n->get());
        }
        if (valid) config.size = numbers;
    }
    config.options = read_option_table(*root, "options", read.skipped);
    config.ui_options = read_option_table(*root, "ui_options", read.skipped);
    return read;
}

nlohmann::ordered_json socks5_server_to_json(const Socks5Server &server) {
    return {{"proxy", server.proxy}, {"username", server.username}, {"password", server.password}};
}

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
    nlohmann::ordered_json users = nlohmann::ordered_json::array();
    for (const RemoteUser &user : config.remote_users)
        users.push_back({{"id", user.id}, {"name", user.name}, {"connection_password", user.connection_password}});
    nlohmann::ordered_json options = nlohmann::ordered_json::object();
    for (const auto &[key, value] : config.options) options[key] = value;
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
            if (!text.is_string()) return fail(fmt::format("Config2: option \"{}\" is not text", key));
            config.options.emplace(key, text.get<std::string>());
        }
    }
    return config;
}

std::string normalize_option_value(std::string_view key, std::string_view value) {
    if (key == "custom-rendezvous-server" || key == "relay-server") return normalize_server_address(value);
    if (key != "rendezvous-servers") return std::string(value);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        out += normalize_server_address(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) return out;
        out += ',';
        start = comma + 1;
    }
}

}  // namespace zub_common

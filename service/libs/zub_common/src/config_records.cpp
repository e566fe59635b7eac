/*
 * Writes the identity, service and local settings records as TOML text, reads them back, and
 * normalises the server addresses held in option values. The writers append to one string in field
 * order, plain keys first, because a key written after a table header belongs to that table. The
 * readers parse the whole text first and fail on a syntax error, then pick fields by name, where a
 * plain value of the wrong type falls back to its default. A misshapen `socks` or `remote_users`
 * fails the read, while unusable option entries are listed in `skipped`, which the caller must
 * look at before replacing the file.
 */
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
        // The comparison below needs the unsigned value: where char is signed, a UTF-8 byte such
        // as 0xC3 would be negative, count as below 0x20 and be escaped. As it stands, bytes from
        // 0x80 up are copied unchanged.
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

// A key goes out bare when it holds just ASCII letters, digits, "_" and "-", as in relay-server.
// Others are quoted: a bare a.b would be read as key b inside a table a, and an empty key cannot
// be bare.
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

// The header is written even for an empty map. Lines appended afterwards fall into this table
// until another header follows, so plain top-level keys must be out before this call.
void append_table(std::string &out, std::string_view name, const OptionValues &values) {
    out += "\n[";
    append_toml_key(out, name);
    out += "]\n";
    for (const auto &[key, value] : values) append_text(out, key, value);
}

// A missing key and a value of another type look the same to the caller: both give empty text and
// are not reported.
std::string text_or_empty(const toml::table &table, std::string_view key) {
    const toml::node *node = table.get(key);
    if (node == nullptr || !node->is_string()) return {};
    return node->as_string()->get();
}

std::int32_t int32_or_zero(const toml::table &table, std::string_view key) {
    const toml::node *node = table.get(key);
    if (node == nullptr || !node->is_integer()) return 0;
    const std::int64_t value = node->as_integer()->get();
    // An out-of-range number becomes 0 and is not cut down: 4294967297 would otherwise turn into
    // 1.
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
        // When the name holds something other than a table, nothing in it can be read, so the bare
        // name is recorded as the skipped entry.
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
    // The values are matched to Socks5Server by position, so this order must follow the order of
    // its members.
    return {text_or_empty(table, "proxy"), text_or_empty(table, "username"), text_or_empty(table, "password")};
}

// Gives nullopt for a non-list or for one entry outside 0 to 255, so [1, 256] yields no bytes at
// all; [] yields an empty vector.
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

// The bytes 1, 2, 3 give "[1, 2, 3]" and no bytes give "[]", both of which byte_list reads back.
std::string toml_byte_list(const std::vector<std::uint8_t> &bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{}", i == 0 ? "" : ", ", unsigned{bytes[i]});
    return out + "]";
}

}  // namespace

std::string config_to_toml(const Config &config) {
    std::string out;
    // The readable ID is written whenever it is set, so a caller that wants just the sealed form
    // in the file must clear `id` first.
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
    // The pair is taken over when both halves are valid; otherwise `key_pair` stays empty, so a
    // secret is not left without its public half.
    if (const toml::array *pair = root->get_as<toml::array>("key_pair"); pair != nullptr && pair->size() == 2) {
        auto secret = byte_list(*pair->get(0));
        auto public_key = byte_list(*pair->get(1));
        if (secret && public_key) config.key_pair = {std::move(*secret), std::move(*public_key)};
    }
    if (const auto *confirmed = root->get_as<bool>("key_confirmed")) config.key_confirmed = confirmed->get();
    if (const toml::table *flags = root->get_as<toml::table>("keys_confirmed")) {
        std::map<std::string, bool> values;
        // One entry that is not a flag discards the whole map: with a = true and b = 1,
        // `keys_confirmed` stays empty. Unlike options, this is not recorded in `skipped`.
        bool all_flags = true;
        for (const auto &[key, value] : *flags) {
            if (!value.is_boolean()) all_flags = false;
            else values.emplace(std::string(key.str()), value.as_boolean()->get());
        }
        if (all_flags) config.keys_confirmed = std::move(values);
    }
    return read;
}

std::string config2_to_toml(const Config2 &config) {
    std::string out;
    append_text(out, "rendezvous_server", config.rendezvous_server);
    out += fmt::format("nat_type = {}\nserial = {}\n", config.nat_type, config.serial);
    append_text(out, "unlock_pin", config.unlock_pin);
    append_text(out, "trusted_devices", config.trusted_devices);
    // An unset proxy writes no [socks] header, because the reader takes the mere presence of that
    // table as a set proxy.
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
            // A single entry that is not a table fails the whole read, so the list is not
            // shortened silently.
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
    // The four numbers are taken together or not at all: [0, 0, 800, 3000000000] leaves `size` at
    // zeros, as the last one exceeds 2147483647.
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
    // Both tables report into the same list; the table name in front of each entry tells them
    // apart.
    config.ui_options = read_option_table(*root, "ui_options", read.skipped);
    return read;
}

// Two keys hold one address, "rendezvous-servers" holds a comma-separated list, and values of
// other keys are returned unchanged.
std::string normalize_option_value(std::string_view key, std::string_view value) {
    if (key == "custom-rendezvous-server" || key == "relay-server") return normalize_server_address(value);
    if (key != "rendezvous-servers") return std::string(value);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        // For "a,b" the first pass takes one character from 0 and moves `start` to 2; the second
        // finds no comma and takes the rest. Empty pieces go through as well, and each comma is
        // put back.
        out += normalize_server_address(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) return out;
        out += ',';
        start = comma + 1;
    }
}

}  // namespace zub_common

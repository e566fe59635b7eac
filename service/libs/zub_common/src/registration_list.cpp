/*
 * Reads a JSON list of user records, converts the connection passwords in it and saves the result
 * as one option of the local configuration. upgrade_registration_list works on text alone: it
 * parses, replaces each non-empty password that is not yet credential text, and serialises again.
 * Saving is a separate step, in which store_registration_list takes both the text a change started
 * from and the new text, and compares the first with the file under the file's lock.
 */
#include "service/libs/zub_common/src/registration_list.h"

#include <nlohmann/json.hpp>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/config_io.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/credentials.h"
#include "service/libs/zub_common/src/json_strict.h"
#include "service/libs/zub_common/src/password_security.h"
#include "service/libs/zub_common/src/text.h"

namespace zub_common {

namespace {

constexpr std::string_view kConnectionPassword = "connectionPassword";
// A build setting: only passwords scrambled with the same key are turned back into text.
constexpr std::string_view kLegacyScrambleKey = ZUB_LEGACY_SCRAMBLE_KEY;
// A key of another length would turn stored passwords into different text, so it stops the build.
static_assert(kLegacyScrambleKey.size() == 21);

// Accepts ASCII only, so the two bytes of a UTF-8 "é" (0xC3 0xA9) fail. Empty text passes.
bool printable(std::string_view text) {
    return std::ranges::all_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= 0x21 && byte <= 0x7e) || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
    });
}

// The readable password behind a stored connection password of an older version.
Result<std::string> legacy_plaintext(const std::string &stored) {
    // A sealed value that does not open ends in an error; falling through would take the sealed
    // text itself for the password.
    if (stored.starts_with(kStoredSecretVersion)) {
        OpenedSecret opened = open_stored_secret(stored);
        if (!opened.opened) return fail("legacy credential could not be decrypted; unchanged");
        return std::move(opened.text);
    }
    // Valid base64 does not prove scrambling, since a plain password such as "abcd" decodes too.
    // The unscrambled bytes must also be printable; otherwise the stored text is itself the
    // password.
    if (const auto decoded = base64_decode(stored)) {
        const std::vector<unsigned char> bytes = unscramble_legacy(*decoded);
        const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        if (is_valid_utf8(text) && printable(text)) return std::string(text);
    }
    return stored;
}

}  // namespace

// XOR undoes itself, so the same call also scrambles. The key repeats every 21 bytes: byte 21
// meets key character 0 again.
std::vector<unsigned char> unscramble_legacy(const std::vector<unsigned char> &bytes) {
    std::vector<unsigned char> out(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out[i] = bytes[i] ^ static_cast<unsigned char>(kLegacyScrambleKey[i % kLegacyScrambleKey.size()]);
    return out;
}

Result<std::vector<RegisteredUser>> parse_registration_list(std::string_view text) {
    // An option that was never set counts as an empty list, although empty text is not valid JSON.
    if (text.empty()) return std::vector<RegisteredUser>{};
    if (text.size() > kMaxRegistrationListText) return fail("registration list too large");
    const auto invalid = [] { return fail("invalid registration list; unchanged"); };
    auto value = parse_json_strict(text, Repeats::KeepLast);
    if (!value || !value->is_array()) return invalid();
    std::vector<RegisteredUser> users;
    for (const auto &entry : *value) {
        if (!entry.is_object()) return invalid();
        RegisteredUser user;
        for (const auto &[key, member] : entry.items()) {
            // One member that is not a string rejects the whole list; skipping it would lose it
            // when the list is written back.
            if (!member.is_string()) return invalid();
            user.insert_or_assign(key, member.get<std::string>());
        }
        users.push_back(std::move(user));
    }
    return users;
}

Result<std::string> write_registration_list(const std::vector<RegisteredUser> &users) {
    nlohmann::json list = nlohmann::json::array();
    for (const RegisteredUser &user : users) list.push_back(user);
    // Writes compact JSON. Invalid UTF-8 in a value becomes U+FFFD, where the default handler
    // would throw.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> upgrade_registration_list(std::string_view text, std::string_view salt) {
    auto users = parse_registration_list(text);
    if (!users) return std::unexpected(users.error());
    for (RegisteredUser &user : *users) {
        const auto member = user.find(std::string(kConnectionPassword));
        if (member == user.end() || member->second.empty()) continue;
        const std::string stored = member->second;
        // Existing records are checked but kept as they are, so a second upgrade does not wrap a
        // record in another. One bad record fails the whole upgrade.
        if (is_credential_text(stored)) {
            if (auto valid = credential_is_valid(stored); !valid) return std::unexpected(valid.error());
            continue;
        }
        auto plaintext = legacy_plaintext(stored);
        if (!plaintext) return std::unexpected(plaintext.error());
        auto record = make_credential(*plaintext, stored, salt);
        if (!record) return std::unexpected(record.error());
        member->second = std::move(*record);
    }
    return write_registration_list(*users);
}

Result<void> store_registration_list(std::string_view expected, std::string_view updated) {
    return CURRENT_LOCAL_CONFIG.write([&](LocalConfig &current) -> Result<void> {
        const std::filesystem::path path = config_file_path("_local");
        // Held until the lambda returns, so the read, the comparison and the save see no other
        // holder of this lock in between.
        auto lock = lock_config_file(path);
        if (!lock) return std::unexpected(lock.error());
        OnDisk<LocalConfig> disk = read_on_disk<LocalConfig>(path, local_config_from_toml);
        // The save below writes a whole record, so a file that was not read in full is refused
        // before it is overwritten.
        if (disk.error || (disk.read && !disk.read->skipped.empty())) return fail("local configuration unreadable; unchanged");
        LocalConfig record = disk.read ? std::move(disk.read->record) : LocalConfig{};
        const auto stored = record.options.find(std::string(kRegistrationListKey));
        // A missing option compares as empty, so an empty `expected` matches a file without a
        // list. The view points into record.options and must not be used after the insert below.
        const std::string_view on_disk = stored == record.options.end() ? std::string_view() : stored->second;
        if (on_disk != expected) return fail("registered users changed; reload before saving");
        record.options.insert_or_assign(std::string(kRegistrationListKey), std::string(updated));
        if (auto saved = LocalConfig::save(record); !saved) return saved;
        // Memory changes only after the save succeeds, and takes the whole record from disk, not
        // just the list.
        current = std::move(record);
        return {};
    });
}

}  // namespace zub_common

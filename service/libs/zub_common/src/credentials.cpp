/*
 * Turns a password into a storable text record and checks offered passwords against it. Making a
 * record hashes one or two passwords with argon2id, adds their salted SHA-256 digests and writes
 * it all as JSON behind a versioned prefix. Checking goes the other way: prefix, strict JSON,
 * member types, then the limits on version, hash count and hash parameters, before any hash is
 * computed. Both directions initialise libsodium first and hold CREDENTIAL_LOCK while argon2id
 * runs.
 */
#include "service/libs/zub_common/src/credentials.h"

#include <array>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "service/libs/zub_common/src/json_strict.h"
#include "service/libs/zub_common/src/password_security.h"

namespace zub_common {

namespace {

// libsodium fills crypto_pwhash_STRBYTES, 128 bytes, when it writes a hash string, so the buffer
// cannot be smaller.
constexpr std::size_t kHashBuffer = 128;
// These two limits must agree with the t=2 and m=65536 in kArgon2idPrefix: 65536 * 1024 bytes is
// 65536 KiB. Changing one side alone makes new records that supported() refuses.
constexpr unsigned long long kOpsLimit = 2;
constexpr std::size_t kMemLimit = 65536ull * 1024;
// The order is part of the format: the array form is read by position, and read_record uses the
// same indexes.
constexpr std::array<std::string_view, 4> kMembers = {"version", "salt", "argon2id", "legacy"};

Error invalid() { return {"invalid credential record"}; }

// Reads the record's members strictly by type; the constraints are checked afterwards.
Result<Record> read_record(const nlohmann::ordered_json &value) {
    const nlohmann::ordered_json *members[4] = {};
    if (value.is_object()) {
        for (const auto &[key, member] : value.items()) {
            const auto it = std::ranges::find(kMembers, key);
            if (it == kMembers.end()) return std::unexpected(invalid());
            members[it - kMembers.begin()] = &member;
        }
    } else if (value.is_array() && value.size() == kMembers.size()) {
        for (std::size_t i = 0; i < kMembers.size(); ++i) members[i] = &value[i];
    } else {
        return std::unexpected(invalid());
    }
    for (const auto *member : members)
        if (member == nullptr) return std::unexpected(invalid());
    const auto &version = *members[0];
    // The range is checked before the narrowing cast: 4294967297 would otherwise become 1 and pass
    // as a supported version. Negative and fractional numbers are not unsigned and fail here too.
    if (!version.is_number_unsigned() || version.get<std::uint64_t>() > UINT32_MAX) return std::unexpected(invalid());
    if (!members[1]->is_string() || !members[2]->is_array() || !members[3]->is_string()) return std::unexpected(invalid());
    Record record;
    record.version = static_cast<std::uint32_t>(version.get<std::uint64_t>());
    record.salt = members[1]->get<std::string>();
    for (const auto &hash : *members[2]) {
        if (!hash.is_string()) return std::unexpected(invalid());
        record.argon2id.push_back(hash.get<std::string>());
    }
    record.legacy = members[3]->get<std::string>();
    return record;
}

bool supported(const Record &record) {
    if (record.version != 1 || record.salt.empty() || record.legacy.empty()) return false;
    if (record.argon2id.empty() || record.argon2id.size() > 2) return false;
    return std::ranges::all_of(record.argon2id, [](const std::string &hash) {
        // At most 127 characters, which leaves a terminating zero in verify_credential's 128-byte
        // buffer. The prefix fixes the cost, since verification takes its parameters from the
        // string.
        return hash.starts_with(kArgon2idPrefix) && hash.size() < kHashBuffer;
    });
}

bool crypto_ready() {
    static const bool ready = sodium_init() >= 0;  // once per process; later calls reuse the outcome
    return ready;
}

}  // namespace

// The family prefix is shorter than the v1 one, so text beginning velto-credential-v2: counts as a
// credential but fails to parse; verify_credential then rejects it instead of comparing it as a
// plain password.
bool is_credential_text(std::string_view text) { return text.starts_with(kCredentialFamilyPrefix); }

Result<Record> parse_credential(std::string_view text) {
    if (text.size() > kMaxCredentialText) return fail("credential record too large");
    if (!text.starts_with(kCredentialPrefix)) return fail("unknown credential format");
    const auto value = parse_json_strict(text.substr(kCredentialPrefix.size()), Repeats::Refuse);
    if (!value) return std::unexpected(invalid());
    auto record = read_record(*value);
    if (!record) return record;
    if (!supported(*record)) return fail("unsupported credential record");
    return record;
}

Result<void> credential_is_valid(std::string_view text) {
    auto record = parse_credential(text);
    if (!record) return std::unexpected(record.error());
    return {};
}

Result<std::string> make_credential(std::string_view password, std::optional<std::string_view> second_password,
                                    std::string_view salt) {
    if (password.empty() || password.size() > kMaxPasswordBytes || salt.empty()) return fail("invalid credential input");
    if (!crypto_ready()) return fail("crypto initialization failed");
    std::lock_guard lock(CREDENTIAL_LOCK);
    std::vector<std::string_view> passwords{password};
    // A second password equal to the first adds nothing, so the record then holds one hash.
    if (second_password && *second_password != password) passwords.push_back(*second_password);
    Record record;
    record.salt = std::string(salt);
    std::vector<unsigned char> digests;
    const auto wipe = [&] { sodium_memzero(digests.data(), digests.size()); };
    for (const std::string_view each : passwords) {
        // The first password passed this test above; a long second one is found here, after the
        // first's digest was gathered, hence the wipe.
        if (each.size() > kMaxPasswordBytes) {
            wipe();
            return fail("credential input too long");
        }
        std::array<char, kHashBuffer> hash{};
        if (crypto_pwhash_str_alg(hash.data(), each.data(), each.size(), kOpsLimit, kMemLimit,
                                  crypto_pwhash_ALG_ARGON2ID13) != 0) {
            wipe();
            return fail("password hashing failed");
        }
        record.argon2id.emplace_back(hash.data());
        std::string salted(each);
        salted += salt;
        std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
        crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char *>(salted.data()), salted.size());
        sodium_memzero(salted.data(), salted.size());
        digests.insert(digests.end(), digest.begin(), digest.end());
        sodium_memzero(digest.data(), digest.size());
    }
    // One base64 text covers the digests joined in password order: 32 bytes for one password, 64
    // for two.
    record.legacy = fmt::format("{}{}", kLegacyDigestPrefix, base64_encode(digests.data(), digests.size()));
    wipe();
    const nlohmann::ordered_json json = {
        {"version", record.version}, {"salt", record.salt}, {"argon2id", record.argon2id}, {"legacy", record.legacy}};
    return fmt::format("{}{}", kCredentialPrefix, json.dump());
}

bool verify_credential(std::string_view stored, std::string_view offered) {
    if (stored.empty() || offered.empty() || offered.size() > kMaxPasswordBytes) return false;
    if (!is_credential_text(stored)) {
        // A value from before credential records: compared in constant time.
        return stored.size() == offered.size() && sodium_memcmp(stored.data(), offered.data(), stored.size()) == 0;
    }
    const auto record = parse_credential(stored);
    if (!record || !crypto_ready()) return false;
    std::lock_guard lock(CREDENTIAL_LOCK);
    for (const std::string &hash : record->argon2id) {
        std::array<char, kHashBuffer> buffer{};
        // The zeroed rest of the buffer terminates the string, as crypto_pwhash_str_verify
        // requires.
        std::copy(hash.begin(), hash.end(), buffer.begin());
        if (crypto_pwhash_str_verify(buffer.data(), offered.data(), offered.size()) == 0) return true;
    }
    return false;
}

}  // namespace zub_common

// Credential records: a password's stored form, "velto-credential-v1:" and a compact JSON
// record of one or two argon2id hashes plus SHA-256 digests of password and salt. All
// argon2id work runs under CREDENTIAL_LOCK, one computation at a time in the process; it
// is slow (64 MiB, two passes), so callers on the service's runtime thread hand it to the
// blocking pool.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/libs/zub_common/src/error.h"

namespace zub_common {

inline constexpr std::string_view kCredentialPrefix = "velto-credential-v1:";
inline constexpr std::string_view kCredentialFamilyPrefix = "velto-credential-";
inline constexpr std::string_view kArgon2idPrefix = "$argon2id$v=19$m=65536,t=2,p=1$";
inline constexpr std::string_view kLegacyDigestPrefix = "file-permissions:";
inline constexpr std::size_t kMaxCredentialText = 32768;
inline constexpr std::size_t kMaxPasswordBytes = 4096;

inline std::mutex CREDENTIAL_LOCK;

struct Record {
    std::uint32_t version = 1;
    std::string salt;
    std::vector<std::string> argon2id;
    std::string legacy;
    bool operator==(const Record &) const = default;
};

bool is_credential_text(std::string_view text);
Result<Record> parse_credential(std::string_view text);
Result<void> credential_is_valid(std::string_view text);
Result<std::string> make_credential(std::string_view password, std::optional<std::string_view> second_password,
                                    std::string_view salt);
bool verify_credential(std::string_view stored, std::string_view offered);

}  // namespace zub_common

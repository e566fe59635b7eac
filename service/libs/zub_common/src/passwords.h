// The temporary password, the permanent password and the host salt that every credential
// record carries. Changes reload password and salt from the file first, so older stored
// forms are read correctly and another process's change is not overwritten.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "service/libs/zub_common/src/config_records.h"
#include "service/libs/zub_common/src/error.h"

namespace zub_common {

inline constexpr std::string_view PASSWORD_ALPHABET = "23456789abcdefghijkmnpqrstuvwxyz";
inline constexpr std::string_view kDigitAlphabet = "0123456789";
inline constexpr std::size_t kSaltLength = 6;

struct TemporaryPassword {
    std::mutex mutex;
    std::optional<std::string> current;
};
inline TemporaryPassword TEMPORARY_PASSWORD;

std::string generate_password(std::size_t length, std::string_view alphabet);
std::string random_password(std::size_t length);
std::string temporary_password();
void refresh_temporary_password();

// Takes the password and salt of the host identity's file into `copy`; the file must be
// readable, and a sealed password must open.
Result<void> reload_host_credentials(Config &copy);

// The first step of the host-credential migration: a readable permanent password becomes
// a credential record. Slow (argon2id): run it on a blocking worker.
Result<void> convert_host_password();

// The local option "registered_remote_users" as the file on disk holds it.
std::string get_registration_list();

}  // namespace zub_common

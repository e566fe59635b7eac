// The registration list of remote users ("registered_remote_users", a local option): a JSON
// list of objects whose connection passwords are turned into credential records.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "service/libs/zub_common/src/error.h"

namespace zub_common {

inline constexpr std::string_view kRegistrationListKey = "registered_remote_users";
inline constexpr std::size_t kMaxRegistrationListText = 1048576;

using RegisteredUser = std::map<std::string, std::string>;  // written back in name order

Result<std::vector<RegisteredUser>> parse_registration_list(std::string_view text);
Result<std::string> write_registration_list(const std::vector<RegisteredUser> &users);

// Every connection password becomes a credential record that accepts both the password and
// the text stored for it so far.
Result<std::string> upgrade_registration_list(std::string_view text, std::string_view salt);

// Writes the list only if the file still holds `expected`; another writer's change wins.
Result<void> store_registration_list(std::string_view expected, std::string_view updated);

// Reverses the scrambling that older versions applied to connection passwords.
std::vector<unsigned char> unscramble_legacy(const std::vector<unsigned char> &bytes);

}  // namespace zub_common

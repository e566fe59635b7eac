// Stored secrets: values that must be read back (device ID, older host passwords, unlock
// PIN, proxy password, trusted devices) are kept as "00" + Base64 of a secret-key box under
// a key derived from this machine's platform UUID, or, where the UUID cannot be read, from
// the public half of the host's key pair. The key is derived anew for each use and wiped at
// once. Any thread that holds neither the key-pair cache's lock nor a configuration lock
// other than the host identity's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/libs/zub_common/src/config_records.h"
#include "service/libs/zub_common/src/error.h"

namespace zub_common {

inline constexpr std::string_view kStoredSecretVersion = "00";
inline constexpr std::size_t kMaxSecretChars = 128;

struct OpenedSecret {
    std::string text;          // the plaintext, or the input unchanged
    bool opened = false;       // the input was a stored-secret text and opened
    bool needs_store = false;  // the caller should write the value back in the current form
    // The input has the stored form but did not open under the key in use (the machine's
    // UUID could not be read when it was sealed, or cannot be now): it is kept exactly as
    // stored and its clear value is unavailable until the key that sealed it is back.
    bool held_sealed = false;
};

// Runs `ioreg -rd1 -c IOPlatformExpertDevice` (by the path fixed at build time, never looked
// up on PATH) and returns its IOPlatformUUID.
Result<std::string> read_platform_uuid();

OpenedSecret open_stored_secret(std::string_view text, std::string_view current_version = kStoredSecretVersion);

// As above, with one warning naming `field` (never the value) when the value is held sealed.
OpenedSecret open_stored_field(std::string_view text, std::string_view field);

// "00" followed by strict Base64 of a box long enough to hold at least one byte: the form of
// a sealed value, whichever key sealed it. A held value of this form is one that did not open.
bool has_stored_secret_form(std::string_view text);

// The stored form of `text`; a value held sealed comes back unchanged, never sealed twice. Fails, rather than storing the value in the clear or dropping
// it, when it is longer than `max_chars` characters or cannot be sealed.
Result<std::string> seal_stored_secret(std::string_view text, std::string_view version = kStoredSecretVersion,
                                       std::size_t max_chars = kMaxSecretChars);

// The value of a stored-secret text sealed under the key that `pair` gives where the UUID
// cannot be read: what the host's key pair will be, not what it is now.
OpenedSecret open_stored_secret_under(std::string_view text, const KeyPair &pair);

// A stored-secret text sealed under the key of `from`, sealed again under the key of `to`
// (the same key while the UUID can be read). A text that is not sealed, or does not open
// under `from`'s key, comes back unchanged.
std::string reseal_stored_secret(std::string_view text, const KeyPair &from, const KeyPair &to);

enum class BoxDirection { Seal, Open };
// Under the key of the host's current key pair where the UUID cannot be read, or of `pair`
// when given.
Result<std::vector<unsigned char>> stored_secret_box(const std::vector<unsigned char> &input, BoxDirection direction,
                                                     const KeyPair *pair = nullptr);

// Standard Base64 with "=" fill, and its strict reverse.
std::string base64_encode(const unsigned char *bytes, std::size_t size);
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace zub_common

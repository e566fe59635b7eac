// What the About tab reads beside the version: the build's date and this device's key
// fingerprint, made from the public half of the service's key pair.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/answers/kit.h"
#include "platform/core/build_date.h"

namespace core::answers {
namespace {

constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kDigitsPerGroup = 4;

// The SHA-256 of the public key in lower-case hex, four digits to a group; the empty text
// while the service has given no key pair (or one of another form).
std::string fingerprintOf(const json &keyPair) {
    if (!keyPair.is_array() || keyPair.size() != 2 || !keyPair[1].is_array() || keyPair[1].size() != kPublicKeyBytes) return {};
    std::vector<unsigned char> publicKey;
    for (const json &byte : keyPair[1]) {
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 0xFF) return {};
        publicKey.push_back(static_cast<unsigned char>(byte.get<std::uint64_t>()));
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), publicKey.data(), publicKey.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        if (i > 0 && i * 2 % kDigitsPerGroup == 0) out += ' ';
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace

void addMainAbout(Table &t) {
    t.emplace("main_get_build_date", fixedText(HARBINET_BUILD_DATE));
    t.emplace("main_get_fingerprint", [](StandIn &c, const CallArgs &) {
        return value(fingerprintOf(serviceRecord(readState(c), "config", "key_pair")));
    });
}

}  // namespace core::answers

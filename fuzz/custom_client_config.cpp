// The custom client configuration. An input whose first byte is 0 is a message that the
// target signs with a key of its own first, so the fuzzer reaches the JSON behind the
// signature; any other input is taken as the file's text. The configuration it applies is
// cleared after each run.
#include <array>
#include <sodium.h>
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/password_security.h"
#include "service/src/common/custom_client_config.h"

namespace harbinet_fuzz {
namespace {

constexpr std::uint8_t kSignedMarker = 0;

struct SigningKey {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    std::string public_text;

    SigningKey() {
        fuzz_check(sodium_init() >= 0, "libsodium starts");
        const std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};  // the same key in every run
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
        public_text = zub_common::base64_encode(public_key.data(), public_key.size());
    }

    std::string signed_text(const std::uint8_t *message, std::size_t size) const {
        std::vector<unsigned char> out(size + crypto_sign_BYTES);
        unsigned long long length = 0;
        crypto_sign(out.data(), &length, message, size, secret_key.data());
        return zub_common::base64_encode(out.data(), static_cast<std::size_t>(length));
    }
};

}  // namespace

int custom_client_config(const std::uint8_t *data, std::size_t size) {
    static const SigningKey key;  // made once: a key pair per input would dominate the run
    if (size > 0 && data[0] == kSignedMarker)
        rizarureved::parse_custom_client_config(key.signed_text(data + 1, size - 1), key.public_text);
    else
        rizarureved::parse_custom_client_config(std::string(reinterpret_cast<const char *>(data), size),
                                                key.public_text);
    zub_common::reset_config_state();
    return 0;
}

}  // namespace harbinet_fuzz

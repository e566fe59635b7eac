/*
 * Signs JSON settings with a fresh key pair, hands the Base64 text to parse_custom_client_config
 * and checks what reached the app name, the option maps and the log. Those maps and the name are
 * global state, so the fixture resets them before and after each test. The refusal cases break one
 * stage at a time: decoding, key parsing, signature check, JSON parsing. Two further tests cover
 * the key constant itself and a start with no settings file present.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/test_support/log_capture.h"
#include "service/src/common/custom_client_config.h"

namespace rizarureved {
namespace {

using namespace zub_common;

std::string base64(const unsigned char *bytes, std::size_t size) {
    // sodium's length macro counts the terminating zero, which sodium_bin2base64 also writes: 3
    // input bytes need 4 characters plus 1. The extra one is cut off below, or it would become
    // part of the std::string.
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

// A signing key made for the test; the service's own verifying key is a build setting.
struct TestKey {
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    TestKey() { crypto_sign_keypair(public_key, secret_key); }
    std::string public_text() const { return base64(public_key, sizeof public_key); }
    std::string sign(std::string_view message) const {
        // crypto_sign puts the signature in front of the message, so the buffer must hold
        // crypto_sign_BYTES more than the message. The parser gets both parts as one Base64 text.
        std::vector<unsigned char> signed_message(message.size() + crypto_sign_BYTES);
        unsigned long long length = 0;
        crypto_sign(signed_message.data(), &length, reinterpret_cast<const unsigned char *>(message.data()),
                    message.size(), secret_key);
        return base64(signed_message.data(), length);
    }
};

class CustomClientConfig : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so
        // later tests in the same process pass here too.
        ASSERT_GE(sodium_init(), 0);
        reset_config_state();
    }
    void TearDown() override { reset_config_state(); }
    zub_common::testing::LogCapture log_;
    TestKey key_;
};

TEST_F(CustomClientConfig, ASignedFileRenamesTheAppAndFillsTheMaps) {
    const std::string message = R"({
        "app-name": "Acme Desk",
        "default-settings": {"direct-server": "Y", "theme": "dark", "touch-mode": "Y", "my_new-key": "1",
                             "view_style": 3, "allow-hostname-as-id": "Y"},
        "override-settings": {"direct-server": "N", "allow-hostname-as-id": "N"},
        "password": "preset", "number": 4
    })";
    parse_custom_client_config(key_.sign(message), key_.public_text());
    EXPECT_EQ(log_.text(), "");
    EXPECT_EQ(app_name_global(), "Acme Desk");
    EXPECT_EQ(DEFAULT_SETTINGS_MAP.get("direct-server"), "Y");
    EXPECT_EQ(OVERRIDE_SETTINGS_MAP.get("direct-server"), "N");
    EXPECT_EQ(Config::option("direct-server"), "N");  // the override wins
    EXPECT_EQ(DEFAULT_LOCAL_MAP.get("theme"), "dark");
    EXPECT_EQ(DEFAULT_DISPLAY_MAP.get("touch-mode"), "Y");
    EXPECT_FALSE(DEFAULT_LOCAL_MAP.contains("touch-mode"));  // a display key first
    EXPECT_FALSE(DEFAULT_DISPLAY_MAP.contains("view_style"));  // a number is no setting
    EXPECT_EQ(BUILTIN_SETTINGS_MAP.get("allow-hostname-as-id"), "N");  // overrides replace built-in defaults
    // "my_new-key" belongs to no known group of settings, so it lands in each of the four default
    // maps, once spelled with underscores throughout and once with hyphens.
    for (OptionMap *map : {&DEFAULT_DISPLAY_MAP, &DEFAULT_LOCAL_MAP, &DEFAULT_SETTINGS_MAP, &BUILTIN_SETTINGS_MAP}) {
        EXPECT_EQ(map->get("my_new_key"), "1");
        EXPECT_EQ(map->get("my-new-key"), "1");
    }
    // Remaining top-level strings become hard settings; the number is skipped, and "app-name" is
    // left out because it was already used for the name.
    EXPECT_EQ(HARD_SETTINGS_MAP.get("password"), "preset");
    EXPECT_FALSE(HARD_SETTINGS_MAP.contains("number"));
    EXPECT_FALSE(HARD_SETTINGS_MAP.contains("app-name"));
}

TEST_F(CustomClientConfig, RefusedFilesChangeNothing) {
    const TestKey other;
    const std::string valid = R"({"app-name": "Other", "override-settings": {"direct-server": "Y"}})";
    // Three bytes are good Base64 but shorter than a signature, so this case passes decoding and
    // fails at the signature check.
    std::string short_message = base64(reinterpret_cast<const unsigned char *>("abc"), 3);
    struct Case { std::string_view why; std::string text, public_key, line; };
    // The line column names the stage that must refuse the text. The last three rows carry good
    // signatures, so only the JSON parser can reject them; the deepest nests 130 arrays inside an
    // object.
    const Case cases[] = {
        {"signed with another key", other.sign(valid), key_.public_text(), "Failed to dec custom client config"},
        {"shorter than a signature", short_message, key_.public_text(), "Failed to dec custom client config"},
        {"not Base64", "not base64!", key_.public_text(), "Failed to decode custom client config"},
        {"a bad verifying key", key_.sign(valid), "AAAA", "Failed to parse public key of custom client"},
        {"not an object", key_.sign("[1]"), key_.public_text(), "Failed to parse custom client config"},
        {"trailing text", key_.sign(valid + " x"), key_.public_text(), "Failed to parse custom client config"},
        {"nested too deep", key_.sign(R"({"a":)" + std::string(130, '[') + std::string(130, ']') + "}"),
         key_.public_text(), "Failed to parse custom client config"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Without clearing, a line logged by an earlier case could satisfy the searches below.
        log_.clear();
        parse_custom_client_config(c.text, c.public_key);
        EXPECT_NE(log_.text().find("ERROR [custom_client_config.cpp:"), std::string::npos) << log_.text();
        EXPECT_NE(log_.text().find(c.line), std::string::npos) << log_.text();
        // "Velto" is the name after a reset. The valid payload would have set "Other" and an
        // override, so a partly applied file shows up in these two checks.
        EXPECT_EQ(app_name_global(), "Velto");
        EXPECT_TRUE(OVERRIDE_SETTINGS_MAP.values().empty());
    }
}

TEST_F(CustomClientConfig, TheBuiltInKeyIsAValidPublicKey) {
    // 32 bytes encode to 44 characters with one "=" of padding, but 44 characters can also hold 31
    // or 33 bytes. The spare room lets an overlong key decode, so that the length check reports
    // it.
    unsigned char key[crypto_sign_PUBLICKEYBYTES + 8];
    std::size_t length = 0;
    ASSERT_EQ(kCustomConfigPublicKey.size(), 44u);
    ASSERT_EQ(sodium_base642bin(key, sizeof key, kCustomConfigPublicKey.data(), kCustomConfigPublicKey.size(), nullptr,
                                &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    EXPECT_EQ(length, crypto_sign_PUBLICKEYBYTES);
}

TEST_F(CustomClientConfig, NoFileBesideTheProgramIsSilent) {
    load_custom_client_config();
    EXPECT_EQ(log_.text(), "");
    EXPECT_EQ(app_name_global(), "Velto");
}

}  // namespace
}  // namespace rizarureved

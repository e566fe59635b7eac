#include <gtest/gtest.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/credentials.h"
#include "service/libs/zub_common/src/password_security.h"
#include "service/libs/zub_common/src/passwords.h"
#include "service/libs/zub_common/src/trusted_devices.h"
#include "service/test_support/stand_in_ioreg.h"
#include "service/test_support/temp_home.h"

namespace zub_common {
namespace {

class Passwords : public testing::TempHome {
protected:
    std::filesystem::path file() const { return folder() / "Velto.toml"; }
    Config on_disk() const { return config_from_toml(read_file(file())).value().record; }
    static void trust_one_device() {
        TrustedDevice device{{1, 2}, 0, "peer", "name", "Mac OS"};
        device.time = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        store_trusted_devices({device});
    }
    void restart_with(const std::string &stored_password) {
        reset_config_state();
        write_file(file(), fmt::format("password = \"{}\"\nsalt = \"abcdef\"\n", stored_password));
    }
    testing::StandInIoreg ioreg_;
};

TEST_F(Passwords, TemporaryPasswordFollowsLengthAndAlphabetOptions) {
    struct Case { std::string length, numeric; std::size_t size; std::string_view alphabet; };
    const Case cases[] = {
        {"", "", 6, PASSWORD_ALPHABET}, {"7", "", 6, PASSWORD_ALPHABET}, {"12", "", 6, PASSWORD_ALPHABET},
        {"8", "", 8, PASSWORD_ALPHABET}, {"10", "N", 10, PASSWORD_ALPHABET}, {"8", "Y", 8, kDigitAlphabet},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length + "/" + c.numeric);
        Config::set_option("temporary-password-length", c.length);
        Config::set_option("allow-numeric-one-time-password", c.numeric);
        refresh_temporary_password();
        const std::string password = temporary_password();
        EXPECT_EQ(password.size(), c.size);
        EXPECT_EQ(password.find_first_not_of(c.alphabet), std::string::npos) << password;
        EXPECT_EQ(temporary_password(), password);  // stays until refreshed
    }
}

TEST_F(Passwords, ANewPermanentPasswordIsARecordAndEndsTheTrust) {
    trust_one_device();
    ASSERT_TRUE(Config::set_permanent_password("s3cret pass"));
    const Config stored = on_disk();
    EXPECT_TRUE(is_credential_text(stored.password));
    EXPECT_TRUE(verify_credential(stored.password, "s3cret pass"));
    EXPECT_EQ(stored.salt.size(), 6u);
    EXPECT_EQ(parse_credential(stored.password)->salt, stored.salt);
    EXPECT_TRUE(trusted_devices().empty());

    trust_one_device();
    ASSERT_TRUE(Config::set_permanent_password("s3cret pass"));  // the same again: nothing changes
    EXPECT_EQ(on_disk().password, stored.password);
    EXPECT_EQ(trusted_devices().size(), 1u);

    ASSERT_TRUE(Config::set_permanent_password(""));  // removed, and the trust with it
    EXPECT_EQ(on_disk().password, "");
    EXPECT_TRUE(trusted_devices().empty());
    EXPECT_EQ(Config::permanent_password(), "");
}

TEST_F(Passwords, AnOlderStoredFormIsConvertedWithoutEndingTheTrust) {
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed);
        restart_with(sealed ? seal_stored_secret("old pass").value() : std::string("old pass"));
        trust_one_device();
        ASSERT_TRUE(Config::set_permanent_password("old pass"));
        EXPECT_TRUE(verify_credential(on_disk().password, "old pass"));
        EXPECT_EQ(trusted_devices().size(), 1u);
    }
}

TEST_F(Passwords, ALegacyValueThatDoesNotOpenIsLeftAlone) {
    write_file(file(), "password = \"00AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"\nsalt = \"abcdef\"\n");
    (void)Config::snapshot();  // the first use gives the device its ID
    const std::string text = read_file(file());
    EXPECT_EQ(on_disk().password, "00AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(Config::set_permanent_password("new").error().message,
              "legacy credential could not be decrypted; unchanged");
    EXPECT_EQ(read_file(file()), text);
}

TEST_F(Passwords, SaltIsMadeOnceAndKeptOnceRecordsDependOnIt) {
    const std::string salt = Config::current_salt();
    EXPECT_EQ(salt.size(), 6u);
    EXPECT_EQ(salt.find_first_not_of(PASSWORD_ALPHABET), std::string::npos);
    EXPECT_TRUE(Config::salt_is_persisted(salt));
    EXPECT_FALSE(Config::salt_is_persisted(""));
    Config::set_salt("zzzzzz");
    EXPECT_TRUE(Config::salt_is_persisted("zzzzzz"));

    ASSERT_TRUE(Config::set_permanent_password("pw"));
    Config::set_salt("yyyyyy");
    EXPECT_TRUE(Config::salt_is_persisted("zzzzzz"));
    EXPECT_NE(log().find("Refusing to rotate a salt used by compatibility credentials"), std::string::npos);
}

TEST_F(Passwords, TheHardSettingStandsInForAMissingPassword) {
    HARD_SETTINGS_MAP.set("password", "preset");
    EXPECT_EQ(Config::permanent_password(), "preset");
    ASSERT_TRUE(Config::set_permanent_password("preset"));  // nothing to do
    EXPECT_EQ(on_disk().password, "");
}

}  // namespace
}  // namespace zub_common

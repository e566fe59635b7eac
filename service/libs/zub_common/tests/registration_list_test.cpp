#include <gtest/gtest.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/credentials.h"
#include "service/libs/zub_common/src/password_security.h"
#include "service/libs/zub_common/src/registration_list.h"
#include "service/test_support/stand_in_ioreg.h"
#include "service/test_support/temp_home.h"

namespace zub_common {
namespace {

using RegistrationList = testing::TempHome;

// Builds a legacy stored password from a plain one: the unscrambling step runs over the plain
// bytes, and the result is base64 encoded.
std::string scrambled(std::string_view plain) {
    const auto bytes = unscramble_legacy({plain.begin(), plain.end()});  // the scramble is its own reverse
    return base64_encode(bytes.data(), bytes.size());
}

std::string password_of(const std::string &list, std::size_t index) {
    return parse_registration_list(list).value().at(index).at("connectionPassword");
}

TEST(ParseRegistrationList, LimitsAndShape) {
    // The 11 characters are padded with spaces to exactly the limit, so the text stays valid JSON
    // and one more space is refused for its size alone.
    std::string exact = R"([{"a":"b"}])";
    exact.resize(kMaxRegistrationListText, ' ');
    EXPECT_TRUE(parse_registration_list(exact));
    EXPECT_EQ(parse_registration_list(exact + " ").error().message, "registration list too large");
    // In turn: no array, an element that is no object, a value that is no string, and text after
    // the array.
    for (const std::string_view bad : {R"({})", R"([1])", R"([{"a":1}])", R"([{}] x)"})
        EXPECT_EQ(parse_registration_list(bad).error().message, "invalid registration list; unchanged") << bad;
    EXPECT_EQ(parse_registration_list(R"([{"a":"1","a":"2"}])")->at(0).at("a"), "2");  // the last one counts
    EXPECT_TRUE(parse_registration_list("")->empty());
}

TEST(UpgradeRegistrationList, TurnsEveryConnectionPasswordIntoARecord) {
    testing::StandInIoreg ioreg;
    const std::string record = make_credential("kept", std::nullopt, "salt").value();
    // The control character makes the unscrambled text unfit as a legacy password, so the upgrade
    // has to treat the base64 text itself as the password.
    const std::string controls = scrambled("a\x01z");
    const std::string list = nlohmann::json::array({
        {{"connectionPassword", record}, {"id", "1"}},
        {{"connectionPassword", ""}, {"id", "2"}},
        {{"id", "3"}},
        {{"connectionPassword", scrambled("legacy pw")}},
        {{"connectionPassword", controls}},
        {{"connectionPassword", seal_stored_secret("sealed pw").value()}},
        {{"connectionPassword", "plain pw"}},
    }).dump();
    const auto upgraded = upgrade_registration_list(list, "abc234");
    ASSERT_TRUE(upgraded) << upgraded.error().message;
    EXPECT_EQ(password_of(*upgraded, 0), record);  // byte for byte
    EXPECT_EQ(password_of(*upgraded, 1), "");
    EXPECT_EQ(parse_registration_list(*upgraded)->at(2), (RegisteredUser{{"id", "3"}}));
    EXPECT_TRUE(verify_credential(password_of(*upgraded, 3), "legacy pw"));
    // The scrambled text verifies too: a record made from a legacy value accepts both forms.
    EXPECT_TRUE(verify_credential(password_of(*upgraded, 3), scrambled("legacy pw")));
    EXPECT_TRUE(verify_credential(password_of(*upgraded, 4), controls));  // hashed as stored
    EXPECT_FALSE(verify_credential(password_of(*upgraded, 4), "a\x01z"));
    EXPECT_TRUE(verify_credential(password_of(*upgraded, 5), "sealed pw"));
    EXPECT_TRUE(verify_credential(password_of(*upgraded, 6), "plain pw"));

    // A value that starts like a sealed one but does not open fails the whole upgrade. It is not
    // hashed as if it were a plain password.
    EXPECT_EQ(upgrade_registration_list(R"([{"connectionPassword":"00AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}])", "s").error().message,
              "legacy credential could not be decrypted; unchanged");
}

TEST(UpgradeRegistrationList, WritesCompactNameOrderedText) {
    const std::string record = make_credential("pw", std::nullopt, "salt").value();
    const std::string compact = nlohmann::json::array({{{"connectionPassword", record}, {"id", "1"}}}).dump();
    EXPECT_EQ(upgrade_registration_list(compact, "salt"), compact);
    const std::string spaced = "[ {\"id\": \"1\", \"connectionPassword\": " + nlohmann::json(record).dump() + "} ]";
    EXPECT_EQ(upgrade_registration_list(spaced, "salt"), compact);
}

TEST_F(RegistrationList, IsStoredOnlyOverTheTextItWasReadFrom) {
    LocalConfig::set_option(std::string(kRegistrationListKey), "[]");
    // The first argument is the text the caller read. The option holds [] and not [{}], so the
    // save is refused and the stored text stays.
    EXPECT_EQ(store_registration_list("[{}]", "[{\"a\":\"b\"}]").error().message,
              "registered users changed; reload before saving");
    EXPECT_EQ(LocalConfig::option(kRegistrationListKey), "[]");
    ASSERT_TRUE(store_registration_list("[]", "[{\"a\":\"b\"}]"));
    EXPECT_EQ(LocalConfig::option(kRegistrationListKey), "[{\"a\":\"b\"}]");
    EXPECT_NE(read_file(folder() / "Velto_local.toml").find("registered_remote_users"), std::string::npos);
}

}  // namespace
}  // namespace zub_common

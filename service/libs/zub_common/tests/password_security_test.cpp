#include <gtest/gtest.h>

#include <sys/stat.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/password_security.h"
#include "service/test_support/log_capture.h"
#include "service/test_support/stand_in_ioreg.h"
#include "service/test_support/temp_home.h"

namespace zub_common {
namespace {

using testing::StandInIoreg;

class ReadPlatformUuidWithPath : public testing::TempHome {};
// Where the platform UUID cannot be read the key comes from the host file of a fresh home.
class StoredSecretHome : public testing::TempHome {};

TEST(ReadPlatformUuid, ReadsTheToolsLineAndReportsItsAbsence) {
    StandInIoreg ioreg;
    const auto uuid = read_platform_uuid();
    ASSERT_TRUE(uuid) << uuid.error().message;
    EXPECT_EQ(*uuid, testing::kTestPlatformUuid);

    ioreg.fail(true);
    EXPECT_EQ(read_platform_uuid().error().message,
              "No matching IOPlatformUUID in `ioreg -rd1 -c IOPlatformExpertDevice` command.");

}

TEST_F(ReadPlatformUuidWithPath, NeverRunsAToolFoundOnPath) {
    StandInIoreg ioreg;
    const auto planted = home_ / "bin" / "ioreg";
    write_file(planted, "#!/bin/sh\necho '  \"IOPlatformUUID\" = \"PLANTED\"'\n");
    ::chmod(planted.c_str(), 0755);
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", planted.parent_path().c_str(), 1);
    const auto uuid = read_platform_uuid();
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(uuid) << uuid.error().message;
    EXPECT_EQ(*uuid, testing::kTestPlatformUuid);
}

TEST(StoredSecret, OpensOnlyWhatThisMachineSealed) {
    StandInIoreg ioreg;
    const auto sealed = seal_stored_secret("123456");
    ASSERT_TRUE(sealed) << sealed.error().message;
    ASSERT_TRUE(sealed->starts_with("00"));
    EXPECT_EQ(seal_stored_secret("123456"), sealed);  // fixed nonce and key: the same text each time
    ioreg.use_uuid("F0000000-0000-4000-8000-000000000000");
    const auto elsewhere = seal_stored_secret("123456");
    ioreg.use_uuid(testing::kTestPlatformUuid);

    const std::string bare_authenticator = "00AAAAAAAAAAAAAAAAAAAAAA==";  // 16 bytes: no room for a value

    struct Case { std::string why, text; bool opened, needs_store, held_sealed; std::string plain; };
    const Case cases[] = {
        {"ours", *sealed, true, false, false, "123456"},
        {"two characters are no stored secret", "00", false, true, false, "00"},
        {"not Base64", "00@@@@", false, true, false, "00@@@@"},
        {"sealed under another key: kept as stored", *elsewhere, false, false, true, *elsewhere},
        {"too short for a sealed value", bare_authenticator, false, true, false, bare_authenticator},
        {"a plain value", "hunter2", false, true, false, "hunter2"},
        {"empty", "", false, false, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const OpenedSecret opened = open_stored_secret(c.text);
        EXPECT_EQ(opened.opened, c.opened);
        EXPECT_EQ(opened.needs_store, c.needs_store);
        EXPECT_EQ(opened.held_sealed, c.held_sealed);
        EXPECT_EQ(opened.text, c.plain);
        // Sealing again never wraps a value that is already sealed, under either key.
        if (c.opened || c.held_sealed) {
            EXPECT_EQ(seal_stored_secret(c.text), c.text);
        }
    }
    EXPECT_TRUE(open_stored_secret(*sealed, "01").needs_store);  // an older version asks to be renewed
}

TEST_F(StoredSecretHome, SealingRefusesRatherThanLosingOrExposingTheValue) {
    StandInIoreg ioreg;
    testing::LogCapture log;
    EXPECT_EQ(seal_stored_secret(""), "");
    const auto sealed = seal_stored_secret("pin");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(seal_stored_secret(*sealed), sealed);
    EXPECT_NE(log.text().find("Duplicate encryption!"), std::string::npos);

    EXPECT_TRUE(seal_stored_secret(std::string(128, 'x')));
    EXPECT_EQ(seal_stored_secret(std::string(129, 'x')).error().message, "value is longer than 128 characters");
    std::string umlauts;
    for (int i = 0; i < 128; ++i) umlauts += "\xc3\xa4";  // characters count, not bytes
    EXPECT_TRUE(seal_stored_secret(umlauts));
    EXPECT_FALSE(seal_stored_secret(umlauts + "\xc3\xa4"));

}

TEST_F(StoredSecretHome, WithoutThePlatformUuidTheHostKeyPairIsTheKey) {
    StandInIoreg ioreg;
    const auto under_uuid = seal_stored_secret("pin").value();
    ioreg.fail(true);
    log_->clear();
    const auto under_pair = seal_stored_secret("pin");
    ASSERT_TRUE(under_pair) << under_pair.error().message;
    ASSERT_TRUE(under_pair->starts_with("00"));
    EXPECT_NE(*under_pair, under_uuid);
    const OpenedSecret opened = open_stored_secret(*under_pair);
    EXPECT_TRUE(opened.opened);
    EXPECT_EQ(opened.text, "pin");
    EXPECT_EQ(Config::current_key_pair().second.size(), 32u);  // the pair was made for it

    reset_config_state();  // a new process finds the same pair in the host file
    EXPECT_EQ(open_stored_secret(*under_pair).text, "pin");
    EXPECT_FALSE(open_stored_secret(under_uuid).opened);  // sealed under the other key
    EXPECT_EQ(log().find("IOPlatformUUID"), std::string::npos);  // the reader's failure is not logged

    ioreg.fail(false);
    EXPECT_FALSE(open_stored_secret(*under_pair).opened);
    EXPECT_EQ(open_stored_secret(under_uuid).text, "pin");
}

}  // namespace
}  // namespace zub_common

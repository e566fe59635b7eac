#include <gtest/gtest.h>

#include "service/libs/zub_common/src/password_security.h"
#include "service/libs/zub_common/tests/log_capture.h"
#include "service/libs/zub_common/tests/stand_in_ioreg.h"

namespace zub_common {
namespace {

using testing::StandInIoreg;

TEST(ReadPlatformUuid, ReadsTheToolsLineAndReportsItsAbsence) {
    StandInIoreg ioreg;
    const auto uuid = read_platform_uuid();
    ASSERT_TRUE(uuid) << uuid.error().message;
    EXPECT_EQ(*uuid, testing::kTestPlatformUuid);

    ioreg.fail(true);
    EXPECT_EQ(read_platform_uuid().error().message,
              "No matching IOPlatformUUID in `ioreg -rd1 -c IOPlatformExpertDevice` command.");

    ::setenv("PATH", "/nonexistent", 1);  // the tool cannot be started at all
    EXPECT_FALSE(read_platform_uuid());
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

    struct Case { std::string why, text; bool opened, needs_store; std::string plain; };
    const Case cases[] = {
        {"ours", *sealed, true, false, "123456"},
        {"two characters are no stored secret", "00", false, true, "00"},
        {"not Base64", "00@@@@", false, true, "00@@@@"},
        {"sealed on another machine", *elsewhere, false, true, *elsewhere},
        {"a plain value", "hunter2", false, true, "hunter2"},
        {"empty", "", false, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const OpenedSecret opened = open_stored_secret(c.text);
        EXPECT_EQ(opened.opened, c.opened);
        EXPECT_EQ(opened.needs_store, c.needs_store);
        EXPECT_EQ(opened.text, c.plain);
        EXPECT_FALSE(opened.key_unavailable);
    }
    EXPECT_TRUE(open_stored_secret(*sealed, "01").needs_store);  // an older version asks to be renewed
}

TEST(StoredSecret, SealingRefusesRatherThanLosingOrExposingTheValue) {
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

    ioreg.fail(true);
    EXPECT_FALSE(seal_stored_secret("pin"));  // never stored in the clear
    const OpenedSecret kept = open_stored_secret(*sealed);
    EXPECT_TRUE(kept.key_unavailable);
    EXPECT_FALSE(kept.needs_store);  // and never rewritten from what could not be opened
    EXPECT_EQ(kept.text, *sealed);
    EXPECT_FALSE(seal_stored_secret(*sealed));
}

}  // namespace
}  // namespace zub_common

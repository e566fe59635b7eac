/*
 * Covers the trusted device list from its text form to its sealed field in the configuration file.
 * The first tests check expiry and parsing on plain values. The fixture tests store, read, remove
 * and clear devices, then compare what trusted_devices() returns with what is on disk, since a
 * cached list could hide a field that was not rewritten. The fixture gives each of them a new HOME
 * and a replacement for ioreg whose failure can be switched on.
 */
#include <gtest/gtest.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/password_security.h"
#include "service/libs/zub_common/src/trusted_devices.h"
#include "service/test_support/stand_in_ioreg.h"
#include "service/test_support/temp_home.h"

namespace zub_common {
namespace {

// Wall-clock milliseconds, the scale on which device times are compared, so entries stamped with
// it count as new.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class TrustedDevices : public testing::TempHome {
protected:
    // Reads the field from the file and not from memory, so a change that never reached the disk
    // shows up. The value is still sealed; open_stored_secret gives the text.
    std::string stored_field() const {
        return config2_from_toml(read_file(folder() / "Velto2.toml")).value().record.trusted_devices;
    }
    testing::StandInIoreg ioreg_;
};

TEST(TrustedDeviceExpiry, KeepsExactlyNinetyDays) {
    const std::int64_t now = 100 * kTrustedDeviceLifetimeMs;
    const std::vector<TrustedDevice> devices = {
        {{1}, now - kTrustedDeviceLifetimeMs, "exactly", "", ""},
        {{2}, now - kTrustedDeviceLifetimeMs - 1, "older", "", ""},
        {{3}, now, "new", "", ""},
    };
    // The limit is inclusive: an age equal to the lifetime is kept, and one millisecond more is
    // dropped. The remaining entries keep their order.
    const auto kept = without_expired(devices, now);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].id, "exactly");
    EXPECT_EQ(kept[1].id, "new");
}

TEST(ParseTrustedDevices, NeedsEveryMemberOnce) {
    using namespace std::string_view_literals;
    struct Case { std::string_view why, text; bool readable; };
    // The last case needs the sv suffix: it keeps all six characters, while a plain literal would
    // end at the NUL and be read as the valid list "[]".
    const Case cases[] = {
        {"complete", R"([{"hwid":[1,2],"time":5,"id":"a","name":"b","platform":"c"}])", true},
        {"as a list", R"([[[1,2],5,"a","b","c"]])", true},
        {"an extra member is ignored", R"([{"hwid":[],"time":5,"id":"a","name":"b","platform":"c","note":"x"}])", true},
        {"no platform", R"([{"hwid":[1],"time":5,"id":"a","name":"b"}])", false},
        {"time as text", R"([{"hwid":[1],"time":"5","id":"a","name":"b","platform":"c"}])", false},
        {"a member twice", R"([{"hwid":[1],"time":5,"time":6,"id":"a","name":"b","platform":"c"}])", false},
        {"not a list", R"({})", false},
        {"a NUL and more after the list", "[]\0[1]"sv, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parse_trusted_devices(c.text).has_value(), c.readable);
    }
    // Index 2 is the case with the extra member, so new cases belong after it. Reading and writing
    // again must drop that member.
    const auto extra = parse_trusted_devices(cases[2].text);
    EXPECT_EQ(write_trusted_devices(*extra).find("note"), std::string::npos);
}

TEST_F(TrustedDevices, AreStoredSealedAndExpiredOnesDropOutAtTheNextRead) {
    EXPECT_TRUE(trusted_devices().empty());
    const std::vector<TrustedDevice> devices = {{{1, 2}, now_ms(), "kept", "n", "p"}};
    store_trusted_devices(devices);
    EXPECT_TRUE(stored_field().starts_with("00"));
    // Opening the sealed field must give exactly the text that the writer produces for the same
    // devices.
    EXPECT_EQ(open_stored_secret(stored_field()).text, write_trusted_devices(devices));

    // An entry stored long ago is dropped when the list is read again, and the field rewritten.
    std::vector<TrustedDevice> with_old = devices;
    // A time of 1 is one millisecond after the epoch, long past the lifetime.
    with_old.push_back({{9}, 1, "old", "n", "p"});
    (void)update_config2_file([&](Config2 &config) {
        // Seals the list and writes the field directly, so the expired entry gets into the file
        // without passing through store_trusted_devices.
        config.trusted_devices = seal_stored_secret(write_trusted_devices(with_old), "00", kMaxTrustedDevicesText).value();
    });
    // Without this the next read could be answered from the list cached earlier, and the expired
    // entry would not be met.
    forget_cached_trusted_devices();
    EXPECT_EQ(trusted_devices(), devices);
    EXPECT_EQ(open_stored_secret(stored_field()).text, write_trusted_devices(devices));
}

TEST_F(TrustedDevices, RemovingAndClearingRewriteTheField) {
    store_trusted_devices({{{1}, now_ms(), "a", "", ""}, {{2}, now_ms(), "b", "", ""}});
    remove_trusted_devices({{7}});  // no match, still rewritten
    EXPECT_EQ(trusted_devices().size(), 2u);
    remove_trusted_devices({{1}});
    ASSERT_EQ(trusted_devices().size(), 1u);
    EXPECT_EQ(trusted_devices()[0].id, "b");
    clear_trusted_devices();
    EXPECT_EQ(open_stored_secret(stored_field()).text, "[]");
    EXPECT_EQ(trusted_devices_bytes(), "[]");
}

TEST_F(TrustedDevices, ClearingRevokesWhateverTheKeyState) {
    store_trusted_devices({{{1}, now_ms(), "a", "", ""}});
    // The sealed list that still holds the device. Both rounds compare with it, so the field must
    // differ from it whether or not the UUID can be read.
    const std::string before = stored_field();
    for (const bool uuid_readable : {false, true}) {
        SCOPED_TRACE(uuid_readable);
        ioreg_.fail(!uuid_readable);
        clear_trusted_devices();
        EXPECT_TRUE(trusted_devices().empty());
        EXPECT_NE(stored_field(), before);
        // Drops the state held in memory, so the checks below depend on what clearing wrote to the
        // file.
        reset_config_state();  // and in the file, for the next process
        // Set again after the reset, so the list is read back under the same condition in which it
        // was cleared.
        ioreg_.fail(!uuid_readable);
        EXPECT_TRUE(trusted_devices().empty());
        EXPECT_EQ(open_stored_secret(stored_field()).text, "[]");
    }
}

TEST_F(TrustedDevices, ARevokingSyncIsSeenAtOnce) {
    store_trusted_devices({{{1}, now_ms(), "a", "", ""}});
    // The list has been read once by now, so a cached copy could hide the change that the sync
    // brings.
    ASSERT_EQ(trusted_devices().size(), 1u);
    // Starting from a snapshot leaves the other fields as they are; the sync differs in the device
    // list.
    Config2 synced = Config2::snapshot();
    synced.trusted_devices = seal_stored_secret("[]", "00", kMaxTrustedDevicesText).value();
    ASSERT_TRUE(Config2::apply_sync(synced));
    EXPECT_TRUE(trusted_devices().empty());
}

}  // namespace
}  // namespace zub_common

#include <gtest/gtest.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/password_security.h"
#include "service/libs/zub_common/src/service_settings.h"
#include "service/libs/zub_common/src/velto_endpoints.h"
#include "service/test_support/stand_in_ioreg.h"
#include "service/test_support/temp_home.h"

namespace zub_common {
namespace {

class ServiceSettings : public testing::TempHome {
protected:
    std::filesystem::path file() const { return folder() / "Velto2.toml"; }
    // Parses the file itself and goes round the values held in memory. Secrets come back as their
    // sealed text, and value() does not let a file that fails to parse pass unnoticed.
    Config2 on_disk() const { return config2_from_toml(read_file(file())).value().record; }
    testing::StandInIoreg ioreg_;
};

TEST_F(ServiceSettings, SerialNeverReadsBelowThree) {
    // The floor applies on reading: a stored 0 or -5 reads as 3, while 4 reads as 4.
    for (const auto &[stored, read] : {std::pair{0, 3}, std::pair{3, 3}, std::pair{4, 4}, std::pair{-5, 3}}) {
        Config2::set_serial(stored);
        EXPECT_EQ(Config2::current_serial(), read) << stored;
    }
}

TEST_F(ServiceSettings, SettersWriteOnlyChanges) {
    Config2::set_nat_type(2);
    const std::string first = read_file(file());
    // The added comment is a marker: it survives only if setting the same value again leaves the
    // file alone.
    write_file(file(), first + "# a comment that a rewrite would drop\n");
    Config2::set_nat_type(2);
    EXPECT_NE(read_file(file()).find("# a comment"), std::string::npos);
    EXPECT_EQ(Config2::current_nat_type(), 2);
}

TEST_F(ServiceSettings, SecretsAreSealedInTheFileAndTooLongOnesRefused) {
    ASSERT_TRUE(Config2::set_unlock_pin(std::string(128, '7')));
    EXPECT_TRUE(on_disk().unlock_pin.starts_with("00"));
    EXPECT_EQ(Config2::current_unlock_pin(), std::string(128, '7'));
    // One character over the limit of 128 is refused, and the PIN set before stays in force.
    EXPECT_FALSE(Config2::set_unlock_pin(std::string(129, '7')));
    EXPECT_EQ(Config2::current_unlock_pin(), std::string(128, '7'));

    ASSERT_TRUE(Config::set_socks(Socks5Server{"socks5://h:1", "u", "proxy pw"}));
    EXPECT_EQ(open_stored_secret(on_disk().socks->password).text, "proxy pw");
    // Drops the values in memory, so the getters below have to open what the file holds.
    reset_config_state();
    EXPECT_EQ(Config::socks()->password, "proxy pw");
    EXPECT_EQ(Config2::current_unlock_pin(), std::string(128, '7'));

    ioreg_.fail(true);  // without the platform UUID the PIN is sealed under the host key pair
    reset_config_state();
    ASSERT_TRUE(Config2::set_unlock_pin("2468"));
    EXPECT_EQ(read_file(file()).find("2468"), std::string::npos);
    EXPECT_EQ(open_stored_secret(on_disk().unlock_pin).text, "2468");
    reset_config_state();
    EXPECT_EQ(Config2::current_unlock_pin(), "2468");
}

TEST_F(ServiceSettings, SecretsSealedUnderTheOtherKeyAreKeptAsStored) {
    ASSERT_TRUE(Config2::set_unlock_pin("2468"));
    ASSERT_TRUE(Config::set_socks(Socks5Server{"socks5://h:1", "u", "proxy pw"}));
    // Keeps the sealed text for comparison: after the failed opening and the saves below, the file
    // must hold these same strings.
    const Config2 sealed = on_disk();

    ioreg_.fail(true);  // the UUID cannot be read for a while: the host key pair is the key
    reset_config_state();
    log_->clear();
    EXPECT_EQ(Config2::current_unlock_pin(), std::nullopt);
    EXPECT_EQ(Config::socks()->password, "");
    Config2::set_nat_type(2);  // a save while the values cannot be opened
    // The snapshot is taken while neither secret can be opened. Writing the empty values the
    // getters show would lose both secrets for good, so the save has to carry the sealed text
    // over.
    Config2::save(Config2::snapshot());
    EXPECT_EQ(on_disk().unlock_pin, sealed.unlock_pin);
    EXPECT_EQ(on_disk().socks->password, sealed.socks->password);
    // The values were needed several times since the log was cleared, yet each secret may be
    // reported just once, and without its text.
    for (const char *field : {"unlock PIN", "proxy password"}) {
        const std::string line = fmt::format("The stored {} does not open", field);
        const std::size_t first = log().find(line);
        EXPECT_NE(first, std::string::npos) << log();
        EXPECT_EQ(log().find(line, first + 1), std::string::npos) << "once only:\n" << log();
    }
    EXPECT_EQ(log().find("2468"), std::string::npos);

    ioreg_.fail(false);
    reset_config_state();
    EXPECT_EQ(Config2::current_unlock_pin(), "2468");
    EXPECT_EQ(Config::socks()->password, "proxy pw");
    EXPECT_EQ(Config2::current_nat_type(), 2);
}

TEST_F(ServiceSettings, APlainPinFromAnOlderVersionIsSealedAtFirstUse) {
    write_file(file(), "unlock_pin = \"4321\"\n");
    EXPECT_EQ(Config2::current_unlock_pin(), "4321");
    // The getter call above has already rewritten the file. The opened flag is checked as well as
    // the text, because the text alone would not show that the value had been sealed.
    EXPECT_EQ(open_stored_secret(on_disk().unlock_pin).text, "4321");
    EXPECT_TRUE(open_stored_secret(on_disk().unlock_pin).opened);
}

TEST_F(ServiceSettings, RemovingAnAbsentOptionWritesNoFile) {
    Config::set_option("whitelist", "");
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ServiceSettings, ProxyComesFromOverrideStoredOrDefault) {
    DEFAULT_SETTINGS_MAP.set("proxy-url", "http://default:1");
    DEFAULT_SETTINGS_MAP.set("proxy-username", "");
    DEFAULT_SETTINGS_MAP.set("proxy-password", "");
    EXPECT_EQ(Config::socks(), (Socks5Server{"http://default:1", "", ""}));
    ASSERT_TRUE(Config::set_socks(Socks5Server{"http://default:1", "", ""}));  // the default: not stored
    // The file may be absent here, so its existence is tested before on_disk() parses it.
    EXPECT_FALSE(std::filesystem::exists(file()) && on_disk().socks);
    ASSERT_TRUE(Config::set_socks(Socks5Server{"http://mine:2", "", ""}));
    EXPECT_EQ(Config::socks()->proxy, "http://mine:2");
    OVERRIDE_SETTINGS_MAP.set("proxy-url", "http://fixed:3");
    EXPECT_EQ(Config::socks()->proxy, "http://fixed:3");
    // With an override in place the call reports success but changes nothing, so the stored proxy
    // is still there for when the override goes.
    ASSERT_TRUE(Config::set_socks(std::nullopt));  // ignored while fixed
    EXPECT_EQ(on_disk().socks->proxy, "http://mine:2");
}

TEST_F(ServiceSettings, SyncIgnoresTheOrderOfOptions) {
    Config::set_option("b", "2");
    Config::set_option("a", "1");
    Config2 synced = Config2::snapshot();
    // The same two options in the opposite order to the one they were set in: this counts as no
    // change, and apply_sync returns false.
    synced.options = {{"a", "1"}, {"b", "2"}};
    EXPECT_FALSE(Config2::apply_sync(synced));
    synced.nat_type = 3;
    EXPECT_TRUE(Config2::apply_sync(synced));
    EXPECT_EQ(on_disk().nat_type, 3);
}

TEST_F(ServiceSettings, ASyncThatCannotBeStoredIsNotReportedAsApplied) {
    Config2 synced = Config2::snapshot();
    std::filesystem::create_directories(file());  // the file's place is taken: no write can succeed
    synced.nat_type = 2;
    EXPECT_FALSE(Config2::apply_sync(synced));
    EXPECT_EQ(Config2::current_nat_type(), 2);  // in force for this run all the same
    EXPECT_NE(log().find("Failed to store 2 config: "), std::string::npos);
}

TEST_F(ServiceSettings, TheFastestServerWithAPositiveLatencyIsKept) {
    update_server_latency("a.example", -1);
    update_server_latency("b.example", 0);
    // Latencies of -1 and 0 do not count as measurements, so no server has been chosen yet.
    EXPECT_EQ(Config2::snapshot().rendezvous_server, "");
    update_server_latency("c.example", 30);
    update_server_latency("d.example", 20);
    EXPECT_EQ(on_disk().rendezvous_server, "d.example");
    EXPECT_EQ(Config::rendezvous_server(), "d.example:21116");
    // Forgets the best latency so far. Without this, 30 would lose to the 20 of d.example and the
    // choice would not move.
    reset_online_latency();
    update_server_latency("c.example", 30);
    EXPECT_EQ(on_disk().rendezvous_server, "c.example");
}

TEST_F(ServiceSettings, TheServerListIsUsedFromSerialFourOn) {
    Config::set_option("rendezvous-servers", "a.example,nodot,b.example");
    Config2::set_serial(3);
    // At serial 3 the stored list is passed over for the default host. At 4 it is used, less the
    // entry without a dot.
    EXPECT_EQ(Config::rendezvous_servers(), std::vector<std::string>{std::string(DEFAULT_RENDEZVOUS_HOST)});
    Config2::set_serial(4);
    EXPECT_EQ(Config::rendezvous_servers(), (std::vector<std::string>{"a.example", "b.example"}));
    // A custom server replaces the whole list and keeps its own port, here 5 and not 21116.
    Config::set_option("custom-rendezvous-server", "mine.example:5");
    EXPECT_EQ(Config::rendezvous_servers(), std::vector<std::string>{"mine.example:5"});
    EXPECT_EQ(Config::rendezvous_server(), "mine.example:5");
}

}  // namespace
}  // namespace zub_common

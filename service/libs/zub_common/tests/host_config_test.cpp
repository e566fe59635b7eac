#include <gtest/gtest.h>
#include <sodium.h>
#include <thread>

#include "platform/macos/system.h"
#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/credentials.h"
#include "service/libs/zub_common/src/host_config.h"
#include "service/libs/zub_common/src/password_security.h"
#include "service/libs/zub_common/src/trusted_devices.h"
#include "service/test_support/stand_in_ioreg.h"
#include "service/test_support/temp_home.h"

namespace zub_common {
namespace {

class HostConfig : public testing::TempHome {
protected:
    std::filesystem::path file() const { return folder() / "Velto.toml"; }
    Config on_disk() const {
        const auto read = config_from_toml(read_file(file()));
        return read ? read->record : Config{};
    }
    // A new process: everything in memory is forgotten, the files stay.
    void restart() {
        reset_config_state();
        use_host_name_as_id();
    }
    // IDs from the host name, so the tests do not depend on this machine's network interfaces.
    static void use_host_name_as_id() { BUILTIN_SETTINGS_MAP.set("allow-hostname-as-id", "Y"); }
    void SetUp() override {
        TempHome::SetUp();
        use_host_name_as_id();
    }
    testing::StandInIoreg ioreg_;
};

TEST(DeviceIdFromLinkAddress, KeepsTheLow29BitsOfTheLastFourBytes) {
    struct Case { std::vector<unsigned char> address; std::optional<std::string> id; };
    const Case cases[] = {
        {{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, std::to_string(0x2c3d4e5fu & 0x1fffffffu)},
        {{0, 0, 0xff, 0xff, 0xff, 0xff}, "536870911"},
        {{0, 0, 0, 0, 0, 0}, std::nullopt},  // no address at all
        {{1, 2, 3, 4, 5}, std::nullopt},     // not six bytes
    };
    for (const Case &c : cases) EXPECT_EQ(device_id_from_link_address(c.address), c.id);
}

TEST_F(HostConfig, HostNameServesAsIdWhenTheBuildAsksForIt) {
    std::string expected = platform::macos::host_name().value();
    for (char &c : expected)
        if (c == ' ') c = '-';
    EXPECT_EQ(generate_device_id(), expected);
}

TEST_F(HostConfig, IdIsStableAcrossRunsAndStoredOnlySealed) {
    const std::string id = Config::current_id();
    ASSERT_FALSE(id.empty());
    restart();
    EXPECT_EQ(Config::current_id(), id);
    const std::string text = read_file(file());
    EXPECT_NE(text.find("enc_id = \"00"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nid ="), std::string::npos) << text;
    EXPECT_FALSE(text.starts_with("id ="));
    EXPECT_EQ(open_stored_secret(on_disk().enc_id).text, id);
}

TEST_F(HostConfig, APlainIdIsAcceptedAndSealed) {
    write_file(file(), "id = \"123456789\"\n");
    EXPECT_EQ(Config::current_id(), "123456789");
    EXPECT_EQ(on_disk().id, "");
    EXPECT_EQ(open_stored_secret(on_disk().enc_id).text, "123456789");
}

TEST_F(HostConfig, IdAndPasswordSealedUnderTheOtherKeyAreKeptAsStored) {
    const std::string id = Config::current_id();
    ASSERT_FALSE(id.empty());
    Config copy = Config::snapshot();
    copy.password = "old pass";
    ASSERT_TRUE(Config::save(copy, true));
    const Config sealed = on_disk();

    ioreg_.fail(true);  // the UUID cannot be read for a while: the host key pair is the key
    restart();
    EXPECT_EQ(Config::current_id(), "");  // unavailable, and never replaced by a new one
    EXPECT_EQ(Config::permanent_password(), "");
    EXPECT_NE(log().find("The stored device ID does not open"), std::string::npos) << log();
    EXPECT_NE(log().find("The stored host password does not open"), std::string::npos) << log();
    Config::set_key_confirmed(true);        // a plain save
    ASSERT_TRUE(Config::save(Config::snapshot(), true));  // and a forced one, as a sync makes
    EXPECT_EQ(on_disk().enc_id, sealed.enc_id);
    EXPECT_EQ(on_disk().password, sealed.password);

    ioreg_.fail(false);
    restart();
    EXPECT_EQ(Config::current_id(), id);
    EXPECT_EQ(Config::permanent_password(), "old pass");
    EXPECT_TRUE(Config::current_key_confirmed());
}

TEST_F(HostConfig, APlainIdThatIsASealedTextIsReplaced) {
    const std::string sealed = seal_stored_secret("42").value();
    write_file(file(), fmt::format("id = \"{}\"\n", sealed));
    const std::string id = Config::current_id();
    EXPECT_NE(id, sealed);
    EXPECT_NE(id, "42");
    EXPECT_FALSE(id.empty());
}

TEST_F(HostConfig, WithoutThePlatformUuidTheIdIsSealedUnderTheKeyPair) {
    ioreg_.fail(true);
    const std::string id = Config::current_id();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(Config::set_permanent_password("pw"));
    wait_for_background_saves();
    EXPECT_TRUE(on_disk().enc_id.starts_with("00"));
    EXPECT_EQ(on_disk().id, "");
    restart();
    EXPECT_EQ(Config::current_id(), id);  // read back, not made up again
    EXPECT_EQ(log().find("could not be opened"), std::string::npos);
}

TEST_F(HostConfig, KeyPairIsMadeOnceAndStored) {
    const KeyPair pair = Config::current_key_pair();
    EXPECT_EQ(pair.first.size(), 64u);
    EXPECT_EQ(pair.second.size(), 32u);
    EXPECT_EQ(Config::current_key_pair(), pair);
    wait_for_background_saves();
    EXPECT_EQ(on_disk().key_pair, pair);
    restart();
    EXPECT_EQ(Config::current_key_pair(), pair);
}

// Without the platform UUID the host key pair is the sealing key. The pair this process
// makes is stored by a thread of its own once that gets the record's lock; a push landing
// before that store, or a copy fetched before it, must leave every sealed value opening
// at the next start under the pair the file then holds.
TEST_F(HostConfig, APushAroundTheKeyPairsBackgroundSaveKeepsEverySealedValueOpen) {
    enum class Order { PushFirst, SealsFirst, Together };
    struct Case {
        std::string_view why;
        Order order;
        bool brings_pair;
        bool uuid_readable = false;  // the UUID, not the pair, seals
    };
    const Case cases[] = {
        // The push is the record's first use: the pair is made inside it, and the save of
        // that pair waits for the push to let go of the record.
        {"a pushed pair lands before the made pair is stored", Order::PushFirst, true},
        // The core's copy fetched before the store holds no pair.
        {"a copy without a pair lands after the made pair is stored", Order::SealsFirst, false},
        // The core's copy from before this service made any pair, as the record's first use:
        // nothing may make a pair only to find the copy's differs.
        {"a copy without a pair is the record's first use", Order::PushFirst, false, false},
        {"a copy without a pair is the record's first use, the UUID readable", Order::PushFirst, false, true},
        {"a pushed pair lands while another thread seals the settings", Order::Together, true},
    };
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::vector<TrustedDevice> devices{{{1, 2, 3}, now, "987654321", "laptop", "Linux"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ioreg_.fail(!c.uuid_readable);
        std::filesystem::remove_all(folder());
        restart();
        log_->clear();
        std::vector<std::uint8_t> secret(crypto_sign_SECRETKEYBYTES), public_key(crypto_sign_PUBLICKEYBYTES);
        crypto_sign_keypair(public_key.data(), secret.data());
        const KeyPair pushed_pair{secret, public_key};
        const auto seal_the_settings = [&] {
            EXPECT_TRUE(Config2::set_unlock_pin("2468"));
            EXPECT_TRUE(Config::set_socks(Socks5Server{"socks5://h:1", "u", "proxy pw"}));
            store_trusted_devices(devices);
        };
        const auto push = [&](Config copy) {
            copy.id = "123456789";
            copy.password = "pushed password";
            copy.key_pair = c.brings_pair ? pushed_pair : KeyPair{};
            EXPECT_TRUE(Config::apply_sync(std::move(copy)));
        };
        switch (c.order) {
        case Order::PushFirst:
            push(Config{});
            seal_the_settings();
            break;
        case Order::SealsFirst:
            seal_the_settings();
            wait_for_background_saves();
            push(Config::snapshot());
            break;
        case Order::Together: {
            std::thread sealer(seal_the_settings);
            push(Config{});
            sealer.join();
            break;
        }
        }
        wait_for_background_saves();
        const KeyPair in_use = Config::current_key_pair();
        wait_for_background_saves();  // a pair nothing asked for before is made and stored only now
        EXPECT_FALSE(in_use.first.empty());
        EXPECT_EQ(in_use, c.brings_pair ? pushed_pair : on_disk().key_pair);

        restart();
        EXPECT_EQ(Config::current_key_pair(), in_use);
        EXPECT_EQ(Config::current_id(), "123456789");
        EXPECT_EQ(Config::permanent_password(), "pushed password");
        EXPECT_EQ(Config2::current_unlock_pin(), "2468");
        EXPECT_EQ(Config::socks().value_or(Socks5Server{}).password, "proxy pw");
        EXPECT_EQ(trusted_devices(), devices);
        EXPECT_EQ(log().find("does not open"), std::string::npos) << log();
    }
}

TEST_F(HostConfig, ClearingTheKeyConfirmationEmptiesTheFlags) {
    Config synced = Config::snapshot();  // the first use gives the device its ID and file
    const std::string first = read_file(file());
    Config::set_key_confirmed(false);  // the current value: nothing is written
    EXPECT_EQ(read_file(file()), first);
    synced.key_confirmed = true;
    synced.keys_confirmed = {{"a", true}};
    ASSERT_TRUE(Config::apply_sync(synced));
    EXPECT_EQ(on_disk().keys_confirmed.size(), 1u);
    Config::set_key_confirmed(false);
    EXPECT_FALSE(on_disk().key_confirmed);
    EXPECT_TRUE(on_disk().keys_confirmed.empty());
}

TEST_F(HostConfig, SyncReplacesTheRecordButNeverACredentialByPlainText) {
    const Config first = Config::snapshot();
    const std::string text = read_file(file());
    EXPECT_FALSE(Config::apply_sync(first));  // equal: nothing written
    EXPECT_EQ(read_file(file()), text);
    ASSERT_TRUE(Config::set_permanent_password("first password"));
    const Config held = Config::snapshot();
    Config synced = held;
    synced.password = "plain from the core";
    synced.salt = "other";
    EXPECT_FALSE(Config::apply_sync(synced));  // the credential is kept, and then nothing differs
    EXPECT_EQ(Config::snapshot().password, held.password);
    synced.key_confirmed = true;
    EXPECT_TRUE(Config::apply_sync(synced));
    EXPECT_EQ(on_disk().password, held.password);
    EXPECT_TRUE(on_disk().key_confirmed);
}

TEST_F(HostConfig, UnforcedSavesKeepThePasswordAndSaltOnDisk) {
    write_file(file(), "password = \"velto-credential-v1:x\"\nsalt = \"disk\"\n");
    Config copy;
    copy.password = "memory";
    copy.salt = "mine";
    copy.key_confirmed = true;
    ASSERT_TRUE(Config::save(copy, false));
    EXPECT_EQ(on_disk().password, "velto-credential-v1:x");
    EXPECT_EQ(on_disk().salt, "disk");
    EXPECT_TRUE(on_disk().key_confirmed);

    write_file(file(), "salt = [\n");
    EXPECT_EQ(Config::save(copy, false).error().message, "host configuration unreadable; unchanged");
    EXPECT_EQ(read_file(file()), "salt = [\n");
    ASSERT_TRUE(Config::save(copy, true));
    EXPECT_EQ(open_stored_secret(on_disk().password).text, "memory");  // forced, and sealed
}

TEST(ConfigJson, WritesTheSynchronisationFormAndReadsBothForms) {
    Config config;
    config.enc_id = "00x";
    config.key_pair = {{1, 2}, {3}};
    config.keys_confirmed = {{"k", true}};
    EXPECT_EQ(config_to_json(config).dump(),
              R"({"enc_id":"00x","password":"","salt":"","key_pair":[[1,2],[3]],"key_confirmed":false,"keys_confirmed":{"k":true}})");
    config.id = "7";
    const auto back = config_from_json(config_to_json(config));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, config);
    const auto listed = config_from_json(nlohmann::ordered_json::parse(R"(["7","00x","","",[[1,2],[3]],false,{"k":true}])"));
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, config);
}

}  // namespace
}  // namespace zub_common

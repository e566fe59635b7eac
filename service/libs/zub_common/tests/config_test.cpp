/*
 * Exercises the options from setter to file: Config and LocalConfig save to TOML files in a
 * temporary home, and the tests check both what the getters answer and what the files hold. A
 * value is looked up in layers, with the override map before the stored value and the default map
 * last, and as a rule only what differs from the default is stored. Other tests cover several
 * processes saving at once and files that are damaged or partly readable. The maps and the loaded
 * configuration are shared by the whole process, so the order of steps within a test matters.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/tls.h"
#include "service/libs/zub_common/src/velto_endpoints.h"
#include "service/test_support/temp_home.h"

namespace zub_common {
namespace {

using ServiceOptions = testing::TempHome;
using LocalOptions = testing::TempHome;
using ConfigLoad = testing::TempHome;

// Parses the file itself instead of asking Config, so a value that exists only in memory is not
// mistaken for a saved one. An unreadable file gives an "unreadable" entry with the parser's
// message, which makes the comparison fail and show the cause.
OptionValues stored_service_options(const std::filesystem::path &file) {
    const auto read = config2_from_toml(testing::TempHome::read_file(file));
    return read ? read->record.options : OptionValues{{"unreadable", read.error().message}};
}

// The same check for the local file, which has its own record and reader.
OptionValues stored_local_options(const std::filesystem::path &file) {
    const auto read = local_config_from_toml(testing::TempHome::read_file(file));
    return read ? read->record.options : OptionValues{{"unreadable", read.error().message}};
}

// Runs `work` in `count` child processes that start together, and waits for all of them.
void in_processes(int count, const std::function<void(int)> &work) {
    // The pipe is a starting gate. Nothing is ever written to it: each child blocks in read until
    // the last write end is closed, which the parent does only after all forks, so the children's
    // work overlaps.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child drops its copy of the write end before reading; while it held one itself, the
        // read would never see the end of the pipe.
        if (pid == 0) {
            ::close(go[1]);
            char byte;
            (void)!::read(go[0], &byte, 1);  // returns when the parent closes its end
            // The child then leaves through _exit, which runs no destructors or exit handlers, so
            // it neither tears down the parent's fixture nor goes on with the tests.
            work(i);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal has not exited normally, so it fails the test just as a
        // non-zero status does.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(ServiceOptions, StoreOnlyWhatDiffersFromTheDefault) {
    install_builtin_defaults();
    const auto file = folder() / "Velto2.toml";
    // Nothing has been set yet, so this answer comes from the installed defaults. approve_mode
    // gives 1 for "password" and, further down, 2 for "click".
    EXPECT_EQ(Config::option("approve-mode"), "password");
    EXPECT_EQ(approve_mode(), 1);

    Config::set_option("approve-mode", "click");
    EXPECT_EQ(stored_service_options(file), (OptionValues{{"approve-mode", "click"}}));
    EXPECT_EQ(approve_mode(), 2);
    Config::set_option("approve-mode", "password");  // back to the default: the key goes
    EXPECT_EQ(stored_service_options(file), OptionValues{});

    Config::set_option("allow-auto-record-incoming", "Y");  // equal to the default and still kept
    Config::set_option("key", "");                          // an empty "key" is a value of its own
    Config::set_option("whitelist", "1.2.3.4");
    Config::set_option("whitelist", "");  // empty removes
    EXPECT_EQ(stored_service_options(file), (OptionValues{{"allow-auto-record-incoming", "Y"}, {"key", ""}}));

    // The override decides what is read, both singly and in the full map, and the "Y" set against
    // it does not reach the file either.
    OVERRIDE_SETTINGS_MAP.set("enable-abr", "N");
    Config::set_option("enable-abr", "Y");
    EXPECT_EQ(Config::option("enable-abr"), "N");
    EXPECT_FALSE(stored_service_options(file).contains("enable-abr"));
    EXPECT_EQ(Config::options().at("enable-abr"), "N");
}

TEST_F(ServiceOptions, ReadAndDerivedValuesFollowTheMaps) {
    // With nothing set the method is 2; the stored option below turns it into 1.
    EXPECT_EQ(verification_method(), 2);
    Config::set_option("verification-method", "use-permanent-password");
    EXPECT_EQ(verification_method(), 1);
    EXPECT_FALSE(allow_websocket());
    // The default map is changed after a first read, so the derived value must be worked out at
    // each call and not be kept.
    DEFAULT_SETTINGS_MAP.set("allow-websocket", "Y");
    EXPECT_TRUE(allow_websocket());
    EXPECT_EQ(Config::rendezvous_server(), fmt::format("{}:{}", DEFAULT_RENDEZVOUS_HOST, RENDEZVOUS_PORT));
    // The setter normalises the value on its way in: the blanks go and the legacy host becomes the
    // current one.
    Config::set_option("custom-rendezvous-server", fmt::format(" {} ", LEGACY_SERVICE_HOST));
    EXPECT_EQ(Config::option("custom-rendezvous-server"), std::string(DEFAULT_RENDEZVOUS_HOST));
}

TEST_F(ServiceOptions, ForcedPasswordApprovalIsStoredAtEveryStart) {
    // Both maps start out against the forced value, so the test notices if either is not
    // rewritten. The file must then hold "password" although it equals the new default, a case in
    // which set_option would have dropped the key.
    DEFAULT_SETTINGS_MAP.set("approve-mode", "click");
    OVERRIDE_SETTINGS_MAP.set("approve-mode", "click");
    force_password_approve_mode();
    EXPECT_EQ(DEFAULT_SETTINGS_MAP.get("approve-mode"), "password");
    EXPECT_EQ(OVERRIDE_SETTINGS_MAP.get("approve-mode"), "password");
    EXPECT_EQ(stored_service_options(folder() / "Velto2.toml").at("approve-mode"), "password");
}

TEST_F(ServiceOptions, RecordingOptionsAreMigratedIntoTheFiles) {
    install_builtin_defaults();
    migrate_recording_options();
    // Each option goes to its own file, the incoming one to the service settings and the outgoing
    // one to the local settings.
    EXPECT_EQ(stored_service_options(folder() / "Velto2.toml").at("allow-auto-record-incoming"), "Y");
    EXPECT_EQ(stored_local_options(folder() / "Velto_local.toml").at("allow-auto-record-outgoing"), "N");
}

TEST_F(ServiceOptions, ConcurrentProcessesKeepEachOthersKeys) {
    // A process that saved only its own copy of the options would wipe out what the others had
    // written meanwhile. Each child uses its own key, so a lost save shows up as a missing one.
    in_processes(4, [](int i) { Config::set_option(fmt::format("custom-{}", i), "Y"); });
    const OptionValues stored = stored_service_options(folder() / "Velto2.toml");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(stored.contains(fmt::format("custom-{}", i))) << i;
}

TEST_F(ServiceOptions, AWrongTypedEntryIsKeptInABackupOnceAndSavesGoOn) {
    struct Case {
        std::string file;
        std::function<void(std::string, std::string)> set;
        std::function<std::string(std::string_view)> get;
        std::function<OptionValues(const std::filesystem::path &)> stored;
    };
    // Both kinds of settings go through the same steps, by way of their setters, getters and file
    // readers.
    const Case cases[] = {
        {"Velto2.toml", Config::set_option, Config::option, stored_service_options},
        {"Velto_local.toml", LocalConfig::set_option, LocalConfig::option, stored_local_options},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = folder() / c.file;
        // The file is valid TOML, but 1 is not text, so the entry cannot be held in the options
        // and the next save would lose it. That is why the original is set aside first.
        const std::string original = "[options]\nkept = \"x\"\nbroken = 1\n";
        write_file(file, original);
        EXPECT_EQ(c.get("kept"), "x");  // the other entries are read
        c.set("new", "y");
        EXPECT_EQ(c.stored(file), (OptionValues{{"kept", "x"}, {"new", "y"}}));
        // Appends to the whole name, giving "Velto2.toml.bak"; replace_extension would give
        // "Velto2.bak".
        auto backup = file;
        backup += ".bak";
        EXPECT_EQ(read_file(backup), original);
        EXPECT_NE(log().find("[Config] Kept '" + file.string() + "' as it was in '" + backup.string() +
                             "' (1 entry could not be read (options.broken))"),
                  std::string::npos)
            << log();
        c.set("later", "z");  // nothing more to lose: no second backup
        EXPECT_EQ(c.stored(file).at("later"), "z");
        // Counts every .bak file in the folder, so a second backup under another name would be
        // found too.
        std::vector<std::filesystem::path> backups;
        for (const auto &entry : std::filesystem::directory_iterator(folder()))
            if (entry.path().extension() == ".bak") backups.push_back(entry.path());
        EXPECT_EQ(backups, std::vector<std::filesystem::path>{backup});
        // Both rows use the same folder, so this backup must go before the next row counts.
        std::filesystem::remove(backup);
    }
}

TEST_F(LocalOptions, LangIsAlwaysKoreanAndDefaultsAreNotStored) {
    LocalConfig::set_option("lang", "en");
    // The setter does not refuse "en"; it stores "ko" in its place, as the file shows.
    EXPECT_EQ(LocalConfig::option("lang"), "ko");
    EXPECT_EQ(stored_local_options(folder() / "Velto_local.toml").at("lang"), "ko");
    DEFAULT_LOCAL_MAP.set("theme", "dark");
    LocalConfig::set_option("theme", "dark");
    EXPECT_FALSE(stored_local_options(folder() / "Velto_local.toml").contains("theme"));
    EXPECT_EQ(LocalConfig::option("theme"), "dark");
}

TEST_F(LocalOptions, ConcurrentProcessesKeepEachOthersKeys) {
    in_processes(4, [](int i) { LocalConfig::set_option(fmt::format("key-{}", i), "v"); });
    const OptionValues stored = stored_local_options(folder() / "Velto_local.toml");
    // Exactly four: no key was lost and none was added.
    EXPECT_EQ(stored.size(), 4u);
    // and this process, whose copy was read before, keeps them too
    LocalConfig::set_option("mine", "v");
    // The four keys of the children and the one set here.
    EXPECT_EQ(stored_local_options(folder() / "Velto_local.toml").size(), 5u);
}

TEST_F(LocalOptions, AnUnreadableFileIsLeftAlone) {
    const auto file = folder() / "Velto_local.toml";
    // Neither text is valid TOML: one has a second equals sign after the value, the other gives a
    // key twice. In contrast to the service settings, which are backed up and replaced, the local
    // file is not written at all, so the new option does not reach it.
    for (const std::string_view original : {"remote_id = 1 = 2\n", "remote_id = \"a\"\nremote_id = \"b\"\n"}) {
        SCOPED_TRACE(original);
        write_file(file, original);
        LocalConfig::set_option("theme", "dark");
        EXPECT_EQ(read_file(file), original);
        EXPECT_NE(log().find("Local configuration unreadable; unchanged"), std::string::npos);
    }
}

TEST_F(LocalOptions, PunchOptionsDefaultToOffOnPrivateServers) {
    EXPECT_EQ(local_option_with_punch_default("enable-udp-punch"), "");  // the built-in server is public
    // A server other than the built-in one turns both punch options to "N" as long as they are
    // unset; other keys, such as "theme", keep their plain answer.
    Config::set_option("custom-rendezvous-server", "private.example");
    EXPECT_EQ(local_option_with_punch_default("enable-udp-punch"), "N");
    EXPECT_EQ(local_option_with_punch_default("enable-ipv6-punch"), "N");
    EXPECT_EQ(local_option_with_punch_default("theme"), "");
}

TEST_F(ConfigLoad, LogsWhatItReadAndFallsBackToDefaults) {
    const auto file = folder() / "Velto2.toml";
    EXPECT_EQ(Config2::load_file(), Config2{});
    EXPECT_NE(log().find("[Config] Config file not found, using default: " + file.string()), std::string::npos);

    // The array is never closed, so the whole file fails to parse and the defaults are returned.
    write_file(file, "serial = [1\n");
    EXPECT_EQ(Config2::load_file(), Config2{});
    EXPECT_NE(log().find("[Config] Failed to load config '" + file.string() + "': "), std::string::npos);
    EXPECT_EQ(read_file(file), "serial = [1\n");  // a failed load never writes

    write_file(file, "serial = 9\n");
    EXPECT_EQ(Config2::load_file().serial, 9);
    EXPECT_NE(log().find("[Config] Config loaded successfully from: " + file.string()), std::string::npos);
    EXPECT_NE(log().find("[Config] File exists: true"), std::string::npos);
}

TEST_F(ConfigLoad, ADamagedServiceSettingsFileIsKeptBesideItBeforeTheDefaultsReplaceIt) {
    const auto file = folder() / "Velto2.toml";
    auto backup = file;
    backup += ".bak";
    struct Case { std::string why, text; };
    // The last text gives its length because it contains a zero byte, at which a plain string
    // literal would be cut off.
    const Case cases[] = {
        {"a key given twice", "unlock_pin = \"1\"\nunlock_pin = \"2\"\n"},
        {"cut short", "nat_type = \n"},
        {"garbage", std::string("\x01\xff\x00garbage", 11)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        write_file(file, c.text);
        // The search for a single message below must not find those of the row before.
        log_->clear();
        Config::set_option("approve-mode", "click");
        EXPECT_EQ(stored_service_options(file), (OptionValues{{"approve-mode", "click"}}));
        EXPECT_EQ(read_file(backup), c.text);
        EXPECT_NE(log().find("[Config] Failed to load config '" + file.string() + "': "), std::string::npos);
        const std::string kept = "[Config] Kept '" + file.string() + "' as it was in '" + backup.string();
        EXPECT_NE(log().find(kept), std::string::npos);
        // The first and the last match are the same place, so the message occurs once.
        EXPECT_EQ(log().find(kept), log().rfind(kept));  // once, though the load and the save both met it
        // The next row expects a backup of the same name, and must not be satisfied by this one.
        std::filesystem::remove(backup);
        // The loaded configuration belongs to the process, so it is reset for the next row to
        // begin from its own file.
        reset_config_state();
    }
}

TEST_F(ConfigLoad, ServerAddressesAreNormalisedAndSavedAtFirstUse) {
    const auto file = folder() / "Velto2.toml";
    // Port 1 differs from the default port, which shows that only the host is exchanged and the
    // stored port is kept.
    write_file(file, fmt::format("rendezvous_server = \"{}:1\"\n", LEGACY_SERVICE_HOST));
    // Asking for the address is enough to save the corrected one; no setter is called.
    EXPECT_EQ(Config::rendezvous_server(), fmt::format("{}:1", DEFAULT_RENDEZVOUS_HOST));
    EXPECT_EQ(config2_from_toml(read_file(file))->record.rendezvous_server, fmt::format("{}:1", DEFAULT_RENDEZVOUS_HOST));
}

}  // namespace
}  // namespace zub_common

// The built-in rendezvous host must be the own service domain, or its WebSocket
// address would not be forced to wss.
TEST(BuiltInHosts, RendezvousHostIsTheFirstOwnServiceDomain) {
    EXPECT_EQ(zub_common::DEFAULT_RENDEZVOUS_HOST, zub_common::OWN_SERVICE_DOMAINS.front());
}

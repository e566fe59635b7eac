/*
 * Runs the credential migration on files in a temporary home and checks what ends up on disk. One
 * test covers the full conversion, the other two a migration that must stop and leave the stored
 * data as it was. Failures come back only as a log line, so the tests search the log for its exact
 * reason.
 */
#include <utility>  // Boost 1.74 asio needs std::exchange declared first

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/credentials.h"
#include "service/libs/zub_common/src/registration_list.h"
#include "service/test_support/stand_in_ioreg.h"
#include "service/test_support/temp_home.h"
#include "service/src/host_credentials/host_credentials.h"

namespace rizarureved {
namespace {

using namespace zub_common;

class HostCredentials : public zub_common::testing::TempHome {
protected:
    void run_migration(std::function<void()> before_store = {}) {
        boost::asio::io_context io(1);
        boost::asio::thread_pool workers(2);
        // The coroutine runs on this thread inside io.run() and sends its hashing to the pool. It
        // holds the pool by reference, so the pool must outlive io.run(), which returns when the
        // migration is done.
        boost::asio::co_spawn(io, migrate_host_credentials(workers, std::move(before_store)), boost::asio::detached);
        io.run();
        workers.join();
    }
    std::string stored_list() const {
        // Reads the file rather than the settings in memory, so the tests see what was really
        // saved.
        const auto read = local_config_from_toml(read_file(folder() / "Velto_local.toml"));
        return read->record.options.at(std::string(kRegistrationListKey));
    }
    zub_common::testing::StandInIoreg ioreg_;
};

TEST_F(HostCredentials, TurnsThePermanentAndConnectionPasswordsIntoRecords) {
    write_file(folder() / "Velto.toml", "password = \"host pw\"\n");
    // Both passwords start as plain text, one in the host file and one inside the registration
    // list.
    LocalConfig::set_option(std::string(kRegistrationListKey), R"([{"connectionPassword":"user pw","id":"u"}])");
    run_migration();
    EXPECT_EQ(log().find("deferred"), std::string::npos) << log();
    const Config host = config_from_toml(read_file(folder() / "Velto.toml"))->record;
    // The stored value is now a record and no longer the password, so it is checked by verifying
    // and not by comparing text.
    EXPECT_TRUE(verify_credential(host.password, "host pw"));
    const auto users = parse_registration_list(stored_list());
    ASSERT_TRUE(users);
    const std::string &record = users->at(0).at("connectionPassword");
    EXPECT_TRUE(verify_credential(record, "user pw"));
    EXPECT_EQ(parse_credential(record)->salt, host.salt);  // one salt for the host's records
}

TEST_F(HostCredentials, AConcurrentEditOfTheListDefersTheMigration) {
    const std::string list = R"([{"connectionPassword":"user pw","id":"u"}])";
    const std::string edited = R"([{"connectionPassword":"changed","id":"u"}])";
    LocalConfig::set_option(std::string(kRegistrationListKey), list);
    // The edit comes after the upgraded list was computed from the old one. The store is given
    // that old list as well, notices the difference and refuses, so the newer edit is not
    // overwritten.
    run_migration([&] { LocalConfig::set_option(std::string(kRegistrationListKey), edited); });
    EXPECT_NE(log().find("Credential migration deferred; previous credentials retained: registered users changed; "
                         "reload before saving"),
              std::string::npos)
        << log();
    EXPECT_EQ(stored_list(), edited);
}

TEST_F(HostCredentials, AnUnreadableHostFileStopsIt) {
    // An unclosed array makes the TOML invalid. The migration must stop at this first step and
    // leave the file byte for byte as it was.
    write_file(folder() / "Velto.toml", "password = [\n");
    run_migration();
    EXPECT_NE(log().find("Credential migration deferred; previous credentials retained: host configuration unreadable; "
                         "unchanged"),
              std::string::npos)
        << log();
    EXPECT_EQ(read_file(folder() / "Velto.toml"), "password = [\n");
}

}  // namespace
}  // namespace rizarureved

/*
 * Runs the service's start-up in forked children and judges it from outside, by exit status and by
 * the files it leaves on disk. Closed descriptors, signal handling and log set-up belong to the
 * process, so changing them in a child leaves the test runner as it was. Small lambdas take the
 * IPC server's place: one stops the runtime, one fails, one runs until a signal arrives. Logs,
 * settings and backups are read only once the child has been waited for, so its writes are done by
 * then.
 */
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/log.h"
#include "service/test_support/temp_home.h"
#include "service/src/startup/service_start.h"

namespace rizarureved {
namespace {

// The child's only answer is its exit status, so work must return a small number. _exit skips the
// exit handlers and stream flushes inherited from the test runner, which would otherwise run a
// second time. A child killed by a signal gives -1, which matches neither 0 nor 1.
int exit_status_of_child(const std::function<int()> &work) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(work());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compares device numbers, because a descriptor carries no path. st_rdev means something only for
// device files, hence the character device check; a closed descriptor fails fstat and gives false.
bool is_dev_null(int fd) {
    struct stat seen{}, null{};
    return ::fstat(fd, &seen) == 0 && ::stat("/dev/null", &null) == 0 && seen.st_rdev == null.st_rdev &&
           S_ISCHR(seen.st_mode);
}

class ServiceStart : public zub_common::testing::TempHome {
protected:
    // The base set-up comes first because home_ is used right after it. The variable is set in the
    // test process, and children inherit it through fork.
    void SetUp() override {
        TempHome::SetUp();
        ::setenv("ZUB_LOG_DIR", (home_ / "logs").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("ZUB_LOG_DIR");
        TempHome::TearDown();
    }
};

TEST_F(ServiceStart, ClosedStandardDescriptorsBecomeDevNull) {
    EXPECT_EQ(exit_status_of_child([] {
                  ::close(0);
                  ::close(2);
                  // With 0 and 2 closed, the first open fills 0, 1 is skipped as still open, and
                  // the next open fills 2. Descriptor 1 is checked too, so that an open one is
                  // seen to be left alone.
                  make_standard_descriptors_valid();
                  return is_dev_null(0) && is_dev_null(2) && !is_dev_null(1) ? 0 : 1;
              }),
              0);
}

TEST_F(ServiceStart, RunsTheSequenceAndReportsAServerThatCannotStart) {
    const auto stops_at_once = [](boost::asio::io_context &io) -> zub_common::Result<void> {
        io.stop();
        return {};
    };
    const auto cannot_start = [](boost::asio::io_context &) -> zub_common::Result<void> {
        return zub_common::fail("address in use");
    };
    // The order matters: each run logs on its own, and the second must find the first one's file
    // to rotate it.
    EXPECT_EQ(exit_status_of_child([&] { return run_service(stops_at_once); }), 0);
    EXPECT_EQ(exit_status_of_child([&] { return run_service(cannot_start); }), 1);

    // Both runs logged under "service"; the first one's file was rotated by the second.
    std::string logged;
    int files = 0;
    // A directory is listed in no fixed order, so the files are joined and searched for content,
    // never for which run came first.
    for (const auto &entry : std::filesystem::directory_iterator(home_ / "logs" / "service")) {
        std::ifstream in(entry.path());
        logged.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ++files;
    }
    EXPECT_EQ(files, 2);
    EXPECT_NE(logged.find("INFO [service_start.cpp:"), std::string::npos) << logged;
    // The name is looked up again here; the child kept this process's effective user, so both
    // lookups should agree.
    EXPECT_NE(logged.find("] Username: " + current_user_name() + "\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("] Failed to start ipc_service: address in use\n"), std::string::npos) << logged;
    // The start-up pinned the approval mode in the service settings.
    std::ifstream settings(home_ / "Library/Preferences/com.morvent.Velto/Velto2.toml");
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("approve-mode = \"password\""), std::string::npos) << text;
}

std::string logged_lines(const std::filesystem::path &folder) {
    std::string logged;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        logged.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return logged;
}

// What the configuration steps say before the log file exists is written into it.
TEST_F(ServiceStart, ADamagedSettingsFileAndLeftoversAtStartReachTheLog) {
    const auto settings = folder() / "Velto2.toml";
    // TOML forbids defining a key twice, so this text cannot be parsed, and its exact bytes can be
    // compared with the backup later.
    const std::string damaged = "unlock_pin = \"1\"\nunlock_pin = \"1\"\n";
    write_file(settings, damaged);
    // This child exits at once and is reaped, which leaves a process number that no longer names a
    // running process. The leftover's name carries it, as if its writer had died halfway.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string leftover = fmt::format(".credential-{}-0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9.tmp", gone);
    write_file(folder() / leftover, "half");
    const auto stops_at_once = [](boost::asio::io_context &io) -> zub_common::Result<void> {
        io.stop();
        return {};
    };
    EXPECT_EQ(exit_status_of_child([&] {
                  zub_common::hold_log_output();  // as in a process that has not set up its log yet
                  return run_service(stops_at_once);
              }),
              0);
    auto backup = settings;
    // += appends to the file name without a separator, giving Velto2.toml.bak; /= would name a
    // file inside a folder.
    backup += ".bak";
    EXPECT_EQ(read_file(backup), damaged);
    EXPECT_FALSE(std::filesystem::exists(folder() / leftover));
    const std::string logged = logged_lines(home_ / "logs" / "service");
    EXPECT_NE(logged.find("] [Config] Failed to load config '" + settings.string() + "': "), std::string::npos) << logged;
    EXPECT_NE(logged.find("] [Config] Kept '" + settings.string() + "' as it was in '" + backup.string()),
              std::string::npos);
    EXPECT_NE(logged.find("] [Config] Removed '" + leftover + "'"), std::string::npos);
    EXPECT_LT(logged.find("[Config] Failed to load config"), logged.find("Username: "));  // in the order they happened
}

TEST_F(ServiceStart, AStopFromOutsideEndsTheServerRunCleanly) {
    // The signal set is registered before the server function is called, so SIGTERM does not kill
    // the child. The handler itself runs only inside io.run(), which returns once the handler
    // stops the runtime.
    const auto runs_until_stopped = [](boost::asio::io_context &io) -> zub_common::Result<void> {
        ::raise(SIGTERM);  // delivered to the service's own handler, which stops the runtime
        io.run();
        return {};
    };
    EXPECT_EQ(exit_status_of_child([&] { return run_service(runs_until_stopped); }), 0);
    // The key release at the stop logs through the service's log.
    const std::string logged = logged_lines(home_ / "logs" / "service");
    EXPECT_NE(logged.find("] fix_key_down_timeout_at_exit\n"), std::string::npos) << logged;
}

// The level goes through the environment before the fork, so the child's log set-up sees it. The
// error line is looked for as well, since an empty log would also lack the user name.
TEST_F(ServiceStart, NoUserNameLineAtWarnLevel) {
    ::setenv("SPDLOG_LEVEL", "warn", 1);
    const auto cannot_start = [](boost::asio::io_context &) -> zub_common::Result<void> {
        return zub_common::fail("address in use");
    };
    EXPECT_EQ(exit_status_of_child([&] { return run_service(cannot_start); }), 1);
    ::unsetenv("SPDLOG_LEVEL");
    // The run did log, at the levels it was allowed: only the user name is missing.
    const std::string logged = logged_lines(home_ / "logs" / "service");
    EXPECT_NE(logged.find("] Failed to start ipc_service: address in use\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Username"), std::string::npos) << logged;
}

TEST(CurrentUserName, NamesTheEffectiveUser) {
    const std::string name = current_user_name();
    // Stops here on the fallback text, which is no account name to look up.
    ASSERT_NE(name, "Unknown");
    const passwd *entry = ::getpwnam(name.c_str());  // the name leads back to this process's user
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->pw_uid, ::geteuid());
}

}  // namespace
}  // namespace rizarureved

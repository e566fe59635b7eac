/*
 * Tests the file layer below the configuration on a real file system, inside the temporary home of
 * the TempHome fixture. A write goes to a temporary file next to the target, is read back, and
 * replaces the target only if the content matches, so a failure leaves the old file whole. Lock
 * files, reading and the clean-up after dead writers follow. The path tests depend on process-wide
 * state, the application name and an environment variable, which they set row by row. Both suite
 * names are aliases of the one fixture.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/libs/zub_common/src/config_file.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/test_support/temp_home.h"

namespace zub_common {
namespace {

using AtomicWrite = testing::TempHome;
using ConfigPaths = testing::TempHome;

// Finds temporary files by their name prefix, so an empty list shows that a write cleaned up after
// itself. The folder must exist, as directory_iterator throws otherwise.
std::vector<std::string> leftovers(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".credential-")) names.push_back(entry.path().filename());
    return names;
}

// Keeps the permission bits only. The struct starts zeroed, so a failed stat yields 0, which
// matches none of the expected modes.
mode_t mode_of(const std::filesystem::path &path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST_F(AtomicWrite, ReplacesTheTargetWithAPrivateFile) {
    const auto target = home_ / "a" / "b" / "file.toml";
    // The first write also has to create the folders "a" and "b"; the second replaces an existing
    // file.
    ASSERT_TRUE(write_file_atomically(target, "one"));
    ASSERT_TRUE(write_file_atomically(target, "two"));
    EXPECT_EQ(read_file(target), "two");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_TRUE(leftovers(target.parent_path()).empty());
}

TEST_F(AtomicWrite, AFailedReadBackLeavesTheTargetAndNoTemporaryFile) {
    const auto target = home_ / "file.toml";
    write_file(target, "old");
    // The callback receives the temporary file after it is written and before it is read back. The
    // added "!" makes it "new!", which no longer matches "new".
    const auto written = write_file_atomically(target, "new", [](const std::filesystem::path &temporary) {
        std::ofstream(temporary, std::ios::app) << "!";
    });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "credential write verification failed");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_TRUE(leftovers(home_).empty());
}

TEST_F(AtomicWrite, RefusesPathsItMustNotWriteThrough) {
    // A bare file name is refused instead of being resolved against the working directory.
    EXPECT_EQ(write_file_atomically("file.toml", "x").error().message, "invalid config path");
    // a link in place of the target is not followed, and the file it points to stays as it was
    const auto elsewhere = home_ / "elsewhere";
    write_file(elsewhere, "keep");
    std::filesystem::create_symlink(elsewhere, home_ / "linked.toml");
    EXPECT_FALSE(write_file_atomically(home_ / "linked.toml", "x"));
    EXPECT_EQ(read_file(elsewhere), "keep");
    // nor is a folder that is a link
    std::filesystem::create_directory(home_ / "real");
    std::filesystem::create_directory_symlink(home_ / "real", home_ / "dirlink");
    EXPECT_FALSE(write_file_atomically(home_ / "dirlink" / "f.toml", "x"));
    // Had the folder link been followed, the file would have landed here.
    EXPECT_FALSE(std::filesystem::exists(home_ / "real" / "f.toml"));
}

TEST_F(AtomicWrite, LockFileIsPrivateAndStaysAfterUse) {
    const auto guarded = home_ / "sub" / "Velto.toml";
    {
        // The lock is held to the end of this block. The file outlives it on purpose: if release
        // deleted it, one process could hold the old file while another locks a new one of the
        // same name.
        auto lock = lock_config_file(guarded);
        ASSERT_TRUE(lock) << lock.error().message;
    }
    const auto lock_path = home_ / "sub" / "Velto.toml.lock";
    EXPECT_TRUE(std::filesystem::exists(lock_path));
    EXPECT_EQ(mode_of(lock_path), 0600u);
    EXPECT_TRUE(lock_config_file(guarded));  // released by the first holder
}

TEST_F(AtomicWrite, SomethingThatIsNotARegularFileIsRefusedWithoutWaiting) {
    const auto fifo = home_ / "Velto2.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto read = read_config_text(fifo);  // no writer will ever come: this must not wait for one
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find("is not a regular file"), std::string::npos);
    // The lock file's name is the guarded name plus ".lock", so the pipe sits exactly where the
    // lock would be opened.
    const auto lock_fifo = home_ / "x.toml.lock";
    ASSERT_EQ(::mkfifo(lock_fifo.c_str(), 0600), 0);
    EXPECT_FALSE(lock_config_file(home_ / "x.toml"));
    EXPECT_FALSE(read_config_text("/dev/null"));  // a device neither
}

TEST_F(AtomicWrite, StartUpRemovesOnlyTemporaryFilesWhoseWriterIsGone) {
    // Gives a process id that no longer belongs to a process. The child must be waited for, since
    // an exited child that nobody has reaped still occupies its id.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string uuid = "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9";
    struct Case { std::string name; bool removed; };
    // A file goes only if its whole name fits, with prefix, process id, UUID and ".tmp", and that
    // process is gone. Each row that stays breaks one of these conditions.
    const Case cases[] = {
        {fmt::format(".credential-{}-{}.tmp", gone, uuid), true},
        {fmt::format(".credential-{}-{}.tmp", ::getpid(), uuid), false},  // its writer still runs
        {fmt::format(".credential-{}-{}.tmp", gone, "not-a-uuid"), false},
        {fmt::format(".credential-{}-{}.tmp.x", gone, uuid), false},
        {fmt::format("Velto2.{}_1_2", gone), false},  // another program's pattern
        {fmt::format(".credential--{}.tmp", uuid), false},
    };
    for (const Case &c : cases) write_file(home_ / c.name, "x");
    // The UUID ends in f0 instead of f9, so the folder does not collide with the file of the first
    // row.
    std::filesystem::create_directory(home_ / fmt::format(".credential-{}-{}.tmp", gone, "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f0"));
    const auto removed = remove_stale_temporary_files(home_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::filesystem::exists(home_ / c.name), !c.removed);
    }
    // The result lists bare file names, without the folder.
    EXPECT_EQ(removed, std::vector<std::string>{cases[0].name});  // a folder of that name stays too
}

TEST_F(ConfigPaths, NamesFollowTheApplicationName) {
    struct Case { std::string app, folder, config, config2, local; };
    // Only the folder name turns a blank into a hyphen; the file names keep it. Suffix and
    // extension are appended to the full name: replacing the extension of "A.B" would give
    // "A.toml".
    const Case cases[] = {
        {"Velto", "com.morvent.Velto", "Velto.toml", "Velto2.toml", "Velto_local.toml"},
        {"A.B", "com.morvent.A.B", "A.B.toml", "A.B2.toml", "A.B_local.toml"},  // a dot is no extension
        {"My App", "com.morvent.My-App", "My App.toml", "My App2.toml", "My App_local.toml"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.app);
        // The name changes within one process, so the paths must be built from it at each call and
        // not be remembered.
        APPLICATION_NAME.set(c.app);
        const auto folder = home_ / "Library/Preferences" / c.folder;
        EXPECT_EQ(config_folder(), folder);
        EXPECT_EQ(config_file_path(""), folder / c.config);
        EXPECT_EQ(config_file_path("2"), folder / c.config2);
        EXPECT_EQ(config_file_path("_local"), folder / c.local);
        EXPECT_EQ(config_folder_join("log"), folder / "log");
    }
    // The name is still "My App" from the last row, and the log folder keeps its blank.
    EXPECT_EQ(Config::log_dir(), (home_ / "Library/Logs/My App").string());
}

TEST_F(ConfigPaths, SocketPathDependsOnThePostfix) {
    const std::string per_user = "/tmp/Velto-" + std::to_string(::geteuid());
    // ZUB_SERVICE_SOCKET moves the service's socket alone.
    const std::string own = (home_ / "service/ipc_service").string();
    struct Case { const char *given; std::string_view postfix; std::string path; };
    // A null given means the variable is unset, and an empty one counts the same. "_uinput_1"
    // lives in the shared folder as well, yet ignores the variable; "_service2" falls back to the
    // folder of the effective user.
    const Case cases[] = {
        {nullptr, "_service", "/tmp/Velto-service/ipc_service"},
        {nullptr, "_uinput_1", "/tmp/Velto-service/ipc_uinput_1"},
        {nullptr, "", per_user + "/ipc"},
        {nullptr, "_service2", per_user + "/ipc_service2"},  // only "_service" exactly is the shared folder
        {"", "_service", "/tmp/Velto-service/ipc_service"},
        {own.c_str(), "_service", own},
        {own.c_str(), "_uinput_1", "/tmp/Velto-service/ipc_uinput_1"},
        {own.c_str(), "", per_user + "/ipc"},
        {"/tmp/\xff/ipc_service", "_service", ""},  // no UTF-8: no path at all
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.postfix) + " with " + (c.given ? c.given : "(unset)"));
        // The environment outlasts a row, so each one sets or clears the variable itself, and the
        // test clears it at the end.
        if (c.given) ::setenv("ZUB_SERVICE_SOCKET", c.given, 1);
        else ::unsetenv("ZUB_SERVICE_SOCKET");
        EXPECT_EQ(ipc_socket_path(c.postfix), c.path);
    }
    ::unsetenv("ZUB_SERVICE_SOCKET");
}

}  // namespace
}  // namespace zub_common

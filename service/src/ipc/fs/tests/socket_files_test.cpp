/*
 * Runs the functions that prepare an IPC socket's folder, clear entries from it, and read and
 * write pid files against real files on disk. Each test gets its own temporary folder, made before
 * it and removed after it, so tests share no state. Successes are mostly checked by reading the
 * result back from the file system, refusals by finding a piece of the error message. Checks that
 * need another user's files run only as root.
 */
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/src/ipc/fs/socket_files.h"

namespace ipc::fs {
namespace {

namespace stdfs = std::filesystem;

class SocketFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six trailing X characters in place, so the pattern must be a
        // writable string, and root_ can only be taken from it after the call.
        std::string pattern = (stdfs::temp_directory_path() / "ipc-fs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { stdfs::remove_all(root_); }

    // lstat reports on a link itself instead of its target. A failed call is recorded as a test
    // failure and the zeroed struct is returned.
    static struct stat status_of(const stdfs::path &path) {
        struct stat info{};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info;
    }
    static void write(const stdfs::path &path, std::string_view text) { std::ofstream(path) << text; }
    static std::string read(const stdfs::path &path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    stdfs::path root_;
};

TEST_F(SocketFiles, CreatesTheFolderWithTheChannelsMode) {
    // Mode 0711 lets other users pass through the folder to a socket whose name they know, but not
    // list it; 0700 shuts them out.
    for (const auto &[postfix, mode] : {std::pair{"_service", 0711}, {"_uinput_1", 0711}, {"", 0700}, {"_cm", 0700}}) {
        SCOPED_TRACE(postfix);
        const stdfs::path folder = root_ / fmt::format("dir{}", postfix);
        ASSERT_TRUE(prepare_ipc_parent_dir(postfix, (folder / "ipc").string()).has_value());
        // The mask 07777 drops the file-type bits and keeps the set-id and sticky bits, so a stray
        // one fails the comparison.
        EXPECT_EQ(status_of(folder).st_mode & 07777, static_cast<mode_t>(mode));
        EXPECT_TRUE(S_ISDIR(status_of(folder).st_mode));
    }
}

TEST_F(SocketFiles, RepairsAWrongModeAndSaysSo) {
    const stdfs::path folder = root_ / "dir";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask, for example 0777 to 0755 under 022, so chmod sets the
    // exact starting mode.
    ASSERT_EQ(::chmod(folder.c_str(), 04777), 0);  // set-id bits count as wrong too
    auto repaired = prepare_ipc_parent_dir("_service", (folder / "ipc_service").string());
    ASSERT_TRUE(repaired.has_value()) << repaired.error().message;
    EXPECT_TRUE(*repaired);
    EXPECT_EQ(status_of(folder).st_mode & 07777, 0711u);
    repaired = prepare_ipc_parent_dir("_service", (folder / "ipc_service").string());
    ASSERT_TRUE(repaired.has_value());
    EXPECT_FALSE(*repaired);  // a folder already right was not repaired
}

TEST_F(SocketFiles, RefusesFoldersThatAreNotPlainOwnFolders) {
    const stdfs::path target = root_ / "elsewhere";
    stdfs::create_directory(target);
    stdfs::create_directory_symlink(target, root_ / "link");
    write(root_ / "file", "x");
    struct Case {
        std::string socket_path;
        std::string message;
    };
    const Case cases[] = {
        // a link is refused, never followed into the folder it names
        {(root_ / "link" / "ipc_service").string(), "failed to open ipc parent dir (no-follow): postfix=_service"},
        {(root_ / "file" / "ipc_service").string(), "failed to open ipc parent dir (no-follow)"},
        {"ipc_service", "invalid ipc path: ipc_service"},
        {"", "invalid ipc path: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.socket_path);
        const auto prepared = prepare_ipc_parent_dir("_service", c.socket_path);
        ASSERT_FALSE(prepared.has_value());
        EXPECT_NE(prepared.error().message.find(c.message), std::string::npos) << prepared.error().message;
    }
}

TEST_F(SocketFiles, RootTakesOverAProtectedFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const stdfs::path folder = root_ / "theirs";
    ASSERT_EQ(::mkdir(folder.c_str(), 0711), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    const auto repaired = prepare_ipc_parent_dir("_service", (folder / "ipc_service").string());
    ASSERT_TRUE(repaired.has_value()) << repaired.error().message;
    // Under a umask such as 022 the mode is already 0711, so the change reported here is the
    // owner, from 65534 to 0.
    EXPECT_TRUE(*repaired);
    EXPECT_EQ(status_of(folder).st_uid, 0u);

    // On a private channel the folder is not taken over: another user's folder is refused.
    const stdfs::path other = root_ / "private";
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
    const auto refused = prepare_ipc_parent_dir("", (other / "ipc").string());
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("unsafe ipc parent owner, postfix=, expected uid 0, got 65534"),
              std::string::npos)
        << refused.error().message;
}

TEST_F(SocketFiles, RemovesEntriesWithoutFollowingLinks) {
    const stdfs::path folder = root_ / "dir";
    const stdfs::path outside = root_ / "outside";
    stdfs::create_directories(folder / "sub" / "deeper");
    write(folder / "sub" / "deeper" / "f", "x");
    write(outside, "keep");
    stdfs::create_symlink(outside, folder / "ipc_service");
    stdfs::create_directory(folder / "empty");
    auto dir = open_dir_no_follow(folder.string());
    ASSERT_TRUE(dir.has_value());

    EXPECT_TRUE(remove_ipc_dir_entry(dir->get(), folder.string(), "ipc_service").has_value());
    // symlink_status looks at the link itself; exists on the bare path would follow it and call a
    // leftover link with a missing target gone.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(folder / "ipc_service")));
    EXPECT_EQ(read(outside), "keep");  // the link went, not what it pointed at
    EXPECT_TRUE(remove_ipc_dir_entry(dir->get(), folder.string(), "empty").has_value());
    // An entry that is already absent counts as removed.
    EXPECT_TRUE(remove_ipc_dir_entry(dir->get(), folder.string(), "missing").has_value());

    // Names must be single components: "../outside" would climb out of the folder and reach the
    // file that has to stay.
    const auto slash = remove_ipc_dir_entry(dir->get(), folder.string(), "../outside");
    ASSERT_FALSE(slash.has_value());
    EXPECT_NE(slash.error().message.find("contains '/'"), std::string::npos);
    // The explicit length 3 keeps the embedded NUL in the view; without it the view would end
    // after "a".
    const auto nul = remove_ipc_dir_entry(dir->get(), folder.string(), std::string_view("a\0b", 3));
    ASSERT_FALSE(nul.has_value());
    EXPECT_NE(nul.error().message.find("invalid ipc parent entry name: parent="), std::string::npos);
    // Removing one entry does not recurse, so "sub", which still holds "deeper/f", is refused;
    // empty_ipc_dir below clears the whole tree.
    const auto full = remove_ipc_dir_entry(dir->get(), folder.string(), "sub");
    ASSERT_FALSE(full.has_value());
    EXPECT_NE(full.error().message.find("failed to remove preexisting ipc parent dir entry by fd"), std::string::npos);

    ASSERT_TRUE(empty_ipc_dir(dir->get(), folder.string()).has_value());
    EXPECT_TRUE(stdfs::is_empty(folder));
    EXPECT_EQ(read(outside), "keep");
}

TEST_F(SocketFiles, ReadsOnlyAPositiveNumberFromARegularPidFile) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> pid;
    };
    // Blanks around one number are accepted, blanks inside are not. The last literal is split in
    // two because a hex escape takes in every hex digit that follows it.
    const Case cases[] = {
        {" 1234 \n", 1234}, {"1", 1},
        {"0", {}}, {"word", {}}, {"", {}},  // zero, text and an empty file name no process
        {"12 34", {}}, {"-5", {}}, {"\xff" "12", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        write(root_ / "pid", c.text);
        EXPECT_EQ(read_pid_file((root_ / "pid").string()), c.pid);
    }
    EXPECT_EQ(read_pid_file((root_ / "missing").string()), std::nullopt);
    stdfs::create_directory(root_ / "dir.pid");
    EXPECT_EQ(read_pid_file((root_ / "dir.pid").string()), std::nullopt);
    // The target holds a valid 77, so a reader that followed the link would return it.
    write(root_ / "real", "77");
    stdfs::create_symlink(root_ / "real", root_ / "link.pid");
    EXPECT_EQ(read_pid_file((root_ / "link.pid").string()), std::nullopt);
}

TEST_F(SocketFiles, RewritesThePidFilePrivately) {
    const stdfs::path pid_file = root_ / "ipc_service.pid";
    // The old text is longer than the new: a write without truncation would leave "4321ch longer
    // old content".
    write(pid_file, "a much longer old content");
    ASSERT_EQ(::chmod(pid_file.c_str(), 0644), 0);
    ASSERT_TRUE(write_pid_file(pid_file.string(), 4321).has_value());
    EXPECT_EQ(read(pid_file), "4321");
    // The file existed with 0644, so the mode has to be tightened on a rewrite, not only set at
    // creation.
    EXPECT_EQ(status_of(pid_file).st_mode & 07777, 0600u);

    stdfs::create_symlink(pid_file, root_ / "link.pid");
    const auto link = write_pid_file((root_ / "link.pid").string(), 1);
    ASSERT_FALSE(link.has_value());
    EXPECT_NE(link.error().message.find("failed to open pid file with no-follow"), std::string::npos);
    EXPECT_EQ(read(pid_file), "4321");

    const std::string fifo = (root_ / "fifo.pid").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the write-only open succeed
    // The reader must stay open until this returns: without one, opening a fifo for writing
    // blocks, or fails under O_NONBLOCK, before its type can be looked at.
    const auto not_regular = write_pid_file(fifo, 1);
    ::close(reader);
    ASSERT_FALSE(not_regular.has_value());
    EXPECT_NE(not_regular.error().message.find("pid file path is not a regular file"), std::string::npos);

    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(pid_file.c_str(), 65534, 65534), 0);
        // Root could write to this file whatever its mode, so the refusal has to come from
        // comparing owners.
        const auto theirs = write_pid_file(pid_file.string(), 1);
        ASSERT_FALSE(theirs.has_value());
        EXPECT_NE(theirs.error().message.find("pid file owner mismatch: expected uid 0, got 65534"), std::string::npos);
    }
}

}  // namespace
}  // namespace ipc::fs

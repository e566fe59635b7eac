/*
 * Exercises the executable check, the name comparison, the refusal log and the whole authorizer.
 * The executable cases use real files in a fresh folder per test, since the check resolves paths
 * and compares inodes; the log gets a clock that the test moves by hand. The authorizer runs on
 * real descriptor numbers, and its accepting case needs root.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/src/ipc/auth/peer_auth.h"

namespace ipc::auth {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (stdfs::temp_directory_path() / "ipc-auth-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = stdfs::canonical(pattern);
    }
    void TearDown() override { stdfs::remove_all(root_); }
    // Creates missing parent folders too. Every file gets the same content, so the cases can
    // differ only by path and inode.
    stdfs::path file(const stdfs::path &relative) {
        const stdfs::path path = root_ / relative;
        stdfs::create_directories(path.parent_path());
        std::ofstream(path) << "exe";
        return path;
    }
    stdfs::path root_;
};

using ExecutableCheck = TempFolder;

TEST_F(ExecutableCheck, AdmitsTheSameFileOrANamedSiblingOnTheServiceChannelOnly) {
    const auto own = file("bin/Velto").string();
    const auto sibling = file("bin/service").string();
    // SERVICE alone could be the same file as service on a volume that ignores case; the added 2
    // keeps them apart and tests the length rule.
    const auto upper = file("bin/SERVICE2").string();
    const auto other_name = file("bin/helper").string();
    const auto elsewhere = file("other/service").string();
    stdfs::create_symlink(own, root_ / "bin/link");
    // A hard link has no target to resolve, so its canonical path stays different from own and
    // only the inode comparison admits it.
    stdfs::create_hard_link(own, root_ / "hard");
    const auto renamed_own = file("bin2/tool").string();
    const auto sibling_of_renamed = file("bin2/service").string();
    struct Case {
        std::string_view why;
        std::string postfix;
        std::string peer;
        std::string own;
        bool admitted;
    };
    const Case cases[] = {
        {"the very file", "_service", own, own, true},
        {"through a link, canonicalised first", "_service", (root_ / "bin/link").string(), own, true},
        {"a hard link is the same inode", "_uinput_1", (root_ / "hard").string(), own, true},
        {"sibling named service", "_service", sibling, own, true},
        {"sibling names compare without case", "_service", own, sibling, true},
        {"a sibling gets no second chance on uinput", "_uinput_1", sibling, own, false},
        {"sibling with another name", "_service", other_name, own, false},
        {"a name that only starts like service", "_service", upper, own, false},
        {"same name in another folder", "_service", elsewhere, own, false},
        {"the service's own name must match too", "_service", sibling_of_renamed, renamed_own, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const auto checked = check_peer_executable(c.postfix, 42, c.peer, c.own, "velto");
        EXPECT_EQ(checked.has_value(), c.admitted);
        if (!c.admitted) {
            // Refusals must come from the final mismatch and not from a path that failed to
            // resolve. The text stops before the path, which changes with the temporary folder.
            EXPECT_NE(checked.error().message.find(fmt::format(
                          "Peer executable path mismatch on ipc channel '{}': peer_pid=42, peer_exe='", c.postfix)),
                      std::string::npos)
                << checked.error().message;
        }
    }
}

// The peer path is resolved first, so the last two calls pass an existing peer to reach the errors
// about the own path.
TEST_F(ExecutableCheck, PathsThatCannotBeResolvedRefuse) {
    const auto own = file("bin/service").string();
    const auto gone = (root_ / "bin/gone").string();
    auto checked = check_peer_executable("_service", 1, gone, own, "Velto");
    ASSERT_FALSE(checked.has_value());
    EXPECT_NE(checked.error().message.find(fmt::format("Failed to canonicalize peer executable path '{}'", gone)),
              std::string::npos);
    checked = check_peer_executable("_service", 1, own, gone, "Velto");
    ASSERT_FALSE(checked.has_value());
    EXPECT_NE(checked.error().message.find("Failed to canonicalize current executable path"), std::string::npos);
    checked = check_peer_executable("_service", 1, own, std::nullopt, "Velto");
    ASSERT_FALSE(checked.has_value());
    EXPECT_NE(checked.error().message.find("Failed to resolve current executable path"), std::string::npos);
}

TEST(ExeNameMatches, IgnoresAsciiCaseOnly) {
    EXPECT_TRUE(exe_name_matches("Velto", "velto"));
    EXPECT_TRUE(exe_name_matches("SERVICE", "service"));
    EXPECT_FALSE(exe_name_matches(std::nullopt, "service"));
    EXPECT_FALSE(exe_name_matches("service ", "service"));
    // In UTF-8 the two accented letters are C3 89 and C3 A9: the lengths agree, and the second
    // byte decides.
    EXPECT_FALSE(exe_name_matches("VÉLTO", "vélto"));  // only ASCII letters fold
}

TEST(RejectionLog, LogsOncePerFiveWholeSecondsAndCountsTheRest) {
    auto now = std::chrono::steady_clock::time_point{};
    // The clock reads now by reference, so adding to it moves time without sleeping.
    RejectionLog log([&] { return now; });
    EXPECT_EQ(log.record_refusal(), std::optional<std::uint64_t>(0));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(log.record_refusal(), std::nullopt);
    now += 4999ms;  // still under five whole seconds
    EXPECT_EQ(log.record_refusal(), std::nullopt);
    now += 1ms;
    // Nine refusals in the loop and one at 4999 ms make 10; this one is logged, so it is not
    // counted.
    EXPECT_EQ(log.record_refusal(), std::optional<std::uint64_t>(10));
    now += 5s;
    EXPECT_EQ(log.record_refusal(), std::optional<std::uint64_t>(0));  // the count started again
}

TEST(PeerAuthorizer, AdmitsItsOwnProcessAsRootWithNobodyAtTheConsole) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // Both ends belong to this process, so the peer runs the same executable and passes on either
    // channel without the sibling rule.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    PeerAuthorizer authorizer({.console_device = "/nonexistent/console"});
    EXPECT_TRUE(authorizer.ipc_authorize_peer(pair[0], "_service"));
    EXPECT_TRUE(authorizer.ipc_authorize_peer(pair[0], "_uinput_0"));
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(PeerAuthorizer, RefusesWhatIsNotASocket) {
    // -1 is no open descriptor, so no peer uid can be read and the uid test refuses.
    PeerAuthorizer authorizer({});
    EXPECT_FALSE(authorizer.ipc_authorize_peer(-1, "_service"));
}

}  // namespace
}  // namespace ipc::auth

/*
 * Follows a log line from the level spec that lets it through, to its format, to the file it lands
 * in, and checks how files are rotated, pruned and set up from the environment. The sink tests
 * open a LogFileSink, hand it to install_log_output and then log through the ordinary functions,
 * so the installed output is state that the log calls share. The init_log tests run in forked
 * children, and the parent looks at the files or the error output they leave behind. The file
 * tests work below the fixture's temporary home.
 */
#include <gtest/gtest.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/macos/system.h"
#include "service/libs/zub_common/src/lib.h"
#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/log_file_sink.h"
#include "service/test_support/temp_home.h"

namespace zub_common {
namespace {

using LogFiles = testing::TempHome;
using namespace std::chrono_literals;

// A directory is listed in no fixed order; sorting lets tests compare whole lists and take the
// last name.
std::vector<std::string> names_in(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

// Years count from 1900 and months from 0 in std::tm, so 2025, 3, 1 becomes 125, 2, 1. Noon leaves
// room on both sides: a day added across a clock change still lands on the next date.
std::chrono::system_clock::time_point local_noon(int year, int month, int day) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = 12;
    // Lets mktime work out whether daylight saving time applies on that date.
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

TEST(LevelSpec, ParsesLevelsAndModulePaths) {
    // The entry without a module is the level for targets that no module path covers; blanks
    // around the entries are ignored.
    const auto spec = parse_level_spec("info, zub_common::config=trace ,webrtc=warn");
    ASSERT_TRUE(spec);
    struct Case { std::string_view target; spdlog::level::level_enum level; };
    // A path covers itself and what follows it after "::". So webrtc=warn reaches webrtc::ice,
    // while webrtc_sctp falls back to info.
    const Case cases[] = {
        {"rizarureved::common", spdlog::level::info},
        {"zub_common::config", spdlog::level::trace},
        {"zub_common::configuration", spdlog::level::info},  // a module path, not a text prefix
        {"webrtc::ice", spdlog::level::warn},
        {"webrtc_sctp", spdlog::level::info},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(spec->level_for(c.target), c.level);
    }
    // One bad entry spoils the whole spec: "info,a=b" is refused although "info" alone is valid.
    for (const std::string_view bad : {"", "loud", "a=", "=info", "info,a=b"}) EXPECT_FALSE(parse_level_spec(bad)) << bad;
    const auto fallback = parse_level_spec(kDefaultLevelSpec);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->level_for("zub_common::config"), spdlog::level::debug);
    EXPECT_EQ(fallback->level_for("webrtc_sctp::association"), spdlog::level::warn);
}

TEST_F(LogFiles, LinesHaveTheFixedFormat) {
    const auto folder = home_ / "logs";
    std::filesystem::create_directories(folder);
    auto sink = LogFileSink::open(folder, "service");
    ASSERT_TRUE(sink) << sink.error().message;
    install_log_output(*parse_level_spec("info"), *sink);
    log_info("zub_common::config", "Testing {} ...", "nat");
    log_debug("zub_common::config", "dropped below the level");
    log_target("other").log(spdlog::level::warn, "no source");
    // The sink is still installed and open here, so lines must reach the file without waiting for
    // it to close.
    const std::string text = read_file(folder / "service_rCURRENT.log");
    // The line breaks are separate ordinary literals because a raw string would keep \n as two
    // characters.
    const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} [+-]\d\d:\d\d\] INFO \[log_test\.cpp:\d+\] Testing nat \.\.\.)"
                          "\n"
                          R"(\[[^\]]+\] WARN \[<unnamed>:0\] no source)"
                          "\n");
    // regex_match has to cover the whole text, so a debug line that slipped through would fail it
    // as well.
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LogFiles, RotatesOnANewDayAndAtEveryStart) {
    const auto folder = home_ / "logs";
    std::filesystem::create_directories(folder);
    auto now = local_noon(2025, 3, 1);
    // Captures now by reference, so moving now forward moves the sink's clock.
    const auto clock = [&] { return now; };
    {
        auto sink = LogFileSink::open(folder, "service", clock);
        ASSERT_TRUE(sink);
        install_log_output(*parse_level_spec("info"), *sink);
        log_info("t", "first day");
        now += 24h;
        log_info("t", "second day");
        // Detaches the sink, so later log lines cannot reach this file.
        install_log_output(*parse_level_spec("off"), nullptr);
    }
    // The rotated file is named after the time it was started, 1 March at noon, not after the day
    // that caused the rotation.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"service_r2025-03-01_12-00-00.log", "service_rCURRENT.log"}));
    EXPECT_NE(read_file(folder / "service_r2025-03-01_12-00-00.log").find("first day"), std::string::npos);
    EXPECT_NE(read_file(folder / "service_rCURRENT.log").find("second day"), std::string::npos);

    // A new run moves the current file aside under its creation time; a clashing name gets
    // the counter after the highest one present.
    const auto created = platform::macos::file_creation_time((folder / "service_rCURRENT.log").string());
    // This time comes from the file system and not from the test's clock, so the expected name has
    // to be worked out from the file.
    ASSERT_TRUE(created);
    const std::tm parts = [&] {
        const std::time_t seconds = *created;
        std::tm out{};
        ::localtime_r(&seconds, &out);
        return out;
    }();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &parts);
    write_file(folder / fmt::format("service_r{}.log", stamp), "");
    // Counters 1 and 2 stay free on purpose: code that took the first gap would choose 0001 and
    // miss the name expected below.
    write_file(folder / fmt::format("service_r{}.restart-0003.log", stamp), "");
    // Opening alone moves the old file aside and starts an empty one; no line has to be logged.
    ASSERT_TRUE(LogFileSink::open(folder, "service", clock));
    EXPECT_NE(read_file(folder / fmt::format("service_r{}.restart-0004.log", stamp)).find("second day"), std::string::npos);
    EXPECT_EQ(read_file(folder / "service_rCURRENT.log"), "");
}

TEST_F(LogFiles, KeepsTheNewestRotatedFiles) {
    const auto folder = home_ / "logs";
    // Forty files are made and days 10 to 40 survive, which is 31, so day 9 is the newest one
    // removed. The two-digit day keeps text order equal to day order.
    for (int day = 1; day <= 40; ++day) write_file(folder / fmt::format("service_r2025-01-{:02}_00-00-00.log", day), "x");
    write_file(folder / "unrelated.txt", "x");
    ASSERT_TRUE(LogFileSink::open(folder, "service"));
    const std::vector<std::string> names = names_in(folder);
    EXPECT_EQ(names.size(), kKeptLogFiles + 2);  // the kept files, the current one, the unrelated one
    EXPECT_EQ(std::ranges::count(names, "service_r2025-01-09_00-00-00.log"), 0);
    EXPECT_EQ(std::ranges::count(names, "service_r2025-01-10_00-00-00.log"), 1);
    EXPECT_EQ(std::ranges::count(names, "unrelated.txt"), 1);
}

// init_log runs once per process, so each case runs it in a child of its own.
int init_log_in_child(const std::function<void()> &then) {
    // The child inherits the parent's memory and environment. Variables must therefore be set
    // before this call, and the parent must not call init_log itself, or the child would start
    // with it already run.
    const pid_t pid = ::fork();
    if (pid == 0) {
        init_log("service");
        // Checks belong in the parent: a failed EXPECT in here would not change the exit status of
        // 0.
        then();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no normal exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LogFiles, InitLogWritesIntoTheServiceFolderOfZubLogDir) {
    const auto dir = home_ / "x";
    ::setenv("ZUB_LOG_DIR", dir.c_str(), 1);
    ::setenv("SPDLOG_LEVEL", "info", 1);
    const auto lines = [] {
        log_info("zub_common::config", "kept");
        log_debug("zub_common::config", "dropped");
        init_log("other");  // a second call changes nothing
    };
    ASSERT_EQ(init_log_in_child(lines), 0);
    // The second run moves the first run's file aside, which is why two names are expected below.
    ASSERT_EQ(init_log_in_child(lines), 0);
    ::unsetenv("ZUB_LOG_DIR");
    ::unsetenv("SPDLOG_LEVEL");
    const auto folder = dir / "service";
    const std::vector<std::string> names = names_in(folder);
    ASSERT_EQ(names.size(), 2u);
    // Digits sort before capital letters, so the dated name comes first and the current file is
    // last.
    const std::string base = std::filesystem::path(names.back()).string();
    EXPECT_TRUE(base.ends_with("_rCURRENT.log")) << base;
    const std::string current = read_file(folder / names.back());
    EXPECT_NE(current.find("] INFO [log_test.cpp:"), std::string::npos);
    EXPECT_EQ(current.find("dropped"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "other"));
}

TEST_F(LogFiles, AnEmptyZubLogDirIsUnsetAndAnUnusableOneIsReported) {
    ::setenv("ZUB_LOG_DIR", "", 1);
    ASSERT_EQ(init_log_in_child([] { log_info("t", "line"); }), 0);
    EXPECT_TRUE(std::filesystem::exists(home_ / "Library/Logs/Velto/service"));

    // A regular file stands where the folder should be, so no folder can be created below it.
    write_file(home_ / "file", "");
    ::setenv("ZUB_LOG_DIR", (home_ / "file").c_str(), 1);
    ::testing::internal::CaptureStderr();
    // The child still exits with 0: failing to set up file logs is reported on stderr and does not
    // end the program.
    ASSERT_EQ(init_log_in_child([] {}), 0);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ::unsetenv("ZUB_LOG_DIR");
    EXPECT_NE(printed.find("[zub_common] init_log: create log folder"), std::string::npos) << printed;
    EXPECT_NE(printed.find("[zub_common] init_log: start file logger (no file logs): "), std::string::npos) << printed;
}

}  // namespace
}  // namespace zub_common

/*
 * Runs a test program beside a real service process and reads that service's answers, files and
 * log. The first process only stages: it puts the binaries into a temporary folder, runs itself
 * again from there and waits. The staged copy keeps that folder in g_folder, where
 * Service::start() finds the program. A running Service is asked over a new connection per call,
 * while its settings and log are read from disk. The application name ties the processes, the
 * socket path and the settings path together.
 */
#include "platform/core/tests/service_harness.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "service/libs/zub_common/src/config_paths.h"

namespace servicetest {
namespace {

constexpr std::string_view kStagedFlag = "--staged=";
// Carries the name to the staged copy and to the service. appName() depends on the process ID, so
// calling it again in the copy would give another name.
constexpr const char *kAppNameVariable = "HARBINET_TEST_APP_NAME";
// Only keeps a service that never comes up from hanging the test.
constexpr auto kServiceStartBound = std::chrono::seconds(20);
constexpr auto kServiceStartPoll = std::chrono::milliseconds(20);

stdfs::path g_folder;

// A link costs no room; the binaries with their debug information are hundreds of
// megabytes, which a nearly full disk cannot take twice per test. A link cannot cross
// file systems, so a copy remains the fallback.
void linkOrCopy(const stdfs::path &from, const stdfs::path &to, std::error_code &ec) {
    stdfs::create_hard_link(from, to, ec);
    if (ec) {
        ec.clear();
        stdfs::copy_file(from, to, ec);
    }
}

// Puts this program (under the application name and the host's name) and the service
// into a fresh folder, runs the first copy there with the same arguments and removes the
// folder after.
int stageAndRun(int argc, char **argv) {
    std::string pattern = (stdfs::temp_directory_path() / "harbinet-core-sync-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const stdfs::path folder = pattern;
    const std::string app = appName();
    std::error_code ec;
    stdfs::create_directories(folder / "bin", ec);
    const stdfs::path self = stdfs::read_symlink("/proc/self/exe", ec);
    // Once ec is set the remaining files are skipped, so the message below tells the first
    // failure.
    for (const std::string &name : {app, std::string("harbinet_host")})
        if (!ec) linkOrCopy(self, folder / "bin" / name, ec);
    if (!ec) linkOrCopy(HARBINET_SYNC_TEST_SERVICE, folder / "bin/service", ec);
    if (ec) {
        std::fprintf(stderr, "cannot stage into %s: %s\n", folder.c_str(), ec.message().c_str());
        stdfs::remove_all(folder, ec);
        return 1;
    }
    std::vector<std::string> args{(folder / "bin" / app).string(), std::string(kStagedFlag) + folder.string()};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char *> pointers;
    for (auto &arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kAppNameVariable, app.c_str(), 1);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    stdfs::remove_all(folder, ec);
    // A copy ended by a signal has no exit status and counts as 1, a failed run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

// With process ID 4711 the name is VeltoSyncTest4711 and its socket
// /tmp/VeltoSyncTest4711-service/ipc_service, so test programs running at the same time stay
// apart.
std::string appName() { return fmt::format("VeltoSyncTest{}", ::getpid()); }

std::string socketPath(const std::string &app) { return fmt::format("/tmp/{}-service/ipc_service", app); }

const stdfs::path &stagedFolder() { return g_folder; }

// A file that cannot be opened gives the empty text, not an error.
std::string readAll(const stdfs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string everyFile(const stdfs::path &folder) {
    std::string all;
    std::error_code ec;
    // The walk ends at the first error and keeps what it has read so far.
    for (auto it = stdfs::recursive_directory_iterator(folder, ec); !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) all += readAll(it->path());
    return all;
}

std::optional<int> stageOrEnter(int &argc, char **&argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first.starts_with(kStagedFlag)) {
        g_folder = std::string(first.substr(kStagedFlag.size()));
        if (const char *name = std::getenv(kAppNameVariable)) zub_common::APPLICATION_NAME.set(name);
        // Moves the program name over the flag and steps past the old first entry: {prog,
        // --staged=/tmp/x, --gtest_filter=A} with argc 3 becomes {prog, --gtest_filter=A} with
        // argc 2. g_folder already holds its own copy of the path.
        argv[1] = argv[0];
        ++argv;
        --argc;
        return std::nullopt;
    }
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
    if (!listing && ::geteuid() == 0) return stageAndRun(argc, argv);
    return std::nullopt;
}

Service::Service(std::string app, stdfs::path home, stdfs::path log)
    : m_app(std::move(app)), m_home(std::move(home)), m_log(std::move(log)) {}

Service::~Service() { stop(); }

void Service::start() {
    stdfs::create_directories(m_home);
    stdfs::create_directories(m_log);
    const std::string program = (g_folder / "bin/service").string();
    const char *path = std::getenv("PATH");
    // Made before the fork: the child of a process with threads only opens and executes.
    std::vector<std::string> environment{"HOME=" + m_home.string(), "ZUB_LOG_DIR=" + m_log.string(),
                                         std::string(kAppNameVariable) + "=" + m_app,
                                         fmt::format("PATH={}:{}", HARBINET_MACOS_TOOLS_DIR, path ? path : "/usr/bin:/bin")};
    // Pointers are taken only once environment is complete, as a growing vector moves its strings.
    // execve() hands the service these four variables and no others.
    std::vector<char *> envp;
    for (std::string &entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string console = (m_log / "console.txt").string();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that failed
        // Appends, so a restarted service adds to the output of the run before. The file lies in
        // the log folder, so logText() includes it.
        const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        char *const argv[] = {const_cast<char *>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ASSERT_GT(m_pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + kServiceStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
        // waitpid() with WNOHANG gives 0 while the child still runs, so an early end fails at
        // once, with the log, and not after twenty seconds.
        ASSERT_EQ(::waitpid(m_pid, nullptr, WNOHANG), 0) << "the service ended at start-up: " << everyFile(m_log);
        if (auto client = ipc::IpcClient::connect(socketPath(m_app)); client && client->fetch_config()) return;
        std::this_thread::sleep_for(kServiceStartPoll);
    }
    FAIL() << "the service does not answer on " << socketPath(m_app);
}

// Waits for the process to end, so the service writes nothing more once this returns. A second
// call does nothing, which lets the destructor follow an explicit stop, and start() may run again
// on the same folders.
void Service::stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

ipc::SyncConfigPayload Service::pair() const {
    auto client = ipc::IpcClient::connect(socketPath(m_app));
    EXPECT_TRUE(client.has_value());
    if (!client) return {};
    auto fetched = client->fetch_config();
    EXPECT_TRUE(fetched.has_value());
    return fetched ? *fetched : ipc::SyncConfigPayload{};
}

void Service::setTrustedDevices(const std::string &text) const {
    auto client = ipc::IpcClient::connect(socketPath(m_app));
    ASSERT_TRUE(client.has_value());
    auto fetched = client->fetch_config();
    ASSERT_TRUE(fetched.has_value());
    // The whole pair goes back with one field changed, so the other values are sent as the service
    // gave them.
    fetched->config2.trusted_devices = text;
    ASSERT_TRUE(client->push_config(*fetched).has_value());
}

// Sets HOME and the application name for this whole process, and leaves them set, so that the path
// is worked out as for the service.
stdfs::path Service::settingsFile() const {
    ::setenv("HOME", m_home.c_str(), 1);
    zub_common::APPLICATION_NAME.set(m_app);
    return zub_common::config_file_path("2");
}

zub_common::Config2 Service::settings() const {
    auto read = zub_common::config2_from_toml(readAll(settingsFile()));
    EXPECT_TRUE(read.has_value());
    return read ? read->record : zub_common::Config2{};
}

std::string Service::logText() const { return everyFile(m_log); }

StderrCapture::StderrCapture(stdfs::path file) : m_file(std::move(file)) {
    std::fflush(stderr);
    // Keeps a second descriptor for the old standard error, which the destructor puts back.
    m_saved = ::dup(STDERR_FILENO);
    const int capture = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(capture, STDERR_FILENO);
    ::close(capture);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
}

std::string StderrCapture::text() const {
    std::fflush(stderr);
    return readAll(m_file);
}

}  // namespace servicetest

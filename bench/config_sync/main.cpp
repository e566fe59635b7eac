// How long `main_set_option` takes through the core stand-in while the service answers
// (the stand-in asks afresh, pushes the whole configuration and waits for the
// acknowledgement), beside the same writes with no service, when the stand-in keeps the
// change in its own copy. Each write is timed from the call to its posted answer.
//
// The service admits only siblings of its executable named after the application, so the
// program first copies itself and the service into a private folder and runs from there.
// The service keeps its files under a private HOME there; its socket is the fixed one of
// the application name, so no other service may run meanwhile.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "contract/wire_buffers.h"
#include "platform/core/control.h"
#include "platform/core/stand_in.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/src/ipc/client.h"

extern "C" {
wire_uint_8_list *new_uint_8_list_0(int32_t len);
void store_ui_post_cobject(NativePostFn post);
void wire_main_set_option(int64_t port, wire_uint_8_list *key, wire_uint_8_list *value);
}

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr std::string_view kStagedFlag = "--staged";
constexpr int kWrites = 200;
constexpr int64_t kPort = 1;
constexpr auto kServiceStartLimit = std::chrono::seconds(10);
constexpr auto kServiceStartPoll = std::chrono::milliseconds(20);
constexpr auto kAnswerLimit = std::chrono::seconds(10);

[[noreturn]] void die(std::string_view what) {
    fmt::print(stderr, "bench config_sync: {}\n", what);
    std::exit(1);
}

// The post function is a bare C pointer, so what it sets has to live at file scope.
struct Answers {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
};
Answers g_answers;

bool noteAnswer(int64_t, NativeMessage *) {
    std::lock_guard lock(g_answers.mutex);
    ++g_answers.count;
    g_answers.arrived.notify_all();
    return true;
}

wire_uint_8_list *bytes(const std::string &text) {
    wire_uint_8_list *list = new_uint_8_list_0(static_cast<int32_t>(text.size()));
    if (!text.empty()) std::memcpy(list->ptr, text.data(), text.size());
    return list;
}

// One write, from the call to its answer.
double timedWrite(const std::string &key) {
    int before = 0;
    {
        std::lock_guard lock(g_answers.mutex);
        before = g_answers.count;
    }
    const auto start = Clock::now();
    wire_main_set_option(kPort, bytes(key), bytes("Y"));
    std::unique_lock lock(g_answers.mutex);
    if (!g_answers.arrived.wait_for(lock, kAnswerLimit, [&] { return g_answers.count > before; })) die("a write was never answered");
    return Millis(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::ranges::nth_element(values, middle);
    return *middle;
}

// kWrites writes of distinct options into a fresh core state, so the configuration grows
// to kWrites options.
std::vector<double> writes(const stdfs::path &coreDir) {
    stdfs::create_directories(coreDir);
    ::setenv("HARBINET_CORE_DIR", coreDir.c_str(), 1);
    core::control::resetAnswers();
    std::vector<double> times;
    for (int i = 0; i < kWrites; ++i) times.push_back(timedWrite(fmt::format("bench-option-{:03}", i)));
    return times;
}

class ServiceProcess {
public:
    explicit ServiceProcess(const stdfs::path &folder) {
        std::error_code ec;
        stdfs::create_directories(folder / "home", ec);
        stdfs::create_directories(folder / "log", ec);
        const std::string program = (folder / "bin/service").string();
        const std::string home = (folder / "home").string();
        const std::string log = (folder / "log").string();
        const char *path = std::getenv("PATH");
        const std::string tools = fmt::format("{}:{}", HARBINET_MACOS_TOOLS_DIR, path ? path : "/usr/bin:/bin");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("ZUB_LOG_DIR", log.c_str(), 1);
            ::setenv("PATH", tools.c_str(), 1);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            ::execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) die("cannot start the service");
    }
    ~ServiceProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

void waitForService(const ServiceProcess &service, const std::string &socketPath) {
    const auto deadline = Clock::now() + kServiceStartLimit;
    while (Clock::now() < deadline) {
        if (!service.running()) die("the service ended at start-up (see its log)");
        if (auto client = ipc::IpcClient::connect(socketPath); client && client->fetch_config()) return;
        std::this_thread::sleep_for(kServiceStartPoll);
    }
    die(fmt::format("the service does not answer on {}", socketPath));
}

int runStaged(const stdfs::path &folder) {
    const std::string socketPath = zub_common::ipc_socket_path("_service");
    if (auto client = ipc::IpcClient::connect(socketPath, 1000); client) die(fmt::format("a service already answers on {}: stop it first", socketPath));
    store_ui_post_cobject(&noteAnswer);
    // The core's lines (the fallback's) would mix with the figures.
    const int quiet = ::open("/dev/null", O_WRONLY);
    const int console = ::dup(STDERR_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    std::vector<double> withService;
    {
        ServiceProcess service(folder);
        waitForService(service, socketPath);
        ::setenv("HARBINET_SERVICE_SOCKET", socketPath.c_str(), 1);
        withService = writes(folder / "core-with-service");
    }
    ::setenv("HARBINET_SERVICE_SOCKET", (folder / "no-service").c_str(), 1);
    const std::vector<double> alone = writes(folder / "core-alone");
    ::dup2(console, STDERR_FILENO);
    const double served = median(withService), kept = median(alone);
    fmt::print("main_set_option, {} writes of new options (the configuration grows to {} options), call to answer:\n"
               "  service answering (ask, push, acknowledgement): median {:.3f} ms, slowest {:.3f} ms\n"
               "  no service (kept in the own copy):              median {:.3f} ms, slowest {:.3f} ms\n"
               "  ratio of the medians {:.1f}\n",
               kWrites, kWrites, served, *std::ranges::max_element(withService), kept, *std::ranges::max_element(alone),
               kept > 0 ? served / kept : 0.0);
    return 0;
}

int stageAndRun() {
    std::string pattern = (stdfs::temp_directory_path() / "harbinet-bench-config-sync-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die(fmt::format("cannot make a private folder: {}", std::strerror(errno)));
    const stdfs::path folder = pattern;
    std::error_code ec;
    stdfs::create_directories(folder / "bin", ec);
    const stdfs::path self = folder / "bin" / zub_common::app_name_global();
    stdfs::copy_file(stdfs::read_symlink("/proc/self/exe", ec), self, ec);
    if (!ec) stdfs::copy_file(HARBINET_SERVICE_PROGRAM, folder / "bin/service", ec);
    if (ec) die(fmt::format("cannot copy the programs into {}: {}", folder.string(), ec.message()));
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(self.c_str(), self.c_str(), kStagedFlag.data(), folder.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    stdfs::remove_all(folder, ec);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && argv[1] == kStagedFlag) return runStaged(argv[2]);
    if (argc != 1) die("takes no arguments");
    return stageAndRun();
}

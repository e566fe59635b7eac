// The core stand-in against the real service: a test build of the service program under
// an application name of its own, with its files in a private folder. The service admits
// only its own executable's siblings named after the application or "service", so the
// program first copies itself and the service into a private folder and runs from there
// (and, for the refusal, as a sibling of another name).
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/core/control.h"
#include "platform/core/stand_in.h"
#include "platform/core/tests/core_test_support.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/config_records.h"
#include "service/libs/zub_common/src/credentials.h"
#include "service/src/ipc/client.h"

extern "C" {
void wire_main_get_option(int64_t port, wire_uint_8_list *key);
void wire_main_set_option(int64_t port, wire_uint_8_list *key, wire_uint_8_list *value);
void wire_main_get_common(int64_t port, wire_uint_8_list *key);
void wire_main_get_my_id(int64_t port);
void wire_main_change_id(int64_t port, wire_uint_8_list *newId);
void wire_main_get_async_status(int64_t port);
void wire_main_get_permanent_password(int64_t port);
WireSyncReturn wire_main_get_unlock_pin();
WireSyncReturn wire_main_set_unlock_pin(wire_uint_8_list *pin);
void wire_main_get_socks(int64_t port);
void wire_main_set_socks(int64_t port, wire_uint_8_list *proxy, wire_uint_8_list *username, wire_uint_8_list *password);
}

namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;
using coretest::bytes;
using coretest::kPort;
using coretest::posted;
using coretest::syncResult;

constexpr std::string_view kStagedFlag = "--staged=";
// The mode of the copy that runs under a name the service does not admit.
constexpr std::string_view kRefusedWrite = "--refused-write";
constexpr std::string_view kPassword = "Abcdefg1";
// Only keeps a service that never comes up from hanging the test.
constexpr auto kServiceStartBound = std::chrono::seconds(20);
constexpr auto kServiceStartPoll = std::chrono::milliseconds(20);

// The staged folder: bin/ holds the service, this program under the application name
// and under the host's own name.
stdfs::path g_folder;

std::string appName() { return fmt::format("VeltoSyncTest{}", ::getpid()); }

std::string socketPath(const std::string &app) { return fmt::format("/tmp/{}-service/ipc_service", app); }

std::string readAll(const stdfs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file under a folder, each as its text.
std::string everyFile(const stdfs::path &folder) {
    std::string all;
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(folder, ec); !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) all += readAll(it->path());
    return all;
}

// The service program running with its files under `home` and its log in `log`.
class Service {
public:
    Service(std::string app, stdfs::path home, stdfs::path log) : m_app(std::move(app)), m_home(std::move(home)), m_log(std::move(log)) {}
    ~Service() { stop(); }

    void start() {
        stdfs::create_directories(m_home);
        stdfs::create_directories(m_log);
        const std::string program = (g_folder / "bin/service").string();
        const char *path = std::getenv("PATH");
        // Made before the fork: the child of a process with threads only opens and executes.
        std::vector<std::string> environment{"HOME=" + m_home.string(), "ZUB_LOG_DIR=" + m_log.string(),
                                             "HARBINET_TEST_APP_NAME=" + m_app,
                                             fmt::format("PATH={}:{}", HARBINET_MACOS_TOOLS_DIR, path ? path : "/usr/bin:/bin")};
        std::vector<char *> envp;
        for (std::string &entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string console = (m_log / "console.txt").string();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that failed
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
            ASSERT_EQ(::waitpid(m_pid, nullptr, WNOHANG), 0) << "the service ended at start-up: " << everyFile(m_log);
            if (auto client = ipc::IpcClient::connect(socketPath(m_app)); client && client->fetch_config()) return;
            std::this_thread::sleep_for(kServiceStartPoll);
        }
        FAIL() << "the service does not answer on " << socketPath(m_app);
    }

    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // The service's pair as a fresh ask gives it.
    ipc::SyncConfigPayload pair() const {
        auto client = ipc::IpcClient::connect(socketPath(m_app));
        EXPECT_TRUE(client.has_value());
        if (!client) return {};
        auto fetched = client->fetch_config();
        EXPECT_TRUE(fetched.has_value());
        return fetched ? *fetched : ipc::SyncConfigPayload{};
    }

    // As if the service had trusted devices (it keeps them in this one text).
    void setTrustedDevices(const std::string &text) const {
        auto client = ipc::IpcClient::connect(socketPath(m_app));
        ASSERT_TRUE(client.has_value());
        auto fetched = client->fetch_config();
        ASSERT_TRUE(fetched.has_value());
        fetched->config2.trusted_devices = text;
        ASSERT_TRUE(client->push_config(*fetched).has_value());
    }

    // The service settings file, where the options are kept.
    stdfs::path settingsFile() const {
        ::setenv("HOME", m_home.c_str(), 1);
        zub_common::APPLICATION_NAME.set(m_app);
        return zub_common::config_file_path("2");
    }

    zub_common::Config2 settings() const {
        auto read = zub_common::config2_from_toml(readAll(settingsFile()));
        EXPECT_TRUE(read.has_value());
        return read ? read->record : zub_common::Config2{};
    }

    std::string logText() const { return everyFile(m_log); }

private:
    std::string m_app;
    stdfs::path m_home;
    stdfs::path m_log;
    pid_t m_pid = -1;
};

// The value of a posted answer "[0, value]".
std::string answerOf(const std::string &text) {
    constexpr std::string_view kValue = "[0, ";
    if (!text.starts_with(kValue) || !text.ends_with("]")) return "not a value: " + text;
    return text.substr(kValue.size(), text.size() - kValue.size() - 1);
}

class ServiceSync : public coretest::CoreStandIn {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the service's folder and peer checks need root";
        if (g_folder.empty()) GTEST_SKIP() << "runs only staged beside the service (see main)";
        CoreStandIn::SetUp();
        m_app = zub_common::app_name_global();
        ::setenv("HARBINET_SERVICE_SOCKET", socketPath(m_app).c_str(), 1);
        m_service = std::make_unique<Service>(m_app, m_dir / "home", m_dir / "log");
        // Everything this process writes to its standard error while the test runs.
        m_stderrFile = m_dir / "core-stderr.txt";
        std::fflush(stderr);
        m_savedStderr = ::dup(STDERR_FILENO);
        const int capture = ::open(m_stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(capture, STDERR_FILENO);
        ::close(capture);
    }
    void TearDown() override {
        if (!m_service) return;
        std::fflush(stderr);
        ::dup2(m_savedStderr, STDERR_FILENO);
        ::close(m_savedStderr);
        m_service.reset();
        stdfs::remove_all(stdfs::path(socketPath(m_app)).parent_path());
        core::control::resetAnswers();
        CoreStandIn::TearDown();
    }

    // Calls an async entry and gives the value it answered.
    std::string call(const std::function<void()> &entry) {
        entry();
        const auto got = posted(++m_answers);
        return got.size() == m_answers ? answerOf(got.back().text) : "no answer";
    }
    std::string option(const std::string &key) { return call([&] { wire_main_get_option(kPort, bytes(key)); }); }
    std::string setOption(const std::string &key, const std::string &v) {
        return call([&] { wire_main_set_option(kPort, bytes(key), bytes(v)); });
    }
    std::string common(const std::string &command) { return call([&] { wire_main_get_common(kPort, bytes(command)); }); }
    std::string coreStderr() {
        std::fflush(stderr);
        return readAll(m_stderrFile);
    }

    std::string m_app;
    std::unique_ptr<Service> m_service;
    std::size_t m_answers = 0;
    stdfs::path m_stderrFile;
    int m_savedStderr = -1;
};

TEST_F(ServiceSync, AnOptionReachesTheServicesFileAndItsAnswer) {
    m_service->start();
    EXPECT_EQ(setOption("enable-lan-discovery", "N"), "null");
    EXPECT_EQ(m_service->settings().options["enable-lan-discovery"], "N");
    EXPECT_EQ(m_service->pair().config2.options["enable-lan-discovery"], "N");
    EXPECT_EQ(option("enable-lan-discovery"), "N");
    EXPECT_EQ(setOption("enable-lan-discovery", ""), "null");
    EXPECT_FALSE(m_service->settings().options.contains("enable-lan-discovery")) << "the empty text removes it";
    EXPECT_FALSE(m_service->pair().config2.options.contains("enable-lan-discovery"));
    EXPECT_EQ(setOption("key", ""), "null");
    EXPECT_TRUE(m_service->pair().config2.options.contains("key")) << "the key keeps its empty value";
}

// Every value the service keeps goes there whole and comes back from it.
TEST_F(ServiceSync, EveryServiceHeldValueRoundTrips) {
    m_service->start();
    const std::string id = m_service->pair().config.id;
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(call([] { wire_main_get_my_id(kPort); }), id) << "the ID is the service's";

    EXPECT_EQ(syncResult(wire_main_set_unlock_pin(bytes("2468"))), "[, true]");
    EXPECT_EQ(m_service->pair().config2.unlock_pin, "2468");
    EXPECT_EQ(syncResult(wire_main_get_unlock_pin()), "[2468, true]");

    call([] { wire_main_set_socks(kPort, bytes("socks5://127.0.0.1:1080"), bytes("kim"), bytes("proxy-secret")); });
    ASSERT_TRUE(m_service->pair().config2.socks.has_value());
    EXPECT_EQ(*m_service->pair().config2.socks, (zub_common::Socks5Server{"socks5://127.0.0.1:1080", "kim", "proxy-secret"}));
    EXPECT_NE(call([] { wire_main_get_socks(kPort); }).find("proxy-secret"), std::string::npos);
    call([] { wire_main_set_socks(kPort, bytes(""), bytes(""), bytes("")); });
    EXPECT_FALSE(m_service->pair().config2.socks.has_value()) << "three empty texts remove the proxy";

    // The service's remote users, numbered by the stand-in.
    const json listed = json::parse(common("credential-users:get"));
    const json users = json::array({json{{"id", "lee"}, {"name", "Lee"}, {"connectionPassword", "conn-pass"}}});
    const json stored = json::parse(common("credential-users:set:" + json{{"revision", listed["revision"]}, {"users", users}}.dump()));
    ASSERT_FALSE(stored.contains("error")) << stored;
    EXPECT_NE(stored["revision"], listed["revision"]);
    const auto remote = m_service->pair().config2.remote_users;
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote[0].id, "lee");
    EXPECT_TRUE(zub_common::is_credential_text(remote[0].connection_password)) << "never kept in the clear";
    EXPECT_TRUE(zub_common::verify_credential(remote[0].connection_password, "conn-pass"));
    const json stale = json::parse(common("credential-users:set:" + json{{"revision", listed["revision"]}, {"users", json::array()}}.dump()));
    EXPECT_TRUE(stale.contains("error")) << "a write over a list it never saw is refused";
    EXPECT_EQ(m_service->pair().config2.remote_users.size(), 1u);

    call([] { wire_main_change_id(kPort, bytes("777888999")); });
    EXPECT_EQ(call([] { wire_main_get_async_status(kPort); }), "");
    EXPECT_EQ(m_service->pair().config.id, "777888999");
    EXPECT_EQ(call([] { wire_main_get_my_id(kPort); }), "777888999");
}

TEST_F(ServiceSync, ThePermanentPasswordIsACredentialRecordAndNeverLogged) {
    const stdfs::path journal = m_dir / "journal.jsonl";
    ASSERT_FALSE(core::control::loadScenario(json{{"journal_file", journal.string()}}).has_value());
    m_service->start();
    EXPECT_EQ(call([] { wire_main_get_permanent_password(kPort); }), "");
    EXPECT_EQ(common("credential-permanent:check:" + std::string(kPassword)), "false") << "none is set";
    m_service->setTrustedDevices("trusted-before");
    EXPECT_EQ(common("credential-permanent:set:" + std::string(kPassword)), "{}");
    EXPECT_EQ(m_service->pair().config2.trusted_devices, "") << "a new password ends every device's trust";
    m_service->setTrustedDevices("trusted-after");
    EXPECT_EQ(common("credential-permanent:set:" + std::string(kPassword)), "{}");
    EXPECT_EQ(m_service->pair().config2.trusted_devices, "trusted-after") << "the same password keeps it";
    const std::string record = m_service->pair().config.password;
    EXPECT_TRUE(record.starts_with("velto-credential-v1:")) << record;
    EXPECT_TRUE(zub_common::verify_credential(record, kPassword));
    EXPECT_EQ(common("credential-permanent:check:" + std::string(kPassword)), "true");
    EXPECT_EQ(common("credential-permanent:check:Abcdefg2"), "false");
    EXPECT_EQ(call([] { wire_main_get_permanent_password(kPort); }), "********") << "only whether one is set";
    // The PIN and the proxy password stay out of the journal file too.
    EXPECT_EQ(syncResult(wire_main_set_unlock_pin(bytes("8642"))), "[, true]");
    call([] { wire_main_set_socks(kPort, bytes("socks5://127.0.0.1:1080"), bytes("kim"), bytes("proxy-secret")); });
    EXPECT_EQ(readAll(journal).find("8642"), std::string::npos);
    EXPECT_EQ(readAll(journal).find("proxy-secret"), std::string::npos);
    m_service->stop();
    for (const auto &[where, text] : {std::pair<std::string, std::string>{"the service's log", m_service->logText()},
                                      {"the service's files", everyFile(m_dir / "home")},
                                      {"the journal file", readAll(journal)},
                                      {"the core's log", coreStderr()},
                                      {"the core's state", readAll(m_dir / "core-state.json")}})
        EXPECT_EQ(text.find(kPassword), std::string::npos) << where;
    EXPECT_NE(readAll(journal).find("credential-permanent:set:"), std::string::npos) << "the command stays, its text goes";
}

TEST_F(ServiceSync, ARestartedServiceIsAskedAgain) {
    m_service->start();
    EXPECT_EQ(option("enable-lan-discovery"), "");
    m_service->stop();
    zub_common::Config2 settings = m_service->settings();
    settings.options["enable-lan-discovery"] = "Y";
    std::ofstream(m_service->settingsFile(), std::ios::trunc) << zub_common::config2_to_toml(settings);
    m_service->start();
    EXPECT_EQ(option("enable-lan-discovery"), "Y") << "the next call asks the new service";
}

TEST_F(ServiceSync, AWriteWithoutTheServiceReachesItWhenItStarts) {
    m_service->start();
    const ipc::SyncConfigPayload before = m_service->pair();
    m_service->stop();
    EXPECT_EQ(setOption("enable-lan-discovery", "N"), "null") << "kept locally, not failed";
    EXPECT_EQ(option("enable-lan-discovery"), "N");
    EXPECT_NE(coreStderr().find("configuration kept locally: "), std::string::npos) << coreStderr();
    call([] { wire_main_change_id(kPort, bytes("111222333")); });
    EXPECT_NE(call([] { wire_main_get_async_status(kPort); }), "") << "an ID change needs the service";
    m_service->start();
    EXPECT_EQ(option("enable-lan-discovery"), "N");
    const ipc::SyncConfigPayload after = m_service->pair();
    EXPECT_EQ(after.config2.options.at("enable-lan-discovery"), "N");
    EXPECT_EQ(m_service->settings().options["enable-lan-discovery"], "N");
    EXPECT_EQ(after.config.id, before.config.id) << "the service's ID stays";
    EXPECT_EQ(after.config.key_pair, before.config.key_pair) << "and so does its key pair";
}

// A host not started by the admitted name is refused and keeps its copy.
TEST_F(ServiceSync, AHostByAnotherNameIsRefused) {
    m_service->start();
    const stdfs::path output = m_dir / "refused.txt";
    const std::string program = (g_folder / "bin/harbinet_host").string();
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDERR_FILENO);
        ::execl(program.c_str(), program.c_str(), kRefusedWrite.data(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(output);
    EXPECT_NE(readAll(output).find("configuration kept locally: "), std::string::npos) << readAll(output);
    EXPECT_NE(m_service->logText().find("executable mismatch"), std::string::npos) << m_service->logText();
    EXPECT_FALSE(m_service->pair().config2.options.contains("enable-lan-discovery"));
}

// The refused copy: one write through the core, answered from its own copy.
int refusedWrite() {
    coretest::clearPosted();
    store_ui_post_cobject(&coretest::capture);
    wire_main_set_option(kPort, bytes("enable-lan-discovery"), bytes("N"));
    const auto got = posted(1);
    return got.size() == 1 && got.back().text == "[0, null]" ? 0 : 1;
}

// Copies this program (under the application name and the host's name) and the service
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
    for (const std::string &name : {app, std::string("harbinet_host")})
        if (!ec) stdfs::copy_file(self, folder / "bin" / name, ec);
    if (!ec) stdfs::copy_file(HARBINET_SYNC_TEST_SERVICE, folder / "bin/service", ec);
    if (ec) {
        std::fprintf(stderr, "cannot stage into %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    std::vector<std::string> args{(folder / "bin" / app).string(), std::string(kStagedFlag) + folder.string()};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char *> pointers;
    for (auto &arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("HARBINET_TEST_APP_NAME", app.c_str(), 1);
        ::execv(pointers[0], pointers.data());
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
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == kRefusedWrite) return refusedWrite();
    if (first.starts_with(kStagedFlag)) {
        g_folder = std::string(first.substr(kStagedFlag.size()));
        if (const char *name = std::getenv("HARBINET_TEST_APP_NAME")) zub_common::APPLICATION_NAME.set(name);
        argv[1] = argv[0];
        ++argv;
        --argc;
    } else {
        bool listing = false;
        for (int i = 1; i < argc; ++i) listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
        if (!listing && ::geteuid() == 0) return stageAndRun(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

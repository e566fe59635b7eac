#include <atomic>
#include <csignal>
#include <utility>

#include <boost/asio/detached.hpp>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/host_config.h"
#include "service/libs/zub_common/src/tls.h"
#include "service/libs/zub_common/src/trusted_devices.h"
#include "service/test_support/stand_in_ioreg.h"
#include "service/test_support/temp_home.h"
#include "service/src/ipc/client.h"
#include "service/src/ipc/server.h"
#include "service/src/tools/service_config_command.h"
#include "service/test_support/ipc_frames.h"

namespace ipc {
namespace {

using testing::count;
using testing::frame;
using testing::header_of;

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kOtherUser = 65534;
constexpr uid_t kConsoleUser = 1234;  // nobody connects as this user unless a test says so
constexpr std::string_view kRefusedByUser =
    "Rejected unauthorized connection on protected service-scoped IPC channel: postfix=_service, peer_uid=65534, "
    "active_uid=1234";

struct stat status_of(const std::string &path) {
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// A plain listening socket at `path`, as someone else's program would leave it.
int listen_at(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0) << path;
    EXPECT_EQ(::listen(fd, 8), 0);
    return fd;
}

// A process id that names no process any more: a child's, once it has ended.
pid_t gone_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// The tool's probe when the service is the test's own process, as its server runs here.
tools::ServiceProbe this_process_is_the_service() {
    return tools::ServiceProbe{.executable = stdfs::read_symlink("/proc/self/exe").string()};
}

// What a client in a child process running as another user met.
enum ChildOutcome { kRefused = 10, kAnswered = 20, kNoConnection = 30, kNoUserChange = 40 };

int connect_as(uid_t uid, const std::string &path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(kNoUserChange);
        auto client = IpcClient::connect(path);
        if (!client) ::_exit(kNoConnection);
        ::_exit(client->fetch_config() ? kAnswered : kRefused);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends raw bytes on a fresh connection and tells whether the service closed it
// without a word.
bool closed_unanswered_after(const std::string &path, std::string_view bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    char answer[16];
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    return n <= 0;
}

int connect_to(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    return fd;
}

void send_text(int fd, std::string_view bytes) {
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Whether the service has closed the connection; never waits.
bool closed_now(int fd) {
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, 0) <= 0) return false;
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Waits, on the service's own progress, until `done` holds; false when it never does.
template <class F>
bool eventually(F done) {
    // A bound for a service that never gets there, not a measure of how fast it does.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!done())
        if (std::chrono::steady_clock::now() > give_up) return false;
        else std::this_thread::yield();
    return true;
}

// The service's server on a thread of its own, started on the test's thread first so
// that its socket is there when the constructor returns.
class RunningServer {
public:
    RunningServer(ServerSettings settings) {
        auto acceptor = run_until_complete(io_, ipc_server_start("_service"));
        started_ = acceptor.has_value();
        if (!started_) return;
        asio::co_spawn(io_, ipc_accept_loop(std::move(*acceptor), "_service", std::move(settings)), asio::detached);
        io_.restart();  // the start ran it out of work
        thread_ = std::thread([this] { io_.run(); });
    }
    ~RunningServer() {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }
    bool started() const { return started_; }

private:
    asio::io_context io_{1};
    bool started_ = false;
    std::thread thread_;
};

class IpcServer : public zub_common::testing::TempHome {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the server's folder and peer checks need root";
        TempHome::SetUp();
        // A name of its own gives the test its own socket folder under /tmp.
        zub_common::APPLICATION_NAME.set(fmt::format("IpcServerTest{}", ::getpid()));
        socket_path_ = zub_common::ipc_socket_path("_service");
        folder_ = stdfs::path(socket_path_).parent_path().string();
        stdfs::remove_all(folder_);
        console_ = (home_ / "console").string();
        std::ofstream(console_) << "";
        ASSERT_EQ(::chown(console_.c_str(), kConsoleUser, kConsoleUser), 0);
    }
    void TearDown() override {
        if (::geteuid() != 0) return;
        server_.reset();
        stdfs::remove_all(folder_);
        zub_common::APPLICATION_NAME.set(std::string(zub_common::kDefaultApplicationName));
        TempHome::TearDown();
    }

    ServerSettings settings() {
        return ServerSettings{.peer_check = {.console_device = console_, .clock = [this] { return now_.load(); }},
                              .accept_wait = {},
                              .tls_caches = tls_caches_,
                              .partial_frames = partial_frames_};
    }
    void start_server() {
        server_ = std::make_unique<RunningServer>(settings());
        ASSERT_TRUE(server_->started()) << log();
    }
    // What a new process starts from: the files stay, everything held in memory goes (the
    // test's own application name is kept).
    void restart() {
        zub_common::reset_config_state();
        zub_common::APPLICATION_NAME.set(fmt::format("IpcServerTest{}", ::getpid()));
    }
    IpcClient client() {
        auto connected = IpcClient::connect(socket_path_);
        EXPECT_TRUE(connected.has_value()) << connected.error().message;
        return std::move(*connected);
    }
    Result<stream_protocol::acceptor> start_another() {
        asio::io_context io(1);
        return run_until_complete(io, ipc_server_start("_service"));
    }

    std::string socket_path_;
    std::string folder_;
    std::string console_;
    std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point{}};
    std::unique_ptr<RunningServer> server_;
    std::shared_ptr<zub_common::TlsCaches> tls_caches_ = std::make_shared<zub_common::TlsCaches>();
    std::shared_ptr<PartialFrameBudget> partial_frames_ = std::make_shared<PartialFrameBudget>();
};

TEST_F(IpcServer, StartsHardenedAndAnswersTheConfigurationToEachClient) {
    start_server();
    EXPECT_EQ(count(log(), "Started protected ipc service server: postfix=_service"), 1u);
    const auto folder = status_of(folder_);
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 07777, 0711u);
    const auto socket = status_of(socket_path_);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 07777, 0666u);
    const std::string pid_file = socket_path_ + ".pid";
    EXPECT_EQ(status_of(pid_file).st_mode & 07777, 0600u);
    EXPECT_EQ(TempHome::read_file(pid_file), std::to_string(::getpid()));

    IpcClient first = client();
    IpcClient second = client();  // served while the first stays connected
    const auto fetched = second.fetch_config();
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message << log();
    EXPECT_EQ(fetched->config, zub_common::Config::snapshot());
    EXPECT_EQ(fetched->config2, zub_common::Config2::snapshot());
    EXPECT_TRUE(first.fetch_config().has_value());

    log_->clear();
    ASSERT_TRUE(first.push_config(*fetched).has_value());  // the same records: acknowledged, nothing reacts
    EXPECT_TRUE(first.fetch_config().has_value());          // and the connection goes on
    EXPECT_EQ(count(log(), "server restart"), 0u);
}

TEST_F(IpcServer, APushIsAppliedAcknowledgedAndReactedTo) {
    start_server();
    tls_caches_->upsert("wss://relay.example:443", zub_common::TlsType::NativeTls, false);
    IpcClient peer = client();
    auto pushed = peer.fetch_config();
    ASSERT_TRUE(pushed.has_value());
    pushed->config2.options["allow-insecure-tls-fallback"] = "Y";
    pushed->config2.options["stop-service"] = "Y";
    ASSERT_TRUE(peer.push_config(*pushed).has_value());
    EXPECT_EQ(zub_common::Config::option("allow-insecure-tls-fallback"), "Y");
    EXPECT_EQ(zub_common::Config2::snapshot().options.at("stop-service"), "Y");
    // and written to the service-settings file, for the next start
    const auto stored = zub_common::config2_from_toml(read_file(zub_common::config_file_path("2")));
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_EQ(stored->record.options.at("stop-service"), "Y");
    EXPECT_EQ(stored->record.options.at("allow-insecure-tls-fallback"), "Y");
    // The reactions run after the acknowledgement; the next answer on the same connection
    // comes after them.
    ASSERT_TRUE(peer.fetch_config().has_value());
    EXPECT_EQ(tls_caches_->tls_type("wss://relay.example:443"), std::nullopt);
    EXPECT_EQ(count(log(), "server restart"), 1u) << log();
}

// The answer is kept between requests: it must still be the frame the records make, and
// follow every change, whichever way it was made.
TEST_F(IpcServer, EveryAnswerIsTheFrameOfTheRecordsAsTheyAreAtTheRequest) {
    start_server();
    auto codec = make_ipc_codec();
    const auto frame_of_records = [&] {
        zub_common::Bytes out;
        const Data records{Data::SyncConfig{SyncConfigPayload{zub_common::Config::snapshot(), zub_common::Config2::snapshot()}}};
        EXPECT_TRUE(encode_ipc_frame(codec, records, out).has_value());
        return std::string(out.begin(), out.end());
    };
    const int fd = connect_to(socket_path_);
    const std::string request = frame(R"({"t":"SyncConfig"})");
    const auto answer = [&] {
        send_text(fd, request);
        // The answer's own header says how long it is; the expected frame is as long.
        const std::string expected = frame_of_records();
        std::string got(expected.size(), '\0');
        std::size_t at = 0;
        while (at < got.size()) {
            const ssize_t n = ::recv(fd, got.data() + at, got.size() - at, 0);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        got.resize(at);
        return std::pair{got, expected};
    };
    IpcClient peer = client();
    struct Step {
        std::string_view why;
        std::function<void()> change;
        std::function<bool(const SyncConfigPayload &)> seen;
    };
    const Step steps[] = {
        {"as started", [] {}, [](const SyncConfigPayload &) { return true; }},
        {"asked again", [] {}, [](const SyncConfigPayload &) { return true; }},
        {"a push",
         [&] {
             auto pushed = peer.fetch_config();
             ASSERT_TRUE(pushed.has_value());
             pushed->config2.options["test-pushed-option"] = "pushed";
             pushed->config.keys_confirmed["peer"] = true;
             ASSERT_TRUE(peer.push_config(*pushed).has_value());
         },
         [](const SyncConfigPayload &p) {
             return p.config2.options.at("test-pushed-option") == "pushed" && p.config.keys_confirmed.at("peer");
         }},
        {"a setting of the service's own", [] { zub_common::Config2::set_nat_type(2); },
         [](const SyncConfigPayload &p) { return p.config2.nat_type == 2; }},
        {"the host identity's own", [] { zub_common::Config::set_key_confirmed(true); },
         [](const SyncConfigPayload &p) { return p.config.key_confirmed; }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.why);
        step.change();
        const auto [got, expected] = answer();
        EXPECT_EQ(got, expected);
        const auto fetched = peer.fetch_config();
        ASSERT_TRUE(fetched.has_value());
        EXPECT_TRUE(step.seen(*fetched));
    }
    ::close(fd);
}

// Each connection may be part way through a frame of up to the size limit; together they
// hold no more than the named total, and a frame that would pass it is refused.
TEST_F(IpcServer, PartialFramesOverAllConnectionsStayWithinTheirTotal) {
    start_server();
    constexpr std::size_t kFrame = 1024 * 1024;
    constexpr std::size_t kConnections = 64;
    constexpr std::size_t kHeld = kMaxIpcPartialFrameBytes / kFrame;
    ASSERT_EQ(partial_frames_->cap(), kMaxIpcPartialFrameBytes);
    // A request padded to the frame's length: whitespace after a JSON text is allowed.
    std::string request = R"({"t":"SyncConfig"})";
    request.resize(kFrame, ' ');
    const std::string framed = frame(request);
    const std::size_t started = framed.size() - kFrame + 16;  // the header and a little more
    std::vector<int> fds;
    for (std::size_t i = 0; i < kConnections; ++i) {
        fds.push_back(connect_to(socket_path_));
        send_text(fds.back(), std::string_view(framed).substr(0, started));
    }
    const auto closed = [&] { return static_cast<std::size_t>(std::ranges::count_if(fds, closed_now)); };
    ASSERT_TRUE(eventually([&] { return closed() == kConnections - kHeld; })) << closed() << log();
    EXPECT_EQ(partial_frames_->held(), kHeld * kFrame);
    EXPECT_EQ(count(log(), "ipc '_service' connection closed: refused a frame past the total of partial frames"),
              kConnections - kHeld)
        << log();

    // A held frame that completes is answered, and gives its share back.
    const auto open = std::ranges::find_if(fds, [](int fd) { return !closed_now(fd); });
    ASSERT_NE(open, fds.end());
    send_text(*open, std::string_view(framed).substr(started));
    char byte = 0;
    EXPECT_EQ(::recv(*open, &byte, 1, 0), 1);
    EXPECT_TRUE(eventually([&] { return partial_frames_->held() == (kHeld - 1) * kFrame; }));
    const int late = connect_to(socket_path_);
    send_text(late, std::string_view(framed).substr(0, started));
    EXPECT_TRUE(eventually([&] { return partial_frames_->held() == kHeld * kFrame; }));
    EXPECT_FALSE(closed_now(late));
    // Connections that go give their shares back.
    ::close(late);
    for (int fd : fds) ::close(fd);
    EXPECT_TRUE(eventually([&] { return partial_frames_->held() == 0; }));
    EXPECT_TRUE(client().fetch_config().has_value());
}

// Without the platform UUID the host key pair is the sealing key: a push that brings a new
// pair must leave everything stored sealed under the pair the next start opens with.
TEST_F(IpcServer, APushOfANewKeyPairKeepsTheSealedValuesOpenAfterARestart) {
    zub_common::testing::StandInIoreg ioreg;
    ioreg.fail(true);
    using zub_common::Config;
    using zub_common::Config2;
    const std::string id = Config::current_id();
    ASSERT_FALSE(id.empty());
    zub_common::wait_for_background_saves();  // the key pair the ID was sealed under is stored
    Config older = Config::snapshot();
    older.password = "older password";  // an older readable password, stored sealed
    ASSERT_TRUE(Config::save(older, true));
    restart();
    ASSERT_EQ(Config::permanent_password(), "older password");
    ASSERT_TRUE(Config2::set_unlock_pin("2468"));
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::vector<zub_common::TrustedDevice> devices{{{1, 2, 3}, now, "987654321", "laptop", "Linux"}};
    zub_common::store_trusted_devices(devices);
    ASSERT_EQ(zub_common::trusted_devices(), devices);

    start_server();
    IpcClient peer = client();
    auto pushed = peer.fetch_config();
    ASSERT_TRUE(pushed.has_value());
    std::vector<std::uint8_t> secret(crypto_sign_SECRETKEYBYTES), public_key(crypto_sign_PUBLICKEYBYTES);
    crypto_sign_keypair(public_key.data(), secret.data());
    const zub_common::KeyPair pair{secret, public_key};
    ASSERT_NE(pushed->config.key_pair, pair);
    pushed->config.key_pair = pair;
    ASSERT_TRUE(peer.push_config(*pushed).has_value());
    EXPECT_EQ(zub_common::trusted_devices(), devices);  // in this run too
    server_.reset();

    restart();
    EXPECT_EQ(Config::current_key_pair(), pair);
    EXPECT_EQ(Config::current_id(), id);
    EXPECT_EQ(Config::permanent_password(), "older password");
    EXPECT_EQ(Config2::current_unlock_pin(), "2468");
    EXPECT_EQ(zub_common::trusted_devices(), devices);
    EXPECT_EQ(log().find("does not open"), std::string::npos) << log();
}

// service-config writes the files beside the service. A running service answers the core
// from what it read at its start, and the core's next push replaces the service settings
// file as a whole, so the tool's setters refuse while the service listens, and say why.
TEST_F(IpcServer, TheConfigToolSetsOnlyWhileTheServiceIsDown) {
    using zub_common::Config;
    using zub_common::LocalConfig;
    struct Case {
        std::vector<std::string_view> args;
        std::string_view file;  // the suffix of the file the value goes to
        std::function<std::string()> read;
    };
    const Case cases[] = {
        {{"set", "audit-direct", "Y"}, "2", [] { return Config::option("audit-direct"); }},
        {{"set-local", "remote-menubar-drag-left", "0.25"}, "_local",
         [] { return LocalConfig::option("remote-menubar-drag-left"); }},
    };
    const auto file_text = [](std::string_view suffix) { return read_file(zub_common::config_file_path(suffix)); };
    const tools::ServiceProbe probe = this_process_is_the_service();
    start_server();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const std::string before = file_text(c.file);
        const tools::CommandOutcome refused = tools::run_service_config(c.args, probe);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("the service is running"), std::string::npos) << refused.err;
        EXPECT_EQ(file_text(c.file), before);
    }
    const std::vector<std::string_view> get{"get", "audit-direct"};
    EXPECT_EQ(tools::run_service_config(get, probe).status, 0);  // reading beside it is fine

    server_.reset();  // its socket file stays behind, with nobody listening on it
    ASSERT_TRUE(stdfs::exists(socket_path_));
    std::ofstream(socket_path_ + ".pid") << gone_pid();  // and its pid file names the process that ended
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const tools::CommandOutcome stored = tools::run_service_config(c.args, probe);
        EXPECT_EQ(stored.status, 0) << stored.err;
        restart();
        EXPECT_EQ(c.read(), c.args[2]);
    }
}

// Starts a copy of /bin/sleep at `program` (listening at `socket` first when one is
// given, so that the socket's peer runs it), then replaces the copy on disk as an update
// would (remove, then copy anew): the process then runs a file that has no name any more.
pid_t run_then_replace(const std::string &program, const std::string &socket = {}) {
    stdfs::copy_file("/bin/sleep", program, stdfs::copy_options::overwrite_existing);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!socket.empty()) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::copy(socket.begin(), socket.end(), address.sun_path);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
                ::listen(fd, 8) != 0)
                ::_exit(1);
        }
        ::execl(program.c_str(), "sleep", "600", nullptr);
        ::_exit(1);
    }
    EXPECT_TRUE(eventually([&] {
        std::error_code ec;
        return stdfs::read_symlink(fmt::format("/proc/{}/exe", pid), ec).string() == program;
    }));
    stdfs::remove(program);
    stdfs::copy_file("/bin/sleep", program);
    return pid;
}

// The socket alone does not tell the service: its file may have been removed under a
// running service, another program may listen at its name, and the service's own program
// may have been replaced on disk while it runs. The tool takes a live process of the pid
// file, and any listener not shown to run another program, for the service; `id`, whose
// first ask stores the ID, waits as the setters do, but reads a stored ID beside it.
TEST_F(IpcServer, TheConfigToolKnowsTheServiceByItsPidFileAndItsListener) {
    struct Case {
        std::string_view why;
        std::function<void()> arrange;
        std::vector<std::string_view> args;
        int status;  // 1: refused while the service runs
        bool replaced = false;  // the service's program is the copy that `arrange` replaced
    };
    const std::string program = (stdfs::path(::getenv("HOME")) / "service").string();
    pid_t other = 0;
    const auto make_folder = [&] { ASSERT_EQ(::mkdir(folder_.c_str(), 0711), 0); };
    const Case cases[] = {
        {"id with no stored ID beside a running service",
         [&] {
             ASSERT_TRUE(zub_common::Config::load_file().id.empty());
             make_folder();
             other = run_then_replace(program);
             std::ofstream(socket_path_ + ".pid") << other;
         },
         {"id"}, 1, true},
        {"a running service whose socket file was removed",
         [&] {
             start_server();
             ASSERT_EQ(::unlink(socket_path_.c_str()), 0);
         },
         {"set", "audit-direct", "Y"}, 1},
        {"id of a stored ID beside a running service",
         [&] {
             ASSERT_FALSE(zub_common::Config::current_id().empty());
             start_server();
         },
         {"id"}, 0},
        {"another program listening, the service gone",
         [&] {
             make_folder();
             std::ofstream(socket_path_ + ".pid") << gone_pid();
             other = ::fork();
             if (other == 0) {
                 // Listens itself, so the socket's peer is this other program.
                 const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                 sockaddr_un address{};
                 address.sun_family = AF_UNIX;
                 std::copy(socket_path_.begin(), socket_path_.end(), address.sun_path);
                 if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
                     ::listen(fd, 8) != 0)
                     ::_exit(1);
                 ::execl("/bin/sleep", "sleep", "600", nullptr);
                 ::_exit(1);
             }
             const std::string ours = stdfs::read_symlink("/proc/self/exe").string();
             ASSERT_TRUE(eventually([&] {
                 std::error_code ec;
                 const auto runs = stdfs::read_symlink(fmt::format("/proc/{}/exe", other), ec);
                 return !ec && runs.string() != ours;
             }));
             ASSERT_TRUE(stdfs::exists(socket_path_));
         },
         {"set", "audit-direct", "Y"}, 0},
        {"a service whose program was replaced on disk, named by its pid file",
         [&] {
             make_folder();
             other = run_then_replace(program);
             std::ofstream(socket_path_ + ".pid") << other;
         },
         {"set", "audit-direct", "Y"}, 1, true},
        {"a service whose program was replaced on disk, listening, its pid file stale",
         [&] {
             make_folder();
             std::ofstream(socket_path_ + ".pid") << gone_pid();
             other = run_then_replace(program, socket_path_);
             ASSERT_TRUE(eventually([&] { return stdfs::exists(socket_path_); }));
         },
         {"set", "audit-direct", "Y"}, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        c.arrange();
        const std::string before = read_file(zub_common::config_file_path("2"));
        const tools::ServiceProbe probe =
            c.replaced ? tools::ServiceProbe{.executable = program} : this_process_is_the_service();
        const tools::CommandOutcome outcome = tools::run_service_config(c.args, probe);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        if (c.status == 1) {
            EXPECT_NE(outcome.err.find("the service is running"), std::string::npos) << outcome.err;
            EXPECT_EQ(read_file(zub_common::config_file_path("2")), before);  // nothing written
        }
        if (c.args[0] == "id" && c.status == 0) EXPECT_EQ(outcome.out, zub_common::Config::current_id() + "\n");
        server_.reset();
        if (other > 0) {
            ::kill(other, SIGKILL);
            ::waitpid(other, nullptr, 0);
            other = 0;
        }
        stdfs::remove_all(folder_);
    }
}

TEST_F(IpcServer, OtherMessagesAndUnreadableFramesCloseTheConnectionUnanswered) {
    start_server();
    struct Case {
        std::string_view why;
        std::string bytes;
        std::string line;  // empty: closed without a log line
    };
    const Case cases[] = {
        {"Close", frame(R"({"t":"Close"})"),
         "Rejected non-sync data on protected _service IPC channel: postfix=_service, data_kind=7, peer_uid=0"},
        {"Config asking for the ID", frame(R"({"t":"Config","c":["id",null]})"), "data_kind=10, peer_uid=0"},
        {"not UTF-8", frame("{\"t\":\"Theme\",\"c\":\"\xff\"}"), ""},
        {"not a message", frame(R"({"t":"Nope"})"), ""},
        {"a frame over the limit", header_of(kMaxIpcFrameSize + 1),
         "ipc '_service' connection closed: refused a frame over the size limit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        log_->clear();
        EXPECT_TRUE(closed_unanswered_after(socket_path_, c.bytes));
        if (c.line.empty())
            EXPECT_EQ(log().find("[warn]"), std::string::npos) << log();
        else
            EXPECT_EQ(count(log(), c.line), 1u) << log();
    }
    EXPECT_TRUE(client().fetch_config().has_value());  // the service keeps running
}

TEST_F(IpcServer, OtherUsersAreRefusedWithTheirRefusalsLoggedAtMostEveryFiveSeconds) {
    start_server();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(connect_as(kOtherUser, socket_path_), kRefused);
    EXPECT_EQ(count(log(), kRefusedByUser), 1u) << log();
    EXPECT_EQ(count(log(), "suppressed"), 0u);
    now_.store(now_.load() + 5s);
    ASSERT_EQ(connect_as(kOtherUser, socket_path_), kRefused);
    EXPECT_EQ(count(log(), fmt::format("{} (suppressed 9 similar events)", kRefusedByUser)), 1u) << log();
}

TEST_F(IpcServer, TheConsoleUserIsAdmitted) {
    ASSERT_EQ(::chown(console_.c_str(), kOtherUser, kOtherUser), 0);
    start_server();
    EXPECT_EQ(connect_as(kOtherUser, socket_path_), kAnswered);
}

TEST_F(IpcServer, ASecondServerFindsTheFirstAliveAndLeavesItsSocket) {
    start_server();
    const ino_t inode = status_of(socket_path_).st_ino;
    const auto second = start_another();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(count(log(), "Failed to start ipc_service server at path"), 1u) << log();
    EXPECT_EQ(status_of(socket_path_).st_ino, inode);
    EXPECT_TRUE(client().fetch_config().has_value());
}

TEST_F(IpcServer, AStaleSocketIsRemovedAndTheBindSucceeds) {
    ASSERT_EQ(::mkdir(folder_.c_str(), 0711), 0);
    ::close(listen_at(socket_path_));  // the file stays, nobody listens behind it
    std::ofstream(socket_path_ + ".pid") << std::to_string(::getpid());  // and the pid file names a live sibling
    start_server();
    EXPECT_TRUE(client().fetch_config().has_value());
}

TEST_F(IpcServer, AFolderOfAnotherUserIsEmptiedBeforeAnythingInItIsTrusted) {
    ASSERT_EQ(::mkdir(folder_.c_str(), 0777), 0);
    ASSERT_EQ(::chown(folder_.c_str(), kOtherUser, kOtherUser), 0);
    // A listener that never answers would pass the probe as a live server and be kept.
    const int planted = listen_at(socket_path_);
    std::ofstream(socket_path_ + ".pid") << std::to_string(::getpid());
    std::ofstream(folder_ + "/other") << "x";
    start_server();
    ::close(planted);
    const auto folder = status_of(folder_);
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 07777, 0711u);
    std::vector<std::string> entries;
    for (const auto &entry : stdfs::directory_iterator(folder_)) entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"ipc_service", "ipc_service.pid"}));
    EXPECT_TRUE(client().fetch_config().has_value());  // the socket now is the service's own
}

TEST_F(IpcServer, AFolderThatIsALinkIsRefused) {
    const stdfs::path target = home_ / "target";
    stdfs::create_directory(target);
    stdfs::create_directory_symlink(target, folder_);
    const auto started = start_another();
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().message.find("failed to open ipc parent dir (no-follow): postfix=_service"),
              std::string::npos)
        << started.error().message;
    EXPECT_TRUE(stdfs::is_empty(target));
}

using AcceptLoop = zub_common::testing::TempHome;

// An acceptor that does not listen fails every accept at once, as one out of descriptors does.
TEST_F(AcceptLoop, WaitsLongerAfterEachFailureAndLogsEverMoreRarely) {
    asio::io_context io;
    stream_protocol::acceptor acceptor(io);
    acceptor.open(stream_protocol());
    constexpr std::size_t kFailures = 40;
    std::vector<std::chrono::milliseconds> waits;
    ServerSettings settings;
    settings.accept_wait = [&](std::chrono::milliseconds delay) -> asio::awaitable<void> {
        waits.push_back(delay);
        if (waits.size() == kFailures) io.stop();
        co_return;
    };
    asio::co_spawn(io, ipc_accept_loop(std::move(acceptor), "_test", std::move(settings)), asio::detached);
    io.run();
    ASSERT_EQ(waits.size(), kFailures);
    EXPECT_EQ(waits[0], kAcceptRetryFirst);
    EXPECT_EQ(waits[1], 2 * kAcceptRetryFirst);
    EXPECT_EQ(waits.back(), kAcceptRetryLongest);
    EXPECT_TRUE(std::ranges::is_sorted(waits));
    EXPECT_EQ(count(log(), "Couldn't get client: "), 6u) << log();  // failures 1, 2, 4, 8, 16 and 32
    EXPECT_EQ(count(log(), "(32 failures in a row, next try in 1000 ms)"), 1u) << log();
}

TEST(AcceptFailureLog, TheFirstAndEachPowerOfTwo) {
    for (const auto &[failures, logged] : {std::pair{0u, false}, {1u, true}, {2u, true}, {3u, false}, {4u, true},
                                           {1023u, false}, {1024u, true}})
        EXPECT_EQ(accept_failure_is_logged(failures), logged) << failures;
}

}  // namespace
}  // namespace ipc

// How long a configuration request takes against the running service, beside the cost of
// the bare transport: the same frames answered by a peer that does no work, over a Unix
// socket of its own, first from one client, then from many at once.
//
// The service admits only peers that run its own executable or a sibling of it named after
// the application, so the program first copies itself and the service into a private
// folder and runs from there. The service keeps its files under a private HOME there; its
// socket is the fixed one of the application name, so no other service may run meanwhile.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "service/libs/zub_common/src/bytes_codec.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/src/ipc/client.h"
#include "service/src/ipc/ipc_frame.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr std::string_view kStagedFlag = "--staged";
constexpr auto kServiceStartLimit = std::chrono::seconds(10);
constexpr auto kServiceStartPoll = std::chrono::milliseconds(20);
constexpr int kListenBacklog = 128;

struct Settings {
    int rounds = 200;           // round trips of the single client
    int clients = 64;           // concurrent clients
    int client_rounds = 20;     // round trips of each concurrent client
    int options = 200;          // options in the configuration the round trips fetch
    int push_options = 20000;   // options of the one large push that is timed
};

[[noreturn]] void die(std::string_view what) {
    fmt::print(stderr, "bench ipc: {}\n", what);
    std::exit(1);
}

std::optional<int> positive(std::string_view text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > 100'000'000) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (text.empty()) return std::nullopt;
    return value;
}

Settings parse_settings(std::span<char *> args) {
    Settings settings;
    const std::pair<std::string_view, int *> known[] = {
        {"--rounds", &settings.rounds},     {"--clients", &settings.clients},
        {"--client-rounds", &settings.client_rounds}, {"--options", &settings.options},
        {"--push-options", &settings.push_options}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const auto match = std::ranges::find(known, arg, &std::pair<std::string_view, int *>::first);
        if (match == std::end(known) || i + 1 >= args.size()) die(fmt::format("unknown or incomplete argument '{}'", arg));
        const auto value = positive(args[++i]);
        if (!value) die(fmt::format("{} wants a count", arg));
        *match->second = *value;
    }
    if (settings.rounds == 0 || settings.clients == 0 || settings.client_rounds == 0) die("counts must not be zero");
    return settings;
}

// ---- the private folder ----

// Copies this program (named after the application) and the service into a fresh folder,
// runs the copy there with the same arguments, and removes the folder after.
int stage_and_run(int argc, char **argv) {
    std::string pattern = (stdfs::temp_directory_path() / "harbinet-bench-ipc-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die(fmt::format("cannot make a private folder: {}", std::strerror(errno)));
    const stdfs::path folder = pattern;
    const stdfs::path bin = folder / "bin";
    std::error_code ec;
    stdfs::create_directories(bin, ec);
    const stdfs::path self = bin / zub_common::app_name_global();
    stdfs::copy_file(stdfs::read_symlink("/proc/self/exe", ec), self, ec);
    if (!ec) stdfs::copy_file(HARBINET_SERVICE_PROGRAM, bin / "service", ec);
    if (ec) die(fmt::format("cannot copy the programs into {}: {}", folder.string(), ec.message()));

    std::vector<std::string> args{self.string(), std::string(kStagedFlag), folder.string()};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char *> pointers;
    for (auto &arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    stdfs::remove_all(folder, ec);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// ---- frames over a plain socket ----

int connect_unix(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
    std::ranges::copy(path, address.sun_path);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// One end of a framed stream: frames are cut by the same codec the service reads with.
class FrameSocket {
public:
    explicit FrameSocket(int fd) : fd_(fd) {}
    FrameSocket(FrameSocket &&other) noexcept
        : fd_(std::exchange(other.fd_, -1)), codec_(other.codec_), in_(std::move(other.in_)) {}
    FrameSocket(const FrameSocket &) = delete;
    ~FrameSocket() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool send(std::span<const std::uint8_t> frame) { return write_all(fd_, frame); }

    // Reads what the socket holds, waiting for at least one byte; false at its end or on a
    // failure.
    bool fill() {
        constexpr std::size_t kReadChunk = 64 * 1024;
        for (;;) {
            const auto room = in_.prepare(kReadChunk);
            const ssize_t n = ::recv(fd_, room.data(), room.size(), 0);
            in_.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
            if (n < 0 && errno == EINTR) continue;
            return n > 0;
        }
    }

    // The next frame among the bytes read so far; none while more are needed.
    zub_common::Result<std::optional<zub_common::Bytes>> buffered() { return zub_common::bytes_codec_decode(codec_, in_); }

    // The next frame's payload; none when the stream ends or fails first.
    std::optional<zub_common::Bytes> next() {
        for (;;) {
            auto frame = buffered();
            if (!frame) return std::nullopt;
            if (*frame) return std::move(**frame);
            if (!fill()) return std::nullopt;
        }
    }

    int fd() const { return fd_; }

    // Sends a request and waits for its answer.
    std::optional<std::size_t> round_trip(std::span<const std::uint8_t> request) {
        if (!send(request)) return std::nullopt;
        auto answer = next();
        if (!answer) return std::nullopt;
        return answer->size();
    }

private:
    int fd_;
    zub_common::BytesCodec codec_;
    zub_common::ByteBuffer in_;
};

// The bare transport: answers every frame it reads with the same prepared frame, without
// looking at what it read. Like the service it serves every connection from one thread.
class RawPeer {
public:
    RawPeer(std::string path, zub_common::Bytes answer) : path_(std::move(path)), answer_(std::move(answer)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (listener_ < 0 || path_.size() >= sizeof address.sun_path) die("cannot make the raw peer's socket");
        std::ranges::copy(path_, address.sun_path);
        if (::bind(listener_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener_, kListenBacklog) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
            die(fmt::format("cannot listen at {}: {}", path_, std::strerror(errno)));
        server_ = std::thread([this] { serve(); });
    }
    ~RawPeer() {
        const char stop = 0;
        (void)!::write(stop_[1], &stop, 1);
        server_.join();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
        ::unlink(path_.c_str());
    }
    const std::string &path() const { return path_; }

private:
    void serve() {
        std::vector<FrameSocket> connections;
        std::vector<pollfd> watched;
        for (;;) {
            watched.assign({{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
            for (const auto &connection : connections) watched.push_back({connection.fd(), POLLIN, 0});
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[0].revents != 0) return;
            std::vector<FrameSocket> open;
            for (std::size_t i = 0; i < connections.size(); ++i) {
                if (watched[i + 2].revents != 0 && !answer_all(connections[i])) continue;
                open.push_back(std::move(connections[i]));
            }
            connections = std::move(open);
            if (watched[1].revents != 0)
                if (const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0)
                    connections.emplace_back(fd);
        }
    }

    // Reads what arrived and answers each complete frame; false when the connection is done.
    bool answer_all(FrameSocket &connection) {
        if (!connection.fill()) return false;
        for (;;) {
            auto frame = connection.buffered();
            if (!frame) return false;
            if (!*frame) return true;
            if (!connection.send(answer_)) return false;
        }
    }

    std::string path_;
    zub_common::Bytes answer_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread server_;
};

// ---- the service ----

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
            // The benchmark may end by a failure anywhere: the service must not outlive it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("ZUB_LOG_DIR", log.c_str(), 1);
            ::setenv("PATH", tools.c_str(), 1);
            // Its console lines would mix with the figures; its log file stays in the folder.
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
    // Whether the service is still running (it ends at once when it cannot start).
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// ---- measuring ----

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::ranges::nth_element(values, middle);
    return *middle;
}

// The round trips of one client, in milliseconds.
std::vector<double> timed_round_trips(FrameSocket &socket, std::span<const std::uint8_t> request, int rounds) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!socket.round_trip(request)) die("a round trip failed");
        times.push_back(Millis(Clock::now() - start).count());
    }
    return times;
}

struct Crowd {
    double median_ms;
    double slowest_client_ms;  // the longest time one client took for all of its round trips
    double worst_round_trip_ms;
};

// Many clients at once, each on its own connection and thread; every client connects
// before any starts, so they all run side by side.
Crowd crowd_round_trips(const std::string &path, std::span<const std::uint8_t> request, const Settings &settings) {
    std::vector<FrameSocket> sockets;
    for (int i = 0; i < settings.clients; ++i) {
        const int fd = connect_unix(path);
        if (fd < 0) die(fmt::format("client {} cannot connect to {}", i, path));
        sockets.emplace_back(fd);
    }
    std::vector<std::vector<double>> times(sockets.size());
    std::vector<double> totals(sockets.size());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sockets.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            const auto start = Clock::now();
            times[i] = timed_round_trips(sockets[i], request, settings.client_rounds);
            totals[i] = Millis(Clock::now() - start).count();
        });
    go = true;
    for (auto &thread : threads) thread.join();
    std::vector<double> all;
    double worst = 0;
    for (const auto &client : times) {
        all.insert(all.end(), client.begin(), client.end());
        worst = std::max(worst, *std::ranges::max_element(client));
    }
    return {median(std::move(all)), *std::ranges::max_element(totals), worst};
}

zub_common::Bytes frame_of(const ipc::Data &message) {
    auto codec = ipc::make_ipc_codec();
    zub_common::Bytes out;
    if (auto framed = ipc::encode_ipc_frame(codec, message, out); !framed) die(framed.error().message);
    return out;
}

ipc::IpcClient wait_for_service(const ServiceProcess &service, const std::string &socket_path) {
    const auto deadline = Clock::now() + kServiceStartLimit;
    while (Clock::now() < deadline) {
        if (!service.running()) die("the service ended at start-up (see its log)");
        if (auto client = ipc::IpcClient::connect(socket_path); client && client->fetch_config()) return std::move(*client);
        std::this_thread::sleep_for(kServiceStartPoll);
    }
    die(fmt::format("the service does not answer on {}", socket_path));
}

// Pushes the fetched configuration with `count` options of the benchmark's own added;
// the time the push took, acknowledgement included.
double push_with_options(ipc::IpcClient &client, int count) {
    auto payload = client.fetch_config();
    if (!payload) die(fmt::format("cannot fetch the configuration: {}", payload.error().message));
    for (int i = 0; i < count; ++i) payload->config2.options[fmt::format("bench-option-{:06}", i)] = "value";
    const auto start = Clock::now();
    if (auto pushed = client.push_config(std::move(*payload)); !pushed)
        die(fmt::format("the push of {} options failed: {}", count, pushed.error().message));
    return Millis(Clock::now() - start).count();
}

void print_crowd(std::string_view who, const Crowd &crowd) {
    fmt::print("  {:<8} median {:9.3f} ms, slowest client {:9.1f} ms in all, worst round trip {:9.3f} ms\n", who,
               crowd.median_ms, crowd.slowest_client_ms, crowd.worst_round_trip_ms);
}

int run_staged(const stdfs::path &folder, const Settings &settings) {
    const std::string socket_path = zub_common::ipc_socket_path("_service");
    if (const int fd = connect_unix(socket_path); fd >= 0) {
        ::close(fd);
        die(fmt::format("a service already answers on {}: stop it first", socket_path));
    }
    ServiceProcess service(folder);
    auto client = wait_for_service(service, socket_path);

    const zub_common::Bytes request = frame_of(ipc::Data{ipc::Data::SyncConfig{}});
    const double push_ms = push_with_options(client, settings.push_options);
    {
        const int fd = connect_unix(socket_path);
        if (fd < 0) die("cannot connect for the large request");
        FrameSocket large(fd);
        const auto start = Clock::now();
        if (!large.round_trip(request)) die("the large request failed");
        fmt::print("{} options: push {:.1f} ms, request {:.1f} ms\n", settings.push_options, push_ms,
                   Millis(Clock::now() - start).count());
    }
    // The round trips fetch a configuration of ordinary size: the push's options go again.
    auto payload = client.fetch_config();
    if (!payload) die(payload.error().message);
    std::erase_if(payload->config2.options, [](const auto &entry) { return entry.first.starts_with("bench-option-"); });
    if (auto pushed = client.push_config(std::move(*payload)); !pushed) die(pushed.error().message);
    push_with_options(client, settings.options);

    auto current = client.fetch_config();
    if (!current) die(current.error().message);
    const zub_common::Bytes answer = frame_of(ipc::Data{ipc::Data::SyncConfig{std::move(*current)}});
    fmt::print("SyncConfig request: {} bytes framed, answer: {} bytes framed ({} options); the raw echo answers\n"
               "each request at once with a frame of the same size over a Unix socket of its own, from one\n"
               "thread as the service does\n",
               request.size(), answer.size(), settings.options);

    RawPeer raw((folder / "raw.sock").string(), answer);
    const int service_fd = connect_unix(socket_path);
    const int raw_fd = connect_unix(raw.path());
    if (service_fd < 0 || raw_fd < 0) die("cannot connect for the single client");
    FrameSocket service_socket(service_fd), raw_socket(raw_fd);
    const double service_ms = median(timed_round_trips(service_socket, request, settings.rounds));
    const double raw_ms = median(timed_round_trips(raw_socket, request, settings.rounds));
    fmt::print("one client, {} round trips: service median {:.3f} ms, raw echo median {:.3f} ms, ratio {:.1f}\n",
               settings.rounds, service_ms, raw_ms, raw_ms > 0 ? service_ms / raw_ms : 0.0);

    const Crowd service_crowd = crowd_round_trips(socket_path, request, settings);
    const Crowd raw_crowd = crowd_round_trips(raw.path(), request, settings);
    fmt::print("{} clients at once, {} round trips each:\n", settings.clients, settings.client_rounds);
    print_crowd("service", service_crowd);
    print_crowd("raw echo", raw_crowd);
    fmt::print("  ratio of the medians {:.1f}, of the slowest clients {:.1f}\n",
               raw_crowd.median_ms > 0 ? service_crowd.median_ms / raw_crowd.median_ms : 0.0,
               raw_crowd.slowest_client_ms > 0 ? service_crowd.slowest_client_ms / raw_crowd.slowest_client_ms : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc >= 3 && argv[1] == kStagedFlag)
        return run_staged(argv[2], parse_settings(std::span(argv + 3, static_cast<std::size_t>(argc - 3))));
    parse_settings(std::span(argv + 1, static_cast<std::size_t>(argc - 1)));  // refuse bad arguments before copying
    return stage_and_run(argc, argv);
}

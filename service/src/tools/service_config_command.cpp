#include "service/src/tools/service_config_command.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/macos/peer_process.h"
#include "service/src/ipc/fs/socket_files.h"

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/host_config.h"

namespace tools {

namespace {

constexpr std::string_view kUsage =
    "usage: service-config folder | files | id | get KEY | set KEY VALUE | get-local KEY | set-local KEY VALUE\n";

// The service answers the core from the records it read at its start, and a push from the
// core's copy replaces the service settings file as a whole: a value written beside a
// running service would be neither served nor kept.
constexpr std::string_view kRefusedWhileRunning =
    "service-config: the service is running: it would neither serve this value nor keep it when the core next "
    "sends its copy; stop the service, set the value, then start the service again\n";

std::string line(std::string_view text) { return fmt::format("{}\n", text); }

}  // namespace

namespace {

std::string service_executable(const ServiceProbe &probe) {
    if (!probe.executable.empty()) return probe.executable;
    const auto own = platform::macos::process_executable_path(static_cast<std::int32_t>(::getpid()));
    if (!own) return {};
    return (std::filesystem::path(*own).parent_path() / "service").string();
}

bool process_lives(std::int32_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Only a process that runs an existing file other than the service's is shown to be another
// program. A service whose executable was replaced or removed on disk runs a file that has
// no name any more (Linux reports it as "PATH (deleted)"), and one whose path cannot be read
// cannot be told apart: both count as the service, so a value is refused rather than lost.
bool is_another_program(std::int32_t pid, const std::string &executable) {
    const auto runs = platform::macos::process_executable_path(pid);
    if (!runs || *runs == executable) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(*runs, ec);
}

// Closes the descriptor with its scope.
struct Socket {
    int fd;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

enum class Listener { none, service, other, unknown };

// Who listens on the socket, asked within the limit.
Listener listener_of(const std::string &path, const std::string &executable, std::chrono::milliseconds limit) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return Listener::none;
    const Socket socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket.fd < 0) return Listener::unknown;
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    int connected;
    do connected = ::connect(socket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    while (connected != 0 && errno == EINTR);
    if (connected != 0 && errno == EINPROGRESS) {
        pollfd watched{socket.fd, POLLOUT, 0};
        int ready;
        do ready = ::poll(&watched, 1, static_cast<int>(limit.count()));
        while (ready < 0 && errno == EINTR);
        if (ready <= 0) return Listener::unknown;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return Listener::unknown;
        connected = error == 0 ? 0 : -1;
        errno = error;
    }
    // A socket file that nobody listens on any more (a service that died) refuses.
    if (connected != 0) return errno == EAGAIN ? Listener::unknown : Listener::none;
    const auto peer = platform::macos::socket_peer(socket.fd).pid;
    return peer && is_another_program(*peer, executable) ? Listener::other : Listener::service;
}

}  // namespace

bool service_is_running(const ServiceProbe &probe) {
    const std::string path = zub_common::ipc_socket_path("_service");
    // The pid file is the service's own word that it runs: a process it names that lives is
    // taken for the service whatever file it now runs.
    if (const auto pid = ipc::fs::read_pid_file(ipc::fs::ipc_pid_file_path(path));
        pid && *pid <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) &&
        process_lives(static_cast<std::int32_t>(*pid)))
        return true;
    // A listener whose backlog is full, or who cannot be asked, may be the service: the
    // values are kept from it rather than lost.
    const Listener listener = listener_of(path, service_executable(probe), probe.connect_limit);
    return listener == Listener::service || listener == Listener::unknown;
}

CommandOutcome run_service_config(std::span<const std::string_view> args, const ServiceProbe &probe) {
    using namespace zub_common;
    if (args.empty()) return {2, {}, std::string(kUsage)};
    const std::string_view command = args[0];
    const std::size_t count = args.size();
    CommandOutcome outcome;
    if ((command == "set" && count == 3) || (command == "set-local" && count == 3)) {
        if (service_is_running(probe)) return {1, {}, std::string(kRefusedWhileRunning)};
        if (command == "set")
            Config::set_option(std::string(args[1]), std::string(args[2]));
        else
            LocalConfig::set_option(std::string(args[1]), std::string(args[2]));
    } else if (command == "folder" && count == 1) {
        outcome.out = line(config_folder().string());
    } else if (command == "files" && count == 1) {
        for (const std::string_view suffix : {"", "2", "_local"}) outcome.out += line(config_file_path(suffix).string());
    } else if (command == "get" && count == 2) {
        outcome.out = line(Config::option(std::string(args[1])));
    } else if (command == "get-local" && count == 2) {
        outcome.out = line(LocalConfig::option(std::string(args[1])));
    } else if (command == "id" && count == 1) {
        // Reading a stored ID writes nothing; with none in the file, the first read of the
        // configuration makes the ID and stores it, a write like the setters'. A stored ID
        // that cannot be opened now is never replaced, so it too is only read.
        const Config held = Config::load_file();
        if (held.id.empty() && held.enc_id.empty() && service_is_running(probe))
            return {1, {}, std::string(kRefusedWhileRunning)};
        outcome.out = line(Config::current_id());
        wait_for_background_saves();
    } else {
        return {2, {}, std::string(kUsage)};
    }
    return outcome;
}

}  // namespace tools

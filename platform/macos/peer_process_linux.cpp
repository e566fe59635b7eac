// Stand-in for the macOS calls behind peer_process.h on this Linux machine: SO_PEERCRED
// gives the peer's pid and uid together (in place of LOCAL_PEERPID and getpeereid),
// /proc/<pid>/exe stands for proc_pidpath and /proc/<pid>/comm for the process table's
// name. The console owner is a plain stat of the device path, as on the Mac.
#include "platform/macos/peer_process.h"

#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::macos {

SocketPeer socket_peer(int socket_fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return {};
    SocketPeer peer;
    if (credentials.pid > 0) peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    return peer;
}

std::optional<std::string> process_executable_path(std::int32_t pid) {
    char buffer[kProcessPathMax];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::string> process_name(std::int32_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) return std::nullopt;
    return name;
}

std::optional<std::uint32_t> console_owner(const std::string &device_path) {
    struct stat info{};
    if (::stat(device_path.c_str(), &info) != 0) return std::nullopt;
    return info.st_uid;
}

}  // namespace platform::macos

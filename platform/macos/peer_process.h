// What the IPC server asks of the system about the process at the other end of a local
// socket and about who sits at the Mac: the peer's credentials, a process's executable
// path and name, and the owner of the console device. Plain system queries; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::macos {

// Who is connected: each part is absent when the system cannot tell (a pid of 0 or less
// counts as unknown).
struct SocketPeer {
    std::optional<std::int32_t> pid;
    std::optional<std::uint32_t> uid;
};
SocketPeer socket_peer(int socket_fd);

// The largest executable path the system reports for a process.
inline constexpr std::size_t kProcessPathMax = 4096;

// The executable file of a running process as the system reports it; none when the
// process is gone or the path cannot be read.
std::optional<std::string> process_executable_path(std::int32_t pid);

// The process's name in the process table; none when there is no such process.
std::optional<std::string> process_name(std::int32_t pid);

inline constexpr std::string_view kConsoleDevicePath = "/dev/console";

// The owner of the console device, read following links: the user logged in at the
// Mac's screen. None when the device cannot be examined.
std::optional<std::uint32_t> console_owner(const std::string &device_path = std::string(kConsoleDevicePath));

}  // namespace platform::macos

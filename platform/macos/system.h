// What the service asks of the operating system beyond POSIX: the running program's path,
// flushing a file to stable storage, a file's creation time, the host name and the
// network interfaces' hardware addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::macos {

// The running executable's full path, as the system reports it; none when it cannot tell.
std::optional<std::string> executable_path();

// Flushes a file or folder all the way to stable storage; 0 on success, else errno.
int full_sync(int fd);

// When the file was created, in seconds since the Unix epoch; none when the system cannot say.
std::optional<std::int64_t> file_creation_time(const std::string &path);

// The computer's host name; none when it cannot be read.
std::optional<std::string> host_name();

// The link-layer addresses of the network interfaces, in the order the system lists them.
std::vector<std::vector<unsigned char>> link_layer_addresses();

}  // namespace platform::macos

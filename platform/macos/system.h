// What the service asks of the operating system beyond POSIX: the running program's path,
// flushing a file to stable storage and a file's creation time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace harbinet::macos {

// The running executable's full path, as the system reports it; none when it cannot tell.
std::optional<std::string> executable_path();

// Flushes a file or folder all the way to stable storage; 0 on success, else errno.
int full_sync(int fd);

// When the file was created, in seconds since the Unix epoch; none when the system cannot say.
std::optional<std::int64_t> file_creation_time(const std::string &path);

}  // namespace harbinet::macos

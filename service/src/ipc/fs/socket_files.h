// The files of an IPC channel on disk: the hardened socket folder, removal of its entries
// by folder descriptor, and the pid file. Every path is opened without following a link
// and examined by descriptor, so a link planted in its place is refused, never followed.
// Plain system calls; used by the IPC server on its thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

#include "service/libs/zub_common/src/error.h"

namespace ipc::fs {

using zub_common::Result;

inline constexpr std::string_view kLog = "rizarureved::ipc::ipc_fs";

// "_service" and the "_uinput_" channels are reached by other users' processes, so their
// folder is searchable by all and their peers are checked.
bool is_protected_ipc_postfix(std::string_view postfix);
mode_t ipc_parent_dir_mode(std::string_view postfix);
mode_t ipc_socket_mode(std::string_view postfix);
std::string ipc_pid_file_path(std::string_view socket_path);

// An owned descriptor, closed when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd();
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// The system's text for an errno value.
std::string os_error(int error);

// A folder opened read-only as a folder, not through a link in its last component; the
// error is the errno value.
std::expected<UniqueFd, int> open_dir_no_follow(const std::string &path);

// Makes the socket path's folder exist with the channel's mode and the server's own
// user as owner (a root server takes over a protected folder owned by someone else).
// Answers whether the folder had to be repaired: then nothing in it can be trusted.
Result<bool> prepare_ipc_parent_dir(std::string_view postfix, const std::string &socket_path);

// Removes one entry of an open folder, not following a link; an entry that is not there
// is no error.
Result<void> remove_ipc_dir_entry(int dir_fd, std::string_view parent, std::string_view entry);

// Removes everything inside an open folder, sub-folders with their contents.
Result<void> empty_ipc_dir(int dir_fd, std::string_view parent);

// The process id a pid file holds; none when the file is missing, not a regular file,
// unreadable, or holds no number above 0.
std::optional<std::uint64_t> read_pid_file(const std::string &path);

// Rewrites the pid file with `pid` in decimal, mode 0600, refusing a file that is a link,
// not regular, or owned by another user.
Result<void> write_pid_file(const std::string &path, pid_t pid);

}  // namespace ipc::fs

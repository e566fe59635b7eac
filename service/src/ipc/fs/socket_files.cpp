/*
 * Prepares the folder of a local socket, empties it, and keeps a process id in a file. The
 * channel's postfix selects the modes, and `prepare_ipc_parent_dir` brings the folder to them and
 * reports whether it changed anything. Emptying walks the tree from the bottom up: a sub-folder's
 * contents go first, then `remove_ipc_dir_entry` takes the folder itself. Checks and changes are
 * made on the same open descriptor where possible, so a path swapped in between doesn't redirect
 * them. Failures come back as text, except that reading the pid file turns each failure into no
 * value.
 */
#include "service/src/ipc/fs/socket_files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/text.h"

namespace ipc::fs {
namespace {

// Other users get the search bit alone: they can reach a socket whose name they know but can't
// list the folder.
constexpr mode_t kProtectedDirMode = 0711;
constexpr mode_t kPrivateDirMode = 0700;
// Connecting to a socket file takes write permission on Linux, so other users need the write bit
// here.
constexpr mode_t kProtectedSocketMode = 0666;
constexpr mode_t kPrivateSocketMode = 0600;
constexpr mode_t kPidFileMode = 0600;
// Includes the set-id and sticky bits, so a folder with mode 01711 does not pass for 0711.
constexpr mode_t kPermissionBits = 07777;
// The largest 64-bit number has 20 digits, which leaves room for blanks around it.
constexpr std::size_t kPidFileMaxRead = 64;
// Sub-folders planted in a folder being emptied are followed at most this deep.
constexpr int kMaxEmptyDepth = 32;

// Returns a view into `text`, which must outlive it. For " 42\n" the first kept position is 1 and
// the last is 2, so the length is 2 - 1 + 1 = 2.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Collects the names before removing anything, because what a listing shows of entries removed
// while it is being read is unspecified. It stops at the first failure, and what was removed by
// then stays removed.
Result<void> empty_dir_at(int dir_fd, std::string_view parent, int depth) {
    // fdopendir takes over its descriptor, so it gets a copy of ours.
    const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return zub_common::fail(fmt::format("failed to list ipc parent dir {}: {}", parent, os_error(errno)));
    DIR *listing = ::fdopendir(copy);
    if (listing == nullptr) {
        // Saved first, since the close may overwrite errno. When `fdopendir` fails it has not
        // taken the copy over, so the copy is closed here; otherwise `closedir` does it.
        const int error = errno;
        ::close(copy);
        return zub_common::fail(fmt::format("failed to list ipc parent dir {}: {}", parent, os_error(error)));
    }
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    for (const std::string &name : names) {
        struct stat info{};
        // A link to a folder shows up as a link, so it is removed as an entry and its target is
        // not entered.
        if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
            // The top folder has depth 0, so a sub-folder found at depth 32 ends the walk with an
            // error, even if it is empty. The limit also bounds the recursion and the descriptors
            // held open, one for each level.
            if (depth >= kMaxEmptyDepth)
                return zub_common::fail(fmt::format("ipc parent dir {} is nested too deep to empty", parent));
            const int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // An entry that vanished since the listing is no failure; the removal below accepts
            // that too. An entry replaced by a link in the meantime fails to open and ends the
            // walk.
            if (child < 0 && errno != ENOENT)
                return zub_common::fail(fmt::format("failed to open ipc parent dir entry {}/{}: {}", parent, name,
                                                    os_error(errno)));
            if (child >= 0) {
                UniqueFd owned(child);
                const std::string path = fmt::format("{}/{}", parent, name);
                if (auto emptied = empty_dir_at(owned.get(), path, depth + 1); !emptied) return emptied;
            }
        }
        if (auto removed = remove_ipc_dir_entry(dir_fd, parent, name); !removed) return removed;
    }
    return {};
}

}  // namespace

// "_uinput_" is matched as a prefix and "_service" as a whole: "_uinput_x" is protected, while
// "_uinput", "_service2" and the empty postfix are private.
bool is_protected_ipc_postfix(std::string_view postfix) {
    return postfix == "_service" || postfix.starts_with("_uinput_");
}

mode_t ipc_parent_dir_mode(std::string_view postfix) {
    return is_protected_ipc_postfix(postfix) ? kProtectedDirMode : kPrivateDirMode;
}

mode_t ipc_socket_mode(std::string_view postfix) {
    return is_protected_ipc_postfix(postfix) ? kProtectedSocketMode : kPrivateSocketMode;
}

std::string ipc_pid_file_path(std::string_view socket_path) { return fmt::format("{}.pid", socket_path); }

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
    // Without this check a self-move would close the descriptor and then keep its number, which
    // may later belong to another file.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::string os_error(int error) { return std::error_code(error, std::system_category()).message(); }

std::expected<UniqueFd, int> open_dir_no_follow(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
}

// Opens or creates the folder, then settles its owner and after that its mode. The owner check
// comes before the chmod, so a folder that belongs to someone else is refused with its mode
// untouched.
Result<bool> prepare_ipc_parent_dir(std::string_view postfix, const std::string &socket_path) {
    const std::filesystem::path socket(socket_path);
    // Refuses an empty path, a bare name such as "x.sock" that has no folder, and "/", which is
    // its own parent.
    if (socket_path.empty() || !socket.has_parent_path() || socket.parent_path() == socket)
        return zub_common::fail(fmt::format("invalid ipc path: {}", socket_path));
    const std::string parent = socket.parent_path().string();
    const mode_t wanted = ipc_parent_dir_mode(postfix);

    auto dir = open_dir_no_follow(parent);
    if (!dir && dir.error() == ENOENT) {
        // If another process creates the folder first, that is accepted, and the reopened folder
        // goes through the same checks. The umask can narrow the mode of a new folder: with 077,
        // 0711 becomes 0700, the chmod below corrects it, and the answer is then true for a new
        // folder as well.
        if (::mkdir(parent.c_str(), wanted) != 0 && errno != EEXIST)
            return zub_common::fail(fmt::format("failed to mkdir ipc parent dir: postfix={}, parent={}, err={}",
                                                postfix, parent, os_error(errno)));
        dir = open_dir_no_follow(parent);
    }
    if (!dir)
        return zub_common::fail(fmt::format("failed to open ipc parent dir (no-follow): postfix={}, parent={}, err={}",
                                            postfix, parent, os_error(dir.error())));

    struct stat info{};
    if (::fstat(dir->get(), &info) != 0)
        return zub_common::fail(
            fmt::format("failed to stat ipc parent dir: postfix={}, parent={}, err={}", postfix, parent, os_error(errno)));
    if (!S_ISDIR(info.st_mode))
        return zub_common::fail(fmt::format("ipc parent is not directory: postfix={}, parent={}", postfix, parent));

    bool repaired = false;
    const uid_t euid = ::geteuid();
    if (euid == 0 && info.st_uid != 0 && is_protected_ipc_postfix(postfix)) {
        // A group of -1 leaves the group as it is. A failure is just logged, because the owner
        // check below then refuses the folder.
        const int rc = ::fchown(dir->get(), 0, static_cast<gid_t>(-1));
        if (rc != 0) {
            zub_common::log_warn(kLog,
                                 "Failed to chown ipc parent dir, parent={}, postfix={}, expected_uid={}, rc={}, err={}",
                                 parent, postfix, 0, rc, os_error(errno));
        } else {
            repaired = true;
            // Read again because the checks below must see the new owner and mode, not the ones
            // from before the change.
            if (::fstat(dir->get(), &info) != 0)
                return zub_common::fail(fmt::format("failed to stat ipc parent dir: postfix={}, parent={}, err={}",
                                                    postfix, parent, os_error(errno)));
        }
    }
    if (info.st_uid != euid)
        return zub_common::fail(fmt::format("unsafe ipc parent owner, postfix={}, expected uid {}, got {}: {}", postfix,
                                            euid, info.st_uid, parent));
    if ((info.st_mode & kPermissionBits) != wanted) {
        if (::fchmod(dir->get(), wanted) != 0)
            return zub_common::fail(fmt::format("failed to chmod ipc parent dir: postfix={}, parent={}, err={}",
                                                postfix, parent, os_error(errno)));
        repaired = true;
    }
    return repaired;
}

Result<void> remove_ipc_dir_entry(int dir_fd, std::string_view parent, std::string_view entry) {
    if (entry.find('/') != std::string_view::npos)
        return zub_common::fail(
            fmt::format("invalid ipc parent entry name (contains '/'): parent={}, entry={}", parent, entry));
    // The system call would stop at the nul: "a\0b" would remove the entry "a" instead.
    if (entry.find('\0') != std::string_view::npos)
        return zub_common::fail(fmt::format("invalid ipc parent entry name: parent={}, entry={}, err={}", parent,
                                            zub_common::utf8_replacing_invalid(entry), "data provided contains a nul byte"));
    const std::string name(entry);
    struct stat info{};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return zub_common::fail(fmt::format("failed to stat preexisting ipc parent dir entry by fd: parent={}, entry={}, err={}",
                                            parent, entry, os_error(errno)));
    }
    // A folder needs AT_REMOVEDIR and must already be empty, or the call fails. An entry that
    // someone else removed after the stat counts as done.
    if (::unlinkat(dir_fd, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        return zub_common::fail(fmt::format("failed to remove preexisting ipc parent dir entry by fd: parent={}, entry={}, err={}",
                                            parent, entry, os_error(errno)));
    return {};
}

Result<void> empty_ipc_dir(int dir_fd, std::string_view parent) { return empty_dir_at(dir_fd, parent, 0); }

std::optional<std::uint64_t> read_pid_file(const std::string &path) {
    // Without O_NONBLOCK, opening a named pipe put at this path would wait for a writer before the
    // file type could be checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    UniqueFd file(fd);
    struct stat info{};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    char buffer[kPidFileMaxRead];
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    const std::string text = zub_common::utf8_replacing_invalid(std::string_view(buffer, static_cast<std::size_t>(n)));
    const std::string_view digits = trim(text);
    std::uint64_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole trimmed text must be one decimal number: "123abc" stops at the "a", "-5" has a
    // sign that an unsigned read does not take, and a number too large for 64 bits sets the error.
    // The result can still exceed the range of `pid_t`, so check it before narrowing.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || pid == 0) return std::nullopt;
    return pid;
}

Result<void> write_pid_file(const std::string &path, pid_t pid) {
    if (path.find('\0') != std::string::npos)
        return zub_common::fail(fmt::format("invalid pid file path '{}': {}", zub_common::utf8_replacing_invalid(path),
                                            "data provided contains a nul byte"));
    // Opened without O_TRUNC on purpose: the contents must stay untouched until the type and owner
    // are checked. The mode given here applies to a newly created file, which is why the mode is
    // set again below.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, kPidFileMode);
    if (fd < 0) return zub_common::fail(fmt::format("failed to open pid file with no-follow '{}': {}", path, os_error(errno)));
    UniqueFd file(fd);
    struct stat info{};
    if (::fstat(file.get(), &info) != 0)
        return zub_common::fail(fmt::format("failed to stat pid file '{}': {}", path, os_error(errno)));
    if (!S_ISREG(info.st_mode)) return zub_common::fail(fmt::format("pid file path is not a regular file: '{}'", path));
    if (info.st_uid != ::geteuid())
        return zub_common::fail(
            fmt::format("pid file owner mismatch: expected uid {}, got {} for '{}'", ::geteuid(), info.st_uid, path));
    if (::fchmod(file.get(), kPidFileMode) != 0)
        return zub_common::fail(fmt::format("failed to chmod pid file '{}': {}", path, os_error(errno)));
    // Without this, writing "99" over "12345" would leave "99345", a valid but wrong number.
    if (::ftruncate(file.get(), 0) != 0)
        return zub_common::fail(fmt::format("failed to truncate pid file '{}': {}", path, os_error(errno)));
    const std::string text = std::to_string(pid);
    // A write may take just part of the text, so the loop continues from what was written. An
    // interrupted call is repeated, and a result of 0 is an error because it would otherwise loop
    // for ever.
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return zub_common::fail(fmt::format("failed to write pid file '{}': {}", path, os_error(errno)));
        if (n == 0) return zub_common::fail(fmt::format("failed to write pid file '{}': write returned 0 bytes", path));
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace ipc::fs

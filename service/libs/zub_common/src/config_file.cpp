/*
 * Replaces a file's content by renaming a finished copy over it, so a reader of the path finds the
 * old bytes or the new ones, not a mixture. The lock is separate: neither the reader nor the
 * writer takes it, so a caller that reads, changes and writes must hold it across all three.
 * Temporary names carry the writer's process ID, which the cleanup parses to tell a crashed
 * writer's leftover from a write in progress. Failures come back as values naming the step and
 * path, except in the cleanup, which skips what it can't handle.
 */
#include "service/libs/zub_common/src/config_file.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <limits>
#include <unistd.h>

#include "platform/macos/system.h"

namespace zub_common {

namespace {

constexpr mode_t kSecretFileMode = 0600;
// Counts the unnumbered backup too, so the names run from ".bak" through ".1.bak" to ".99.bak".
constexpr int kMaxBackups = 100;
// The atomic writer's temporary name: ".credential-<pid>-<uuid>.tmp", the UUID in its
// 36-character text form.
constexpr std::string_view kTemporaryPrefix = ".credential-";
constexpr std::string_view kTemporarySuffix = ".tmp";
// 32 hexadecimal digits and 4 hyphens.
constexpr std::size_t kUuidTextLength = 36;

// The writer's process ID of a name of the atomic writer's pattern.
std::optional<pid_t> temporary_writer(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return std::nullopt;
    name.remove_prefix(kTemporaryPrefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    const std::size_t dash = name.find('-');
    // The first hyphen ends the process ID, and those inside the UUID come later. For
    // ".credential-412-<uuid>.tmp" 40 characters remain, the hyphen is at 3, and 40 - 3 - 1 = 36.
    if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != kUuidTextLength) return std::nullopt;
    const std::string_view uuid = name.substr(dash + 1);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = uuid[i];
        // Only lower-case digits pass, because that is how Boost's to_string writes a UUID; a name
        // with upper-case ones is not the writer's.
        if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    pid_t pid = 0;
    for (const char c : name.substr(0, dash)) {
        // Tested before multiplying, so the arithmetic can't overflow. With a 32-bit pid_t the
        // limit is 214748363, which makes 2147483639 the largest ID accepted.
        if (c < '0' || c > '9' || pid > (std::numeric_limits<pid_t>::max() - 9) / 10) return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    // Zero must not reach kill, where it means the caller's own process group instead of one
    // process.
    if (pid <= 0) return std::nullopt;
    return pid;
}

// Signal 0 delivers nothing and only checks that the process exists. EPERM means it is alive under
// another user, so only ESRCH counts as gone; a reused ID merely keeps the file longer.
bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Takes the error number by value, so callers capture errno before the formatting here can change
// it.
Error system_error(std::string_view doing, const std::filesystem::path &path, int error) {
    return {fmt::format("{} {}: {}", doing, path.string(), std::strerror(error))};
}

// Closes a descriptor on every return path.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Hands the descriptor to the caller and leaves -1, which the destructor skips.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Result<void> create_folders(const std::filesystem::path &folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fmt::format("create folder {}: {}", folder.string(), ec.message()));
    return {};
}

// The service writes only into its own folders and over its own files, so a file planted
// by another user, or a link pointing elsewhere, is never written through.
Result<void> check_owned_folder(const std::filesystem::path &folder) {
    // The owner is read from the opened descriptor, so the type check made by open and the owner
    // check concern the same folder.
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(system_error("open folder", folder, errno));
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(system_error("inspect folder", folder, errno));
    if (info.st_uid != ::geteuid())
        return fail(fmt::format("folder {} belongs to user {}, not to {}", folder.string(), info.st_uid, ::geteuid()));
    return {};
}

// A missing target passes, since the first save creates it. lstat describes a link itself, so a
// link fails the regular-file test even when it points to one of this user's files.
Result<void> check_owned_target(const std::filesystem::path &path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(system_error("inspect", path, errno));
    }
    if (!S_ISREG(info.st_mode)) return fail(fmt::format("{} is not a regular file", path.string()));
    if (info.st_uid != ::geteuid())
        return fail(fmt::format("{} belongs to user {}, not to {}", path.string(), info.st_uid, ::geteuid()));
    return {};
}

Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path &path) {
    // write may accept fewer bytes than offered, so each round drops what was taken and offers the
    // rest.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error("write", path, errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string> read_all(int fd, const std::filesystem::path &path) {
    std::string text;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error("read", path, errno));
        // End of file. An empty file therefore gives an empty string, not an error.
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<void> write_and_verify(const std::filesystem::path &temporary, std::string_view bytes,
                              const BeforeReadBack &before_read_back) {
    // O_EXCL makes the open fail if the name exists, so the bytes go only into a file created
    // here.
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSecretFileMode));
    if (out.get() < 0) return std::unexpected(system_error("create", temporary, errno));
    if (auto written = write_all(out.get(), bytes, temporary); !written) return written;
    // full_sync returns the error number itself, with 0 for success, so errno is not consulted.
    if (const int error = platform::macos::full_sync(out.get()); error != 0)
        return std::unexpected(system_error("flush", temporary, error));
    // Released before closing, so the destructor can't close the same number again after it may
    // have been reused for another file.
    if (::close(out.release()) != 0) return std::unexpected(system_error("close", temporary, errno));
    if (before_read_back) before_read_back(temporary);
    Fd in(::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) return std::unexpected(system_error("reopen", temporary, errno));
    auto back = read_all(in.get(), temporary);
    if (!back) return std::unexpected(back.error());
    if (*back != bytes) return fail("credential write verification failed");
    return {};
}

}  // namespace

// A moved-from lock holds -1 and does nothing. The lock file stays on disk: if it were deleted,
// one process could hold the old file while another locked a new one of the same name.
ConfigFileLock::~ConfigFileLock() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

// Locks a neighbouring file because each save replaces the guarded one; a lock on the guarded file
// would stay with the replaced file, and newcomers would lock the new one.
Result<ConfigFileLock> lock_config_file(const std::filesystem::path &guarded) {
    if (guarded.has_parent_path())
        if (auto made = create_folders(guarded.parent_path()); !made) return std::unexpected(made.error());
    std::filesystem::path lock_path = guarded;
    lock_path += ".lock";
    Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kSecretFileMode));
    if (fd.get() < 0) return std::unexpected(system_error("open lock file", lock_path, errno));
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(system_error("inspect lock file", lock_path, errno));
    if (!S_ISREG(info.st_mode)) return fail(fmt::format("{} is not a regular file", lock_path.string()));
    int locked;
    // Waits without a time limit until the current holder lets go; O_NONBLOCK above affects the
    // open, not flock. A signal only restarts the wait.
    do locked = ::flock(fd.get(), LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) return std::unexpected(system_error("lock", lock_path, errno));
    return ConfigFileLock(fd.release());
}

Result<void> write_file_atomically(const std::filesystem::path &path, std::string_view bytes,
                                   const BeforeReadBack &before_read_back) {
    // A bare file name is refused, because the folder is needed for the temporary file, the
    // ownership check and the final flush.
    if (!path.has_parent_path() || !path.has_filename()) return fail("invalid config path");
    const std::filesystem::path folder = path.parent_path();
    if (auto made = create_folders(folder); !made) return made;
    if (auto owned = check_owned_folder(folder); !owned) return owned;
    if (auto owned = check_owned_target(path); !owned) return owned;

    // Placed in the target's folder because rename can't cross file systems. The name must stay in
    // step with temporary_writer, or leftovers will no longer be recognised.
    const std::filesystem::path temporary =
        folder / fmt::format(".credential-{}-{}.tmp", ::getpid(), boost::uuids::to_string(boost::uuids::random_generator()()));
    auto written = write_and_verify(temporary, bytes, before_read_back);
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
        written = std::unexpected(system_error("rename onto", path, errno));
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // The rename is durable only once the folder is flushed too; a failure here loses
    // nothing that was not already at risk, so it is not reported.
    if (Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0)
        platform::macos::full_sync(dir.get());
    return {};
}

Result<std::optional<std::string>> read_config_text(const std::filesystem::path &path) {
    // Non-blocking, and the type checked on the descriptor that was opened: a FIFO at the
    // path would otherwise hold the open until some writer came along.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // Absence is a success without a value, distinct from an empty file, which gives an empty
        // string. Any other failure is an error, so callers don't take an unreadable file for a
        // missing one.
        if (errno == ENOENT) return std::optional<std::string>();
        return std::unexpected(system_error("open", path, errno));
    }
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(system_error("inspect", path, errno));
    if (!S_ISREG(info.st_mode)) return fail(fmt::format("{} is not a regular file", path.string()));
    auto text = read_all(fd.get(), path);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

std::vector<std::string> remove_stale_temporary_files(const std::filesystem::path &folder) {
    std::vector<std::string> removed;
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return removed;
    // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
    // the original stays open for the calls below.
    DIR *listing = ::fdopendir(::dup(dir.get()));
    if (listing == nullptr) return removed;
    // Names are collected first and removed after the listing is closed, since deleting entries
    // during readdir can disturb the iteration.
    std::vector<std::string> candidates;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        const auto writer = temporary_writer(name);
        if (writer && process_is_gone(*writer)) candidates.emplace_back(name);
    }
    ::closedir(listing);
    for (const std::string &name : candidates) {
        // Only this user's own regular files, looked at without following a link.
        struct stat info{};
        // Resolved against the open folder, so the check and the removal stay in the folder that
        // was listed even if its path changes meanwhile.
        if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (::unlinkat(dir.get(), name.c_str(), 0) == 0) removed.push_back(name);
    }
    return removed;
}

Result<Backup> keep_backup(const std::filesystem::path &path, std::string_view text) {
    for (int n = 0; n < kMaxBackups; ++n) {
        std::filesystem::path backup = path;
        backup += n == 0 ? std::string(".bak") : fmt::format(".{}.bak", n);
        // O_EXCL keeps an earlier backup from being overwritten; a taken name leads to the
        // comparison below.
        Fd out(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSecretFileMode));
        if (out.get() < 0) {
            if (errno != EEXIST) return std::unexpected(system_error("create", backup, errno));
            auto kept = read_config_text(backup);
            // Different text, or a backup that can't be read, moves on to the next number. If
            // ".bak" holds other text and ".1.bak" holds this one, ".1.bak" is returned and
            // nothing is written.
            if (kept && *kept && **kept == text) return Backup{backup, false};
            continue;
        }
        auto written = write_all(out.get(), text, backup);
        if (written) {
            if (const int error = platform::macos::full_sync(out.get()); error != 0)
                written = std::unexpected(system_error("flush", backup, error));
        }
        // A partial backup is removed, so it neither uses up a number nor passes for a complete
        // copy.
        if (!written) {
            ::unlink(backup.c_str());
            return std::unexpected(written.error());
        }
        return Backup{backup, true};
    }
    return fail(fmt::format("{} has {} backups already", path.string(), kMaxBackups));
}

// True for whatever occupies the name, including a folder or a dangling link, and false on any
// lstat error, so it doesn't promise that read_config_text will succeed.
bool config_file_exists(const std::filesystem::path &path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace zub_common

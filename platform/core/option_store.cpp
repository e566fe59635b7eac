/*
 * Keeps a JSON object in a file that several processes share. A read takes a shared lock and
 * parses the file; an update takes the exclusive lock, parses, lets the caller change the object
 * and replaces the file only if it differs. The lock is held on a separate file beside the state,
 * because the rename puts a new file in the state's place and a lock on the old one would no
 * longer keep anybody out. Failures come back as text, not as exceptions of this code.
 */
#include "platform/core/option_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {
namespace {

using json = nlohmann::json;

// The state holds login tokens and the unlock PIN: only its owner may read it.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;

// Reads errno, so it has to be called before any other call that may change it.
std::string systemError(std::string_view doing, const std::filesystem::path &path) {
    return fmt::format("{} {}: {}", doing, path.string(), std::strerror(errno));
}

// Holds a flock for the object's lifetime. An empty error() means the lock is held, so callers
// test it before they touch the state.
class FileLock {
public:
    FileLock(const std::filesystem::path &path, int operation) {
        // O_NOFOLLOW makes the open fail if the lock's name is a symbolic link.
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
        if (m_fd < 0) {
            m_error = systemError("cannot open lock", path);
            return;
        }
        while (::flock(m_fd, operation) != 0) {
            // A signal only interrupted the wait, so it is taken up again.
            if (errno == EINTR) continue;
            m_error = systemError("cannot lock", path);
            return;
        }
    }
    ~FileLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    const std::string &error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};

std::expected<json, std::string> readFile(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // A state that was never written counts as an empty one; any other failure to open is
        // reported.
        if (errno == ENOENT) return json::object();
        return std::unexpected(systemError("cannot read", file));
    }
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty()) return json::object();
    // With exceptions turned off, bad JSON comes back as a discarded value. It is reported, not
    // read as empty, so update() stops before it would overwrite a file it could not understand.
    json state = json::parse(text.str(), nullptr, false);
    if (state.is_discarded() || !state.is_object())
        return std::unexpected(fmt::format("{} is not a JSON object", file.string()));
    return state;
}

std::expected<void, std::string> writeFile(const std::filesystem::path &file, const json &state) {
    // Beside the target, so the rename stays within one file system; the process id keeps the
    // names of different processes apart.
    const std::filesystem::path temp = file.string() + fmt::format(".{}.tmp", ::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) return std::unexpected(systemError("cannot create", temp));
    const std::string text = state.dump(2) + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text; the loop goes on from what was accepted.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The message is built before close and unlink, which may change errno.
            auto error = systemError("cannot write", temp);
            ::close(fd);
            ::unlink(temp.c_str());
            return std::unexpected(error);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename so a crash leaves the old file or the new one, never an empty one.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        auto error = systemError("cannot flush", temp);
        ::unlink(temp.c_str());
        return std::unexpected(error);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        auto error = systemError("cannot replace", file);
        ::unlink(temp.c_str());
        return std::unexpected(error);
    }
    return {};
}

std::expected<void, std::string> makeFolder(const std::filesystem::path &dir) {
    std::error_code ec;
    // Only a folder made here is narrowed; an existing one keeps the mode its owner chose.
    if (std::filesystem::create_directories(dir, ec)) ::chmod(dir.c_str(), kDirMode);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
    return {};
}

}  // namespace

OptionStore::OptionStore(std::filesystem::path file) : m_file(std::move(file)) {}

std::filesystem::path OptionStore::defaultFile() {
    std::filesystem::path dir;
    // A variable that is set but empty counts as unset. Without any of the three, a folder in the
    // temporary directory is used, with the user id in its name to keep users apart.
    if (const char *own = std::getenv("HARBINET_CORE_DIR"); own && *own) dir = own;
    else if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) dir = std::filesystem::path(xdg) / "harbinet";
    else if (const char *home = std::getenv("HOME"); home && *home) dir = std::filesystem::path(home) / ".config" / "harbinet";
    else dir = std::filesystem::temp_directory_path() / fmt::format("harbinet-{}", ::getuid());
    return dir / "core-state.json";
}

std::expected<json, std::string> OptionStore::read() const {
    // Nothing stored yet: answer without leaving a lock file behind.
    if (!std::filesystem::exists(m_file)) return json::object();
    FileLock lock(m_file.string() + ".lock", LOCK_SH);
    if (!lock.error().empty()) return std::unexpected(lock.error());
    return readFile(m_file);
}

// The callback runs with the exclusive lock held. It must not call update() on the same file: that
// would open the lock file anew and wait for this call forever.
std::expected<void, std::string> OptionStore::update(const std::function<void(json &)> &change) {
    const std::filesystem::path dir = m_file.parent_path();
    if (auto made = makeFolder(dir); !made) return made;
    FileLock lock(m_file.string() + ".lock", LOCK_EX);
    if (!lock.error().empty()) return std::unexpected(lock.error());
    auto state = readFile(m_file);
    if (!state) return std::unexpected(state.error());
    // A full copy, since the callback changes the object in place and the comparison needs the old
    // one.
    const json before = *state;
    change(*state);
    if (*state == before) return {};  // nothing changed: no write
    return writeFile(m_file, *state);
}

}  // namespace core

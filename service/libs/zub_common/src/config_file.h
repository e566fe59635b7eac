// File primitives of the configuration stores: the advisory lock beside a file, the
// verified atomic writer and the reader. None of them follows a symbolic link, and the
// writers refuse folders and files that belong to another user.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/libs/zub_common/src/error.h"

namespace zub_common {

// An exclusive flock held on "<guarded path>.lock" for as long as this object lives.
class ConfigFileLock {
public:
    explicit ConfigFileLock(int fd) : fd_(fd) {}
    ConfigFileLock(ConfigFileLock &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ConfigFileLock &operator=(ConfigFileLock &&) = delete;
    ConfigFileLock(const ConfigFileLock &) = delete;
    ~ConfigFileLock();

private:
    int fd_;
};

Result<ConfigFileLock> lock_config_file(const std::filesystem::path &guarded);
inline void unlock_config_file(ConfigFileLock lock) { (void)lock; }

// Called between writing the temporary file and reading it back; tests use it to damage
// the file and see the check fail.
using BeforeReadBack = std::function<void(const std::filesystem::path &temporary)>;

// Writes a temporary file beside the target (created exclusively, mode 0600), flushes it to
// stable storage, reads it back, and only then renames it over the target. On failure the
// target is unchanged and the temporary file is gone.
Result<void> write_file_atomically(const std::filesystem::path &path, std::string_view bytes,
                                   const BeforeReadBack &before_read_back = {});

// The whole file, or none when it does not exist. Anything but a regular file (a FIFO, a
// device) is refused without waiting for a writer.
Result<std::optional<std::string>> read_config_text(const std::filesystem::path &path);

// Removes from `folder` the temporary files of the atomic writer whose writing process is
// gone (a crash between creating and renaming one); every other file stays, the temporary
// files of other programs and of live writers included. Returns the names removed.
std::vector<std::string> remove_stale_temporary_files(const std::filesystem::path &folder);

// Keeps `text`, what `path` held, in a new file beside it ("<name>.bak", else "<name>.1.bak",
// ...), so that a file about to be replaced or read as defaults is not lost. A backup that
// already holds exactly this text counts, so the same content is kept once.
struct Backup {
    std::filesystem::path path;
    bool made = false;  // false: an earlier backup already held the text
};
Result<Backup> keep_backup(const std::filesystem::path &path, std::string_view text);

// The lock file may be locked while the config file itself is absent.
bool config_file_exists(const std::filesystem::path &path);

}  // namespace zub_common

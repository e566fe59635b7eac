// The read and load steps that every configuration store shares. Internal to the stores.
#pragma once

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/config_file.h"
#include "service/libs/zub_common/src/log.h"

namespace zub_common {

template <class T>
using Parser = Result<ReadRecord<T>> (*)(std::string_view);

// A file as the writers find it: absent, readable, or there but unusable.
template <class T>
struct OnDisk {
    std::optional<ReadRecord<T>> read;  // none: absent or unreadable
    std::optional<Error> error;         // set: present but unreadable
    std::optional<std::string> text;    // what the file held, when it could be read at all
};

template <class T>
OnDisk<T> read_on_disk(const std::filesystem::path &path, Parser<T> parse) {
    auto text = read_config_text(path);
    if (!text) return {std::nullopt, text.error(), std::nullopt};
    if (!*text) return {};
    auto read = parse(**text);
    if (!read) return {std::nullopt, read.error(), std::move(*text)};
    return {std::move(*read), std::nullopt, std::move(*text)};
}

inline std::string lossy_reason(const std::vector<std::string> &skipped) {
    return fmt::format("{} entr{} could not be read ({})", skipped.size(), skipped.size() == 1 ? "y" : "ies",
                       fmt::join(skipped, ", "));
}

// Keeps the file as it was beside it before it is replaced by what could be read of it, or
// by the defaults; false when it could not be kept, and then it must not be replaced.
inline bool keep_before_replacing(const std::filesystem::path &path, std::string_view text, std::string_view reason) {
    auto backup = keep_backup(path, text);
    if (!backup) {
        log_error(kConfigLog, "[Config] Could not keep '{}' before replacing it ({}): {}", path.string(), reason,
                  backup.error().message);
        return false;
    }
    if (backup->made)
        log_warn(kConfigLog, "[Config] Kept '{}' as it was in '{}' ({})", path.string(), backup->path.string(), reason);
    return true;
}

// Whether a file read as `disk` may be written over: it holds nothing that would be lost, or
// what it held has been kept beside it.
template <class T>
bool may_replace(const std::filesystem::path &path, const OnDisk<T> &disk) {
    if (!disk.text) return true;
    if (disk.error) return keep_before_replacing(path, *disk.text, disk.error->message);
    if (disk.read && !disk.read->skipped.empty())
        return keep_before_replacing(path, *disk.text, lossy_reason(disk.read->skipped));
    return true;
}

// The load procedure shared by the records: defaults whenever the file cannot be used.
template <class T>
T load_record(const std::filesystem::path &path, Parser<T> parse) {
    log_info(kConfigLog, "[Config] Loading config file: {}", path.string());
    log_info(kConfigLog, "[Config] File exists: {}", config_file_exists(path));
    auto text = read_config_text(path);
    if (text && !*text) {
        log_info(kConfigLog, "[Config] Config file not found, using default: {}", path.string());
        return T{};
    }
    auto read = text ? parse(**text) : std::unexpected(text.error());
    if (!read) {
        log_error(kConfigLog, "[Config] Failed to load config '{}': {}", path.string(), read.error().message);
        // The defaults stand in for it from now on: what it held is kept first.
        if (text) (void)keep_before_replacing(path, **text, read.error().message);
        return T{};
    }
    for (const std::string &entry : read->skipped)
        log_warn(kConfigLog, "[Config] Skipped '{}' in '{}': its value is not text", entry, path.string());
    log_info(kConfigLog, "[Config] Config loaded successfully from: {}", path.string());
    return std::move(read->record);
}

// The service settings' read-modify-write, for callers that hold CURRENT_CONFIG2's write
// lock. An unchanged record is written only when `rewrite` asks for it.
Result<void> update_config2_locked(Config2 &current, const std::function<void(Config2 &)> &change,
                                   bool rewrite = false);

}  // namespace zub_common

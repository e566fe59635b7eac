// Where the service's files live: the application name, the configuration folder and its
// files, the log folder and the IPC socket. Every name derives from APPLICATION_NAME, so it
// must be final (custom client configuration) before any configuration file is first used.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zub_common {

// A process-wide, lock-protected text.
class LockedText {
public:
    explicit LockedText(std::string initial) : text_(std::move(initial)) {}
    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

inline constexpr std::string_view kDefaultApplicationName = "Velto";
inline constexpr std::string_view kDefaultOrganizationPrefix = "com.morvent";

inline LockedText APPLICATION_NAME{std::string(kDefaultApplicationName)};
inline LockedText ORGANIZATION_PREFIX{std::string(kDefaultOrganizationPrefix)};

std::string app_name_global();

// HOME, else the user database's home of the effective user; none when neither has one.
std::optional<std::filesystem::path> home_folder();

// ORGANIZATION_PREFIX "." APPLICATION_NAME, blanks turned into "-".
std::string bundle_identifier();
std::filesystem::path config_folder();
std::filesystem::path config_file_path(std::string_view suffix);
std::filesystem::path config_folder_join(std::string_view name);

// The service's default log folder.
std::string default_log_dir();

std::string ipc_socket_path(std::string_view postfix);

}  // namespace zub_common

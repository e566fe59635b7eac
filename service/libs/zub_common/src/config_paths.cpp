#include "service/libs/zub_common/src/config_paths.h"

#include "service/libs/zub_common/src/text.h"

#include <cstdlib>
#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zub_common {

namespace {

constexpr std::size_t kUserRecordBuffer = 16 * 1024;

std::string blanks_to_dashes(std::string text) {
    for (char &c : text)
        if (c == ' ') c = '-';
    return text;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string app_name_global() { return APPLICATION_NAME.get(); }

std::optional<std::filesystem::path> home_folder() {
    if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(kUserRecordBuffer);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

std::string bundle_identifier() {
    std::string id;
    for (const std::string &part : {ORGANIZATION_PREFIX.get(), APPLICATION_NAME.get()}) {
        if (part.empty()) continue;
        if (!id.empty()) id += '.';
        id += blanks_to_dashes(part);
    }
    return id;
}

std::filesystem::path config_folder() {
    // Without any home folder the files go to a per-user folder under the system's
    // temporary folder; the owner checks of the writers keep other users out of it.
    const std::filesystem::path home =
        home_folder().value_or(std::filesystem::temp_directory_path() / fmt::format("{}-{}", bundle_identifier(),
                                                                                     ::geteuid()));
    std::string folder = (home / "Library/Application Support" / bundle_identifier()).string();
    if (is_valid_utf8(folder)) folder = replace_all(std::move(folder), "Application Support", "Preferences");
    return folder;
}

std::filesystem::path config_file_path(std::string_view suffix) {
    // The name may hold a dot of its own; ".toml" is appended after the whole name anyway.
    return config_folder() / fmt::format("{}{}.toml", APPLICATION_NAME.get(), suffix);
}

std::filesystem::path config_folder_join(std::string_view name) { return config_folder() / name; }

std::string default_log_dir() {
    if (const auto home = home_folder()) return (*home / "Library/Logs" / APPLICATION_NAME.get()).string();
    const std::filesystem::path parent = config_folder().parent_path();
    const std::string dir = parent.empty() ? std::string() : (parent / "log").string();
    return is_valid_utf8(dir) ? dir : std::string();
}

std::string ipc_socket_path(std::string_view postfix) {
    // A run of the product beside other runs on one machine (the desktop tests) gives its
    // service a socket of its own, the one its core library is told of too.
    if (postfix == "_service")
        if (const char *given = std::getenv("ZUB_SERVICE_SOCKET"); given != nullptr && *given != '\0')
            return is_valid_utf8(given) ? std::string(given) : std::string();
    const std::string app = APPLICATION_NAME.get();
    const std::string folder = postfix == "_service" || postfix.starts_with("_uinput_")
                                   ? fmt::format("/tmp/{}-service", app)
                                   : fmt::format("/tmp/{}-{}", app, ::geteuid());
    const std::string path = fmt::format("{}/ipc{}", folder, postfix);
    return is_valid_utf8(path) ? path : std::string();
}

}  // namespace zub_common

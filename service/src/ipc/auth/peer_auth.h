// The check on every connection to a protected IPC channel, before any message is read:
// the peer must run as root or as the console's owner, and run the service's own
// executable (on "_service" also a sibling named after the application or "service").
// Owned by the IPC server and used on its thread; the refusal log is locked all the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/macos/peer_process.h"
#include "service/libs/zub_common/src/error.h"

namespace ipc::auth {

using zub_common::Result;

inline constexpr std::string_view kLog = "rizarureved::ipc::ipc_auth";

// True when the paths are equal component by component, or both exist and are the same
// device and inode (a hard link); false when either cannot be examined.
bool same_file(const std::filesystem::path &a, const std::filesystem::path &b);
// An absent name never matches; otherwise equal ignoring ASCII case.
bool exe_name_matches(std::optional<std::string_view> file_name, std::string_view candidate);

// The executable check on the reported paths (none: the system could not tell the
// service's own): admitted when the peer runs `own_exe`, or (on
// "_service" only) a sibling in the same folder, both named `app_name` or "service".
Result<void> check_peer_executable(std::string_view postfix, std::int32_t peer_pid, const std::string &peer_exe,
                                   const std::optional<std::string> &own_exe, std::string_view app_name);

// Refusals by user are logged at most once per five seconds; the next line counts the
// ones that were not.
class RejectionLog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit RejectionLog(Clock clock);

    // The number of refusals left unlogged since the last line when this one is to be
    // logged; none when it is to be suppressed.
    std::optional<std::uint64_t> record_refusal();

private:
    Clock clock_;
    std::mutex lock_;
    std::uint64_t suppressed_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_logged_;
};

struct PeerCheckSettings {
    // Whose owner is the active user; tests point it at a file of their own.
    std::string console_device = std::string(platform::macos::kConsoleDevicePath);
    RejectionLog::Clock clock = [] { return std::chrono::steady_clock::now(); };
};

class PeerAuthorizer {
public:
    explicit PeerAuthorizer(PeerCheckSettings settings);

    // Whether the peer on this connected socket may talk on the channel. Every failed
    // query refuses; nothing is sent to the peer either way.
    bool ipc_authorize_peer(int socket_fd, std::string_view postfix);

private:
    std::string console_device_;
    RejectionLog rejections_;
};

}  // namespace ipc::auth

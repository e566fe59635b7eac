/*
 * Decides whether the process at the other end of a connected local socket may use a channel.
 * ipc_authorize_peer tests the peer's uid first and looks up its executable only when the uid
 * passes, so root too must run an accepted program. Paths go through canonical before same_file or
 * the sibling rule compares them, and failures travel as Result errors until one warning line
 * prints them. Refusals by uid share the state in RejectionLog, which thins out their log lines;
 * refusals by executable are each logged.
 */
#include "service/src/ipc/auth/peer_auth.h"

#include <sys/stat.h>
#include <system_error>

#include "platform/macos/system.h"
#include "service/libs/zub_common/src/text.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/log.h"

namespace ipc::auth {
namespace {

constexpr auto kRejectionLogInterval = std::chrono::seconds(5);

template <class T>
std::string optional_text(const std::optional<T> &value) {
    return value ? fmt::format("{}", *value) : std::string("none");
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The returned view points into storage, which must outlive it and stay unmodified. A path such as
// / has no file name and gives none.
std::optional<std::string_view> file_name_of(const std::filesystem::path &path, std::string &storage) {
    if (!path.has_filename()) return std::nullopt;
    storage = path.filename().string();
    return storage;
}

// Resolves links and needs the file to exist; the error_code overload turns a failure into a
// Result instead of an exception.
Result<std::filesystem::path> canonical(const std::string &path, std::string_view what) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    if (ec) return zub_common::fail(fmt::format("Failed to canonicalize {} executable path '{}': {}", what, path, ec.message()));
    return resolved;
}

}  // namespace

bool same_file(const std::filesystem::path &a, const std::filesystem::path &b) {
    if (a == b) return true;
    struct stat first{}, second{};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    // Inode numbers are unique only within one device, so both numbers must agree.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool exe_name_matches(std::optional<std::string_view> file_name, std::string_view candidate) {
    // Equal lengths keep the index below in range for both names and rule out prefixes: SERVICE2
    // has 8 bytes, service 7.
    if (!file_name || file_name->size() != candidate.size()) return false;
    for (std::size_t i = 0; i < candidate.size(); ++i)
        if (ascii_lower((*file_name)[i]) != ascii_lower(candidate[i])) return false;
    return true;
}

Result<void> check_peer_executable(std::string_view postfix, std::int32_t peer_pid, const std::string &peer_exe,
                                   const std::optional<std::string> &own_exe, std::string_view app_name) {
    auto peer = canonical(peer_exe, "peer");
    if (!peer) return std::unexpected(peer.error());
    if (!own_exe)
        return zub_common::fail(
            fmt::format("Failed to resolve current executable path: {}", "the system reports no path"));
    auto own = canonical(*own_exe, "current");
    if (!own) return std::unexpected(own.error());
    if (same_file(*peer, *own)) return {};
    // With app_name velto, a peer bin/service is admitted by an own bin/Velto. Both names must
    // qualify, so an own executable named tool admits no sibling, whatever the peer is called.
    if (postfix == "_service" && peer->has_parent_path() && own->has_parent_path() &&
        same_file(peer->parent_path(), own->parent_path())) {
        std::string peer_storage, own_storage;
        const auto peer_name = file_name_of(*peer, peer_storage);
        const auto own_name = file_name_of(*own, own_storage);
        if ((exe_name_matches(peer_name, app_name) || exe_name_matches(peer_name, "service")) &&
            (exe_name_matches(own_name, app_name) || exe_name_matches(own_name, "service")))
            return {};
    }
    return zub_common::fail(fmt::format(
        "Peer executable path mismatch on ipc channel '{}': peer_pid={}, peer_exe='{}', current_exe='{}'", postfix,
        peer_pid, peer->string(), own->string()));
}

RejectionLog::RejectionLog(Clock clock) : clock_(std::move(clock)) {}

std::optional<std::uint64_t> RejectionLog::record_refusal() {
    std::lock_guard guard(lock_);
    const auto now = clock_();
    // The cast drops the fraction: 4999 ms counts as 4 s and suppresses, 5000 ms as 5 s and logs.
    // With no earlier line the first refusal logs at once.
    if (last_logged_ &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *last_logged_) < kRejectionLogInterval) {
        ++suppressed_;
        return std::nullopt;
    }
    // Only a logged refusal moves the time, so a steady run of refusals cannot postpone the next
    // line.
    last_logged_ = now;
    return std::exchange(suppressed_, 0);
}

PeerAuthorizer::PeerAuthorizer(PeerCheckSettings settings)
    : console_device_(std::move(settings.console_device)), rejections_(std::move(settings.clock)) {}

bool PeerAuthorizer::ipc_authorize_peer(int socket_fd, std::string_view postfix) {
    const platform::macos::SocketPeer peer = platform::macos::socket_peer(socket_fd);
    const std::optional<std::uint32_t> active_uid = platform::macos::console_owner(console_device_);
    // Without a peer uid nobody passes; without a console owner only uid 0 does. With owner 501,
    // peers 0 and 501 pass and 502 is refused.
    const bool user_ok = peer.uid && (*peer.uid == 0 || (active_uid && *peer.uid == *active_uid));
    if (!user_ok) {
        // A held 0 still tests true and means a line is due with nothing to count; none skips the
        // line, yet the connection is refused all the same.
        if (const auto suppressed = rejections_.record_refusal()) {
            if (*suppressed == 0)
                zub_common::log_warn(kLog,
                                     "Rejected unauthorized connection on protected service-scoped IPC channel: "
                                     "postfix={}, peer_uid={}, active_uid={}",
                                     postfix, optional_text(peer.uid), optional_text(active_uid));
            else
                zub_common::log_warn(kLog,
                                     "Rejected unauthorized connection on protected service-scoped IPC channel: "
                                     "postfix={}, peer_uid={}, active_uid={} (suppressed {} similar events)",
                                     postfix, optional_text(peer.uid), optional_text(active_uid), *suppressed);
        }
        return false;
    }

    const auto checked = [&]() -> Result<void> {
        if (!peer.pid) return zub_common::fail(fmt::format("Failed to resolve peer pid on ipc channel '{}'", postfix));
        const auto peer_exe = platform::macos::process_executable_path(*peer.pid);
        if (!peer_exe || peer_exe->empty())
            return zub_common::fail(fmt::format("Failed to query peer process path from pid {}", *peer.pid));
        return check_peer_executable(postfix, *peer.pid, zub_common::utf8_replacing_invalid(*peer_exe), platform::macos::executable_path(),
                                     zub_common::app_name_global());
    }();
    if (!checked) {
        zub_common::log_warn(kLog,
                             "Rejected unauthorized connection on protected service-scoped IPC channel due to "
                             "executable mismatch: postfix={}, peer_pid={}, err={}",
                             postfix, optional_text(peer.pid), checked.error().message);
        return false;
    }
    return true;
}

}  // namespace ipc::auth

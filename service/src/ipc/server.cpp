/*
 * Brings up one channel's Unix socket and serves its clients with coroutines on the caller's
 * executor. The start runs in a fixed order: folder, leftover socket, bind, file mode, pid file; a
 * later step relies on the earlier ones. The accept loop then takes over the acceptor, backs off
 * on failures and hands each admitted socket to its own task. Those tasks share one set of option
 * reactions and one partial-frame budget, both owned through shared pointers.
 */
#include "service/src/ipc/server.h"

#include <utility>  // before asio: its awaitable header uses std::exchange without it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/macos/peer_process.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/log.h"
#include "service/src/ipc/fs/socket_files.h"
#include "service/src/ipc/handler.h"

namespace ipc {
namespace {

Error fs_error(const zub_common::Error &error) { return Error{error.message}; }

// Whether the pid file names a running process of the same program as this one.
bool pid_file_names_a_sibling(const std::string &pid_file) {
    const auto pid = fs::read_pid_file(pid_file);
    // The file's number is wider than a process id, so anything above 2147483647 is refused before
    // the cast below could turn it into some other process's id.
    if (!pid || *pid > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
    const auto theirs = platform::macos::process_name(static_cast<std::int32_t>(*pid));
    const auto ours = platform::macos::process_name(static_cast<std::int32_t>(::getpid()));
    return theirs && ours && *theirs == *ours;
}

// Anything in a folder that was not ours may have been planted, a socket that answers
// like a server included: it all goes before anything in it is probed.
Result<void> empty_repaired_dir(std::string_view postfix, const std::string &parent) {
    auto dir = fs::open_dir_no_follow(parent);
    if (!dir)
        return std::unexpected(Error{fmt::format(
            "failed to open ipc parent dir for scrub (no-follow): postfix={}, parent={}, err={}", postfix, parent,
            fs::os_error(dir.error()))});
    if (auto emptied = fs::empty_ipc_dir(dir->get(), parent); !emptied) return std::unexpected(fs_error(emptied.error()));
    return {};
}

void remove_stale_socket(std::string_view postfix, const std::string &parent) {
    const auto removed = [&]() -> Result<void> {
        auto dir = fs::open_dir_no_follow(parent);
        // With no folder there is no stale socket either, so this counts as success.
        if (!dir && dir.error() == ENOENT) return {};
        if (!dir)
            return std::unexpected(Error{fmt::format(
                "failed to open ipc parent dir for stale socket cleanup (no-follow): postfix={}, parent={}, err={}",
                postfix, parent, fs::os_error(dir.error()))});
        if (auto entry = fs::remove_ipc_dir_entry(dir->get(), parent, fmt::format("ipc{}", postfix)); !entry)
            return std::unexpected(fs_error(entry.error()));
        return {};
    }();
    // Failure is only logged, since a socket file that is still there makes the bind that follows
    // fail and report the error.
    if (!removed)
        zub_common::log_debug(fs::kLog, "Failed to remove stale ipc socket via secure parent fd: postfix={}, err={}",
                              postfix, removed.error().message);
}

Result<stream_protocol::acceptor> bind_socket(const asio::any_io_executor &executor, std::string_view postfix,
                                              const std::string &path) {
    stream_protocol::acceptor acceptor(executor);
    const auto failed = [&](std::string message) -> Result<stream_protocol::acceptor> {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        zub_common::log_error(kIpcLog, "Failed to start ipc{} server at path {}: {}", postfix, path, message);
        return std::unexpected(Error{std::move(message)});
    };
    // The system reads the path as a C string, so an embedded nul would cut it short and bind a
    // different file.
    if (path.find('\0') != std::string::npos) return failed("data provided contains a nul byte");
    // The terminating nul needs a byte too: with the 104 bytes of macOS, 103 characters pass and
    // 104 do not. Asio's endpoint constructor throws on a longer path, which would leave the
    // tightened umask below in place.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return failed("path must be shorter than SUN_LEN");
    boost::system::error_code ec;
    if (acceptor.open(stream_protocol(), ec); ec) return failed(ec.message());
    // The socket file appears with the bind: a tight umask keeps it closed to others
    // until its mode is set on purpose below.
    const mode_t previous = ::umask(0177);
    // The mask leaves 0777 & ~0177 = 0600 for the new file. The umask belongs to the whole
    // process, so it is put back straight after the bind, before the error is looked at.
    acceptor.bind(stream_protocol::endpoint(path), ec);
    ::umask(previous);
    if (ec) return failed(ec.message());
    if (acceptor.listen(kListenBacklog, ec); ec) return failed(ec.message());
    return acceptor;
}

asio::awaitable<void> wait_on_timer(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    boost::system::error_code ignored;
    // A cancelled timer ends the wait early instead of throwing into the accept loop.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

bool accept_failure_is_logged(std::uint64_t failures_in_a_row) {
    // A power of two has a single bit set, so clearing its lowest bit gives 0: 8 & 7 = 0 is
    // logged, 6 & 5 = 4 is not. Zero would pass the same test and is ruled out first.
    return failures_in_a_row != 0 && (failures_in_a_row & (failures_in_a_row - 1)) == 0;
}

asio::awaitable<bool> probe_ipc_server(std::string postfix) {
    auto connection = co_await ipc_connect(postfix, kProbeTimeoutMs);
    if (!connection) co_return false;
    // On the other channels an accepted connection is proof enough, and no message is sent.
    if (postfix != "_service") co_return true;
    const Data request{Data::SyncConfig{}};
    if (auto sent = co_await ipc_connection_send(*connection, request); !sent) co_return false;
    auto answer = co_await ipc_connection_next_timeout(*connection, kProbeTimeoutMs);
    // Once the request is sent, only a SyncConfig reply without content makes the result false. A
    // timeout, a failed read or a different reply leaves it true, and the socket is then not
    // removed.
    const bool empty_ack = answer && *answer && std::holds_alternative<Data::SyncConfig>((*answer)->value) &&
                           !std::get<Data::SyncConfig>((*answer)->value).value;
    co_return !empty_ack;
}

asio::awaitable<Result<stream_protocol::acceptor>> ipc_server_start(std::string postfix) {
    const std::string path = zub_common::ipc_socket_path(postfix);
    auto repaired = fs::prepare_ipc_parent_dir(postfix, path);
    if (!repaired) co_return std::unexpected(fs_error(repaired.error()));
    const std::string parent = std::filesystem::path(path).parent_path().string();
    const std::string pid_file = fs::ipc_pid_file_path(path);

    bool live = false;
    // True means the folder had to be repaired. Its contents are then deleted without a probe,
    // because an answer from a socket found there would prove nothing.
    if (*repaired) {
        if (auto emptied = empty_repaired_dir(postfix, parent); !emptied) co_return std::unexpected(emptied.error());
    } else {
        // A pid file naming a sibling process earns the server a second probe: if the first fails,
        // the next line tries again before the socket is removed. Without such a pid file there is
        // just one probe. A live server's socket stays, and the bind below then fails.
        live = pid_file_names_a_sibling(pid_file) && co_await probe_ipc_server(postfix);
        if (!live) live = co_await probe_ipc_server(postfix);
        if (!live) remove_stale_socket(postfix, parent);
    }

    auto acceptor = bind_socket(co_await asio::this_coro::executor, postfix, path);
    if (!acceptor) co_return std::unexpected(acceptor.error());
    if (postfix == "_service")
        zub_common::log_info(kIpcLog, "Started protected ipc service server: postfix={}", postfix);
    else
        zub_common::log_info(kIpcLog, "Started ipc{} server at path: {}", postfix, path);

    int rc = 0;
    do {
        rc = ::chmod(path.c_str(), fs::ipc_socket_mode(postfix));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // The error text is taken first, because logging and unlink may overwrite errno.
        const std::string error = fs::os_error(errno);
        zub_common::log_error(kIpcLog, "Failed to set permissions on ipc{} socket at path {}: {}", postfix, path, error);
        ::unlink(path.c_str());
        co_return std::unexpected(Error{error});
    }

    // The start succeeds without a pid file; a later start merely loses the hint that grants a
    // second probe.
    if (auto written = fs::write_pid_file(pid_file, ::getpid()); !written)
        zub_common::log_warn(fs::kLog, "Failed to write pid file for postfix '{}', path='{}', err={}", postfix, pid_file,
                             written.error().message);
    co_return std::move(*acceptor);
}

asio::awaitable<Result<void>> ipc_serve(std::string postfix, ServerSettings settings) {
    auto acceptor = co_await ipc_server_start(postfix);
    if (!acceptor) co_return std::unexpected(acceptor.error());
    co_await ipc_accept_loop(std::move(*acceptor), std::move(postfix), std::move(settings));
    // The loop has no way out but an exception, so this serves the return type.
    co_return Result<void>{};
}

asio::awaitable<void> ipc_accept_loop(stream_protocol::acceptor acceptor, std::string postfix,
                                      ServerSettings settings) {
    auth::PeerAuthorizer authorizer(std::move(settings.peer_check));
    // One object for all connections, so that the voice-call input remembered from one client is
    // compared with what another sends.
    auto reactions = std::make_shared<OptionReactions>(
        settings.tls_caches ? settings.tls_caches : std::make_shared<zub_common::TlsCaches>());
    const auto partial_frames =
        settings.partial_frames ? settings.partial_frames : std::make_shared<PartialFrameBudget>();
    const bool protected_channel = fs::is_protected_ipc_postfix(postfix);
    const AcceptWait wait = settings.accept_wait ? settings.accept_wait : AcceptWait(wait_on_timer);
    std::uint64_t failures = 0;
    std::chrono::milliseconds retry = kAcceptRetryFirst;
    for (;;) {
        boost::system::error_code ec;
        stream_protocol::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            ++failures;
            if (failures == 1)
                zub_common::log_error(kIpcLog, "Couldn't get client: {}", ec.message());
            else if (accept_failure_is_logged(failures))
                zub_common::log_error(kIpcLog, "Couldn't get client: {} ({} failures in a row, next try in {} ms)",
                                      ec.message(), failures, retry.count());
            // The waits run 10, 20, 40 and so on to 640 ms, then stay at 1000 from the eighth
            // failure in a row, as 1280 is capped. The delay is doubled after the wait, so the log
            // line above names the one about to be used.
            co_await wait(retry);
            retry = std::min(retry * 2, kAcceptRetryLongest);
            continue;
        }
        if (failures > 1)
            zub_common::log_info(kIpcLog, "Accepting clients again after {} failures in a row", failures);
        failures = 0;
        retry = kAcceptRetryFirst;
        // A refused peer's socket is closed as it goes out of scope here. The failure count is
        // already reset by then, since the accept itself worked.
        if (protected_channel && !authorizer.ipc_authorize_peer(socket.native_handle(), postfix)) continue;
        IpcConnection connection = ipc_connection_new(std::move(socket));
        connection.limit_partial_frames(partial_frames);
        asio::co_spawn(acceptor.get_executor(), ipc_connection_loop(std::move(connection), postfix, reactions),
                       [postfix](std::exception_ptr escaped) {
                           if (!escaped) return;
                           try {
                               // Rethrown only to get at its text. The handler must swallow it: an
                               // exception leaving a handler comes out of io_context::run and
                               // would end the service for every client.
                               std::rethrow_exception(escaped);
                           } catch (const std::exception &e) {
                               zub_common::log_error(kIpcLog, "ipc '{}' connection ended by a fault: {}", postfix,
                                                     e.what());
                           } catch (...) {
                               zub_common::log_error(kIpcLog, "ipc '{}' connection ended by a fault", postfix);
                           }
                       });
    }
}

Result<void> run_ipc_server(asio::io_context &io, std::string postfix, ServerSettings settings) {
    // Starts as success and stays so if the runtime is stopped from elsewhere before the server
    // task ends.
    Result<void> outcome;
    asio::co_spawn(io, ipc_serve(std::move(postfix), std::move(settings)),
                   [&](std::exception_ptr escaped, Result<void> served) {
                       outcome = escaped ? std::unexpected(Error{"the server ended by a fault"}) : std::move(served);
                       // Other work on the runtime could keep run() from returning after a failed
                       // start, so it is stopped explicitly.
                       io.stop();
                   });
    io.run();
    return outcome;
}

}  // namespace ipc

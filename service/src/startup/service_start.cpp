#include "service/src/startup/service_start.h"

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/lib.h"
#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/text.h"
#include "service/src/common/custom_client_config.h"
#include "service/src/server/input_service.h"

namespace rizarureved {

namespace {

constexpr std::string_view kLog = "rizarureved::platform::macos";
constexpr std::size_t kUserRecordBuffer = 16 * 1024;

}  // namespace

std::string current_user_name() {
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(kUserRecordBuffer);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr || !zub_common::is_valid_utf8(found->pw_name))
        return "Unknown";
    return found->pw_name;
}

void make_standard_descriptors_valid() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        // open returns the lowest free descriptor, which is this one.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

zub_common::Result<void> run_ipc_service(const IpcServerStart &start) {
    // The user database is consulted only when the line will be written.
    if (zub_common::log_enabled(kLog, spdlog::level::info))
        zub_common::log_info(kLog, "Username: {}", current_user_name());
    // Owned here, for the whole run: the releases it queues refer to it.
    server::SharedInjector injector;
    server::InputService input(injector, [] { return std::chrono::steady_clock::now(); });
    boost::asio::io_context io(1);
    boost::asio::signal_set stop(io, SIGTERM, SIGINT);
    stop.async_wait([&io, &input](const boost::system::error_code &ec, int) {
        if (ec) return;
        // Stopped from outside is the service's only way to end: no key it pressed may stay down.
        input.fix_key_down_timeout_at_exit();
        io.stop();
    });
    auto ran = start(io);
    if (!ran) zub_common::log_error(kLog, "Failed to start ipc_service: {}", ran.error().message);
    return ran;
}

int run_service(const IpcServerStart &start) {
    make_standard_descriptors_valid();
    std::signal(SIGPIPE, SIG_IGN);
    load_custom_client_config();
    zub_common::remove_stale_config_temporaries();
    zub_common::install_builtin_defaults();
    zub_common::force_password_approve_mode();
    zub_common::migrate_recording_options();
    zub_common::init_log("service");
    // A server that never started leaves the core library without its service: say so in
    // the exit status, so whatever launched the service can tell.
    return run_ipc_service(start) ? 0 : 1;
}

}  // namespace rizarureved

#include "service/src/tools/service_config_command.h"

#include <cerrno>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/host_config.h"

namespace tools {

namespace {

constexpr std::string_view kUsage =
    "usage: service-config folder | files | id | get KEY | set KEY VALUE | get-local KEY | set-local KEY VALUE\n";

// The service answers the core from the records it read at its start, and a push from the
// core's copy replaces the service settings file as a whole: a value written beside a
// running service would be neither served nor kept.
constexpr std::string_view kRefusedWhileRunning =
    "service-config: the service is running: it would neither serve this value nor keep it when the core next "
    "sends its copy; stop the service, set the value, then start the service again\n";

std::string line(std::string_view text) { return fmt::format("{}\n", text); }

}  // namespace

bool service_is_running() {
    const std::string path = zub_common::ipc_socket_path("_service");
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    int connected;
    do connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    while (connected != 0 && errno == EINTR);
    ::close(fd);
    // A socket file that nobody listens on any more (a service that died) refuses.
    return connected == 0;
}

CommandOutcome run_service_config(std::span<const std::string_view> args) {
    using namespace zub_common;
    if (args.empty()) return {2, {}, std::string(kUsage)};
    const std::string_view command = args[0];
    const std::size_t count = args.size();
    CommandOutcome outcome;
    if ((command == "set" && count == 3) || (command == "set-local" && count == 3)) {
        if (service_is_running()) return {1, {}, std::string(kRefusedWhileRunning)};
        if (command == "set")
            Config::set_option(std::string(args[1]), std::string(args[2]));
        else
            LocalConfig::set_option(std::string(args[1]), std::string(args[2]));
    } else if (command == "folder" && count == 1) {
        outcome.out = line(config_folder().string());
    } else if (command == "files" && count == 1) {
        for (const std::string_view suffix : {"", "2", "_local"}) outcome.out += line(config_file_path(suffix).string());
    } else if (command == "get" && count == 2) {
        outcome.out = line(Config::option(std::string(args[1])));
    } else if (command == "get-local" && count == 2) {
        outcome.out = line(LocalConfig::option(std::string(args[1])));
    } else if (command == "id" && count == 1) {
        outcome.out = line(Config::current_id());
        wait_for_background_saves();
    } else {
        return {2, {}, std::string(kUsage)};
    }
    return outcome;
}

}  // namespace tools

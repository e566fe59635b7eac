// Start-up, identity, the installation and the version.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <string_view>
#include <sys/stat.h>

#include "platform/core/answers/kit.h"

namespace core::answers {
namespace {

constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kUriPrefix = "harbinet://";
constexpr int kDoubleClickMs = 500;
constexpr int kReady = 1;
constexpr int kNotReady = -1;

// Whether the service answers on its socket: the socket is there and its pid file names a
// running process (a pid file this user may not read counts as a running service). The
// real core reports its rendezvous connection here; this stand-in has none, and the
// service is what makes the device reachable. HARBINET_SERVICE_SOCKET names another socket
// (tests).
bool serviceReachable() {
    const std::string socket = serviceSocketPath();
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    std::ifstream pidFile(socket + ".pid");
    if (!pidFile) return true;
    long pid = 0;
    if (!(pidFile >> pid) || pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

void addMainStartup(Table &t) {
    t.emplace("main_device_id", [](StandIn &c, const CallArgs &a) {
        c.setSystemId(a.text("id"));
        return nothing();
    });
    t.emplace("main_device_name", [](StandIn &c, const CallArgs &a) {
        c.setComputerName(a.text("name"));
        return nothing();
    });
    t.emplace("main_get_home_dir", [](StandIn &, const CallArgs &) { return value(homeDir()); });
    t.emplace("main_uri_prefix_sync", fixedText(std::string(kUriPrefix)));
    t.emplace("main_get_connect_status", [](StandIn &, const CallArgs &) {
        return value(json{{"status_num", serviceReachable() ? kReady : kNotReady}, {"video_conn_count", 0}}.dump());
    });
    t.emplace("main_get_my_id", [](StandIn &c, const CallArgs &) { return value(myId(c, readState(c))); });
    t.emplace("main_get_uuid", [](StandIn &c, const CallArgs &) { return value(c.systemId()); });
    t.emplace("main_hide_dock", fixedFlag(true));
    t.emplace("main_is_installed", fixedFlag(true));
    t.emplace("main_is_installed_daemon", fixedFlag(true));
    t.emplace("main_is_can_screen_recording", fixedFlag(true));
    t.emplace("main_is_process_trusted", fixedFlag(true));
    t.emplace("main_is_can_input_monitoring", fixedFlag(true));
    t.emplace("main_get_app_name", fixedText(std::string(kAppName)));
    t.emplace("main_get_app_name_sync", fixedText(std::string(kAppName)));
    t.emplace("main_get_version", fixedText(std::string(kVersion)));
    t.emplace("get_double_click_time", [](StandIn &, const CallArgs &) { return value(kDoubleClickMs); });
    t.emplace("get_next_texture_key", [](StandIn &c, const CallArgs &) { return value(c.nextTextureKey()); });
    t.emplace("install_install_options", fixedText(json::object().dump()));
    // Nothing is installed on this machine: the install itself fails with a fixed error,
    // which a scenario may replace by an answer of its own.
    t.emplace("install_install_me", [](StandIn &, const CallArgs &) { return failure("installing is not possible with the core stand-in"); });
    t.emplace("install_show_run_without_install", fixedFlag(false));
    t.emplace("install_install_path", [](StandIn &, const CallArgs &) { return value(homeDir() + "/Applications/" + std::string(kCodeName)); });
    addMainChangeId(t);
    t.emplace("version_to_number", [](StandIn &, const CallArgs &a) {
        // Each dotted part weighs a thousand times the next: 1.2.4 -> 1002004.
        int64_t number = 0;
        const std::string version = a.text("v");
        std::string_view v = version;
        for (int part = 0; part < 3; ++part) {
            const auto dot = v.find('.');
            number = number * 1000 + std::atoi(std::string(v.substr(0, dot)).c_str());
            v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
        }
        return value(number);
    });
}

}  // namespace core::answers

// What service-config does with its arguments, apart from its main so the tests run it in
// their own process against a server of their own.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace tools {

struct CommandOutcome {
    int status = 0;    // the program's exit status: 0 done, 1 refused, 2 not understood
    std::string out;   // for the standard output
    std::string err;   // for the standard error
};

// How the tool tells the service from any other process.
struct ServiceProbe {
    // The service's executable file: a listener that runs another existing file is not the
    // service.
    // Empty: the "service" program in this program's own folder.
    std::string executable{};
    // How long the socket's connect may take: a stalled service must not stall the tool.
    std::chrono::milliseconds connect_limit{500};
};

// Runs one command line (without the program's name). The configuration files are those
// of this process's home and application name.
CommandOutcome run_service_config(std::span<const std::string_view> args, const ServiceProbe &probe = {});

// Whether the service may run: the process its pid file names lives, or something listens
// on its socket that cannot be shown to run another program than the service's (its socket
// file may have been removed, or be another program's).
bool service_is_running(const ServiceProbe &probe = {});

}  // namespace tools

// What service-config does with its arguments, apart from its main so the tests run it in
// their own process against a server of their own.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tools {

struct CommandOutcome {
    int status = 0;    // the program's exit status: 0 done, 1 refused, 2 not understood
    std::string out;   // for the standard output
    std::string err;   // for the standard error
};

// Runs one command line (without the program's name). The configuration files are those
// of this process's home and application name.
CommandOutcome run_service_config(std::span<const std::string_view> args);

// Whether a process listens on the service's socket.
bool service_is_running();

}  // namespace tools

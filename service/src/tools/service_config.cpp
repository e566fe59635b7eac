// service-config: a diagnostic command beside the service. It applies the same custom client
// configuration and reads and writes options through the same library calls as the service.
//
//   service-config folder              the configuration folder
//   service-config files               the three configuration files
//   service-config get KEY             a service option as the service reads it
//   service-config set KEY VALUE       stores a service option
//   service-config get-local KEY       a local option
//   service-config set-local KEY VALUE stores a local option
//   service-config id                  the device ID (made and stored when there is none)
//
// The two setters refuse while the service runs (see service_config_command.cpp).
#include <cstdio>
#include <string_view>
#include <vector>

#include "service/libs/zub_common/src/config.h"
#include "service/src/common/custom_client_config.h"
#include "service/src/tools/service_config_command.h"

int main(int argc, char **argv) {
    rizarureved::load_custom_client_config();
    zub_common::install_builtin_defaults();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const tools::CommandOutcome outcome = tools::run_service_config(args);
    std::fputs(outcome.out.c_str(), stdout);
    std::fputs(outcome.err.c_str(), stderr);
    return outcome.status;
}

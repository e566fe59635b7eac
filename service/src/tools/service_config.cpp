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
#include <cstdio>
#include <string>
#include <string_view>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/host_config.h"
#include "service/src/common/custom_client_config.h"

namespace {

int usage() {
    std::fputs("usage: service-config folder | files | id | get KEY | set KEY VALUE | get-local KEY | set-local KEY VALUE\n",
               stderr);
    return 2;
}

void print_line(const std::string &text) { std::printf("%s\n", text.c_str()); }

}  // namespace

int main(int argc, char **argv) {
    using namespace zub_common;
    if (argc < 2) return usage();
    rizarureved::load_custom_client_config();
    install_builtin_defaults();
    const std::string_view command = argv[1];
    if (command == "folder" && argc == 2) {
        print_line(config_folder().string());
    } else if (command == "files" && argc == 2) {
        for (const std::string_view suffix : {"", "2", "_local"}) print_line(config_file_path(suffix).string());
    } else if (command == "get" && argc == 3) {
        print_line(Config::option(argv[2]));
    } else if (command == "set" && argc == 4) {
        Config::set_option(argv[2], argv[3]);
    } else if (command == "get-local" && argc == 3) {
        print_line(LocalConfig::option(argv[2]));
    } else if (command == "set-local" && argc == 4) {
        LocalConfig::set_option(argv[2], argv[3]);
    } else if (command == "id" && argc == 2) {
        print_line(Config::current_id());
        wait_for_background_saves();
    } else {
        return usage();
    }
    return 0;
}

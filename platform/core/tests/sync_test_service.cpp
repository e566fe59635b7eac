// The service program under an application name of its own (HARBINET_TEST_APP_NAME), for
// the core stand-in's tests with a real service: its socket and files follow the name, so
// a test's service never meets the one a user runs. Not a test itself.
#include <cstdlib>

#include "service/libs/zub_common/src/config_paths.h"
#include "service/src/ipc/server.h"
#include "service/src/startup/service_start.h"

int main() {
    if (const char *name = std::getenv("HARBINET_TEST_APP_NAME"); name && *name) zub_common::APPLICATION_NAME.set(name);
    return rizarureved::run_service([](boost::asio::io_context &io) -> zub_common::Result<void> {
        auto ran = ipc::run_ipc_server(io, "_service");
        if (!ran) return zub_common::fail(ran.error().message);
        return {};
    });
}

// The service program: keeps the device's configuration and credentials and answers the
// core library on its local socket.
#include "service/src/ipc/server.h"
#include "service/src/startup/service_start.h"

namespace {

zub_common::Result<void> run_service_channel(boost::asio::io_context &io) {
    auto ran = ipc::run_ipc_server(io, "_service");
    if (!ran) return zub_common::fail(ran.error().message);
    return {};
}

}  // namespace

int main() { return rizarureved::run_service(run_service_channel); }

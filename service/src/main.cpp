// The service program: keeps the device's configuration and credentials and answers the
// core library on its local socket.
#include "service/src/platform/macos/service_start.h"

int main() { return rizarureved::run_service(rizarureved::start_empty_ipc_server); }

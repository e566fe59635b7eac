// The service's start-up sequence and the run of its IPC server on the main thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <string>

#include "service/libs/zub_common/src/error.h"

namespace rizarureved {

// Runs the IPC server on the runtime until the runtime stops; a server that cannot start
// returns its error.
using IpcServerStart = std::function<zub_common::Result<void>(boost::asio::io_context &)>;

// The effective user's account name, "Unknown" when the user database cannot tell.
std::string current_user_name();

// Descriptors 0 to 2 that are closed are opened on /dev/null, so no later open file lands
// on them and gets written to as standard output.
void make_standard_descriptors_valid();

// Logs the user name, then runs the IPC server on a single-threaded runtime on this thread
// until it ends or SIGTERM or SIGINT stops the service, which first releases any key it
// holds down. A server that cannot start is logged and returned.
zub_common::Result<void> run_ipc_service(const IpcServerStart &start);

// The whole start-up sequence; returns the process's exit status.
int run_service(const IpcServerStart &start);

}  // namespace rizarureved

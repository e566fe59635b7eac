// The service program: keeps the device's configuration and credentials and answers
// the core library on its local socket. For now it only runs until told to stop.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>

#include "service/libs/zub_common/src/lib.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    boost::asio::io_context io(1);
    boost::asio::signal_set stop(io, SIGTERM, SIGINT);
    stop.async_wait([&](const boost::system::error_code &, int) { io.stop(); });
    std::fprintf(stderr, "service %s running\n", zub_common::version().c_str());
    io.run();
    return 0;
}

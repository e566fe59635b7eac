// Loopback servers for the networking tests: each runs as coroutines on the test's own
// io_context, so a test drives client and server on one thread, in a bounded order.
#pragma once

#include <utility>  // before asio, whose awaitable header needs std::exchange
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/tcp.h"
#include "service/libs/zub_common/src/tls.h"
#include "service/test_support/temp_home.h"

namespace zub_common::testing {

// A time-out for steps that succeed at once on loopback; reached only when broken.
inline constexpr std::uint64_t kPatient = 5000;

template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> task, std::optional<T> &out) {
    out.emplace(co_await std::move(task));
}

// Runs task on io until it finishes; servers keep running beside it.
template <class T>
T run(asio::io_context &io, asio::awaitable<T> task) {
    std::optional<T> out;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io, store_result(std::move(task), out), [&](std::exception_ptr e) {
        failure = e;
        done = true;
    });
    while (!done && io.run_one()) {
    }
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

// Fresh configuration, log capture and TLS caches for tests that read the service options.
class NetTest : public TempHome {
protected:
    // The caches the test's connections share.
    std::shared_ptr<TlsCaches> tls_caches_ = std::make_shared<TlsCaches>();
    static void allow_insecure_tls_fallback(bool on) {
        Config::set_option("allow-insecure-tls-fallback", on ? "Y" : "N");
    }
};

// A throw-away certificate authority, made with the OpenSSL API at test time.
class TestCa {
public:
    TestCa();
    ~TestCa();
    std::string cert_pem() const;
    // A server certificate for 127.0.0.1, ::1 and localhost.
    std::shared_ptr<asio::ssl::context> server_context() const;
    // Writes the CA certificate to a file in a folder of this CA's own, removed with it: test
    // processes running side by side (other test cases, other checkouts' suites) each trust
    // their own CA, never a file another one has just overwritten.
    std::string write_cert_file(const std::string &name) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::filesystem::path folder_;
};

// Points the system's trusted roots at one file for the life of the guard.
class TrustedRootsFile {
public:
    explicit TrustedRootsFile(const std::string &path);
    ~TrustedRootsFile();

private:
    std::optional<std::string> previous_;
};

// Accepts on 127.0.0.1 (or the address given) and runs handler for each connection.
class TcpServer {
public:
    using Handler = std::function<asio::awaitable<void>(tcp::socket)>;
    TcpServer(asio::io_context &io, Handler handler, tcp::endpoint at = {asio::ip::make_address("127.0.0.1"), 0});
    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
    std::string address() const;  // host:port
    int accepted() const { return accepted_; }

private:
    asio::awaitable<void> accept_loop();
    tcp::acceptor acceptor_;
    Handler handler_;
    int accepted_ = 0;
};

// The wire form of one frame.
Bytes framed(const Bytes &payload);

// Writes back every byte it reads until the peer closes.
asio::awaitable<void> echo(tcp::socket socket);
// Copies bytes both ways until either side closes.
asio::awaitable<void> relay(tcp::socket a, tcp::socket b);

}  // namespace zub_common::testing

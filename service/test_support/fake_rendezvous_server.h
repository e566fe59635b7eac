// A fake ID server for tests: listens on loopback ports P (server 0) and P-1 (server 1),
// reads one envelope per connection and answers with the envelopes its script gives,
// then waits for the client to close (an empty script closes at once). Runs on a thread of its own.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "service/libs/zub_common/src/rendezvous_message.h"
#include "service/libs/zub_common/src/tcp.h"

namespace rizarureved::common {

class FakeRendezvousServer {
public:
    using tcp = boost::asio::ip::tcp;
    using Envelope = zub_common::RendezvousEnvelope;
    // server: 0 or 1; connection: counted from 0 over both servers; peer: the client.
    using Script = std::function<std::vector<Envelope>(int server, int connection, const tcp::endpoint &peer)>;

    explicit FakeRendezvousServer(Script script) : script_(std::move(script)) {
        // Two neighbouring free ports: take one, then try the port above it.
        for (int tries = 0; tries < 100 && !acceptors_[0].is_open(); ++tries) {
            tcp::acceptor low(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
            if (low.local_endpoint().port() == 65535) continue;
            tcp::acceptor high(io_);
            boost::system::error_code ec;
            high.open(tcp::v4(), ec);
            high.bind(tcp::endpoint(low.local_endpoint().address(), low.local_endpoint().port() + 1), ec);
            if (ec) continue;
            high.listen();
            acceptors_[0] = std::move(high);
            acceptors_[1] = std::move(low);
        }
        for (int server = 0; server < 2; ++server)
            boost::asio::co_spawn(io_, accept(server), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FakeRendezvousServer() {
        io_.stop();
        thread_.join();
    }

    std::string address() const { return fmt::format("127.0.0.1:{}", acceptors_[0].local_endpoint().port()); }
    int connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    std::vector<std::int32_t> serials() const {
        std::lock_guard lock(mutex_);
        return serials_;
    }

    static Envelope response(std::int32_t port) {
        Envelope envelope;
        envelope.mutable_nat_probe_response()->set_port(port);
        return envelope;
    }

private:
    boost::asio::awaitable<void> accept(int server) {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await acceptors_[server].async_accept(
                boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (ec) co_return;
            int connection = 0;
            {
                std::lock_guard lock(mutex_);
                connection = connections_++;
            }
            boost::asio::co_spawn(io_, serve(server, connection, std::move(socket)), boost::asio::detached);
        }
    }

    boost::asio::awaitable<void> serve(int server, int connection, tcp::socket socket) {
        const tcp::endpoint peer = socket.remote_endpoint();
        const tcp::endpoint local = socket.local_endpoint();
        zub_common::FramedStream stream(std::move(socket), local);
        auto frame = co_await stream.next();
        if (!frame || !*frame) co_return;
        if (auto request = zub_common::parse_envelope(**frame); request && request->has_nat_probe_request()) {
            std::lock_guard lock(mutex_);
            serials_.push_back(request->nat_probe_request().serial());
        }
        const std::vector<Envelope> replies = script_(server, connection, peer);
        if (replies.empty()) co_return;  // no answer: the connection is closed
        for (const Envelope &reply : replies) {
            auto sent = co_await stream.send(zub_common::encode_envelope(reply).value());
            if (!sent) co_return;
        }
        // The client closes first, as a real server leaves it to.
        while (true) {
            auto more = co_await stream.next();
            if (!more || !*more) co_return;
        }
    }

    Script script_;
    boost::asio::io_context io_;
    tcp::acceptor acceptors_[2] = {tcp::acceptor(io_), tcp::acceptor(io_)};
    std::thread thread_;
    mutable std::mutex mutex_;
    int connections_ = 0;
    std::vector<std::int32_t> serials_;
};

}  // namespace rizarureved::common

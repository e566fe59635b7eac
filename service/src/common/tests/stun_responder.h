// A STUN server for tests on [::1]: answers every Binding request with the
// XOR-MAPPED-ADDRESS it was given (or stays silent), on a thread of its own.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fmt/core.h>

namespace rizarureved::common {

class StunResponder {
public:
    using udp = boost::asio::ip::udp;

    // mapped: the address to report; nullopt makes the responder read and never answer.
    explicit StunResponder(std::optional<udp::endpoint> mapped)
        : mapped_(std::move(mapped)), socket_(io_, udp::endpoint(boost::asio::ip::make_address("::1"), 0)) {
        receive();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~StunResponder() {
        io_.stop();
        thread_.join();
    }

    std::string address() const { return fmt::format("[::1]:{}", socket_.local_endpoint().port()); }
    int requests() const { return requests_.load(); }

    // A Binding success answer to request carrying mapped, masked as RFC 5389 asks.
    static std::vector<std::uint8_t> answer(const std::vector<std::uint8_t> &request, const udp::endpoint &mapped) {
        std::vector<std::uint8_t> out = {0x01, 0x01, 0x00, 0x00};
        out.insert(out.end(), request.begin() + 4, request.begin() + 20);  // cookie and transaction id
        const std::uint16_t port = mapped.port() ^ 0x2112;
        std::vector<std::uint8_t> value = {0x00, 0x00, std::uint8_t(port >> 8), std::uint8_t(port & 0xFF)};
        if (mapped.address().is_v4()) {
            value[1] = 0x01;
            const auto bytes = mapped.address().to_v4().to_bytes();
            for (std::size_t i = 0; i < 4; ++i) value.push_back(bytes[i] ^ request[4 + i]);
        } else {
            value[1] = 0x02;
            const auto bytes = mapped.address().to_v6().to_bytes();
            for (std::size_t i = 0; i < 16; ++i) value.push_back(bytes[i] ^ request[4 + i]);
        }
        out.insert(out.end(), {0x00, 0x20, 0x00, std::uint8_t(value.size())});
        out.insert(out.end(), value.begin(), value.end());
        out[3] = std::uint8_t(out.size() - 20);
        return out;
    }

private:
    void receive() {
        socket_.async_receive_from(boost::asio::buffer(buffer_), sender_, [this](boost::system::error_code ec, std::size_t n) {
            if (ec) return;
            ++requests_;
            if (mapped_ && n >= 20) {
                reply_ = answer(std::vector<std::uint8_t>(buffer_.begin(), buffer_.begin() + n), *mapped_);
                boost::system::error_code ignored;
                socket_.send_to(boost::asio::buffer(reply_), sender_, 0, ignored);
            }
            receive();
        });
    }

    std::optional<udp::endpoint> mapped_;
    boost::asio::io_context io_;
    udp::socket socket_;
    std::thread thread_;
    std::array<std::uint8_t, 1500> buffer_{};
    udp::endpoint sender_;
    std::vector<std::uint8_t> reply_;
    std::atomic<int> requests_{0};
};

}  // namespace rizarureved::common

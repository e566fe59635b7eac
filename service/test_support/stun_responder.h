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
        const bool v4 = mapped.address().is_v4();
        const std::size_t address_size = v4 ? 4 : 16;
        std::vector<std::uint8_t> out(20 + 8 + address_size, 0);
        out[0] = 0x01, out[1] = 0x01;  // Binding success
        out[3] = static_cast<std::uint8_t>(out.size() - 20);
        std::copy(request.begin() + 4, request.begin() + 20, out.begin() + 4);  // cookie and transaction id
        out[21] = 0x20, out[23] = static_cast<std::uint8_t>(4 + address_size);  // XOR-MAPPED-ADDRESS
        out[25] = v4 ? 0x01 : 0x02;
        const std::uint16_t port = mapped.port() ^ 0x2112;
        out[26] = static_cast<std::uint8_t>(port >> 8), out[27] = static_cast<std::uint8_t>(port & 0xFF);
        std::vector<std::uint8_t> address;
        if (v4) {
            const auto bytes = mapped.address().to_v4().to_bytes();
            address.assign(bytes.begin(), bytes.end());
        } else {
            const auto bytes = mapped.address().to_v6().to_bytes();
            address.assign(bytes.begin(), bytes.end());
        }
        for (std::size_t i = 0; i < address_size; ++i) out[28 + i] = address[i] ^ request[4 + i];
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

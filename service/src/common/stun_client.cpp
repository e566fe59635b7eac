/*
 * Asks a STUN server under which address and port it sees the socket. stun_binding draws one
 * random transaction id, sends the encoded request in rounds and hands each received datagram to
 * parse_binding_response. That parser has three outcomes that steer the loop: an address ends it
 * with success, nullopt keeps it listening, and an error ends it at once. The socket must already
 * be connected, since sends name no destination.
 */
#include "service/src/common/stun_client.h"

#include <fmt/core.h>
#include <openssl/rand.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/libs/zub_common/src/tcp.h"

namespace rizarureved::common {
namespace {

namespace asio = boost::asio;

constexpr std::uint16_t kBindingRequest = 0x0001;
constexpr std::uint16_t kBindingSuccess = 0x0101;
constexpr std::uint16_t kBindingError = 0x0111;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kMaxDatagram = 1500;

// Reads big-endian: 0x21, 0x12 give 0x2112. The span is not range-checked, so callers must make
// sure that at + 1 lies inside.
std::uint16_t read16(std::span<const std::uint8_t> in, std::size_t at) {
    return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]);
}

std::uint32_t read32(std::span<const std::uint8_t> in, std::size_t at) {
    return std::uint32_t(read16(in, at)) << 16 | read16(in, at + 2);
}

Result<udp::endpoint> xor_mapped_address(std::span<const std::uint8_t> value, const StunTransactionId &id) {
    if (value.size() < 4) return std::unexpected(Error{"XOR-MAPPED-ADDRESS is too short"});
    // The port is masked with the cookie's upper half, 0x2112: bytes A1 47 give 0xA147 ^ 0x2112 =
    // 0x8055, port 32853.
    const auto port = static_cast<std::uint16_t>(read16(value, 2) ^ (kStunMagicCookie >> 16));
    switch (value[1]) {
    case 0x01: {
        if (value.size() != 8) return std::unexpected(Error{"XOR-MAPPED-ADDRESS of an IPv4 address is not 8 bytes"});
        return udp::endpoint(asio::ip::address_v4(read32(value, 4) ^ kStunMagicCookie), port);
    }
    case 0x02: {
        if (value.size() != 20) return std::unexpected(Error{"XOR-MAPPED-ADDRESS of an IPv6 address is not 20 bytes"});
        asio::ip::address_v6::bytes_type bytes{};
        // IPv6 addresses are masked with the cookie followed by the transaction id.
        std::array<std::uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
        // The 12 id bytes follow the 4 cookie bytes and complete the 16-byte mask. A different id
        // would unmask to a wrong address without any error.
        std::copy(id.begin(), id.end(), mask.begin() + 4);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = value[4 + i] ^ mask[i];
        return udp::endpoint(asio::ip::address_v6(bytes), port);
    }
    default:
        return std::unexpected(Error{fmt::format("XOR-MAPPED-ADDRESS has unknown family {}", value[1])});
    }
}

}  // namespace

std::vector<std::uint8_t> encode_binding_request(const StunTransactionId &id) {
    std::vector<std::uint8_t> out(kHeaderSize, 0);  // no attributes: the length stays 0
    out[0] = kBindingRequest >> 8;
    out[1] = kBindingRequest & 0xFF;
    // The high byte goes first: shifts of 24, 16, 8 and 0 give 0x21, 0x12, 0xA4, 0x42.
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(kStunMagicCookie >> (24 - 8 * i));
    std::copy(id.begin(), id.end(), out.begin() + 8);
    return out;
}

Result<std::optional<udp::endpoint>> parse_binding_response(std::span<const std::uint8_t> datagram,
                                                            const StunTransactionId &id) {
    // The size test has to come first, as it keeps the header reads that follow in range.
    if (datagram.size() < kHeaderSize || (datagram[0] & 0xC0) != 0 || read32(datagram, 4) != kStunMagicCookie)
        return std::unexpected(Error{"answer is not a STUN message"});
    // Compared ahead of length and type, so that defects in a stray do not end the exchange.
    if (!std::equal(id.begin(), id.end(), datagram.begin() + 8)) return std::nullopt;
    const std::size_t length = read16(datagram, 2);
    // A 44-byte datagram has to announce 44 - 20 = 24 bytes.
    if (length % 4 != 0 || length != datagram.size() - kHeaderSize)
        return std::unexpected(Error{fmt::format("STUN answer announces {} bytes of attributes", length)});
    const std::uint16_t type = read16(datagram, 0);
    if (type == kBindingError) return std::unexpected(Error{"STUN server answered with an error"});
    if (type != kBindingSuccess) return std::unexpected(Error{fmt::format("STUN answer of type {:#06x}", type)});

    std::span<const std::uint8_t> attributes = datagram.subspan(kHeaderSize);
    while (!attributes.empty()) {
        if (attributes.size() < 4) return std::unexpected(Error{"STUN attribute header is cut short"});
        const std::uint16_t attribute = read16(attributes, 0);
        const std::size_t size = read16(attributes, 2);
        // size counts the bare value, while the next attribute starts on a 4-byte boundary: 5
        // becomes 8, 8 stays 8. The header check above keeps the subtraction below from wrapping.
        const std::size_t padded = (size + 3) / 4 * 4;
        if (padded > attributes.size() - 4)
            return std::unexpected(Error{fmt::format("STUN attribute {:#06x} runs past the answer", attribute)});
        if (attribute == kXorMappedAddress) {
            // The bare size is passed on because the decoder insists on exact lengths.
            auto mapped = xor_mapped_address(attributes.subspan(4, size), id);
            if (!mapped) return std::unexpected(mapped.error());
            return *mapped;
        }
        // Moves on by at least 4 bytes, so empty attributes cannot hold the loop in place.
        attributes = attributes.subspan(4 + padded);
    }
    return std::unexpected(Error{"STUN answer carries no XOR-MAPPED-ADDRESS"});
}

asio::awaitable<Result<udp::endpoint>> stun_binding(udp::socket &socket, StunTiming timing) {
    StunTransactionId id{};
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1)
        co_return std::unexpected(Error{"no random bytes for the STUN transaction"});
    const std::vector<std::uint8_t> request = encode_binding_request(id);
    const auto executor = co_await asio::this_coro::executor;
    std::array<std::uint8_t, kMaxDatagram> buffer{};
    // A step of zero would leave waited where it is, and the loop below would not advance.
    if (timing.resend <= std::chrono::milliseconds(0)) timing.resend = timing.total;  // one round, never none

    // Every round sends the same transaction again, so a late answer to an earlier copy
    // still counts.
    for (auto waited = std::chrono::milliseconds(0); waited < timing.total; waited += timing.resend) {
        boost::system::error_code send_ec;
        co_await socket.async_send(asio::buffer(request), asio::redirect_error(asio::use_awaitable, send_ec));
        if (send_ec) co_return std::unexpected(Error{fmt::format("STUN request: {}", send_ec.message())});
        // The last round is shortened to fit: a total of 2500 ms with a resend of 1000 ms gives
        // rounds of 1000, 1000 and 500 ms. Cancelling the pending receive is what ends a quiet
        // round.
        zub_common::Deadline round(executor, std::min(timing.resend, timing.total - waited), [&socket] {
            boost::system::error_code ignored;
            socket.cancel(ignored);
        });
        for (;;) {
            boost::system::error_code ec;
            const std::size_t n =
                co_await socket.async_receive(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
            // An error once the deadline has expired is taken as its cancel and leads to the next
            // resend; an earlier one, such as a refused port, ends the exchange.
            if (ec && round.expired()) break;
            if (ec) co_return std::unexpected(Error{fmt::format("STUN answer: {}", ec.message())});
            auto answer = parse_binding_response(std::span(buffer).first(n), id);
            // A malformed or negative answer is final and is not retried, while nullopt goes back
            // to receiving in the same round.
            if (!answer) co_return std::unexpected(answer.error());
            if (*answer) co_return **answer;
        }
    }
    co_return std::unexpected(Error{"STUN server did not answer"});
}

}  // namespace rizarureved::common

// The STUN client of the IPv6 discovery: Binding requests and their answers (RFC 5389),
// only as far as the XOR-MAPPED-ADDRESS goes. No authentication, no fingerprint.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "service/libs/zub_common/src/error.h"

namespace rizarureved::common {

using zub_common::Error;
using zub_common::Result;
using udp = boost::asio::ip::udp;

inline constexpr std::uint32_t kStunMagicCookie = 0x2112A442;
using StunTransactionId = std::array<std::uint8_t, 12>;

std::vector<std::uint8_t> encode_binding_request(const StunTransactionId &id);

// The mapped address of a Binding success answer to the request with this id; nullopt
// for a datagram that answers another transaction (a stray, to be passed over).
Result<std::optional<udp::endpoint>> parse_binding_response(std::span<const std::uint8_t> datagram,
                                                            const StunTransactionId &id);

struct StunTiming {
    std::chrono::milliseconds total{10000};
    std::chrono::milliseconds resend{1000};
};

// Sends a Binding request over a socket connected to the server, resending it until an
// answer comes or the total time has passed.
boost::asio::awaitable<Result<udp::endpoint>> stun_binding(udp::socket &socket, StunTiming timing = {});

}  // namespace rizarureved::common

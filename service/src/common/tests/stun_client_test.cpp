/*
 * Checks the STUN codec byte by byte and then one exchange over a real UDP socket. Most parser
 * cases start from one well-formed IPv6 response and change a few bytes, so that a single rule is
 * broken at a time. The parser has three outcomes: an address, an error for a malformed answer,
 * and an empty value for an answer to another transaction.
 */
#include "service/src/common/stun_client.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "service/test_support/stun_responder.h"

namespace rizarureved::common {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace asio = boost::asio;

const StunTransactionId kId = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// Laid out as RFC 5769's sample IPv6 response: SOFTWARE, XOR-MAPPED-ADDRESS, then
// MESSAGE-INTEGRITY and FINGERPRINT (their values are not checked here).
Bytes sample_ipv6_response() {
    // A success response whose length field, 0x48 or 72, leaves out the 20-byte header: the
    // attributes take 16 + 24 + 24 + 8 bytes.
    Bytes out = {0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42};
    out.insert(out.end(), kId.begin(), kId.end());
    // SOFTWARE has 11 bytes of text and one of padding. A reader that steps by 11 rather than 12
    // would miss the next attribute's start.
    const Bytes attributes = {
        0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
        0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79,
        0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9,
        0x00, 0x08, 0x00, 0x14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
        0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};
    out.insert(out.end(), attributes.begin(), attributes.end());
    return out;
}

TEST(StunCodec, RequestIsABindingWithTheCookieAndId) {
    Bytes expected = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42};
    expected.insert(expected.end(), kId.begin(), kId.end());
    EXPECT_EQ(encode_binding_request(kId), expected);
}

TEST(StunCodec, ReadsTheXorMappedAddress) {
    const auto got = parse_binding_response(sample_ipv6_response(), kId);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    ASSERT_TRUE(got->has_value());
    // The port is masked with the cookie's upper half: 0xa147 ^ 0x2112 = 0x8055, which is 32853.
    // The address is masked with the cookie followed by the transaction id, so 0113a9fa ^ 2112a442
    // gives 20010db8.
    EXPECT_EQ(**got, udp::endpoint(asio::ip::make_address("2001:db8:1234:5678:11:2233:4455:6677"), 32853));

    const Bytes request = encode_binding_request(kId);
    const udp::endpoint v4(asio::ip::make_address("192.0.2.1"), 32853);
    const auto mapped_v4 = parse_binding_response(StunResponder::answer(request, v4), kId);
    ASSERT_TRUE(mapped_v4.has_value());
    EXPECT_EQ(**mapped_v4, v4);
}

TEST(StunCodec, RefusesMalformedAnswersAndPassesOverStrays) {
    const Bytes good = sample_ipv6_response();
    StunTransactionId other = kId;
    other[11] ^= 1;
    // A stray answer is a success without a value, not an error, so a caller can tell it from a
    // broken one and go on waiting.
    EXPECT_EQ(parse_binding_response(good, other).value(), std::nullopt);  // another transaction

    struct Case { const char *why; Bytes datagram; };
    std::vector<Case> cases = {
        {"shorter than a header", Bytes(good.begin(), good.begin() + 19)},
        {"length disagrees with the datagram", Bytes(good.begin(), good.end() - 4)},
    };
    Bytes cookie = good;
    cookie[4] = 0;
    cases.push_back({"wrong magic cookie", cookie});
    Bytes error = good;
    // Turns the type 0x0101 into 0x0111, a Binding error response.
    error[1] = 0x11;
    cases.push_back({"error response", error});
    Bytes past_end = good;
    // Bytes 22 and 23 are the first attribute's length, right after the 20-byte header and the
    // 2-byte type.
    past_end[22] = 0x00, past_end[23] = 0x60;  // SOFTWARE claims 96 bytes
    cases.push_back({"attribute runs past the end", past_end});
    Bytes no_mapping(good.begin(), good.begin() + 20);
    // The length must become 0 to match the bare header; otherwise the case would fail on the
    // length check and never reach the missing address.
    no_mapping[3] = 0;
    cases.push_back({"no XOR-MAPPED-ADDRESS", no_mapping});
    Bytes family = good;
    // Offset 41 is the family byte: 20 of header, 16 of SOFTWARE, 4 of attribute header and 1
    // reserved byte come before it.
    family[41] = 0x03;
    cases.push_back({"unknown address family", family});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(parse_binding_response(c.datagram, kId).has_value());
    }
}

TEST(StunBinding, AsksTheResponderOverAConnectedSocket) {
    const udp::endpoint mapped(asio::ip::make_address("2001:db8::5"), 40000);
    StunResponder responder(mapped);
    asio::io_context io(1);
    udp::socket socket(io, udp::endpoint(udp::v6(), 0));
    // address() looks like "[::1]:40000"; dropping its first six characters leaves the port.
    socket.connect(udp::endpoint(asio::ip::make_address("::1"), std::stoi(responder.address().substr(6))));
    std::optional<Result<udp::endpoint>> got;
    asio::co_spawn(io, stun_binding(socket), [&](std::exception_ptr, Result<udp::endpoint> r) { got = r; });
    io.run();
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, mapped);
}

}  // namespace
}  // namespace rizarureved::common

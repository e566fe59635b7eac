/*
 * Pins the bytes that rendezvous envelopes are written as and read from, using frames spelled out
 * by hand in protobuf wire form. Encoding is compared with fixed bytes, parsing with the decoded
 * fields, and one unknown field makes the whole round trip. An envelope holds at most one member,
 * and member_case() tells which.
 */
#include "service/libs/zub_common/src/rendezvous_message.h"

#include <gtest/gtest.h>

namespace zub_common {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(EncodeEnvelope, NatProbeRequestHasTheServersBytes) {
    RendezvousEnvelope envelope;
    NatProbeRequest request;
    request.set_serial(3);
    set_nat_probe_request(envelope, request);
    // The tag 0xA2 0x01 is 162 = 20 * 8 + 2, so field 20, length-delimited. After the length 2
    // comes 0x08, field 1 as a varint, with the value 3.
    EXPECT_EQ(encode_envelope(envelope).value(), (Bytes{0xA2, 0x01, 0x02, 0x08, 0x03}));

    RendezvousEnvelope response;
    response.mutable_nat_probe_response();  // an empty member is still written
    EXPECT_EQ(encode_envelope(response).value(), (Bytes{0xAA, 0x01, 0x00}));
    EXPECT_EQ(encode_envelope(RendezvousEnvelope{}).value(), Bytes{});
}

TEST(EncodeEnvelope, SettingTheRequestDropsTheHeldMember) {
    RendezvousEnvelope envelope;
    envelope.mutable_member17()->set_f1("x");
    set_nat_probe_request(envelope, NatProbeRequest{});
    EXPECT_EQ(envelope.member_case(), RendezvousEnvelope::kNatProbeRequest);
    EXPECT_EQ(encode_envelope(envelope).value(), (Bytes{0xA2, 0x01, 0x00}));
}

TEST(ParseEnvelope, DecodesFramesAsTheServerSendsThem) {
    // NatProbeResponse port 40000 with an update of serial 5 and two servers.
    const Bytes update = {0xAA, 0x01, 0x28, 0x08, 0xC0, 0xB8, 0x02, 0x12, 0x22, 0x08, 0x05,
                          0x12, 0x0E, '1', '0', '.', '0', '.', '0', '.', '1', ':', '2', '1', '1', '1', '6',
                          0x12, 0x0E, '1', '0', '.', '0', '.', '0', '.', '2', ':', '2', '1', '1', '1', '6'};
    // The outer length 0x28 is 40: 4 bytes for the port, 2 for the update's tag and length, 34 for
    // the update. The port bytes 0xC0 0xB8 0x02 give 64 + 56 * 128 + 2 * 16384 = 40000.
    const auto got = parse_envelope(update);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    ASSERT_TRUE(got->has_nat_probe_response());
    EXPECT_EQ(got->nat_probe_response().port(), 40000);
    const ServerListUpdate &servers = got->nat_probe_response().server_update();
    EXPECT_EQ(servers.serial(), 5);
    ASSERT_EQ(servers.servers_size(), 2);
    EXPECT_EQ(servers.servers(1), "10.0.0.2:21116");

    // A member without fields is still present: its port reads as the default 0 and it has no
    // server update.
    const auto empty = parse_envelope(Bytes{0xAA, 0x01, 0x00});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->has_nat_probe_response());
    EXPECT_EQ(empty->nat_probe_response().port(), 0);
    EXPECT_FALSE(empty->nat_probe_response().has_server_update());

    const auto nothing = parse_envelope(Bytes{});
    ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(nothing->member_case(), RendezvousEnvelope::MEMBER_NOT_SET);
}

// Standard protobuf parsing merges a repeated message field into the copy already held; here the
// last copy has to replace the earlier one. In the third case 0xF8 0x01 is field 31 as a varint,
// which must not disturb that.
TEST(ParseEnvelope, TheLastMemberReadIsHeldWhole) {
    struct Case { const char *why; Bytes frame; RendezvousEnvelope::MemberCase held; std::int32_t port; };
    const Case cases[] = {
        {"member 20 then member 21", {0xA2, 0x01, 0x02, 0x08, 0x03, 0xAA, 0x01, 0x02, 0x08, 0x07},
         RendezvousEnvelope::kNatProbeResponse, 7},
        // The second copy has no port: a merge would keep 7 from the first.
        {"member 21 twice", {0xAA, 0x01, 0x02, 0x08, 0x07, 0xAA, 0x01, 0x00}, RendezvousEnvelope::kNatProbeResponse,
         0},
        {"member 21, an unknown field, member 21", {0xAA, 0x01, 0x02, 0x08, 0x07, 0xF8, 0x01, 0x01, 0xAA, 0x01, 0x02,
                                                   0x08, 0x09},
         RendezvousEnvelope::kNatProbeResponse, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const auto got = parse_envelope(c.frame);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->member_case(), c.held);
        EXPECT_EQ(got->nat_probe_response().port(), c.port);
    }
}

TEST(ParseEnvelope, RefusesMalformedFramesAndKeepsUnknownFields) {
    // Member 17 field 1 is a string, member 24 field 1 bytes; 0xFF is never UTF-8.
    EXPECT_FALSE(parse_envelope(Bytes{0x8A, 0x01, 0x03, 0x0A, 0x01, 0xFF}).has_value());
    // The same payload as above under another tag: a bytes field is not checked for UTF-8, so this
    // frame parses.
    const auto raw = parse_envelope(Bytes{0xC2, 0x01, 0x03, 0x0A, 0x01, 0xFF});
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->member24().f1(), "\xFF");

    EXPECT_FALSE(parse_envelope(Bytes{0xAA, 0x01, 0x05, 0x08}).has_value());  // length past the end
    EXPECT_FALSE(parse_envelope(Bytes{0xAA, 0x01, 0x02, 0x08, 0x80}).has_value());  // varint cut short

    // Field 21 as a varint is not the member: it stays an unknown field and is written back.
    const Bytes odd = {0xA8, 0x01, 0x05};
    // The tag 0xA8 0x01 is 168 = 21 * 8 + 0: the response member's number, but with the varint
    // wire type.
    const auto kept = parse_envelope(odd);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->member_case(), RendezvousEnvelope::MEMBER_NOT_SET);
    EXPECT_EQ(encode_envelope(*kept).value(), odd);
}

TEST(NatTypeName, NamesTheProtocolValues) {
    EXPECT_EQ(nat_type_name(0), "UNKNOWN_NAT");
    EXPECT_EQ(nat_type_name(1), "ASYMMETRIC");
    EXPECT_EQ(nat_type_name(2), "SYMMETRIC");
}

}  // namespace
}  // namespace zub_common

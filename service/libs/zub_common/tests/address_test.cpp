/*
 * Pins the address string helpers with tables of inputs and expected results; each loop traces its
 * input, so a failure names the row. One group of helpers works on the port: it is added where
 * missing, split off, or moved by an offset. The other tells IP literals from names. The tables
 * agree on what a port is: 1 to 65535, written in plain digits. IPv6 needs care throughout,
 * because its colons look like a port separator.
 */
#include "service/libs/zub_common/src/address.h"

#include <gtest/gtest.h>

namespace zub_common {
namespace {

TEST(CheckPort, AddsTheRendezvousPortOnlyWhereNoneIsGiven) {
    struct Case { std::string_view in, out; };
    // A bare IPv6 literal gains brackets before the port goes on, since without them the port
    // could not be told from one more group of the address.
    const Case cases[] = {
        {"1.2.3.4", "1.2.3.4:21116"},
        {"h", "h:21116"},
        {"h:1", "h:1"},
        {"2001:db8::1", "[2001:db8::1]:21116"},
        {"[2001:db8::1]:5", "[2001:db8::1]:5"},
        {"::1", "[::1]:21116"},     // a literal that begins with "::" is still IPv6
        {"abc:123", "abc:123"},     // hex-looking host and port, not an IPv6 literal
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(check_port(c.in), c.out);
    }
}

TEST(SplitHostPort, KeepsBracketsAndRefusesPortsOutOfRange) {
    using Split = std::optional<std::pair<std::string, std::uint16_t>>;
    struct Case { std::string_view in; Split out; };
    // An empty Split is the refusal. The port must be digits alone, so "+5" and "5x" fail, and a
    // host with a colon of its own must stand in brackets, so "a:b:1" fails too.
    const Case cases[] = {
        {"[2001:db8::1]:21116", std::pair{std::string("[2001:db8::1]"), std::uint16_t(21116)}},
        {"[::1]:21116", std::pair{std::string("[::1]"), std::uint16_t(21116)}},
        {"h:1", std::pair{std::string("h"), std::uint16_t(1)}},
        {"h:65535", std::pair{std::string("h"), std::uint16_t(65535)}},
        {"h:65536", {}}, {"h:70000", {}}, {"h:0", {}},  // both sides of the port range
        {"h", {}}, {"h:", {}}, {"h:abc", {}}, {"h:+5", {}}, {"h:5x", {}},
        {"a:b:1", {}},
        {"2001:db8::1", {}},  // a bare IPv6 literal has no port
        {"[2001:db8::1]", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(split_host_port(c.in), c.out);
    }
}

TEST(ShiftPort, MovesOnlyAValidPortAndStaysInRange) {
    struct Case { std::string_view in; std::int32_t delta; std::string_view out; };
    // Text that cannot be shifted comes back unchanged instead of as an error: 1 - 1 = 0 and 65535
    // + 1 = 65536 leave the range, while 65534 + 1 = 65535 still fits.
    const Case cases[] = {
        {"host:21116", -1, "host:21115"},
        {"[2001:db8::1]:21116", -1, "[2001:db8::1]:21115"},
        {"2001:db8::1", -1, "2001:db8::1"},
        {"host", -1, "host"},
        {"host:abc", -1, "host:abc"},
        {"host:1", -1, "host:1"},          // port 0 would not be a port
        {"host:65535", 1, "host:65535"},
        {"host:65534", 1, "host:65535"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(shift_port(c.in, c.delta), c.out);
    }
}

TEST(IsIpStr, RecognisesLiteralsWithAndWithoutPort) {
    struct Case { std::string_view text; bool ip, ipv6; };
    // A bad port spoils the whole text, even after a valid address. Brackets count only together
    // with a port: "::1" and "[::1]:80" pass, "[::1]" alone does not.
    const Case cases[] = {
        {"1.2.3.4", true, false},
        {"1.2.3.4:80", true, false},
        {"1.2.3.4:0", false, false},
        {"1.2.3.4:65536", false, false},
        {"256.1.1.1", false, false},
        {"1.2.3", false, false},
        {"::1", true, true},
        {"2001:db8::1", true, true},
        {"[::1]:80", true, true},
        {"[::1]", false, false},
        {"[::1]:0", false, false},
        {"abc:123", false, false},
        {"host", false, false},
        {"", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_ip_str(c.text), c.ip);
        EXPECT_EQ(is_ipv6_str(c.text), c.ipv6);
    }
}

}  // namespace
}  // namespace zub_common

/*
 * Classifies, splits and rewrites server address texts without any name lookup. IPv6 is tested
 * first in the functions that must tell a port colon from the colons inside a literal, and the
 * remaining texts are then read as host:port. The port rules live in parse_port, on which the
 * bracketed, IPv4 and host:port forms all rely, and the functions keep no state between calls.
 */
#include "service/libs/zub_common/src/address.h"

#include <boost/asio/ip/address_v6.hpp>
#include <cctype>
#include <charconv>
#include <fmt/core.h>
#include <regex>

#include "service/libs/zub_common/src/velto_endpoints.h"

namespace zub_common {
namespace {

bool is_bare_ipv6(std::string_view text) {
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address_v6(std::string(text), ec);
    return !ec;
}

// "[v6]:port" cut into its literal and its port text; nullopt for any other form.
std::optional<std::pair<std::string_view, std::string_view>> bracketed_parts(std::string_view text) {
    // "[::1]:8080" gives "::1" and "8080"; "[::1]" without a port gives nullopt. Neither part is
    // checked here, so callers have to test both.
    if (!text.starts_with('[')) return std::nullopt;
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(1, close - 1), text.substr(close + 2)};
}

// Walks the name label by label: at most 253 characters in all, 1 to 63 in a label, letters,
// digits and inner hyphens. "a..b" fails on its empty middle label.
bool is_host_name(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    while (!host.empty()) {
        const std::size_t dot = host.find('.');
        const std::string_view label = host.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (const char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        // Has to come before the prefix is removed: npos + 1 wraps to 0, so nothing would be cut
        // and the loop would never end.
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
        // Without this check "example." would leave an empty rest, end the loop and be accepted.
        if (host.empty()) return false;  // a trailing dot
    }
    return true;
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::uint32_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    // Comparing stop with end refuses trailing text such as "80x". The value is read into 32 bits,
    // so 70000 parses and is then refused by the range instead of being cut to 16 bits.
    if (text.empty() || ec != std::errc{} || stop != end || value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool is_ipv6_str(std::string_view text) {
    if (const auto parts = bracketed_parts(text))
        return is_bare_ipv6(parts->first) && parse_port(parts->second).has_value();
    return is_bare_ipv6(text);
}

bool is_ip_str(std::string_view text) {
    static constexpr const char *kIpv4 =
        R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.)"
        R"((?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:(\d+))?$)";
    const std::regex ipv4(kIpv4);
    std::match_results<std::string_view::const_iterator> match;
    if (std::regex_match(text.begin(), text.end(), match, ipv4))
        return !match[2].matched || parse_port(std::string_view(match[2].first, match[2].second)).has_value();
    return is_ipv6_str(text);
}

std::string check_port(std::string_view host) {
    if (is_ipv6_str(host)) {
        // is_ipv6_str accepts brackets only together with a valid port, so a bracket here means
        // that the port is already present.
        if (host.find('[') != std::string_view::npos) return std::string(host);
        return fmt::format("[{}]:{}", host, RENDEZVOUS_PORT);
    }
    // A colon in any other text is taken as the start of a port, which is not checked here; the
    // text is returned unchanged.
    if (host.find(':') != std::string_view::npos) return std::string(host);
    return fmt::format("{}:{}", host, RENDEZVOUS_PORT);
}

std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text) {
    if (is_ipv6_str(text)) {
        const auto parts = bracketed_parts(text);
        if (!parts) return std::nullopt;  // a bare IPv6 literal has no port
        // The port can be dereferenced without a test because is_ipv6_str has already parsed the
        // same text successfully.
        return std::pair{fmt::format("[{}]", parts->first), *parse_port(parts->second)};
    }
    const std::size_t colon = text.find(':');
    // Exactly one colon is required, so "a:1:2" is refused. The host is not checked and may be
    // empty, as in ":80".
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    const auto port = parse_port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    return std::pair{std::string(text.substr(0, colon)), *port};
}

std::string shift_port(std::string_view address, std::int32_t delta) {
    const auto parts = split_host_port(address);
    if (!parts) return std::string(address);
    // Added in 64 bits, so an extreme delta cannot overflow before the range test. "host:65535"
    // moved by 1 comes back unchanged.
    const std::int64_t moved = std::int64_t(parts->second) + delta;
    if (moved < 1 || moved > 65535) return std::string(address);
    return fmt::format("{}:{}", parts->first, moved);
}

bool is_ws_endpoint(std::string_view text) { return text.starts_with("ws://") || text.starts_with("wss://"); }

bool is_well_formed_server_address(std::string_view text) {
    if (is_ipv6_str(text)) return true;
    std::string_view host = text;
    if (text.find(':') != std::string_view::npos) {
        const auto parts = split_host_port(text);
        if (!parts) return false;
        // Cut from text because parts ends with this block and a view of its string would dangle.
        // Bracketed IPv6 has already returned above, so the host is an exact prefix of text.
        host = text.substr(0, parts->first.size());
    }
    return is_ip_str(host) || is_host_name(host);
}

}  // namespace zub_common

// Small helpers over server address texts (host:port, [v6]:port, bare hosts): the
// classification, splitting and port arithmetic that the choice of transport and the
// network probes share. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zub_common {

// A port text: decimal digits only, 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// A bare IPv6 literal, or one in brackets followed by a colon and a valid port.
bool is_ipv6_str(std::string_view text);
// A dotted-quad IPv4 literal with an optional valid port, or an IPv6 literal as above.
bool is_ip_str(std::string_view text);

// The address with the rendezvous port added when it names none; a bare IPv6 literal
// is put in brackets first.
std::string check_port(std::string_view host);

// host:port or [v6]:port; an IPv6 host keeps its brackets. nullopt without a valid port.
std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text);

// The address with its port moved by delta; unchanged when it has no port or the moved
// port would leave 1 to 65535.
std::string shift_port(std::string_view address, std::int32_t delta);

bool is_ws_endpoint(std::string_view text);

// A DNS name or an IP literal, with an optional valid port: what a server list taken
// from a peer may hold.
bool is_well_formed_server_address(std::string_view text);

}  // namespace zub_common

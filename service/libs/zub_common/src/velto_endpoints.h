// The maker's built-in server names and the normalisation every configured server address
// passes through. The names are build settings (see this library's CMakeLists.txt).
#pragma once

#include <string>
#include <string_view>

namespace zub_common {

extern const std::string_view DEFAULT_RENDEZVOUS_HOST;
extern const std::string_view LEGACY_SERVICE_HOST;
// Servers whose address carries this domain are the project's public servers.
extern const std::string_view PUBLIC_SERVER_DOMAIN;
inline constexpr int RENDEZVOUS_PORT = 21116;

// Rewrites an address naming the former service host to the current one; any other address,
// and any address with user information, comes back unchanged.
std::string normalize_server_address(std::string_view address);

bool is_public_rendezvous_server(std::string_view address);

}  // namespace zub_common

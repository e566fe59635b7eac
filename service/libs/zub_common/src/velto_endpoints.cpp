/*
 * Supplies the built-in server names and judges configured addresses against them by text alone,
 * without resolving anything. One function swaps the former service host for the current one, the
 * other recognises the public servers.
 */
#include "service/libs/zub_common/src/velto_endpoints.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace zub_common {

// The three names are build macros and must be defined as string literals for this file to
// compile.
const std::string_view DEFAULT_RENDEZVOUS_HOST = ZUB_BUILTIN_RENDEZVOUS_HOST;
const std::string_view LEGACY_SERVICE_HOST = ZUB_LEGACY_SERVICE_HOST;
const std::string_view PUBLIC_SERVER_DOMAIN = ZUB_PUBLIC_SERVER_DOMAIN;

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Ranges of different length compare unequal. The characters are taken as unsigned because
    // std::tolower is undefined for negative values.
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

std::string_view trim(std::string_view text) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string normalize_server_address(std::string_view address) {
    const std::string_view trimmed = trim(address);
    const std::size_t scheme_end = trimmed.find("://");
    const std::size_t rest_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::string_view rest = trimmed.substr(rest_start);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Looks in the authority only, so an '@' in the path does not stop the rewrite.
    if (authority.find('@') != std::string_view::npos) return std::string(address);
    const std::string_view host = rest.substr(0, rest.find_first_of(":/?#"));
    if (!equals_ignoring_ascii_case(host, LEGACY_SERVICE_HOST)) return std::string(address);
    return fmt::format("{}{}{}", trimmed.substr(0, rest_start), DEFAULT_RENDEZVOUS_HOST, rest.substr(host.size()));
}

bool is_public_rendezvous_server(std::string_view address) {
    // The server in use always carries a port, so the domain followed by ":" counts as well;
    // without it no public server would ever be recognised.
    return address.find(fmt::format("{}/", PUBLIC_SERVER_DOMAIN)) != std::string_view::npos ||
           address.find(fmt::format("{}:", PUBLIC_SERVER_DOMAIN)) != std::string_view::npos ||
           address.ends_with(PUBLIC_SERVER_DOMAIN);
}

}  // namespace zub_common

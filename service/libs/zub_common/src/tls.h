// TLS for secure WebSocket streams and HTTPS proxies: the two stacks (the system's TLS
// and the built-in one), their client configurations, and the two caches that remember per
// server which stack worked and whether invalid certificates had to be accepted. The
// caches are locked and may be used from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/ssl/context.hpp>

#include "service/libs/zub_common/src/error.h"

namespace zub_common {

namespace asio = boost::asio;

enum class TlsType : std::uint8_t { Plain = 0, NativeTls = 1, BuiltinTls = 2 };
std::string_view tls_type_name(TlsType type);

// Whether an attempt accepts invalid certificates; nullopt is undecided: not known yet,
// so a fall-back may still try with them accepted. A TLS stack sees undecided as false.
using AcceptInvalid = std::optional<bool>;

// The maker's own service domains: never connected with invalid certificates accepted.
inline constexpr std::array<std::string_view, 2> OWN_SERVICE_DOMAINS = {"velto.morvent.com", "velto-old.com"};

// The authority of a URL without user information, port included.
std::string tls_cache_key(std::string_view url);
bool is_own_service_domain(std::string_view url);
bool is_plain_url(std::string_view url);

// The two TLS caches, by URL authority: which stack connected, and whether it took invalid
// certificates. Each has its own lock and they are never held together. Shared by the
// connections of one owner (the IPC server and the probes it starts); any thread.
class TlsCaches {
public:
    std::optional<TlsType> tls_type(std::string_view url) const;
    // False unless the service option "allow-insecure-tls-fallback" is on.
    AcceptInvalid accept_invalid_cert(std::string_view url) const;
    void upsert(std::string_view url, TlsType tls_type, bool accept_invalid);
    void reset();

private:
    mutable std::mutex type_lock_;
    std::unordered_map<std::string, TlsType> types_;
    mutable std::mutex accept_lock_;
    std::unordered_map<std::string, bool> accept_invalid_;
};

// The signature schemes the built-in stack offers when it accepts any certificate.
inline constexpr std::array<std::uint16_t, 13> kNoVerifierSchemes = {
    0x0201, 0x0203, 0x0401, 0x0403, 0x0501, 0x0503, 0x0601, 0x0603, 0x0804, 0x0805, 0x0806, 0x0807, 0x0808};

// The built-in stack's client configuration: a verifier over the built-in roots and the
// system's roots, or (accept_invalid) one that accepts every chain.
Result<std::shared_ptr<asio::ssl::context>> make_client_config(bool accept_invalid);
// Letters, digits, '-' and '_' in dot-separated labels of at most 63 characters.
bool is_dns_name(std::string_view host);

// Sets the server name on a new session and, when it verifies, the name the
// certificate must carry. "invalid dns name" for a host that is neither a DNS name nor
// an IP address.
Result<void> prepare_tls_session(SSL *ssl, std::string_view host, bool verify);

// The public web server roots embedded at build time, one PEM text each.
std::span<const std::string_view> builtin_root_certificates();

// The native connector: the system TLS client; validation skipped when accept_invalid.
Result<std::shared_ptr<asio::ssl::context>> make_native_config(bool accept_invalid);

}  // namespace zub_common

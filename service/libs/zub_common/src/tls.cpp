/*
 * Builds TLS client contexts, prepares sessions for a host and remembers TLS results per server. A
 * connection takes a context from make_client_config or make_native_config, then passes its SSL
 * object through prepare_tls_session before the handshake, because the server name and the name
 * check must be in place by then. TlsCaches holds two maps, each under its own lock and both keyed
 * by tls_cache_key. Plain URLs bypass the maps, and the service's own domains never get a true
 * accept-invalid answer.
 */
#include "service/libs/zub_common/src/tls.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/macos/system_tls.h"
#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/log.h"

namespace zub_common {
namespace {

// The order is the one offered to servers, oldest hash first.
constexpr const char *kNoVerifierSigalgs =
    "RSA+SHA1:ECDSA+SHA1:RSA+SHA256:ECDSA+SHA256:RSA+SHA384:ECDSA+SHA384:RSA+SHA512:ECDSA+SHA512:"
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:ed25519:ed448";

// Reduces a cache key to a bare host for comparing names: "Host.Example.:443" becomes
// "host.example" and "[::1]:443" becomes "::1".
std::string cache_host(std::string_view key) {
    std::string_view host;
    if (key.starts_with('[') && key.find(']') != std::string_view::npos)
        host = key.substr(1, key.find(']') - 1);
    else
        host = key.substr(0, key.find(':'));
    while (host.ends_with('.')) host.remove_suffix(1);
    std::string lower(host);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// Reports the oldest queued OpenSSL error and drops the rest, so that a later failure does not
// pick up a stale entry.
Error ssl_error(std::string_view doing) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    return Error{fmt::format("{}: {}", doing, text)};
}

Result<std::shared_ptr<asio::ssl::context>> new_client_context() {
    SSL_CTX *native = SSL_CTX_new(TLS_client_method());
    if (native == nullptr) return std::unexpected(ssl_error("TLS context"));
    // asio's context takes the handle over and frees it.
    return std::make_shared<asio::ssl::context>(native);
}

}  // namespace

std::string_view tls_type_name(TlsType type) {
    switch (type) {
    case TlsType::Plain: return "Plain";
    case TlsType::NativeTls: return "NativeTls";
    case TlsType::BuiltinTls: return "BuiltinTls";
    }
    return "Plain";
}

// One trailing dot is allowed and does not count towards the 253 characters. Underscores are
// accepted as well as letters, digits and hyphens.
bool is_dns_name(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    if (host.empty() || host.size() > 253) return false;
    std::size_t start = 0;
    // The bound includes the size itself so that an empty last label is examined: "a.." loses one
    // dot, and the empty label after the remaining dot is then rejected.
    while (start <= host.size()) {
        const std::size_t end = std::min(host.find('.', start), host.size());
        const std::string_view label = host.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (const unsigned char c : label)
            if (!std::isalnum(c) && c != '-' && c != '_') return false;
        start = end + 1;
    }
    return true;
}

std::string tls_cache_key(std::string_view url) {
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    return std::string(url.substr(0, url.find_first_of("/?")));
}

// A subdomain must be separated by a dot: for the domain "a.com", "x.a.com" matches and "xa.com"
// does not. The size test keeps the index of that dot in range.
bool is_own_service_domain(std::string_view url) {
    const std::string host = cache_host(tls_cache_key(url));
    return std::ranges::any_of(OWN_SERVICE_DOMAINS, [&](std::string_view domain) {
        return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                                  host[host.size() - domain.size() - 1] == '.');
    });
}

// The scheme must be in lower case; other spellings are not taken as plain.
bool is_plain_url(std::string_view url) { return url.starts_with("ws://") || url.starts_with("http://"); }

// An empty result means that nothing is remembered for this server yet.
std::optional<TlsType> TlsCaches::tls_type(std::string_view url) const {
    if (is_plain_url(url)) return TlsType::Plain;
    const std::string key = tls_cache_key(url);
    std::lock_guard guard(type_lock_);
    const auto it = types_.find(key);
    if (it == types_.end()) return std::nullopt;
    return it->second;
}

AcceptInvalid TlsCaches::accept_invalid_cert(std::string_view url) const {
    // These cases answer false before the map is consulted, so turning the fallback option off
    // overrides a remembered true at once.
    if (is_plain_url(url) || is_own_service_domain(url) || !allow_insecure_tls_fallback()) return false;
    const std::string key = tls_cache_key(url);
    std::lock_guard guard(accept_lock_);
    const auto it = accept_invalid_.find(key);
    // No entry is distinct from false: nothing has been stored for this server since the last
    // reset.
    if (it == accept_invalid_.end()) return std::nullopt;
    return it->second;
}

void TlsCaches::upsert(std::string_view url, TlsType tls_type, bool accept_invalid) {
    if (is_plain_url(url)) return;
    const std::string key = tls_cache_key(url);
    {
        std::lock_guard guard(type_lock_);
        types_[key] = tls_type;
    }
    // Never both locks at once: a reader may briefly see the new type with the old flag.
    std::lock_guard guard(accept_lock_);
    // The flag is stored as false for own domains whatever the caller passed, and an earlier entry
    // is overwritten.
    accept_invalid_[key] = accept_invalid && !is_own_service_domain(url);
}

void TlsCaches::reset() {
    {
        std::lock_guard guard(type_lock_);
        types_.clear();
    }
    std::lock_guard guard(accept_lock_);
    accept_invalid_.clear();
}

// With accept_invalid the context requests no verification and loads no roots. Otherwise it trusts
// the built-in roots together with those of the system, and one usable certificate from either
// source is enough.
Result<std::shared_ptr<asio::ssl::context>> make_client_config(bool accept_invalid) {
    auto context = new_client_context();
    if (!context) return context;
    SSL_CTX *native = (*context)->native_handle();
    if (accept_invalid) {
        SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
        // SHA-1 schemes are offered too, which the default security level would drop.
        SSL_CTX_set_security_level(native, 0);
        if (SSL_CTX_set1_sigalgs_list(native, kNoVerifierSigalgs) != 1)
            return std::unexpected(ssl_error("signature schemes"));
        return context;
    }
    X509_STORE *store = SSL_CTX_get_cert_store(native);
    std::size_t anchors = 0;
    for (const std::string_view pem : builtin_root_certificates()) {
        // The BIO reads the PEM text in place, so the text must stay alive until the certificate
        // has been parsed.
        BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (cert == nullptr) continue;
        anchors += X509_STORE_add_cert(store, cert) == 1;
        // The store holds its own reference to an added certificate, so the local one is released
        // whether or not the add succeeded.
        X509_free(cert);
    }
    const harbinet::macos::SystemRoots roots = harbinet::macos::system_root_certificates();
    // Loading errors are only logged, because the built-in roots or the remaining system roots may
    // still suffice.
    if (!roots.errors.empty())
        log_warn("zub_common::verifier", "native root CA certificate loading errors: {}",
                 fmt::format("{}", fmt::join(roots.errors, "; ")));
    for (const auto &der : roots.certificates) {
        // d2i_X509 advances the pointer it is given, so it gets a local copy.
        const unsigned char *p = der.data();
        X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (cert == nullptr) continue;  // a system certificate that does not parse is skipped
        anchors += X509_STORE_add_cert(store, cert) == 1;
        X509_free(cert);
    }
    // Skipped certificates leave entries in the OpenSSL error queue, which a later TLS call could
    // mistake for its own failure.
    ERR_clear_error();
    // Without anchors no server certificate could be verified, so this fails here with a clear
    // message rather than in each handshake.
    if (anchors == 0) return std::unexpected(Error{"no root trust anchors"});
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    return context;
}

// The context decides whether the certificate chain is verified; this adds the check that the
// certificate belongs to host. With verify false that check is left out, but a DNS name is still
// sent to the server.
Result<void> prepare_tls_session(SSL *ssl, std::string_view host, bool verify) {
    boost::system::error_code ec;
    // OpenSSL needs a terminated string, which a string_view does not guarantee.
    const std::string name(host);
    boost::asio::ip::make_address(name, ec);
    if (!ec) {
        // IP addresses travel without a server name; the certificate must name the address.
        if (verify && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1)
            return std::unexpected(ssl_error("certificate address check"));
        return {};
    }
    if (!is_dns_name(host)) return std::unexpected(Error{"invalid dns name"});
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) return std::unexpected(ssl_error("server name"));
    if (verify) {
        // A wildcard must fill a whole label: "*.a.com" can match, "w*.a.com" cannot.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(ssl, name.c_str()) != 1) return std::unexpected(ssl_error("certificate name check"));
    }
    return {};
}

// Delegates to the system's TLS support and converts its error into this library's Error type.
Result<std::shared_ptr<asio::ssl::context>> make_native_config(bool accept_invalid) {
    auto context = harbinet::macos::system_tls_context(accept_invalid);
    if (!context) return std::unexpected(Error{context.error()});
    return *context;
}

}  // namespace zub_common

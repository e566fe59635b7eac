// Stand-in for the macOS system TLS (Security framework) and the keychain's trusted roots:
// OpenSSL with the system's CA store at OpenSSL's default place, which SSL_CERT_FILE may
// move, as this machine's own TLS clients are configured. It leaves out the keychain's
// per-user trust settings.
#include "platform/macos/system_tls.h"

#include <cstdlib>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace harbinet::macos {
namespace {

std::string roots_file() {
    if (const char *path = std::getenv(X509_get_default_cert_file_env())) return path;
    return X509_get_default_cert_file();
}

}  // namespace

SystemRoots system_root_certificates() {
    SystemRoots roots;
    const std::string path = roots_file();
    BIO *bio = BIO_new_file(path.c_str(), "r");
    if (bio == nullptr) {
        ERR_clear_error();
        roots.errors.push_back("cannot read " + path);
        return roots;
    }
    while (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char *der = nullptr;
        const int length = i2d_X509(cert, &der);
        if (length > 0) roots.certificates.emplace_back(der, der + length);
        OPENSSL_free(der);
        X509_free(cert);
    }
    ERR_clear_error();  // the end of the file reads as an error
    BIO_free(bio);
    return roots;
}

std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> system_tls_context(bool accept_invalid) {
    SSL_CTX *native = SSL_CTX_new(TLS_client_method());
    if (native == nullptr) return std::unexpected("system TLS context could not be made");
    auto context = std::make_shared<boost::asio::ssl::context>(native);  // takes the handle over
    if (accept_invalid) {
        SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
        return context;
    }
    if (SSL_CTX_set_default_verify_paths(native) != 1) {
        ERR_clear_error();
        return std::unexpected("system trusted roots could not be loaded");
    }
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    return context;
}

}  // namespace harbinet::macos

/*
 * Builds a short-lived certificate authority with OpenSSL and runs coroutine servers over TCP.
 * TestCa signs one leaf certificate, which server_context loads for TLS, while write_cert_file
 * stores the CA as PEM at a path that TrustedRootsFile can put in SSL_CERT_FILE. TcpServer spawns
 * its handler for each connection; echo already fits that role, and relay joins two sockets with
 * two pumps. The coroutines make progress only while the io_context is being run.
 */
#include "service/test_support/test_servers.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zub_common::testing {
namespace {

using boost::system::error_code;

EVP_PKEY *new_key() {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    if (key == nullptr) throw std::runtime_error("EC key generation failed");
    return key;
}

void add_extension(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context lets OpenSSL derive values from the certificates, as "hash" does from the
    // subject's public key, so the key has to be set on cert before this is called.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) throw std::runtime_error("certificate extension");
    // Position -1 appends. The certificate stores its own copy, so ext is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// With a null issuer the certificate is a self-signed CA: it names itself as issuer and signs with
// its own key. Otherwise it is a server leaf signed with issuer_key.
X509 *new_cert(EVP_PKEY *key, const char *common_name, X509 *issuer, EVP_PKEY *issuer_key, long serial) {
    X509 *cert = X509_new();
    // The field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Starting an hour back tolerates small clock differences; the end is 24 hours ahead, giving a
    // 25-hour span.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(common_name), -1,
                               -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer ? issuer : cert;
    if (issuer) {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
        // The last entry is the prefix "IP:" followed by the address ::1.
        add_extension(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    } else {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    add_extension(cert, signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers every field and extension set above.
    if (X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) == 0) throw std::runtime_error("signing");
    return cert;
}

std::string pem_of(X509 *cert) {
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the text is copied before the BIO is freed.
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace

struct TestCa::Keys {
    EVP_PKEY *ca_key = nullptr;
    X509 *ca = nullptr;
    EVP_PKEY *leaf_key = nullptr;
    X509 *leaf = nullptr;
    // The free functions accept null, so this also cleans up when the TestCa constructor throws
    // halfway.
    ~Keys() {
        X509_free(leaf);
        EVP_PKEY_free(leaf_key);
        X509_free(ca);
        EVP_PKEY_free(ca_key);
    }
};

TestCa::TestCa() : keys_(std::make_unique<Keys>()) {
    keys_->ca_key = new_key();
    keys_->ca = new_cert(keys_->ca_key, "Throw-away test CA", nullptr, nullptr, 1);
    keys_->leaf_key = new_key();
    keys_->leaf = new_cert(keys_->leaf_key, "localhost", keys_->ca, keys_->ca_key, 2);
    std::string pattern = (std::filesystem::temp_directory_path() / "zub-test-ca-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("temporary folder");
    folder_ = pattern;
}

TestCa::~TestCa() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string TestCa::cert_pem() const { return pem_of(keys_->ca); }

std::shared_ptr<asio::ssl::context> TestCa::server_context() const {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    // The context takes its own references to the certificate and key, so it may outlive the
    // TestCa.
    SSL_CTX_use_certificate(context->native_handle(), keys_->leaf);
    SSL_CTX_use_PrivateKey(context->native_handle(), keys_->leaf_key);
    return context;
}

std::string TestCa::write_cert_file(const std::string &name) const {
    const std::string path = (folder_ / name).string();
    // The temporary stream closes at the end of this statement, so the file is flushed before its
    // path is returned.
    std::ofstream(path) << cert_pem();
    return path;
}

TrustedRootsFile::TrustedRootsFile(const std::string &path) {
    // An unset variable leaves previous_ empty, which lets the destructor tell it apart from one
    // set to an empty string.
    if (const char *old = std::getenv("SSL_CERT_FILE")) previous_ = old;
    setenv("SSL_CERT_FILE", path.c_str(), 1);
}

TrustedRootsFile::~TrustedRootsFile() {
    if (previous_)
        setenv("SSL_CERT_FILE", previous_->c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
}

TcpServer::TcpServer(asio::io_context &io, Handler handler, tcp::endpoint at)
    : acceptor_(io, at), handler_(std::move(handler)) {
    // The acceptor is already listening here, so clients can connect before the loop first runs
    // and wait in the backlog.
    asio::co_spawn(io, accept_loop(), asio::detached);
}

std::string TcpServer::address() const {
    return endpoint_text(endpoint());
}

asio::awaitable<void> TcpServer::accept_loop() {
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // Any accept error ends the loop, including the cancellation caused by destroying the
        // acceptor; members aren't touched after it.
        if (ec) co_return;
        ++accepted_;
        // Spawning instead of awaiting lets connections overlap. A lambda coroutine reads its
        // captures through handler_, so the server must outlive its running handlers.
        asio::co_spawn(acceptor_.get_executor(), handler_(std::move(socket)), asio::detached);
    }
}

Bytes framed(const Bytes &payload) {
    BytesCodec codec;
    Bytes wire;
    // A failed encode marks the test as failed but still returns whatever wire holds.
    EXPECT_TRUE(bytes_codec_encode(codec, payload, wire));
    return wire;
}

asio::awaitable<void> echo(tcp::socket socket) {
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
        error_code ec;
        const std::size_t n = co_await socket.async_read_some(asio::buffer(chunk),
                                                              asio::redirect_error(asio::use_awaitable, ec));
        // End of file arrives as an error too, so a normal close by the peer ends the loop here.
        if (ec) co_return;
        co_await asio::async_write(socket, asio::buffer(chunk.data(), n),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
}

namespace {

asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
        error_code ec;
        const std::size_t n = co_await from->async_read_some(asio::buffer(chunk),
                                                             asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        co_await asio::async_write(*to, asio::buffer(chunk.data(), n), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    error_code ignored;
    // Only the sending side is shut down: the peer sees end of file, while bytes can still flow
    // the other way.
    to->shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> relay(tcp::socket a, tcp::socket b) {
    // Both pumps share ownership of the sockets, because the detached one may still be running
    // when relay returns after the a-to-b direction ends.
    auto left = std::make_shared<tcp::socket>(std::move(a));
    auto right = std::make_shared<tcp::socket>(std::move(b));
    asio::co_spawn(left->get_executor(), pump(right, left), asio::detached);
    co_await pump(left, right);
}

}  // namespace zub_common::testing

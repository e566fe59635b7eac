/*
 * Makes a certificate authority and a server certificate signed by it, and returns both as PEM
 * text with the server's private key. Each certificate is filled in, given its extensions and
 * signed last, because the signature covers everything before it. The authority's private key is
 * not part of the result and is freed on return, so nothing more can be signed with it.
 */
#include "platform/account_server/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace account_server {
namespace {

constexpr long kValiditySeconds = 7L * 24 * 3600;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key newKey() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free); }

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names the issuer and subject, from which values such as "hash" and "keyid" are
    // worked out.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    // X509_add_ext stores a copy, so the extension made here is freed whether or not adding it
    // worked.
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

Cert newCertificate(EVP_PKEY *key, const char *commonName, long serial) {
    Cert cert(X509_new(), &X509_free);
    if (!cert) return cert;
    // The field counts from zero: 2 means X.509 version 3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting a minute in the past keeps the certificate valid for a clock that runs slightly
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    return cert;
}

// `write` must return 1 on success; any failure gives an empty string. The memory belongs to the
// BIO, so the text is copied out before the BIO is freed.
std::string pem(auto write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || write(bio.get()) != 1) return {};
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::expected<Certificates, std::string> makeTestCertificates() {
    Key caKey = newKey();
    Key serverKey = newKey();
    if (!caKey || !serverKey) return std::unexpected(std::string("cannot make a key"));

    Cert ca = newCertificate(caKey.get(), "Harbinet test account CA", 1);
    if (!ca) return std::unexpected(std::string("cannot make the authority's certificate"));
    // The authority signs itself, so its issuer is its own subject.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    if (!addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0)
        return std::unexpected(std::string("cannot sign the authority's certificate"));

    Cert server = newCertificate(serverKey.get(), "127.0.0.1", 2);
    if (!server) return std::unexpected(std::string("cannot make the server's certificate"));
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    // "keyid" copies the authority's subject key identifier, so the authority must have that
    // extension already. Clients match the address they called against the alternative names,
    // which is why both the IP address and localhost are listed.
    if (!addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
        !addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid") ||
        X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0)
        return std::unexpected(std::string("cannot sign the server's certificate"));

    Certificates out;
    out.caPem = pem([&](BIO *bio) { return PEM_write_bio_X509(bio, ca.get()); });
    out.certPem = pem([&](BIO *bio) { return PEM_write_bio_X509(bio, server.get()); });
    out.keyPem = pem([&](BIO *bio) {
        // No cipher or passphrase is given, so the key is written unencrypted and the server can
        // load it without a prompt.
        return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    if (out.caPem.empty() || out.certPem.empty() || out.keyPem.empty())
        return std::unexpected(std::string("cannot write the certificates"));
    return out;
}

}  // namespace account_server

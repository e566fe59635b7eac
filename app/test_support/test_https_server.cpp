/*
 * Runs two small loopback servers for tests, one over TLS and one over plain TCP. Each accepted
 * connection gets its own request reader, which gathers bytes until whole requests come out; each
 * request is then recorded and answered on the same socket. The TLS server makes its key and
 * self-signed certificate in its constructor, before any listening, and a client has to trust that
 * certificate to connect.
 */
#include "app/test_support/test_https_server.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// Content-Length counts the two bytes of the {} body, so the two must change together.
const QByteArray kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{}";

// The pointer from BIO_get_mem_data belongs to the BIO, so the bytes are copied into the result
// while the BIO still lives.
QByteArray pem(BIO *bio) {
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

// A self-signed certificate for 127.0.0.1, made fresh for each server.
std::pair<QSslCertificate, QSslKey> makeCertificate() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // X.509 versions count from zero: 2 means version 3, which the extensions below need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from a minute ago until an hour from now, in seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const char *ext : {"subjectAltName", "basicConstraints"}) {
        // Clients that connect to an address match it against an IP entry here, and CA:TRUE lets
        // the certificate serve as its own authority.
        const char *value = std::string_view(ext) == "subjectAltName" ? "IP:127.0.0.1" : "critical,CA:TRUE";
        X509_EXTENSION *made = X509V3_EXT_conf(nullptr, &context, ext, value);
        X509_add_ext(cert.get(), made, -1);
        // X509_add_ext stores a copy, so this one is still ours to free.
        X509_EXTENSION_free(made);
    }
    // The signature covers every field set above, so signing comes last.
    X509_sign(cert.get(), key.get(), EVP_sha256());
    std::unique_ptr<BIO, decltype(&BIO_free)> certPem(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyPem(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(certPem.get(), cert.get());
    PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return {QSslCertificate(pem(certPem.get())), QSslKey(pem(keyPem.get()), QSsl::Ec)};
}

}  // namespace

// Bytes may arrive cut anywhere, or with several requests at once; an unfinished tail stays in
// m_pending for the next call.
QList<ReceivedRequest> RequestReader::feed(const QByteArray &bytes) {
    m_pending += bytes;
    QList<ReceivedRequest> done;
    for (;;) {
        const qsizetype end = m_pending.indexOf("\r\n\r\n");
        if (end < 0) break;
        const QList<QByteArray> lines = m_pending.left(end).split('\n');
        ReceivedRequest request;
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Splitting at the line feed leaves a carriage return, which trimmed() removes. A
            // repeated header keeps its last value.
            if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // With the blank line found at 50 and a length of 10, 64 bytes are needed; until then
        // nothing is removed and the headers are parsed again next time.
        if (m_pending.size() < end + 4 + length) break;
        request.body = m_pending.mid(end + 4, length);
        m_pending.remove(0, end + 4 + length);
        done.append(request);
    }
    return done;
}

TestHttpsServer::TestHttpsServer() : answer(kAnswer) {
    auto [certificate, key] = makeCertificate();
    m_certificate = certificate;
    m_key = key;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(m_certificate);
    configuration.setPrivateKey(m_key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(configuration);
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // The handler's capture keeps the reader alive as long as the connection to the socket
            // exists.
            auto reader = std::make_shared<RequestReader>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reader] {
                for (const ReceivedRequest &request : reader->feed(socket->readAll())) {
                    requests.append(request);
                    socket->write(answer);
                    // Qt closes the socket only after the written answer has gone out.
                    if (closeAfterAnswer) socket->disconnectFromHost();
                }
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

// No port is given, so the system picks a free one; port() is meaningful only after this succeeds.
bool TestHttpsServer::listen() { return m_server.listen(QHostAddress::LocalHost); }

TestPlainServer::TestPlainServer() {
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            auto reader = std::make_shared<RequestReader>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reader] {
                const QByteArray bytes = socket->readAll();
                // Raw bytes are kept before parsing, so input that never forms a request still
                // shows up here.
                received += bytes;
                for (const ReceivedRequest &request : reader->feed(bytes)) {
                    requests.append(request);
                    socket->write(kAnswer);
                }
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool TestPlainServer::listen() { return m_server.listen(QHostAddress::LocalHost); }

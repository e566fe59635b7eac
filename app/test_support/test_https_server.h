// Account servers for tests on 127.0.0.1: one that speaks HTTPS with a certificate made
// for the test, one that speaks plain HTTP. Both answer every request with 200 (the
// HTTPS one with the answer a test gives it, and may close the connection right after it)
// and keep what they received. UI thread; nothing leaves the loopback address.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>

struct ReceivedRequest {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

// Reads whole requests from the bytes a connection has sent so far.
class RequestReader {
public:
    // The requests that are complete now.
    QList<ReceivedRequest> feed(const QByteArray &bytes);

private:
    QByteArray m_pending;
};

class TestHttpsServer : public QObject {
public:
    TestHttpsServer();
    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    // The authority a client must trust to reach this server.
    QSslCertificate certificate() const { return m_certificate; }
    QList<ReceivedRequest> requests;
    // The bytes each request gets: status line, headers and body as they stand.
    QByteArray answer;
    // Closed after the answer: a body shorter than its Content-Length ends cut.
    bool closeAfterAnswer = false;

private:
    QSslServer m_server;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

class TestPlainServer : public QObject {
public:
    TestPlainServer();
    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QList<ReceivedRequest> requests;
    QByteArray received;

private:
    QTcpServer m_server;
};

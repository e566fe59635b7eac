// RemoteUserVerificationClient: checks a remote user's account name and password (and,
// when the server asks, a second-factor code) before that user is registered for this
// device. It never logs the user in here: a reply that carries tokens is refused. Posts
// go straight to the account server on the window's network, never through the core.
// Holds only the base address; UI thread only.
#pragma once

#include "app/account/http_service.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class RemoteUserVerificationClient {
public:
    static constexpr int kTimeoutMs = 10'000;

    // `net` must outlive every request of the client.
    RemoteUserVerificationClient(AccountNetwork &net, QString apiBase) : m_net(net), m_base(std::move(apiBase)) {}

    // One of three shapes: {"success": true, "name"}; {"success": false, "tfa_required": true,
    // "tfa_key", "tfa_message", "tfa_methods"}; {"success": false, "message"}.
    QCoro::Task<nlohmann::json> verify(QString hostName, QString password, QString remoteId, QString userName);
    QCoro::Task<nlohmann::json> verifySecondFactor(QString code, QString tfaKey, QString userName);

private:
    static QCoro::Task<nlohmann::json> send(AccountNetwork &net, QString url, QByteArray body, QString userName,
                                            bool allowChallenge);

    AccountNetwork &m_net;
    QString m_base;
};

// The failed shape.
nlohmann::json verificationFailure(const QString &message);
// Reads a verification reply (status and body) into one of the three shapes.
nlohmann::json readVerificationReply(int status, const QString &body, const QString &userName, bool allowChallenge);

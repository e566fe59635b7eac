/*
 * Sends one HTTP request and reduces what becomes of it to a status with a body, or to a failure
 * with a kind. supportRequest prepares the request, starts a deadline, waits for the reply to end
 * and then sorts the outcome in a fixed order, from the network's end through the time limits to a
 * usable reply. The deadlines set flags in the coroutine's frame, because an aborted reply does
 * not tell by itself why it ended. The other functions build addresses and bodies for the callers
 * and read the JSON that comes back.
 */
#include "app/common/remote_support/support_service.h"

#include "app/account/account_address.h"
#include "app/account/timer_wait.h"
#include "app/utils/json_depth.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

namespace {

// HTTP methods are case-sensitive, hence the upper case.
QByteArray verbOf(HttpMethod method) { return wireName(method).toUpper().toLatin1(); }

// valueToKey gives null for a number the enum does not list, which gets the fallback name.
QString errorName(QNetworkReply::NetworkError error) {
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return name ? QString::fromLatin1(name) : QStringLiteral("UnknownError");
}

// The kind steers the caller's retries: agentNumUpdate pauses after tls and socket, but not after
// timeout or other.
SupportFailureKind kindOf(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError: return SupportFailureKind::tls;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError: return SupportFailureKind::socket;
    case QNetworkReply::TimeoutError: return SupportFailureKind::timeout;
    default: return SupportFailureKind::other;
    }
}

SupportFailure failure(SupportFailureKind kind, QString name, QString message) {
    return SupportFailure{kind, std::move(name), std::move(message)};
}

}  // namespace

QString supportServiceAddress() { return defaultSupportAddress(); }

QString supportAdminAddress() { return defaultAccountAddress(); }

// The encoded text is plain ASCII, so fromLatin1 loses nothing. "가" becomes "%EA%B0%80".
QString supportSegment(const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

// FullyEncoded keeps "a%2Fb" as it was sent; decoded, it would look like two segments. Scheme,
// host and port are left out.
QString loggedAddress(const QString &address) {
    const QUrl url(address);
    QString shown = url.path(QUrl::FullyEncoded);
    if (url.hasQuery()) shown += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    return shown;
}

// The request is taken by value, so its texts and body stay valid through the wait.
QCoro::Task<SupportResult> supportRequest(AccountNetwork &network, SupportRequest request) {
    AccountNetwork *net = &network;
    const std::shared_ptr<bool> alive = net->alive;
    // A chain that the network's end resumed asks nothing more of it.
    if (!*alive) co_return std::unexpected(failure(SupportFailureKind::closed, QStringLiteral("Closed"), QStringLiteral("the window closed")));
    const auto target = secureUrl(request.url);
    if (!target) co_return std::unexpected(failure(SupportFailureKind::other, QStringLiteral("InvalidAddress"), target.error()));
    QNetworkRequest sent(*target);
    sent.setSslConfiguration(net->ssl);
    // A redirect is not followed: a 302 comes back as a reply with status 302, which callers treat
    // like any status but 200.
    sent.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    prepareWholeReply(sent);
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        sent.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    QByteArray body;
    if (request.body) {
        body = *request.body;
        if (!request.headers.contains(QStringLiteral("Content-Type")))
            sent.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    // A client of its own: nothing (a connection, a failed handshake) carries over to the next request.
    QNetworkAccessManager client;
    QNetworkReply *started = client.sendCustomRequest(sent, verbOf(request.method), body);
    // Turns null if the reply is deleted during the wait, so the handlers and the code after it
    // can tell.
    const QPointer<QNetworkReply> reply(started);
    bool timedOut = false;
    bool bodyTimedOut = false;
    bool tooLarge = false;
    auto deadline = std::make_unique<Deadline>(*net->timers, request.timeoutMs, [reply, &timedOut] {
        // Set before the abort, which can emit finished at once.
        timedOut = true;
        if (reply) reply->abort();
    });
    // The status line ends the first limit, not the wait: a server that sends it and then
    // holds the body would otherwise keep the caller (the page's tick, the branding's one
    // fetch) waiting for good. The body gets a limit of the same length of its own.
    bool bodyLimitStarted = false;
    if (request.timeout == SupportTimeout::untilStatusLine)
        QObject::connect(started, &QNetworkReply::metaDataChanged, started,
                         [reply, net, ms = request.timeoutMs, &deadline, &bodyTimedOut, &bodyLimitStarted] {
                             // metaDataChanged may come more than once, and before a status is
                             // known. The flag keeps a later signal from extending the body's
                             // limit.
                             if (bodyLimitStarted || !reply || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
                                 return;
                             bodyLimitStarted = true;
                             // Takes the place of the first deadline. With a limit of 10000 ms and
                             // a status line after 9000 ms, the body has until 19000 ms.
                             deadline = std::make_unique<Deadline>(*net->timers, ms, [reply, &bodyTimedOut] {
                                 bodyTimedOut = true;
                                 if (reply) reply->abort();
                             });
                         });
    capReplySize(started, tooLarge);
    const std::shared_ptr<ReplyWaits::Wait> wait = net->replies.add();
    co_await ReplyFinished{*started, wait};
    // The handlers above hold references into this frame.
    if (reply) QObject::disconnect(reply, nullptr, nullptr, nullptr);
    // Comes before all other checks: once the network has ended, the flags and the reply's error
    // no longer matter.
    if (wait->cut || !reply || !*alive)
        co_return std::unexpected(failure(SupportFailureKind::closed, QStringLiteral("Closed"), QStringLiteral("the window closed")));
    // Declared after `client`, so it is destroyed first. The reply is gone before the client that
    // is its parent would delete it.
    const std::unique_ptr<QNetworkReply> owned(reply.data());
    deadline.reset();
    // The flags are judged before the status, since a reply aborted while its body was due already
    // has one, perhaps 200.
    if (timedOut)
        co_return std::unexpected(failure(SupportFailureKind::timeout, QStringLiteral("TimeoutError"),
                                          QStringLiteral("no answer within %1 ms").arg(request.timeoutMs)));
    if (bodyTimedOut)
        co_return std::unexpected(failure(SupportFailureKind::timeout, QStringLiteral("TimeoutError"),
                                          QStringLiteral("the reply's body did not arrive within %1 ms of its status line")
                                              .arg(request.timeoutMs)));
    if (tooLarge)
        co_return std::unexpected(failure(SupportFailureKind::other, QStringLiteral("ReplyTooLarge"),
                                          QStringLiteral("the reply is over %1 bytes").arg(kMaxReplyBytes)));
    const QVariant status = owned->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer came, and Qt's error gives the kind. Qt also reports an
    // error for a 404, but that has a status and is returned as a reply.
    if (!status.isValid()) {
        const QNetworkReply::NetworkError error = owned->error();
        co_return std::unexpected(failure(kindOf(error), errorName(error), owned->errorString()));
    }
    // A status does not prove that the body is whole, so a cut reply becomes a failure even with
    // status 200.
    if (const auto cut = cutReplyText(*owned)) {
        const QNetworkReply::NetworkError error = owned->error();
        co_return std::unexpected(failure(kindOf(error), errorName(error), *cut));
    }
    co_return SupportReply{status.toInt(), owned->readAll()};
}

QByteArray jsonBody(const nlohmann::ordered_json &body) {
    // Replacing what is not UTF-8 keeps dump from throwing.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Valid JSON that is an array or a bare value gives none too, so callers can look up members
// without testing the type.
std::optional<nlohmann::json> replyObject(const SupportReply &reply) {
    auto parsed = parseBoundedJson<nlohmann::json>(std::string_view(reply.body.constData(), reply.body.size()));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

// The number 12 becomes "12" and true becomes "true". An absent member, null and an empty text all
// give "", so callers cannot tell them apart.
QString memberText(const nlohmann::json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // The object came through the bounded reader, so its dump nests within that bound.
    return QString::fromStdString(it->dump());
}

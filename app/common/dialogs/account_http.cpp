/*
 * Sends the window's requests to the account server through one network manager and turns each
 * outcome into a status with a body, or into an error text. Addresses first pass through secureUrl
 * or secureAccountUrl, and a refused one ends the call before anything is sent. The request calls
 * then meet in sendTo, which alone talks to the network. AccountHttpRequests::send puts the same
 * path behind the account client's interface, and updateAuditNoteByGuid uses it for one PUT. An
 * HTTP error status still counts as an answer, so callers compare the status themselves.
 */
#include "app/common/dialogs/account_http.h"

#include "app/account/account_address.h"
#include "app/account/http_service.h"
#include "app/account/timer_wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <qcoro/qcoronetworkreply.h>

#include <QPointer>

namespace {

Q_LOGGING_CATEGORY(lcHttp, "app.http")

constexpr int kStatusOk = 200;

}  // namespace

AccountHttp::AccountHttp(std::function<QString()> accessToken, UiTimers &timers)
    : m_accessToken(std::move(accessToken)), m_timers(timers) {}

AccountHttp::~AccountHttp() {
    // The waiter of an aborted reply resumes from a posted call, which is dropped when the
    // reply is gone by then: the network and its replies go only after it.
    for (QNetworkReply *reply : m_network->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly))
        if (!reply->isFinished()) reply->abort();
}

// The token is asked for at every call, so headers built after a login or logout carry the current
// one. An unset accessToken function counts as an empty token.
HttpHeaders AccountHttp::getHttpHeaders(JsonBody body) const {
    return bearerHeaders(m_accessToken ? m_accessToken() : QString(), body);
}

// setQuery replaces any query already in the address. The headers are built here, while put, post
// and request take them from the caller.
QCoro::Task<std::expected<HttpResponse, QString>> AccountHttp::get(QString address, QUrlQuery query) {
    auto url = secureUrl(address);
    if (!url) co_return std::unexpected(url.error());
    url->setQuery(query);
    HttpHeaders headers = getHttpHeaders(JsonBody::yes);
    co_return co_await sendTo("GET", *url, {}, std::move(headers));
}

// Not a coroutine itself: it hands back the task of send, whose frame owns the moved arguments
// while the request runs.
QCoro::Task<std::expected<HttpResponse, QString>> AccountHttp::put(QString address, QString path, QByteArray body,
                                                                   HttpHeaders headers) {
    return send("PUT", std::move(address), std::move(path), std::move(body), std::move(headers));
}

QCoro::Task<std::expected<HttpResponse, QString>> AccountHttp::post(QString address, QString path, QByteArray body,
                                                                    HttpHeaders headers) {
    return send("POST", std::move(address), std::move(path), std::move(body), std::move(headers));
}

QCoro::Task<std::expected<HttpResponse, QString>> AccountHttp::send(QByteArray verb, QString address, QString path,
                                                                    QByteArray body, HttpHeaders headers) {
    const auto url = secureAccountUrl(address, path);
    if (!url) co_return std::unexpected(url.error());
    co_return co_await sendTo(std::move(verb), *url, std::move(body), std::move(headers));
}

// Judges the finished reply in a fixed order: the window closed, time limit, size limit, no
// status, body cut short, size once more. The callbacks write to flags in this frame, so none of
// them may outlive it.
QCoro::Task<std::expected<HttpResponse, QString>> AccountHttp::sendTo(QByteArray verb, QUrl url, QByteArray body,
                                                                      HttpHeaders headers) {
    QNetworkRequest request(url);
    request.setSslConfiguration(m_ssl);
    // A redirect could lead the token to a plain address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    prepareWholeReply(request);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    QNetworkReply *sent = m_network->sendCustomRequest(request, verb, body);
    const QPointer<QNetworkReply> reply(sent);
    bool tooLarge = false;
    capReplySize(sent, tooLarge);
    bool timedOut = false;
    // The limit covers the whole exchange, so a server that keeps sending single bytes is still
    // stopped at 15,000 ms. The flag is set before the abort, because the abort finishes the reply
    // and the code after the wait reads the flag.
    const Deadline deadline(m_timers, kRequestTimeoutMs, [reply, &timedOut] {
        timedOut = true;
        if (reply) reply->abort();
    });
    co_await qCoro(sent).waitForFinished();
    // The window's network goes with the window, and its replies with it.
    if (!reply) co_return std::unexpected(QStringLiteral("the window closed"));
    // The size handlers hold a reference into this frame.
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    reply->deleteLater();
    // Tested before the status: if a 200 arrived and the body then stalled, the aborted reply
    // still has its status, though the time limit is what ended it.
    if (timedOut) {
        // Only the path: the query may name the peer and the session.
        qCWarning(lcHttp).noquote() << QString::fromLatin1(verb) + " " + url.path() + ": " + httpTimeoutText(kRequestTimeoutMs);
        co_return std::unexpected(httpTimeoutText(kRequestTimeoutMs));
    }
    if (tooLarge) co_return std::unexpected(httpTooLargeText());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer came, as with a refused connection. A 404 has one and goes
    // to the caller as a response.
    if (!status.isValid()) co_return std::unexpected(reply->errorString());
    if (const auto cut = cutReplyText(*reply)) co_return std::unexpected(*cut);
    QByteArray read = reply->readAll();
    // Checks what was really read, whatever the size handlers saw on the way.
    if (read.size() > kMaxReplyBytes) co_return std::unexpected(httpTooLargeText());
    co_return HttpResponse{status.toInt(), std::move(read)};
}

QCoro::Task<std::expected<HttpResponse, QString>> AccountHttp::request(QByteArray verb, QString address, QByteArray body,
                                                                       HttpHeaders headers) {
    const auto url = secureUrl(address);
    if (!url) co_return std::unexpected(url.error());
    co_return co_await sendTo(std::move(verb), *url, std::move(body), std::move(headers));
}

// An absent body goes out as empty bytes. The status is passed on unjudged.
QCoro::Task<AccountReplyResult> AccountHttpRequests::send(AccountVerb verb, QString url, HttpHeaders headers,
                                                          std::optional<QString> body) {
    QByteArray name = "GET";
    if (verb == AccountVerb::post) name = "POST";
    else if (verb == AccountVerb::put) name = "PUT";
    else if (verb == AccountVerb::delete_) name = "DELETE";
    const QByteArray bytes = body ? body->toUtf8() : QByteArray();
    const auto reply = co_await m_http.request(name, std::move(url), bytes, std::move(headers));
    if (!reply) co_return std::unexpected(reply.error());
    co_return AccountReply{reply->status, QString::fromUtf8(reply->body)};
}

// http is held by reference across the request, so it must live until the task ends.
QCoro::Task<> updateAuditNoteByGuid(AccountHttp &http, QString apiServer, QString guid, QString note) {
    // The note is the user's own text: only its length goes to the log.
    qCInfo(lcHttp).noquote() << "Updating audit note for GUID: " + guid + ", note length: " +
                                    QString::number(note.size());
    if (apiServer.isEmpty()) {
        qCWarning(lcHttp).noquote() << "API server is empty, cannot update audit note";
        co_return;
    }
    const HttpHeaders headers = http.getHttpHeaders(JsonBody::yes);
    const QJsonObject body{{QStringLiteral("guid"), guid}, {QStringLiteral("note"), note}};
    const auto reply =
        co_await http.put(apiServer, QStringLiteral("/api/audit"), QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
    if (!reply) {
        qCWarning(lcHttp).noquote() << "Error updating audit note: " + reply.error();
        co_return;
    }
    // Only 200 counts as success: a 204 would be logged as a failure. At most 200 bytes of the
    // body reach the log.
    if (reply->status == kStatusOk) qCInfo(lcHttp).noquote() << "Successfully updated audit note for GUID: " + guid;
    else
        qCWarning(lcHttp).noquote() << "Failed to update audit note. Status: " + QString::number(reply->status) +
                                           ", Body: " + QString::fromUtf8(reply->body.left(200));
}

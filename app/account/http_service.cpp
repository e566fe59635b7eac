/*
 * Sends HTTP requests for the account code and returns the status and body, or an error text.
 * HttpService::sendRequest picks the route: directRequest uses Qt's network classes, while
 * throughCore hands the request to the core and polls for its answer. Both routes pass the address
 * through requestTarget and are bounded by a Deadline. A coroutine here can be resumed while the
 * network is being torn down, so after a wait it tests the alive flag or the wait's cut mark
 * before going on. On the core route UrlTurns lets requests for the same address run one after
 * another.
 */
#include "app/account/http_service.h"

#include "app/account/account_address.h"
#include "app/account/timer_wait.h"
#include "app/models/options.h"
#include "app/utils/json_depth.h"

#include <QCoreApplication>
#include <QFile>
#include <memory>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QStringDecoder>
#include <QTimer>

#include <nlohmann/json.hpp>
#include <zlib.h>

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

Q_LOGGING_CATEGORY(lcHttp, "app.account.http")

const QString kUiHttpOnCore = QStringLiteral("enable-ui-http-on-core");
// The core's poll answers a single space while the request is still running.
const QString kPending = QStringLiteral(" ");
constexpr char kExtraAuthorityVariable[] = "HARBINET_ACCOUNT_CA";

QByteArray verbOf(HttpMethod method) { return wireName(method).toUpper().toLatin1(); }

std::expected<QString, QString> strictUtf8(const QByteArray &bytes) {
    // Stateless makes a character cut off at the end of the bytes an error, instead of being held
    // back for a next piece.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::unexpected(httpNotUtf8Text());
    return text;
}

QString timeoutText(int ms) { return httpTimeoutText(ms); }

constexpr int kGzipWindow = MAX_WBITS + 16;  // inflate reads the gzip header
constexpr qsizetype kInflateChunk = 64 * 1024;

QString tooLargeText(qint64 cap) { return QStringLiteral("the reply is over %1 bytes").arg(cap); }

bool asksForGzip(const HttpHeaders &headers) {
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        if (it.key().compare(QLatin1String("Accept-Encoding"), Qt::CaseInsensitive) == 0 &&
            it.value().contains(QLatin1String("gzip"), Qt::CaseInsensitive))
            return true;
    return false;
}

// The core's polled answer: {"status_code", "headers", "body"}.
std::expected<HttpServiceResponse, QString> readCoreAnswer(const QString &text) {
    const auto answer = parseBoundedJsonOrDiscarded<nlohmann::json>(text.toStdString());
    if (!answer.is_object()) return std::unexpected(QStringLiteral("not a JSON object"));
    const auto status = answer.find("status_code");
    const auto body = answer.find("body");
    if (status == answer.end() || !status->is_number_integer()) return std::unexpected(QStringLiteral("no status_code"));
    if (body == answer.end() || !body->is_string()) return std::unexpected(QStringLiteral("no body text"));
    HttpServiceResponse response;
    response.statusCode = status->get<int>();
    response.body = QString::fromStdString(body->get<std::string>());
    response.bodyBytes = response.body.toUtf8();
    if (const auto headers = answer.find("headers"); headers != answer.end()) {
        if (!headers->is_object()) return std::unexpected(QStringLiteral("headers are not an object"));
        for (const auto &[name, value] : headers->items()) {
            if (!value.is_string()) return std::unexpected(QStringLiteral("a header value is not a text"));
            response.headers.insert(QString::fromStdString(name), QString::fromStdString(value.get<std::string>()));
        }
    }
    return response;
}

}  // namespace

std::expected<QByteArray, QString> gunzipReply(const QByteArray &packed, qint64 cap) {
    z_stream z{};
    if (inflateInit2(&z, kGzipWindow) != Z_OK) return std::unexpected(QStringLiteral("gzip: no inflater"));
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    z.avail_in = static_cast<uInt>(packed.size());
    QByteArray out;
    for (;;) {
        const qsizetype at = out.size();
        out.resize(at + kInflateChunk);
        z.next_out = reinterpret_cast<Bytef *>(out.data() + at);
        z.avail_out = static_cast<uInt>(kInflateChunk);
        // Input used up with room left in the chunk means the stream was cut short. Input used up
        // with the chunk full may only mean that more output is waiting, so the loop goes round
        // again.
        const int result = inflate(&z, Z_NO_FLUSH);
        // Drops the unused tail: with at = 65536 and 25536 bytes left free, 65536 + 65536 - 25536
        // = 105536 bytes stay.
        out.resize(at + kInflateChunk - z.avail_out);
        // Tested after each chunk, so a small reply that unpacks enormously is stopped at most one
        // chunk, 64 KiB, past the cap. Each way out of the loop calls inflateEnd() to free zlib's
        // state.
        if (out.size() > cap) {
            inflateEnd(&z);
            return std::unexpected(tooLargeText(cap));
        }
        if (result == Z_STREAM_END) break;
        // Input ended before the stream did, or the data is no gzip.
        if (result != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) {
            inflateEnd(&z);
            return std::unexpected(QStringLiteral("gzip: the reply does not unpack"));
        }
    }
    inflateEnd(&z);
    return out;
}

// UserAccountRequests::send() knows a timeout by comparing with this very text, so the timeouts of
// both routes are worded here.
QString httpTimeoutText(int ms) { return QStringLiteral("no answer within %1 ms").arg(ms); }

bool isThisMachineHost(const QString &host) {
    const QString lower = host.toLower();
    // Whole names are compared, so "localhost.example.org" is not this machine. QUrl gives an IPv6
    // host without brackets, hence "::1".
    return lower == QLatin1String("localhost") || lower == QLatin1String("127.0.0.1") || lower == QLatin1String("::1") ||
           lower == QLatin1String("admin.localhost");
}

std::expected<QUrl, QString> requestTarget(const QString &address, PlainHttp plain) {
    if (plain == PlainHttp::toThisMachine) {
        const QUrl url(address.trimmed(), QUrl::StrictMode);
        if (url.isValid() && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 && isThisMachineHost(url.host()))
            return url;
    }
    return secureUrl(address);
}

QString httpNotUtf8Text() { return QStringLiteral("the reply is not UTF-8"); }

QString httpTooLargeText(qint64 cap) { return tooLargeText(cap); }

// Qt looks for suspiciously high compression only beyond this many unpacked bytes; below it a very
// compressible reply is let through, and the cap here decides.
void prepareWholeReply(QNetworkRequest &request) { request.setDecompressedSafetyCheckThreshold(kMaxReplyBytes); }

// tooLarge is kept by reference in the connected handlers, so the caller must disconnect them
// before that variable goes; directRequest() does so right after its wait.
void capReplySize(QNetworkReply *reply, bool &tooLarge) {
    const QPointer<QNetworkReply> guarded(reply);
    const auto check = [guarded, &tooLarge](qint64 received) {
        if (received <= kMaxReplyBytes || tooLarge || !guarded) return;
        // Set before abort(), which emits signals before it returns: a check they trigger then
        // stops at the first line.
        tooLarge = true;
        guarded->abort();
    };
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [check](qint64 received, qint64) { check(received); });
    // What Qt has unpacked and holds for reading, whatever the progress counts.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [guarded, check] {
        if (guarded) check(guarded->bytesAvailable());
    });
}

std::optional<QString> cutReplyText(const QNetworkReply &reply) {
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError) return std::nullopt;
    // For example, status 404 with ContentNotFoundError is a whole reply and gives nullopt, while
    // status 200 with RemoteHostClosedError gives the text. A 407 needs its own case because Qt
    // numbers the proxy authentication error below ContentAccessDenied.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt marks a status of 400 and above with a content or server error of its own; the
    // network layer's errors (below 100) and a protocol failure still mean a broken body.
    const bool statusError = status >= 400 && error != QNetworkReply::ProtocolFailure &&
                             (error >= QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProxyAuthenticationRequiredError);
    if (statusError) return std::nullopt;
    return QStringLiteral("the reply broke off before its end: %1").arg(reply.errorString());
}

QString wireName(HttpMethod method) {
    switch (method) {
    case HttpMethod::get: return QStringLiteral("get");
    case HttpMethod::post: return QStringLiteral("post");
    case HttpMethod::put: return QStringLiteral("put");
    case HttpMethod::delete_: return QStringLiteral("delete");
    }
    return QStringLiteral("get");
}

bool UrlTurns::Awaiter::await_ready() {
    // An entry in busy marks the URL as taken, even with an empty queue. A free URL is claimed
    // here without suspending.
    if (state->busy.contains(url)) return false;
    state->busy.emplace(url, std::deque<std::coroutine_handle<>>{});
    return true;
}

void UrlTurns::Awaiter::await_suspend(std::coroutine_handle<> handle) { state->busy[url].push_back(handle); }

void UrlTurns::State::release(const QString &url) {
    const auto it = busy.find(url);
    if (it == busy.end()) return;
    // With A running and B and C in line, A's release wakes B and leaves C queued, and B's wakes
    // C; C's finds the queue empty and frees the URL.
    if (it->second.empty()) {
        busy.erase(it);
        return;
    }
    // The URL stays busy: its turn passes to the next in line, on the event loop, so a
    // finishing request never runs the next one inside its own frame.
    const std::coroutine_handle<> next = it->second.front();
    it->second.pop_front();
    QTimer::singleShot(0, &context, [next] { next.resume(); });
}

QSslConfiguration accountSslConfiguration() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QByteArray file = qgetenv(kExtraAuthorityVariable);
    if (file.isEmpty()) return config;
    // These come on top of the default authorities. A file without a certificate only causes a
    // warning, and the defaults stay in force.
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(QString::fromLocal8Bit(file), QSsl::Pem);
    if (extra.isEmpty()) {
        qCWarning(lcHttp).noquote() << "No certificate in the file named by" << kExtraAuthorityVariable;
        return config;
    }
    config.addCaCertificates(extra);
    return config;
}

ReplyWaits::~ReplyWaits() {
    // A chain that one cut resumes may make a wait of its own before it ends: that one is
    // cut too, or nothing would ever resume it.
    while (!m_waits.empty()) {
        // The list is emptied into a local first, because a resumed chain may call add() and
        // change m_waits during the loop.
        const auto waits = std::exchange(m_waits, {});
        for (const std::shared_ptr<Wait> &wait : waits) {
            if (wait->over) continue;
            // Marked before the resume, so that a finish already queued for this wait finds it
            // over; resuming a coroutine twice is undefined.
            wait->over = true;
            wait->cut = true;
            wait->waiter.resume();
        }
    }
}

std::shared_ptr<ReplyWaits::Wait> ReplyWaits::add() {
    std::erase_if(m_waits, [](const std::shared_ptr<Wait> &w) { return w->over; });
    return m_waits.emplace_back(std::make_shared<Wait>());
}

bool ReplyFinished::await_ready() const {
    // Finished already: the wait is over before it began.
    if (reply.isFinished()) wait->over = true;
    return wait->over;
}

void ReplyFinished::await_suspend(std::coroutine_handle<> handle) {
    wait->waiter = handle;
    // Resuming goes through the event loop: directRequest() deletes the reply soon after, which
    // must not happen inside the reply's own signal. The lambdas hold the wait by shared pointer,
    // so it outlasts the awaiter.
    QObject::connect(&reply, &QNetworkReply::finished, &reply, [wait = wait] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [wait] {
                if (wait->over) return;
                wait->over = true;
                wait->waiter.resume();
            },
            Qt::QueuedConnection);
    });
}

QCoro::Task<HttpResult> directRequest(AccountNetwork &net, HttpMethod method, QString url, HttpHeaders headers,
                                      std::optional<QByteArray> body, int timeoutMs, ReplyBody kind, PlainHttp plain) {
    // A chain that the network's end resumed asks nothing more of it.
    if (!*net.alive) co_return std::unexpected(QStringLiteral("the window closed"));
    const auto target = requestTarget(url, plain);
    if (!target) co_return std::unexpected(target.error());
    QNetworkRequest request(*target);
    request.setSslConfiguration(net.ssl);
    // A redirect could lead the token to a plain address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    prepareWholeReply(request);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    // A get never carries a body on this route.
    const QByteArray sent = method == HttpMethod::get ? QByteArray() : body.value_or(QByteArray());
    // A client of its own for this one request, closed with it: nothing carries over
    // from an earlier request (a connection, a failed handshake) to the next.
    QNetworkAccessManager client;
    QNetworkReply *started = client.sendCustomRequest(request, verbOf(method), sent);
    const QPointer<QNetworkReply> reply(started);
    // Qt unpacks only what it asked for itself: a gzip that this request asked for arrives packed.
    const bool unpack = asksForGzip(headers);
    bool tooLarge = false;
    capReplySize(started, tooLarge);
    bool timedOut = false;
    // The timeout does not resume the request itself. abort() makes the reply finish, and the one
    // wait below ends as it would for any reply, with timedOut telling why.
    const Deadline deadline(*net.timers, timeoutMs, [reply, &timedOut] {
        timedOut = true;
        if (reply) reply->abort();
    });
    const std::shared_ptr<ReplyWaits::Wait> wait = net.replies.add();
    co_await ReplyFinished{*started, wait};
    // The handlers above hold references into this frame.
    if (reply) QObject::disconnect(reply, nullptr, nullptr, nullptr);
    if (wait->cut || !reply) co_return std::unexpected(QStringLiteral("the window closed"));
    // Declared after client and so destroyed before it. The client is the reply's parent and would
    // delete it as well if it went first.
    const std::unique_ptr<QNetworkReply> owned(reply.data());
    // These two come first because an aborted reply also carries Qt's own error, which would hide
    // the reason.
    if (timedOut) co_return std::unexpected(timeoutText(timeoutMs));
    if (tooLarge) co_return std::unexpected(tooLargeText(kMaxReplyBytes));
    // No status means that no HTTP answer came at all, as with a refused connection; Qt's error
    // text says why.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) co_return std::unexpected(reply->errorString());
    if (const auto cut = cutReplyText(*reply)) co_return std::unexpected(*cut);
    QByteArray bytes = reply->readAll();
    if (bytes.size() > kMaxReplyBytes) co_return std::unexpected(tooLargeText(kMaxReplyBytes));
    // Both sides must agree: a server may ignore the request for gzip and answer plain, and a
    // reply that Qt unpacked itself must not be unpacked again.
    if (unpack && reply->rawHeader("Content-Encoding").trimmed().compare("gzip", Qt::CaseInsensitive) == 0) {
        auto unpacked = gunzipReply(bytes);
        if (!unpacked) co_return std::unexpected(unpacked.error());
        bytes = std::move(*unpacked);
    }
    if (kind == ReplyBody::bytes) co_return HttpServiceResponse{status.toInt(), QString(), bytes, {}};
    const auto text = strictUtf8(bytes);
    if (!text) co_return std::unexpected(text.error());
    co_return HttpServiceResponse{status.toInt(), *text, bytes, {}};
}

QCoro::Task<HttpResult> HttpService::sendRequest(QString url, HttpMethod method, std::optional<QString> body,
                                                 std::optional<HttpHeaders> headers, int timeoutMs, PlainHttp plain) {
    // Neither this service nor its network may outlive a wait: only these locals are used after one.
    AccountNetwork *net = &m_net;
    const std::shared_ptr<bool> alive = net->alive;
    HttpHeaders used = headers ? *headers : jsonHeaders();
    bool onCore = false;
    // The local option decides first; only when it is off is the core asked about a proxy, and a
    // failed answer counts as no proxy.
    const auto flag = net->core->mainGetLocalOption(kUiHttpOnCore);
    if (option2bool(kUiHttpOnCore, flag.value_or(QString()))) {
        onCore = true;
    } else {
        const auto proxy = co_await net->core->mainGetProxyStatus();
        if (!*alive) co_return std::unexpected(QStringLiteral("the window closed"));
        onCore = proxy && *proxy;
    }
    if (onCore) co_return co_await throughCore(*net, std::move(url), method, std::move(body), std::move(used), timeoutMs, plain);
    std::optional<QByteArray> bytes;
    if (body) bytes = body->toUtf8();
    co_return co_await directRequest(*net, method, std::move(url), std::move(used), std::move(bytes), timeoutMs, ReplyBody::text,
                                     plain);
}

QCoro::Task<HttpResult> HttpService::throughCore(AccountNetwork &net, QString url, HttpMethod method, std::optional<QString> body,
                                                 HttpHeaders headers, int timeoutMs, PlainHttp plain) {
    // A shared copy of the flag, readable after net itself is gone. It is tested after every wait,
    // before net is touched.
    const std::shared_ptr<bool> alive = net.alive;
    const QString closed = QStringLiteral("the window closed");
    // The core makes the request itself: the https rule holds there too.
    const auto target = requestTarget(url, plain);
    if (!target) co_return std::unexpected(target.error());
    // This exact text is the key for the turn, the start and each poll, so all three must use it
    // unchanged.
    const QString address = target->toString(QUrl::FullyEncoded);
    nlohmann::ordered_json headerJson = nlohmann::ordered_json::object();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) headerJson[it.key().toStdString()] = it.value().toStdString();
    // Started before the wait for a turn, so time in line counts: with 15000 ms and 14000 spent
    // waiting, 1000 remain for the request.
    const Deadline deadline(*net.timers, timeoutMs);
    // The core's status is asked by address alone, so two requests for one address could not be
    // told apart. The turn is held in this frame until the request ends.
    UrlTurns::Turn turn = co_await net.turns.take(address);
    if (!*alive) co_return std::unexpected(closed);
    if (deadline.passed()) co_return std::unexpected(timeoutText(timeoutMs));
    const auto accepted = co_await net.core->mainHttpRequest(address, wireName(method), std::move(body),
                                                               QString::fromStdString(headerJson.dump()));
    if (!*alive) co_return std::unexpected(closed);
    if (!accepted) co_return std::unexpected(accepted.error().message);
    for (;;) {
        const auto polled = co_await net.core->mainGetHttpStatus(address);
        if (!*alive) co_return std::unexpected(closed);
        if (!polled) co_return std::unexpected(polled.error().message);
        // A poll that works but holds no value is the core's sign of a failed request, unlike an
        // error of the poll itself.
        if (!polled->has_value()) co_return std::unexpected(QStringLiteral("The HTTP request failed"));
        const QString &text = **polled;
        if (text != kPending) {
            auto response = readCoreAnswer(text);
            if (response) co_return std::move(*response);
            // The answer is the server's reply, which may carry tokens: only its length is logged.
            qCDebug(lcHttp).noquote() << "Failed to parse response\n<" + QString::number(text.size()) +
                                             " characters>\nError:\n" + response.error();
            co_return std::unexpected(QStringLiteral("Failed to parse response."));
        }
        if (deadline.passed()) co_return std::unexpected(timeoutText(timeoutMs));
        co_await TimerWait(net.pollTimers ? *net.pollTimers : *net.timers, kCorePollMs);
        if (!*alive) co_return std::unexpected(closed);
        if (deadline.passed()) co_return std::unexpected(timeoutText(timeoutMs));
    }
}

QCoro::Task<HttpResult> httpGet(AccountNetwork &net, QString url, std::optional<HttpHeaders> headers, int timeoutMs) {
    // co_await keeps this local service alive in the frame until its request is done; the three
    // functions below do the same.
    HttpService service(net);
    co_return co_await service.sendRequest(std::move(url), HttpMethod::get, std::nullopt, std::move(headers), timeoutMs);
}

QCoro::Task<HttpResult> httpPost(AccountNetwork &net, QString url, std::optional<HttpHeaders> headers,
                                 std::optional<QString> body, int timeoutMs) {
    HttpService service(net);
    co_return co_await service.sendRequest(std::move(url), HttpMethod::post, std::move(body), std::move(headers), timeoutMs);
}

QCoro::Task<HttpResult> httpPut(AccountNetwork &net, QString url, std::optional<HttpHeaders> headers,
                                std::optional<QString> body, int timeoutMs) {
    HttpService service(net);
    co_return co_await service.sendRequest(std::move(url), HttpMethod::put, std::move(body), std::move(headers), timeoutMs);
}

QCoro::Task<HttpResult> httpDelete(AccountNetwork &net, QString url, std::optional<HttpHeaders> headers,
                                   std::optional<QString> body, int timeoutMs) {
    HttpService service(net);
    co_return co_await service.sendRequest(std::move(url), HttpMethod::delete_, std::move(body), std::move(headers),
                                           timeoutMs);
}

HttpHeaders getHttpHeaders(bridge::HarbinetImpl &core) { return bearerHeaders(core, JsonBody::no); }

// Decodes leniently: a malformed sequence becomes a replacement character instead of an error.
QString decode_http_response(const HttpServiceResponse &response) { return QString::fromUtf8(response.bodyBytes); }

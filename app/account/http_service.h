// The client of account-server requests: each request goes out on the window's own
// network, or through the core library (which uses the device's network settings, proxy
// included) when the local option "enable-ui-http-on-core" is set or a proxy is in
// force. Every address is made https first (account_address.h), unless a caller keeps
// plain http to this machine, and no redirect is followed, so a token never reaches a
// plain listener elsewhere. UI thread only.
#pragma once

#include "app/models/account_requests.h"
#include "app/utils/ui_timer.h"
#include "app/generated_bridge/bridge_generated.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <vector>

enum class HttpMethod { get, post, put, delete_ };
// "get", "post", "put", "delete".
QString wireName(HttpMethod method);

struct HttpServiceResponse {
    int statusCode = 0;
    QString body{};
    QByteArray bodyBytes{};  // the body text in UTF-8
    HttpHeaders headers{};   // empty on the window's own network
};
using HttpResult = std::expected<HttpServiceResponse, QString>;

// On the route through the core the core keys a pending answer by the URL text alone,
// so one request per URL is in flight at a time; the next waits its turn here. A turn
// outlives its owner safely: it then releases nothing.
class UrlTurns {
    struct State {
        std::map<QString, std::deque<std::coroutine_handle<>>> busy;  // a URL is busy while it has an entry
        QObject context;
        void release(const QString &url);
    };

public:
    class Turn {
    public:
        Turn(std::weak_ptr<State> state, QString url) : m_state(std::move(state)), m_url(std::move(url)) {}
        Turn(Turn &&other) noexcept : m_state(std::move(other.m_state)), m_url(std::move(other.m_url)) { other.m_state.reset(); }
        Turn &operator=(Turn &&) = delete;
        ~Turn() {
            if (const auto state = m_state.lock()) state->release(m_url);
        }

    private:
        std::weak_ptr<State> m_state;
        QString m_url;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        QString url;
        bool await_ready();
        void await_suspend(std::coroutine_handle<> handle);
        Turn await_resume() { return Turn(state, url); }
    };
    Awaiter take(QString url) { return Awaiter{m_state, std::move(url)}; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The direct requests of a network still waiting for their replies. When the network goes
// (with its window), every waiter resumes at once and its request ends as "the window
// closed": a waiter left suspended would keep its chain of coroutine frames for ever.
class ReplyWaits {
public:
    struct Wait {
        std::coroutine_handle<> waiter{};
        bool over = false;
        bool cut = false;  // ended by the network's end, not by the reply
    };

    ReplyWaits() = default;
    ReplyWaits(const ReplyWaits &) = delete;
    ReplyWaits &operator=(const ReplyWaits &) = delete;
    ~ReplyWaits();
    std::shared_ptr<Wait> add();

private:
    std::vector<std::shared_ptr<Wait>> m_waits;
};

// Resumes once the reply finished, on the event loop rather than inside the reply's own
// signal (an abort goes on using the reply after it signalled), or at once when the
// network goes first. Only references: GCC 12 may destroy an awaiter temporary twice.
struct ReplyFinished {
    QNetworkReply &reply;
    const std::shared_ptr<ReplyWaits::Wait> &wait;

    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const {}
};

// What every account request of a window shares; one per window, owned by its start-up.
struct AccountNetwork {
    AccountNetwork() = default;
    AccountNetwork(const AccountNetwork &) = delete;
    AccountNetwork &operator=(const AccountNetwork &) = delete;
    // A core call still waiting when the window ends is answered with an error as the core
    // goes, after this network: requests check this flag after every wait.
    ~AccountNetwork() { *alive = false; }

    bridge::HarbinetImpl *core = nullptr;
    UiTimers *timers = nullptr;
    // The core route's pauses between its status asks; `timers` when none. Tests give a
    // clock of its own here, moved on once the core holds an answer.
    UiTimers *pollTimers = nullptr;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    UrlTurns turns{};
    ReplyWaits replies{};
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// The pause of the core route between two asks for a request's answer.
inline constexpr int kCorePollMs = 100;

// The system's authorities plus those of the PEM file named by the environment variable
// HARBINET_ACCOUNT_CA (a local account server's own authority in tests and scripts/run).
QSslConfiguration accountSslConfiguration();

// The most a reply may hold, as it arrives and once unpacked: the server picks both sizes.
inline constexpr qint64 kMaxReplyBytes = 64LL * 1024 * 1024;
// What every direct request does before it is sent: Qt unpacks the gzip it asked for on
// its own, and by default stops unpacking past 10 MiB at a high ratio, which cuts a whole
// reply under the cap; past the cap its check stays.
void prepareWholeReply(QNetworkRequest &request);
// Aborts the reply once more than kMaxReplyBytes of it arrived (counted as Qt hands it
// over, unpacked) and sets `tooLarge`, which must outlive the reply's signals.
void capReplySize(QNetworkReply *reply, bool &tooLarge);
// A reply whose status arrived but whose body did not come whole (a reset, Qt giving up
// its unpacking): its failure text. None for a reply that ended well, or whose only error
// is the one Qt gives its status of 400 and above.
std::optional<QString> cutReplyText(const QNetworkReply &reply);
// The failure text of a reply to be read as text that is not strict UTF-8.
QString httpNotUtf8Text();
// The failure text of a reply over `cap` bytes.
QString httpTooLargeText(qint64 cap = kMaxReplyBytes);
// A gzip body unpacked; refused once it would pass `cap`, or when it does not unpack.
std::expected<QByteArray, QString> gunzipReply(const QByteArray &packed, qint64 cap = kMaxReplyBytes);

// What a reply's body is: text must be strict UTF-8; bytes (an image) stay in `bodyBytes`
// only.
enum class ReplyBody { text, bytes };
// Whether an http address stays plain: never (it is asked over https), or when its host
// is this machine by name ("localhost", "127.0.0.1", "::1", "admin.localhost"), for
// servers that run beside App.
enum class PlainHttp { never, toThisMachine };
bool isThisMachineHost(const QString &host);
// The address a request goes to under `plain`; fails for anything but http and https.
std::expected<QUrl, QString> requestTarget(const QString &address, PlainHttp plain);
// One request on the window's own network, made https (unless `plain` keeps it), redirects
// not followed. A timeout above 0 aborts the request when it passes.
QCoro::Task<HttpResult> directRequest(AccountNetwork &net, HttpMethod method, QString url, HttpHeaders headers,
                                      std::optional<QByteArray> body, int timeoutMs, ReplyBody kind = ReplyBody::text,
                                      PlainHttp plain = PlainHttp::never);

class HttpService {
public:
    explicit HttpService(AccountNetwork &net) : m_net(net) {}
    // No headers: {"Content-Type": "application/json"}; given headers are used unchanged.
    // A timeout above 0 fails the request when it passes, on either route.
    QCoro::Task<HttpResult> sendRequest(QString url, HttpMethod method, std::optional<QString> body = std::nullopt,
                                        std::optional<HttpHeaders> headers = std::nullopt, int timeoutMs = 0,
                                        PlainHttp plain = PlainHttp::never);

private:
    static QCoro::Task<HttpResult> throughCore(AccountNetwork &net, QString url, HttpMethod method, std::optional<QString> body,
                                               HttpHeaders headers, int timeoutMs, PlainHttp plain);
    AccountNetwork &m_net;
};

// The failure text of a request that got no whole answer within `ms`.
QString httpTimeoutText(int ms);

// `delete` is a word of the language: the four carry the prefix "http".
QCoro::Task<HttpResult> httpGet(AccountNetwork &net, QString url, std::optional<HttpHeaders> headers = std::nullopt,
                                int timeoutMs = 0);
QCoro::Task<HttpResult> httpPost(AccountNetwork &net, QString url, std::optional<HttpHeaders> headers = std::nullopt,
                                 std::optional<QString> body = std::nullopt, int timeoutMs = 0);
QCoro::Task<HttpResult> httpPut(AccountNetwork &net, QString url, std::optional<HttpHeaders> headers = std::nullopt,
                                std::optional<QString> body = std::nullopt, int timeoutMs = 0);
QCoro::Task<HttpResult> httpDelete(AccountNetwork &net, QString url, std::optional<HttpHeaders> headers = std::nullopt,
                                   std::optional<QString> body = std::nullopt, int timeoutMs = 0);

// {"Authorization": "Bearer " + the local option "access_token"}, read now (bearerHeaders
// of account_requests.h builds every account request's headers).
HttpHeaders getHttpHeaders(bridge::HarbinetImpl &core);
// The body as UTF-8, malformed sequences replaced.
QString decode_http_response(const HttpServiceResponse &response);

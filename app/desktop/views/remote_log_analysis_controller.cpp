/*
 * Runs log analysis for one peer against the API server, as coroutines that share the controller's
 * members. load() reads the address and token, then fetches history and profiles; start() creates
 * a job, passes its id and token to the peer by chat and polls until a final phase. Both go
 * through request(), which yields a JSON object or a Failure that errorText() puts into words.
 * start() depends on a successful load for its profiles, address and token. The coroutines are
 * detached and may outlast the object, so after a wait they test a weak life token before touching
 * members.
 */
#include "app/desktop/views/remote_log_analysis_controller.h"

#include "app/models/account_requests.h"
#include "app/utils/json_depth.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;
using Failure = ApiLogAnalysisController::Failure;

const QString kLoadingText = QStringLiteral("분석 항목을 불러오는 중…");
const QString kClosedText = QStringLiteral("원격 연결이 종료되었습니다.");
const QString kTimeoutText = QStringLiteral("서버 응답 시간이 초과되었습니다.");
const QString kFormatText = QStringLiteral("API 서버 응답 형식이 올바르지 않습니다.");
const QString kProviderText =
    QStringLiteral("API 서버에서 분석하지 못했습니다. 관리자에게 서버 설정과 이용 한도를 확인해주세요.");
const QString kLoginText = QStringLiteral("Velto 계정으로 로그인해주세요.");
const QString kAddressText = QStringLiteral("로그 분석을 사용할 HTTPS API 서버 주소를 설정해주세요.");
const QString kUnsupportedProviderText = QStringLiteral("지원하지 않는 AI 공급자입니다.");
const QString kChooseText = QStringLiteral("분석할 항목을 선택해주세요.");
const QString kNoProfilesText =
    QStringLiteral("이 기업에서 사용 중인 분석 항목이 없습니다. API 웹사이트의 로그 분석 설정을 확인해주세요.");
const QString kHistoryFailedText = QStringLiteral("최근 결과를 불러오지 못했습니다. ");
const QString kPreparingText = QStringLiteral("수집 요청을 준비하고 있습니다…");
const QString kDoneText = QStringLiteral("로그 분석이 완료되었습니다.");
const QString kFailedText = QStringLiteral("로그 분석에 실패했습니다.");
const QString kAnalysingText = QStringLiteral("API 서버에서 분석하고 있습니다…");
const QString kCollectingText = QStringLiteral("피원격 PC에서 로그를 수집하고 있습니다…");
const QString kWaitTimeoutText = QStringLiteral("분석 대기 시간이 초과되었습니다. 원격 연결과 API 서버를 확인해주세요.");
// Opens the chat text that runJob() sends; the job's JSON follows directly, with no separator.
const QString kMarker = QStringLiteral("##VELTO_LOG_ANALYSIS_V1##");
// The "glm" provider's service as its failures name it.
const char *const kProviderWords[] = {"openai", "glm", "bigmodel.cn"};

Failure other(QString text) { return Failure{Failure::Kind::other, std::move(text)}; }

std::string utf8(const QString &text) { return text.toStdString(); }

// Empty for a missing key, a value that is not a string, or an `object` that is not an object, so
// callers need no shape checks of their own.
QString textOf(const Json &object, const char *key) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A copy of the array, or an empty array for a missing key or another type; a malformed "data"
// therefore reads as no entries.
Json listOf(const Json &object, const char *key) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_array() ? *it : Json::array();
}

}  // namespace

// The list is emptied before the first handle runs: a resumed coroutine may call wait() again, and
// its push_back would otherwise change the vector being walked.
void LogAnalysisWaiters::resumeAll() {
    for (const std::coroutine_handle<> handle : std::exchange(m_handles, {})) handle.resume();
}

ApiLogAnalysisController::ApiLogAnalysisController(QString peerId, LogAnalysisSources sources, LogAnalysisNetwork network)
    : m_peerId(std::move(peerId)), m_sources(std::move(sources)), m_network(std::move(network)),
      m_client(std::make_unique<AccountNetwork>()), m_message(kLoadingText) {
    // The client gets its own copies of these settings; dispose() drops it while m_network stays,
    // since runJob() still reads the timers and clock there.
    m_client->core = m_network.core;
    m_client->timers = m_network.timers;
    m_client->pollTimers = m_network.pollTimers;
    m_client->ssl = m_network.ssl;
}

ApiLogAnalysisController::~ApiLogAnalysisController() = default;

// runJob() sets and tests its deadline with this one clock, so both readings share an origin.
qint64 ApiLogAnalysisController::now() const {
    return m_network.nowMs ? m_network.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

// The kind decides first; only then is the text searched, ignoring case. A server message such as
// "OpenAI quota exceeded" becomes kProviderText, while one naming none of the words reaches the
// user unchanged.
QString ApiLogAnalysisController::errorText(const Failure &failure) {
    if (failure.kind == Failure::Kind::timeout) return kTimeoutText;
    if (failure.kind == Failure::Kind::format) return kFormatText;
    for (const char *word : kProviderWords)
        if (failure.text.contains(QLatin1String(word), Qt::CaseInsensitive)) return kProviderText;
    return failure.text;
}

// Keys and values are percent-encoded and pairs follow the map's key order: path "history" with
// peerId "a b" ends in "history?peerId=a%20b".
QString ApiLogAnalysisController::requestUrl(const QString &base, const QString &path, const std::map<QString, QString> &query) {
    QString url = base + QStringLiteral("/api/log-analysis/") + path;
    if (query.empty()) return url;
    QStringList pairs;
    for (const auto &[key, value] : query)
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(key)) + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    return url + u'?' + pairs.join(u'&');
}

// request() sends the bearer token with every call, so plain http is accepted only when the host
// is this machine. Strict parsing refuses a malformed address instead of repairing it.
bool ApiLogAnalysisController::acceptedAddress(const QString &base) {
    const QUrl url(base, QUrl::StrictMode);
    if (base.isEmpty() || !url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && isThisMachineHost(url.host());
}

Json ApiLogAnalysisController::snapshot() const {
    Json s = Json::object();
    s["loading"] = m_loading;
    s["running"] = m_running;
    s["finished"] = m_finished;
    s["message"] = utf8(m_message);
    s["profiles"] = m_profiles;
    s["aiProvider"] = utf8(m_aiProvider);
    s["history"] = m_history;
    s["historyError"] = utf8(m_historyError);
    s["historyLoading"] = m_historyInFlight;
    s["collectionWarnings"] = m_warnings;
    s["warningsOmitted"] = m_warningsOmitted;
    // The key is absent until a job has reached DONE, and again after a new load starts, so a
    // reader must test for it.
    if (m_result) s["result"] = *m_result;
    return s;
}

void ApiLogAnalysisController::dispose() {
    if (m_disposed) return;
    // Set before the client goes: a request that ends because of the reset finds the flag and
    // answers with kClosedText.
    m_disposed = true;
    // Requests in flight end now, with the closed connection's text.
    m_client.reset();
}

void ApiLogAnalysisController::load(bool retry) {
    // runLoad() raises this flag before its first wait, so a second call during a load does
    // nothing. After a first load that failed, m_loaded is still false and even load(false) tries
    // again.
    if (m_loadInFlight) return;
    if (m_disposed || m_running || (m_loaded && !retry)) return;
    QCoro::connect(runLoad(), this, [] {});
}

QCoro::Task<> ApiLogAnalysisController::runLoad() {
    // Taken while the object surely exists. After each wait below, an expired token means `this`
    // is gone and the coroutine must leave without reading a member.
    const std::weak_ptr<const void> life = m_life.weak();
    m_loadInFlight = true;
    m_loading = true;
    m_finished = false;
    m_result.reset();
    m_profiles = Json::array();
    m_warnings = Json::array();
    m_warningsOmitted = 0;
    m_message = kLoadingText;

    const auto fail = [this](const Failure &failure) {
        m_profiles = Json::array();
        m_message = errorText(failure);
    };
    QString base = co_await m_sources.apiServer();
    if (life.expired()) co_return;
    while (base.endsWith(u'/')) base.chop(1);
    // Kept with the token for later calls: refreshHistory() and runJob() use these values without
    // asking the sources again. The slashes are cut because requestUrl() adds its own.
    m_base = base;
    m_token = m_sources.token();
    // Login is tested before the address, so a logged-out user with a bad address is asked to log
    // in first.
    if (m_token.isEmpty()) {
        fail(other(kLoginText));
    } else if (!acceptedAddress(m_base)) {
        fail(other(kAddressText));
    } else {
        // A refresh already under way is joined, not repeated. A history failure only fills
        // m_historyError; the profiles are requested all the same.
        if (m_historyInFlight) co_await awaitHistory();
        else co_await runHistory();
        if (life.expired()) co_return;
        const Answer answer = co_await request(QStringLiteral("profiles"), {{QStringLiteral("peerId"), m_peerId}}, std::nullopt);
        if (life.expired()) co_return;
        if (!answer) {
            fail(answer.error());
        } else {
            const Json &reply = answer->value;
            // A missing or null provider counts as "openai". Another type is turned into its JSON
            // text, so 7 becomes "7" and is refused below as unsupported.
            const auto provider = reply.find("aiProvider");
            const bool given = provider != reply.end() && !provider->is_null();
            const QString name = !given ? QStringLiteral("openai")
                                 : provider->is_string() ? QString::fromStdString(provider->get<std::string>())
                                                         : QString::fromStdString(provider->dump());
            if (name != QLatin1String("openai") && name != QLatin1String("glm")) {
                fail(other(kUnsupportedProviderText));
            } else {
                // Reached only with one of the two known names; runJob() sends this value back as
                // the job's provider.
                m_aiProvider = name;
                m_profiles = listOf(reply, "data");
                m_loaded = true;
                m_message = m_profiles.empty() ? kNoProfilesText : kChooseText;
            }
        }
    }
    m_loading = false;
    m_loadInFlight = false;
}

void ApiLogAnalysisController::refreshHistory() {
    // Address and token come from runLoad(), so nothing happens until a load has got that far.
    if (m_disposed || m_base.isEmpty() || m_token.isEmpty() || m_historyInFlight) return;
    QCoro::connect(runHistory(), this, [] {});
}

// Loops because a new refresh may have begun by the time a waiter is resumed. The life test stands
// first, as m_historyInFlight cannot be read once the object is gone.
QCoro::Task<> ApiLogAnalysisController::awaitHistory() {
    const std::weak_ptr<const void> life = m_life.weak();
    while (!life.expired() && m_historyInFlight) co_await m_historyWaiters.wait();
}

QCoro::Task<> ApiLogAnalysisController::runHistory() {
    const std::weak_ptr<const void> life = m_life.weak();
    if (m_disposed || m_base.isEmpty() || m_token.isEmpty()) co_return;
    if (m_historyInFlight) {
        co_await awaitHistory();
        co_return;
    }
    m_historyInFlight = true;
    m_historyError.clear();
    const Answer answer = co_await request(QStringLiteral("history"), {{QStringLiteral("peerId"), m_peerId}}, std::nullopt);
    if (life.expired()) co_return;
    if (answer) {
        Json history = Json::array();
        // Keeps the server's order and its first kHistoryLimit entries: of eight, the first five.
        for (const Json &entry : listOf(answer->value, "data")) {
            if (history.size() >= static_cast<std::size_t>(kHistoryLimit)) break;
            history.push_back(entry);
        }
        m_history = std::move(history);
    } else {
        m_history = Json::array();
        m_historyError = kHistoryFailedText + errorText(answer.error());
    }
    // Lowered before the waiters resume; with the flag still up, awaitHistory() would put them
    // straight back to sleep.
    m_historyInFlight = false;
    m_historyWaiters.resumeAll();
}

void ApiLogAnalysisController::start(int profileId) {
    // m_finished blocks another job until load(true) clears it, so one result or failure stays on
    // show until then.
    if (m_disposed || m_loading || m_running || m_finished) return;
    const auto profile = std::ranges::find_if(m_profiles, [profileId](const Json &p) {
        // An entry that is not an object, or whose id is not an integer, never matches and is
        // passed over.
        const auto id = p.is_object() ? p.find("id") : p.end();
        return id != p.end() && id->is_number_integer() && id->get<qint64>() == profileId;
    });
    if (profile == m_profiles.end()) return;
    const auto events = profile->find("windowsEvents");
    // Only a JSON true counts; 1 or "true" leaves the event log check in runJob() out.
    const bool windowsEvents = events != profile->end() && events->is_boolean() && events->get<bool>();
    m_running = true;
    m_message = kPreparingText;
    QCoro::connect(runJob(profileId, windowsEvents), this, [] {});
}

// An unset capability source means no objection.
std::optional<QString> ApiLogAnalysisController::check() const {
    if (m_disposed) return kClosedText;
    return m_sources.capability ? m_sources.capability() : std::nullopt;
}

QCoro::Task<> ApiLogAnalysisController::runJob(int profileId, bool windowsEvents) {
    const std::weak_ptr<const void> life = m_life.weak();
    // The common way out for failures: running falls and finished rises together, so a snapshot
    // never shows a failed job as still running.
    const auto end = [this](const Failure &failure) {
        m_message = errorText(failure);
        m_running = false;
        m_finished = true;
    };
    if (const auto refused = check()) co_return end(other(*refused));
    if (windowsEvents && m_sources.eventLogCapability)
        if (const auto refused = m_sources.eventLogCapability()) co_return end(other(*refused));
    Json body = Json::object();
    body["peerId"] = utf8(m_peerId);
    body["profileId"] = profileId;
    body["provider"] = utf8(m_aiProvider);
    const Answer created = co_await request(QStringLiteral("jobs"), {}, body);
    if (life.expired()) co_return;
    if (!created) co_return end(created.error());
    // Asked again because the peer's state may have changed during the request; the marker is not
    // sent if it now refuses.
    if (const auto refused = check()) co_return end(other(*refused));
    // The members go to the peer exactly as the server gave them.
    Json marker = Json::object();
    // request() succeeds only with an object, so contains() and the lookups are valid here. A
    // member the server left out goes to the peer as null.
    const Json &job = created->value;
    marker["jobId"] = job.contains("jobId") ? job["jobId"] : Json();
    marker["collectionToken"] = job.contains("collectionToken") ? job["collectionToken"] : Json();
    if (m_sources.sendChat) m_sources.sendChat(kMarker + QString::fromStdString(marker.dump()));
    // The id may be text or a number: "42" and 42 both give the path "jobs/42".
    const QString jobId = marker["jobId"].is_string() ? QString::fromStdString(marker["jobId"].get<std::string>())
                                                       : QString::fromStdString(marker["jobId"].dump());

    // The limit is tested only before a poll. One begun at 119 s may still take its 15 s timeout,
    // or a late reply and the 2 s pause, before the job ends.
    const qint64 deadline = now() + kJobLimitMs;
    while (!m_disposed && now() < deadline) {
        const Answer status = co_await request(QStringLiteral("jobs/") + jobId, {}, std::nullopt);
        if (life.expired()) co_return;
        // A single failed poll ends the job here; there is no second try.
        if (!status) co_return end(status.error());
        const Json &reply = status->value;
        const QString phase = textOf(reply, "phase");
        const auto result = reply.find("result");
        if (phase == QLatin1String("DONE")) {
            m_result = result != reply.end() ? *result : Json::object();
            m_message = kDoneText;
            // History is refreshed while m_running is still true, so once the snapshot says
            // finished, its list has been dealt with too. During this wait the result is already
            // visible.
            co_await runHistory();
            if (life.expired()) co_return;
            m_running = false;
            m_finished = true;
            co_return;
        }
        if (phase == QLatin1String("FAILED")) {
            // A result that is not an object is read as an empty one: no warnings, none omitted,
            // and kFailedText as the message.
            const Json failure = result != reply.end() && result->is_object() ? *result : Json::object();
            m_warnings = listOf(failure, "collectionWarnings");
            const auto omitted = failure.find("warningsOmitted");
            m_warningsOmitted = omitted != failure.end() && omitted->is_number_integer() ? omitted->get<qint64>() : 0;
            const QString message = textOf(failure, "message");
            co_return end(other(message.isEmpty() ? kFailedText : message));
        }
        // Every phase other than DONE, FAILED and ANALYZING, a missing one included, is shown as
        // collecting.
        m_message = phase == QLatin1String("ANALYZING") ? kAnalysingText : kCollectingText;
        const bool waited = co_await delay(*m_network.timers, kPollMs);
        if (life.expired() || !waited) co_return;
    }
    end(other(m_disposed ? kClosedText : kWaitTimeoutText));
}

QCoro::Task<ApiLogAnalysisController::Answer> ApiLogAnalysisController::request(QString path, std::map<QString, QString> query,
                                                                                std::optional<Json> body) {
    constexpr int timeoutMs = kRequestTimeoutMs;
    const std::weak_ptr<const void> life = m_life.weak();
    if (m_disposed || !m_client) co_return std::unexpected(other(kClosedText));
    const QString url = requestUrl(m_base, path, query);
    HttpHeaders headers;
    headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_token);
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    HttpService service(*m_client);
    const HttpResult reply =
        co_await service.sendRequest(url, body ? HttpMethod::post : HttpMethod::get,
                                     body ? std::optional(QString::fromStdString(body->dump())) : std::nullopt, headers, timeoutMs,
                                     PlainHttp::toThisMachine);
    // The life test must come first, as m_disposed belongs to an object that may be gone.
    if (life.expired() || m_disposed) co_return std::unexpected(other(kClosedText));
    if (!reply) {
        // The client reports a timeout only as text, so it is recognised by building the same text
        // from the same timeoutMs; the two uses must not drift apart.
        if (reply.error() == httpTimeoutText(timeoutMs)) co_return std::unexpected(Failure{Failure::Kind::timeout, reply.error()});
        // The client reads the body as text and refuses what is not UTF-8 itself.
        if (reply.error() == httpNotUtf8Text()) co_return std::unexpected(Failure{Failure::Kind::format, {}});
        co_return std::unexpected(other(reply.error()));
    }
    // Stateless makes a sequence cut off at the end of the body an error; otherwise the decoder
    // would hold it back, waiting for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(reply->bodyBytes);
    if (decoder.hasError()) co_return std::unexpected(Failure{Failure::Kind::format, {}});
    const Json parsed = parseBoundedJsonOrDiscarded<Json>(text.toStdString());
    if (parsed.is_discarded()) co_return std::unexpected(Failure{Failure::Kind::format, {}});
    // Success needs both status 200 and a numeric code of 1. Status 200 with code 0 falls through
    // to the server's msg.
    if (reply->statusCode == 200 && parsed.is_object() && parsed.contains("code") && parsed["code"].is_number() &&
        parsed["code"] == 1)
        co_return Body{parsed};
    if (!parsed.is_object()) co_return std::unexpected(other(QStringLiteral("API 응답을 확인해주세요.")));
    // The status is not looked at when msg is present. A 502 with {} gives the general text with
    // "(502)", while a 502 with an HTML page has already ended as a format failure.
    const QString msg = textOf(parsed, "msg");
    if (!msg.isEmpty()) co_return std::unexpected(other(msg));
    co_return std::unexpected(other(QStringLiteral("분석 요청을 처리할 수 없습니다. (%1)").arg(reply->statusCode)));
}

// One peer's log analysis in a remote window: the analysis items (profiles) the API server
// offers the logged-in account, the job for a chosen item (created on the server, told to
// the peer by a chat marker, polled until it ends), and the account's five latest results
// for the peer. Its whole state is read as one snapshot record, which crosses to the
// result window. It has no view. One per peer and remote window; UI thread only.
#pragma once

#include "app/account/http_service.h"
#include "app/desktop/pages/remote_log_analyses.h"
#include "app/utils/alive.h"
#include "app/utils/ui_timer.h"

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// What the analysis asks of its remote session.
struct LogAnalysisSources {
    // The configured API server's address.
    std::function<QCoro::Task<QString>()> apiServer;
    // The account's access token; empty when nobody is logged in. A secret: never logged.
    std::function<QString()> token;
    // Each gives the reason when the peer cannot take part, none when it can.
    std::function<std::optional<QString>()> capability;
    std::function<std::optional<QString>()> eventLogCapability;
    // One chat text to the peer; not awaited, its outcome not read.
    std::function<void(const QString &text)> sendChat;
};

// What the analysis's own HTTP client is made of.
struct LogAnalysisNetwork {
    bridge::HarbinetImpl *core = nullptr;
    UiTimers *timers = nullptr;
    UiTimers *pollTimers = nullptr;  // the core route's pauses; `timers` when none
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    std::function<qint64()> nowMs{};  // a steady clock in milliseconds; none: the system's
};

// Coroutines waiting for a shared step (the history refresh in flight); resumed when it
// ends, or when their owner goes (they then find it gone).
class LogAnalysisWaiters {
public:
    LogAnalysisWaiters() = default;
    LogAnalysisWaiters(const LogAnalysisWaiters &) = delete;
    LogAnalysisWaiters &operator=(const LogAnalysisWaiters &) = delete;
    ~LogAnalysisWaiters() { resumeAll(); }
    void resumeAll();

    struct Awaiter {
        LogAnalysisWaiters &waiters;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> handle) { waiters.m_handles.push_back(handle); }
        void await_resume() const {}
    };
    Awaiter wait() { return Awaiter{*this}; }

private:
    std::vector<std::coroutine_handle<>> m_handles;
};

// The RemoteLogAnalysisController of the API server.
class ApiLogAnalysisController : public QObject, public RemoteLogAnalysisController {
public:
    static constexpr int kRequestTimeoutMs = 15000;
    static constexpr int kPollMs = 2000;
    static constexpr qint64 kJobLimitMs = 120000;
    static constexpr int kHistoryLimit = 5;

    // Why a request failed: its kind picks the text the user reads.
    struct Failure {
        enum class Kind { timeout, format, other };
        Kind kind = Kind::other;
        QString text{};
    };
    // A reply's object, wrapped: the bare JSON type converts from anything, which
    // std::expected's comparisons inside a task cannot cope with.
    struct Body {
        nlohmann::ordered_json value;
    };
    using Answer = std::expected<Body, Failure>;

    ApiLogAnalysisController(QString peerId, LogAnalysisSources sources, LogAnalysisNetwork network);
    ~ApiLogAnalysisController() override;

    // Each returns once its work reaches its first wait; what it changed before is in the
    // snapshot at once.
    void load(bool retry) override;
    void refreshHistory() override;
    void start(int profileId) override;
    nlohmann::ordered_json snapshot() const override;
    void dispose() override;

    // The one rule by which a failure becomes the user's text.
    static QString errorText(const Failure &failure);
    // The request address of `path` under the base address (trailing "/" already gone).
    static QString requestUrl(const QString &base, const QString &path, const std::map<QString, QString> &query = {});
    // The base address is one log analysis may use: https, or http to this machine.
    static bool acceptedAddress(const QString &base);

private:
    QCoro::Task<> runLoad();
    QCoro::Task<> runHistory();
    QCoro::Task<> awaitHistory();
    QCoro::Task<> runJob(int profileId, bool windowsEvents);
    // Each reply within kRequestTimeoutMs.
    QCoro::Task<Answer> request(QString path, std::map<QString, QString> query, std::optional<nlohmann::ordered_json> body);
    std::optional<QString> check() const;
    qint64 now() const;

    QString m_peerId;
    LogAnalysisSources m_sources;
    LogAnalysisNetwork m_network;
    std::unique_ptr<AccountNetwork> m_client;
    bool m_disposed = false;
    bool m_loaded = false;
    bool m_loading = true;
    bool m_running = false;
    bool m_finished = false;
    bool m_loadInFlight = false;
    bool m_historyInFlight = false;
    QString m_base;
    QString m_token;
    QString m_message;
    QString m_aiProvider = QStringLiteral("openai");
    nlohmann::ordered_json m_profiles = nlohmann::ordered_json::array();
    nlohmann::ordered_json m_history = nlohmann::ordered_json::array();
    QString m_historyError;
    std::optional<nlohmann::ordered_json> m_result;
    nlohmann::ordered_json m_warnings = nlohmann::ordered_json::array();
    qint64 m_warningsOmitted = 0;
    LogAnalysisWaiters m_historyWaiters;
    // Last: it goes first, so whatever resumes while the members go finds the owner gone.
    LifeToken m_life;
};

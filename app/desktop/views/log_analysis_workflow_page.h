// The log-analysis workflow for one peer, as the result window shows it: the analysis
// items, the start of an analysis and its progress, the account's recent results and a
// chosen result. It holds no analysis state: it mirrors the snapshot of the peer's
// controller in the remote window, reached only through the command function, and asks
// again every second while something is under way. Fixed Korean texts; UI thread only.
#pragma once

#include "app/utils/ui_timer.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

class LogAnalysisResultPage;

// A reply to a command, wrapped: the bare JSON type converts from anything, which
// std::expected's comparisons inside a task cannot cope with.
struct LogAnalysisReply {
    nlohmann::ordered_json value;
};

// Sends one command ("snapshot", "start" with the profile ID, "reload", "history") and
// answers with the controller's snapshot, or why it could not.
using LogAnalysisCommand =
    std::function<QCoro::Task<std::expected<LogAnalysisReply, QString>>(QString action, std::optional<int> profileId)>;

class LogAnalysisWorkflowPage : public QWidget {
public:
    static constexpr int kRefreshMs = 1000;
    enum class View { analysis, history, result };

    LogAnalysisWorkflowPage(QString peerId, LogAnalysisCommand command, std::function<void()> close, UiTimers &timers,
                            QWidget *parent = nullptr);
    ~LogAnalysisWorkflowPage() override;

    const nlohmann::ordered_json &snapshot() const { return m_snapshot; }
    std::optional<int> selectedProfile() const { return m_selected; }
    bool busy() const { return m_busy; }
    View view() const;
    // The shown result page, in the result view.
    LogAnalysisResultPage *resultPage() const { return m_resultPage; }

    // `_send`: drops the action while another waits for its reply.
    void send(const QString &action);
    void showHistory();
    void leaveHistory();
    void chooseHistory(int row);
    void newAnalysis();
    void chooseProfile(int profileId);

    // "yyyy-MM-dd HH:mm" in local time of an ISO 8601 text; other texts unchanged.
    static QString localTime(const QString &text);

private:
    QCoro::Task<> run(QString action);
    void rebuild();
    // The buttons that a waiting command disables, without a rebuild.
    void applyBusy();
    QWidget *buildAnalysis();
    QWidget *buildHistory();
    std::optional<nlohmann::ordered_json> shownResult() const;

    QString m_peerId;
    LogAnalysisCommand m_command;
    std::function<void()> m_close;
    UiTimers &m_timers;
    nlohmann::ordered_json m_snapshot;
    std::unique_ptr<UiTimer> m_refresh;
    bool m_busy = false;
    std::optional<int> m_selected;
    bool m_historyShown = false;
    std::optional<nlohmann::ordered_json> m_chosenResult;
    QPointer<QWidget> m_content;
    QPointer<LogAnalysisResultPage> m_resultPage;
    QPointer<QWidget> m_startButton;
};

// The log analyses of one remote window: each peer's analysis controller, the result
// window whose commands for that peer are answered, the result window last opened for
// the peer, and the answer to those commands. The controllers come from the analysis
// itself (remote_log_analysis.h); until one is opened for a peer, its commands get the
// closed-connection answer. One per remote window, owned by its tab page and found in
// the window's registry; UI thread only.
#pragma once

#include "app/utils/ui_timer.h"
#include "app/utils/window_host.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// One peer's analysis, as the window's commands reach it.
class RemoteLogAnalysisController {
public:
    virtual ~RemoteLogAnalysisController() = default;
    virtual void start(int profileId) = 0;
    virtual void load(bool retry) = 0;
    virtual void refreshHistory() = 0;
    // The analysis's whole state, taken at once.
    virtual nlohmann::ordered_json snapshot() const = 0;
    virtual void dispose() = 0;
};

// What opening a result window asks of its remote window.
struct LogAnalysisWindowHooks {
    WindowHost *host = nullptr;  // none: no window can be opened
    UiTimers *timers = nullptr;
    qint64 windowId = 0;               // this window's number, the owner of its result windows
    std::function<qint64()> nowMs{};   // a steady clock; none: the system's
    std::function<qint64()> nowUs{};   // microseconds since the Unix epoch; none: the system's
};

class RemoteLogAnalyses {
public:
    RemoteLogAnalyses() = default;
    RemoteLogAnalyses(const RemoteLogAnalyses &) = delete;
    RemoteLogAnalyses &operator=(const RemoteLogAnalyses &) = delete;
    ~RemoteLogAnalyses() { disposeAll(); }

    // What a command gets when its peer's analysis is gone or the caller is not its viewer.
    static nlohmann::ordered_json closedConnectionReply();

    void put(const QString &peerId, std::unique_ptr<RemoteLogAnalysisController> controller);
    // The result window whose commands for the peer are answered.
    void setViewer(const QString &peerId, qint64 windowId) { m_viewerIds[peerId] = windowId; }
    RemoteLogAnalysisController *find(const QString &peerId) const;

    // The JSON text {"peerId", "action", "profileId"} of a command from window `caller`.
    nlohmann::ordered_json handleCommand(const nlohmann::ordered_json &argument, qint64 caller);
    // Both leave the result windows alone: one stays open after its peer's tab went.
    void dispose(const QString &peerId);
    void disposeAll();

    // The result window last opened for the peer.
    std::optional<qint64> resultWindow(const QString &peerId) const;
    void setResultWindow(const QString &peerId, qint64 windowId) { m_resultWindows[peerId] = windowId; }
    void forgetResultWindow(const QString &peerId) { m_resultWindows.erase(peerId); }

    // How many commands a viewer had answered with its analysis.
    int answeredCommands() const { return m_answered; }

    LogAnalysisWindowHooks hooks;

private:
    int m_answered = 0;
    std::map<QString, std::unique_ptr<RemoteLogAnalysisController>> m_analyses;
    std::map<QString, qint64> m_viewerIds;
    std::map<QString, qint64> m_resultWindows;
};

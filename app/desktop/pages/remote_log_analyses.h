// The log analyses of one remote window: each peer's analysis controller and the result
// window whose commands for that peer are answered, and the answer to those commands.
// The controllers come from the analysis itself; until one is opened for a peer, its
// commands get the closed-connection answer. One per remote window, owned by its tab
// page; UI thread only.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>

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
    void dispose(const QString &peerId);
    void disposeAll();

private:
    std::map<QString, std::unique_ptr<RemoteLogAnalysisController>> m_analyses;
    std::map<QString, qint64> m_viewerIds;
};

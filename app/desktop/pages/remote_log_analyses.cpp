/*
 * Keeps one analysis controller per peer and answers the commands that windows send about it. A
 * command has to be an object, or text that parses to one, name a peer that has a controller, and
 * come from the window recorded as that peer's viewer; otherwise the closed-connection reply goes
 * back. A command that passes may act on the controller, and its answer is the controller's
 * snapshot.
 */
#include "app/desktop/pages/remote_log_analyses.h"
#include "app/utils/json_depth.h"

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

Json RemoteLogAnalyses::closedConnectionReply() {
    Json reply = Json::object();
    reply["loading"] = false;
    reply["running"] = false;
    reply["finished"] = true;
    reply["message"] = "원격 연결이 종료되었습니다. 다시 연결한 후 분석을 열어주세요.";
    reply["profiles"] = Json::array();
    return reply;
}

void RemoteLogAnalyses::put(const QString &peerId, std::unique_ptr<RemoteLogAnalysisController> controller) {
    // Ends a controller already held for the peer and erases its viewer too, so setViewer has to
    // come after put, or the peer's commands get the closed-connection reply.
    dispose(peerId);
    m_analyses[peerId] = std::move(controller);
}

RemoteLogAnalysisController *RemoteLogAnalyses::find(const QString &peerId) const {
    const auto it = m_analyses.find(peerId);
    return it == m_analyses.end() ? nullptr : it->second.get();
}

Json RemoteLogAnalyses::handleCommand(const Json &argument, qint64 caller) {
    const Json command = argument.is_string() ? parseBoundedJsonOrDiscarded<Json>(argument.get<std::string>()) : argument;
    if (!command.is_object()) return closedConnectionReply();
    const auto peer = command.find("peerId");
    if (peer == command.end() || !peer->is_string()) return closedConnectionReply();
    const QString peerId = QString::fromStdString(peer->get<std::string>());
    RemoteLogAnalysisController *controller = find(peerId);
    const auto viewer = m_viewerIds.find(peerId);
    // A stale result window must not drive an analysis another window now shows.
    if (!controller || viewer == m_viewerIds.end() || viewer->second != caller) return closedConnectionReply();
    const auto action = command.find("action");
    const std::string name = action != command.end() && action->is_string() ? action->get<std::string>() : std::string();
    if (name == "start") {
        const auto profile = command.find("profileId");
        // A start without an integer profileId starts nothing, but like an unknown action it still
        // counts as answered and returns the snapshot.
        if (profile != command.end() && profile->is_number_integer()) controller->start(profile->get<int>());
    } else if (name == "reload") {
        controller->load(true);
    } else if (name == "history") {
        controller->refreshHistory();
    }
    ++m_answered;
    return controller->snapshot();
}

std::optional<qint64> RemoteLogAnalyses::resultWindow(const QString &peerId) const {
    const auto it = m_resultWindows.find(peerId);
    return it == m_resultWindows.end() ? std::nullopt : std::optional(it->second);
}

void RemoteLogAnalyses::dispose(const QString &peerId) {
    if (const auto it = m_analyses.find(peerId); it != m_analyses.end()) {
        // The controller is told to end while it is still in the map; the erase then destroys it.
        it->second->dispose();
        m_analyses.erase(it);
    }
    m_viewerIds.erase(peerId);
}

void RemoteLogAnalyses::disposeAll() {
    for (auto &[peer, controller] : m_analyses) controller->dispose();
    m_analyses.clear();
    m_viewerIds.clear();
}

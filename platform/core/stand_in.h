// The core stand-in's answers: each operation's own answer (kept in the shared state
// file where it is a setting), the sessions of this process and the simulated peers
// that answer them. Journal, canned replies, streams and frames are the control
// surface's (control.h). Entries may come from any thread; one mutex guards the members.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/account_calls.h"
#include "platform/core/control.h"
#include "platform/core/operation_call.h"
#include "platform/core/option_store.h"
#include "platform/core/service_sync.h"
#include "platform/core/simulated_peer.h"

namespace core {

class StandIn;

namespace answers {
// How the stand-in answers an operation of its own, by operation name.
using Handler = std::function<control::Reply(StandIn &, const CallArgs &)>;
using Table = std::unordered_map<std::string_view, Handler>;
// Every family's answers in one table.
Table makeTable();
}  // namespace answers

class StandIn {
public:
    // The process's stand-in, a member of the core library's process state (library.h).
    static StandIn &instance();

    void reset();
    void addSimulatedPeer(std::string id, nlohmann::json description);
    // A peer given by the test surface, else one listed under "simulated-peers" in the
    // state file or the scenario (how a scripted run of the whole program gets one), else
    // the plain simulated peer every 9-digit ID has.
    std::optional<nlohmann::json> simulatedPeer(const std::string &id) const;
    // The same with the state file's "simulated-peers" read once by the caller, for a
    // list of IDs asked at once.
    std::optional<nlohmann::json> simulatedPeer(const std::string &id, const nlohmann::json &statePeers) const;
    nlohmann::json statePeers() const;
    SimulatedPeers &peers() { return m_peers; }
    AccountCalls &accounts() { return m_accounts; }

    // The operation's own answer; a value in the JSON form of buildMessage, or a failure.
    control::Reply answer(const CallArgs &args);
    OptionStore store() const { return OptionStore(OptionStore::defaultFile()); }
    // This process's copy of the service's configuration, kept in step over its socket.
    ServiceSync &serviceSync() { return m_sync; }

    // A camera session's peer sends its camera pattern.
    void addSession(const std::string &sessionId, std::string peerId, bool camera = false);
    // A terminal session: while the environment's "IS_TERMINAL_ADMIN" is "Y" its peer asks
    // for the administrator's login before it greets, and greets once it has one.
    void markTerminalSession(const std::string &sessionId);
    void adminLoggedIn(const std::string &sessionId);
    // How the session was asked for: a peer described as "support_device" (a customer's
    // small edition) takes up only sessions through the relay with the build's pass value.
    void noteSupportAdmission(const std::string &sessionId, bool admitted);
    // The peer of a session, or the empty text for a session never added.
    std::string peerOf(const std::string &sessionId) const;
    // A simulated peer takes up the session whose stream opened (only those displays, when given).
    void greet(const std::string &sessionId, const std::string &peerId, const std::optional<std::vector<int32_t>> &displays);
    // Ends the session's stream with "close" and then [2].
    void closeSession(const std::string &sessionId);
    int32_t nextTextureKey();

    // What every window tells the core at start: kept per process, not in the state file.
    void setSystemId(std::string id);
    std::string systemId() const;
    void setComputerName(std::string name);
    std::string computerName() const;

private:
    friend class Library;
    StandIn();

    const answers::Table m_answers;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_sessionPeers;
    std::set<std::string> m_cameraSessions;
    std::set<std::string> m_terminalSessions;
    std::set<std::string> m_supportAdmitted;
    // Terminal sessions waiting for the administrator's login: their displays to greet with.
    std::map<std::string, std::optional<std::vector<int32_t>>> m_awaitingAdmin;
    std::map<std::string, nlohmann::json> m_simulatedPeers;
    SimulatedPeers m_peers;
    AccountCalls m_accounts;
    ServiceSync m_sync;
    int32_t m_textureKey = 0;
    std::string m_systemId;
    std::string m_computerName;
};

// What the test surface adds to control.h for these answers.
namespace control {
CORE_API void addSimulatedPeer(const std::string &id, const nlohmann::json &description);
// Forgets the sessions, simulated peers and counters of this process (not the state file).
CORE_API void resetAnswers();
// While held, the simulated peer answers none of the session's directory reads until each
// is released, as a peer slower than its user's clicks would; a reset ends the hold.
CORE_API void holdPeerReads(const std::string &sessionId, bool hold = true);
// The folders of the session's reads held, in the order they were asked for.
CORE_API std::vector<std::string> heldPeerReads(const std::string &sessionId);
// Answers the earliest held read of `path` with the folder as it is now; false when none is held.
CORE_API bool releasePeerRead(const std::string &sessionId, const std::string &path);
}  // namespace control

// A plain well-formed answer of a result type.
nlohmann::json plainAnswer(ResultType type);

}  // namespace core

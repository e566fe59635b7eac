/*
 * Turns each incoming call into an answer and keeps the per-session records behind it. Async and
 * sync calls both go through answerOf to StandIn::answer, while openStream registers a stream,
 * records its session and hands over to greet. There the simulated peer opens at once, stays out
 * behind a password box, or waits until adminLoggedIn runs greet again. closeSession drops the
 * session's records and ends its streams. m_mutex guards the members and is not recursive, so
 * methods that take it call one another only after releasing it.
 */
#include "platform/core/stand_in.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>

#include "platform/core/library.h"
#include "platform/core/messages.h"
#include "platform/core/peer_files.h"
#include "platform/core/peer_terminals.h"
#include "platform/core/peer_tunnels.h"
#include "platform/core/visitors.h"

namespace core {
namespace {

using json = nlohmann::json;

// First element of a session stream item that carries an event, so the end of a session goes out
// as [0, "close"].
constexpr int kEventTag = 0;
// The local option that makes a simulated peer draw into App's pixel-buffer textures.
constexpr const char *kUseTextureRender = "use-texture-render";
// The scenario's description for every 9-digit ID it does not name.
constexpr const char *kAnyPeer = "*";

// closeSession ends streams under both names because no member records which of the two opened a
// session.
const char *const kSessionStreams[] = {"session_start", "session_start_with_displays"};

// Arguments that could not be read are refused here, before any handler sees them.
control::Reply answerOf(const CallArgs &args) {
    if (!args.problem().empty()) return control::Reply::ofError("INVALID_ARGUMENT", args.problem());
    return StandIn::instance().answer(args);
}

}  // namespace

json plainAnswer(ResultType type) {
    switch (type) {
    case ResultType::String: return "";
    case ResultType::Bool: return false;
    case ResultType::I32:
    case ResultType::Usize:
    case ResultType::I64: return 0;
    // 0.0 rather than 0 keeps the value a floating-point number, which nlohmann tells apart from
    // an integer.
    case ResultType::F64: return 0.0;
    case ResultType::StringList: return json::array();
    default: return nullptr;  // the or-null types and no result
    }
}

StandIn &StandIn::instance() { return Library::process().standIn(); }

StandIn::StandIn() : m_answers(answers::makeTable()) {}

void StandIn::reset() {
    // Its workers read this stand-in's members: they end before the lock is taken.
    m_accounts.reset();
    m_sync.reset();
    // These four keep their state in singletons of their own, which clearing the members below
    // would not reach.
    PeerFiles::instance().reset();
    PeerTerminals::instance().reset();
    PeerTunnels::instance().reset();
    Visitors::instance().reset();
    std::lock_guard lock(m_mutex);
    m_terminalSessions.clear();
    m_supportAdmitted.clear();
    m_awaitingAdmin.clear();
    m_sessionPeers.clear();
    m_cameraSessions.clear();
    m_simulatedPeers.clear();
    m_peers.reset();
    // nextTextureKey increments before it returns, so the first key after a reset is 1 again.
    m_textureKey = 0;
    m_systemId.clear();
    m_computerName.clear();
}

// A second description for the same ID replaces the first.
void StandIn::addSimulatedPeer(std::string id, json description) {
    std::lock_guard lock(m_mutex);
    m_simulatedPeers.insert_or_assign(std::move(id), std::move(description));
}

// An absent entry reads as an empty object. A present one is returned whatever its type, which is
// why simulatedPeer checks it before looking inside.
json StandIn::statePeers() const {
    auto state = store().read();
    return state ? state->value("simulated-peers", json::object()) : json::object();
}

std::optional<json> StandIn::simulatedPeer(const std::string &id) const { return simulatedPeer(id, statePeers()); }

// The first source that knows the ID wins: descriptions added by a test, the scenario's own entry,
// its "*" entry, then the state file. So 123456789 listed in the state file still gets the "*"
// description when the scenario has one. A 9-digit ID known nowhere gets an empty description; any
// other unknown ID, such as 555, gets none.
std::optional<json> StandIn::simulatedPeer(const std::string &id, const json &peers) const {
    {
        // Held for the map lookup alone; the description is copied out before the lock is
        // released.
        std::lock_guard lock(m_mutex);
        if (const auto it = m_simulatedPeers.find(id); it != m_simulatedPeers.end()) return it->second;
    }
    if (auto scripted = scenarioPeer(id)) return scripted;
    if (SimulatedPeers::isPeerId(id))
        if (auto any = scenarioPeer(kAnyPeer)) return any;
    // An entry that is not an object counts as absent, so the ID falls through to the two rules
    // below.
    if (peers.is_object() && peers.contains(id) && peers[id].is_object()) return peers[id];
    if (SimulatedPeers::isPeerId(id)) return json::object();
    return std::nullopt;
}

// Adding a session again overwrites both its peer and its camera mark; the erase keeps a mark from
// an earlier use of the ID from surviving.
void StandIn::addSession(const std::string &sessionId, std::string peerId, bool camera) {
    std::lock_guard lock(m_mutex);
    m_sessionPeers.insert_or_assign(sessionId, std::move(peerId));
    if (camera) m_cameraSessions.insert(sessionId);
    else m_cameraSessions.erase(sessionId);
}

std::string StandIn::peerOf(const std::string &sessionId) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_sessionPeers.find(sessionId);
    return it == m_sessionPeers.end() ? std::string() : it->second;
}

// Relies on marks set earlier for the session (camera, terminal, support admission), so those must
// be noted before its stream opens. A peer nobody describes is passed over without an event.
void StandIn::greet(const std::string &sessionId, const std::string &peerId, const std::optional<std::vector<int32_t>> &displays) {
    std::optional<json> peer = simulatedPeer(peerId);
    if (!peer) return;
    // A "texture" in the description wins; otherwise the local option decides. The peer here is a
    // copy, so the value added does not reach the stored description.
    if (!peer->contains("texture")) {
        const auto state = store().read();
        const json local = state ? state->value("local", json::object()) : json::object();
        (*peer)["texture"] = local.is_object() && local.value(kUseTextureRender, "") == "Y";
    }
    bool camera = false;
    {
        std::lock_guard lock(m_mutex);
        camera = m_cameraSessions.contains(sessionId);
        // Comes before the terminal check, so a session turned away here keeps its terminal mark
        // for a later greeting.
        if (peer->value("support_device", false) && !m_supportAdmitted.contains(sessionId)) {
            // The customer's device lets in only the support agent's relayed connection.
            control::emitSession(sessionId, json::array({kEventTag, json{{"name", "msgbox"},
                                                                         {"type", "input-password"},
                                                                         {"title", "Password Required"},
                                                                         {"text", ""},
                                                                         {"link", ""}}
                                                                        .dump()}));
            return;
        }
        // The variable is read at each greeting and may be unset; the null test below has to come
        // before the string_view, which cannot be built from null.
        const char *admin = std::getenv("IS_TERMINAL_ADMIN");
        if (m_terminalSessions.contains(sessionId) && admin && std::string_view(admin) == "Y") {
            // Greeted once the login comes (session_login).
            m_awaitingAdmin.insert_or_assign(sessionId, displays);
            // Using up the mark lets the second greet, made by adminLoggedIn, pass this check and
            // open the peer instead of asking for the login again.
            m_terminalSessions.erase(sessionId);
            control::emitSession(sessionId, json::array({kEventTag, json{{"name", "msgbox"},
                                                                         {"type", "terminal-admin-login"},
                                                                         {"title", "Terminal (Run as administrator)"},
                                                                         {"text", "terminal-admin-login-tip"},
                                                                         {"link", ""}}
                                                                        .dump()}));
            return;
        }
    }
    m_peers.open(sessionId, peerId, *peer, displays, camera);
    PeerFiles::instance().greet(sessionId, peer);
}

// Refusal erases an earlier admission, so a session ID used twice is judged by its latest request.
void StandIn::noteSupportAdmission(const std::string &sessionId, bool admitted) {
    std::lock_guard lock(m_mutex);
    if (admitted) m_supportAdmitted.insert(sessionId);
    else m_supportAdmitted.erase(sessionId);
}

void StandIn::markTerminalSession(const std::string &sessionId) {
    std::lock_guard lock(m_mutex);
    m_terminalSessions.insert(sessionId);
}

// Does nothing unless greet left this session waiting. Taking the entry out under the lock means a
// repeated login greets just once.
void StandIn::adminLoggedIn(const std::string &sessionId) {
    std::optional<std::vector<int32_t>> displays;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_awaitingAdmin.find(sessionId);
        if (it == m_awaitingAdmin.end()) return;
        displays = it->second;
        m_awaitingAdmin.erase(it);
    }
    // Runs after the lock is released, since peerOf and greet each take the same mutex.
    greet(sessionId, peerOf(sessionId), displays);
}

void StandIn::closeSession(const std::string &sessionId) {
    {
        std::lock_guard lock(m_mutex);
        m_terminalSessions.erase(sessionId);
        m_awaitingAdmin.erase(sessionId);
        m_sessionPeers.erase(sessionId);
        m_cameraSessions.erase(sessionId);
    }
    m_peers.close(sessionId);
    PeerFiles::instance().closeSession(sessionId);
    // Has to go out before the streams end: App receives the close event first and the end of the
    // stream after it.
    control::emitSession(sessionId, json::array({kEventTag, "close"}));
    for (const char *operation : kSessionStreams) control::endStreams(operation, sessionId);
}

int32_t StandIn::nextTextureKey() {
    std::lock_guard lock(m_mutex);
    return ++m_textureKey;
}

void StandIn::setSystemId(std::string id) {
    std::lock_guard lock(m_mutex);
    m_systemId = std::move(id);
}

std::string StandIn::systemId() const {
    std::lock_guard lock(m_mutex);
    return m_systemId;
}

void StandIn::setComputerName(std::string name) {
    std::lock_guard lock(m_mutex);
    m_computerName = std::move(name);
}

std::string StandIn::computerName() const {
    std::lock_guard lock(m_mutex);
    return m_computerName;
}

// Returns null for a name not in the table; otherwise a pointer into kOperations, which the caller
// does not own.
const OperationInfo *findOperation(std::string_view name) {
    const auto it = std::find_if(kOperations.begin(), kOperations.end(), [&](const OperationInfo &op) { return op.name == name; });
    return it == kOperations.end() ? nullptr : &*it;
}

// Whatever a handler throws passes through here and through answerSync; failedAsync and failedSync
// build the answers for that case.
void answerAsync(int64_t port, CallArgs args) {
    control::Reply reply = answerOf(args);
    answerAsync(port, args.name(), args.values(), std::move(reply));
}

WireSyncReturn answerSync(CallArgs args) {
    control::Reply reply = answerOf(args);
    return answerSync(args.name(), args.values(), std::move(reply));
}

// Gives the two-element form of a failed sync call, [message, false], or null when even that
// cannot be built.
WireSyncReturn failedSync(const OperationInfo &operation, const char *what) noexcept {
    try {
        return buildMessage(json::array({fmt::format("{} failed: {}", operation.name, what), false}));
    } catch (...) {
        return nullptr;
    }
}

// The call's arguments are not at hand here, so an empty list stands in their place. A failing
// session_start is answered with the code CORE and a text beginning "session_start failed: ".
void failedAsync(const OperationInfo &operation, int64_t port, const char *what) noexcept {
    try {
        answerAsync(port, std::string(operation.name), json::array(),
                    control::Reply::ofError("CORE", fmt::format("{} failed: {}", operation.name, what)));
    } catch (...) {
        // Out of memory even for the error answer: the call stays unanswered.
    }
}

void openStream(int64_t port, CallArgs args) {
    const std::string name = args.name();
    if (!args.problem().empty()) {
        answerAsync(port, name, args.values(), control::Reply::ofError("INVALID_ARGUMENT", args.problem()));
        return;
    }
    // The result type tells the two kinds of stream apart: a String result means the global
    // stream, keyed by app type such as "main"; the rest are keyed by session ID.
    const bool global = args.operation().result == ResultType::String;
    const std::string key = global ? args.text("appType") : args.text("sessionId");
    // The stream has to exist before onGlobalStream or greet runs, because what they send goes to
    // it.
    openStream(port, name, args.values(), key);
    if (global) {
        Visitors::instance().onGlobalStream(key);
        return;
    }
    StandIn &standIn = StandIn::instance();
    // Only an unknown session is added: addSession without its camera argument would erase the
    // mark of a camera session added earlier.
    if (standIn.peerOf(key).empty()) standIn.addSession(key, args.text("id"));
    std::optional<std::vector<int32_t>> displays;
    // Without a list the displays stay unset, which leaves the peer free to stream all it has.
    if (const json &list = args["displays"]; list.is_array()) displays = list.get<std::vector<int32_t>>();
    standIn.greet(key, args.text("id"), displays);
}

namespace control {

void addSimulatedPeer(const std::string &id, const json &description) { StandIn::instance().addSimulatedPeer(id, description); }

void resetAnswers() { StandIn::instance().reset(); }

void holdPeerReads(const std::string &sessionId, bool hold) { PeerFiles::instance().holdReads(sessionId, hold); }
std::vector<std::string> heldPeerReads(const std::string &sessionId) { return PeerFiles::instance().heldReads(sessionId); }
bool releasePeerRead(const std::string &sessionId, const std::string &path) { return PeerFiles::instance().releaseRead(sessionId, path); }

int httpOutcomesWaiting() { return StandIn::instance().accounts().outcomesWaiting(); }

// The same call StandIn::reset begins with: the account workers end while sessions and peers stay
// as they are.
void finishAccountRequests() { StandIn::instance().accounts().reset(); }

// This and the frame calls below reach the peers without m_mutex, so any locking they need is up
// to SimulatedPeers.
bool peerFrame(const std::string &sessionId, int32_t display, FrameShape shape) {
    return StandIn::instance().peers().frame(sessionId, display, shape);
}
int peerFrames(const std::string &sessionId) { return StandIn::instance().peers().frames(sessionId); }
bool peerEvent(const std::string &sessionId) { return StandIn::instance().peers().event(sessionId); }
bool peerFrameInFlight(const std::string &sessionId, int32_t display) { return StandIn::instance().peers().inFlight(sessionId, display); }
std::optional<int64_t> peerFrameCounter(const std::string &sessionId, int32_t display) {
    return StandIn::instance().peers().counter(sessionId, display);
}
int peerStrayHandBacks(const std::string &sessionId) { return StandIn::instance().peers().strayHandBacks(sessionId); }

}  // namespace control

}  // namespace core

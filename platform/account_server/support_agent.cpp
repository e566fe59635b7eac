/*
 * Issues support codes to agents' accounts, walks each account's current session through a list of
 * stages and reports how far it has come. A generate request starts a session at the first stage,
 * step() moves the sessions on, and a search reads the stage reached. Reaching a stage can add
 * records to the account's agents list, which the agents request returns. All these paths share
 * the sessions and lists without a lock of their own, so the caller must serialise them. answer()
 * expects a path that serves() has accepted.
 */
#include "platform/account_server/support_agent.h"

#include "platform/account_server/favourites.h"

#include <algorithm>

namespace account_server {
namespace {

using json = nlohmann::json;

constexpr std::string_view kGenerate = "/api/certno/generate";
constexpr std::string_view kSearch = "/api/certno/search";
constexpr std::string_view kAgentsPrefix = "/api/";
constexpr std::string_view kAgentsSuffix = "/agents";

// A missing member and one that is not a string both read as empty, so a request without
// "customer_id" is turned away for any named user.
std::string textOf(const json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The readiness a run without a scenario walks through: up to a ready customer device
// (scripts/run describes 246813579 to the core stand-in as one) that then appears in the
// agents list as a direct remote of any device.
json defaultStages() {
    const json direct = {{"agent_name", "고객 PC"}, {"agent_num", 0}, {"velto_id", "246813579"}, {"owner_velto_id", ""}};
    return json::array({{{"stage", "issued"}, {"progress", 0}},
                        {{"stage", "verified"}, {"progress", 25}},
                        {{"stage", "preparing"}, {"progress", 50}},
                        {{"stage", "service_ready"}, {"progress", 75}},
                        {{"stage", "ready"}, {"progress", 100}, {"remote_velto_id", "246813579"}, {"agents", json::array({direct})}}});
}

// The user segment of "/api/{user}/agents"; empty when the path is another.
std::string agentsUser(const std::string &path) {
    if (!path.starts_with(kAgentsPrefix) || !path.ends_with(kAgentsSuffix)) return {};
    // In "/api/agents" the prefix and suffix share a slash: 11 characters against 5 + 7 = 12.
    // Without this check the length computed below would wrap around.
    if (path.size() <= kAgentsPrefix.size() + kAgentsSuffix.size()) return {};
    const std::string segment = path.substr(kAgentsPrefix.size(), path.size() - kAgentsPrefix.size() - kAgentsSuffix.size());
    // The slash is looked for before decoding, so an encoded one can still be part of a user name.
    if (segment.find('/') != std::string::npos) return {};
    return percentDecoded(segment).value_or(std::string());
}

StoreReply notYours() { return {403, {{"success", false}, {"message", "다른 계정의 요청입니다"}}}; }

}  // namespace

SupportAgentStore::SupportAgentStore(const json &scenario) {
    const json s = scenario.value("support_agent", json::object());
    if (!s.is_object()) return;
    for (const json &code : s.value("codes", json::array()))
        if (code.is_string()) m_codes.push_back(code.get<std::string>());
    const json stages = s.value("stages", json::array());
    // An absent, empty or non-array list falls back on the defaults, so m_stages has an entry from
    // here on; the size() - 1 in search() and reach() relies on that.
    m_stages = stages.is_array() && !stages.empty() ? stages : defaultStages();
    m_approval = s.value("approval", false);
    m_expiresInMs = s.value("expires_in_ms", 0LL);
    m_declinedAt = s.value("declined_at", -1LL);
    // A negative interval becomes 0, which means no stepping, and an hour is the longest.
    m_intervalMs = std::clamp(s.value("stage_interval_ms", 0), 0, 3'600'000);
    const json agents = s.value("agents", json::object());
    if (agents.is_object())
        for (const auto &[user, list] : agents.items())
            if (list.is_array()) m_agents[user] = list;
}

bool SupportAgentStore::serves(const std::string &path) { return path == kGenerate || path == kSearch || !agentsUser(path).empty(); }

StoreReply SupportAgentStore::answer(const StoreRequest &request) {
    const bool post = request.method == "POST";
    if (post && request.path == kGenerate) return generate(request);
    if (post && request.path == kSearch) return search(request);
    // A GET on either of the two code paths falls through to the 405.
    if (request.method == "GET" && request.path != kGenerate && request.path != kSearch) return agents(request);
    return {405, {{"error", "Method not allowed"}}};
}

StoreReply SupportAgentStore::generate(const StoreRequest &request) {
    // The agent asks for its own account only.
    if (textOf(request.body, "customer_id") != request.user) return notYours();
    const std::string owner = textOf(request.body, "velto_id");
    if (owner.empty()) return {200, {{"success", false}, {"message", "기기 ID가 없습니다"}}};
    Session session;
    // The scenario's codes go first, then numbers: with two codes given, the third request has
    // m_nextCode 2 and gets 1000000 + 2 - 2 + 1 = 1000001.
    session.code = m_nextCode < m_codes.size() ? m_codes[m_nextCode] : std::to_string(1'000'000 + m_nextCode - m_codes.size() + 1);
    ++m_nextCode;
    session.owner = owner;
    session.id = m_nextSession++;
    m_issued.push_back(session.code);
    // An account has one session at a time: a new code replaces the earlier one, whatever stage
    // that had reached.
    m_sessions[request.user] = session;
    // The first stage counts as reached on issue, because step() only calls reach() for the later
    // ones.
    reach(request.user, session);
    return {200, {{"success", true}, {"cert_code", session.code}, {"session_id", session.id}}};
}

StoreReply SupportAgentStore::search(const StoreRequest &request) {
    if (textOf(request.body, "customer_id") != request.user) return notYours();
    const auto it = m_sessions.find(request.user);
    if (it == m_sessions.end()) return {200, {{"success", true}, {"exists", false}}};
    Session &session = it->second;
    if (session.ended) {
        // The customer declined: told once, then the session is gone.
        const json reply = {{"success", true}, {"exists", false}, {"session_id", session.id}, {"stage", "declined"}};
        // The reply is built before this, as `session` refers to the entry erased here. The next
        // search finds no session and answers without a stage.
        m_sessions.erase(it);
        return {200, reply};
    }
    const json &step = m_stages.at(std::min(session.stage, m_stages.size() - 1));
    json reply = {{"success", true},
                  {"exists", true},
                  {"cert_code", session.code},
                  {"stage", step.value("stage", "issued")},
                  {"progress", step.value("progress", json(0))},
                  {"progress_message", step.value("progress_message", "")},
                  {"session_id", session.id},
                  {"owner_velto_id", session.owner}};
    if (step.contains("remote_velto_id")) reply["remote_velto_id"] = step["remote_velto_id"];
    if (m_approval) {
        reply["agent_company_notice"] = true;
        if (m_expiresInMs > 0) reply["expires_in_ms"] = m_expiresInMs;
    }
    return {200, reply};
}

StoreReply SupportAgentStore::agents(const StoreRequest &request) const {
    if (agentsUser(request.path) != request.user) return notYours();
    const auto it = m_agents.find(request.user);
    return {200, {{"code", 1}, {"agents", it == m_agents.end() ? json::array() : it->second}}};
}

void SupportAgentStore::step() {
    for (auto &[user, session] : m_sessions) {
        if (session.ended) continue;
        // The next stage's index is compared: with declined_at 2, a session at stage 1 ends
        // instead of entering stage 2. Testing this before the last-stage check lets declined_at 5
        // end a session resting on the last of five stages.
        if (m_declinedAt >= 0 && static_cast<long long>(session.stage) + 1 >= m_declinedAt) {
            session.ended = true;
            continue;
        }
        if (session.stage + 1 >= m_stages.size()) continue;
        ++session.stage;
        reach(user, session);
    }
}

void SupportAgentStore::reach(const std::string &user, const Session &session) {
    const json &step = m_stages.at(std::min(session.stage, m_stages.size() - 1));
    const json added = step.value("agents", json::array());
    if (!added.is_array() || added.empty()) return;
    json &list = m_agents[user];
    // A user seen for the first time gets a null entry from the lookup above, which becomes an
    // empty list here.
    if (!list.is_array()) list = json::array();
    // Whole records are compared, so a second session passing the same stage does not list a
    // device twice.
    for (const json &record : added)
        if (std::ranges::find(list, record) == list.end()) list.push_back(record);
}

}  // namespace account_server

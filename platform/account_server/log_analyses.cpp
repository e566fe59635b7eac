/*
 * Plays back scripted analysis jobs and keeps their results per user and peer. The constructor
 * turns the scenario into a non-empty phase list and a seeded history; answer() then routes on the
 * path after the prefix. Starting a job checks the requested profile against profilesOf() and
 * stores a copy of it in m_jobs, and status requests by the job's user advance it through the
 * phases. Reaching DONE writes the result into m_history, which the history route reads back.
 */
#include "platform/account_server/log_analyses.h"

#include <algorithm>
#include <cstdlib>

namespace account_server {
namespace {

using json = nlohmann::json;

constexpr std::string_view kPath = "/api/log-analysis/";
constexpr std::size_t kHistoryKept = 20;

StoreReply refused(int status, std::string msg) { return {status, {{"code", 0}, {"msg", std::move(msg)}}}; }

// The value of `key` in a query of "a=b&c=d" pairs, percent-decoded.
std::string queryValue(const std::string &query, const std::string &key) {
    std::size_t at = 0;
    while (at <= query.size()) {
        // find() gives npos for the last pair, which min() cuts to the query's end; at then
        // becomes size + 1 and ends the loop.
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, end - at);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == key && eq != std::string::npos) {
            std::string out;
            const std::string raw = pair.substr(eq + 1);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '%' && i + 2 < raw.size()) {
                    const std::string hex = raw.substr(i + 1, 2);
                    char *stop = nullptr;
                    const long value = std::strtol(hex.c_str(), &stop, 16);
                    // Two hex digits become one byte, so "%41" reads as "A"; an escape that
                    // strtol() does not consume in full stays in the output as plain text.
                    if (hex.size() == 2 && stop == hex.c_str() + 2) {
                        out += static_cast<char>(value);
                        i += 2;
                        continue;
                    }
                }
                out += raw[i] == '+' ? ' ' : raw[i];
            }
            return out;
        }
        at = end + 1;
    }
    return {};
}

}  // namespace

LogAnalysisStore::LogAnalysisStore(const json &scenario, std::function<std::string()> token, std::vector<std::string> &secrets)
    : m_scenario(scenario.value("log_analysis", json::object())), m_token(std::move(token)), m_secrets(secrets) {
    // value() throws on anything but an object, so another type is replaced before the lookups
    // here and in answer().
    if (!m_scenario.is_object()) m_scenario = json::object();
    for (const json &phase : m_scenario.value("phases", json::array()))
        if (phase.is_string()) m_phases.push_back(phase.get<std::string>());
    // answer() indexes with size() - 1, which would wrap on an empty list.
    if (m_phases.empty()) m_phases = {"COLLECTING", "ANALYZING", "DONE"};
    const json history = m_scenario.value("history", json::object());
    if (history.is_object())
        for (const auto &[user, peers] : history.items())
            if (peers.is_object())
                for (const auto &[peer, entries] : peers.items())
                    if (entries.is_array()) m_history[user][peer] = entries;
}

bool LogAnalysisStore::serves(const std::string &path) { return path.starts_with(kPath); }

json LogAnalysisStore::profilesOf(const std::string &user) const {
    const json profiles = m_scenario.value("profiles", json::array());
    if (profiles.is_array()) return profiles;
    // A const operator[] must not be used with an absent key, so contains() comes first.
    if (profiles.is_object() && profiles.contains(user) && profiles[user].is_array()) return profiles[user];
    return json::array();
}

StoreReply LogAnalysisStore::answer(const StoreRequest &r) {
    const std::string rest = r.path.substr(kPath.size());
    const bool get = r.method == "GET";
    if (rest == "profiles" || rest == "history") {
        if (!get) return refused(405, "METHOD_NOT_ALLOWED");
        const std::string peer = queryValue(r.query, "peerId");
        if (peer.empty()) return refused(400, "peerId is required");
        json reply{{"code", 1}};
        if (rest == "profiles") {
            if (m_scenario.contains("ai_provider")) reply["aiProvider"] = m_scenario["ai_provider"];
            reply["data"] = profilesOf(r.user);
        } else {
            const auto user = m_history.find(r.user);
            // With an unknown user there is no inner map to search; the empty iterator is a
            // placeholder, and the first test on the next line keeps it from being compared.
            const auto entries = user == m_history.end() ? decltype(user->second.end()){} : user->second.find(peer);
            reply["data"] = user != m_history.end() && entries != user->second.end() ? entries->second : json::array();
        }
        return {200, reply};
    }
    if (rest == "jobs") {
        if (r.method != "POST") return refused(405, "METHOD_NOT_ALLOWED");
        const json &b = r.body;
        // A body that is no object yields end() for both members and so fails the first check
        // below.
        const auto peer = b.is_object() ? b.find("peerId") : b.end();
        const auto profileId = b.is_object() ? b.find("profileId") : b.end();
        if (peer == b.end() || !peer->is_string() || peer->get<std::string>().empty()) return refused(400, "peerId is required");
        if (profileId == b.end() || !profileId->is_number_integer()) return refused(400, "profileId is required");
        json chosen;
        // The loop runs to the end, so if two profiles share an ID the later one is used.
        for (const json &p : profilesOf(r.user))
            if (p.is_object() && p.contains("id") && p["id"] == *profileId) chosen = p;
        if (chosen.is_null()) return refused(404, "No such analysis item");
        // A job is analysed by the provider the server named.
        const json provider = m_scenario.value("ai_provider", json("openai"));
        if (!b.contains("provider") || b["provider"] != provider) return refused(400, "provider does not match");
        const std::string id = "job-" + std::to_string(++m_madeJobs);
        const std::string token = m_token();
        m_secrets.push_back(token);
        m_jobs[id] = Job{r.user, peer->get<std::string>(), chosen};
        return {200, {{"code", 1}, {"jobId", id}, {"collectionToken", token}}};
    }
    if (rest.starts_with("jobs/") && get) {
        // Five is the length of "jobs/". Another user's job gets the same 404 as an unknown one.
        const auto job = m_jobs.find(rest.substr(5));
        if (job == m_jobs.end() || job->second.user != r.user) return refused(404, "No such job");
        Job &j = job->second;
        // With the three default phases the requests see steps 0, 1 and 2; step then rests at 3
        // and min() picks index 2 again, so the last phase repeats.
        const std::string phase = m_phases[std::min(j.step, m_phases.size() - 1)];
        if (j.step < m_phases.size()) ++j.step;
        json reply{{"code", 1}, {"phase", phase}};
        if (phase == "DONE" || phase == "FAILED") {
            json result = m_scenario.value("result", json::object());
            if (phase == "DONE" && result.is_object() && !result.contains("profileName") && j.profile.contains("name"))
                result["profileName"] = j.profile["name"];
            reply["result"] = result;
            // Status may be asked again after DONE, so saved lets only the first such request add
            // a history entry.
            if (phase == "DONE" && !j.saved) {
                j.saved = true;
                json &entries = m_history[j.user][j.peer];
                if (!entries.is_array()) entries = json::array();
                entries.insert(entries.begin(),
                               json{{"createdAt", m_scenario.value("created_at", "2026-01-02T03:04:00Z")}, {"result", result}});
                // New entries go in front, so the cut falls on the back of the list: a 21st entry
                // pushes out the last one.
                if (entries.size() > kHistoryKept) entries.erase(entries.begin() + kHistoryKept, entries.end());
            }
        }
        return {200, reply};
    }
    return refused(404, "Not found");
}

}  // namespace account_server

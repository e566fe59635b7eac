// The account server stand-in's log analyses: the analysis items (profiles) each account
// may run, its saved results per peer, and the jobs it started, whose phase moves on one
// step of the scenario's script at every status request. In memory; called under the
// server's lock.
#pragma once

#include "platform/account_server/address_books.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace account_server {

// Scenario member read: "log_analysis": {"ai_provider": text (absent: the reply has none),
// "profiles": [profile, ...] or {user: [profile, ...]}, "history": {user: {peer: [entry,
// ...]}}, "phases": [phase, ...] (default ["COLLECTING", "ANALYZING", "DONE"]; the last one
// stays), "result": the record a "DONE" or "FAILED" status carries, "created_at": the
// saved results' time}.
class LogAnalysisStore {
public:
    // `token` makes a job's collection token, which `secrets` then holds.
    LogAnalysisStore(const nlohmann::json &scenario, std::function<std::string()> token, std::vector<std::string> &secrets);

    // GET "/api/log-analysis/profiles?peerId=", GET ".../history?peerId=", POST ".../jobs"
    // and GET ".../jobs/{id}", each for the bearer's account.
    static bool serves(const std::string &path);
    StoreReply answer(const StoreRequest &request);

private:
    struct Job {
        std::string user, peer;
        nlohmann::json profile;
        std::size_t step = 0;
        bool saved = false;
    };

    nlohmann::json profilesOf(const std::string &user) const;

    nlohmann::json m_scenario;
    std::function<std::string()> m_token;
    std::vector<std::string> &m_secrets;
    std::vector<std::string> m_phases;
    std::map<std::string, std::map<std::string, nlohmann::json>> m_history;  // user -> peer -> entries
    std::map<std::string, Job> m_jobs;
    int m_madeJobs = 0;
};

}  // namespace account_server

// The account server stand-in's part of the maker's support service as the support agent's
// App meets it: issuing support codes, the readiness of the device that took a code (its
// stages stepped by the test, or on a clock by scripts/run), and the account's agents list.
// All in memory; called under the server's lock. It leaves out the supported user's side
// (support.h) and every check a real service makes of the customer's device.
#pragma once

#include "platform/account_server/address_books.h"

#include <map>
#include <string>
#include <vector>

namespace account_server {

// Scenario member read: "support_agent": {
//   "codes": [code, ...]            the codes issued in turn, then "1000001", "1000002", ...
//   "stages": [{"stage", "progress", "progress_message", "remote_velto_id",
//               "agents": [record, ...]}, ...]
//                                   a session's readiness steps; a step that names "agents"
//                                   adds them to the issuing user's agents list when reached
//   "approval": bool                the sessions need the customer's approval: the replies
//                                   carry "agent_company_notice" true
//   "expires_in_ms": n              sent with every reply of an approval session
//   "declined_at": n                the step at which the customer declines: the session ends
//   "agents": {user: [record, ...]} each account's agents list to begin with
//   "stage_interval_ms": n}         scripts/run steps every session this often (0: never)
class SupportAgentStore {
public:
    explicit SupportAgentStore(const nlohmann::json &scenario);

    // POST "/api/certno/generate", POST "/api/certno/search" and GET "/api/{user}/agents",
    // each for the bearer's own user only.
    static bool serves(const std::string &path);
    StoreReply answer(const StoreRequest &request);

    // Moves every live session one stage on; the last stage stays.
    void step();
    int stageIntervalMs() const { return m_intervalMs; }
    // The codes given out, for tests that look for them where they must not be.
    const std::vector<std::string> &issued() const { return m_issued; }

private:
    struct Session {
        std::string code;
        std::string owner;  // the device that asked for the code
        long long id = 0;
        std::size_t stage = 0;
        bool ended = false;  // declined: answered once without "exists"
    };

    StoreReply generate(const StoreRequest &request);
    StoreReply search(const StoreRequest &request);
    StoreReply agents(const StoreRequest &request) const;
    void reach(const std::string &user, const Session &session);

    std::vector<std::string> m_codes;
    std::size_t m_nextCode = 0;
    long long m_nextSession = 1;
    nlohmann::json m_stages = nlohmann::json::array();
    bool m_approval = false;
    long long m_expiresInMs = 0;
    long long m_declinedAt = -1;
    int m_intervalMs = 0;
    std::map<std::string, nlohmann::json> m_agents;  // user -> array of records
    std::map<std::string, Session> m_sessions;       // user -> the code on issue
    std::vector<std::string> m_issued;
};

}  // namespace account_server

// Stand-in for the maker's account server: a real HTTPS server on 127.0.0.1 that serves
// the login, session and user endpoints App calls, from users, devices, address books,
// groups, favourites, announcements and device registrations held in memory. It logs
// every request (method, path, status and the names of the body's members, never their
// values) and can be scripted to answer an error, to wait, or to hold a reply until the
// test releases it. It also serves the custom-app management page a browser opens with
// the access token (custom_app.h). One io_context on one thread; the control calls below may come from
// any thread. It leaves out every real account feature: no database, no mail, no browser
// sign-in beyond a page that approves the request.
#pragma once

#include "platform/account_server/test_ca.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace account_server {

struct LoggedRequest {
    std::string method;
    std::string path;  // without the query
    int status = 0;
    std::vector<std::string> bodyMembers;
    bool bearer = false;  // an Authorization header came with it
    std::string query;    // paging and book GUIDs, never a secret
};

// Answers the next `times` requests of a method and path (-1: every one) instead of the
// built-in answer. `hold` keeps the reply back until `release`; `delayMs` waits that long;
// `bodyHeldAfter` sends the status line, the headers and that many bytes of the body, then
// holds the rest until `release` (a body that stalls in the middle).
struct ScriptedAnswer {
    std::string method;
    std::string path;
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
    int delayMs = 0;
    bool hold = false;
    int times = 1;
    std::optional<std::string> rawBody{};  // sent as it stands instead of `body` (scenario: "raw_body")
    std::optional<std::size_t> bodyHeldAfter{};  // scenario: "body_held_after"
};

// Scenario form (a file for scripts/run, a value for tests):
// {"users": [{"name", "password", "email", "is_admin", "user_pkid", "status",
//   "second_factor": "" | "email_check" | "tfa_check" | "tfa_required", "code",
//   "sign_in_options": ["github", ...]}],
//  "login_options": ["oidc/github", ...], "sign_in_auto_approve": bool,
//  "access_token_lifetime_s": n, "session_lifetime_s": n, "scripted": [ScriptedAnswer, ...],
//  "devices", "address_books", "groups", "favorites": {user: [favourite, ...]},
//  "announcements": {"today", "notices", "images"} (announcements.h),
//  "device_registrations", "registration_limit", "registration_limits" (registrations.h),
//  "support" (support.h), "log_analysis" (log_analyses.h),
//  "support_agent" (support_agent.h)}
class AccountServer {
public:
    explicit AccountServer(nlohmann::json scenario);
    ~AccountServer();
    AccountServer(const AccountServer &) = delete;
    AccountServer &operator=(const AccountServer &) = delete;

    // Binds 127.0.0.1 (port 0: any free one) and gives the port.
    std::expected<std::uint16_t, std::string> listen(const Certificates &certificates, std::uint16_t port = 0);
    // Serves on the calling thread until `stop`.
    void run();
    // Serves on a thread of its own (tests); `stop` or the destructor ends it.
    void runInBackground();
    void stop();

    // Each request, as it is logged; called on the server's thread.
    void setRequestLogger(std::function<void(const LoggedRequest &)> logger);

    void script(ScriptedAnswer answer);
    // Lets every held reply of the path go.
    void release(const std::string &path);
    int held(const std::string &path) const;
    std::vector<LoggedRequest> requests() const;
    int count(const std::string &method, const std::string &path) const;
    // Every token, code and secret the server gave out or was configured with, for
    // tests that look for them where they must not be.
    std::vector<std::string> secrets() const;
    // The next `count` connections present a certificate of another authority, so their
    // clients' handshakes fail; `failedHandshakes` counts those connections.
    void failHandshakes(int count);
    int failedHandshakes() const;
    // The support service's agent links: "customer/device" -> the agent linked last.
    std::map<std::string, std::string> supportLinks() const;
    // Ends every login session: later requests with their tokens get 401.
    void revokeSessions(const std::string &reason = "session_revoked");
    // Moves every issued support code's readiness one stage on (support_agent.h).
    void stepSupportStages();
    // How often scripts/run steps them; 0: only when asked.
    int supportStageIntervalMs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace account_server

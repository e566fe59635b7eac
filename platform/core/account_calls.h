// What the core stand-in does for the account side: it makes the HTTP requests App hands
// it (`main_http_request`), on a thread of their own, and keeps each answer under its
// URL text until App polls for it (`main_get_http_status`); and it runs the sign-in
// option flow against the account server (`main_account_auth` and its result and
// cancel), storing the tokens of a completed sign-in in the local options itself. Only
// https is spoken; a plain address is upgraded, anything else refused. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace core {

class StandIn;

struct HttpAnswer {
    int status = 0;
    nlohmann::json headers = nlohmann::json::object();
    std::string body;
};

// One request, made now on the calling thread; redirects are not followed. The
// authorities are the system's and those of the file HARBINET_ACCOUNT_CA names.
std::expected<HttpAnswer, std::string> httpsRequest(const std::string &url, const std::string &method,
                                                    const std::optional<std::string> &body,
                                                    const nlohmann::json &headers);

class AccountCalls {
public:
    void startRequest(std::string url, std::string method, std::optional<std::string> body, std::string headerText);
    // None: nothing was asked for the URL; " ": still pending; else the answer, given once.
    std::optional<std::string> httpStatus(const std::string &url);
    // The requests whose answer or failure is in and not yet polled.
    int outcomesWaiting();

    void startAuth(StandIn &core, std::string option);
    // The flow's state as App reads it; the empty text while none runs.
    std::string authResult(StandIn &core);
    void cancelAuth();

    // Forgets every request and the flow, after the requests under way have ended.
    void reset();
    ~AccountCalls();

private:
    // Runs the work on a thread of its own, which `reset` and the destructor wait for,
    // so no request outlives the library's state (or the process's TLS library).
    void spawn(std::function<void()> work);
    void joinAll();
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_workersMutex;
    std::list<Worker> m_workers;

    struct Auth {
        std::string option{};
        std::string stateMsg{};
        std::string failedMsg{};
        std::optional<std::string> url{};
        std::string code{};
        nlohmann::json authBody{};  // null until the sign-in completed
        bool waiting = false;     // the server gave a code: ask for the outcome
        bool inFlight = false;
    };
    void askOutcome(StandIn &core, std::uint64_t generation, std::string code);
    void update(std::uint64_t generation, const std::function<void(Auth &)> &change);

    std::mutex m_mutex;
    std::map<std::string, std::optional<std::string>> m_http;  // none: pending
    std::set<std::string> m_failed;  // failed, not yet polled
    std::optional<Auth> m_auth;
    std::uint64_t m_authGeneration = 0;
};

}  // namespace core

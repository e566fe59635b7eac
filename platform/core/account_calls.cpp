/*
 * Runs blocking HTTPS requests on worker threads and keeps their outcomes until the caller polls
 * for them. Plain requests are filed by URL: startRequest() adds a pending entry and httpStatus()
 * hands out the answer once. A sign-in starts with startAuth(), after which authResult() polls
 * start askOutcome() queries until it succeeds, fails or is cancelled. m_mutex guards the outcomes
 * and sign-in state and is not held during network calls; m_workersMutex guards the thread list.
 * Workers use this object and the StandIn passed in, so both must outlive them.
 */
#include "platform/core/account_calls.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/core/answers/kit.h"
#include "platform/core/stand_in.h"

namespace core {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using json = nlohmann::json;

constexpr int kSocketTimeoutSeconds = 30;
constexpr int kHttpVersion = 11;
constexpr char kDefaultPort[] = "443";
// A blank text means the request is still running, which keeps it apart from "no value", the reply
// for a URL with nothing on file.
constexpr char kPending[] = " ";
constexpr char kExtraAuthorityVariable[] = "HARBINET_ACCOUNT_CA";

// The path includes the query. The scheme is not kept, since httpsRequest() speaks TLS in either
// case.
struct Target {
    std::string host;
    std::string port;
    std::string path;
};

std::string lower(std::string text) {
    // tolower() is undefined for negative values, so each character is taken as unsigned.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::expected<Target, std::string> parseUrl(const std::string &url) {
    const auto mark = url.find("://");
    if (mark == std::string::npos) return std::unexpected("not an address: " + url.substr(0, 80));
    const std::string scheme = lower(url.substr(0, mark));
    if (scheme != "https" && scheme != "http") return std::unexpected("not an http or https address: " + url.substr(0, 80));
    const std::string rest = url.substr(mark + 3);
    const auto slash = rest.find_first_of("/?");
    const std::string authority = rest.substr(0, slash);
    Target t;
    t.path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (t.path.front() == '?') t.path.insert(0, "/");
    const auto colon = authority.rfind(':');
    t.host = colon == std::string::npos ? authority : authority.substr(0, colon);
    t.port = colon == std::string::npos ? kDefaultPort : authority.substr(colon + 1);
    // User information before the host is refused rather than taken as part of the name.
    if (t.host.empty() || authority.find('@') != std::string::npos) return std::unexpected("not an address: " + url.substr(0, 80));
    return t;
}

bool isAddress(const std::string &host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// The account server's base from the API-server setting: https, no trailing slash.
std::expected<std::string, std::string> accountBase(StandIn &core) {
    std::string base = answers::serviceOption(answers::readState(core), "api-server");
    if (base.empty()) return std::unexpected(std::string("No account server is set"));
    if (lower(base.substr(0, 7)) == "http://") base = "https://" + base.substr(7);
    if (base.ends_with('/')) base.pop_back();
    return base;
}

json userInfoOf(const json &user) {
    // The form App keeps: name, status, user pkid.
    nlohmann::ordered_json out;
    out["name"] = user.value("name", "");
    out["status"] = user.value("status", 1);
    const auto pkid = user.find("user_pkid");
    // A numeric ID is kept as its JSON text, so 42 becomes "42"; a string is taken as it is,
    // without added quotes.
    out["user_pkid"] = pkid == user.end() ? std::string() : pkid->is_string() ? pkid->get<std::string>() : pkid->dump();
    return json::parse(out.dump());
}

}  // namespace

// Blocks the calling thread until the exchange ends. An error means that no complete response
// came; a response with a status such as 404 or 500 is an ordinary answer, so callers must check
// the status themselves.
std::expected<HttpAnswer, std::string> httpsRequest(const std::string &url, const std::string &method,
                                                    const std::optional<std::string> &body, const json &headers) {
    const auto target = parseUrl(url);
    if (!target) return std::unexpected(target.error());
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    boost::system::error_code ec;
    tls.set_default_verify_paths(ec);
    // The named file adds authorities to the system's own; it does not replace them.
    if (const char *extra = std::getenv(kExtraAuthorityVariable); extra && *extra) tls.load_verify_file(extra, ec);
    tls.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<asio::ip::tcp::socket> stream(io, tls);
    X509_VERIFY_PARAM *param = SSL_get0_param(stream.native_handle());
    // Verifying the peer only proves the chain of signatures. This ties the certificate to the
    // host asked for: an address is matched against the certificate's IP entries, a name against
    // its DNS names. The server name extension is sent for names only, as it cannot carry an
    // address.
    if (isAddress(target->host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, target->host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(param, target->host.c_str(), 0);
        SSL_set_tlsext_host_name(stream.native_handle(), target->host.c_str());
    }
    asio::ip::tcp::resolver resolver(io);
    const auto found = resolver.resolve(target->host, target->port, ec);
    if (ec) return std::unexpected("resolve " + target->host + ": " + ec.message());
    asio::connect(stream.next_layer(), found, ec);
    if (ec) return std::unexpected("connect " + target->host + ": " + ec.message());
    // A dead server must not hold the request for ever.
    const timeval limit{kSocketTimeoutSeconds, 0};
    setsockopt(stream.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(stream.next_layer().native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    stream.handshake(asio::ssl::stream_base::client, ec);
    if (ec) return std::unexpected("TLS with " + target->host + ": " + ec.message());

    std::string verb = method;
    // string_to_verb() knows the upper-case spelling only, so "post" must become "POST"; an
    // unknown method is refused before any request is sent.
    std::ranges::transform(verb, verb.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    http::request<http::string_body> req{http::string_to_verb(verb), target->path, kHttpVersion};
    if (req.method() == http::verb::unknown) return std::unexpected("no such method: " + method);
    // set() replaces a field of the same name, so a Host among the caller's headers overrides this
    // one.
    req.set(http::field::host, target->host);
    // The stand-in leaves compression out: it asks for plain bodies whatever App sends.
    if (headers.is_object())
        for (const auto &[name, v] : headers.items())
            if (v.is_string() && !beast::iequals(name, "accept-encoding")) req.set(name, v.get<std::string>());
    if (body) req.body() = *body;
    // Works out Content-Length from the body, so it must follow both the body and the caller's
    // headers.
    req.prepare_payload();
    http::write(stream, req, ec);
    if (ec) return std::unexpected("send: " + ec.message());
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res, ec);
    if (ec) return std::unexpected("receive: " + ec.message());
    HttpAnswer answer;
    answer.status = static_cast<int>(res.result_int());
    // If the server repeats a field name, the last value is the one kept.
    for (const auto &field : res) answer.headers[std::string(field.name_string())] = std::string(field.value());
    answer.body = res.body();
    // The answer is complete by now, so an error while closing, such as a server that just drops
    // the connection, is ignored.
    stream.shutdown(ec);
    return answer;
}

void AccountCalls::startRequest(std::string url, std::string method, std::optional<std::string> body, std::string headerText) {
    {
        const std::lock_guard lock(m_mutex);
        // The pending entry is filed before the worker starts, so a poll straight after this call
        // already sees it. Any earlier outcome for the same URL is dropped.
        m_http[url] = std::nullopt;
        m_failed.erase(url);
    }
    spawn([this, url, method = std::move(method), body = std::move(body), headerText = std::move(headerText)] {
        // Parsing without exceptions turns malformed header text into a value that is not an
        // object, and the request then goes out with no extra headers.
        json headers = json::parse(headerText, nullptr, false);
        const auto answer = httpsRequest(url, method, body, headers.is_object() ? headers : json::object());
        std::string result;
        if (answer) result = json{{"status_code", answer->status}, {"headers", answer->headers}, {"body", answer->body}}.dump();
        const std::lock_guard lock(m_mutex);
        const auto it = m_http.find(url);
        // Two requests for one URL share an entry, so a worker that finds it already filled drops
        // its own answer.
        if (it == m_http.end() || it->second) return;  // reset meanwhile
        // A failure has no answer: App reads the empty text as a failed request.
        if (answer) it->second = std::move(result);
        else {
            m_http.erase(it);
            // The URL is remembered only so that outcomesWaiting() can count the failure;
            // httpStatus() reports it by finding no entry.
            m_failed.insert(url);
        }
    });
}

std::optional<std::string> AccountCalls::httpStatus(const std::string &url) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_http.find(url);
    if (it == m_http.end()) {
        // Asking about a failed request uses up its outcome, so it no longer counts as waiting.
        m_failed.erase(url);
        return std::nullopt;
    }
    if (!it->second) return std::string(kPending);
    std::string answer = std::move(*it->second);
    // An answer is handed out once; a further poll for the URL finds nothing on file.
    m_http.erase(it);
    return answer;
}

int AccountCalls::outcomesWaiting() {
    const std::lock_guard lock(m_mutex);
    // Requests still pending are left out: two answered, one failed and one pending give 3.
    const auto answered = std::ranges::count_if(m_http, [](const auto &entry) { return entry.second.has_value(); });
    return static_cast<int>(answered) + static_cast<int>(m_failed.size());
}

void AccountCalls::update(std::uint64_t generation, const std::function<void(Auth &)> &change) {
    const std::lock_guard lock(m_mutex);
    // A worker carries the generation it was started under. If that was 1 and cancelAuth() has
    // since raised the number to 2, its result is dropped and cannot touch a newer sign-in.
    if (generation != m_authGeneration || !m_auth) return;  // cancelled meanwhile
    change(*m_auth);
}

void AccountCalls::startAuth(StandIn &core, std::string option) {
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(m_mutex);
        generation = ++m_authGeneration;
        // Assigning a whole new Auth clears the code, address and error of the sign-in before it.
        m_auth = Auth{.option = option, .stateMsg = "Requesting account auth", .inFlight = true};
    }
    spawn([this, &core, generation, option] {
        const auto base = accountBase(core);
        // Holds the reason when no server is set; otherwise it is an empty placeholder that the
        // request's result replaces.
        std::expected<HttpAnswer, std::string> answer = std::unexpected(base ? std::string() : base.error());
        if (base) {
            const json state = answers::readState(core);
            const json body{{"op", option}, {"id", answers::myId(core, state)}, {"uuid", core.systemId()}};
            answer = httpsRequest(*base + "/api/oidc/auth", "post", body.dump(), json{{"Content-Type", "application/json"}});
        }
        const json reply = answer ? json::parse(answer->body, nullptr, false) : json();
        update(generation, [&](Auth &a) {
            a.inFlight = false;
            if (!answer) {
                a.failedMsg = answer.error();
            } else if (answer->status != 200 || !reply.is_object() || !reply.contains("code")) {
                // The server's own "error" text is preferred, with a general wording when it gives
                // none.
                a.failedMsg = reply.is_object() ? reply.value("error", "Sign-in refused") : "Sign-in refused";
            } else {
                a.code = reply.value("code", "");
                a.url = reply.value("url", "");
                a.stateMsg = "Waiting account auth";
                // From here authResult() may start queries with the code just stored.
                a.waiting = true;
            }
        });
    });
}

void AccountCalls::askOutcome(StandIn &core, std::uint64_t generation, std::string code) {
    spawn([this, &core, generation, code = std::move(code)] {
        const auto base = accountBase(core);
        std::expected<HttpAnswer, std::string> answer = std::unexpected(base ? std::string() : base.error());
        if (base) {
            const json state = answers::readState(core);
            const json body{{"code", code}, {"id", answers::myId(core, state)}, {"uuid", core.systemId()}};
            answer = httpsRequest(*base + "/api/oidc/auth-query", "post", body.dump(), json{{"Content-Type", "application/json"}});
        }
        const json reply = answer ? json::parse(answer->body, nullptr, false) : json();
        // A 200 reply without an access token does not count as signed in, nor as a failure.
        const bool signedIn = answer && answer->status == 200 && reply.is_object() && reply.contains("access_token");
        if (signedIn) {
            // The core keeps a completed sign-in's tokens itself, before App reads the result.
            answers::writeState(core, [&](json &s) {
                json &local = answers::objectAt(s, {"local"});
                answers::storeOption(local, "access_token", reply.value("access_token", ""), answers::kLocalDefaults);
                answers::storeOption(local, "refresh_token", reply.value("refresh_token", ""), answers::kLocalDefaults);
                if (reply.contains("user") && reply["user"].is_object())
                    answers::storeOption(local, "user_info", userInfoOf(reply["user"]).dump(), answers::kLocalDefaults);
            });
        }
        // A 200 reply without a token matches none of the branches: only inFlight is cleared and
        // `waiting` stays set, so the next poll asks again. Success and failure both clear
        // `waiting`, which ends the queries.
        update(generation, [&](Auth &a) {
            a.inFlight = false;
            if (!answer) {
                a.failedMsg = answer.error();
                a.waiting = false;
            } else if (signedIn) {
                a.stateMsg = "Login account auth";
                a.authBody = reply;
                a.waiting = false;
            } else if (answer->status != 200) {
                a.failedMsg = reply.is_object() ? reply.value("error", "Sign-in refused") : "Sign-in refused";
                a.waiting = false;
            }
        });
    });
}

std::string AccountCalls::authResult(StandIn &core) {
    std::uint64_t generation = 0;
    std::string code;
    json result;
    {
        const std::lock_guard lock(m_mutex);
        // With no sign-in begun, or after a cancel, the result is empty text rather than JSON.
        if (!m_auth) return {};
        const Auth &a = *m_auth;
        result = json{{"state_msg", a.stateMsg},
                      {"failed_msg", a.failedMsg},
                      {"url", a.url ? json(*a.url) : json(nullptr)},
                      {"url_launched", false}};
        if (!a.authBody.is_null()) result["auth_body"] = a.authBody;
        // At most one query runs at a time. The flag is set under the same lock as the test, so
        // two polls cannot both start one. The result was built above, so what this query finds
        // shows up in a later poll.
        if (a.waiting && !a.inFlight && a.failedMsg.empty()) {
            m_auth->inFlight = true;
            generation = m_authGeneration;
            code = a.code;
        }
    }
    // Each poll asks the server once whether the user has signed in meanwhile.
    if (!code.empty()) askOutcome(core, generation, std::move(code));
    return result.dump();
}

void AccountCalls::cancelAuth() {
    const std::lock_guard lock(m_mutex);
    // A running worker is not stopped; raising the number makes update() ignore what it brings
    // back.
    ++m_authGeneration;
    m_auth.reset();
}

void AccountCalls::spawn(std::function<void()> work) {
    const std::lock_guard lock(m_workersMutex);
    // Finished workers are joined here, so the list stays short.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        // The flag is set as a worker's last act, so joining a finished one hardly waits, while a
        // busy one is passed over.
        if (!it->done->load()) {
            ++it;
            continue;
        }
        it->thread.join();
        it = m_workers.erase(it);
    }
    // The thread and its list entry share ownership of the flag, so it lasts as long as either
    // needs it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back({std::thread([work = std::move(work), done] {
                             work();
                             done->store(true);
                         }),
                         done});
}

void AccountCalls::joinAll() {
    std::list<Worker> workers;
    {
        const std::lock_guard lock(m_workersMutex);
        // The threads are taken out under the lock and joined after it is released, so a slow
        // request does not hold the lock.
        workers.swap(m_workers);
    }
    for (Worker &w : workers) w.thread.join();
}

void AccountCalls::reset() {
    // Joining must come before taking m_mutex: workers lock it to file their results, so waiting
    // for them while holding it would deadlock. Whatever they file on the way out is cleared
    // below.
    joinAll();
    const std::lock_guard lock(m_mutex);
    m_http.clear();
    m_failed.clear();
    ++m_authGeneration;
    m_auth.reset();
}

// Workers lock this object's mutexes and write to its members, so they must finish before those
// are destroyed.
AccountCalls::~AccountCalls() { joinAll(); }

}  // namespace core

#include "platform/account_server/account_server.h"

#include "platform/account_server/address_books.h"
#include "platform/account_server/custom_app.h"
#include "platform/account_server/announcements.h"
#include "platform/account_server/log_analyses.h"
#include "platform/account_server/devices.h"
#include "platform/account_server/favourites.h"
#include "platform/account_server/registrations.h"
#include "platform/account_server/support.h"
#include "platform/account_server/support_agent.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <optional>
#include <thread>

namespace account_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::system_clock;

// Keeps a client that connects and then says nothing from holding its coroutine for good.
constexpr auto kHandshakeLimit = std::chrono::seconds(30);
// Bounds the wait for the next request and the writing of a reply, but not the time answer()
// takes, which a held reply may stretch at will.
constexpr auto kIdleLimit = std::chrono::seconds(120);
constexpr int kTokenBytes = 24;
constexpr std::int64_t kDefaultAccessLifetime = 3600;
// 30 days, or 2,592,000 seconds. refresh() renews the access lifetime but not this one.
constexpr std::int64_t kDefaultSessionLifetime = 30L * 24 * 3600;

// Each byte gives two hex digits, the high half first: 0xa7 becomes "a7". The 24 bytes make 48
// digits after the prefix, and none of them needs escaping in JSON or in a URL's query.
std::string randomToken(const char *prefix) {
    unsigned char bytes[kTokenBytes];
    RAND_bytes(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(prefix);
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// The body in gzip form, as a server that compresses answers a client that accepts it;
// none when zlib refuses.
std::optional<std::string> gzipped(const std::string &body) {
    constexpr int kGzipWindow = 15 + 16;  // the deflate window, written with a gzip header
    constexpr int kMemoryLevel = 8;
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // deflateBound() gives the worst case for this stream, so it needs the initialised `z`. With
    // that much room one deflate() call with Z_FINISH can write the whole stream, and the string
    // is cut to the written length afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(body.size())), '\0');
    // zlib declares next_in without const in its default build; deflate() only reads from it.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int done = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Freed before the result is judged, so that both returns below leave nothing allocated;
    // total_out has been read by then.
    deflateEnd(&z);
    if (done != Z_STREAM_END) return std::nullopt;
    return out;
}

// Finds "gzip" anywhere in the field, so "gzip" and "deflate, gzip;q=0.5" both match; weights are
// not read.
bool acceptsGzip(const http::request<http::string_body> &req) {
    const auto field = req.find(http::field::accept_encoding);
    return field != req.end() && std::string_view(field->value()).find("gzip") != std::string_view::npos;
}

// A missing member and one of another type both read as empty, so callers test for that alone. On
// a value that is not an object find() gives end(), so a request body that is a JSON array reads
// as having no members.
std::string textOf(const json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An account of the scenario. `secondFactor` picks the extra step of login(): "email_check",
// "tfa_check" or "tfa_required"; with another value the password is enough. `code` is the expected
// answer to each of these steps, and a `status` of 0 disables the account.
struct User {
    std::string name, password, email, pkid, secondFactor, code;
    bool isAdmin = false;
    int status = 1;
    std::vector<std::string> signInOptions;

    // The view of the account that clients get; the password, the second factor and its code stay
    // out of it.
    json payload() const {
        return {{"name", name}, {"email", email}, {"note", ""}, {"status", status}, {"is_admin", isAdmin},
                {"user_pkid", pkid}};
    }
};

// One login. refresh() replaces both tokens in place, so the former pair no longer finds it. Ended
// and expired sessions stay in the list, which lets refusal() tell a client why its token is
// refused.
struct Session {
    std::string user;
    std::string accessToken;
    std::string refreshToken;
    Clock::time_point accessEnds{};
    Clock::time_point sessionEnds{};
    // Sent as the error_code of the 401; logout and revokeSessions() set it.
    std::string endedBy;  // empty while the session is accepted
};

// What a handler gives answer() to send. A raw body goes before `emptyBody`, and that before the
// JSON body. The handlers fill it by position, so the order of the members matters.
struct Reply {
    int status = 200;
    json body = json::object();
    bool emptyBody = false;
    std::optional<std::string> rawBody{};
    std::string contentType{};  // empty: JSON, or an image for a raw body
};

// A reply, or the rest of one, that waits on a timer with no end of its own until release()
// cancels it. The timer is shared because the waiting coroutine, this list and the cancel posted
// by release() each need it alive.
struct Held {
    std::string path;
    std::shared_ptr<asio::steady_timer> timer;
};

}  // namespace

struct AccountServer::Impl {
    // Declared first so that it is destroyed last: the acceptor and the held timers must go before
    // their context. The hint of 1 tells Asio that one thread runs the loop; posting from other
    // threads stays allowed.
    asio::io_context io{1};
    asio::ssl::context tls{asio::ssl::context::tls_server};
    // A certificate of another authority, which no client trusts: scripted handshake failures.
    asio::ssl::context untrusted{asio::ssl::context::tls_server};
    // Connections still to be failed; serve() takes one off for each connection it fails and adds
    // it to the count below.
    int failHandshakes = 0;
    int failedHandshakes = 0;
    std::optional<tcp::acceptor> acceptor;
    std::thread thread;

    // Guards the state shared between the server's thread and callers, the two handshake counters
    // above included. It is not recursive: code that runs under it, such as builtIn(), must not
    // lock it again.
    mutable std::mutex mutex;
    std::vector<User> users;
    std::vector<Session> sessions;
    std::map<std::string, std::string> emailSecrets;  // secret -> user
    std::map<std::string, std::string> tfaKeys;       // key -> user
    std::map<std::string, std::pair<std::string, bool>> signIns;  // code -> (option, approved)
    std::vector<std::string> loginOptions;
    bool autoApprove = false;
    std::int64_t accessLifetime = kDefaultAccessLifetime;
    std::int64_t sessionLifetime = kDefaultSessionLifetime;
    // The first entry that matches answers, so the order of adding counts.
    std::list<ScriptedAnswer> scripted;
    std::vector<Held> held;
    std::vector<LoggedRequest> log;
    // Grows with each token, key and code issued here; a token that refresh() has replaced stays
    // in it.
    std::vector<std::string> secrets;
    // Kept for the endpoints of later features; served as they stand.
    json stores = json::object();
    // The stores are optional only because the constructor builds them after it has read the
    // users. Each is filled before the first request, so builtIn() uses them unchecked.
    std::optional<PeerStores> peerStores;
    std::optional<FavouriteStore> favourites;
    std::optional<DeviceStore> devices;
    std::optional<RegistrationStore> registrations;
    std::optional<AnnouncementStore> announcements;
    std::optional<SupportStore> support;
    std::optional<LogAnalysisStore> logAnalyses;
    std::optional<SupportAgentStore> supportAgent;
    std::function<void(const LoggedRequest &)> logger;

    // Reads the users first, because several stores are built from them. Absent members take their
    // defaults, but value() throws when the scenario or a user is not an object, or when a member
    // has a type that does not convert.
    explicit Impl(const json &scenario) {
        for (const json &u : scenario.value("users", json::array())) {
            User user;
            user.name = textOf(u, "name");
            user.password = textOf(u, "password");
            user.email = textOf(u, "email");
            user.pkid = textOf(u, "user_pkid");
            user.secondFactor = textOf(u, "second_factor");
            user.code = textOf(u, "code");
            user.isAdmin = u.value("is_admin", false);
            user.status = u.value("status", 1);
            for (const json &o : u.value("sign_in_options", json::array()))
                if (o.is_string()) user.signInOptions.push_back(o.get<std::string>());
            // An empty string is found in any text, so it would be useless in a list of secrets to
            // look for.
            if (!user.password.empty()) secrets.push_back(user.password);
            users.push_back(std::move(user));
        }
        for (const json &o : scenario.value("login_options", json::array()))
            if (o.is_string()) loginOptions.push_back(o.get<std::string>());
        autoApprove = scenario.value("sign_in_auto_approve", false);
        accessLifetime = scenario.value("access_token_lifetime_s", kDefaultAccessLifetime);
        sessionLifetime = scenario.value("session_lifetime_s", kDefaultSessionLifetime);
        for (const json &s : scenario.value("scripted", json::array())) scripted.push_back(scriptedFrom(s));
        for (const char *store : {"devices", "address_books", "groups", "announcements",
                                  "device_registrations"})
            stores[store] = scenario.value(store, json::array());
        std::vector<json> accessible;
        for (const User &u : users) accessible.push_back(u.payload());
        peerStores.emplace(scenario, std::move(accessible));
        favourites.emplace(scenario);
        std::map<std::string, std::string> pkids;
        for (const User &u : users) pkids[u.name] = u.pkid;
        devices.emplace(scenario, std::move(pkids));
        std::vector<RemoteAccount> remote;
        for (const User &u : users) remote.push_back({u.name, u.password, u.email, u.secondFactor, u.code});
        registrations.emplace(scenario, std::move(remote), secrets);
        announcements.emplace(scenario);
        support.emplace(scenario, secrets);
        // This store gets the generator, so its tokens have the same form as the others, with
        // their own prefix.
        logAnalyses.emplace(scenario, [] { return randomToken("ct-"); }, secrets);
        supportAgent.emplace(scenario);
    }

    // An entry without "times" answers once, and one without "method" answers any method. "hold"
    // takes precedence over "delay_ms" when answer() uses it.
    static ScriptedAnswer scriptedFrom(const json &s) {
        ScriptedAnswer a;
        a.method = textOf(s, "method");
        a.path = textOf(s, "path");
        a.status = s.value("status", 200);
        a.body = s.value("body", json::object());
        a.delayMs = s.value("delay_ms", 0);
        a.hold = s.value("hold", false);
        a.times = s.value("times", 1);
        if (s.contains("raw_body") && s["raw_body"].is_string()) a.rawBody = s["raw_body"].get<std::string>();
        // nlohmann counts a non-negative number parsed from text as unsigned, but not one built in
        // C++ from a plain int, which is passed over here.
        if (s.contains("body_held_after") && s["body_held_after"].is_number_unsigned())
            a.bodyHeldAfter = s["body_held_after"].get<std::size_t>();
        return a;
    }

    // The vector is filled in the constructor and not changed after it, so the pointer stays good
    // for the server's life. Null when no user has the name.
    const User *userNamed(const std::string &name) const {
        const auto it = std::ranges::find(users, name, &User::name);
        return it == users.end() ? nullptr : &*it;
    }

    // Issues a new login session for the user and gives the reply of a completed login.
    json grant(const User &user) {
        Session s;
        s.user = user.name;
        s.accessToken = randomToken("at-");
        s.refreshToken = randomToken("rt-");
        const auto now = Clock::now();
        s.accessEnds = now + std::chrono::seconds(accessLifetime);
        s.sessionEnds = now + std::chrono::seconds(sessionLifetime);
        secrets.push_back(s.accessToken);
        secrets.push_back(s.refreshToken);
        // May move the whole vector: a Session pointer or iterator taken before grant() must not
        // be used after it.
        sessions.push_back(s);
        return {{"type", "access_token"},
                {"access_token", s.accessToken},
                {"refresh_token", s.refreshToken},
                {"expires_in", accessLifetime},
                {"session_expires_in", sessionLifetime},
                {"user", user.payload()}};
    }

    // Finds a session by its access token, whether or not it is still live; refusal() judges that.
    // The scheme must be "Bearer " in this very spelling. The pointer holds only while the mutex
    // does and until grant() adds a session.
    Session *sessionOfBearer(const std::string &authorization) {
        static constexpr std::string_view kBearer = "Bearer ";
        if (!authorization.starts_with(kBearer)) return nullptr;
        const std::string token = authorization.substr(kBearer.size());
        if (token.empty()) return nullptr;
        const auto it = std::ranges::find(sessions, token, &Session::accessToken);
        return it == sessions.end() ? nullptr : &*it;
    }

    static Reply unauthorized(const std::string &code) {
        return {401, {{"error", "Unauthorized"}, {"error_code", code}}};
    }

    // Why a bearer is refused, or none when its session is live.
    std::optional<Reply> refusal(const Session *s) const {
        // The order decides which code the client sees. A null session has to go first, as the
        // rest reads through it. A reason set on the session goes before any expiry, and the
        // session's end before the access token's: with lifetimes of 3600 s for access and 10 s
        // for the session, a bearer used after 20 s gets "session_expired", since a refresh would
        // not help it.
        if (!s) return unauthorized("invalid_token");
        if (!s->endedBy.empty()) return unauthorized(s->endedBy);
        const auto now = Clock::now();
        if (now >= s->sessionEnds) return unauthorized("session_expired");
        if (now >= s->accessEnds) return unauthorized("token_expired");
        return std::nullopt;
    }

    // Handles both halves of a login. A "type" of "email_code" finishes one that an earlier call
    // left waiting under a secret; any other type starts one with name and password. Depending on
    // the user's second factor, a right password gives a session, a secret for the second half, or
    // a key for secondFactor().
    Reply login(const json &body) {
        const std::string type = textOf(body, "type");
        const User *user = userNamed(textOf(body, "username"));
        if (type == "email_code") {
            const std::string secret = textOf(body, "secret");
            const auto pending = emailSecrets.find(secret);
            if (secret.empty() || pending == emailSecrets.end())
                return {401, {{"error", "Verification expired"}, {"error_code", "invalid_secret"}}};
            const User *owner = userNamed(pending->second);
            // An account with "tfa_check" must send its code twice, as "verificationCode" and as
            // "tfaCode"; one with "email_check" sends only the first.
            const bool tfa = owner && owner->secondFactor == "tfa_check";
            if (!owner || textOf(body, "verificationCode") != owner->code || (tfa && textOf(body, "tfaCode") != owner->code))
                return {401, {{"error", "Wrong verification code"}, {"error_code", "invalid_code"}}};
            // Erased only on success: a wrong code leaves the secret open to another try, and a
            // right one uses it up. `owner` points into the users, not into this entry, so it
            // outlives the erase.
            emailSecrets.erase(pending);
            return {200, grant(*owner)};
        }
        // A sign-in-only account has no password: an empty one must not open it.
        if (!user || user->password.empty() || textOf(body, "password") != user->password)
            return {401, {{"error", "Wrong username or password"}, {"error_code", "invalid_credentials"}}};
        // Told only after the password has matched; a wrong one on a disabled account reads as
        // wrong credentials.
        if (user->status == 0) return {401, {{"error", "Account disabled"}, {"error_code", "account_locked"}}};
        // Both kinds share the reply type and the map of secrets. Only "tfa_type" tells the client
        // that a second code is wanted too.
        if (user->secondFactor == "email_check" || user->secondFactor == "tfa_check") {
            const std::string secret = randomToken("sc-");
            secrets.push_back(secret);
            emailSecrets[secret] = user->name;
            json reply{{"type", "email_check"}, {"secret", secret}, {"user", user->payload()}};
            if (user->secondFactor == "tfa_check") reply["tfa_type"] = "tfa_check";
            return {200, reply};
        }
        // This kind has a map of its own and is finished by secondFactor(), not by a second
        // login().
        if (user->secondFactor == "tfa_required") {
            const std::string key = randomToken("tk-");
            secrets.push_back(key);
            tfaKeys[key] = user->name;
            return {200,
                    {{"tfa_required", true},
                     {"tfa_key", key},
                     {"tfa_methods", json::array({{{"type", "email"}, {"target", user->email}}})},
                     {"tfa_message", "Enter the code sent to you"}}};
        }
        return {200, grant(*user)};
    }

    // Finishes a login that was answered with a "tfa_key". A request without a key looks up an
    // empty string, which the map does not hold, as its keys begin with "tk-". As with the
    // secrets, a wrong code keeps the key and a right one uses it up.
    Reply secondFactor(const json &body) {
        const auto pending = tfaKeys.find(textOf(body, "tfa_key"));
        if (pending == tfaKeys.end()) return {401, {{"error", "Verification expired"}}};
        const User *user = userNamed(pending->second);
        if (!user || textOf(body, "tfa_code") != user->code) return {401, {{"error", "Wrong verification code"}}};
        tfaKeys.erase(pending);
        return {200, grant(*user)};
    }

    // Gives the session a new pair of tokens in place, so a refresh token works once and then
    // reads as "invalid_token". The end of the access token is not looked at, since renewing an
    // expired one is the point; `sessionEnds` is checked and left as it was, so refreshing cannot
    // stretch a session.
    Reply refresh(const json &body) {
        const std::string token = textOf(body, "refresh_token");
        const auto it = std::ranges::find(sessions, token, &Session::refreshToken);
        if (token.empty() || it == sessions.end()) return unauthorized("invalid_token");
        if (!it->endedBy.empty()) return unauthorized(it->endedBy);
        if (Clock::now() >= it->sessionEnds) return unauthorized("session_expired");
        const User *user = userNamed(it->user);
        if (!user) return unauthorized("session_revoked");
        it->accessToken = randomToken("at-");
        it->refreshToken = randomToken("rt-");
        it->accessEnds = Clock::now() + std::chrono::seconds(accessLifetime);
        secrets.push_back(it->accessToken);
        secrets.push_back(it->refreshToken);
        // Whole seconds, cut towards zero: a session of 100 s refreshed after 40.5 s reports 59.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(it->sessionEnds - Clock::now()).count();
        return {200,
                {{"type", "access_token"},
                 {"access_token", it->accessToken},
                 {"refresh_token", it->refreshToken},
                 {"expires_in", accessLifetime},
                 {"session_expires_in", left},
                 {"user", user->payload()}}};
    }

    // Opens a sign-in for an option that at least one user lists, and refuses the others with 400.
    // The code it returns is what signInQuery() polls with and what the authorize page approves.
    Reply signInStart(const json &body, const std::string &host) {
        const std::string option = textOf(body, "op");
        const bool offered = std::ranges::any_of(users, [&](const User &u) {
            return std::ranges::find(u.signInOptions, option) != u.signInOptions.end();
        });
        if (!offered) return {400, {{"error", "No account uses " + option}}};
        const std::string code = randomToken("oc-");
        secrets.push_back(code);
        // With `autoApprove` the entry starts out approved, so the first query completes it and
        // nobody has to open the page.
        signIns[code] = {option, autoApprove};
        // Built on the request's own Host field, so the page is reached by the same name and port
        // as the API.
        return {200, {{"code", code}, {"url", "https://" + host + "/oidc/authorize?code=" + code}}};
    }

    // Polled by the client. A pending code stays for the next poll; an approved one is erased
    // before the session is granted, so it opens only one.
    Reply signInQuery(const json &body) {
        const auto it = signIns.find(textOf(body, "code"));
        if (it == signIns.end()) return {404, {{"error", "No such sign-in"}}};
        if (!it->second.second) return {200, {{"state", "pending"}}};
        // A copy, because the erase below destroys the string it comes from.
        const std::string option = it->second.first;
        signIns.erase(it);
        // When several users list the option, the first in the scenario's order is signed in.
        for (const User &u : users)
            if (std::ranges::find(u.signInOptions, option) != u.signInOptions.end()) return {200, grant(u)};
        return {400, {{"error", "No account uses " + option}}};
    }

    // Runs with the mutex held by answer(), so it may touch all state but must neither lock nor
    // wait. Routes are tried from top to bottom and the first match replies, so a new route must
    // stand above any broader one that would take its path.
    Reply builtIn(const http::request<http::string_body> &req, const std::string &path, const std::string &query,
                  const json &body) {
        // Beast gives an empty string for a field that is absent, and an empty bearer finds no
        // session.
        const std::string host(req[http::field::host]);
        const std::string bearer(req[http::field::authorization]);
        const bool get = req.method() == http::verb::get;
        const bool post = req.method() == http::verb::post;
        if (post && path == "/api/login") return login(body);
        if (post && path == "/api/login/2fa") return secondFactor(body);
        if (post && path == "/api/token/refresh") return refresh(body);
        if (get && path == "/api/session/status") {
            const Session *s = sessionOfBearer(bearer);
            // refusal() also covers a null session, so `s` can be used freely past this line, here
            // and in the routes below.
            if (auto no = refusal(s)) return *no;
            return {200, {{"active", true}}};
        }
        if (get && path == "/api/userInfo") {
            const Session *s = sessionOfBearer(bearer);
            if (auto no = refusal(s)) return *no;
            const User *user = userNamed(s->user);
            if (!user) return unauthorized("session_revoked");
            return {200, {{"code", 1}, {"data", user->payload()}}};
        }
        if (post && path == "/api/logout") {
            // The reply is the same whether or not the bearer was known. The session is marked
            // rather than removed, so its token is later refused with "session_revoked".
            if (Session *s = sessionOfBearer(bearer)) s->endedBy = "session_revoked";
            return {200, json::object()};
        }
        if (get && path == "/api/login-options") return {200, loginOptions};
        if (get && CustomAppPage::serves(path)) {
            // A page opened in a browser sends no Authorization field. The callback turns the
            // token it is given back into a bearer, so that the same session rules decide, and
            // returns the user's name or nothing.
            PageReply page = CustomAppPage::answer(query, [this](const std::string &token) -> std::optional<std::string> {
                const Session *s = sessionOfBearer("Bearer " + token);
                if (refusal(s)) return std::nullopt;
                return s->user;
            });
            return {page.status, json::object(), false, std::move(page.html), "text/html; charset=utf-8"};
        }
        // The support service's report of a portable device's connection: two segments,
        // the customer and the agent, with the device's ID in the query when known.
        if (get && path.starts_with("/api/agentclose/")) {
            const std::string rest = path.substr(std::string_view("/api/agentclose/").size());
            const auto slash = rest.find('/');
            // Exactly two segments, neither empty: "12/ab" passes, while "12", "/ab", "12/" and
            // "12/ab/c" get 404.
            if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size() || rest.find('/', slash + 1) != std::string::npos)
                return {404, {{"error", "Not found"}}};
            return {200, {{"result", "agent released"}}};
        }
        // The stores answer only for the user of a live bearer.
        const auto stored = [&](auto &store) -> Reply {
            const Session *s = sessionOfBearer(bearer);
            if (auto no = refusal(s)) return *no;
            const std::string method(req.method_string());
            // The user is the session's, whatever name the body may carry.
            StoreReply r = store.answer(StoreRequest{method, path, query, body, s->user});
            return {r.status, std::move(r.body), r.emptyBody, std::move(r.rawBody)};
        };
        // A remote user removes a registration without a login; the account's own
        // removal of a device carries its bearer.
        const bool tokenless = req.find(http::field::authorization) == req.end();
        // With an Authorization field the unregister path falls through to the routes below. The
        // other paths served here are answered with or without one.
        if (post && RegistrationStore::serves(path) && (path != "/api/device/remote/unregister" || tokenless)) {
            StoreReply r = registrations->answer(path, body);
            return {r.status, std::move(r.body), r.emptyBody};
        }
        if (post && path == "/api/device/register/check") {
            const Session *s = sessionOfBearer(bearer);
            if (auto no = refusal(s)) return *no;
            // This answer needs two stores: the device store is asked about the user's "remote_id"
            // here and its result handed on.
            StoreReply r = registrations->checkOwn(body, s->user, devices->has(s->user, textOf(body, "remote_id")));
            return {r.status, std::move(r.body), r.emptyBody};
        }
        // The order counts if two stores serve the same path: the earlier one answers.
        if (AnnouncementStore::serves(path)) return stored(*announcements);
        if (LogAnalysisStore::serves(path)) return stored(*logAnalyses);
        if (PeerStores::serves(path)) return stored(*peerStores);
        if (FavouriteStore::serves(path)) return stored(*favourites);
        if (DeviceStore::serves(path)) return stored(*devices);
        if (SupportAgentStore::serves(path)) return stored(*supportAgent);
        if (SupportStore::serves(path)) {
            // These paths ask for no bearer, so there is no session to take a user from.
            static const std::string kNoUser;
            StoreReply r = support->answer(StoreRequest{std::string(req.method_string()), path, query, body, kNoUser},
                                           "https://" + host);
            return {r.status, std::move(r.body), r.emptyBody, std::move(r.rawBody)};
        }
        if (post && path == "/api/oidc/auth") return signInStart(body, host);
        if (post && path == "/api/oidc/auth-query") return signInQuery(body);
        if (get && path == "/oidc/authorize") {
            const std::string prefix = "code=";
            // All that follows "code=" is taken as the code, so a query with a further parameter
            // after it matches no sign-in.
            const auto it = query.starts_with(prefix) ? signIns.find(query.substr(prefix.size())) : signIns.end();
            if (it == signIns.end()) return {404, {{"error", "No such sign-in"}}};
            // Only marks the sign-in; the session is made by the client's next query.
            it->second.second = true;
            return {200, {{"result", "Signed in: return to the application"}}};
        }
        // A path above asked with a method it does not serve.
        static const std::set<std::string, std::less<>> kBuiltInPaths = {
            "/api/login", "/api/login/2fa", "/api/token/refresh", "/api/session/status", "/api/userInfo", "/api/logout",
            "/api/login-options", "/api/oidc/auth", "/api/oidc/auth-query", "/oidc/authorize"};
        // For example, GET on /api/login gives 405, while a path that no route knows gives 404.
        if (kBuiltInPaths.contains(path)) return {405, {{"error", "Method not allowed"}}};
        return {404, {{"error", "Not found"}}};
    }

    // `bodyHeldAfter`: set when the reply's body is to stall after that many bytes.
    asio::awaitable<http::response<http::string_body>> answer(const http::request<http::string_body> &req,
                                                               std::optional<std::size_t> &bodyHeldAfter) {
        const std::string target(req.target());
        const auto mark = target.find('?');
        // Without a '?' `mark` is npos, and substr() then gives the whole target.
        const std::string path = target.substr(0, mark);
        const std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
        const std::string method(req.method_string());
        // Parsed without exceptions. An empty or malformed body becomes an empty object, so
        // handlers meet missing members and not a parse error.
        json body = json::parse(req.body(), nullptr, false);
        if (body.is_discarded()) body = json::object();

        // The custom-app page carries the access token in its query.
        LoggedRequest entry{method, path, 0, {}, req.find(http::field::authorization) != req.end(),
                            CustomAppPage::serves(path) ? CustomAppPage::loggedQuery(query) : query};
        // Only the names of the body's members are logged; their values can be passwords or
        // tokens.
        if (body.is_object())
            for (const auto &[key, value] : body.items()) entry.bodyMembers.push_back(key);

        std::optional<ScriptedAnswer> scriptedAnswer;
        Reply reply;
        std::shared_ptr<asio::steady_timer> wait;
        {
            // One lock covers the search, the countdown and the built-in reply, so script() cannot
            // change the list midway.
            const std::lock_guard lock(mutex);
            const auto it = std::ranges::find_if(scripted, [&](const ScriptedAnswer &a) {
                return a.path == path && (a.method.empty() || a.method == method);
            });
            if (it != scripted.end()) {
                // A copy, because the entry may be erased on the next line and is still needed
                // after the wait.
                scriptedAnswer = *it;
                // With 2 the entry serves two requests: 2 becomes 1, then 1 becomes 0 and it goes.
                // A count of 0 or less is not lowered, so that entry keeps answering.
                if (it->times > 0 && --it->times == 0) scripted.erase(it);
            } else {
                reply = builtIn(req, path, query, body);
            }
            if (scriptedAnswer && (scriptedAnswer->hold || scriptedAnswer->delayMs > 0)) {
                wait = std::make_shared<asio::steady_timer>(io);
                if (scriptedAnswer->hold) {
                    // The latest time there is: only a cancel from release() ends this wait. The
                    // timer is listed under the same lock, so once held() counts it, release() can
                    // find it.
                    wait->expires_at(asio::steady_timer::time_point::max());
                    held.push_back({path, wait});
                } else {
                    wait->expires_after(std::chrono::milliseconds(scriptedAnswer->delayMs));
                }
            }
        }
        if (wait) {
            boost::system::error_code ec;
            // Waits with the mutex free, or every other request and caller would block meanwhile.
            // A cancel arrives as an error in `ec`; it simply means go on, so it is not checked.
            co_await wait->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            const std::lock_guard lock(mutex);
            // Does nothing for a plain delay, whose timer was not listed.
            std::erase_if(held, [&](const Held &h) { return h.timer == wait; });
        }
        if (scriptedAnswer) {
            reply = {scriptedAnswer->status, scriptedAnswer->body, false, scriptedAnswer->rawBody};
            bodyHeldAfter = scriptedAnswer->bodyHeldAfter;
        }

        // The entry is logged only once its wait is over: while a whole reply is held, held()
        // counts it but requests() does not show it yet.
        entry.status = reply.status;
        std::function<void(const LoggedRequest &)> log_to;
        {
            const std::lock_guard lock(mutex);
            log.push_back(entry);
            // Copied so that it can be called with the mutex free; a logger may then use methods
            // that lock, such as requests().
            log_to = logger;
        }
        if (log_to) log_to(entry);

        http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
        res.set(http::field::content_type,
                !reply.contentType.empty() ? reply.contentType : reply.rawBody ? "image/png" : "application/json");
        res.keep_alive(req.keep_alive());
        res.body() = reply.rawBody ? *reply.rawBody : reply.emptyBody ? std::string() : reply.body.dump();
        // Has to come before prepare_payload(), which sets the Content-Length from the body as it
        // then stands. An empty body is left alone, since gzip would turn it into a header and a
        // trailer.
        if (!res.body().empty() && acceptsGzip(req))
            if (auto packed = gzipped(res.body())) {
                res.body() = std::move(*packed);
                res.set(http::field::content_encoding, "gzip");
            }
        res.prepare_payload();
        co_return res;
    }

    // Runs one connection from its handshake through as many requests as the client keeps it open
    // for. It owns the socket, so returning closes the connection.
    asio::awaitable<void> serve(tcp::socket socket) {
        bool failing = false;
        {
            const std::lock_guard lock(mutex);
            // Decided before the handshake and per connection, so a client that reconnects uses up
            // another one.
            if (failHandshakes > 0) {
                --failHandshakes;
                ++failedHandshakes;
                failing = true;
            }
        }
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), failing ? untrusted : tls);
        boost::system::error_code ec;
        beast::get_lowest_layer(stream).expires_after(kHandshakeLimit);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        // A connection chosen to fail ends here even if the client accepted the certificate, so no
        // request is ever read from it.
        if (ec || failing) co_return;
        // Kept across requests: a read may already have taken in the first bytes of the next one.
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> req;
            beast::get_lowest_layer(stream).expires_after(kIdleLimit);
            co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // A held or delayed answer may outlast the idle limit, so the deadline is off until
            // there is something to write.
            beast::get_lowest_layer(stream).expires_never();
            std::optional<std::size_t> bodyHeldAfter;
            auto res = co_await answer(req, bodyHeldAfter);
            if (bodyHeldAfter) {
                // The whole message as text: its head and the first bytes of the body go
                // now, the rest only once the test lets it go.
                std::ostringstream whole;
                whole << res;
                const std::string text = whole.str();
                // find() gives the start of the blank line and 4 steps over it: with a head of 120
                // bytes in all and a count of 10, the cut is at 116 + 4 + 10 = 130. The count is
                // of the body as sent, after any compression. A count past the end is held to the
                // text's size; all of it then goes at once, and the wait below still follows.
                const std::size_t cut = std::min(text.size(), text.find("\r\n\r\n") + 4 + *bodyHeldAfter);
                co_await asio::async_write(stream, asio::buffer(text.data(), cut), asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
                // Without the query, as release() and held() compare paths.
                const std::string path(req.target().substr(0, req.target().find('?')));
                auto wait = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
                {
                    const std::lock_guard lock(mutex);
                    held.push_back({path, wait});
                }
                // The cancel leaves its error in `ec`; the write below sets it anew before it is
                // read.
                co_await wait->async_wait(asio::redirect_error(asio::use_awaitable, ec));
                {
                    const std::lock_guard lock(mutex);
                    std::erase_if(held, [&](const Held &h) { return h.timer == wait; });
                }
                beast::get_lowest_layer(stream).expires_after(kIdleLimit);
                co_await asio::async_write(stream, asio::buffer(text.data() + cut, text.size() - cut),
                                           asio::redirect_error(asio::use_awaitable, ec));
                // The client gave up on it, or its reading goes on as on any connection.
                if (ec || !res.keep_alive()) break;
                continue;
            }
            beast::get_lowest_layer(stream).expires_after(kIdleLimit);
            co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
            if (ec || !res.keep_alive()) break;
        }
        // Reached when a reply ended the connection or could not be written. The result is not
        // read, as the connection is over either way.
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    }

    // Takes connections for as long as the loop runs. An aborted accept means the acceptor was
    // closed or cancelled and ends it; any other error concerns one attempt, and the next is
    // awaited.
    asio::awaitable<void> accept() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (ec == asio::error::operation_aborted) co_return;
                continue;
            }
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }
};

AccountServer::AccountServer(json scenario) : m_impl(std::make_unique<Impl>(scenario)) {}

// Joins the thread before `m_impl` goes, since the coroutines on it use its members.
AccountServer::~AccountServer() { stop(); }

// Loads both certificates, binds the loopback address and returns the port in use, which for port
// 0 is the one the system chose. Each step runs only while `ec` is clear, so the message returned
// is that of the first failure.
std::expected<std::uint16_t, std::string> AccountServer::listen(const Certificates &certificates, std::uint16_t port) {
    boost::system::error_code ec;
    auto &tls = m_impl->tls;
    tls.use_certificate_chain(asio::buffer(certificates.certPem), ec);
    if (!ec) tls.use_private_key(asio::buffer(certificates.keyPem), asio::ssl::context::pem, ec);
    if (ec) return std::unexpected("server certificate: " + ec.message());
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    const auto stranger = makeTestCertificates();
    if (!stranger) return std::unexpected("untrusted certificate: " + stranger.error());
    m_impl->untrusted.use_certificate_chain(asio::buffer(stranger->certPem), ec);
    if (!ec) m_impl->untrusted.use_private_key(asio::buffer(stranger->keyPem), asio::ssl::context::pem, ec);
    if (ec) return std::unexpected("untrusted certificate: " + ec.message());
    tcp::acceptor acceptor(m_impl->io);
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(at.protocol(), ec);
    // Lets a server started again take its port while connections of the former one still linger
    // in TIME_WAIT.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    // Read before the move below, which takes the socket away from this acceptor.
    const std::uint16_t bound = acceptor.local_endpoint().port();
    m_impl->acceptor.emplace(std::move(acceptor));
    // Only queued here: until the loop runs, connecting clients wait in the system's backlog.
    asio::co_spawn(m_impl->io, m_impl->accept(), asio::detached);
    return bound;
}

// Blocks the calling thread until stop(); the pending accept keeps the loop from running out of
// work.
void AccountServer::run() { m_impl->io.run(); }

// Use this or run(), not both: the coroutines and timers count on a single thread. Without a
// listen() before it the loop has no work and the thread ends at once.
void AccountServer::runInBackground() {
    m_impl->thread = std::thread([this] { m_impl->io.run(); });
}

// Stops the loop first, or the join would wait for ever; replies still held are never sent. A
// second call finds nothing to join. It must not be called from the request logger, which runs on
// the server's thread, as a thread cannot join itself.
void AccountServer::stop() {
    m_impl->io.stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

// The logger is called on the thread that runs the loop, and that thread serves nothing else until
// it returns.
void AccountServer::setRequestLogger(std::function<void(const LoggedRequest &)> logger) {
    const std::lock_guard lock(m_impl->mutex);
    m_impl->logger = std::move(logger);
}

// Goes to the end of the list, so an earlier entry for the same path and method is used up first.
void AccountServer::script(ScriptedAnswer answer) {
    const std::lock_guard lock(m_impl->mutex);
    m_impl->scripted.push_back(std::move(answer));
}

// Lets go what is held for the path at this moment, whole replies and stalled bodies alike; a
// request that arrives later is held anew. The timers are gathered under the lock and cancelled by
// posted handlers, so the replies go out some time after this returns.
void AccountServer::release(const std::string &path) {
    std::vector<std::shared_ptr<asio::steady_timer>> timers;
    {
        const std::lock_guard lock(m_impl->mutex);
        for (const Held &h : m_impl->held)
            if (h.path == path) timers.push_back(h.timer);
    }
    // Timers belong to the server's thread: cancel them there.
    for (auto &timer : timers) asio::post(m_impl->io, [timer] { timer->cancel(); });
}

// The waiting coroutine takes its own entry off once it wakes, so this may still count a reply
// just after release().
int AccountServer::held(const std::string &path) const {
    const std::lock_guard lock(m_impl->mutex);
    return static_cast<int>(std::ranges::count(m_impl->held, path, &Held::path));
}

// A copy, as the server's thread may add to the log once the lock is let go.
std::vector<LoggedRequest> AccountServer::requests() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->log;
}

// Compares the path without its query and the method as sent, such as "GET".
int AccountServer::count(const std::string &method, const std::string &path) const {
    const std::lock_guard lock(m_impl->mutex);
    return static_cast<int>(std::ranges::count_if(
        m_impl->log, [&](const LoggedRequest &r) { return r.method == method && r.path == path; }));
}

// Joins the codes the support-agent store has issued, which it keeps itself, to those gathered
// here.
std::vector<std::string> AccountServer::secrets() const {
    const std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> all = m_impl->secrets;
    const std::vector<std::string> &codes = m_impl->supportAgent->issued();
    all.insert(all.end(), codes.begin(), codes.end());
    return all;
}

void AccountServer::stepSupportStages() {
    const std::lock_guard lock(m_impl->mutex);
    m_impl->supportAgent->step();
}

int AccountServer::supportStageIntervalMs() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->supportAgent->stageIntervalMs();
}

// Sets the number and does not add to it: what was left of an earlier call is replaced, and 0 ends
// the failures.
void AccountServer::failHandshakes(int count) {
    const std::lock_guard lock(m_impl->mutex);
    m_impl->failHandshakes = count;
}

// The total over the server's life; failHandshakes() does not reset it.
int AccountServer::failedHandshakes() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->failedHandshakes;
}

std::map<std::string, std::string> AccountServer::supportLinks() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->support->links();
}

// Clients get the reason as the error_code of their 401, in place of any reason set before. It
// must not be empty, since an empty one marks a session as accepted. Sessions opened afterwards
// are not touched.
void AccountServer::revokeSessions(const std::string &reason) {
    const std::lock_guard lock(m_impl->mutex);
    for (Session &s : m_impl->sessions) s.endedBy = reason;
}

}  // namespace account_server

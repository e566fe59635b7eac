// Test control surface of the core stand-in. Tests that link the stand-in use it in
// process; an out-of-process run gets the same canned replies from the scenario file
// named by HARBINET_CORE_SCENARIO (see `loadScenario`). All functions are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#define CORE_API __attribute__((visibility("default")))

namespace core::control {

// What an operation answers instead of its plain answer. Values use the JSON forms of
// `core::buildMessage` ({"$int32_list": [...]}, {"$kind": n}).
struct CORE_API Reply {
    enum class Kind { Value, Error, Raw };
    Kind kind = Kind::Value;
    nlohmann::json value;    // Value: the result; Raw: the whole message, sent as it is
    std::string code;        // Error
    std::string message;     // Error
    nlohmann::json details;  // Error
    int delayMs = 0;         // async and stream answers are posted this much later

    static Reply ofValue(nlohmann::json value, int delayMs = 0);
    static Reply ofError(std::string code, std::string message, nlohmann::json details = nullptr);
    static Reply ofRaw(nlohmann::json message);
};

// One call of an entry, with its arguments decoded in argument order (session ids as
// their UUID text, texts as texts, lists as arrays).
struct Call {
    std::string operation;
    nlohmann::json args;
};

// An open event stream: the operation that opened it, its key (the global stream's name
// or the session id) and the App port it posts to.
struct Stream {
    std::string operation;
    std::string key;
    int64_t port = 0;
};

// Forgets replies, journal, counters, streams and frames. Answers still queued are dropped.
CORE_API void reset();
// The account requests whose outcome (an answer or a failure) is in and not yet polled:
// a test that steps App's polling clock moves it only then.
CORE_API int httpOutcomesWaiting();
// Waits for the account requests under way to end and forgets every outcome; a test
// calls it before its process ends, which would tear TLS down under a running request.
CORE_API void finishAccountRequests();
CORE_API void setReply(const std::string &operation, Reply reply);
CORE_API std::vector<Call> journal();
CORE_API std::vector<std::string> journalOperations();
CORE_API int freedSyncReturns();
CORE_API int nextRgbaCalls();
CORE_API std::vector<Stream> streams();

// Posts [0, text] to every open global stream, or only to the one of that name.
CORE_API void emitGlobal(const std::string &text, const std::string &name = {});
// Posts [0, item] to the session's stream; item is [0, text], [1, display] or [2, display, gpu].
CORE_API void emitSession(const std::string &sessionId, const nlohmann::json &item);
// The same, and `taken` runs once App has handled every copy posted (or dropped them
// unhandled), at once when none was posted; on any thread, App's included.
CORE_API void emitSessionWithReceipt(const std::string &sessionId, const nlohmann::json &item, std::function<void()> taken);
// Posts a message as it is to every stream of the operation (and key, when given).
CORE_API void postToStreams(const std::string &operation, const nlohmann::json &message, const std::string &key = {});
// Ends every stream of the operation (and key) with [2].
CORE_API void endStreams(const std::string &operation, const std::string &key = {});

// The frame `session_get_rgba` gives for the session and display, kept unchanged until
// replaced. Returns the address App must see, so a test can tell a view from a copy.
CORE_API const uint8_t *setFrame(const std::string &sessionId, int32_t display, std::vector<uint8_t> bytes);

// Scenario file form: {"replies": {operation: reply}, "stream_items": {operation: [item,
// ...]} (posted when a stream of that operation opens), "journal_file": path (every
// call appended as one JSON line), "simulated_peers": {id or "*" (any 9-digit ID):
// description} (see simulated_peer.h), "plugins": [plug-in record, ...] (see
// answers/plugins.cpp)}. A reply is {"value": v} | {"error": {"code",
// "message", "details"}} | {"raw": message}, each with an optional "delay_ms".
CORE_API std::optional<std::string> loadScenario(const nlohmann::json &scenario);
CORE_API std::optional<Reply> parseReply(const nlohmann::json &reply);

// How ID changes go from now on: after a change the status poll answers " " (in
// progress) `inProgressPolls` times, then the verdict ("" taken, any other text the
// refusal), which stands in for the service's answer and changes nothing; without a
// verdict the change goes to the service as usual and its outcome follows the polls.
CORE_API void steerIdChange(int inProgressPolls, std::optional<std::string> verdict = std::nullopt);

// The six-digit time-based code of a base32 secret at a Unix time (30-second steps,
// HMAC-SHA1), as an authenticator shows it; `main_verify2fa` takes the codes of the
// current step and of the steps beside it. Empty for a secret that is not base32.
CORE_API std::string totpCode(const std::string &base32Secret, std::int64_t unixSeconds);

}  // namespace core::control

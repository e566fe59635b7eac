// The core stand-in's control surface and call runners over its control state
// (control_state.h).
#include "platform/core/control.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/core/calls.h"
#include "platform/core/control_state.h"
#include "platform/core/library.h"
#include "platform/core/messages.h"
#include "platform/core/stand_in.h"

namespace core {

namespace {

using control::Reply;
using nlohmann::json;

std::optional<std::string> applyScenario(ControlState &s, const json &scenario);

ControlState &state() { return Library::process().control(); }

// Builds a runtime message from the JSON and hands it to the post function. False means either
// that there is no post function yet or that the post was refused; queueStreamPost treats both as
// a closed stream.
bool postMessage(int64_t port, const json &message) {
    const NativePostFn post = postFunction();
    if (!post) return false;
    NativeMessage *native = buildMessage(message);
    const bool queued = post(port, native);
    freeMessage(native);  // the runtime copied what it queued
    return queued;
}

// Gives the asynchronous wire form: a value 5 becomes [0, 5], an error becomes [1, code, message,
// details], and a raw reply goes out as it stands. answerSync builds a different form.
json replyMessage(const Reply &reply) {
    switch (reply.kind) {
    case Reply::Kind::Value: return json::array({0, reply.value});
    case Reply::Kind::Error: return json::array({1, reply.code, reply.message, reply.details});
    case Reply::Kind::Raw: break;
    }
    return reply.value;
}

// Takes the state lock itself, so a caller must not hold it: std::mutex is not recursive.
void forgetPort(int64_t port) {
    ControlState &s = state();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.streams, [port](const control::Stream &stream) { return stream.port == port; });
}

// A stream post that App refuses means nobody listens any more: stop posting there.
void queueStreamPost(int64_t port, json message, int delayMs = 0) {
    ControlState &s = state();
    uint64_t generation;
    {
        // The generation is noted when the post is queued and compared when it runs. A reset() in
        // between makes the two differ, and the post is dropped.
        std::lock_guard lock(s.mutex);
        generation = s.generation;
    }
    s.worker.push(delayMs, [port, message = std::move(message), generation] {
        {
            std::lock_guard lock(state().mutex);
            if (state().generation != generation) return;
        }
        // The lock is released before this line because forgetPort takes the same mutex.
        if (!postMessage(port, message)) forgetPort(port);
    });
}

// An empty key matches every stream of the operation. The ports come back as a copy, so callers
// can go on to call forgetPort without holding the lock or walking a list that changes under them.
std::vector<int64_t> streamPorts(const std::string &operation, const std::string &key) {
    ControlState &s = state();
    std::lock_guard lock(s.mutex);
    std::vector<int64_t> ports;
    for (const auto &stream : s.streams)
        if (stream.operation == operation && (key.empty() || stream.key == key)) ports.push_back(stream.port);
    return ports;
}

// Returns a copy, so the canned reply stays in place for later calls of the operation until it is
// replaced or reset.
std::optional<Reply> cannedReply(const std::string &operation) {
    ControlState &s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.replies.find(operation);
    if (it == s.replies.end()) return std::nullopt;
    return it->second;
}

// Shared path of the byte buffer takers. The read function must copy what it needs, since the
// buffer is freed right after it; a null buffer skips both steps and gives JSON null.
json takeBuffer(wire_uint_8_list *list, const std::function<json(const uint8_t *, int32_t)> &read) {
    if (!list) return nullptr;
    json out = read(list->ptr, list->len);
    freeBytes(list);
    return out;
}

// Checks and parses everything before taking the lock, so when an error text comes back nothing of
// the scenario has been stored. Success is nullopt.
std::optional<std::string> applyScenario(ControlState &s, const json &scenario) {
    if (!scenario.is_object()) return "a scenario is a JSON object";
    const json cannedReplies = scenario.value("replies", json::object());
    const json streamItems = scenario.value("stream_items", json::object());
    const json peers = scenario.value("simulated_peers", json::object());
    if (!peers.is_object()) return "simulated_peers is not an object of peer descriptions";
    for (const auto &[id, description] : peers.items())
        if (!description.is_object()) return "simulated peer " + id + " is not described by an object";
    const json plugins = scenario.value("plugins", json::array());
    if (!plugins.is_array()) return "plugins is not a list of plug-in records";
    for (const json &plugin : plugins)
        if (!plugin.is_object()) return "a plug-in is not described by an object";
    std::map<std::string, Reply> replies;
    for (const auto &[operation, reply] : cannedReplies.items()) {
        auto parsed = control::parseReply(reply);
        if (!parsed) return "reply of " + operation + " is not {value}, {error} or {raw}";
        replies.insert_or_assign(operation, std::move(*parsed));
    }
    std::map<std::string, std::vector<json>> items;
    for (const auto &[operation, list] : streamItems.items()) {
        if (!list.is_array()) return "stream_items of " + operation + " is not a list";
        items[operation] = list.get<std::vector<json>>();
    }
    std::lock_guard lock(s.mutex);
    // Replies, stream items and peers are merged by key: entries this scenario does not name keep
    // what they had, and a named operation's item list is replaced as a whole.
    for (auto &[operation, reply] : replies) s.replies.insert_or_assign(operation, std::move(reply));
    for (auto &[operation, list] : items) s.streamItems[operation] = std::move(list);
    // Not merged like the entries above: a scenario without journal_file turns the journal file
    // off.
    s.journalFile = scenario.value("journal_file", "");
    for (const auto &[id, description] : peers.items()) s.simulatedPeers[id] = description;
    // A scenario without this key keeps the earlier plug-ins, while an explicit empty list clears
    // them.
    if (scenario.contains("plugins")) s.plugins = plugins;
    return std::nullopt;
}

}  // namespace

// An unset or empty variable means no scenario. A scenario that is refused is reported on stderr,
// and the run goes on without it.
void loadScenarioFromEnvironment(ControlState &s) {
    const char *path = std::getenv("HARBINET_CORE_SCENARIO");
    if (!path || !*path) return;
    std::ifstream in(path);
    // With exceptions switched off, a file that cannot be opened and one that cannot be parsed
    // both give a discarded value, hence the one message for both.
    const json scenario = json::parse(in, nullptr, false);
    if (scenario.is_discarded()) std::fprintf(stderr, "core: scenario %s is not JSON\n", path);
    else if (auto error = applyScenario(s, scenario)) std::fprintf(stderr, "core: scenario %s: %s\n", path, error->c_str());
}

// The journal file outlives the run: a credential command keeps only its name there, and
// a PIN, a proxy password or a chat text (it may carry a job's collection token) does not
// go there at all.
json fileForm(const std::string &operation, json args) {
    constexpr std::string_view kCredentialCommands[] = {"credential-permanent:set:", "credential-permanent:check:",
                                                        "credential-users:set:"};
    // Each pair is an operation and the position, counted from 0, of the argument to withhold. An
    // operation that gains a secret argument, or whose arguments move, needs its entry here
    // changed too.
    constexpr std::pair<std::string_view, std::size_t> kSecretArgs[] = {
        {"main_set_unlock_pin", 0}, {"main_set_socks", 2}, {"session_send_chat", 1}};
    if (!args.is_array()) return args;
    // A prefix match, so operations whose names merely begin with main_get_common are covered as
    // well.
    if (operation.starts_with("main_get_common") && !args.empty() && args[0].is_string()) {
        const std::string command = args[0].get<std::string>();
        // The matched prefix replaces the whole command: "credential-permanent:set:abc" is written
        // as "credential-permanent:set:".
        for (std::string_view prefix : kCredentialCommands)
            if (command.starts_with(prefix)) args[0] = std::string(prefix);
    }
    for (const auto &[name, index] : kSecretArgs)
        if (operation == name && index < args.size()) args[index] = "(not kept)";
    return args;
}

// Only the copy for the file goes through fileForm; the journal in memory keeps the full arguments
// for tests to compare. One lock covers both, so the two records keep the same order.
void journalCall(const std::string &operation, json args) {
    ControlState &s = state();
    std::lock_guard lock(s.mutex);
    if (!s.journalFile.empty()) {
        // The stream closes at the end of this block, which flushes the line before the call goes
        // on to its answer.
        std::ofstream out(s.journalFile, std::ios::app);
        out << json{{"operation", operation}, {"args", fileForm(operation, args)}}.dump() << '\n';
    }
    s.journal.push_back({operation, std::move(args)});
}

// The length comes from the buffer, so no terminator is needed and zero bytes inside the text are
// kept.
json takeString(wire_uint_8_list *list) {
    return takeBuffer(list, [](const uint8_t *bytes, int32_t len) {
        return json(std::string(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(len)));
    });
}

// Gives a JSON array of numbers, not a JSON binary value: the bytes 1 and 255 read as [1, 255].
json takeBytes(wire_uint_8_list *list) {
    return takeBuffer(list, [](const uint8_t *bytes, int32_t len) { return json(std::vector<uint8_t>(bytes, bytes + len)); });
}

// A buffer of the wrong length yields a text saying so in place of the id, and is freed all the
// same.
json takeSessionId(wire_uint_8_list *list) {
    return takeBuffer(list, [](const uint8_t *bytes, int32_t len) -> json {
        if (len != 16) return "invalid session id of " + std::to_string(len) + " bytes";
        static constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        for (int32_t i = 0; i < len; ++i) {
            // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit groups of a UUID.
            if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
            // High half first: the byte 0xA7 becomes "a7".
            text += kHex[bytes[i] >> 4];
            text += kHex[bytes[i] & 0xf];
        }
        return text;
    });
}

json takeStrings(wire_StringList *list) {
    if (!list) return nullptr;
    json out = json::array();
    for (int32_t i = 0; i < list->len; ++i) {
        out.push_back(takeString(list->ptr[i]));
        // takeString has just freed this element, so the slot is cleared to leave no dangling
        // pointer in the list given to freeStrings.
        list->ptr[i] = nullptr;
    }
    freeStrings(list);
    return out;
}

json takeInts(wire_int_32_list *list) {
    if (!list) return nullptr;
    // The numbers are copied into the JSON here, before the buffer goes.
    json out = std::vector<int32_t>(list->ptr, list->ptr + list->len);
    freeInts(list);
    return out;
}

void answerAsync(int64_t port, const std::string &operation, json args, json plainAnswer) {
    answerAsync(port, operation, std::move(args), Reply::ofValue(std::move(plainAnswer)));
}

// A canned reply wins over ownReply. The message is built now and the worker posts it after the
// reply's delay, unless reset() has run by then.
void answerAsync(int64_t port, const std::string &operation, json args, Reply ownReply) {
    // Journaled before the answer is queued, so a test that has seen the answer also finds the
    // call in journal().
    journalCall(operation, std::move(args));
    const Reply reply = cannedReply(operation).value_or(std::move(ownReply));
    ControlState &s = state();
    uint64_t generation;
    {
        std::lock_guard lock(s.mutex);
        generation = s.generation;
    }
    s.worker.push(reply.delayMs, [port, message = replyMessage(reply), generation] {
        {
            std::lock_guard lock(state().mutex);
            if (state().generation != generation) return;
        }
        // A refused post needs no clean-up here: this port gets a single answer and was not added
        // to the stream list.
        postMessage(port, message);
    });
}

WireSyncReturn answerSync(const std::string &operation, json args, json plainAnswer) {
    return answerSync(operation, std::move(args), Reply::ofValue(std::move(plainAnswer)));
}

// Runs on the caller's thread and ignores the reply's delayMs. The built message is not freed here
// but passes to the caller.
WireSyncReturn answerSync(const std::string &operation, json args, Reply ownReply) {
    journalCall(operation, std::move(args));
    const Reply reply = cannedReply(operation).value_or(std::move(ownReply));
    switch (reply.kind) {
    // The flag comes second in the synchronous form: a value 5 becomes [5, true]. An error keeps
    // only its message, so its code and details do not reach the caller.
    case Reply::Kind::Value: return buildMessage(json::array({reply.value, true}));
    case Reply::Kind::Error: return buildMessage(json::array({reply.message, false}));
    case Reply::Kind::Raw: break;
    }
    return buildMessage(reply.value);
}

void openStream(int64_t port, const std::string &operation, json args, std::string key) {
    journalCall(operation, std::move(args));
    ControlState &s = state();
    std::vector<json> items;
    {
        std::lock_guard lock(s.mutex);
        s.streams.push_back({operation, std::move(key), port});
        // Copied out under the lock, because cannedReply and queueStreamPost below lock the same
        // mutex themselves.
        if (const auto it = s.streamItems.find(operation); it != s.streamItems.end()) items = it->second;
    }
    // The delay applies to this reply alone: with a delay of 100 ms, the items queued below
    // without one fall due first.
    if (const auto reply = cannedReply(operation)) queueStreamPost(port, replyMessage(*reply), reply->delayMs);
    for (json &item : items) queueStreamPost(port, json::array({0, std::move(item)}));
}

// Looks the id up exactly as given; an entry under "*" is found only by asking for "*".
std::optional<json> scenarioPeer(const std::string &id) {
    ControlState &s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.simulatedPeers.find(id);
    if (it == s.simulatedPeers.end()) return std::nullopt;
    return *it;
}

json scenarioPlugins() {
    ControlState &s = state();
    std::lock_guard lock(s.mutex);
    return s.plugins;
}

const uint8_t *frameData(const std::string &sessionId, int32_t display) {
    SimulatedPeers &peers = StandIn::instance().peers();
    // While the session is open among the simulated peers its frames come from there alone, and
    // one stored by setFrame is not consulted.
    if (peers.isOpen(sessionId)) return peers.frameData(sessionId, display);
    ControlState &s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.frames.find({sessionId, display});
    // An empty frame reads as null, like one never set. The pointer is used after the lock is
    // gone: adding other frames does not move the bytes, but replacing this frame or calling
    // reset() ends its validity.
    return it == s.frames.end() || it->second.empty() ? nullptr : it->second.data();
}

// Falls back to the stored frame only when the simulated peers give no size. A frame that was
// never set has size 0, matching the null from frameData.
std::size_t frameSize(const std::string &sessionId, int32_t display) {
    if (const auto size = StandIn::instance().peers().frameSize(sessionId, display)) return *size;
    ControlState &s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.frames.find({sessionId, display});
    return it == s.frames.end() ? 0 : it->second.size();
}

void noteFrameReturned() {
    std::lock_guard lock(state().mutex);
    ++state().nextRgbaCalls;
}

void noteSyncReturnFreed() {
    std::lock_guard lock(state().mutex);
    ++state().freedSyncReturns;
}

namespace control {

// The braces fill Reply's fields in declaration order, so a change of that order in control.h must
// be followed in these three makers.
Reply Reply::ofValue(json value, int delayMs) { return {Kind::Value, std::move(value), {}, {}, nullptr, delayMs}; }

Reply Reply::ofError(std::string code, std::string message, json details) {
    return {Kind::Error, nullptr, std::move(code), std::move(message), std::move(details), 0};
}

Reply Reply::ofRaw(json message) { return {Kind::Raw, std::move(message), {}, {}, nullptr, 0}; }

// Clears what a scenario had set as well, and does not load the scenario file again.
void reset() {
    ControlState &s = state();
    std::lock_guard lock(s.mutex);
    s.replies.clear();
    s.journal.clear();
    s.freedSyncReturns = 0;
    s.nextRgbaCalls = 0;
    s.streams.clear();
    s.frames.clear();
    s.streamItems.clear();
    s.journalFile.clear();
    s.simulatedPeers = json::object();
    s.plugins = json::array();
    s.idChange = {};
    // The worker's queue is not emptied; tasks queued under the old number find the mismatch when
    // they fall due and return without posting.
    ++s.generation;
}

// Affects later calls only: an answer already queued carries its own finished message.
void setReply(const std::string &operation, Reply reply) {
    std::lock_guard lock(state().mutex);
    state().replies.insert_or_assign(operation, std::move(reply));
}

// Returns a copy, so a test can walk it while other threads go on journaling.
std::vector<Call> journal() {
    std::lock_guard lock(state().mutex);
    return state().journal;
}

std::vector<std::string> journalOperations() {
    std::vector<std::string> names;
    for (const Call &call : journal()) names.push_back(call.operation);
    return names;
}

int freedSyncReturns() {
    std::lock_guard lock(state().mutex);
    return state().freedSyncReturns;
}

int nextRgbaCalls() {
    std::lock_guard lock(state().mutex);
    return state().nextRgbaCalls;
}

std::vector<Stream> streams() {
    std::lock_guard lock(state().mutex);
    return state().streams;
}

void emitGlobal(const std::string &text, const std::string &name) {
    postToStreams("start_global_event_stream", json::array({0, text}), name);
}

void emitSession(const std::string &sessionId, const json &item) {
    // A session's stream is listed under whichever operation opened it, so both names are tried.
    // An empty sessionId would match every session's stream.
    for (const char *operation : {"session_start", "session_start_with_displays"})
        postToStreams(operation, json::array({0, item}), sessionId);
}

namespace {

// Runs its callback once the last of its holds is let go.
struct Receipt {
    // Runs from the destructor, so the shared_ptr count does the bookkeeping and no copies need
    // counting. It may be empty, hence the check.
    std::function<void()> taken;
    ~Receipt() {
        if (taken) taken();
    }
};

// One hold of a receipt, handed to App as empty external data: the runtime lets go of it
// when App's stream has handled the message, or when the message is dropped unhandled.
struct ReceiptHold {
    std::shared_ptr<Receipt> receipt;
    // Lets postWithReceipt see, after a refused post, whether releaseHold has already run.
    std::atomic<bool> released{false};
};

// Serves as the finalizer of the external data, and postWithReceipt calls it directly for a
// refused message. The peer is a shared_ptr on the heap, which must be deleted exactly once.
void releaseHold(void *, void *peer) {
    auto *hold = static_cast<std::shared_ptr<ReceiptHold> *>(peer);
    (*hold)->released = true;
    // The flag is set before this because the delete may destroy the hold itself.
    delete hold;
}

// [0, item + hold], the hold at the item's end, where App's reader of an item looks no further.
void postWithReceipt(int64_t port, const json &item, std::shared_ptr<Receipt> receipt) {
    const NativePostFn post = postFunction();
    // Returning lets go of this receipt, so taken can still run although nothing was posted.
    if (!post) return;
    json held = item;
    // A placeholder: it makes buildMessage create a last node, which is rewritten below as
    // external data.
    held.push_back(nullptr);
    NativeMessage *native = buildMessage(json::array({0, held}));
    auto hold = std::make_shared<ReceiptHold>();
    hold->receipt = std::move(receipt);
    // Index 1 steps past the leading 0 to the item. For an item [1, 0] held has three elements,
    // and index 2 is the placeholder.
    NativeMessage *last = native->value.as_array.values[1]->value.as_array.values[held.size() - 1];
    last->kind = kNativeExternalTypedData;
    // The data is empty; only the finalizer matters. The peer is a second shared_ptr, so the local
    // one keeps the flag readable even after the finalizer has run.
    last->value.as_external_typed_data = {kTypedUint8, 0, nullptr, new std::shared_ptr<ReceiptHold>(hold), &releaseHold};
    // Read out now, because native is freed before the peer may be needed.
    void *peer = last->value.as_external_typed_data.peer;
    const bool queued = post(port, native);
    freeMessage(native);
    // Without the flag, a refused message could have its peer deleted twice, or never, which would
    // keep taken from running.
    if (!queued && !hold->released) releaseHold(nullptr, peer);
    if (!queued) forgetPort(port);
}

}  // namespace

void emitSessionWithReceipt(const std::string &sessionId, const json &item, std::function<void()> taken) {
    // Each queued task holds a copy of this pointer. When no stream matches, the local one is the
    // last, and taken runs as this function returns.
    auto receipt = std::make_shared<Receipt>();
    receipt->taken = std::move(taken);
    ControlState &s = state();
    uint64_t generation;
    {
        std::lock_guard lock(s.mutex);
        generation = s.generation;
    }
    for (const char *operation : {"session_start", "session_start_with_displays"})
        for (const int64_t port : streamPorts(operation, sessionId))
            s.worker.push(0, [port, item, receipt, generation] {
                {
                    std::lock_guard lock(state().mutex);
                    // A task dropped here still lets go of its receipt when it is destroyed, so a
                    // reset() does not keep taken from running.
                    if (state().generation != generation) return;
                }
                postWithReceipt(port, item, receipt);
            });
}

void postToStreams(const std::string &operation, const json &message, const std::string &key) {
    for (const int64_t port : streamPorts(operation, key)) queueStreamPost(port, message);
}

void endStreams(const std::string &operation, const std::string &key) {
    for (const int64_t port : streamPorts(operation, key)) {
        // The end message is queued for the worker while the port is forgotten at once, so later
        // emits no longer find this stream.
        queueStreamPost(port, json::array({2}));
        forgetPort(port);
    }
}

const uint8_t *setFrame(const std::string &sessionId, int32_t display, std::vector<uint8_t> bytes) {
    std::lock_guard lock(state().mutex);
    auto &frame = state().frames[{sessionId, display}];
    // The move takes over the caller's buffer, and frameData later returns this same address for a
    // session that is not open among the simulated peers.
    frame = std::move(bytes);
    return frame.data();
}

// Looks for value, then raw, then error, so an object with several of them counts as the first
// found. One with none of them is no reply.
std::optional<Reply> parseReply(const json &reply) {
    if (!reply.is_object()) return std::nullopt;
    const int delayMs = reply.value("delay_ms", 0);
    // Tests for the key and not its content, so {"value": null} is a valid reply that answers
    // null.
    if (reply.contains("value")) return Reply::ofValue(reply["value"], delayMs);
    if (reply.contains("raw")) {
        Reply raw = Reply::ofRaw(reply["raw"]);
        raw.delayMs = delayMs;
        return raw;
    }
    if (reply.contains("error") && reply["error"].is_object()) {
        const json &error = reply["error"];
        // Missing fields are filled in: empty texts for code and message, null for details.
        Reply failed = Reply::ofError(error.value("code", ""), error.value("message", ""), error.value("details", json()));
        failed.delayMs = delayMs;
        return failed;
    }
    return std::nullopt;
}

std::optional<std::string> loadScenario(const json &scenario) { return applyScenario(state(), scenario); }

std::string totpCode(const std::string &base32Secret, std::int64_t unixSeconds) {
    constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::vector<unsigned char> key;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : base32Secret) {
        const auto at = kBase32.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        // One character outside the alphabet, a space or '=' included, makes the whole result
        // empty; lower case is accepted.
        if (at == std::string_view::npos) return {};
        // Collects five bits per character and takes out a byte once eight are there. For "ME" the
        // values 12 and 4 give 388 in ten bits; shifting out the spare two leaves 97, the byte
        // 'a'. Older bits may run off the top, since they have already been used.
        buffer = (buffer << 5) | static_cast<unsigned>(at);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            key.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
        }
    }
    // Spare bits at the end are dropped, so a single character gives no key byte and no code.
    if (key.empty() || unixSeconds < 0) return {};
    // Seconds 0 to 29 share counter 0, and 30 to 59 share counter 1.
    std::uint64_t counter = static_cast<std::uint64_t>(unixSeconds) / 30;
    unsigned char message[8];
    // Fills the array from its end, most significant byte first: counter 1 becomes seven zero
    // bytes and then a 1.
    for (int i = 7; i >= 0; --i, counter >>= 8) message[i] = static_cast<unsigned char>(counter & 0xFF);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message, sizeof message, digest, &length) || length < 20) return {};
    // The low four bits of the last byte pick an offset of 0 to 15, so the four bytes read from
    // there end at index 18 at most, within the 20 required above.
    const unsigned offset = digest[length - 1] & 0x0F;
    // The top bit is masked off, so the number fits in 31 bits.
    const std::uint32_t binary = (static_cast<std::uint32_t>(digest[offset] & 0x7F) << 24) |
                                 (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(digest[offset + 2]) << 8) | digest[offset + 3];
    char code[7];
    // Keeps the last six digits and pads with zeros: 5000042 gives "000042". The seventh char
    // holds the terminator.
    std::snprintf(code, sizeof code, "%06u", binary % 1'000'000u);
    return code;
}

}  // namespace control

}  // namespace core

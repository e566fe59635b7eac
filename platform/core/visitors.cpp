/*
 * Plays visitors who connect to this machine, from JSON scripts, and posts the events App's
 * connection manager would get for them. An arrival adds a record and steps change it; App's
 * answers, such as accepting a login or closing, change the same records. The records are guarded
 * by one mutex and the posting by another: a method changes its record under the first, lets go,
 * and then posts. Events can be held back until someone listens. Opening a global stream may start
 * a timed script, or launch a second process that plays one.
 */
#include "platform/core/visitors.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/core/control.h"

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace core {
namespace {

using json = nlohmann::json;

// Names a file of scripts to play in this process once the connection manager's stream opens.
const char *const kVisitorsEnv = "HARBINET_CORE_VISITORS";
// Names a file of scripts for the main App; it is handed on to a connection manager started as a
// separate process.
const char *const kIncomingEnv = "HARBINET_CORE_INCOMING";

// Wall-clock time in milliseconds since the epoch, the same scale on which a script gives the time
// of a click.
double nowMs() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// A value of another type counts as missing: the string "true" gives the fallback, not true.
bool flagOf(const json &script, const char *key, bool fallback) {
    const auto it = script.find(key);
    return it != script.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// As with flagOf(), another type gives the fallback: a port_forward written as the number 9000 is
// read as the default text "8080".
std::string textOf(const json &script, const char *key, const std::string &fallback = {}) {
    const auto it = script.find(key);
    return it != script.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The client record of a script, in the form the connection manager reads.
json clientOf(const json &script, int id) {
    const std::string kind = textOf(script, "kind", "remote");
    // value() throws when the script is no object, so a script has to be one.
    const json permissions = script.value("permissions", json::object());
    // Everything is allowed unless the script says false outright; a missing entry or one that is
    // no boolean counts as allowed.
    const auto allowed = [&](const char *name) {
        const auto it = permissions.find(name);
        return it == permissions.end() || !it->is_boolean() || it->get<bool>();
    };
    // The kind sets at most one of the four session types. The default, "remote", leaves the three
    // flags false and port_forward empty.
    return json{{"id", id},
                {"authorized", flagOf(script, "authorized", false)},
                {"is_file_transfer", kind == "file"},
                {"is_view_camera", kind == "camera"},
                {"is_terminal", kind == "terminal"},
                {"port_forward", kind == "port_forward" ? textOf(script, "port_forward", "8080") : std::string()},
                {"name", textOf(script, "name", "Visitor")},
                {"peer_id", textOf(script, "peer_id", "123456789")},
                {"keyboard", allowed("keyboard")},
                {"clipboard", allowed("clipboard")},
                {"audio", allowed("audio")},
                {"file", allowed("file")},
                {"restart", allowed("restart")},
                {"recording", allowed("recording")},
                {"block_input", allowed("block_input")},
                {"disconnected", false},
                {"from_switch", flagOf(script, "from_switch", false)},
                {"in_voice_call", false},
                {"incoming_voice_call", false}};
}

// A log record names its connection; a script may leave that to the visitor.
json withConnection(json record, int id) {
    // A connId the script gave itself is kept; in a list each record is filled in separately.
    if (record.is_object() && !record.contains("connId")) record["connId"] = id;
    if (record.is_array())
        for (json &one : record) one = withConnection(std::move(one), id);
    return record;
}

}  // namespace

Visitors &Visitors::instance() {
    static Visitors *visitors = new Visitors;  // never destroyed: a timed player may still run
    return *visitors;
}

// Takes the two locks one after the other, never both at once. m_played and m_started are left
// alone, so a reset does not make the environment's scripts run a second time.
void Visitors::reset() {
    {
        std::lock_guard lock(m_mutex);
        m_visitors.clear();
        m_clickTime = 0;
        m_voiceCallInput.clear();
        m_nextId = 1;
    }
    std::lock_guard posting(m_postMutex);
    m_holding = false;
    m_held.clear();
}

// Emits or keeps the event under the posting lock, which preserves the order between threads. Call
// it without m_mutex held, as the methods here do.
void Visitors::post(const json &event) {
    std::lock_guard posting(m_postMutex);
    if (m_holding) {
        m_held.push_back(event);
        return;
    }
    control::emitGlobal(event.dump(), kStream);
}

void Visitors::holdUntilListened() {
    std::lock_guard posting(m_postMutex);
    m_holding = true;
}

void Visitors::listened() {
    // Under the posting lock, so that nothing posted meanwhile overtakes what waited.
    std::lock_guard posting(m_postMutex);
    // Without a hold there is nothing to deliver, so a repeated call has no effect.
    if (!m_holding) return;
    m_holding = false;
    for (const json &event : m_held) control::emitGlobal(event.dump(), kStream);
    m_held.clear();
}

bool Visitors::holding() const {
    std::lock_guard posting(m_postMutex);
    return m_holding;
}

// The client goes as JSON text inside the event, not as a nested object, so the receiver has to
// parse it separately.
void Visitors::postClient(const char *name, const json &client) {
    post(json{{"name", name}, {"client", client.dump()}});
}

// Needs m_mutex held. The pointer leads into m_visitors and is good only until the lock is
// released or the list changes.
json *Visitors::clientLocked(int id) {
    for (Visitor &v : m_visitors)
        if (v.client.value("id", -1) == id) return &v.client;
    return nullptr;
}

int Visitors::arrive(const json &script) {
    json client;
    {
        std::lock_guard lock(m_mutex);
        const int id = script.contains("id") && script["id"].is_number_integer() ? script["id"].get<int>() : m_nextId;
        // Keeps later numbers clear of those a script chose: after an arrival with id 5 the next
        // free one is 6, and a later id 2 leaves it at 6.
        m_nextId = std::max(m_nextId, id + 1);
        Visitor visitor;
        visitor.client = clientOf(script, id);
        if (const auto steps = script.find("steps"); steps != script.end() && steps->is_array())
            visitor.steps.assign(steps->begin(), steps->end());
        // An arrival with an id already in use replaces the earlier visitor, so ids stay unique in
        // the list.
        std::erase_if(m_visitors, [id](const Visitor &v) { return v.client.value("id", -1) == id; });
        m_visitors.push_back(visitor);
        // A copy, so that the event can be posted after the lock is released even if another
        // thread changes or removes the visitor.
        client = visitor.client;
    }
    postClient("add_connection", client);
    return client["id"].get<int>();
}

// Plays the visitor's next step and returns false when the id is unknown or no step is left. One
// step may hold several actions; their events go out in the order of the code below, whatever
// their order in the script.
bool Visitors::step(int id) {
    std::vector<json> events;
    {
        std::lock_guard lock(m_mutex);
        Visitor *visitor = nullptr;
        for (Visitor &v : m_visitors)
            if (v.client.value("id", -1) == id) visitor = &v;
        if (!visitor || visitor->next >= visitor->steps.size()) return false;
        // The position moves on first, so each step is played once. A step that is no object has
        // no effect but still returns true.
        const json s = visitor->steps[visitor->next++];
        json &client = visitor->client;
        const std::string conn = std::to_string(id);
        if (s.contains("chat")) events.push_back({{"name", "chat_server_mode"}, {"id", conn}, {"text", textOf(s, "chat")}});
        if (s.contains("whiteboard")) {
            // Whiteboard data travels as a chat message; the prefix in front of the JSON marks it.
            events.push_back({{"name", "chat_server_mode"}, {"id", conn}, {"text", "##WB##" + s["whiteboard"].dump()}});
        }
        // A click now, or at a given time (milliseconds since the epoch).
        if (const auto click = s.find("click"); click != s.end()) {
            if (click->is_number()) m_clickTime = click->get<double>();
            else if (click->is_boolean() && click->get<bool>()) m_clickTime = nowMs();
        }
        // Only "incoming" makes the call ring; any other text stops the ringing. "end" also ends a
        // running call and posts two events, the changed client and then the closing.
        if (const std::string call = textOf(s, "voice_call"); !call.empty()) {
            client["incoming_voice_call"] = call == "incoming";
            if (call == "end") client["in_voice_call"] = false;
            events.push_back({{"name", "update_voice_call_state"}, {"client", client.dump()}});
            if (call == "end") events.push_back({{"name", "on_voice_call_closed"}});
        }
        if (const auto log = s.find("log"); log != s.end() && log->is_object()) {
            json event{{"name", "cm_file_transfer_log"}};
            // Each entry of the log becomes a field of the event, holding its records as JSON
            // text.
            for (const auto &[key, record] : log->items()) event[key] = withConnection(record, id).dump();
            events.push_back(std::move(event));
        }
        if (flagOf(s, "disconnect", false)) {
            // The visitor left by itself: the record stays in the list, marked, until
            // removeDisconnected() or close() takes it out. close() in contrast removes it at once
            // and posts "true".
            client["disconnected"] = true;
            events.push_back({{"name", "on_client_remove"}, {"id", conn}, {"close", "false"}});
        }
    }
    // m_mutex is released by now, so the posting lock is not taken inside it.
    for (const json &event : events) post(event);
    return true;
}

json Visitors::clients() const {
    std::lock_guard lock(m_mutex);
    json list = json::array();
    for (const Visitor &v : m_visitors) list.push_back(v.client);
    return list;
}

// Includes visitors who have disconnected but were not removed yet.
std::size_t Visitors::count() const {
    std::lock_guard lock(m_mutex);
    return m_visitors.size();
}

double Visitors::clickTime() const {
    std::lock_guard lock(m_mutex);
    return m_clickTime;
}

// Accepting posts add_connection again for the same id, now with authorized set; refusing removes
// the visitor just as close() does.
void Visitors::loginResponse(int id, bool accepted) {
    if (!accepted) {
        close(id);
        return;
    }
    json client;
    {
        std::lock_guard lock(m_mutex);
        json *found = clientLocked(id);
        if (!found) return;
        (*found)["authorized"] = true;
        client = *found;
    }
    postClient("add_connection", client);
}

void Visitors::close(int id) {
    {
        std::lock_guard lock(m_mutex);
        const auto before = m_visitors.size();
        std::erase_if(m_visitors, [id](const Visitor &v) { return v.client.value("id", -1) == id; });
        // Nothing was removed, so nothing is posted: closing twice or closing an unknown id stays
        // silent.
        if (m_visitors.size() == before) return;
    }
    post(json{{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", "true"}});
}

// Leaves a visitor who is still connected in place, and posts no event.
void Visitors::removeDisconnected(int id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_visitors, [id](const Visitor &v) { return v.client.value("id", -1) == id && v.client.value("disconnected", false); });
}

void Visitors::switchPermission(int id, const std::string &name, bool enabled) {
    std::lock_guard lock(m_mutex);
    // Changes only a field that exists and is a boolean, so an unknown name adds nothing and a
    // text field such as peer_id keeps its value.
    if (json *client = clientLocked(id); client && client->contains(name) && (*client)[name].is_boolean()) (*client)[name] = enabled;
}

// The changed client is posted first, then the start or the end of the call; an unknown id posts
// neither.
void Visitors::handleIncomingVoiceCall(int id, bool accept) {
    json client;
    {
        std::lock_guard lock(m_mutex);
        json *found = clientLocked(id);
        if (!found) return;
        (*found)["incoming_voice_call"] = false;
        (*found)["in_voice_call"] = accept;
        client = *found;
    }
    postClient("update_voice_call_state", client);
    post(json{{"name", accept ? "on_voice_call_started" : "on_voice_call_closed"}});
}

// Clears the ringing too, so it ends a call whether or not it was answered, with the same two
// events as a step's "end".
void Visitors::closeVoiceCall(int id) {
    json client;
    {
        std::lock_guard lock(m_mutex);
        json *found = clientLocked(id);
        if (!found) return;
        (*found)["in_voice_call"] = false;
        (*found)["incoming_voice_call"] = false;
        client = *found;
    }
    postClient("update_voice_call_state", client);
    post(json{{"name", "on_voice_call_closed"}});
}

std::string Visitors::voiceCallInput() const {
    std::lock_guard lock(m_mutex);
    return m_voiceCallInput;
}

void Visitors::setVoiceCallInput(std::string device) {
    std::lock_guard lock(m_mutex);
    m_voiceCallInput = std::move(device);
}

void Visitors::onGlobalStream(const std::string &appType) {
    if (appType == kStream) {
        // Comes before everything else, so that no arrival is posted until listened() is called.
        // It happens each time this stream opens, with or without a script.
        holdUntilListened();
        const char *file = std::getenv(kVisitorsEnv);
        {
            std::lock_guard lock(m_mutex);
            // Without a file m_played stays false; with one, the scripts are played once per
            // process, however often the stream opens.
            if (!file || m_played) return;
            m_played = true;
        }
        std::ifstream in(file);
        // A file that cannot be opened or parsed gives a discarded value, which is no list and
        // ends in the message below.
        json scripts = json::parse(in, nullptr, false);
        // A single script may stand without a list around it.
        if (scripts.is_object()) scripts = json::array({scripts});
        if (!scripts.is_array()) {
            fmt::print(stderr, "the visitors' scripts in {} are no JSON list\n", file);
            return;
        }
        playTimed(scripts.get<std::vector<json>>());
        return;
    }
    const char *incoming = std::getenv(kIncomingEnv);
    if (!incoming || appType != "main") return;
    {
        std::lock_guard lock(m_mutex);
        if (m_started) return;
        // Set before the launch and not taken back if it fails, so the main stream leads to one
        // attempt per process.
        m_started = true;
    }
    startConnectionManager(incoming);
}

// Runs on a detached thread and returns at once. Each wait counts from the previous action: a
// script with after_ms 500 and two steps without one arrives at 500 ms and steps at about 1500 and
// 2500. The next script's wait begins only after the last step of this one.
void Visitors::playTimed(std::vector<json> scripts) {
    std::thread([this, scripts = std::move(scripts)] {
        for (const json &script : scripts) {
            std::this_thread::sleep_for(std::chrono::milliseconds(script.value("after_ms", 1000)));
            const int id = arrive(script);
            const auto steps = script.value("steps", json::array());
            for (const json &s : steps) {
                std::this_thread::sleep_for(std::chrono::milliseconds(s.is_object() ? s.value("after_ms", 1000) : 1000));
                // step() plays the visitor's own copy of the steps; the list here only sets the
                // pace. If the visitor is gone by then, the call does nothing and the waits go on.
                step(id);
            }
        }
    }).detach();
}

// As the core does on an arrival: App again, as the connection manager, which plays the arrival.
void Visitors::startConnectionManager(const std::string &scriptFile) {
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        // Drops both variables, so the new process does not launch a further one and gets just the
        // one script file set below. The "=" keeps variables whose names merely begin the same
        // way.
        if (entry.starts_with(std::string(kIncomingEnv) + "=") || entry.starts_with(std::string(kVisitorsEnv) + "=")) continue;
        environment.push_back(entry);
    }
    environment.push_back(std::string(kVisitorsEnv) + "=" + scriptFile);
    std::vector<char *> envp;
    // The pointers lead into the strings of environment, so this runs only after the last entry
    // was added; growing the vector could move them.
    for (std::string &e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // On Linux this link leads to the running program itself, so App is started again whatever its
    // path. The strings give argv the writable characters it needs.
    std::string program = "/proc/self/exe";
    std::string flag = "--cm";
    char *argv[] = {program.data(), flag.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn() returns the error number itself; errno is not what to look at.
    if (const int failed = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()); failed != 0) {
        fmt::print(stderr, "the connection manager could not be started: error {}\n", failed);
        return;
    }
    // Waits for the child on a thread of its own, so that it does not stay behind as a zombie and
    // the caller is not held up.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
}

namespace control {

int addVisitor(const json &script) { return Visitors::instance().arrive(script); }
// Steps played this way come at once; after_ms is read only by playTimed().
bool stepVisitor(int id) { return Visitors::instance().step(id); }
json visitorClients() { return Visitors::instance().clients(); }

}  // namespace control

}  // namespace core

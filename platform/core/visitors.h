// The core stand-in's incoming connections: scripted visitors, one JSON script each
// (who, which kind, whether the owner must approve, the permissions, then steps of chat
// and "##WB##" lines, clicks (now, or at a time given in milliseconds since the epoch), voice calls, transfer-log records and the disconnect),
// played on the connection manager's global stream ("cm"). Tests add and step them in
// process; a program run names a file of scripts (HARBINET_CORE_VISITORS) that plays
// timed once the connection manager's stream opens, and an arrival announced to another
// window (HARBINET_CORE_INCOMING) starts the connection manager as the core does. The one
// client list answers the cm_ operations. From the connection manager's stream opening
// until its page first asks for the client list, App has no handler for the stream's
// events and would drop them, so they wait, in order, until it asks. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace core {

class Visitors {
public:
    static constexpr const char *kStream = "cm";

    static Visitors &instance();

    void reset();
    // The visitor arrives: its client is listed and "add_connection" posted. Its id.
    int arrive(const nlohmann::json &script);
    // Plays the visitor's next step; false when none is left.
    bool step(int id);
    // A global stream opened: the connection manager's holds what is posted on it and plays
    // the scripts of the run, another window's starts the connection manager for an
    // announced arrival.
    void onGlobalStream(const std::string &appType);
    // The connection manager asked for its clients, which its page does once its handler
    // is set: what waited goes out, and what follows goes out at once.
    void listened();
    // Whether events wait for the connection manager to ask.
    bool holding() const;

    // What the cm_ operations answer and change.
    nlohmann::json clients() const;
    std::size_t count() const;
    double clickTime() const;
    void loginResponse(int id, bool accepted);
    void close(int id);
    void removeDisconnected(int id);
    void switchPermission(int id, const std::string &name, bool enabled);
    void handleIncomingVoiceCall(int id, bool accept);
    void closeVoiceCall(int id);
    std::string voiceCallInput() const;
    void setVoiceCallInput(std::string device);

private:
    struct Visitor {
        nlohmann::json client;
        std::vector<nlohmann::json> steps;
        std::size_t next = 0;
    };

    Visitors() = default;
    nlohmann::json *clientLocked(int id);
    void post(const nlohmann::json &event);
    void postClient(const char *name, const nlohmann::json &client);
    void holdUntilListened();
    void playTimed(std::vector<nlohmann::json> scripts);
    void startConnectionManager(const std::string &scriptFile);

    mutable std::mutex m_mutex;
    std::vector<Visitor> m_visitors;  // in arrival order; a removed one leaves the list
    double m_clickTime = 0;
    std::string m_voiceCallInput;
    bool m_played = false;
    // Taken alone, around every post, so that the held events keep their order.
    mutable std::mutex m_postMutex;
    bool m_holding = false;
    std::vector<nlohmann::json> m_held;
    bool m_started = false;
    int m_nextId = 1;
};

namespace control {
// A visitor of the script arrives; its connection id.
__attribute__((visibility("default"))) int addVisitor(const nlohmann::json &script);
// Plays the visitor's next step; false when none is left.
__attribute__((visibility("default"))) bool stepVisitor(int id);
// The client list as cm_get_clients_state answers it.
__attribute__((visibility("default"))) nlohmann::json visitorClients();
}  // namespace control

}  // namespace core

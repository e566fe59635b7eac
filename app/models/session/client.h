// One incoming connection as the connection manager sees it, with the one reader and
// writer of the core's JSON form of it (the "client" member of its connection events and
// the elements of its client list). The server model owns the listed records; views
// change their permission and state fields in place. UI thread only.
#pragma once

#include "app/models/reactive.h"

#include <QString>

#include <expected>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

enum class ClientType { remote, file, camera, portForward, terminal };

// A connection number as the core hands them out, which fits 32 bits; none for any other,
// which no event may cut down to a listed one.
std::optional<int> connectionNumber(long long value);

struct Client {
    int id = 0;
    bool authorized = false;
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTerminal = false;
    QString portForward;
    QString name;
    QString peerId;
    bool keyboard = false;
    bool clipboard = false;
    bool audio = false;
    bool file = false;
    bool restart = false;
    bool recording = false;
    bool blockInput = false;
    bool disconnected = false;
    bool fromSwitch = false;
    bool inVoiceCall = false;
    bool incomingVoiceCall = false;
    // Unseen chat messages and transfer-log entries; the tab's badge. Not in the JSON form.
    std::shared_ptr<ReactiveInt> unreadChatMessageCount = std::make_shared<ReactiveInt>(0);

    // Every member but "is_terminal" must be there with its JSON type; the error names the first that is not.
    static std::expected<Client, QString> fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    ClientType type() const;
};

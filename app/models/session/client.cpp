/*
 * Turns the JSON form of one connection into a Client and back, and sorts a Client into a
 * ClientType. Reading goes through a Reader that holds the first error it meets; once that is set,
 * each later read leaves its field alone, so fromJson can list its reads in a row and check once
 * at the end. A caller gets either a whole record or an error text.
 */
#include "app/models/session/client.h"

#include <limits>

namespace {

using Json = nlohmann::ordered_json;

// Holds a reference to the JSON, so it must not outlive the object that fromJson was given.
struct Reader {
    const Json &json;
    QString error;

    // Returns the value under `key` when the type test `is` accepts it, or null after recording
    // why not. Returning early on an earlier error keeps the first message from being overwritten.
    const Json *member(const char *key, bool (Json::*is)() const, const char *kind) {
        if (!error.isEmpty()) return nullptr;
        const auto it = json.find(key);
        if (it == json.end()) {
            error = QStringLiteral("missing member \"%1\"").arg(QLatin1String(key));
            return nullptr;
        }
        if (!((*it).*is)()) {
            error = QStringLiteral("member \"%1\" is not %2").arg(QLatin1String(key), QLatin1String(kind));
            return nullptr;
        }
        return &*it;
    }
    void flag(const char *key, bool &field) {
        if (const Json *v = member(key, &Json::is_boolean, "a boolean")) field = v->get<bool>();
    }
    void text(const char *key, QString &field) {
        if (const Json *v = member(key, &Json::is_string, "a text")) field = QString::fromStdString(v->get<std::string>());
    }
    void integer(const char *key, int &field) {
        const Json *v = member(key, &Json::is_number_integer, "an integer");
        if (!v) return;
        // The unsigned test has to come before the signed read: 18446744073709551611 read as a
        // signed 64-bit number would be -5 and pass the range check.
        const std::optional<int> number =
            v->is_number_unsigned() && v->get<std::uint64_t>() > 0x7fffffffu ? std::nullopt : connectionNumber(v->get<std::int64_t>());
        if (!number) {
            error = QStringLiteral("member \"%1\" is out of range").arg(QLatin1String(key));
            return;
        }
        field = *number;
    }
};

}  // namespace

std::optional<int> connectionNumber(long long value) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

std::expected<Client, QString> Client::fromJson(const Json &json) {
    if (!json.is_object()) return std::unexpected(QStringLiteral("a client is not an object"));
    Client c;
    Reader r{json, {}};
    r.integer("id", c.id);
    r.flag("authorized", c.authorized);
    r.flag("is_file_transfer", c.isFileTransfer);
    r.flag("is_view_camera", c.isViewCamera);
    // An absent or null "is_terminal" leaves the field false, while a value of another type still
    // fails the record.
    if (r.error.isEmpty()) {
        const auto terminal = json.find("is_terminal");
        if (terminal != json.end() && !terminal->is_null()) r.flag("is_terminal", c.isTerminal);
    }
    r.text("port_forward", c.portForward);
    r.text("name", c.name);
    r.text("peer_id", c.peerId);
    r.flag("keyboard", c.keyboard);
    r.flag("clipboard", c.clipboard);
    r.flag("audio", c.audio);
    r.flag("file", c.file);
    r.flag("restart", c.restart);
    r.flag("recording", c.recording);
    r.flag("block_input", c.blockInput);
    r.flag("disconnected", c.disconnected);
    r.flag("from_switch", c.fromSwitch);
    r.flag("in_voice_call", c.inVoiceCall);
    r.flag("incoming_voice_call", c.incomingVoiceCall);
    if (!r.error.isEmpty()) return std::unexpected(r.error);
    return c;
}

Json Client::toJson() const {
    // The unread counter stays out, so a Client read back from this form starts with a new counter
    // at 0.
    return Json{{"id", id},
                {"authorized", authorized},
                {"is_file_transfer", isFileTransfer},
                {"is_view_camera", isViewCamera},
                {"is_terminal", isTerminal},
                {"port_forward", portForward.toStdString()},
                {"name", name.toStdString()},
                {"peer_id", peerId.toStdString()},
                {"keyboard", keyboard},
                {"clipboard", clipboard},
                {"audio", audio},
                {"file", file},
                {"restart", restart},
                {"recording", recording},
                {"block_input", blockInput},
                {"disconnected", disconnected},
                {"from_switch", fromSwitch},
                {"in_voice_call", inVoiceCall},
                {"incoming_voice_call", incomingVoiceCall}};
}

// The first match wins: with both isFileTransfer and a port forward text set, the result is file.
// Port forwarding has no flag of its own and is told by its text not being empty.
ClientType Client::type() const {
    if (isFileTransfer) return ClientType::file;
    if (isViewCamera) return ClientType::camera;
    if (isTerminal) return ClientType::terminal;
    if (!portForward.isEmpty()) return ClientType::portForward;
    return ClientType::remote;
}

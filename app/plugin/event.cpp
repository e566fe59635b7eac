/*
 * Unpacks the JSON text in a plug-in event's "content" and hands the "c" object of a "MsgBox" to
 * the reply. decodeContent() does the unpacking and also fills the caller's `content`, so that the
 * log can show what failed to decode.
 */
#include "app/plugin/event.h"

#include "app/utils/json_depth.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPluginEvent, "app.plugin.event")

namespace {

using Json = nlohmann::ordered_json;

// The content as a JSON object, or why it is not one.
std::expected<Json, QString> decodeContent(const Json &event, QString &content) {
    const auto it = event.is_object() ? event.find("content") : event.end();
    if (!event.is_object() || it == event.end()) return std::unexpected(QStringLiteral("no \"content\""));
    if (!it->is_string()) {
        // There is no text to show, so the log gets the member's JSON form.
        content = QString::fromStdString(it->dump());
        return std::unexpected(QStringLiteral("\"content\" is not a text"));
    }
    content = QString::fromStdString(it->get<std::string>());
    auto decoded = parseBoundedJson(it->get<std::string>());
    if (!decoded) return std::unexpected(decoded.error());
    if (!decoded->is_object()) return std::unexpected(QStringLiteral("not an object"));
    return decoded;
}

}  // namespace

std::expected<void, QString> handlePluginEvent(const Json &event, const std::function<void(Json)> &reply) {
    QString content;
    auto decoded = decodeContent(event, content);
    if (!decoded) {
        qCDebug(lcPluginEvent).noquote() << "Json decode plugin event content failed: " + decoded.error() + ", " + content;
        // Undecodable content counts as handled: it is logged, and the caller sees no error.
        return {};
    }
    const auto t = decoded->find("t");
    // A "t" of another kind, such as a number, also compares unequal and is ignored.
    if (t == decoded->end() || *t != "MsgBox") return {};
    const auto c = decoded->find("c");
    if (c == decoded->end() || !c->is_object()) return std::unexpected(QStringLiteral("plugin message box without an object \"c\""));
    // Handed over, not copied: the content is the reply's alone from here.
    if (reply) reply(std::move(*c));
    return {};
}

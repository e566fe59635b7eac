/*
 * Turns the cached record into JSON text and back. toString writes eight members; fromString
 * passes the text to decode, which checks each of them through member and returns either the full
 * record or the reason it stopped, and fromString logs that reason. What toString writes must
 * therefore keep the types that decode demands.
 */
#include "app/models/session/cached_peer_data.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>

#include <expected>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace {

using Json = CachedPeerData::Json;

// Demands the exact type, so a null is refused just as a missing key is; a "secure" of 1 gives the
// error that "secure" is a number.
std::expected<Json, QString> member(const Json &record, const char *key, Json::value_t type) {
    const auto it = record.find(key);
    if (it == record.end()) return std::unexpected(QStringLiteral("no \"%1\"").arg(QLatin1String(key)));
    if (it->type() != type) return std::unexpected(QStringLiteral("\"%1\" is a %2").arg(QLatin1String(key), QLatin1String(it->type_name())));
    return *it;
}

std::expected<CachedPeerData, QString> decode(const QString &text) {
    const Json record = parseBoundedJsonOrDiscarded<Json>(text.toStdString());
    if (record.is_discarded()) return std::unexpected(QStringLiteral("not JSON"));
    if (!record.is_object()) return std::unexpected(QStringLiteral("not a JSON object"));
    CachedPeerData data;
    const auto privacy = member(record, "updatePrivacyMode", Json::value_t::object);
    const auto peerInfo = member(record, "peerInfo", Json::value_t::object);
    const auto cursors = member(record, "cursorDataList", Json::value_t::array);
    const auto lastCursor = member(record, "lastCursorId", Json::value_t::object);
    const auto permissions = member(record, "permissions", Json::value_t::object);
    const auto secure = member(record, "secure", Json::value_t::boolean);
    const auto direct = member(record, "direct", Json::value_t::boolean);
    const auto streamType = member(record, "streamType", Json::value_t::string);
    // The first failure in this order becomes the error. The dereferences below depend on this
    // loop, so a new member belongs in its list too.
    for (const auto *m : {&privacy, &peerInfo, &cursors, &lastCursor, &permissions, &secure, &direct, &streamType})
        if (!*m) return std::unexpected(m->error());
    data.updatePrivacyMode = *privacy;
    data.peerInfo = *peerInfo;
    for (const Json &cursor : *cursors) {
        if (!cursor.is_object()) return std::unexpected(QStringLiteral("a \"cursorDataList\" entry is no object"));
        data.cursorDataList.push_back(cursor);
    }
    data.lastCursorId = *lastCursor;
    // The map filled here was made together with data, so no other record shares it yet.
    for (const auto &[key, value] : permissions->items()) {
        if (!value.is_boolean()) return std::unexpected(QStringLiteral("permission \"%1\" is no bool").arg(QString::fromStdString(key)));
        (*data.permissions)[QString::fromStdString(key)] = value.get<bool>();
    }
    data.secure = secure->get<bool>();
    data.direct = direct->get<bool>();
    data.streamType = QString::fromStdString(streamType->get<std::string>());
    return data;
}

}  // namespace

QString CachedPeerData::toString() const {
    // Starting from object() and array() matters for empty containers: a plain Json is null, would
    // be written as null, and decode would refuse it.
    Json permissionsJson = Json::object();
    for (const auto &[key, granted] : *permissions) permissionsJson[key.toStdString()] = granted;
    Json cursors = Json::array();
    for (const Json &cursor : cursorDataList) cursors.push_back(cursor);
    // Each inner pair starts with a string, so the library builds an object from the list, and
    // ordered_json keeps the order given here.
    const Json record{{"updatePrivacyMode", updatePrivacyMode}, {"peerInfo", peerInfo},   {"cursorDataList", cursors},
                      {"lastCursorId", lastCursorId},           {"permissions", permissionsJson}, {"secure", secure},
                      {"direct", direct},                       {"streamType", streamType.toStdString()}};
    return QString::fromStdString(record.dump());
}

std::optional<CachedPeerData> CachedPeerData::fromString(const QString &text) {
    auto decoded = decode(text);
    if (!decoded) {
        qCDebug(lcSession).noquote() << QStringLiteral("Failed to parse CachedPeerData: %1").arg(decoded.error());
        return std::nullopt;
    }
    return std::move(*decoded);
}

// CachedPeerData: what a window needs to take a running session over from another one
// without reconnecting (peer information, cursors, permissions, connection type), kept
// up to date by the session's FfiModel as events arrive. Its JSON text is what travels
// between the windows. UI thread only.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

struct CachedPeerData {
    using Json = nlohmann::ordered_json;
    using Permissions = std::map<QString, bool>;

    // Nothing writes it; it travels as {}.
    Json updatePrivacyMode = Json::object();
    // The last peer_info event without its "resolutions".
    Json peerInfo = Json::object();
    // The last cursor_data event of each cursor id, the most recently sent last; at most
    // RemoteCursorModel::kMaxCursorIds ids, the current cursor's never dropped.
    std::vector<Json> cursorDataList;
    // The last cursor_id event.
    Json lastCursorId = Json::object();
    // Shared with the session model, so the record always holds the current switches.
    std::shared_ptr<Permissions> permissions = std::make_shared<Permissions>();
    bool secure = false;
    bool direct = false;
    QString streamType;

    // The eight members in their fixed order.
    QString toString() const;
    // None (logged) unless every member is there with its type.
    static std::optional<CachedPeerData> fromString(const QString &text);

    bool operator==(const CachedPeerData &o) const {
        return updatePrivacyMode == o.updatePrivacyMode && peerInfo == o.peerInfo && cursorDataList == o.cursorDataList &&
               lastCursorId == o.lastCursorId && *permissions == *o.permissions && secure == o.secure && direct == o.direct &&
               streamType == o.streamType;
    }
};

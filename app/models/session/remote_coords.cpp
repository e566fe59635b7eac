/*
 * Converts the coordinates of a remote window, its canvas and its cursor to JSON and back, and
 * pointer events to JSON only. Each toJson writes the keys its fromJson reads, so a key must
 * change in both. RemoteWindowCoords assembles the whole from the canvas, cursor and rectangle
 * converters, and the first error from one of them is passed up unchanged. Canvas and cursor
 * numbers may be absent, while rectangles and the four top-level members are required.
 */
#include "app/models/session/remote_coords.h"

#include "app/models/session/cursor_model.h"

using Json = nlohmann::ordered_json;

namespace {

// Reads `key` of `json` into `out` when it is there; a value that is not a number refuses.
std::expected<void, QString> readNumber(const Json &json, const char *key, double &out) {
    // An absent key is a success that leaves `out` untouched, so the caller's starting value
    // serves as the default.
    const auto it = json.find(key);
    if (it == json.end()) return {};
    if (!it->is_number()) return std::unexpected(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    out = it->get<double>();
    return {};
}

// The pointer leads into `json` itself, with no copy made, so it holds only while that value lives
// unchanged.
std::expected<const Json *, QString> objectMember(const Json &json, const char *key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_object())
        return std::unexpected(QStringLiteral("\"%1\" is not a JSON object").arg(QLatin1String(key)));
    return &*it;
}

}  // namespace

CanvasCoords CanvasCoords::fromCanvasModel(const RemoteCanvasModel &model) {
    // Values are matched by position, so this order must follow the declaration order in
    // CanvasCoords.
    return {model.x(), model.y(), model.scale(), model.scrollX(), model.scrollY(), model.scrollStyle(), model.size()};
}

std::expected<CanvasCoords, QString> CanvasCoords::fromJson(const Json &json) {
    if (!json.is_object()) return std::unexpected(QStringLiteral("canvas is not a JSON object"));
    CanvasCoords c;
    // Each key is paired with the field it fills; the first value that is not a number ends the
    // read, and the half-filled `c` is discarded.
    for (auto [key, out] : {std::pair{"x", &c.x}, {"y", &c.y}, {"scale", &c.scale}, {"scrollX", &c.scrollX}, {"scrollY", &c.scrollY}})
        if (auto read = readNumber(json, key, *out); !read) return std::unexpected(read.error());
    // An unknown style name becomes scrollauto, whereas an absent or non-string style keeps the
    // value CanvasCoords starts with. Neither is an error.
    if (const auto style = json.find("scrollStyle"); style != json.end() && style->is_string())
        c.scrollStyle = scrollStyleFromString(QString::fromStdString(style->get<std::string>())).value_or(ScrollStyle::scrollauto);
    if (const auto size = json.find("size"); size != json.end()) {
        if (!size->is_object()) return std::unexpected(QStringLiteral("\"size\" is not a JSON object"));
        // A side that is missing counts as 0, so {"w":800} reads as 800 by 0; without a "size"
        // member the initial size stays.
        double w = 0;
        double h = 0;
        if (auto read = readNumber(*size, "w", w); !read) return std::unexpected(read.error());
        if (auto read = readNumber(*size, "h", h); !read) return std::unexpected(read.error());
        c.size = {w, h};
    }
    return c;
}

Json CanvasCoords::toJson() const {
    Json json = Json::object();
    json["x"] = x;
    json["y"] = y;
    json["scale"] = scale;
    json["scrollX"] = scrollX;
    json["scrollY"] = scrollY;
    json["scrollStyle"] = scrollStyleValue(scrollStyle).toStdString();
    Json sizeJson = Json::object();
    sizeJson["w"] = size.width();
    sizeJson["h"] = size.height();
    json["size"] = std::move(sizeJson);
    return json;
}

CursorCoords CursorCoords::fromCursorModel(const RemoteCursorModel &model) { return {model.offset()}; }

std::expected<CursorCoords, QString> CursorCoords::fromJson(const Json &json) {
    if (!json.is_object()) return std::unexpected(QStringLiteral("cursor is not a JSON object"));
    double x = 0;
    double y = 0;
    // A missing offset stays 0, so an empty object reads as a cursor offset of (0, 0).
    if (auto read = readNumber(json, "offset_x", x); !read) return std::unexpected(read.error());
    if (auto read = readNumber(json, "offset_y", y); !read) return std::unexpected(read.error());
    return CursorCoords{{x, y}};
}

Json CursorCoords::toJson() const {
    Json json = Json::object();
    json["offset_x"] = offset.x();
    json["offset_y"] = offset.y();
    return json;
}

// Stores position and extent, not the far edges: a rectangle from (10, 20) to (310, 220) is
// written as l 10, t 20, w 300, h 200, the order in which rectFromJson hands them to QRectF.
Json RemoteWindowCoords::rectToJson(const QRectF &rect) {
    Json json = Json::object();
    json["l"] = rect.left();
    json["t"] = rect.top();
    json["w"] = rect.width();
    json["h"] = rect.height();
    return json;
}

std::expected<QRectF, QString> RemoteWindowCoords::rectFromJson(const Json &json) {
    if (!json.is_object()) return std::unexpected(QStringLiteral("rectangle is not a JSON object"));
    double v[4] = {0, 0, 0, 0};
    const char *keys[] = {"l", "t", "w", "h"};
    for (int i = 0; i < 4; ++i) {
        const auto it = json.find(keys[i]);
        // Unlike readNumber, an absent key is refused here, because a rectangle with a side left
        // at 0 would pass for a real one.
        if (it == json.end() || !it->is_number())
            return std::unexpected(QStringLiteral("rectangle's \"%1\" is not a number").arg(QLatin1String(keys[i])));
        v[i] = it->get<double>();
    }
    return QRectF(v[0], v[1], v[2], v[3]);
}

std::expected<RemoteWindowCoords, QString> RemoteWindowCoords::fromJson(const Json &json) {
    if (!json.is_object()) return std::unexpected(QStringLiteral("remote window coordinates are not a JSON object"));
    RemoteWindowCoords r;
    // All four members are located before any is decoded, so a missing member is reported ahead of
    // a malformed one.
    const auto windowRect = objectMember(json, "windowRect");
    if (!windowRect) return std::unexpected(windowRect.error());
    const auto canvas = objectMember(json, "canvas");
    if (!canvas) return std::unexpected(canvas.error());
    const auto cursor = objectMember(json, "cursor");
    if (!cursor) return std::unexpected(cursor.error());
    const auto remoteRect = objectMember(json, "remoteRect");
    if (!remoteRect) return std::unexpected(remoteRect.error());
    // The first star opens the expected, the second follows the pointer into `json`.
    auto frame = rectFromJson(**windowRect);
    if (!frame) return std::unexpected(frame.error());
    auto canvasRead = CanvasCoords::fromJson(**canvas);
    if (!canvasRead) return std::unexpected(canvasRead.error());
    auto cursorRead = CursorCoords::fromJson(**cursor);
    if (!cursorRead) return std::unexpected(cursorRead.error());
    auto remote = rectFromJson(**remoteRect);
    if (!remote) return std::unexpected(remote.error());
    // Filled only once every part has been read, so the caller gets either complete coordinates or
    // an error.
    r.windowRect = *frame;
    r.canvas = *canvasRead;
    r.cursor = *cursorRead;
    r.remoteRect = *remote;
    return r;
}

Json RemoteWindowCoords::toJson() const {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // members in the written text.
    Json json = Json::object();
    json["canvas"] = canvas.toJson();
    json["cursor"] = cursor.toJson();
    json["windowRect"] = rectToJson(windowRect);
    json["remoteRect"] = rectToJson(remoteRect);
    return json;
}

// The result nests one object in another: k "a", t "b" and v 5 give {"k":"a","v":{"t":"b","v":5}}.
Json PointerEventToCore::toJson() const {
    Json inner = Json::object();
    inner["t"] = t.toStdString();
    // A qint64 is written as a plain JSON number. Otherwise v must hold a Json, which is embedded
    // as it is, since std::get throws on any other alternative.
    if (const auto *number = std::get_if<qint64>(&v))
        inner["v"] = *number;
    else
        inner["v"] = std::get<Json>(v);
    Json json = Json::object();
    json["k"] = k.toStdString();
    json["v"] = std::move(inner);
    return json;
}

// The records one remote window hands another so that a mouse drag can go on in a second
// window of the same peer (its canvas, its cursor, its frame and the peer's displays),
// and the touch pointer record sent to the core. Plain values with their JSON forms;
// member order is part of the form.
#pragma once

#include "app/models/session/canvas_model.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <expected>
#include <nlohmann/json.hpp>
#include <variant>

class RemoteCursorModel;

struct CanvasCoords {
    double x = 0;
    double y = 0;
    double scale = 1;
    double scrollX = 0;
    double scrollY = 0;
    ScrollStyle scrollStyle = ScrollStyle::scrollauto;
    QSizeF size{0, 0};

    static CanvasCoords fromCanvasModel(const RemoteCanvasModel &model);
    // Absent members keep their defaults; a member of the wrong type refuses the record.
    static std::expected<CanvasCoords, QString> fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
};

struct CursorCoords {
    QPointF offset{0, 0};

    static CursorCoords fromCursorModel(const RemoteCursorModel &model);
    static std::expected<CursorCoords, QString> fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
};

struct RemoteWindowCoords {
    QRectF windowRect;
    CanvasCoords canvas;
    CursorCoords cursor;
    QRectF remoteRect;
    // Not written: the asking window fills it in from the frames.
    QPointF relativeOffset{0, 0};

    static std::expected<RemoteWindowCoords, QString> fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    static nlohmann::ordered_json rectToJson(const QRectF &rect);
    static std::expected<QRectF, QString> rectFromJson(const nlohmann::ordered_json &json);
};

// A touch pointer event for `session_send_pointer`: {"k": kind, "v": {"t": type, "v": value}}.
struct PointerEventToCore {
    QString k;
    QString t;
    std::variant<qint64, nlohmann::ordered_json> v;

    nlohmann::ordered_json toJson() const;
};

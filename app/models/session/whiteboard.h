// The whiteboard over a remote session: strokes drawn by the user travel to the peer as
// "##WB##" chat texts with points relative to the shown remote display; strokes fade out
// within three seconds. `WhiteboardController` is the sending side (one per remote page,
// registered under the peer ID); `WhiteboardReceiverController` keeps the strokes the
// peers of incoming connections send (one per main window). UI thread only.
#pragma once

#include "app/models/reactive.h"
#include "app/utils/ui_timer.h"
#include "app/generated_bridge/bridge_generated.h"

#include <QColor>
#include <QLoggingCategory>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QUuid>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcWhiteboard)

// The index is what travels on the wire; only the first three can be chosen here.
enum class WhiteboardTool { pen = 0, highlighter = 1, eraser = 2, text = 3, arrow = 4, rectangle = 5, ellipse = 6 };
inline constexpr int kWhiteboardToolCount = 7;

inline const QString kWhiteboardPrefix = QStringLiteral("##WB##");
inline constexpr qint64 kStrokeFadeMs = 3000;
inline constexpr int kFadeTickMs = 33;

struct DrawingStroke {
    std::vector<QPointF> points;
    QColor color;
    double strokeWidth = 0;
    WhiteboardTool tool = WhiteboardTool::pen;
    bool isEraser = false;
    // When it was finished or received, in the controller's clock.
    qint64 createdAtMs = 0;
    // Given by the controller as it keeps the stroke, one a stroke: what tells a view's kept
    // picture of it from another's without reading the points again.
    std::uint64_t serial = 0;

    // "points", "color" (32-bit ARGB), "strokeWidth", "tool" (index), "isEraser".
    nlohmann::ordered_json toJson() const;
    // 1 when made, 0 three seconds later.
    double opacityAt(qint64 ms) const;
};

struct WhiteboardClock {
    UiTimers *timers = nullptr;
    // Milliseconds of a steady clock; null: the system's.
    std::function<qint64()> nowMs{};
};

// Strokes that fade: a 33 ms tick runs only while some are left.
class FadingWhiteboardController {
public:
    // Live strokes kept at most: past it the oldest goes.
    static constexpr std::size_t kMaxLiveStrokes = 1000;

    explicit FadingWhiteboardController(WhiteboardClock clock);
    virtual ~FadingWhiteboardController();

    Reactive<std::vector<DrawingStroke>> completedStrokes;
    // Bumped on every tick so that views repaint with the new opacities.
    Reactive<qint64> fadeTime;

    bool fading() const { return m_fadeTimer && m_fadeTimer->isActive(); }
    qint64 now() const;
    // Out of sight the tick rests; back in sight it catches up with the clock.
    void setTicking(bool on);

protected:
    void addStroke(DrawingStroke stroke);
    void removeLastStroke();
    void clearStrokes();

private:
    void tick();

    WhiteboardClock m_clock;
    std::uint64_t m_serial = 0;
    std::unique_ptr<UiTimer> m_fadeTimer;
    bool m_ticking = true;
};

class WhiteboardController : public FadingWhiteboardController {
public:
    // The primary shades of grey, red, orange, yellow, green, blue and purple.
    static inline const std::vector<QColor> kPalette{QColor(0xFF9E9E9E), QColor(0xFFF44336), QColor(0xFFFF9800),
                                                     QColor(0xFFFFEB3B), QColor(0xFF4CAF50), QColor(0xFF2196F3),
                                                     QColor(0xFF9C27B0)};

    WhiteboardController(bridge::HarbinetImpl *core, WhiteboardClock clock);

    ReactiveBool enabled{false};
    Reactive<WhiteboardTool> tool{WhiteboardTool::pen};
    Reactive<QColor> color{kPalette[1]};
    ReactiveReal strokeWidth{3};
    Reactive<std::vector<QPointF>> currentPoints;

    const std::optional<QUuid> &sessionId() const { return m_sessionId; }
    void setSessionId(QUuid id) { m_sessionId = id; }

    void toggle();
    void startStroke(QPointF p);
    void addPoint(QPointF p);
    void endStroke();
    void undo();
    void clear();
    void setTool(WhiteboardTool chosen) { tool.setValue(chosen); }
    void setColor(QColor chosen) { color.setValue(chosen); }
    void setStrokeWidth(double width) { strokeWidth.setValue(width); }

    // The overlay's geometry: its own size, the shown display's size in pixels and place in
    // the overlay, and that display and the whole desktop in the peer's coordinates.
    QSizeF desktopSize() const { return m_desktopSize; }
    void setDesktopSize(QSizeF size) { m_desktopSize = size; }
    QSizeF remoteDisplaySize() const { return m_remoteDisplaySize; }
    void setRemoteDisplaySize(QSizeF size);
    QRectF remoteDisplayRect() const { return m_remoteDisplayRect; }
    // A change of one pixel or more drops the local strokes, since they no longer lie
    // over what they were drawn on.
    void setRemoteDisplayRect(QRectF rect);
    void setDesktopGeometry(QRectF displayRect, QRectF virtualRect);
    void clearLocalOnly();

    // The point relative to the shown display; none when it lies outside it.
    std::optional<QPointF> normalise(QPointF p) const;

private:
    void send(const nlohmann::ordered_json &message);
    void sendStroke(const DrawingStroke &stroke);

    bridge::HarbinetImpl *m_core;
    std::optional<QUuid> m_sessionId;
    QSizeF m_desktopSize;
    QSizeF m_remoteDisplaySize;
    QRectF m_remoteDisplayRect;
    QRectF m_displayRect;
    QRectF m_virtualRect;
};

class FFI;
// Tells the board where the session's shown display lies in an overlay of this size (from
// the canvas) and which part of the peer's desktop it is (from the peer's displays).
void updateWhiteboardGeometry(FFI &bundle, WhiteboardController &board, QSize overlaySize);

class WhiteboardReceiverController : public FadingWhiteboardController {
public:
    // Bounds on what a peer may send: larger texts and strokes are refused.
    static constexpr qsizetype kMaxMessageBytes = 256 * 1024;
    static constexpr std::size_t kMaxPoints = 5000;

    explicit WhiteboardReceiverController(WhiteboardClock clock);

    ReactiveBool enabled{false};
    // Received points are relative to the sender's display: they are drawn over this
    // device's screen, whose size this is.
    QSizeF targetSize() const { return m_targetSize; }
    void setTargetSize(QSizeF size) { m_targetSize = size; }

    // False for a text that is not a whiteboard message or cannot be read.
    bool handleMessage(const QString &text);

private:
    std::expected<QString, QString> apply(const QString &body);

    QSizeF m_targetSize;
};

/*
 * Keeps drawn strokes that fade with age and carries them between peers as prefixed JSON inside
 * chat messages. The sending controller gathers points into a stroke, stores it, turns its points
 * into fractions of the remote picture and sends it. The receiving controller checks a message,
 * scales the points up to its target size and stores the stroke in the same kind of list. Both
 * build on a base that ages strokes by a clock and stops its timer once the list is empty. The
 * geometry has to be current when a stroke ends, as its points are converted only then.
 */
#include "app/models/session/whiteboard.h"

#include "app/models/session/canvas_model.h"
#include "app/models/session/ffi_model.h"
#include "app/models/session/model.h"
#include "app/models/session/peer_info.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cmath>

Q_LOGGING_CATEGORY(lcWhiteboard, "app.whiteboard")

using ordered_json = nlohmann::ordered_json;

namespace {

// Applied in endStroke, so the stored stroke and the message both hold the widened value: a width
// of 5 becomes 15.
constexpr double kEraserWidthFactor = 3;
// In the units of the display rect. A smaller change of width or height leaves the local strokes
// in place.
constexpr double kResizeThreshold = 1;
const char kCoordSpace[] = "display-local-v1";

ordered_json rectJson(const QRectF &r) {
    return ordered_json{{"x", r.x()}, {"y", r.y()}, {"w", r.width()}, {"h", r.height()}};
}

bool positive(const QRectF &r) { return r.width() > 0 && r.height() > 0; }

// Starts the chat send; a failure is logged, the drawing goes on.
void sendChat(bridge::HarbinetImpl &core, QUuid sessionId, QString text) {
    // The lambda captures nothing because it is gone once this statement ends, while the coroutine
    // may still be waiting. The id and text live on as by-value parameters; the core is only
    // referenced and has to outlive the send.
    [](bridge::HarbinetImpl &c, QUuid id, QString t) -> QCoro::Task<> {
        const auto sent = co_await c.sessionSendChat(id, t);
        if (!sent) qCWarning(lcWhiteboard).noquote() << "Whiteboard: Failed to send data: " + sent.error().toString();
    }(core, sessionId, std::move(text));
}

}  // namespace

// Writes the points as stored, in local units, whereas sendStroke writes fractions. The serial and
// creation time are left out.
ordered_json DrawingStroke::toJson() const {
    ordered_json pts = ordered_json::array();
    for (const QPointF &p : points) pts.push_back(ordered_json{{"x", p.x()}, {"y", p.y()}});
    return ordered_json{{"points", std::move(pts)},
                        {"color", static_cast<uint32_t>(color.rgba())},
                        {"strokeWidth", strokeWidth},
                        {"tool", static_cast<int>(tool)},
                        {"isEraser", isEraser}};
}

double DrawingStroke::opacityAt(qint64 ms) const {
    // Falls in a straight line: half of kStrokeFadeMs after creation gives 0.5. The clamp holds 1
    // for a time before creation and 0 for any time past the fade.
    return std::clamp(1.0 - double(ms - createdAtMs) / double(kStrokeFadeMs), 0.0, 1.0);
}

FadingWhiteboardController::FadingWhiteboardController(WhiteboardClock clock) : m_clock(std::move(clock)) {
    fadeTime.setValue(now());
}

qint64 FadingWhiteboardController::now() const {
    if (m_clock.nowMs) return m_clock.nowMs();
    // A steady clock keeps strokes from jumping in age when the wall clock is changed. Its values
    // mean nothing on another machine, so the creation time is not sent.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

FadingWhiteboardController::~FadingWhiteboardController() = default;

void FadingWhiteboardController::addStroke(DrawingStroke stroke) {
    // Counts on through undo and clear, so a later stroke does not reuse the number of a removed
    // one.
    stroke.serial = ++m_serial;
    completedStrokes.update([&](std::vector<DrawingStroke> &strokes) {
        // Makes room before the push by dropping the oldest. With a cap of 4 and 4 strokes held,
        // the last 3 stay and the new one makes 4. The size test also keeps the end iterator from
        // reaching back past the start.
        if (strokes.size() >= kMaxLiveStrokes) strokes.erase(strokes.begin(), strokes.end() - (kMaxLiveStrokes - 1));
        strokes.push_back(std::move(stroke));
    });
    // While the timer is idle this time is stale, so it is brought up to date for the new stroke.
    fadeTime.setValue(now());
    // A running timer is left alone, as a restart on every stroke could keep putting off the next
    // tick.
    if (fading() || !m_clock.timers || !m_ticking) return;
    if (!m_fadeTimer) m_fadeTimer = m_clock.timers->make();
    m_fadeTimer->start(kFadeTickMs, true, [this] { tick(); });
}

void FadingWhiteboardController::removeLastStroke() {
    if (completedStrokes.value().empty()) return;
    completedStrokes.update([](std::vector<DrawingStroke> &strokes) { strokes.pop_back(); });
    // Nothing is left to fade; the next addStroke starts the timer again.
    if (completedStrokes.value().empty() && m_fadeTimer) m_fadeTimer->stop();
}

void FadingWhiteboardController::clearStrokes() {
    if (m_fadeTimer) m_fadeTimer->stop();
    if (!completedStrokes.value().empty()) completedStrokes.update([](std::vector<DrawingStroke> &strokes) { strokes.clear(); });
}

void FadingWhiteboardController::setTicking(bool on) {
    if (on == m_ticking) return;
    m_ticking = on;
    if (!on) {
        // Strokes stay in the list and go on ageing, since their opacity comes from the clock and
        // not from a count of ticks.
        if (m_fadeTimer) m_fadeTimer->stop();
        return;
    }
    if (completedStrokes.value().empty() || !m_clock.timers) return;
    if (!m_fadeTimer) m_fadeTimer = m_clock.timers->make();
    m_fadeTimer->start(kFadeTickMs, true, [this] { tick(); });
    // Drops at once whatever ran out while ticking was off, without waiting a full interval.
    tick();
}

void FadingWhiteboardController::tick() {
    // Read once, so that the strokes removed and the published fade time agree on the same
    // instant.
    const qint64 at = now();
    const auto gone = [at](const DrawingStroke &s) { return s.opacityAt(at) <= 0; };
    // Looks first, so the list is not updated on ticks where no stroke has run out.
    if (std::ranges::any_of(completedStrokes.value(), gone))
        completedStrokes.update([&](std::vector<DrawingStroke> &strokes) { std::erase_if(strokes, gone); });
    fadeTime.setValue(at);
    if (completedStrokes.value().empty() && m_fadeTimer) m_fadeTimer->stop();
}

WhiteboardController::WhiteboardController(bridge::HarbinetImpl *core, WhiteboardClock clock)
    : FadingWhiteboardController(std::move(clock)), m_core(core) {}

void WhiteboardController::toggle() {
    const bool on = !enabled.value();
    // Switching off sends "clear" ahead of the "state" message; send does not depend on the
    // enabled flag.
    if (!on) clear();
    enabled.setValue(on);
    send(ordered_json{{"type", "state"}, {"enabled", on}});
}

void WhiteboardController::startStroke(QPointF p) { currentPoints.setValue({p}); }

void WhiteboardController::addPoint(QPointF p) {
    currentPoints.update([p](std::vector<QPointF> &points) { points.push_back(p); });
}

void WhiteboardController::endStroke() {
    if (currentPoints.value().empty()) return;
    DrawingStroke stroke{currentPoints.value(), color.value(), strokeWidth.value(), tool.value(), false, now()};
    if (tool.value() == WhiteboardTool::eraser) {
        stroke.color = QColor::fromRgba(0);  // transparent black: 0 on the wire
        stroke.strokeWidth = kEraserWidthFactor * strokeWidth.value();
        stroke.isEraser = true;
    }
    // Stores a copy, so the local stroke is still whole for sendStroke below.
    addStroke(stroke);
    currentPoints.setValue({});
    sendStroke(stroke);
}

void WhiteboardController::undo() {
    // Strokes that faded out count as gone, so with none left no "undo" is sent either.
    if (completedStrokes.value().empty()) return;
    removeLastStroke();
    send(ordered_json{{"type", "undo"}});
}

void WhiteboardController::clear() {
    clearStrokes();
    currentPoints.setValue({});
    send(ordered_json{{"type", "clear"}});
}

void WhiteboardController::setRemoteDisplaySize(QSizeF size) {
    // Used by normalise only while no display rect with a positive size is known.
    m_remoteDisplaySize = size;
    qCInfo(lcWhiteboard).noquote() << QStringLiteral("Whiteboard: Remote display size set to %1x%2").arg(size.width()).arg(size.height());
}

void WhiteboardController::setRemoteDisplayRect(QRectF rect) {
    // Stored points are in local units and would no longer lie on the same spot of a resized
    // picture. A move alone does not clear, nor does the first usable rect, which has nothing to
    // be compared with.
    if (positive(m_remoteDisplayRect) && (std::abs(rect.width() - m_remoteDisplayRect.width()) >= kResizeThreshold ||
                                          std::abs(rect.height() - m_remoteDisplayRect.height()) >= kResizeThreshold))
        clearLocalOnly();
    m_remoteDisplayRect = rect;
}

void WhiteboardController::setDesktopGeometry(QRectF displayRect, QRectF virtualRect) {
    m_displayRect = displayRect;
    m_virtualRect = virtualRect;
}

void WhiteboardController::clearLocalOnly() {
    clearStrokes();
    currentPoints.setValue({});
    qCInfo(lcWhiteboard) << "Whiteboard: Local strokes cleared due to resize";
}

std::optional<QPointF> WhiteboardController::normalise(QPointF p) const {
    if (positive(m_remoteDisplayRect)) {
        const double dx = p.x() - m_remoteDisplayRect.left();
        const double dy = p.y() - m_remoteDisplayRect.top();
        const double w = m_remoteDisplayRect.width();
        const double h = m_remoteDisplayRect.height();
        // Points beside the picture have no place on the remote display. The edges themselves
        // count as inside.
        if (dx < 0 || dy < 0 || dx > w || dy > h) return std::nullopt;
        // With a rect at (100, 50) of 800 by 600, the point (500, 350) gives (0.5, 0.5).
        return QPointF(dx / w, dy / h);
    }
    const double W = m_remoteDisplaySize.width();
    const double H = m_remoteDisplaySize.height();
    if (W > 0 && H > 0) {
        // Assumes the picture is fitted whole and centred. A 1920x1080 display in a 960x600 window
        // gets scale 0.5 and a 30-pixel bar above and below, so (480, 300) becomes (0.5, 0.5).
        // Points in the bars are not dropped here and fall outside 0 to 1.
        const double s = std::min(m_desktopSize.width() / W, m_desktopSize.height() / H);
        const double ox = (m_desktopSize.width() - W * s) / 2;
        const double oy = (m_desktopSize.height() - H * s) / 2;
        return QPointF((p.x() - ox) / s / W, (p.y() - oy) / s / H);
    }
    // With no remote size known, the window itself stands for the picture; an axis of zero length
    // passes its value through undivided.
    return QPointF(m_desktopSize.width() > 0 ? p.x() / m_desktopSize.width() : p.x(),
                   m_desktopSize.height() > 0 ? p.y() / m_desktopSize.height() : p.y());
}

void WhiteboardController::send(const ordered_json &message) {
    // Without a session or core the message is dropped silently, and the local drawing still
    // works.
    if (!m_sessionId || !m_core) return;
    sendChat(*m_core, *m_sessionId, kWhiteboardPrefix + QString::fromStdString(message.dump()));
}

void WhiteboardController::sendStroke(const DrawingStroke &stroke) {
    if (!m_sessionId || !enabled.value()) return;
    ordered_json points = ordered_json::array();
    // Points off the picture are skipped one by one, so the remaining ones join up directly on the
    // other side.
    for (const QPointF &p : stroke.points)
        if (const auto n = normalise(p)) points.push_back(ordered_json{{"x", n->x()}, {"y", n->y()}});
    // A stroke wholly off the picture stays local.
    if (points.empty()) return;
    ordered_json message{{"type", "stroke"},
                         {"points", std::move(points)},
                         {"color", static_cast<uint32_t>(stroke.color.rgba())},
                         {"strokeWidth", stroke.strokeWidth},
                         {"tool", static_cast<int>(stroke.tool)},
                         {"isEraser", stroke.isEraser}};
    // The two rects go along only as a pair; otherwise the message carries just the fractions.
    if (positive(m_displayRect) && positive(m_virtualRect)) {
        message["coordSpace"] = kCoordSpace;
        message["displayRect"] = rectJson(m_displayRect);
        message["virtualRect"] = rectJson(m_virtualRect);
    }
    send(message);
}

void updateWhiteboardGeometry(FFI &bundle, WhiteboardController &board, QSize overlaySize) {
    board.setDesktopSize(overlaySize);
    CanvasModel &canvas = bundle.canvasModel();
    if (const auto *remote = dynamic_cast<const RemoteCanvasModel *>(&canvas)) {
        const int w = remote->getDisplayWidth();
        const int h = remote->getDisplayHeight();
        // Until the display size is known the former rect is kept. The new rect may clear the
        // local strokes if the picture's scale changed.
        if (w > 0 && h > 0) board.setRemoteDisplayRect(QRectF(canvas.x(), canvas.y(), w * canvas.scale(), h * canvas.scale()));
    }
    const PeerInfo &info = bundle.ffiModel().peerInfo();
    if (info.displays.isEmpty()) return;
    QRectF all;
    // The union starts from a null rect, which adds nothing. Two 1920x1080 displays side by side
    // give 3840x1080, and with the second one current, shown is (1920, 0, 1920, 1080).
    for (const PeerDisplay &d : info.displays) all |= QRectF(d.x, d.y, d.width, d.height);
    QRectF shown = all;
    if (info.currentDisplay != PeerInfo::kAllDisplays) {
        // An index outside the list leaves the former geometry in place. The all-displays value is
        // sorted out first, so it does not reach this test.
        if (info.currentDisplay < 0 || info.currentDisplay >= info.displays.size()) return;
        const PeerDisplay &d = info.displays[info.currentDisplay];
        shown = QRectF(d.x, d.y, d.width, d.height);
    }
    board.setDesktopGeometry(shown, all);
}

WhiteboardReceiverController::WhiteboardReceiverController(WhiteboardClock clock)
    : FadingWhiteboardController(std::move(clock)) {}

bool WhiteboardReceiverController::handleMessage(const QString &text) {
    if (!text.startsWith(kWhiteboardPrefix)) return false;
    const auto type = apply(text.mid(kWhiteboardPrefix.size()));
    // A false result covers both ordinary chat text and a broken whiteboard message; only the
    // latter is logged.
    if (!type) {
        qCWarning(lcWhiteboard).noquote() << "Whiteboard: Failed to parse message: " + type.error();
        return false;
    }
    qCInfo(lcWhiteboard).noquote() << "Whiteboard: Received command: " + *type;
    return true;
}

std::expected<QString, QString> WhiteboardReceiverController::apply(const QString &body) {
    const QByteArray utf8 = body.toUtf8();
    // Measured in UTF-8 bytes, the form that gets parsed, and checked before the parser does any
    // work.
    if (utf8.size() > kMaxMessageBytes) return std::unexpected(QStringLiteral("message of %1 bytes is too large").arg(utf8.size()));
    const auto message = parseBoundedJsonOrDiscarded<ordered_json>(utf8.toStdString());
    if (!message.is_object()) return std::unexpected(QStringLiteral("not a JSON object"));
    const auto typeIt = message.find("type");
    if (typeIt == message.end() || !typeIt->is_string()) return std::unexpected(QStringLiteral("\"type\" is not a text"));
    const QString type = QString::fromStdString(typeIt->get<std::string>());
    // A member of the wrong type fails the whole message, before anything changes.
    auto flag = [&](const char *key) -> std::expected<bool, QString> {
        const auto it = message.find(key);
        // A missing or null flag counts as false, so a "state" without "enabled" switches off and
        // clears.
        if (it == message.end() || it->is_null()) return false;
        if (!it->is_boolean()) return std::unexpected(QStringLiteral("\"%1\" is not a bool").arg(QLatin1String(key)));
        return it->get<bool>();
    };
    if (type == QLatin1String("state")) {
        const auto on = flag("enabled");
        if (!on) return std::unexpected(on.error());
        enabled.setValue(*on);
        if (!*on) clearStrokes();
    } else if (type == QLatin1String("stroke")) {
        const auto points = message.find("points");
        const auto color = message.find("color");
        const auto width = message.find("strokeWidth");
        const auto tool = message.find("tool");
        if (points == message.end() || !points->is_array()) return std::unexpected(QStringLiteral("\"points\" is not a list"));
        // Checked before the loop, so an overlong list costs no conversion.
        if (points->size() > kMaxPoints) return std::unexpected(QStringLiteral("%1 points are too many").arg(points->size()));
        if (color == message.end() || !color->is_number_integer()) return std::unexpected(QStringLiteral("\"color\" is not an integer"));
        if (width == message.end() || !width->is_number()) return std::unexpected(QStringLiteral("\"strokeWidth\" is not a number"));
        if (tool == message.end() || !tool->is_number_integer()) return std::unexpected(QStringLiteral("\"tool\" is not an integer"));
        const auto toolIndex = tool->get<int64_t>();
        // Keeps the later cast to WhiteboardTool within the known tools.
        if (toolIndex < 0 || toolIndex >= kWhiteboardToolCount)
            return std::unexpected(QStringLiteral("tool index %1 is out of range").arg(toolIndex));
        const auto eraser = flag("isEraser");
        if (!eraser) return std::unexpected(eraser.error());
        DrawingStroke stroke;
        for (const auto &p : *points) {
            const auto x = p.is_object() ? p.find("x") : p.end();
            const auto y = p.is_object() ? p.find("y") : p.end();
            if (!p.is_object() || x == p.end() || y == p.end() || !x->is_number() || !y->is_number())
                return std::unexpected(QStringLiteral("a point is not {\"x\", \"y\"}"));
            const QPointF scaled(x->get<double>() * m_targetSize.width(), y->get<double>() * m_targetSize.height());
            // A point far enough out overflows once scaled to the screen; no curve is drawn through it.
            if (!std::isfinite(scaled.x()) || !std::isfinite(scaled.y()))
                return std::unexpected(QStringLiteral("a point lies past any screen"));
            stroke.points.push_back(scaled);
        }
        // The sender writes an unsigned 32-bit value, so opaque red, 0xFFFF0000, arrives as
        // 4294901760. Reading 64 bits holds it, and the cast keeps the low 32.
        stroke.color = QColor::fromRgba(static_cast<QRgb>(color->get<int64_t>()));
        stroke.strokeWidth = width->get<double>();
        if (!std::isfinite(stroke.strokeWidth) || stroke.strokeWidth < 0)
            return std::unexpected(QStringLiteral("stroke width %1 is no width").arg(stroke.strokeWidth));
        // A line wider than the screen covers no more of it, and costs the more to draw.
        const double widest = std::max(m_targetSize.width(), m_targetSize.height());
        // Skipped for a target size of zero, where the cap would shrink each line to nothing.
        if (widest > 0 && stroke.strokeWidth > widest) {
            qCWarning(lcWhiteboard).noquote()
                << QStringLiteral("Whiteboard: Stroke width %1 is wider than the screen, drawn %2 wide").arg(stroke.strokeWidth).arg(widest);
            stroke.strokeWidth = widest;
        }
        stroke.tool = static_cast<WhiteboardTool>(toolIndex);
        stroke.isEraser = *eraser;
        // The fade runs from arrival by this side's own clock, so a slow delivery does not shorten
        // it.
        stroke.createdAtMs = now();
        addStroke(std::move(stroke));
    } else if (type == QLatin1String("clear")) {
        clearStrokes();
    } else if (type == QLatin1String("undo")) {
        removeLastStroke();
    }
    // An unknown type changes nothing yet still counts as handled.
    return type;
}

/*
 * Turns the wheel, pans and pinches over a remote view's image into messages for the core. Peers
 * other than Android get wheel and trackpad steps as short texts and pinches as touch events; an
 * Android peer gets pan events, whose start and end carry mapped positions. A pan update leaves
 * its scaled delta in m_lastPanDelta, and the pan end reads it to decide whether a fling follows.
 * The fling is a chain of one-shot timer steps, each arming the next, until the motion decays
 * below a whole step or m_flingStopped is set.
 */
#include "app/models/session/input_trackpad.h"

#include "app/generated_bridge/bridge_generated.h"
#include "app/models/native_model.h"
#include "app/models/session/input_model.h"
#include "app/models/session/model.h"

#include <QPointer>
#include <QThread>

#include <cmath>

using Json = nlohmann::ordered_json;

namespace {

// A pan end waits at most this many steps of this length for a running fling.
constexpr int kFlingWaitSteps = 5;
constexpr unsigned long kFlingWaitStepMs = 10;

const QString kAndroid = QStringLiteral("Android");
const QString kLinux = QStringLiteral("Linux");
const QString kWindows = QStringLiteral("Windows");
const QString kTouch = QStringLiteral("touch");
const QString kScale = QStringLiteral("scale");
const QString kPanStart = QStringLiteral("pan_start");
const QString kPanUpdate = QStringLiteral("pan_update");
const QString kPanEnd = QStringLiteral("pan_end");
constexpr double kThousandths = 1000;
// A pan below one pixel still scrolls by one when it is more than this.
constexpr double kMinPanStep = 0.1;
constexpr double kFlingThresholdFactor = 2;
constexpr double kPercent = 100.0;

int truncated(double v) { return static_cast<int>(std::trunc(v)); }

// Positive scroll (down) is a step of -1: the wheel's direction is the peer's opposite.
int wheelStep(double delta) {
    // The size of the scroll is dropped: 53 and 2 both give -1, and 0.6 truncates to 0 and gives
    // no step.
    const int v = truncated(delta);
    return v > 0 ? -1 : (v < 0 ? 1 : 0);
}

}  // namespace

TrackpadInput::TrackpadInput(InputModel &input, FfiRef bundle)
    : m_input(input), m_bundle(bundle), m_sessionId(bundle ? bundle->sessionId() : QUuid()) {}

TrackpadInput::~TrackpadInput() = default;

QCoro::Task<> TrackpadInput::updateTrackpadSpeed() {
    // The model may be destroyed while the core answers, so no member is touched after the wait
    // until this pointer has been tested.
    QPointer<TrackpadInput> self(this);
    if (!m_bundle) co_return;
    const auto stored = co_await m_bundle->context().hub->ffiBind().sessionGetTrackpadSpeed(m_sessionId);
    if (!self) co_return;
    int speed = stored && *stored ? static_cast<int>(**stored) : kDefaultTrackpadSpeed;
    // An out-of-range speed falls back to the default instead of the nearest limit: 1500 becomes
    // 100. The factor is the speed in percent, so 250 gives 2.5.
    if (speed < kMinTrackpadSpeed || speed > kMaxTrackpadSpeed) speed = kDefaultTrackpadSpeed;
    m_trackpadSpeed = speed;
    m_trackpadFactor = speed / kPercent;
}

// The peer's parser reads exactly this form: a space after every colon and comma and the
// numbers as quoted texts. Only integers are put in, so no text needs escaping.
void TrackpadInput::sendTrackpadText(const QString &type, int x, int y) {
    if (!m_bundle || m_input.isViewCamera()) return;
    const QString text = QStringLiteral(R"({"type": "%1", "x": "%2", "y": "%3"})").arg(type).arg(x).arg(y);
    auto sent = m_bundle->context().hub->ffiBind().sessionSendMouse(m_sessionId, text);
    Q_UNUSED(sent);
}

void TrackpadInput::sendPointer(const PointerEventToCore &event, bool withModifiers) {
    if (!m_bundle || m_input.isViewCamera()) return;
    Json json = event.toJson();
    // The keyboard part adds its modifier state to the event here; pinches are sent without it.
    if (withModifiers) json = m_input.keyboard().modify(std::move(json));
    auto sent = m_bundle->context().hub->ffiBind().sessionSendPointer(m_sessionId, QString::fromStdString(json.dump()));
    Q_UNUSED(sent);
}

void TrackpadInput::onPointerSignalImage(QPointF scrollDelta) {
    if (m_input.isViewOnly() || m_input.isViewCamera()) return;
    sendTrackpadText(QStringLiteral("wheel"), wheelStep(scrollDelta.x()), wheelStep(scrollDelta.y()));
}

void TrackpadInput::onPointerPanZoomStart(const PanZoomEvent &event) {
    // Pinch steps are differences from the last scale, so each gesture has to begin again from
    // 1.0. This and the stop of a running fling come before the view-only test, so they take
    // effect in that mode too.
    m_lastScale = 1.0;
    m_flingStopped = true;
    if (m_input.isViewOnly() || m_input.isViewCamera()) return;
    if (m_input.peerPlatform() == kAndroid) handlePointerEvent(kPanStart, event.position);
}

void TrackpadInput::onPointerPanZoomUpdate(const PanZoomEvent &event) {
    if (m_input.isViewOnly() || m_input.isViewCamera()) return;
    const std::optional<QString> platform = m_input.peerPlatform();
    const bool android = platform == kAndroid;
    if (!android) {
        // The scale travels as a whole number of thousandths of change: from 1.0 to 1.25 sends
        // 250. An update with such a change counts as a pinch, and its pan is left out.
        const qint64 d = static_cast<qint64>(std::trunc((event.scale - m_lastScale) * kThousandths));
        m_lastScale = event.scale;
        if (d != 0) {
            sendPointer(PointerEventToCore{kTouch, kScale, d}, false);
            return;
        }
    }
    QPointF delta = event.panDelta * m_trackpadFactor;
    if (platform == kWindows) delta *= kWindowsFactor;
    // Kept before rounding, with speed and platform factors applied, as the start velocity of a
    // fling.
    m_lastPanDelta = delta;
    int ix = 0;
    int iy = 0;
    if (platform == kLinux) {
        // Linux steps are so small that the fraction is carried over: at speed 100 a pan of 10
        // adds 0.6 and sends nothing, the next makes 1.2, sends 1 and keeps 0.2.
        m_linuxPanRemainder += delta * kLinuxFactor;
        ix = truncated(m_linuxPanRemainder.x());
        iy = truncated(m_linuxPanRemainder.y());
        m_linuxPanRemainder -= QPointF(ix, iy);
    } else {
        ix = truncated(delta.x());
        iy = truncated(delta.y());
        // A slow pan would otherwise round to nothing. The larger axis gets one step: (0.4, -0.7)
        // sends y = -1.
        if (ix == 0 && iy == 0) {
            const auto step = [](double v) { return v > kMinPanStep ? 1 : (v < -kMinPanStep ? -1 : 0); };
            if (std::abs(delta.x()) > std::abs(delta.y()))
                ix = step(delta.x());
            else
                iy = step(delta.y());
        }
    }
    if (ix == 0 && iy == 0) return;
    if (android) {
        handlePointerEvent(kPanUpdate, QPointF(ix, iy));
        return;
    }
    sendTrackpadText(QStringLiteral("trackpad"), ix, iy);
}

void TrackpadInput::onPointerPanZoomEnd(const PanZoomEvent &event) {
    if (m_input.isViewCamera()) return;
    const std::optional<QString> platform = m_input.peerPlatform();
    if (platform == kAndroid) {
        handlePointerEvent(kPanEnd, event.position);
        return;
    }
    // A scale of zero marks the end of the gesture; updates never send it, as they skip a zero
    // change.
    sendPointer(PointerEventToCore{kTouch, kScale, qint64{0}}, false);
    // The old fling must be halted before the flag is cleared, because startFling refuses to run
    // while the flag is set.
    waitLastFlingDone();
    m_flingStopped = false;
    // The threshold grows with the same factors as the delta, so the test is about raw movement:
    // at speed 100 it is 2, and 5 for Windows.
    double threshold = m_trackpadFactor * kFlingThresholdFactor;
    if (platform == kWindows) threshold *= kWindowsFactor;
    if (std::abs(m_lastPanDelta.x()) > threshold || std::abs(m_lastPanDelta.y()) > threshold) {
        m_flingRunning = true;
        startFling(m_lastPanDelta.x(), m_lastPanDelta.y());
    }
    // Cleared so that a later gesture without a pan cannot repeat this fling.
    m_lastPanDelta = {0, 0};
}

void TrackpadInput::startFling(double vx, double vy) {
    if (m_input.isViewCamera()) return;
    if ((vx == 0 && vy == 0) || m_flingStopped) {
        m_flingRunning = false;
        return;
    }
    if (!m_flingTimer) m_flingTimer = m_input.timers().make();
    // Each timer run makes one step, and the velocity travels in the capture.
    m_flingTimer->start(kFlingStepMs, false, [this, vx, vy] { flingStep(vx, vy); });
}

void TrackpadInput::flingStep(double vx, double vy) {
    if (m_flingStopped) {
        m_flingRunning = false;
        return;
    }
    vx *= kFlingDecay;
    vy *= kFlingDecay;
    const bool onLinux = m_input.peerPlatform() == kLinux;
    // The velocity itself stays unrounded and unscaled, so the decay is smooth: 10 becomes 9.7 and
    // sends 9. On Linux the fling ends once the velocity is below about 16.7, where 0.06 of it is
    // less than 1.
    const int ix = truncated(onLinux ? vx * kLinuxFactor : vx);
    const int iy = truncated(onLinux ? vy * kLinuxFactor : vy);
    if (ix == 0 && iy == 0) {
        m_flingRunning = false;
        return;
    }
    sendTrackpadText(QStringLiteral("trackpad"), ix, iy);
    startFling(vx, vy);
}

// A blocking wait: no fling step runs while it sleeps, and the running flag keeps its value.
void TrackpadInput::waitLastFlingDone() {
    if (m_flingRunning) m_flingStopped = true;
    for (int waited = 0; m_flingRunning && waited < kFlingWaitSteps; ++waited) QThread::msleep(kFlingWaitStepMs);
    // Drops a step still queued, so that it cannot mix with the next fling.
    if (m_flingTimer) m_flingTimer->stop();
}

void TrackpadInput::cancelFlingTimer() {
    if (m_flingTimer) m_flingTimer->stop();
}

void TrackpadInput::handlePointerEvent(const QString &type, QPointF position) {
    if (m_input.isViewCamera()) return;
    if (!m_input.mouse().passPeerControlProtection(position.x(), position.y())) return;
    qint64 x = 0;
    qint64 y = 0;
    // An update carries a distance, not a place, so it skips the mapping to the peer's
    // coordinates. Start and end are positions and are dropped when the mapping gives none.
    if (type == kPanUpdate) {
        x = static_cast<qint64>(std::trunc(position.x()));
        y = static_cast<qint64>(std::trunc(position.y()));
    } else {
        const auto p = m_input.mouse().handlePointerDevicePos(PointerKind::touch, position.x(), position.y(), type == kPanStart || type == kPanEnd, type);
        if (!p) return;
        x = static_cast<qint64>(std::trunc(p->x()));
        y = static_cast<qint64>(std::trunc(p->y()));
    }
    Json value = Json::object();
    value["x"] = x;
    value["y"] = y;
    sendPointer(PointerEventToCore{kTouch, type, std::move(value)}, true);
}

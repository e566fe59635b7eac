// TrackpadInput: the wheel, trackpad and touch pointer of one remote view: wheel steps,
// trackpad pans scaled by the session's speed and the peer's platform, pinches, flings,
// and the touch pan events of an Android peer. A piece of InputModel; UI thread only.
#pragma once

#include "app/models/session/input_events.h"
#include "app/models/session/session_slots.h"
#include "app/utils/ui_timer.h"

#include <QObject>
#include <QPointF>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <memory>

class InputModel;

class TrackpadInput : public QObject {
public:
    static constexpr int kFlingStepMs = 30;
    static constexpr double kLinuxFactor = 0.06;
    static constexpr double kWindowsFactor = 2.5;
    static constexpr double kFlingDecay = 0.97;
    static constexpr int kDefaultTrackpadSpeed = 100;
    static constexpr int kMinTrackpadSpeed = 10;
    static constexpr int kMaxTrackpadSpeed = 1000;

    TrackpadInput(InputModel &input, FfiRef bundle);
    ~TrackpadInput() override;

    QCoro::Task<> updateTrackpadSpeed();
    // `scrollDelta` as the toolkit reports a scroll: positive y scrolls down.
    void onPointerSignalImage(QPointF scrollDelta);
    void onPointerPanZoomStart(const PanZoomEvent &event);
    void onPointerPanZoomUpdate(const PanZoomEvent &event);
    void onPointerPanZoomEnd(const PanZoomEvent &event);
    void handlePointerEvent(const QString &type, QPointF position);
    void waitLastFlingDone();
    // The running fling ends at its next step.
    void stopFling() { m_flingStopped = true; }
    // A cancelled timer leaves the running flag as it was: the next pan end waits for it.
    void cancelFlingTimer();

    int trackpadSpeed() const { return m_trackpadSpeed; }
    double trackpadFactor() const { return m_trackpadFactor; }
    bool flingRunning() const { return m_flingRunning; }
    bool flingStopped() const { return m_flingStopped; }

private:
    void sendPointer(const PointerEventToCore &event, bool withModifiers);
    void sendTrackpadText(const QString &type, int x, int y);
    void startFling(double vx, double vy);
    void flingStep(double vx, double vy);

    InputModel &m_input;
    FfiRef m_bundle;
    QUuid m_sessionId;
    QPointF m_lastPanDelta{0, 0};
    bool m_flingStopped = true;
    bool m_flingRunning = false;
    std::unique_ptr<UiTimer> m_flingTimer;
    int m_trackpadSpeed = kDefaultTrackpadSpeed;
    double m_trackpadFactor = 1.0;
    QPointF m_linuxPanRemainder{0, 0};
    double m_lastScale = 1.0;
};

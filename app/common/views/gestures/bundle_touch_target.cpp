/*
 * Turns what the touch gestures decide into calls on one session: cursor moves and pans go to its
 * cursor model, taps and scrolling to the input model's mouse, and pinch steps straight to the
 * session as JSON. The bundle is watched, not owned, and tested anew in each call, so a gesture
 * that outlives its session ends in no-ops, false or an empty platform name.
 */
#include "app/common/views/gestures/touch_gestures.h"

#include "app/models/native_model.h"
#include "app/models/session/cursor_model.h"
#include "app/models/session/input_model.h"
#include "app/models/session/model.h"
#include "app/models/session/remote_coords.h"

#include <QPointer>

#include <chrono>

namespace {

const QString kTouch = QStringLiteral("touch");
const QString kScale = QStringLiteral("scale");

// There are only two outcomes: a middle button, like anything else that is not the right one, is
// sent as left.
MouseButtons buttonOf(Qt::MouseButton button) { return button == Qt::RightButton ? MouseButtons::right : MouseButtons::left; }

// The session's models as the gestures drive them; each call does nothing once the bundle
// is gone.
class BundleTouchTarget : public TouchGestureTarget {
public:
    explicit BundleTouchTarget(FFI &bundle) : m_bundle(&bundle) {}

    bool isInRemoteRect(QPointF local) const override {
        const RemoteCursorModel *c = cursor();
        return c && c->isInRemoteRect(local);
    }
    QCoro::Task<bool> move(QPointF local) override {
        RemoteCursorModel *c = cursor();
        if (!c) co_return false;
        co_return co_await c->move(local.x(), local.y());
    }
    QCoro::Task<> updatePan(QPointF delta, QPointF local) override {
        if (RemoteCursorModel *c = cursor()) co_await c->updatePan(delta, local);
    }
    void trySetRemoteWindowCoords() override {
        if (RemoteCursorModel *c = cursor()) c->trySetRemoteWindowCoords();
    }
    void clearRemoteWindowCoords() override {
        if (RemoteCursorModel *c = cursor()) c->clearRemoteWindowCoords();
    }
    QCoro::Task<> tap(Qt::MouseButton button) override {
        if (m_bundle) co_await m_bundle->inputModel().mouse().tap(buttonOf(button));
    }
    QCoro::Task<> tapDown(Qt::MouseButton button) override {
        if (m_bundle) co_await m_bundle->inputModel().mouse().tapDown(buttonOf(button));
    }
    QCoro::Task<> tapUp(Qt::MouseButton button) override {
        if (m_bundle) co_await m_bundle->inputModel().mouse().tapUp(buttonOf(button));
    }
    QCoro::Task<> sendMouse(QString type, Qt::MouseButton button) override {
        if (m_bundle) co_await m_bundle->inputModel().mouse().sendMouse(std::move(type), buttonOf(button));
    }
    void scroll(int amount) override {
        if (!m_bundle) return;
        // QCoro tasks start at once and run on when their Task object is dropped, so scroll can
        // stay a plain void call; the local only takes up the unused result.
        auto scrolled = m_bundle->inputModel().mouse().scroll(amount);
        Q_UNUSED(scrolled);
    }
    QCoro::Task<> sendTouchScale(int value) override {
        if (!m_bundle) co_return;
        const PointerEventToCore event{kTouch, kScale, static_cast<qint64>(value)};
        co_await m_bundle->context().hub->ffiBind().sessionSendPointer(m_bundle->sessionId(),
                                                                         QString::fromStdString(event.toJson().dump()));
    }
    QString peerPlatform() const override { return m_bundle ? m_bundle->ffiModel().peerInfo().platform : QString(); }
    qint64 nowMs() const override {
        // The session's own clock wins when it is set. The fallback counts from an arbitrary
        // start, so its values serve for measuring intervals, not as dates.
        if (m_bundle && m_bundle->context().nowMs) return m_bundle->context().nowMs();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

private:
    // Null both when the bundle is gone and when its cursor model is of another type, so callers
    // test this one pointer and not m_bundle.
    RemoteCursorModel *cursor() const { return m_bundle ? dynamic_cast<RemoteCursorModel *>(&m_bundle->cursorModel()) : nullptr; }

    QPointer<FFI> m_bundle;
};

}  // namespace

std::unique_ptr<TouchGestureTarget> makeBundleTouchTarget(FFI &bundle) { return std::make_unique<BundleTouchTarget>(bundle); }

/*
 * Maps a slider position from 0 to 1 onto a scale percentage and carries a chosen value into the
 * session. Slider moves and nudges update the control and call the callback at once, then share
 * one debounce timer, whose expiry writes the option, switches the session to the custom view
 * style and refreshes the canvas. Loading fills the control from the stored option unless the user
 * has already acted.
 */
#include "app/models/toolbar/custom_scale.h"

#include "app/models/session/model.h"
#include "app/utils/scale.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcScale, "app.custom_scale")

constexpr double kThird = 1.0 / 3.0;
constexpr double kTwoThirds = 2.0 / 3.0;
// The band is in slider units, so it covers about 1.7 points below the default but 8.1 above it,
// where the scale is steeper.
constexpr double kSnapBand = 0.006;
constexpr int kLowSpan = kDefaultCustomScalePercent - kMinCustomScalePercent;    // 95
constexpr int kHighSpan = kMaxCustomScalePercent - kDefaultCustomScalePercent;   // 900

}  // namespace

// The default percentage sits at one third of the track, so the small range below it gets finer
// travel. A value 450 above the default lands at 1/3 + 450/900 * 2/3 = 2/3.
double mapPercentToPos(int percent) {
    const int p = clampCustomScalePercent(percent);
    if (p > kDefaultCustomScalePercent) return kThird + double(p - kDefaultCustomScalePercent) / kHighSpan * kTwoThirds;
    return double(p - kMinCustomScalePercent) / kLowSpan * kThird;
}

// Inverse of mapPercentToPos up to rounding: 0.5 gives (1/2 - 1/3) / (2/3) * 900 = 225 above the
// default.
int mapPosToPercent(double x) {
    if (x <= 0) return kMinCustomScalePercent;
    if (x >= 1) return kMaxCustomScalePercent;
    // std::round rounds halves away from zero.
    const double percent = x <= kThird ? x / kThird * kLowSpan + kMinCustomScalePercent
                                       : (x - kThird) / kTwoThirds * kHighSpan + kDefaultCustomScalePercent;
    return clampCustomScalePercent(static_cast<int>(std::round(percent)));
}

double snapNormalizedPos(double x) {
    if (std::abs(x - kThird) <= kSnapBand) return kThird;
    return std::clamp(x, 0.0, 1.0);
}

// A failed read is only logged and yields the default, so callers need no error path.
QCoro::Task<int> getSessionCustomScalePercent(FFI &bundle) {
    const auto stored = co_await bundle.context().hub->ffiBind().sessionGetUiOption(bundle.sessionId(), kCustomScalePercentOption);
    if (!stored) {
        qCDebug(lcScale).noquote() << "[CustomScale] Failed to get initial value: " + stored.error().toString();
        co_return kDefaultCustomScalePercent;
    }
    co_return parseCustomScalePercent(*stored);
}

CustomScaleControls::CustomScaleControls(FFI &bundle, UiTimers &timers, std::function<void(int)> onChanged)
    : m_bundle(&bundle), m_onChanged(std::move(onChanged)), m_timer(timers.make()), m_scaleValue(kDefaultCustomScalePercent),
      m_position(kThird), m_debounced(kDefaultCustomScalePercent) {}

CustomScaleControls::~CustomScaleControls() { cancel(); }

QCoro::Task<> CustomScaleControls::load() {
    QPointer<CustomScaleControls> self(this);
    if (!m_bundle) co_return;
    const int percent = co_await getSessionCustomScalePercent(*m_bundle);
    // The control may be destroyed during the read, and a change made meanwhile wins over the
    // stored value.
    if (!self || m_touched) co_return;
    m_scaleValue = percent;
    m_position = mapPercentToPos(percent);
    // Marks the loaded value as held, so choosing it again writes nothing back.
    m_debounced = percent;
    emit changed();
}

void CustomScaleControls::onSliderChanged(double value) {
    const double position = snapNormalizedPos(value);
    const int percent = mapPosToPercent(position);
    // Both are compared because nearby positions can round to one percentage; the thumb must still
    // follow.
    if (percent == m_scaleValue && position == m_position) return;
    m_touched = true;
    m_position = position;
    m_scaleValue = percent;
    emit changed();
    if (m_onChanged) m_onChanged(percent);
    debounce(percent);
}

// Skips the snap band, so single steps next to the default stay reachable.
void CustomScaleControls::nudgeScale(int step) {
    const int percent = clampCustomScalePercent(m_scaleValue + step);
    m_touched = true;
    m_scaleValue = percent;
    m_position = mapPercentToPos(percent);
    emit changed();
    if (m_onChanged) m_onChanged(percent);
    debounce(percent);
}

void CustomScaleControls::debounce(int percent) {
    // The held value again starts no timer.
    if (percent == m_debounced) return;
    m_debounced = percent;
    // The lambda holds a bare this, so the destructor must stop the timer.
    m_timer->start(kDebounceMs, false, [this] {
        auto applying = applyScale(m_debounced);
        Q_UNUSED(applying);
    });
}

void CustomScaleControls::cancel() { m_timer->stop(); }

QCoro::Task<> CustomScaleControls::applyScale(int value) {
    // Runs to its end even when the control went meanwhile: the session must get the value.
    QPointer<CustomScaleControls> self(this);
    QPointer<FFI> bundle = m_bundle;
    // Copied before the first suspension, after which members may be gone.
    std::function<void(int)> onChanged = m_onChanged;
    const int percent = clampCustomScalePercent(value);
    if (m_scaleValue != percent) {
        m_scaleValue = percent;
        emit changed();
    }
    if (!bundle) co_return;
    bridge::HarbinetImpl &core = bundle->context().hub->ffiBind();
    const QUuid sid = bundle->sessionId();
    const auto fail = [](const QString &error) { qCDebug(lcScale).noquote() << "[CustomScale] Apply failed: " + error; };
    // Stored first: if this fails, the view style stays as it was.
    const auto stored = co_await core.sessionSetUiOption(sid, kCustomScalePercentOption, QString::number(percent));
    if (!stored) co_return fail(stored.error().toString());
    if (!bundle) co_return;
    const auto style = co_await core.sessionGetViewStyle(sid);
    if (!bundle) co_return;
    if (!style) co_return fail(style.error().toString());
    const QString custom = QStringLiteral("custom");
    if (style->value_or(QString()) != custom) {
        const auto set = co_await core.sessionSetViewStyle(sid, custom);
        if (!bundle) co_return;
        if (!set) co_return fail(set.error().toString());
    }
    co_await bundle->canvasModel().updateViewStyle();
    if (self && onChanged) onChanged(percent);
}

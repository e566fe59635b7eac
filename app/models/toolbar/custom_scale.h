// The custom scale controls of the display menu: a percent from 5 to 1000 shown at once
// and applied to the session 300 ms after its last change (the session UI option
// "custom_scale_percent", the view style "custom", the canvas re-laid out), with the
// slider's uneven mapping (the first third 5..100 %, the rest 100..1000 %, snapping to
// 100 %). One per shown control, owned by it; UI thread only.
#pragma once

#include "app/utils/ui_timer.h"

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class FFI;

// Slider position of a percent (clamped first): 5 % at 0, 100 % at 1/3, 1000 % at 1.
double mapPercentToPos(int percent);
int mapPosToPercent(double position);
// Within 0.006 of 1/3 the position becomes exactly 1/3; else it is clamped to 0..1.
double snapNormalizedPos(double position);

// The session's stored percent, 100 when absent or not an integer, clamped.
QCoro::Task<int> getSessionCustomScalePercent(FFI &bundle);

class CustomScaleControls : public QObject {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 300;
    static constexpr int kSliderDivisions = 995;

    // `onChanged` hears every change at once (the desktop variant); may be empty.
    CustomScaleControls(FFI &bundle, UiTimers &timers, std::function<void(int)> onChanged = {});
    // A pending percent is dropped, as when the menu closes.
    ~CustomScaleControls() override;

    int scaleValue() const { return m_scaleValue; }
    double position() const { return m_position; }

    // Reads the stored percent once; the shown value takes it unless it was changed meanwhile.
    QCoro::Task<> load();
    void onSliderChanged(double position);
    // One step of -1 or +1.
    void nudgeScale(int step);
    // Drops a change still waiting for its 300 ms; the menu calls it when it closes.
    void cancel();

signals:
    void changed();

private:
    void debounce(int percent);
    QCoro::Task<> applyScale(int percent);

    QPointer<FFI> m_bundle;
    std::function<void(int)> m_onChanged;
    std::unique_ptr<UiTimer> m_timer;
    int m_scaleValue;
    double m_position;
    int m_debounced;  // the value the debouncer holds
    bool m_touched = false;
};

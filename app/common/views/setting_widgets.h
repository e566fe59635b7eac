// The settings controls that the settings tabs and the session dialogs share: the
// drop-down `ComboBox`, the value debouncer, the custom image quality and frame-rate
// sliders, the trackpad speed slider with its number box and the edge-thickness slider.
// Views are owned by their Qt parents; UI thread only.
#pragma once

#include "app/common/views/window_ui.h"
#include "app/utils/ui_timer.h"

#include <QColor>
#include <QComboBox>
#include <QSlider>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;

// Chooses one of several option values: `values` are shown, `keys` are what `onChanged`
// gets. A key that is not among `keys` shows the first value; picking a text that is
// there twice reports the key of its first place. Disabled, it cannot be opened. A click
// or Tab focuses it, never the wheel.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kHeight = 42;
    static constexpr QRgb kDisabledBorder = 0xFFCCCCCC;

    ComboBox(QStringList keys, QStringList values, const QString &initialKey, std::function<void(const QString &)> onChanged,
             bool enabled = true, QWidget *parent = nullptr);
    const QString &shownValue() const { return m_shown; }

protected:
    // A wheel passing over the box scrolls what holds it; only a box the user opened or
    // focused takes it (Fusion would otherwise step through the values).
    void wheelEvent(QWheelEvent *event) override;

private:
    void picked(int index);

    QStringList m_keys;
    QStringList m_values;
    QString m_shown;
    std::function<void(const QString &)> m_onChanged;
};

// Hands its handler the latest value one second after the last change of a burst; a
// value equal to the last one given changes nothing. A wait still running when the
// debouncer goes hands its value over then, so that a control replaced meanwhile loses
// nothing. Without timers every value goes to the handler at once.
class Debouncer {
public:
    static constexpr int kDelayMs = 1000;

    Debouncer(UiTimers *timers, double initial, std::function<void(double)> handler);
    ~Debouncer();
    Debouncer(const Debouncer &) = delete;
    Debouncer &operator=(const Debouncer &) = delete;

    void setValue(double value);
    bool pending() const { return m_timer && m_timer->isActive(); }

private:
    void fire();

    std::unique_ptr<UiTimer> m_timer;
    double m_last;
    std::function<void(double)> m_handler;
};

// The custom image quality (10..100, or 10..2000 while "More" is ticked) and, when asked
// for, the frame rate (5..120); each handler gets its value once the slider has rested a
// second. An absent handler disables its slider.
class CustomImageQualityWidget : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::function<void(double)> setFps{};
        std::function<void(double)> setQuality{};
        bool showFps = true;
        bool showMoreQuality = true;
        double initialFps = 30;
        double initialQuality = 50;
    };
    CustomImageQualityWidget(const WindowUi &ui, Options options, QWidget *parent = nullptr);
    ~CustomImageQualityWidget() override;

    QSlider *qualitySlider() const { return m_quality; }
    QSlider *fpsSlider() const { return m_fps; }
    QCheckBox *moreBox() const { return m_more; }

private:
    void qualityMoved(int value);
    void onMoreChanged(bool more);
    void relabel();

    Options m_options;
    QSlider *m_quality{};
    QSlider *m_fps = nullptr;
    QCheckBox *m_more = nullptr;
    QLabel *m_qualityLabel{};
    QLabel *m_fpsLabel = nullptr;
    std::unique_ptr<Debouncer> m_qualityDebouncer;
    std::unique_ptr<Debouncer> m_fpsDebouncer;
};

// The trackpad speed in percent: a 10..1000 slider and a number box that takes a whole
// number on Enter. Every accepted speed is clamped and written into the shared holder at
// once; the handler, when there is one, gets it after the changes settled.
class TrackpadSpeedWidget : public QWidget {
    Q_OBJECT
public:
    TrackpadSpeedWidget(std::shared_ptr<int> value, UiTimers *timers = nullptr, std::function<void(int)> onDebouncer = {},
                        QWidget *parent = nullptr);
    ~TrackpadSpeedWidget() override;
    QSlider *slider() const { return m_slider; }
    QLineEdit *number() const { return m_number; }
    void updateValue(int speed);

private:
    std::shared_ptr<int> m_value;
    QSlider *m_slider{};
    QLineEdit *m_number{};
    std::unique_ptr<Debouncer> m_debouncerSpeed;
};

// A slider whose thumb is a small rounded rectangle with the value written inside it.
class ValueThumbSlider : public QSlider {
public:
    static constexpr int kThumbWidth = 52;
    static constexpr int kThumbHeight = 24;
    static constexpr int kThumbRadius = 4;
    static constexpr int kThumbTextPx = 12;
    static constexpr int kTrackHeight = 2;

    ValueThumbSlider(std::function<QString(int)> label, QColor active, QColor inactive, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::function<QString(int)> m_label;
    QColor m_active;
    QColor m_inactive;
};

// The edge-scroll thickness: 20 to 150 pixels in steps of one, the thumb labelled with
// the value and "px"; the handler gets each new value. No handler: disabled.
class EdgeThicknessControl : public ValueThumbSlider {
    Q_OBJECT
public:
    static constexpr int kMin = 20;
    static constexpr int kMax = 150;

    EdgeThicknessControl(double value, std::function<void(double)> onChanged, QColor active, QColor inactive,
                         QWidget *parent = nullptr);
    QSlider *slider() { return this; }
};

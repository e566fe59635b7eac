/*
 * Builds setting controls that turn user input into bounded values and report them through
 * callbacks. The quality, frame-rate and trackpad sliders pull a dragged value onto their steps,
 * refresh the text beside them and pass the value to a Debouncer, which calls the handler once
 * changes have settled. The drop-down and the edge-thickness slider report at once. Each control
 * sets its starting value before it connects its signals, so that building one reports nothing;
 * keep that order when changing a constructor.
 */
#include "app/common/views/setting_widgets.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kComboRadius = 8;
constexpr int kComboTextPx = 15;
constexpr int kComboPadding = 15;

constexpr int kQualityMin = 10;
constexpr int kQualityMax = 100;
constexpr int kQualityMoreMax = 2000;
constexpr int kQualityStep = 5;       // 18 divisions
constexpr int kQualityMoreStep = 10;  // 199 divisions
constexpr int kFpsMin = 5;
constexpr int kFpsMax = 120;
constexpr int kFpsStep = 5;  // 23 divisions
// The fallbacks replace a starting value that is NaN or out of range; such a value is not moved to
// the nearest limit.
constexpr double kQualityFallback = 50;
constexpr double kFpsFallback = 30;
constexpr int kSpeedMin = 10;
constexpr int kSpeedMax = 1000;
constexpr int kSpeedStep = 10;  // 99 divisions
constexpr int kSpeedBoxWidth = 56;
constexpr int kSpeedBoxTextPx = 13;
constexpr int kSpeedBoxSidePadding = 12;
constexpr int kSpeedBoxEndPadding = 8;
constexpr int kLabelPx = 15;

// Rounded to a whole number and kept within int's range: values come from the caller.
int wholeWithin(double value, int low, int high) {
    // NaN passes through std::clamp unchanged and has no meaningful rounding, so it is caught
    // first. Clamping before rounding keeps the result inside int: with limits 10 and 1000, 49.6
    // gives 50 and 5000 gives 1000.
    if (std::isnan(value)) return low;
    return static_cast<int>(std::lround(std::clamp(value, double(low), double(high))));
}

QLabel *sizedLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(kLabelPx);
    label->setFont(font);
    return label;
}

}  // namespace

ComboBox::ComboBox(QStringList keys, QStringList values, const QString &initialKey, std::function<void(const QString &)> onChanged,
                   bool enabled, QWidget *parent)
    : QComboBox(parent), m_keys(std::move(keys)), m_values(std::move(values)), m_onChanged(std::move(onChanged)) {
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::StrongFocus);
    QFont font = this->font();
    font.setPixelSize(kComboTextPx);
    setFont(font);
    addItems(m_values);
    // indexOf gives -1 for an unknown key, which the max turns into the first place.
    const qsizetype at = std::max<qsizetype>(0, m_keys.indexOf(initialKey));
    if (at < m_values.size()) {
        setCurrentIndex(static_cast<int>(at));
        m_shown = m_values.at(at);
    }
    view()->setTextElideMode(Qt::ElideRight);
    setEnabled(enabled);
    const QString border = enabled ? QStringLiteral("palette(mid)") : QColor::fromRgba(kDisabledBorder).name();
    setStyleSheet(QStringLiteral("QComboBox { border: 1px solid %1; border-radius: %2px; padding-left: %3px; padding-right: %3px; }")
                      .arg(border)
                      .arg(kComboRadius)
                      .arg(kComboPadding));
    // Connected only after the starting index is set, so that choice is not reported. A disabled
    // box is never connected, so a change made by code is not reported either.
    if (enabled) connect(this, &QComboBox::currentIndexChanged, this, &ComboBox::picked);
}

void ComboBox::wheelEvent(QWheelEvent *event) {
    if (!hasFocus()) {
        // An ignored wheel event travels on to the parent widget, which can then scroll.
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

void ComboBox::picked(int index) {
    if (index < 0 || index >= count()) return;
    const QString text = itemText(index);
    // Places are compared by text, not by index. With keys a, b, c and values X, Y, X, going from
    // the first X to the last reports nothing, and going from Y to the last X reports a.
    if (text == m_shown) return;
    // Updated before the callback, so that shownValue() already gives the new text inside it.
    m_shown = text;
    const qsizetype first = m_values.indexOf(text);
    if (first >= 0 && first < m_keys.size() && m_onChanged) m_onChanged(m_keys.at(first));
}

// The initial value counts as the last one given, so setting that same value first does not call
// the handler.
Debouncer::Debouncer(UiTimers *timers, double initial, std::function<void(double)> handler)
    : m_timer(timers ? timers->make() : nullptr), m_last(initial), m_handler(std::move(handler)) {}

// The handler can run from here, so whatever it captures must still be alive when the debouncer is
// destroyed.
Debouncer::~Debouncer() {
    if (pending()) {
        m_timer->stop();
        fire();
    }
}

void Debouncer::setValue(double value) {
    // Compared with the last value given, not the last one delivered. Going 50, 55, 50 within a
    // second restarts the wait twice, and the handler then gets 50.
    if (value == m_last) return;
    m_last = value;
    if (!m_timer) {
        fire();
        return;
    }
    m_timer->start(kDelayMs, false, [this] { fire(); });
}

void Debouncer::fire() {
    if (m_handler) m_handler(m_last);
}

namespace {

// The slider's value on its own steps: a drag moves by pixels, which land between them.
int onStep(const QSlider *slider, int value) {
    // A single step of zero would divide by zero below, hence at least 1. With minimum 10 and step
    // 5, the value 23 is 2.6 steps up, rounds to 3 and becomes 25.
    const int step = std::max(1, slider->singleStep());
    const int steps = static_cast<int>(std::lround(double(value - slider->minimum()) / step));
    return std::clamp(slider->minimum() + steps * step, slider->minimum(), slider->maximum());
}

}  // namespace

CustomImageQualityWidget::CustomImageQualityWidget(const WindowUi &ui, Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)) {
    double quality = m_options.initialQuality;
    const int top = m_options.showMoreQuality ? kQualityMoreMax : kQualityMax;
    // Without the "More" option 150 is above the top of 100 and becomes 50; with it 150 is kept
    // and the box starts ticked.
    if (std::isnan(quality) || quality < kQualityMin || quality > top) quality = kQualityFallback;
    double fps = m_options.initialFps;
    if (std::isnan(fps) || fps < kFpsMin || fps > kFpsMax) fps = kFpsFallback;
    m_qualityDebouncer = std::make_unique<Debouncer>(ui.timers, quality, m_options.setQuality);
    m_fpsDebouncer = std::make_unique<Debouncer>(ui.timers, fps, m_options.setFps);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *qualityRow = new QHBoxLayout;
    m_quality = new QSlider(Qt::Horizontal, this);
    m_quality->setObjectName(QStringLiteral("quality"));
    m_quality->setEnabled(static_cast<bool>(m_options.setQuality));
    qualityRow->addWidget(m_quality, 3);
    m_qualityLabel = sizedLabel(QString(), this);
    qualityRow->addWidget(m_qualityLabel, 1);
    qualityRow->addWidget(sizedLabel(ui.translated(QStringLiteral("Bitrate")), this), 1);
    const bool more = m_options.showMoreQuality && quality > kQualityMax;
    if (m_options.showMoreQuality) {
        m_more = new QCheckBox(ui.translated(QStringLiteral("More")), this);
        m_more->setObjectName(QStringLiteral("more"));
        m_more->setChecked(more);
        qualityRow->addWidget(m_more, 1);
    }
    column->addLayout(qualityRow);
    // The range must come before the value, because a slider cuts a new value to its current
    // range, which in Qt starts as 0 to 99.
    m_quality->setRange(kQualityMin, more ? kQualityMoreMax : kQualityMax);
    m_quality->setSingleStep(more ? kQualityMoreStep : kQualityStep);
    m_quality->setPageStep(more ? kQualityMoreStep : kQualityStep);
    // The signals are not connected yet, so a starting value between two steps, such as 52, is
    // shown as it is until the slider moves.
    m_quality->setValue(wholeWithin(quality, kQualityMin, kQualityMoreMax));
    if (m_more) connect(m_more, &QCheckBox::toggled, this, &CustomImageQualityWidget::onMoreChanged);
    connect(m_quality, &QSlider::valueChanged, this, &CustomImageQualityWidget::qualityMoved);
    if (m_options.showFps) {
        auto *fpsRow = new QHBoxLayout;
        m_fps = new QSlider(Qt::Horizontal, this);
        m_fps->setObjectName(QStringLiteral("fps"));
        m_fps->setRange(kFpsMin, kFpsMax);
        m_fps->setSingleStep(kFpsStep);
        m_fps->setPageStep(kFpsStep);
        m_fps->setValue(wholeWithin(fps, kFpsMin, kFpsMax));
        m_fps->setEnabled(static_cast<bool>(m_options.setFps));
        fpsRow->addWidget(m_fps, 3);
        m_fpsLabel = sizedLabel(QString(), this);
        fpsRow->addWidget(m_fpsLabel, 1);
        fpsRow->addWidget(sizedLabel(ui.translated(QStringLiteral("FPS")), this), 2);
        column->addLayout(fpsRow);
        connect(m_fps, &QSlider::valueChanged, this, [this](int value) {
            // Setting the snapped value emits valueChanged again, and that nested call does the
            // labelling and reporting. It ends there because a value on a step snaps to itself.
            if (const int snapped = onStep(m_fps, value); snapped != value) {
                m_fps->setValue(snapped);
                return;
            }
            relabel();
            m_fpsDebouncer->setValue(value);
        });
    }
    relabel();
}

// The debouncers are destroyed with the widget, and one that is still waiting calls its handler at
// that moment.
CustomImageQualityWidget::~CustomImageQualityWidget() = default;

void CustomImageQualityWidget::qualityMoved(int value) {
    // For example 73 lies 12.6 steps of 5 above 10, rounds to 13 steps and becomes 75.
    if (const int snapped = onStep(m_quality, value); snapped != value) {
        m_quality->setValue(snapped);  // comes back here with the step's value
        return;
    }
    relabel();
    m_qualityDebouncer->setValue(value);
}

void CustomImageQualityWidget::onMoreChanged(bool more) {
    const int value = m_quality->value();
    // Narrowing the range can change the value by itself, and a signal sent midway would be
    // snapped with the old step. The label and the debouncer are therefore updated by hand below,
    // once range, step and value agree.
    const QSignalBlocker quiet(m_quality);
    m_quality->setRange(kQualityMin, more ? kQualityMoreMax : kQualityMax);
    m_quality->setSingleStep(more ? kQualityMoreStep : kQualityStep);
    m_quality->setPageStep(more ? kQualityMoreStep : kQualityStep);
    // Unticking at 1500 gives 100. Ticking keeps the value, even one such as 55 that is not on the
    // wider steps of 10.
    m_quality->setValue(!more && value > kQualityMax ? kQualityMax : value);
    relabel();
    m_qualityDebouncer->setValue(m_quality->value());
}

void CustomImageQualityWidget::relabel() {
    m_qualityLabel->setText(QString::number(m_quality->value()) + QLatin1Char('%'));
    if (m_fps && m_fpsLabel) m_fpsLabel->setText(QString::number(m_fps->value()));
}

// The holder must not be null: it is read here and written on each accepted speed. Without timers
// the handler is called at once, and without a handler no debouncer is made.
TrackpadSpeedWidget::TrackpadSpeedWidget(std::shared_ptr<int> value, UiTimers *timers, std::function<void(int)> onDebouncer,
                                         QWidget *parent)
    : QWidget(parent), m_value(std::move(value)), m_slider(new QSlider(Qt::Horizontal, this)), m_number(new QLineEdit(this)) {
    if (onDebouncer)
        m_debouncerSpeed = std::make_unique<Debouncer>(timers, *m_value, [onDebouncer](double speed) {
            onDebouncer(wholeWithin(speed, kSpeedMin, kSpeedMax));
        });
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_slider->setRange(kSpeedMin, kSpeedMax);
    m_slider->setSingleStep(kSpeedStep);
    m_slider->setPageStep(kSpeedStep);
    m_slider->setValue(std::clamp(*m_value, kSpeedMin, kSpeedMax));
    m_number->setObjectName(QStringLiteral("speedNumber"));
    m_number->setFixedWidth(kSpeedBoxWidth);
    m_number->setAlignment(Qt::AlignCenter);
    m_number->setInputMethodHints(Qt::ImhDigitsOnly);
    m_number->setTextMargins(kSpeedBoxSidePadding, kSpeedBoxEndPadding, kSpeedBoxSidePadding, kSpeedBoxEndPadding);
    QFont font = m_number->font();
    font.setPixelSize(kSpeedBoxTextPx);
    m_number->setFont(font);
    // The box shows the holder's value as it is, even one outside the slider's range.
    m_number->setText(QString::number(*m_value));
    row->addWidget(m_slider, 3);
    row->addWidget(m_number);
    row->addSpacing(8);
    row->addWidget(sizedLabel(QStringLiteral("%"), this));
    // Only the slider keeps to its steps: a typed speed is taken as it is, within the range.
    connect(m_slider, &QSlider::valueChanged, this, [this](int speed) { updateValue(onStep(m_slider, speed)); });
    connect(m_number, &QLineEdit::returnPressed, this, [this] {
        bool ok = false;
        const int typed = m_number->text().trimmed().toInt(&ok);
        // Text that is not a whole number is left in the box and changes nothing. A typed 37 is
        // kept, while 1234 becomes 1000 and the box is rewritten.
        if (ok) updateValue(typed);
    });
}

TrackpadSpeedWidget::~TrackpadSpeedWidget() = default;

// Slider, number box and outside callers all come through here, which keeps the holder, both views
// and the debouncer on the same clamped value.
void TrackpadSpeedWidget::updateValue(int speed) {
    const int clamped = std::clamp(speed, kSpeedMin, kSpeedMax);
    *m_value = clamped;
    {
        // Unblocked, setting a typed 37 would come back through the slider's signal, snap to 40
        // and overwrite what was typed.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(clamped);
    }
    m_number->setText(QString::number(clamped));
    if (m_debouncerSpeed) m_debouncerSpeed->setValue(clamped);
}

ValueThumbSlider::ValueThumbSlider(std::function<QString(int)> label, QColor active, QColor inactive, QWidget *parent)
    : QSlider(Qt::Horizontal, parent), m_label(std::move(label)), m_active(active), m_inactive(inactive) {
    setMinimumHeight(kThumbHeight);
    // Leaves the thumb at least its own width to travel.
    setMinimumWidth(2 * kThumbWidth);
}

void ValueThumbSlider::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The thumb's left edge travels over the width less one thumb, and the track is inset by half
    // a thumb to match. At width 252 the span is 200; in a range of 20 to 150 the value 85 puts
    // the thumb at 100 and its centre at 126, where the active part of the track ends.
    const int span = std::max(0, width() - kThumbWidth);
    const int at = QStyle::sliderPositionFromValue(minimum(), maximum(), value(), span);
    const int middle = height() / 2;
    painter.fillRect(QRect(kThumbWidth / 2, middle - kTrackHeight / 2, span, kTrackHeight), m_inactive);
    painter.fillRect(QRect(kThumbWidth / 2, middle - kTrackHeight / 2, at, kTrackHeight), m_active);
    const QRectF thumb(at, middle - kThumbHeight / 2.0, kThumbWidth, kThumbHeight);
    QPainterPath path;
    path.addRoundedRect(thumb, kThumbRadius, kThumbRadius);
    painter.fillPath(path, isEnabled() ? m_active : m_inactive);
    QFont font = painter.font();
    font.setPixelSize(kThumbTextPx);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(thumb, Qt::AlignCenter, m_label ? m_label(value()) : QString::number(value()));
}

EdgeThicknessControl::EdgeThicknessControl(double value, std::function<void(double)> onChanged, QColor active, QColor inactive,
                                           QWidget *parent)
    : ValueThumbSlider([](int v) { return QString::number(v) + QStringLiteral("px"); }, active, inactive, parent) {
    setObjectName(QStringLiteral("EdgeThicknessSlider"));
    setRange(kMin, kMax);
    setSingleStep(1);
    // Out-of-range values go to the nearest limit and NaN becomes 20; the handler is not told of
    // this correction.
    const int shown = wholeWithin(value, kMin, kMax);
    setValue(shown);
    setAccessibleName(QString::number(shown) + QStringLiteral("px"));
    setEnabled(static_cast<bool>(onChanged));
    if (onChanged)
        connect(this, &QSlider::valueChanged, this, [this, onChanged](int v) {
            setAccessibleName(QString::number(v) + QStringLiteral("px"));
            onChanged(v);
        });
}

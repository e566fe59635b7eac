#include "app/common/dialogs/dialog_fields.h"

#include "app/common/views/dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QSpinBox>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kNoteMinLines = 5;
constexpr int kNoteMargin = 12;
constexpr int kDebounceMs = 1000;

constexpr int kQualityMin = 10;
constexpr int kQualityMax = 100;
constexpr int kQualityMoreMax = 2000;
constexpr int kQualityStep = 5;      // 18 steps
constexpr int kQualityMoreStep = 10;  // 199 steps
constexpr int kFpsMin = 5;
constexpr int kFpsMax = 120;
constexpr int kFpsStep = 5;  // 23 steps
constexpr double kQualityFallback = 50;
constexpr double kFpsFallback = 30;
constexpr int kSpeedMin = 10;
constexpr int kSpeedMax = 1000;
constexpr int kSpeedStep = 10;  // 99 steps


}  // namespace

QComboBox *comboBox(const QStringList &keys, const QStringList &values, const QString &initialKey,
                    std::function<void(const QString &)> onChanged, bool enabled) {
    auto *box = new QComboBox;
    box->addItems(values);
    box->setCurrentIndex(std::max<qsizetype>(0, keys.indexOf(initialKey)));
    box->setEnabled(enabled);
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [box, keys, values, onChanged](int index) {
        if (index < 0) return;
        const qsizetype first = values.indexOf(box->itemText(index));
        if (first >= 0 && first < keys.size()) onChanged(keys.at(first));
    });
    return box;
}

NoteTextField::NoteTextField(std::shared_ptr<QString> text, std::function<void()> onEscape, int maxLength, QWidget *parent)
    : QPlainTextEdit(parent), m_text(std::move(text)), m_onEscape(std::move(onEscape)), m_maxLength(maxLength) {
    setPlainText(*m_text);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        QString now = toPlainText();
        if (m_maxLength > 0 && now.size() > m_maxLength) {
            now.truncate(m_maxLength);
            const QSignalBlocker block(this);
            setPlainText(now);
            moveCursor(QTextCursor::End);
        }
        *m_text = now;
    });
}

void NoteTextField::showEvent(QShowEvent *event) {
    QPlainTextEdit::showEvent(event);
    // Installed after the dialog's own filter, so this one sees the keys first.
    if (m_filtering) return;
    m_filtering = true;
    qApp->installEventFilter(this);
    connect(this, &QObject::destroyed, qApp, [this] { qApp->removeEventFilter(this); });
}

bool NoteTextField::eventFilter(QObject *watched, QEvent *event) {
    const auto type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || watched != this) return QPlainTextEdit::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    const bool down = type == QEvent::KeyPress;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (down) {
            QTextCursor cursor = textCursor();
            cursor.setPosition(cursor.anchor());
            cursor.insertText(QStringLiteral("\n"));
            setTextCursor(cursor);
        }
        return true;
    }
    if (key == Qt::Key_Escape) {
        if (down && m_onEscape) m_onEscape();
        return true;
    }
    return false;
}

NoteTextField *buildNoteTextField(const WindowUi &ui, std::shared_ptr<QString> text, std::function<void()> onEscape,
                                  bool autofocus, std::optional<QString> hintText, int maxLength) {
    auto *field = new NoteTextField(std::move(text), std::move(onEscape), maxLength);
    field->setPlaceholderText(ui.translated(hintText.value_or(QStringLiteral("input note here"))));
    field->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); border-radius: 8px; padding: %1px; }")
                             .arg(kNoteMargin));
    field->setMinimumHeight(field->fontMetrics().lineSpacing() * kNoteMinLines + 2 * kNoteMargin);
    if (autofocus) field->setFocus(Qt::OtherFocusReason);
    return field;
}

CustomImageQualityWidget::CustomImageQualityWidget(const WindowUi &ui, Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)) {
    double quality = m_options.initialQuality;
    const int top = m_options.showMoreQuality ? kQualityMoreMax : kQualityMax;
    if (quality < kQualityMin || quality > top) quality = kQualityFallback;
    double fps = m_options.initialFps;
    if (fps < kFpsMin || fps > kFpsMax) fps = kFpsFallback;
    if (ui.timers) {
        m_qualityTimer = ui.timers->make();
        m_fpsTimer = ui.timers->make();
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *qualityRow = new QHBoxLayout;
    qualityRow->addWidget(new QLabel(ui.translated(QStringLiteral("Bitrate")), this));
    m_quality = new QSlider(Qt::Horizontal, this);
    m_quality->setObjectName(QStringLiteral("quality"));
    qualityRow->addWidget(m_quality, 1);
    m_qualityLabel = new QLabel(this);
    qualityRow->addWidget(m_qualityLabel);
    column->addLayout(qualityRow);
    const bool more = m_options.showMoreQuality && quality > kQualityMax;
    if (m_options.showMoreQuality) {
        m_more = new QCheckBox(ui.translated(QStringLiteral("More")), this);
        m_more->setObjectName(QStringLiteral("more"));
        m_more->setChecked(more);
        column->addWidget(m_more);
    }
    m_quality->setRange(kQualityMin, more ? kQualityMoreMax : kQualityMax);
    m_quality->setSingleStep(more ? kQualityMoreStep : kQualityStep);
    m_quality->setValue(static_cast<int>(quality));
    if (m_more)
        connect(m_more, &QCheckBox::toggled, this, [this](bool on) {
            const int value = m_quality->value();
            m_quality->setRange(kQualityMin, on ? kQualityMoreMax : kQualityMax);
            m_quality->setSingleStep(on ? kQualityMoreStep : kQualityStep);
            if (!on && value > kQualityMax) m_quality->setValue(kQualityMax);
        });
    connect(m_quality, &QSlider::valueChanged, this, &CustomImageQualityWidget::qualityMoved);
    if (m_options.showFps) {
        auto *fpsRow = new QHBoxLayout;
        fpsRow->addWidget(new QLabel(ui.translated(QStringLiteral("FPS")), this));
        m_fps = new QSlider(Qt::Horizontal, this);
        m_fps->setObjectName(QStringLiteral("fps"));
        m_fps->setRange(kFpsMin, kFpsMax);
        m_fps->setSingleStep(kFpsStep);
        m_fps->setValue(static_cast<int>(fps));
        fpsRow->addWidget(m_fps, 1);
        m_fpsLabel = new QLabel(this);
        fpsRow->addWidget(m_fpsLabel);
        column->addLayout(fpsRow);
        connect(m_fps, &QSlider::valueChanged, this, [this](int value) {
            relabel();
            if (m_fpsTimer) m_fpsTimer->start(kDebounceMs, false, [this, value] {
                    if (m_options.setFps) m_options.setFps(value);
                });
        });
    }
    relabel();
}

CustomImageQualityWidget::~CustomImageQualityWidget() = default;

void CustomImageQualityWidget::qualityMoved(int value) {
    relabel();
    if (m_qualityTimer) m_qualityTimer->start(kDebounceMs, false, [this, value] {
            if (m_options.setQuality) m_options.setQuality(value);
        });
}

void CustomImageQualityWidget::relabel() {
    m_qualityLabel->setText(QString::number(m_quality->value()) + QLatin1Char('%'));
    if (m_fps && m_fpsLabel) m_fpsLabel->setText(QString::number(m_fps->value()));
}

TrackpadSpeedWidget::TrackpadSpeedWidget(std::shared_ptr<int> value, QWidget *parent)
    : QWidget(parent), m_value(std::move(value)), m_slider(new QSlider(Qt::Horizontal, this)), m_number(new QSpinBox(this)) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_slider->setRange(kSpeedMin, kSpeedMax);
    m_slider->setSingleStep(kSpeedStep);
    m_number->setRange(kSpeedMin, kSpeedMax);
    const int initial = std::clamp(*m_value, kSpeedMin, kSpeedMax);
    m_slider->setValue(initial);
    m_number->setValue(initial);
    row->addWidget(m_slider, 1);
    row->addWidget(m_number);
    row->addWidget(new QLabel(QStringLiteral("%"), this));
    connect(m_slider, &QSlider::valueChanged, this, &TrackpadSpeedWidget::take);
    connect(m_number, &QSpinBox::editingFinished, this, [this] { take(m_number->value()); });
}

void TrackpadSpeedWidget::take(int value) {
    const int clamped = std::clamp(value, kSpeedMin, kSpeedMax);
    *m_value = clamped;
    const QSignalBlocker blockSlider(m_slider);
    const QSignalBlocker blockNumber(m_number);
    m_slider->setValue(clamped);
    m_number->setValue(clamped);
}

// The fields the session dialogs hold besides the code fields (app/account/views): the
// drop-down, the note field, the image-quality and frame-rate sliders and the trackpad-speed slider.
// Views are owned by their Qt parents; UI thread only.
#pragma once

#include "app/common/views/window_ui.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QSlider;
class QSpinBox;

// Shows the values; choosing one reports the key at the position of the first equal value.
QComboBox *comboBox(const QStringList &keys, const QStringList &values, const QString &initialKey,
                    std::function<void(const QString &)> onChanged, bool enabled = true);

// A multi-line note whose Enter adds a line break instead of submitting the dialog and
// whose Escape runs the escape action.
class NoteTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    NoteTextField(std::shared_ptr<QString> text, std::function<void()> onEscape, int maxLength, QWidget *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::shared_ptr<QString> m_text;
    std::function<void()> m_onEscape;
    int m_maxLength;
    bool m_filtering = false;
};

NoteTextField *buildNoteTextField(const WindowUi &ui, std::shared_ptr<QString> text, std::function<void()> onEscape,
                                  bool autofocus = true, std::optional<QString> hintText = std::nullopt,
                                  int maxLength = 256);

// The quality slider (10..100, or 10..2000 with "More") and the frame-rate slider
// (5..120); each reports its value one second after the last change.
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
    void relabel();

    Options m_options;
    QSlider *m_quality{};
    QSlider *m_fps = nullptr;
    QCheckBox *m_more = nullptr;
    QLabel *m_qualityLabel{};
    QLabel *m_fpsLabel = nullptr;
    std::unique_ptr<UiTimer> m_qualityTimer;
    std::unique_ptr<UiTimer> m_fpsTimer;
};

// A 10..1000 slider beside a number field; every change is clamped and held.
class TrackpadSpeedWidget : public QWidget {
    Q_OBJECT
public:
    TrackpadSpeedWidget(std::shared_ptr<int> value, QWidget *parent = nullptr);
    QSlider *slider() const { return m_slider; }
    QSpinBox *number() const { return m_number; }

private:
    void take(int value);

    std::shared_ptr<int> m_value;
    QSlider *m_slider{};
    QSpinBox *m_number{};
};

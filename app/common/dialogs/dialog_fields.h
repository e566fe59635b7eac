// The fields the session dialogs hold besides the code fields (app/account/views) and the
// settings controls (app/common/views/setting_widgets.h): the note field. Views are owned
// by their Qt parents; UI thread only.
#pragma once

#include "app/common/views/setting_widgets.h"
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

/*
 * Builds a multi-line note field and mirrors its text into a string shared with the caller. An
 * edit is first cut to the length limit, then copied out. Once shown, the field filters
 * application events to handle its own Enter and Escape before the editor does.
 */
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

}  // namespace

// The text pointer must not be null, since it is read at once. A maxLength of zero or less means
// no limit.
NoteTextField::NoteTextField(std::shared_ptr<QString> text, std::function<void()> onEscape, int maxLength, QWidget *parent)
    : QPlainTextEdit(parent), m_text(std::move(text)), m_onEscape(std::move(onEscape)), m_maxLength(maxLength) {
    setPlainText(*m_text);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        QString now = toPlainText();
        if (m_maxLength > 0 && now.size() > m_maxLength) {
            now.truncate(m_maxLength);
            // Without the blocker, setPlainText would run this handler again from inside itself.
            // Pasting 300 characters into an empty field with a limit of 256 keeps the first 256.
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
            // Collapses the selection to its anchor, so selected text is kept: after selecting
            // from position 2 to 5, the break goes in at 2.
            cursor.setPosition(cursor.anchor());
            cursor.insertText(QStringLiteral("\n"));
            setTextCursor(cursor);
        }
        // The release is swallowed along with the press, so neither reaches application filters
        // installed earlier.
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
    // With a line spacing of 18 pixels this gives 18 * 5 + 2 * 12 = 114.
    field->setMinimumHeight(field->fontMetrics().lineSpacing() * kNoteMinLines + 2 * kNoteMargin);
    if (autofocus) field->setFocus(Qt::OtherFocusReason);
    return field;
}

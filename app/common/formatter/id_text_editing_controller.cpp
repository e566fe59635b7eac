/*
 * Keeps an ID field's text grouped: the formatter compares a user's edit with the last recorded
 * text and returns the text and caret to put back.
 */
#include "app/common/formatter/id_text_editing_controller.h"

#include <QLineEdit>
#include <QSignalBlocker>

IDTextEditingController::IDTextEditingController(QLineEdit *edit, bool groupWhileTyping)
    : QObject(edit), m_edit(edit), m_lastText(edit->text()) {
    // textEdited is emitted for the user's edits but not for setText, so setId does not come back
    // through onEdited.
    if (groupWhileTyping) connect(edit, &QLineEdit::textEdited, this, &IDTextEditingController::onEdited);
}

QString IDTextEditingController::id() const { return m_edit ? trimID(m_edit->text()) : QString(); }

void IDTextEditingController::setId(const QString &id) {
    if (!m_edit) return;
    m_lastText = formatID(id);
    m_edit->setText(m_lastText);
}

void IDTextEditingController::onEdited(const QString &text) {
    const int caret = m_edit->cursorPosition();
    const TextEditingValue formatted =
        m_formatter.formatEditUpdate(TextEditingValue{m_lastText}, TextEditingValue{text, caret, caret});
    // Recorded before the early return, so that the next edit is compared with this text even when
    // nothing had to be regrouped.
    m_lastText = formatted.text;
    if (formatted.text == text) return;
    // The grouped text is the formatter's own change, not another edit by the user.
    const QSignalBlocker quiet(m_edit);
    m_edit->setText(formatted.text);
    m_edit->setCursorPosition(formatted.selectionExtent);
}

// An ID edit field: it holds the shown (grouped) form, and `id` reads and writes the ID.
#pragma once

#include "app/utils/id_formatter.h"

#include <QObject>
#include <QPointer>

class QLineEdit;

class IDTextEditingController : public QObject {
    Q_OBJECT
public:
    // With groupWhileTyping the field's text is grouped after every edit by the user.
    explicit IDTextEditingController(QLineEdit *edit, bool groupWhileTyping = true);

    QString id() const;
    void setId(const QString &id);

private:
    void onEdited(const QString &text);

    QPointer<QLineEdit> m_edit;
    QString m_lastText;
    IDTextInputFormatter m_formatter;
};

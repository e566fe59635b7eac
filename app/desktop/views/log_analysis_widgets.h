// The small widgets both log analysis pages build from.
#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <QToolButton>

namespace log_analysis_widgets {

// Texts from the server are plain text, wrapped.
inline QLabel *plainLabel(const QString &content, QWidget *parent, int pixelSize = 0, bool bold = false) {
    auto *label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (pixelSize > 0 || bold) {
        QFont font = label->font();
        if (pixelSize > 0) font.setPixelSize(pixelSize);
        font.setBold(bold);
        label->setFont(font);
    }
    return label;
}

inline QToolButton *iconButton(const QString &glyph, const QString &tip, const char *name, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setText(glyph);
    button->setToolTip(tip);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    return button;
}

}  // namespace log_analysis_widgets

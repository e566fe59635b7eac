/*
 * Replaces U+0020 with U+00A0 in a copy, leaving other whitespace alone.
 */
#include "app/consts/consts.h"

QString nonBreaking(const QString &text) {
    QString result = text;
    return result.replace(QChar(0x0020), QChar(0x00A0));
}

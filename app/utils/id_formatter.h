// A peer ID as people see it (digits in groups of three, a relay suffix kept) and back.
#pragma once

#include <QString>

// The shown form; a text that is not a 64-bit integer comes back as it was given.
QString formatID(const QString &id);
// Removes every blank (U+0020) and nothing else.
QString trimID(const QString &id);

// An edit field's text with its selection and composing range (-1 when none).
struct TextEditingValue {
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    int composingStart = -1;
    int composingEnd = -1;
    bool operator==(const TextEditingValue &) const = default;
};

// Groups the ID while it is typed, keeping the caret's distance from the end.
class IDTextInputFormatter {
public:
    TextEditingValue formatEditUpdate(const TextEditingValue &oldValue, const TextEditingValue &newValue) const;
};

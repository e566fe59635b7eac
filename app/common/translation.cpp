/*
 * Turns a text into its shown translation. A failure message is first cut into pieces, each looked
 * up by itself; the lookup swaps a braced value for an empty slot, tries the built-in table, then
 * the core, and puts the value back.
 */
#include "app/common/translation.h"

#include "app/common/translation_table.h"
#include "app/models/facade_shell_core.h"
#include "app/models/platform_model.h"

#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace {

const QString kSlot = QStringLiteral("{}");
const QString kSeparator = QStringLiteral(": ");

// Without a value the text stays as it is; otherwise only the first slot is filled.
QString fillSlot(QString text, const std::optional<QString> &value) {
    if (!value) return text;
    const qsizetype at = text.indexOf(kSlot);
    if (at >= 0) text.replace(at, kSlot.size(), *value);
    return text;
}

QString translateOne(const QString &text, ShellCore &core) {
    // The shortest brace pair on one line; a pair across a line break is no slot.
    static const QRegularExpression kPlaceholder(QStringLiteral("\\{([^\\n\\r\\x{2028}\\x{2029}]*?)\\}"));
    QString key = text;
    std::optional<QString> value;
    // For example, "to_{1.1.10}_tip" gives the key "to_{}_tip" and the value "1.1.10".
    if (const auto match = kPlaceholder.match(text); match.hasMatch()) {
        key.replace(match.capturedStart(0), match.capturedLength(0), kSlot);
        value = match.captured(1);
    }

    QString result;
    const auto &table = builtinTranslations();
    // An empty table entry counts as missing, so the core is asked.
    if (const auto hit = table.constFind(key); hit != table.constEnd() && !hit->isEmpty()) {
        result = fillSlot(*hit, value);
    } else {
        // The core library gets the text as the caller wrote it, braces and value included.
        const auto answer = core.translate(text);
        // An echoed text means the core has no translation.
        const bool translated = answer && !answer->isEmpty() && *answer != text;
        result = fillSlot(translated ? *answer : text, value);
    }
    return result.replace(QStringLiteral("Harbinet"), QStringLiteral("Velto"));
}

}  // namespace

QString translate(const QString &text, ShellCore &core) {
    // "Failed to connect: timeout" is looked up as "Failed to connect" and "timeout", then
    // rejoined.
    if (text.startsWith(QStringLiteral("Failed to")) && text.contains(kSeparator)) {
        QStringList pieces = text.split(kSeparator);
        for (QString &piece : pieces) piece = translateOne(piece, core);
        return pieces.join(kSeparator);
    }
    return translateOne(text, core);
}

QString translate(const QString &text) {
    FacadeShellCore core(platformFFI());
    return translate(text, core);
}

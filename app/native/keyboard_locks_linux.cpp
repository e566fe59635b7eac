// Linux: the keyboards' lock LEDs under /sys/class/leds ("input3::capslock" and the
// like); a lock counts as on when any keyboard shows it. A machine without readable LEDs
// (a container, a remote shell) reports every lock off.
#include "app/native/keyboard_locks.h"

#include <QDir>
#include <QFile>

namespace {

const char *const kLedFolder = "/sys/class/leds";

bool ledOn(const QString &suffix) {
    const QDir leds(QString::fromLatin1(kLedFolder));
    for (const QString &name : leds.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!name.endsWith(suffix)) continue;
        QFile brightness(leds.filePath(name + QStringLiteral("/brightness")));
        if (brightness.open(QIODevice::ReadOnly) && brightness.readAll().trimmed() != "0") return true;
    }
    return false;
}

}  // namespace

KeyboardLocks readKeyboardLocks() {
    return {ledOn(QStringLiteral("::capslock")), ledOn(QStringLiteral("::numlock")), ledOn(QStringLiteral("::scrolllock"))};
}

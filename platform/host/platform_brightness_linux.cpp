/*
 * Follows the desktop portal's colour scheme over D-Bus and turns it into one dark-or-light flag.
 * The constructor takes a value from the environment if there is one and otherwise creates the
 * Portal, which subscribes to changes and asks for the current value; both results go through
 * update. set fixes the value and ends the Portal. The changed callback runs only when the flag
 * really switches.
 */
#include "platform/host/platform_brightness.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariant>

namespace host {

namespace {

constexpr const char *kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char *kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char *kAppearance = "org.freedesktop.appearance";
constexpr const char *kColorScheme = "color-scheme";
// The portal's colour-scheme values: 0 no preference, 1 prefer dark, 2 prefer light.
constexpr uint kPreferDark = 1;

// The portal wraps the value in one or two variants depending on its version.
uint colorSchemeOf(QVariant value) {
    // A 1 wrapped in two variants takes two rounds to unwrap, a bare 1 none. What does not convert
    // to a number becomes 0, no preference.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toUInt();
}

// Only the exact lower-case words count; unset or any other text gives no value and leaves the
// choice to the portal.
std::optional<bool> fromEnvironment() {
    const QByteArray value = qgetenv("HARBINET_HOST_BRIGHTNESS");
    if (value == "dark") return true;
    if (value == "light") return false;
    return std::nullopt;
}

}  // namespace

// The portal's setting over the session bus: one Read at start, then its changes.
class PlatformBrightness::Portal : public QObject {
    Q_OBJECT
public:
    Portal(PlatformBrightness &owner, const QString &busAddress)
        : m_owner(owner),
          m_bus(busAddress.isEmpty() ? QDBusConnection::sessionBus()
                                     : QDBusConnection::connectToBus(busAddress, QStringLiteral("harbinet-brightness"))) {
        // Without a bus the flag keeps its initial false, which is light.
        if (!m_bus.isConnected()) return;
        // Subscribed before the read is sent, so a switch between the two is not missed.
        m_bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                      QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                      SLOT(onSettingChanged(QString, QString, QDBusVariant)));
        QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                           QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
        read << QString::fromLatin1(kAppearance) << QString::fromLatin1(kColorScheme);
        // A child of the Portal, so when set destroys the Portal before the answer comes, the
        // watcher goes too and the owner is not called.
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<QVariant> reply = *call;
            // An error leaves the flag as it is. Only 1 means dark; 0 and 2 both count as light.
            if (!reply.isError()) m_owner.update(colorSchemeOf(reply.value()) == kPreferDark);
        });
    }

public slots:
    // The bus finds its receivers by name only, hence the one slot of this project.
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value) {
        // The signal reports other settings as well, so both group and key must match.
        if (group == QLatin1String(kAppearance) && key == QLatin1String(kColorScheme))
            m_owner.update(colorSchemeOf(value.variant()) == kPreferDark);
    }

private:
    PlatformBrightness &m_owner;
    QDBusConnection m_bus;
};

PlatformBrightness::PlatformBrightness(std::function<void()> changed, const QString &busAddress, QObject *parent)
    : QObject(parent), m_changed(std::move(changed)) {
    // The starting value is set without calling changed, and no Portal is made.
    if (const std::optional<bool> fixed = fromEnvironment()) {
        m_dark = *fixed;
        m_fixed = true;
        return;
    }
    m_portal = std::make_unique<Portal>(*this, busAddress);
}

PlatformBrightness::~PlatformBrightness() = default;

void PlatformBrightness::set(bool dark) {
    // Fixed even when the value stays the same, so the platform has no say from here on.
    m_fixed = true;
    m_portal.reset();
    if (dark == m_dark) return;
    m_dark = dark;
    if (m_changed) m_changed();
}

void PlatformBrightness::update(bool dark) {
    if (m_fixed || dark == m_dark) return;
    // Stored before the callback, so that a callback asking isDark gets the new value.
    m_dark = dark;
    if (m_changed) m_changed();
}

}  // namespace host

#include "platform_brightness_linux.moc"

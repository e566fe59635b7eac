/*
 * Turns the host's bare event names into values. The event brings only its name, so "link" and
 * "brightness" each start a call that fetches the data from the host over the channel. Links and
 * failed link fetches go out as signals, a changed brightness goes to the one listener set.
 */
#include "app/startup/host_events.h"

#include "app/utils/log_redaction.h"

#include <QLoggingCategory>
#include <QPointer>

namespace {

Q_LOGGING_CATEGORY(lcHostEvents, "app.main")

// The host's events beside those of the window's own frame.
constexpr const char *kLinkEvent = "link";
constexpr const char *kBrightnessEvent = "brightness";

}  // namespace

HostAppEvents::HostAppEvents(HostBinding host, DesktopMultiWindow &windows)
    : m_channel(QString::fromLatin1(HarbinetPlatformChannel::kChannelName), host) {
    QObject::connect(&windows, &DesktopMultiWindow::windowEvent, this, [this](const QString &event) {
        if (event == QLatin1String(kLinkEvent)) {
            auto fetched = fetchLinks();
            Q_UNUSED(fetched);
        } else if (event == QLatin1String(kBrightnessEvent)) {
            auto followed = brightnessChanged();
            Q_UNUSED(followed);
        }
    });
}

QCoro::Task<std::optional<QString>> HostAppEvents::initialLink() const {
    const QString method = QStringLiteral("initialLink");
    const HostResult<HostJson> link = co_await m_channel.invokeMethod(method);
    if (!link || !link->value.is_string()) co_return std::nullopt;
    co_return QString::fromStdString(link->value.get<std::string>());
}

QCoro::Task<> HostAppEvents::readBrightness() {
    const QString method = QStringLiteral("platformBrightness");
    const HostResult<HostJson> brightness = co_await m_channel.invokeMethod(method);
    // A failed call keeps the last value read, which is light until a first answer.
    if (!brightness) {
        qCDebug(lcHostEvents).noquote() << "platform brightness unknown, light:" << brightness.error();
        co_return;
    }
    // An answer other than the string "dark" counts as light.
    m_dark = brightness->value == "dark";
}

QCoro::Task<> HostAppEvents::brightnessChanged() {
    QPointer<HostAppEvents> self(this);
    // The old value is taken before the await, since the read overwrites it. Light before and dark
    // after calls the listener with true; dark both times calls nobody.
    const bool before = m_dark;
    co_await readBrightness();
    if (!self || m_dark == before) co_return;
    if (m_onBrightness) m_onBrightness(m_dark);
}

QCoro::Task<> HostAppEvents::fetchLinks() {
    QPointer<HostAppEvents> self(this);
    const QString method = QStringLiteral("receivedLinks");
    const HostResult<HostJson> links = co_await m_channel.invokeMethod(method);
    if (!self) co_return;
    if (!links) {
        emit failed(links.error());
        co_return;
    }
    if (!links->value.is_array()) co_return;
    // Links go out one by one in the host's order; an entry that is not a string is skipped and
    // the rest still go out.
    for (const auto &link : links->value)
        if (link.is_string()) emit linkReceived(QString::fromStdString(link.get<std::string>()));
}

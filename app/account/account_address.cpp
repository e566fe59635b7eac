/*
 * Turns configured addresses into the https addresses that account requests use. secureUrl parses
 * a whole address and either raises http to https or returns an error text; secureAccountUrl
 * builds on it and joins a path. The base functions work on plain text before any parsing, so a
 * malformed setting passes through them and is refused only once secureUrl sees it.
 */
#include "app/account/account_address.h"

namespace {

const QString kHttp = QStringLiteral("http");
const QString kHttps = QStringLiteral("https");
const QString kHttpPrefix = QStringLiteral("http://");

QString shown(const QString &address) { return address.left(80); }

// "http://" in any case becomes "https://"; the rest stays as given.
QString upgraded(const QString &setting) {
    if (setting.startsWith(kHttpPrefix, Qt::CaseInsensitive))
        return QStringLiteral("https://") + setting.mid(kHttpPrefix.size());
    return setting;
}

}  // namespace

std::expected<QUrl, QString> secureUrl(const QString &address) {
    QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::unexpected(QStringLiteral("not an address: \"%1\"").arg(shown(address)));
    const QString scheme = url.scheme().toLower();
    if (scheme == kHttp) url.setScheme(kHttps);
    else if (scheme != kHttps)
        return std::unexpected(QStringLiteral("not an http or https address: \"%1\"").arg(shown(address)));
    return url;
}

std::expected<QUrl, QString> secureAccountUrl(const QString &address, const QString &path) {
    auto url = secureUrl(address);
    if (!url) return url;
    QString base = url->path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    url->setPath(base + path);
    return url;
}

QString defaultAccountAddress() {
    const QString host = qEnvironmentVariable("HARBINET_DEFAULT_ACCOUNT_HOST").trimmed();
    return QStringLiteral("https://") + (host.isEmpty() ? QString::fromLatin1(kDefaultAccountHost) : host);
}

QString defaultSupportAddress() {
    const QString host = qEnvironmentVariable("HARBINET_DEFAULT_SUPPORT_HOST").trimmed();
    return QStringLiteral("https://") + (host.isEmpty() ? QString::fromLatin1(kDefaultSupportHost) : host);
}

QString accountBase(const QString &setting) {
    QString base = setting.trimmed().isEmpty() ? defaultAccountAddress() : upgraded(setting);
    if (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

QString loginBase(const QString &setting) { return upgraded(setting); }

// Where account requests go. The bearer token and the password travel only over https:
// an http address (the scheme in any case) is used as https, any other scheme is
// refused. A blank account address means the default account host over https.
#pragma once

#include <QString>
#include <QUrl>

#include <expected>

// The maker's account server; a setting of the program, also the home of the account web pages.
inline constexpr char kDefaultAccountHost[] = "account.harbinet.net";
// "https://" + the default host. Tests and scripts/run point it at a local server through
// the environment variable HARBINET_DEFAULT_ACCOUNT_HOST ("host:port"); it is never an option.
QString defaultAccountAddress();

// The maker's support service; a setting of the program. "https://" + the host, which
// tests and scripts/run point at the local account server through the environment
// variable HARBINET_DEFAULT_SUPPORT_HOST ("host:port").
inline constexpr char kDefaultSupportHost[] = "support.harbinet.net";
QString defaultSupportAddress();

// The https form of a whole request address.
std::expected<QUrl, QString> secureUrl(const QString &address);
// The https address of the account server's path: trailing slashes of the address go first.
std::expected<QUrl, QString> secureAccountUrl(const QString &address, const QString &path);

// Base of the session requests: blank gives "https://" + the default host; a leading
// "http://" becomes "https://"; one trailing "/" is removed.
QString accountBase(const QString &setting);
// Base of login and second-factor requests: only a leading "http://" becomes "https://".
QString loginBase(const QString &setting);

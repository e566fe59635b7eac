/*
 * Turns an enterprise configuration into checked values and stores them as core options. File
 * bytes are decoded, parsed and passed to fromJson, which hands its strings to fromValues; options
 * already stored are read back through fromValues too, so one set of rules covers both. Failures
 * come back as text for the user instead of as exceptions. writeEnterpriseOptions returns the
 * values it replaced, and restoreEnterpriseOptions takes that map to undo the write.
 */
#include "app/desktop/pages/install_page_config.h"

#include "app/common/translation.h"
#include "app/utils/alive.h"
#include "app/utils/json_depth.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QUrl>

namespace {

using Json = nlohmann::json;

// Counted after decoding: 32 bytes are 43 Base64 characters plus one '='.
constexpr int kServerKeyBytes = 32;

std::unexpected<QString> fail(const char *key) { return std::unexpected(translate(QString::fromUtf8(key))); }

// The label and the message are translated separately and then joined, so one message serves both
// endpoints.
std::unexpected<QString> failEndpoint(const QString &label, const char *key) {
    return std::unexpected(translate(label) + QStringLiteral(": ") + translate(QString::fromUtf8(key)));
}

// A member of an object; null where it is missing, holds null or the value is no object.
const Json *member(const Json *object, const char *name) {
    if (!object || !object->is_object()) return nullptr;
    const auto it = object->find(name);
    if (it == object->end() || it->is_null()) return nullptr;
    return &*it;
}

// The order of the list is the precedence. A missing or null member falls through to the next, but
// one that is present with an unusable type still wins.
const Json *firstOf(std::initializer_list<const Json *> values) {
    for (const Json *v : values)
        if (v) return v;
    return nullptr;
}

// Lets a file give a scalar with or without quotes: 443 and "443" both become the text 443. Arrays
// and objects have no text form and give none.
std::optional<QString> textForm(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number()) return QString::fromStdString(value.dump());
    return std::nullopt;
}

// Only tests the key; the caller keeps the text as it was given. `thirtyTwo` is written only when
// the text decodes, so read it only after a true result.
bool isBase64Key(const QString &trimmed, bool &thirtyTwo) {
    QByteArray text = trimmed.toLatin1();
    // toLatin1 replaces characters it cannot hold, so a changed round trip reveals them.
    if (QString::fromLatin1(text) != trimmed) return false;  // not Latin-1: not Base64 either
    // The URL-safe alphabet is mapped to the standard one and missing padding is added, because
    // the strict decoding below would reject either. A 43-character key gets one '='.
    text.replace('-', '+').replace('_', '/');
    while (text.size() % 4 != 0) text.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    thirtyTwo = decoded.decoded.size() == kServerKeyBytes;
    return true;
}

// A missing option and one that is not a string both read as empty; callers that must tell a
// missing one apart ask contains() first.
QString optionText(const Json &options, const char *key) {
    const auto it = options.find(key);
    return it != options.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

}  // namespace

// Brings an endpoint to host:port. With a default port of 5000, "srv" becomes "srv:5000", "[::1]"
// becomes "[::1]:5000" and "srv:443" stays as it is, so a result can be normalized again without
// changing.
std::expected<QString, QString> EnterpriseInstallConfig::_normalizeEndpoint(const QString &text, int defaultPort, const QString &label) {
    const QString value = text.trimmed();
    if (value.isEmpty()) return std::unexpected(translate(label) + QLatin1Char(' ') + translate(QStringLiteral("is required.")));
    if (value.contains(QStringLiteral("://")) || std::any_of(value.begin(), value.end(), [](QChar c) { return c.isSpace(); }))
        return failEndpoint(label, "Use the host:port format.");
    QString host = value;
    QString portText;
    bool portGiven = false;
    // In a bracketed address the colons belong to the host, so the port is looked for only after
    // the closing bracket. The brackets stay in the result.
    if (value.startsWith(QLatin1Char('['))) {
        const qsizetype close = value.indexOf(QLatin1Char(']'));
        if (close < 0 || close == 1) return failEndpoint(label, "Invalid IPv6 address.");
        host = value.left(close + 1);
        const QString rest = value.mid(close + 1);
        if (!rest.isEmpty()) {
            if (rest.front() != QLatin1Char(':')) return failEndpoint(label, "Use the host:port format.");
            portText = rest.mid(1);
            portGiven = true;
        }
    } else {
        // Without brackets, "::1" could not be split into host and port unambiguously, so more
        // than one colon is refused.
        if (value.count(QLatin1Char(':')) > 1) return failEndpoint(label, "IPv6 addresses must be enclosed in [].");
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        if (colon > 0) {
            host = value.left(colon);
            portText = value.mid(colon + 1);
            portGiven = true;
        }
    }
    bool ok = false;
    const int parsed = portText.toInt(&ok, 10);
    // The default applies only when no port was given. "srv:" and "srv:abc" yield 0, which the
    // range check below refuses, so a typing error does not silently become the default port.
    const int port = portGiven ? (ok ? parsed : 0) : defaultPort;
    if (host.isEmpty() || port < 1 || port > 65535) return failEndpoint(label, "Invalid host or port.");
    return host + QLatin1Char(':') + QString::number(port);
}

// Flattens either JSON form to text for _normalizeEndpoint, which does the checking: {"host":
// "srv", "port": 443} and "srv:443" give the same result. Arrays give empty text, which is then
// reported as a missing endpoint.
QString EnterpriseInstallConfig::_endpointValue(const Json *value, int defaultPort) {
    if (!value) return {};
    if (value->is_object()) {
        const Json *hostValue = member(value, "host");
        const QString host = hostValue ? textForm(*hostValue).value_or(QString()).trimmed() : QString();
        // Without a host the endpoint is missing, not ":port".
        if (host.isEmpty()) return {};
        const Json *portValue = member(value, "port");
        QString port = portValue ? textForm(*portValue).value_or(QString()).trimmed() : QString();
        // Only a missing or null port takes the default. A port that is present but empty or of an
        // unusable type leaves "srv:", which _normalizeEndpoint refuses.
        if (!portValue) port = QString::number(defaultPort);
        return host + QLatin1Char(':') + port;
    }
    return textForm(*value).value_or(QString());
}

// Fails only when `required` is set and the text is blank; with false there is always a value. The
// text is returned untrimmed, since fromValues trims it.
std::expected<QString, QString> EnterpriseInstallConfig::_stringValue(const Json *value, bool required) {
    const QString text = value ? textForm(*value).value_or(QString()) : QString();
    if (required && text.trimmed().isEmpty()) return fail("A required field is missing.");
    return text;
}

// Checks the fields in a fixed order and reports the first failure. The configuration is filled in
// a local object, so a caller gets either a fully checked one or an error. Only the API server may
// be empty.
EnterpriseInstallConfig::Checked EnterpriseInstallConfig::fromValues(const QString &apiServer, const QString &companyName,
                                                                     const QString &idServer, const QString &relayServer,
                                                                     const QString &serverKey) {
    EnterpriseInstallConfig config;
    config.m_companyName = companyName.trimmed();
    if (config.m_companyName.isEmpty()) return fail("Company name is required.");
    auto id = _normalizeEndpoint(idServer, kDefaultIdServerPort, QStringLiteral("ID Server"));
    if (!id) return std::unexpected(id.error());
    config.m_idServer = *id;
    auto relay = _normalizeEndpoint(relayServer, kDefaultRelayServerPort, QStringLiteral("Relay Server"));
    if (!relay) return std::unexpected(relay.error());
    config.m_relayServer = *relay;
    config.m_serverKey = serverKey.trimmed();
    if (config.m_serverKey.isEmpty()) return fail("Server public key is required.");
    bool thirtyTwo = false;
    if (!isBase64Key(config.m_serverKey, thirtyTwo)) return fail("Server public key is not valid Base64.");
    if (!thirtyTwo) return fail("Server public key must be 32 bytes.");
    config.m_apiServer = apiServer.trimmed();
    if (!config.m_apiServer.isEmpty()) {
        // An address without a scheme, such as "srv/api", fails here because the scheme must be
        // http or https. The text is stored as given apart from trimming.
        const QUrl url(config.m_apiServer, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
            return fail("API Server must be a valid HTTP or HTTPS URL.");
    }
    return config;
}

EnterpriseInstallConfig::Checked EnterpriseInstallConfig::fromJson(const Json &root) {
    // A missing or null version is accepted, as are 1 and 1.0; the string "1" is not. The
    // is_number test must come first, because get<double> throws on a string.
    if (const Json *version = member(&root, "schemaVersion"); version && !(version->is_number() && version->get<double>() == 1))
        return std::unexpected(QStringLiteral("Only schemaVersion 1 is supported."));
    // Either may be null when the file uses the flat layout; member() accepts that, and the
    // lookups below fall back to names at the root. Where both layouts are present, the nested one
    // wins.
    const Json *customer = member(&root, "customer");
    const Json *servers = member(&root, "servers");
    const auto company = _stringValue(firstOf({member(customer, "name"), member(&root, "customerName")}));
    if (!company) return std::unexpected(company.error());
    const QString id = _endpointValue(firstOf({member(servers, "idServer"), member(&root, "idServer")}), kDefaultIdServerPort);
    const auto idServer = _normalizeEndpoint(id, kDefaultIdServerPort, QStringLiteral("ID Server"));
    if (!idServer) return std::unexpected(idServer.error());
    const QString relay = _endpointValue(firstOf({member(servers, "relayServer"), member(&root, "relayServer")}), kDefaultRelayServerPort);
    const auto relayServer = _normalizeEndpoint(relay, kDefaultRelayServerPort, QStringLiteral("Relay Server"));
    if (!relayServer) return std::unexpected(relayServer.error());
    const auto key = _stringValue(
        firstOf({member(servers, "serverKey"), member(servers, "key"), member(&root, "serverKey"), member(&root, "key")}));
    if (!key) return std::unexpected(key.error());
    const auto api = _stringValue(firstOf({member(servers, "apiServer"), member(&root, "apiServer")}), false);
    // `api` needs no check before it is dereferenced, because an optional _stringValue cannot
    // fail.
    return fromValues(*api, *company, *idServer, *relayServer, *key);
}

EnterpriseInstallConfig::Checked enterpriseConfigFromFile(const QByteArray &bytes) {
    // Stateless makes a multi-byte character cut off at the end of the file an error, instead of a
    // remainder kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() does its work when converted to QString, so hasError() is meaningful only after
    // this line.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::unexpected(QStringLiteral("The file is not valid UTF-8 text."));
    const std::string utf8 = text.toStdString();
    const Json root = parseBoundedJsonOrDiscarded<Json>(utf8);
    if (root.is_discarded()) {
        // The reader's own description of the fault.
        const QString fault = jsonFaultOf(utf8);
        return std::unexpected(fault.isEmpty() ? QStringLiteral("The file is not valid JSON.") : fault);
    }
    if (!root.is_object()) return std::unexpected(QStringLiteral("The JSON root must be an object."));
    return EnterpriseInstallConfig::fromJson(root);
}

// `config` and `source` are taken by value so that they live in the coroutine across its
// suspensions. `core` is only a reference, which is why `alive` is tested after each await here
// before the bridge is used again.
QCoro::Task<std::expected<EnterpriseOptionValues, QString>> writeEnterpriseOptions(bridge::HarbinetImpl &core,
                                                                                   EnterpriseInstallConfig config, QString source) {
    const Alive alive(&core);
    const auto all = co_await core.mainGetOptions();
    if (!alive) co_return std::unexpected(QStringLiteral("the core bridge ended"));
    if (!all) co_return std::unexpected(all.error().message);
    const Json options = parseBoundedJsonOrDiscarded<Json>(all->toStdString());
    if (options.is_discarded() || !options.is_object()) co_return std::unexpected(QStringLiteral("The stored options are not readable."));
    EnterpriseOptionValues earlier;
    // Taken before the first write. An option that was not set is recorded as empty, and writing
    // empty removes it again on restore.
    for (const char *key : kEnterpriseOptionKeys) earlier[QString::fromUtf8(key)] = optionText(options, key);
    const std::map<QString, QString> wanted = {
        {QStringLiteral("custom-rendezvous-server"), config.idServer()},
        {QStringLiteral("relay-server"), config.relayServer()},
        {QStringLiteral("key"), config.serverKey()},
        {QStringLiteral("api-server"), config.apiServer()},  // empty: removed
        {QStringLiteral("enterprise-customer-name"), config.companyName()},
        {QStringLiteral("enterprise-config-source"), source},
    };
    // One option at a time: a change another window made to any other option in the
    // meantime stays.
    EnterpriseOptionValues written;
    // `wanted` needs an entry for each name in kEnterpriseOptionKeys, since at() throws on a
    // missing one.
    for (const char *name : kEnterpriseOptionKeys) {
        const QString key = QString::fromUtf8(name);
        const auto set = co_await core.mainSetOption(key, wanted.at(key));
        // Nothing can be put back through a bridge that ended.
        if (!alive) co_return std::unexpected(QStringLiteral("the core bridge ended"));
        if (!set) {
            // Fixed as the options were: a half-written configuration would point the
            // device at two organisations' servers.
            co_await restoreEnterpriseOptions(core, std::move(written));
            co_return std::unexpected(set.error().message);
        }
        // Recorded only after the write succeeded, and with the old value. If the third option
        // fails, the map holds the first two, and just those are put back.
        written[key] = earlier.at(key);
    }
    co_return earlier;
}

// Carries on after a failed option so that the others are still put back, and returns the first
// error. Only the end of the bridge stops it early. An empty map succeeds.
QCoro::Task<std::expected<void, QString>> restoreEnterpriseOptions(bridge::HarbinetImpl &core, EnterpriseOptionValues earlier) {
    const Alive alive(&core);
    std::optional<QString> failure;
    for (const auto &[key, value] : earlier) {
        const auto set = co_await core.mainSetOption(key, value);
        if (!alive) co_return std::unexpected(QStringLiteral("the core bridge ended"));
        if (!set && !failure) failure = set.error().message;
    }
    if (failure) co_return std::unexpected(*failure);
    co_return std::expected<void, QString>();
}

// Gives none unless ID server, relay server and key are all stored and the whole set still passes
// fromValues.
std::optional<ExistingEnterpriseConfig> readExistingEnterpriseConfig(bridge::HarbinetImpl &core) {
    const auto all = core.mainGetOptionsSync();
    if (!all) return std::nullopt;
    const Json options = parseBoundedJsonOrDiscarded<Json>(all->toStdString());
    if (options.is_discarded() || !options.is_object()) return std::nullopt;
    const QString id = optionText(options, "custom-rendezvous-server");
    const QString relay = optionText(options, "relay-server");
    const QString key = optionText(options, "key");
    if (id.isEmpty() || relay.isEmpty() || key.isEmpty()) return std::nullopt;
    // fromValues refuses an empty company name, so servers stored without this option need a
    // substitute name to be recognised at all.
    const QString company = options.contains("enterprise-customer-name") ? optionText(options, "enterprise-customer-name")
                                                                         : translate(QStringLiteral("Existing enterprise configuration"));
    auto config = EnterpriseInstallConfig::fromValues(optionText(options, "api-server"), company, id, relay, key);
    if (!config) return std::nullopt;
    const QString source = options.contains("enterprise-config-source") ? optionText(options, "enterprise-config-source")
                                                                        : QStringLiteral("existing");
    return ExistingEnterpriseConfig{std::move(*config), source};
}

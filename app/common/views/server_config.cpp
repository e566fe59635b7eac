/*
 * Turns a server configuration into its transfer text and back, and checks and stores one through
 * the core. importConfig() decodes a pasted text and hands it to setServerConfig(), which
 * normalises the values, tests them and then writes the options one after the other. Both are
 * coroutines that the window may not outlast, so after a wait they look at a QPointer to the
 * dialog manager before they touch the window or the core again.
 */
#include "app/common/views/server_config.h"

#include "app/common/views/toast.h"
#include "app/utils/json_depth.h"

#include <QLineEdit>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcServerConfig, "app.settings.server")

using OrderedJson = nlohmann::ordered_json;

const QString kIdServerOption = QStringLiteral("custom-rendezvous-server");
const QString kRelayServerOption = QStringLiteral("relay-server");
const QString kApiServerOption = QStringLiteral("api-server");
const QString kKeyOption = QStringLiteral("key");
constexpr qsizetype kBase64Quantum = 4;

QString reversed(const QString &text) {
    QString out = text;
    std::reverse(out.begin(), out.end());
    return out;
}

// Both alphabets are taken, the padding is made whole; anything else is no Base64.
std::optional<QByteArray> base64Bytes(const QString &text) {
    // Rebuilt in the standard alphabet and without padding, because the decoder below stops at the
    // first wrong character. White space inside the text is refused too, so a text wrapped over
    // two lines does not decode.
    QByteArray normal;
    normal.reserve(text.size() + kBase64Quantum);
    qsizetype padding = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '=') {
            ++padding;
            continue;
        }
        // A letter after the padding means the text was not one Base64 unit.
        if (padding > 0) return std::nullopt;
        // Compared as UTF-16 units before the cast, so a wide character cannot be cut down to an
        // ASCII letter.
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/') normal += char(u);
        else if (u == '-') normal += '+';
        else if (u == '_') normal += '/';
        else return std::nullopt;
    }
    const qsizetype rest = normal.size() % kBase64Quantum;
    // One character over a whole quantum carries less than a byte.
    if (rest == 1) return std::nullopt;
    // Padding may be left out, but when present it must fit: two left-over letters want two "=",
    // three want one. "e30" and "e30=" both give "{}", while "e30==" and "QUJD=" are refused.
    if (padding > 0 && (rest == 0 || padding != kBase64Quantum - rest)) return std::nullopt;
    if (rest != 0) normal.append(kBase64Quantum - rest, '=');
    const auto decoded = QByteArray::fromBase64Encoding(normal, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded;
}

// A member of the object as text: missing or null is the empty text, another kind fails.
std::optional<QString> member(const nlohmann::json &object, const char *name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return QString();
    if (!it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Surrounding blanks off, then one trailing "/" (a second one stays).
QString normalisedServer(const QString &value) {
    // Trimmed first, so that the slash of "host/ " is found at the end.
    QString out = value.trimmed();
    if (out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

QString translated(const ServerSettingsContext &ctx, const QString &text) {
    return ctx.dialogs ? ctx.dialogs->ui().translated(text) : text;
}

// The test's answer as the text under the field: empty when the server is usable.
QCoro::Task<std::optional<QString>> testServer(ServerSettingsContext ctx, QString server) {
    // No value means the window went during the test, unlike the empty text of a usable server. A
    // call that itself failed gives its error text as the answer.
    const QPointer<OverlayDialogManager> dialogs = ctx.dialogs;
    const auto answer = co_await ctx.core->mainTestIfValidServer(server, true);
    if (!dialogs) co_return std::nullopt;
    co_return translated(ctx, answer ? *answer : answer.error().toString());
}

void toast(const ServerSettingsContext &ctx, const QString &text) {
    if (ctx.dialogs) showToast(ctx.dialogs->ui(), translated(ctx, text));
}

}  // namespace

ServerConfig::ServerConfig(const QString &idServer, const QString &relayServer, const QString &apiServer, const QString &key)
    : idServer(idServer.trimmed()), relayServer(relayServer.trimmed()), apiServer(apiServer.trimmed()), key(key.trimmed()) {}

ServerConfig ServerConfig::fromOptions(const QMap<QString, QString> &options) {
    ServerConfig config;
    config.idServer = options.value(kIdServerOption);
    config.relayServer = options.value(kRelayServerOption);
    config.apiServer = options.value(kApiServerOption);
    config.key = options.value(kKeyOption);
    return config;
}

// Tries plain JSON first, then reversed Base64. The test is for an object, because a text such as
// "1234" is valid JSON and Base64 letters at once. Pasting "=03e" gives "e30=" once reversed, then
// "{}", and so a configuration of four empty texts.
std::expected<ServerConfig, QString> ServerConfig::decode(const QString &text) {
    nlohmann::json object = parseBoundedJsonOrDiscarded<nlohmann::json>(text.toStdString());
    if (!object.is_object()) {
        const auto bytes = base64Bytes(reversed(text));
        if (!bytes) return std::unexpected(QStringLiteral("the text is neither a JSON object nor a server configuration"));
        // Malformed UTF-8 turns into replacement characters rather than failing here.
        object = parseBoundedJsonOrDiscarded<nlohmann::json>(QString::fromUtf8(*bytes).toStdString());
        if (!object.is_object()) return std::unexpected(QStringLiteral("the decoded configuration is not a JSON object"));
    }
    ServerConfig config;
    // The names are those encode() writes. Both must change together, or a value is lost without
    // an error, since a missing member reads as empty.
    const std::pair<const char *, QString ServerConfig::*> members[] = {
        {"host", &ServerConfig::idServer}, {"relay", &ServerConfig::relayServer}, {"api", &ServerConfig::apiServer}, {"key", &ServerConfig::key}};
    for (const auto &[name, field] : members) {
        auto value = member(object, name);
        if (!value) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(name)));
        config.*field = std::move(*value);
    }
    return config;
}

QString ServerConfig::encode() const {
    // The ordered type writes host, relay, api, key in this sequence; the plain json type would
    // sort them by name, with api first.
    OrderedJson object = OrderedJson::object();
    object["host"] = idServer.trimmed().toStdString();
    object["relay"] = relayServer.trimmed().toStdString();
    object["api"] = apiServer.trimmed().toStdString();
    object["key"] = key.trimmed().toStdString();
    const QByteArray bytes = QByteArray::fromStdString(object.dump());
    return reversed(QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding)));
}

// Both tests and the scheme check come before the first write, so a refused configuration leaves
// the options untouched. The coroutine holds config and errors itself, which keeps the references
// and pointers taken into them below valid across the waits.
QCoro::Task<bool> setServerConfig(ServerSettingsContext ctx, std::optional<ServerConfigFields> fields,
                                  std::shared_ptr<ServerConfigErrors> errors, ServerConfig config) {
    if (!ctx.core || !ctx.dialogs) co_return false;
    const QPointer<OverlayDialogManager> dialogs = ctx.dialogs;
    config.idServer = normalisedServer(config.idServer);
    config.relayServer = normalisedServer(config.relayServer);
    config.apiServer = normalisedServer(config.apiServer);
    config.key = config.key.trimmed();
    if (fields) {
        const QString shown[] = {config.idServer, config.relayServer, config.apiServer, config.key};
        // Done before the first wait, so the user sees the values being tested, and still sees
        // them when a test refuses them. A field already deleted is skipped.
        for (qsizetype i = 0; i < fields->size() && i < qsizetype(std::size(shown)); ++i)
            if (QLineEdit *field = fields->at(i)) field->setText(shown[i]);
    }
    // An empty server is not tested and keeps whatever its field showed.
    const std::pair<QString, ReactiveText *> tested[] = {{config.idServer, &errors->idServer}, {config.relayServer, &errors->relayServer}};
    // One after the other: a refused ID server ends the run before the relay server is tested. The
    // answer is set even when empty, which clears the error of an earlier try.
    for (const auto &[server, error] : tested) {
        if (server.isEmpty()) continue;
        const auto answer = co_await testServer(ctx, server);
        if (!answer) co_return false;  // the window went
        error->setValue(*answer);
        if (!answer->isEmpty()) co_return false;
    }
    // The scheme's letter case counts: "HTTPS://" is refused as well.
    if (!config.apiServer.isEmpty() && !config.apiServer.startsWith(QLatin1String("http://")) &&
        !config.apiServer.startsWith(QLatin1String("https://"))) {
        errors->apiServer.setValue(translated(ctx, QStringLiteral("API Server")) + QStringLiteral(": ") +
                                   translated(ctx, QStringLiteral("invalid_http")));
        co_return false;
    }
    // Read before the writes, which may change the answer. A failed read counts as empty and rules
    // out the logout below.
    const auto before = co_await ctx.core->mainGetApiServer();
    if (!dialogs) co_return false;
    const QString oldApiServer = before.value_or(QString());
    const std::pair<const QString &, const QString &> writes[] = {{kIdServerOption, config.idServer},
                                                                  {kRelayServerOption, config.relayServer},
                                                                  {kApiServerOption, config.apiServer},
                                                                  {kKeyOption, config.key}};
    for (const auto &[key, value] : writes) {
        const auto written = co_await ctx.core->mainSetOption(key, value);
        if (!dialogs) co_return false;
        // A refused write is no success, even though those before it stay written.
        if (!written) {
            qCWarning(lcServerConfig).noquote() << "writing" << key << "failed:" << written.error().toString();
            co_return false;
        }
    }
    const auto after = co_await ctx.core->mainGetApiServer();
    if (!dialogs) co_return false;
    const QString newApiServer = after.value_or(QString());
    if (!oldApiServer.isEmpty() && oldApiServer != newApiServer && ctx.isLoggedIn && ctx.isLoggedIn() && ctx.logOut)
        co_await ctx.logOut(oldApiServer);
    co_return true;
}

QCoro::Task<> importConfig(ServerSettingsContext ctx, ServerConfigFields fields, std::shared_ptr<ServerConfigErrors> errors,
                           QString text) {
    // The trim lets a text copied with a trailing line break decode, as base64Bytes() takes no
    // white space.
    const QString pasted = text.trimmed();
    if (pasted.isEmpty()) {
        toast(ctx, QStringLiteral("Clipboard is empty"));
        co_return;
    }
    const auto decoded = ServerConfig::decode(pasted);
    // The host as it would be stored: blanks or a lone "/" would store no servers at all.
    if (!decoded || normalisedServer(decoded->idServer).isEmpty()) {
        if (!decoded) qCDebug(lcServerConfig).noquote() << "importing the server configuration:" << decoded.error();
        toast(ctx, QStringLiteral("Invalid server configuration"));
        co_return;
    }
    const QPointer<OverlayDialogManager> dialogs = ctx.dialogs;
    // Passing the fields puts the imported values into the dialog, where they stay even if the
    // store fails. A refused check and a failed write get the same toast; the reason for a refused
    // check stands under its field.
    const bool stored = co_await setServerConfig(ctx, std::move(fields), std::move(errors), *decoded);
    if (!dialogs) co_return;
    toast(ctx, stored ? QStringLiteral("Import server configuration successfully") : QStringLiteral("Invalid server configuration"));
}

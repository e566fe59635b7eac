// The enterprise configuration of an installation: the organisation's ID and relay
// servers, their public key, an optional API server and the company's name, checked
// once when built, read from the company's JSON file or typed in, written as main
// options just before the installation and read back when the install page opens.
// Plain values and free coroutines over the core; UI thread of the install window.
#pragma once

#include "app/generated_bridge/harbinet_impl.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <map>

inline constexpr int kDefaultIdServerPort = 21116;
inline constexpr int kDefaultRelayServerPort = 21117;

// The options the configuration is written to, in the order they are written.
inline constexpr const char *kEnterpriseOptionKeys[] = {
    "custom-rendezvous-server", "relay-server", "key", "api-server", "enterprise-customer-name", "enterprise-config-source",
};

class EnterpriseInstallConfig {
public:
    using Checked = std::expected<EnterpriseInstallConfig, QString>;

    // The record when every value passes its check, else the first failure's message.
    static Checked fromValues(const QString &apiServer, const QString &companyName, const QString &idServer,
                              const QString &relayServer, const QString &serverKey);
    // The members of the company's file (the root object), handed to fromValues.
    static Checked fromJson(const nlohmann::json &root);

    // host:port with the default port where none is given; the failure names the label.
    static std::expected<QString, QString> _normalizeEndpoint(const QString &text, int defaultPort, const QString &label);
    // An endpoint as text or as {"host", "port"}; a missing or null value is the empty text.
    static QString _endpointValue(const nlohmann::json *value, int defaultPort);
    // A text member; numbers and truth values as their text form. A required one that is
    // missing, null or blank fails.
    static std::expected<QString, QString> _stringValue(const nlohmann::json *value, bool required = true);

    const QString &apiServer() const { return m_apiServer; }
    const QString &companyName() const { return m_companyName; }
    const QString &idServer() const { return m_idServer; }
    const QString &relayServer() const { return m_relayServer; }
    const QString &serverKey() const { return m_serverKey; }
    bool operator==(const EnterpriseInstallConfig &) const = default;

private:
    EnterpriseInstallConfig() = default;

    QString m_apiServer;
    QString m_companyName;
    QString m_idServer;
    QString m_relayServer;
    QString m_serverKey;
};

// The values the enterprise options held before a write, keyed like kEnterpriseOptionKeys;
// the empty text for an option that was not set.
using EnterpriseOptionValues = std::map<QString, QString>;

// The company's file as picked: its bytes decoded as UTF-8 and parsed, then fromJson.
EnterpriseInstallConfig::Checked enterpriseConfigFromFile(const QByteArray &bytes);

// Writes the configuration option by option (an empty API server removes "api-server"),
// leaving every other option as it stands, and answers the earlier values of the keys.
// A failed write puts back those it had written and answers the failure.
QCoro::Task<std::expected<EnterpriseOptionValues, QString>> writeEnterpriseOptions(bridge::HarbinetImpl &core,
                                                                                   EnterpriseInstallConfig config, QString source);
// Puts the earlier values back (the empty text removes an option); the first failure is
// answered, after every key was tried.
QCoro::Task<std::expected<void, QString>> restoreEnterpriseOptions(bridge::HarbinetImpl &core, EnterpriseOptionValues earlier);

// The configuration the options already hold, with its source; none when they hold no
// complete, valid one.
struct ExistingEnterpriseConfig {
    EnterpriseInstallConfig config;
    QString source;
};
std::optional<ExistingEnterpriseConfig> readExistingEnterpriseConfig(bridge::HarbinetImpl &core);

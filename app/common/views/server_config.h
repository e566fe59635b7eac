// The device's servers as one record (`ServerConfig`): the ID and relay servers, the API
// server and the servers' key, with the compact transfer text that carries them from one
// device's clipboard to another's; their check and store as main options
// (`setServerConfig`) and the import of a pasted text (`importConfig`). UI thread only.
#pragma once

#include "app/common/views/overlay_dialog_manager.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/reactive.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;

struct ServerConfig {
    // Each value with its surrounding white space removed.
    ServerConfig(const QString &idServer, const QString &relayServer, const QString &apiServer, const QString &key);
    // Taken from "custom-rendezvous-server", "relay-server", "api-server" and "key" as they
    // stand; a missing option is the empty text.
    static ServerConfig fromOptions(const QMap<QString, QString> &options);
    // A transfer text or a plain JSON object with "host", "relay", "api" and "key"; the
    // failure says why it is neither.
    static std::expected<ServerConfig, QString> decode(const QString &text);
    // The JSON object of the four values, trimmed, in URL-safe Base64 with its padding,
    // reversed (so the padding leads).
    QString encode() const;
    bool operator==(const ServerConfig &) const = default;

    QString idServer;
    QString relayServer;
    QString apiServer;
    QString key;

private:
    ServerConfig() = default;
};

// The texts under the ID, relay and API fields of the server dialog; empty: no error.
struct ServerConfigErrors {
    ReactiveText idServer;
    ReactiveText relayServer;
    ReactiveText apiServer;
};
// The dialog's four fields: ID server, relay server, API server, key.
using ServerConfigFields = QList<QPointer<QLineEdit>>;

// What the server settings use of their window.
struct ServerSettingsContext {
    bridge::HarbinetImpl *core = nullptr;
    QPointer<OverlayDialogManager> dialogs{};
    // Whether a user is logged in, and the logout against the API server given; none: this
    // window has no account to log out.
    std::function<bool()> isLoggedIn{};
    std::function<QCoro::Task<>(QString apiServer)> logOut{};
};

// Normalises the servers (trimmed, one trailing "/" off) and the key (trimmed), shows them
// in `fields` when given, tests the ID and relay servers, checks the API server's scheme
// and writes the four options; a new API server logs the user out against the old one.
// False, with the reason under its field, when a check failed: nothing was written then.
QCoro::Task<bool> setServerConfig(ServerSettingsContext ctx, std::optional<ServerConfigFields> fields,
                                  std::shared_ptr<ServerConfigErrors> errors, ServerConfig config);
// The pasted text read and stored at once through setServerConfig; the outcome is a toast.
QCoro::Task<> importConfig(ServerSettingsContext ctx, ServerConfigFields fields, std::shared_ptr<ServerConfigErrors> errors,
                           QString text);

// The supported user's side of remote support: the switch that allows incoming support,
// and the requests of the simple support page to the support service (the support code's
// verification with the binding of its session, the agent link with its retries, the
// agent's release), each returning what the page shows. The page keeps the state they
// read and change. UI thread only.
#pragma once

#include "app/common/remote_support/support_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>

namespace bridge {
class HarbinetImpl;
}

// The whole main-options object as JSON text, and its write.
using ReadOptions = std::function<QCoro::Task<std::expected<QString, QString>>()>;
using WriteOptions = std::function<QCoro::Task<std::expected<void, QString>>(QString json)>;

// Reads the options, sets "stop-service" ("N" allows, "Y" stops) and writes them all back;
// the other members stay as they were. Errors of either call or of the decoding come back.
QCoro::Task<std::expected<void, QString>> setRemoteSupportEnabled(bool enabled, ReadOptions readOptions,
                                                                   WriteOptions writeOptions);

// The home page's switch: the same end state through the one key "stop-service" written
// with `main_set_option`, so a change made elsewhere between a whole read and a whole
// write is not lost.
using RemoteSupportWriter = std::function<QCoro::Task<std::expected<void, QString>>(bool enabled)>;
RemoteSupportWriter setRemoteSupportEnabled(bridge::HarbinetImpl &core);

// Limits of the supported user's requests.
inline constexpr int kVerifyTimeoutMs = 10000;
inline constexpr int kAgentLinkTimeoutMs = 10000;
inline constexpr int kAgentLinkAttempts = 3;
inline constexpr int kReleaseOnConnectMs = 5000;
inline constexpr int kReleaseOnExitMs = 2000;

// The own ID as the server model's field holds it, blanks removed; known when not empty and
// without "..." (the placeholder while the core has none).
QString ownIdOf(const QString &field);
bool isKnownId(const QString &id);

// A verified support code: what the page takes over.
struct VerifiedCode {
    QString customerId;
};

// Verifies the typed code for this device and binds the verified session; the toast to show
// when it fails (the state stays unchanged). `ownIdField` is the server model's ID field.
// `stillAsked` is read after the verification's reply: false (the page that asked went)
// binds nothing, and the result is the error toast, which nobody shows.
QCoro::Task<std::expected<VerifiedCode, QString>> verifyCertNo(AccountNetwork &net, QString typed, QString ownIdField,
                                                              std::function<bool()> stillAsked = [] { return true; });

// Links the device to the agent, with up to three attempts on a connection each; the
// toast of the outcome (the page shows it only while it is shown). Pauses between attempts
// run on the network's timers.
QCoro::Task<QString> agentNumUpdate(AccountNetwork &net, QString customer, QString device, QString agent);

// Releases the agent: "/api/agentclose/{customer}/{agent}" with "?veltoid=" when the own
// ID is known; the outcome is only logged with `logPrefix` ("Velto AgentClose (Connected)"
// or "Velto AgentClose (Exit)").
QCoro::Task<> agentClose(AccountNetwork &net, QString customer, QString agent, QString ownIdField, int timeoutMs,
                         QString logPrefix);

// What every request of App to the maker's support service keeps to: its two origins
// (settings of the program, which tests and scripts/run redirect through the environment),
// path and query values percent-encoded, JSON bodies in UTF-8, status 200 as the only
// success, a time-out of its own per request, certificates verified as the platform does.
// Each request opens a connection of its own and closes it with its end. The client logs
// nothing itself: callers log the address (`loggedAddress`), status and outcome, never a
// body, so no support code, connection token or password reaches a log. UI thread only.
#pragma once

#include "app/account/http_service.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>

// The support service (agent link and release, branding, the agents list): the default
// support address of account_address.h, which HARBINET_DEFAULT_SUPPORT_HOST redirects.
QString supportServiceAddress();
// The support administration (support codes): the origin of the default account address,
// so HARBINET_DEFAULT_ACCOUNT_HOST moves it with that.
QString supportAdminAddress();

// A value placed into a path segment or a query, percent-encoded (RFC 3986: all but the
// unreserved characters), so "a/b" stays one segment as "a%2Fb".
QString supportSegment(const QString &value);
// The path and query of an address: what the logs show of a request.
QString loggedAddress(const QString &address);

enum class SupportTimeout {
    wholeExchange,    // from sending until the whole reply is read
    // from sending until the reply's status line arrives, then as long again for the body
    untilStatusLine,
};

struct SupportRequest {
    HttpMethod method = HttpMethod::get;
    QString url;
    // JSON text in UTF-8 (`jsonBody`), sent with "Content-Type: application/json" unless
    // the headers name another; none: no body.
    std::optional<QByteArray> body{};
    HttpHeaders headers{};
    int timeoutMs = 0;
    SupportTimeout timeout = SupportTimeout::wholeExchange;
};

enum class SupportFailureKind {
    tls,      // the handshake failed (a certificate not trusted, a protocol refused)
    timeout,  // the request's own time-out passed; a later reply is ignored
    socket,   // refused, reset, closed, a name not resolved
    closed,   // the window's network ended while it waited
    other,
};

struct SupportFailure {
    SupportFailureKind kind = SupportFailureKind::other;
    // The name of the error's kind as the network layer calls it ("ProtocolFailure", ...).
    QString kindName;
    QString message;
};

struct SupportReply {
    int status = 0;
    QByteArray body;
};

using SupportResult = std::expected<SupportReply, SupportFailure>;

// The UTF-8 JSON text of a request body.
QByteArray jsonBody(const nlohmann::ordered_json &body);

// One request on a connection of its own over the window's account network (its
// authorities and timers).
QCoro::Task<SupportResult> supportRequest(AccountNetwork &net, SupportRequest request);

// The reply's body when it is a JSON object; none for anything else.
std::optional<nlohmann::json> replyObject(const SupportReply &reply);
// A member converted to text: texts as they are, numbers and truth values in their JSON
// form; empty when absent or null.
QString memberText(const nlohmann::json &object, const char *key);

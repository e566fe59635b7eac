/*
 * Builds the header maps of account requests: the bearerHeaders that takes a token makes the map,
 * and the other two functions end in it, one with the token stored in the core, the other only for
 * a non-empty token.
 */
#include "app/models/account_requests.h"

#include "app/generated_bridge/bridge_generated.h"

namespace {

const QString kAuthorization = QStringLiteral("Authorization");
const QString kBearer = QStringLiteral("Bearer ");
const QString kContentType = QStringLiteral("Content-Type");
const QString kJson = QStringLiteral("application/json");
const QString kAccessToken = QStringLiteral("access_token");

}  // namespace

HttpHeaders bearerHeaders(const QString &token, JsonBody body) {
    HttpHeaders headers{{kAuthorization, kBearer + token}};
    if (body == JsonBody::yes) headers.insert(kContentType, kJson);
    return headers;
}

HttpHeaders bearerHeaders(bridge::HarbinetImpl &core, JsonBody body) {
    // Without a stored token the header is still sent, as "Bearer " with nothing behind it.
    return bearerHeaders(core.mainGetLocalOption(kAccessToken).value_or(QString()), body);
}

HttpHeaders jsonHeaders(const QString &token) {
    if (!token.isEmpty()) return bearerHeaders(token, JsonBody::yes);
    return {{kContentType, kJson}};
}

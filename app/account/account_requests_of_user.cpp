/*
 * Connects the address-book and group models to the user model and the HTTP service, in both
 * directions. UserAccountRequests sends their requests, passes session recovery on to the user
 * model and checks the records they receive; the two small adapters let the user model reset and
 * pull those models. The models are held through QPointer, so a call on one that is gone ends
 * without doing anything.
 */
#include "app/account/account_requests_of_user.h"

#include "app/account/account_records.h"
#include "app/account/account_request_guards.h"

#include <QLoggingCategory>
#include <QUrl>

namespace {

Q_LOGGING_CATEGORY(lcRequests, "app.account.requests")

HttpMethod methodOf(AccountVerb verb) {
    switch (verb) {
    case AccountVerb::get: return HttpMethod::get;
    case AccountVerb::post: return HttpMethod::post;
    case AccountVerb::put: return HttpMethod::put;
    case AccountVerb::delete_: break;
    }
    return HttpMethod::delete_;
}

}  // namespace

QCoro::Task<AccountReplyResult> UserAccountRequests::send(AccountVerb verb, QString url, QMap<QString, QString> headers,
                                                         std::optional<QString> body) {
    HttpService service(m_net);
    const HttpMethod method = methodOf(verb);
    // Only the path reaches the log: the query names users and pages.
    const QString path = QUrl(url).path();
    // A reply that stalls ends here, so the pull waiting for it ends and frees its model
    // for the next one.
    const auto reply =
        co_await service.sendRequest(std::move(url), method, std::move(body), std::move(headers), kAccountReadTimeoutMs);
    if (!reply) {
        // Only a timeout is logged here. It is recognised by its text, so the wording and the
        // milliseconds must match what the service returns.
        if (reply.error() == httpTimeoutText(kAccountReadTimeoutMs))
            qCWarning(lcRequests).noquote() << wireName(method).toUpper() + " " + path + ": " + reply.error();
        co_return std::unexpected(reply.error());
    }
    // Every answered request is a success here, a 401 too; the caller judges the status.
    co_return AccountReply{reply->statusCode, decode_http_response(*reply)};
}

QCoro::Task<bool> UserAccountRequests::recoverUnauthorized() {
    if (!m_user) co_return false;
    co_return co_await m_user->recoverUnauthorized();
}

std::expected<nlohmann::ordered_json, QString> UserAccountRequests::readDevice(const nlohmann::json &object) const {
    const auto peer = PeerPayload::fromJson(object);
    if (!peer) return std::unexpected(peer.error());
    // The caller gets the rebuilt toPeer() form, while readUser() hands back the name with the
    // object as it came.
    return peer->toPeer();
}

std::expected<AccessibleUser, QString> UserAccountRequests::readUser(const nlohmann::json &object) const {
    const auto user = UserPayload::fromJson(object);
    if (!user) return std::unexpected(user.error());
    return AccessibleUser{user->name, object};
}

std::expected<QString, QString> UserAccountRequests::readDeviceGroup(const nlohmann::json &object) const {
    const auto group = DeviceGroupPayload::fromJson(object);
    if (!group) return std::unexpected(group.error());
    return group->name;
}

QCoro::Task<> AbModelOfAccount::reset() {
    if (m_model) co_await m_model->reset();
}

QCoro::Task<> AbModelOfAccount::pullListAndCurrent() {
    if (m_model) co_await m_model->pullAb(ForcePullAb::listAndCurrent, false);
}

QCoro::Task<> GroupModelOfAccount::reset() {
    if (m_model) co_await m_model->reset();
}

QCoro::Task<> GroupModelOfAccount::pull() {
    if (m_model) co_await m_model->pull();
}

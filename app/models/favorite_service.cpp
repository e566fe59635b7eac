/*
 * Fetches the account's favourites, turns them into the peers a window lists, and sends additions
 * and removals back. Requests go through the account, and transport, status and decoding failures
 * all come back as a FavoriteResponse. A load is stamped with a request number, the account
 * identity and the token, and compares that stamp again after a wait before it goes on. Lists
 * leave as "load_fav_peers" events to the hub. Batches of changes run one peer at a time and end
 * in a reload.
 */
#include "app/models/favorite_service.h"

#include "app/models/native_model.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QUrl>

namespace {

Q_LOGGING_CATEGORY(lcFav, "app.favorites")

using Json = nlohmann::json;

constexpr int kOk = 200;
constexpr int kCreated = 201;
constexpr int kNoContent = 204;
constexpr int kUnauthorized = 401;
// Expected in the body's "code" field, separately from the HTTP status: a 200 reply with another
// code is not a success.
constexpr int kSuccessCode = 1;
const QString kAccessToken = QStringLiteral("access_token");
const QString kPath = QStringLiteral("/api/favorites");
const QString kUnauthorizedError = QStringLiteral("UNAUTHORIZED");

// A value's text form: a text as it is, anything else as its JSON.
std::optional<QString> textOf(const Json &object, const char *key) {
    // Missing and null both give nullopt, so callers need only one fallback. The number 42 becomes
    // "42" and true becomes "true".
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
}

// Leaves success false and data empty. An empty status means the failure is not described by an
// HTTP status.
FavoriteResponse failed(QString error, std::optional<int> status) {
    FavoriteResponse r;
    r.error = std::move(error);
    r.statusCode = status;
    return r;
}

FavoriteResponse failedStatus(int status) {
    if (status == kUnauthorized) return failed(kUnauthorizedError, status);
    return failed(QStringLiteral("HTTP %1").arg(status), status);
}

// Also used for replies that arrived but did not decode, so an empty statusCode does not prove the
// server was out of reach.
FavoriteResponse transportFailed(const char *operation, const QString &error) {
    qCWarning(lcFav).noquote() << "FavoriteService:" << operation << "error -" << error;
    return failed(error, std::nullopt);
}

std::expected<Json, QString> decodeObject(const QString &body) {
    Json json = parseBoundedJsonOrDiscarded<Json>(body.toStdString());
    if (json.is_discarded()) return std::unexpected(QStringLiteral("The reply is not JSON"));
    if (!json.is_object()) return std::unexpected(QStringLiteral("The reply is not a JSON object"));
    return json;
}

// Only a JSON integer counts: the text "1" and the fraction 1.0 are both refused.
bool codeIsSuccess(const Json &body) {
    const auto it = body.find("code");
    return it != body.end() && it->is_number_integer() && it->get<int>() == kSuccessCode;
}

}  // namespace

FavoriteItem FavoriteItem::fromJson(const Json &object) {
    FavoriteItem item;
    // A null "peer_id" falls back to "id" just as a missing one does, but an empty text does not.
    item.peerId = textOf(object, "peer_id").value_or(textOf(object, "id").value_or(QString()));
    item.displayName = textOf(object, "display_name");
    item.username = textOf(object, "username");
    item.hostname = textOf(object, "hostname");
    item.platform = textOf(object, "platform");
    item.memo = textOf(object, "memo");
    return item;
}

// An empty optional compares unequal to a plain value, so neither field needs a check first.
bool FavoriteResponse::isUnauthorized() const { return statusCode == kUnauthorized || error == kUnauthorizedError; }

QCoro::Task<FavoriteResponse> FavoriteService::getFavorites(QString token, QString base) {
    const QString url = base + kPath;
    qCInfo(lcFav).noquote() << "FavoriteService: getFavorites" << url;
    const auto reply = co_await m_account->send(AccountVerb::get, url, bearerHeaders(token), std::nullopt);
    if (!reply) co_return transportFailed("getFavorites", reply.error());
    if (reply->status != kOk) co_return failedStatus(reply->status);
    const auto body = decodeObject(reply->body);
    if (!body) co_return transportFailed("getFavorites", body.error());
    FavoriteResponse r;
    const auto data = body->find("data");
    // No "data", or a null one, is an empty list; any other type but an array fails the load.
    if (data != body->end() && !data->is_null()) {
        if (!data->is_array()) co_return transportFailed("getFavorites", QStringLiteral("\"data\" is not a list"));
        for (const Json &item : *data) {
            // One malformed entry fails the whole load: the entries gathered so far in r are
            // dropped with it.
            if (!item.is_object()) co_return transportFailed("getFavorites", QStringLiteral("A favourite is not an object"));
            r.data.push_back(FavoriteItem::fromJson(item));
        }
    }
    r.success = codeIsSuccess(*body);
    r.statusCode = kOk;
    co_return r;
}

QCoro::Task<FavoriteResponse> FavoriteService::addFavorite(QString token, QString base, QString displayName,
                                                           QString peerId) {
    qCInfo(lcFav).noquote() << "FavoriteService: addFavorite" << peerId;
    Json request{{"peer_id", peerId.toStdString()}};
    if (!displayName.isEmpty()) request["display_name"] = displayName.toStdString();
    const auto reply = co_await m_account->send(AccountVerb::post, base + kPath, bearerHeaders(token),
                                                QString::fromStdString(request.dump()));
    if (!reply) co_return transportFailed("addFavorite", reply.error());
    // Either status is accepted, but the body must still decode and carry the success code.
    if (reply->status != kOk && reply->status != kCreated) co_return failedStatus(reply->status);
    const auto body = decodeObject(reply->body);
    if (!body) co_return transportFailed("addFavorite", body.error());
    FavoriteResponse r;
    r.success = codeIsSuccess(*body);
    r.statusCode = reply->status;
    co_return r;
}

QCoro::Task<FavoriteResponse> FavoriteService::removeFavorite(QString token, QString base, QString peerId) {
    qCInfo(lcFav).noquote() << "FavoriteService: removeFavorite" << peerId;
    // The ID is one path segment whatever it holds: a "/", "?" or ".." in it must not
    // reach another address.
    const QString url = base + kPath + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(peerId));
    const auto reply = co_await m_account->send(AccountVerb::delete_, url, bearerHeaders(token), std::nullopt);
    if (!reply) co_return transportFailed("removeFavorite", reply.error());
    // The body is not read, as a 204 reply has none: here the status alone decides success.
    if (reply->status != kOk && reply->status != kNoContent) co_return failedStatus(reply->status);
    FavoriteResponse r;
    r.success = true;
    r.statusCode = reply->status;
    co_return r;
}

Peer favoriteToPeer(const FavoriteItem &item) {
    Peer peer;
    peer.id = item.peerId;
    peer.alias = item.displayName.value_or(QString());
    peer.username = item.username.value_or(QString());
    peer.hostname = item.hostname.value_or(QString());
    peer.platform = item.platform.value_or(QString());
    peer.note = item.memo.value_or(QString());
    return peer;
}

std::vector<Peer> favoritesToPeers(const std::vector<FavoriteItem> &items) {
    std::vector<Peer> peers;
    peers.reserve(items.size());
    for (const FavoriteItem &item : items) peers.push_back(favoriteToPeer(item));
    return peers;
}

// Members are initialised in the order they are declared, so m_account copies the pointer before
// m_service takes it by move. Swapping the declarations would leave m_account copying an emptied
// pointer.
FavoriteLoader::FavoriteLoader(PlatformFFI &hub, std::shared_ptr<AccountRequests> account, QObject *parent)
    : QObject(parent), m_hub(hub), m_account(account), m_service(std::move(account)) {}

FavoriteLoader::Identity FavoriteLoader::identityNow() const { return identityOf(*m_account); }

// A failed read gives an empty token, which the callers treat like having none: no favourites
// request is sent.
QString FavoriteLoader::tokenNow() const { return m_hub.ffiBind().mainGetLocalOption(kAccessToken).value_or(QString()); }

// With loads 4 and 5 both under way, load 4 finds m_requests at 5 and is stale, even if account
// and token are unchanged.
bool FavoriteLoader::current(const Call &call) const {
    return m_requests == call.number && identityNow() == call.identity && tokenNow() == call.token;
}

QCoro::Task<> FavoriteLoader::publish(std::vector<Peer> peers) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Peer &peer : peers) list.push_back(peer.toJson());
    nlohmann::ordered_json event = nlohmann::ordered_json::object();
    event["name"] = "load_fav_peers";
    // The peers travel as JSON text inside the event, not as a nested array.
    event["peers"] = list.dump();
    const auto handled = co_await m_hub.tryHandle(std::move(event));
    if (!handled) qCWarning(lcFav).noquote() << "load_fav_peers:" << handled.error();
}

QCoro::Task<> FavoriteLoader::loadFavPeers() {
    const QPointer<FavoriteLoader> self(this);
    // Raising the number makes earlier loads stale from here on, before this one first waits.
    Call call{++m_requests, identityNow(), tokenNow()};
    // The optional starts empty, so the first load also publishes an empty list.
    if (m_lastIdentity != call.identity) {
        m_lastIdentity = call.identity;
        // The previous account's favourites go at once, while the new ones load.
        co_await publish({});
        if (!self || !current(call)) co_return;
    }
    if (call.identity.name.isEmpty()) co_return co_await publish({});
    const QString base = (co_await m_hub.ffiBind().mainGetApiServer()).value_or(QString());
    // self is tested first because current() reads members, which are gone once the loader is
    // destroyed.
    if (!self || !current(call)) co_return;
    if (base.isEmpty() || call.token.isEmpty()) co_return co_await publish({});
    FavoriteResponse response = co_await m_service.getFavorites(call.token, base);
    if (!self || !current(call)) co_return;
    // Within login protection a 401 starts no recovery, and the load goes on to publish the
    // response's empty list.
    if (response.isUnauthorized() && !m_account->isWithinLoginProtection()) {
        const bool kept = co_await m_account->recoverUnauthorized();
        Q_UNUSED(kept);
        // A refreshed token, a logout or another account makes this call stale: it
        // publishes nothing, and the next load asks with the new token.
        if (!self || !current(call)) co_return;
    }
    // A failed response carries no data, so a failed load that is still current empties the list
    // instead of keeping the old entries.
    co_await publish(favoritesToPeers(response.data));
}

QCoro::Task<QStringList> FavoriteLoader::each(Change change, std::vector<FavoriteToAdd> peers) {
    const QPointer<FavoriteLoader> self(this);
    const QString base = (co_await m_hub.ffiBind().mainGetApiServer()).value_or(QString());
    QStringList refused;
    for (std::size_t at = 0; at < peers.size(); ++at) {
        // The peers live in the coroutine's own frame, so they can still be reported as refused
        // after the loader is gone.
        if (!self) {
            refused.push_back(peers[at].id);
            continue;
        }
        // Read again for each peer, since the token may change while an earlier request is
        // waiting.
        const QString token = tokenNow();
        // success starts false, so without a base or a token the ID is refused and nothing is
        // sent.
        FavoriteResponse r;
        if (!base.isEmpty() && !token.isEmpty()) {
            if (change == Change::add) r = co_await m_service.addFavorite(token, base, peers[at].displayName, peers[at].id);
            else r = co_await m_service.removeFavorite(token, base, peers[at].id);
        }
        if (!r.success) refused.push_back(peers[at].id);
    }
    // One reload for the whole batch, run even when some or all changes were refused.
    if (self) co_await loadFavPeers();
    co_return refused;
}

QCoro::Task<QStringList> FavoriteLoader::addFavorites(std::vector<FavoriteToAdd> peers) {
    co_return co_await each(Change::add, std::move(peers));
}

QCoro::Task<QStringList> FavoriteLoader::removeFavorites(QStringList ids) {
    std::vector<FavoriteToAdd> peers;
    for (const QString &id : ids) peers.push_back({id, QString()});
    co_return co_await each(Change::remove, std::move(peers));
}

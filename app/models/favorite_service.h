// The account's favourite peers, kept by the account server: `FavoriteService` is the
// client of its favourites API and `FavoriteLoader` fills the favourites list ("fav
// peer") from it, dropping answers that an account change, a token change or a newer
// load has overtaken. The favourites reach the server only through AccountRequests, so
// the bearer token travels only over https. UI thread only.
#pragma once

#include "app/models/account_requests.h"
#include "app/models/peer_model.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class PlatformFFI;

struct FavoriteItem {
    QString peerId;
    std::optional<QString> displayName;
    std::optional<QString> username;
    std::optional<QString> hostname;
    std::optional<QString> platform;
    std::optional<QString> memo;

    // "peer_id", else "id", each in its text form (a number too); "" when neither is there.
    static FavoriteItem fromJson(const nlohmann::json &object);
};

struct FavoriteResponse {
    bool success = false;
    std::vector<FavoriteItem> data{};
    std::optional<QString> error{};
    std::optional<int> statusCode{};

    bool isUnauthorized() const;
};

// No state of its own beyond the route its requests take; no operation fails towards
// its caller: every failure becomes a response.
class FavoriteService {
public:
    explicit FavoriteService(std::shared_ptr<AccountRequests> account) : m_account(std::move(account)) {}

    QCoro::Task<FavoriteResponse> getFavorites(QString token, QString base);
    // An empty display name leaves "display_name" out of the body.
    QCoro::Task<FavoriteResponse> addFavorite(QString token, QString base, QString displayName, QString peerId);
    QCoro::Task<FavoriteResponse> removeFavorite(QString token, QString base, QString peerId);

private:
    std::shared_ptr<AccountRequests> m_account;
};

Peer favoriteToPeer(const FavoriteItem &item);
std::vector<Peer> favoritesToPeers(const std::vector<FavoriteItem> &items);

// A peer to add, under the name it is shown with.
struct FavoriteToAdd {
    QString id;
    QString displayName;
};

// The window's favourites loads: one per window, made by its start-up.
class FavoriteLoader : public QObject {
    Q_OBJECT
public:
    FavoriteLoader(PlatformFFI &hub, std::shared_ptr<AccountRequests> account, QObject *parent = nullptr);

    // Reloads the favourites list; at once empties it when the account changed.
    QCoro::Task<> loadFavPeers();
    // Each peer in turn, then the list reloaded. The IDs the server did not confirm; an
    // empty list only when every answer said success.
    QCoro::Task<QStringList> addFavorites(std::vector<FavoriteToAdd> peers);
    QCoro::Task<QStringList> removeFavorites(QStringList ids);

    FavoriteService &service() { return m_service; }

private:
    using Identity = AccountIdentity;
    struct Call {
        int number = 0;
        Identity identity;
        QString token;
    };

    Identity identityNow() const;
    QString tokenNow() const;
    bool current(const Call &call) const;
    QCoro::Task<> publish(std::vector<Peer> peers);
    enum class Change { add, remove };
    QCoro::Task<QStringList> each(Change change, std::vector<FavoriteToAdd> peers);

    PlatformFFI &m_hub;
    std::shared_ptr<AccountRequests> m_account;
    FavoriteService m_service;
    int m_requests = 0;
    std::optional<Identity> m_lastIdentity;
};

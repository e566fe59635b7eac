// The account's favourites against the local account server: the list follows the
// logged-in account, overtaken loads publish nothing, nor does one whose 401 recovery
// refreshed the token, and adds and removals report what the server confirmed.
#include "app/account/account_requests_of_user.h"
#include "app/models/favorite_service.h"
#include "app/test_support/account_fixture.h"
#include "app/test_support/log_capture.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Loads, adds and removes favourites against a local account server and watches what the peer list
// shows. The loader is given the hub and the account but not the list, so what it loads reaches
// the list through the hub, and each change raises a counter. Tests script replies for the
// favourites path and can hold them at the server, which lets them look at the list while a load
// is still under way. Each parameterized test runs over both network routes and has to log in
// before it loads.
constexpr const char *kPath = "/api/favorites";
// Past the 5 s after a login in which a 401 is not recovered.
constexpr int kPastLoginProtectionMs = 6'000;

class Favorites : public AccountFixture, public ::testing::WithParamInterface<AccountRoute> {
protected:
    // Adds a second account so that a test can switch between two lists. demo's items have
    // different fields, one a display name and the other only a memo, to show where each of them
    // ends up in a peer.
    static json scenario() {
        json s = AccountFixture::defaultScenario();
        s["users"].push_back({{"name", "ann"}, {"password", "pw-ann-4410"}, {"user_pkid", "106"}});
        s["favorites"] = {{"demo", json::array({{{"peer_id", "123456789"}, {"display_name", "office"}, {"platform", "Mac OS"}},
                                                 {{"peer_id", "234567891"}, {"memo", "the render box"}}})},
                          {"ann", json::array({{{"peer_id", "987654321"}}})}};
        return s;
    }

    // The signal is connected before anything can load, so the counter misses no change. No login
    // happens here, which leaves its moment to each test; the 401 test measures time from it.
    Favorites() : AccountFixture(scenario(), GetParam()) {
        user = makeModel(true);
        account = std::make_shared<UserAccountRequests>(net, QPointer<UserModel>(user.get()));
        list = std::make_unique<Peers>(*hub, nullptr, QStringLiteral("load_fav_peers"), QStringLiteral("fav peer"));
        QObject::connect(list.get(), &Peers::changed, [this] { ++published; });
        loader = std::make_unique<FavoriteLoader>(*hub, account);
    }

    void logInDemo() { logIn(*user, QStringLiteral("demo"), QStringLiteral("pw-demo-7731")); }
    // Keeps the list's own order, so comparisons with it also check the order of the items.
    QStringList shown() const {
        QStringList ids;
        for (const PeerRef &p : list->peers()) ids.push_back(p->id);
        return ids;
    }
    // Asks through the service and not through the loader, so the answer is what the server has
    // stored, whatever the list shows at that moment.
    QStringList favouritesOnServer() {
        const auto r = await(loader->service().getFavorites(localOption(QStringLiteral("access_token")), serverUrl));
        QStringList ids;
        for (const FavoriteItem &item : r.data) ids.push_back(item.peerId);
        return ids;
    }

    std::unique_ptr<UserModel> user;
    std::shared_ptr<UserAccountRequests> account;
    std::unique_ptr<Peers> list;
    std::unique_ptr<FavoriteLoader> loader;
    // Counts the list's change signals. Tests set it to 0 or remember its value first, because
    // logins and earlier loads may already have raised it.
    int published = 0;
};

TEST_P(Favorites, TheListFollowsTheAccountAndEmptiesAtOnceOnAChange) {
    logInDemo();
    await(loader->loadFavPeers());
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("123456789"), QStringLiteral("234567891")}));
    ASSERT_EQ(list->peers().size(), 2u);
    // display_name has become the alias and memo the note. A favourite says nothing about being
    // online, so the peer starts as offline.
    EXPECT_EQ(list->peers()[0]->alias, QStringLiteral("office"));
    EXPECT_EQ(list->peers()[1]->note, QStringLiteral("the render box"));
    EXPECT_FALSE(list->peers()[0]->online);

    // Another account: the old favourites go before the new ones arrive.
    logIn(*user, QStringLiteral("ann"), QStringLiteral("pw-ann-4410"));
    // Held at the server, this reply leaves a gap between request and answer. The check for an
    // empty list falls into that gap; without the hold the new list might already be there.
    server->script({.method = "GET", .path = kPath, .body = {{"code", 1}, {"data", json::array({{{"peer_id", "987654321"}}})}}, .hold = true});
    auto load = loader->loadFavPeers();
    ASSERT_TRUE(settle([&] { return server->held(kPath) == 1; }));
    EXPECT_TRUE(shown().isEmpty());
    server->release(kPath);
    await(std::move(load));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("987654321")});

    // Logged out: nothing to ask the server.
    const int asked = server->count("GET", kPath);
    await(user->logOut());
    await(loader->loadFavPeers());
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(server->count("GET", kPath), asked);
}

TEST_P(Favorites, RepliesBecomeTheListAsTheyRead) {
    struct Case {
        const char *name;
        int status;
        json body;
        QStringList ids;
    };
    // The HTTP status decides whether there is a list, not the code in the body: code 0 with
    // status 200 still shows its item. Items that cannot be read are left out, and a numeric id of
    // 123 becomes the text "123". The null data row comes after one that left an ID on show, so it
    // also proves that an empty result replaces the old list.
    const Case cases[] = {
        {"a server error", 500, {{"error", "down"}}, {}},
        {"code 0 still lists its items", 200, {{"code", 0}, {"data", json::array({{{"peer_id", "111222333"}}})}}, {"111222333"}},
        {"a number ID without peer_id", 200, {{"code", 1}, {"data", json::array({{{"id", 123}}})}}, {"123"}},
        {"null data", 200, {{"code", 1}, {"data", nullptr}}, {}},
        {"data that is no list", 200, {{"code", 1}, {"data", "x"}}, {}},
        {"an item that is no object", 200, {{"code", 1}, {"data", json::array({"123"})}}, {}},
    };
    logInDemo();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server->script({.method = "GET", .path = kPath, .status = c.status, .body = c.body});
        await(loader->loadFavPeers());
        EXPECT_EQ(shown(), c.ids);
    }
}

// Changes only the scheme, so host and port still point to the same server, and getting both
// favourites proves that the request arrived.
TEST_P(Favorites, APlainHttpBaseIsContactedOverHttps) {
    logInDemo();
    QString plain = serverUrl;
    plain.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    const auto r = await(loader->service().getFavorites(localOption(QStringLiteral("access_token")), plain));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.data.size(), 2u);
}

TEST_P(Favorites, AnOvertakenLoadPublishesNothing) {
    logInDemo();
    await(loader->loadFavPeers());
    published = 0;
    // The scripted replies are used in order: the first load gets 100000001 and the second
    // 100000002, so the ID on show tells which load was published.
    server->script({.method = "GET", .path = kPath, .body = {{"code", 1}, {"data", json::array({{{"peer_id", "100000001"}}})}}, .hold = true});
    server->script({.method = "GET", .path = kPath, .body = {{"code", 1}, {"data", json::array({{{"peer_id", "100000002"}}})}}, .hold = true});
    auto first = loader->loadFavPeers();
    ASSERT_TRUE(settle([&] { return server->held(kPath) == 1; }));
    // Started while the first reply is still held, so on both routes the first load is overtaken
    // before its answer arrives.
    auto second = loader->loadFavPeers();
    // On the direct route both requests wait at the server together and one release answers them
    // both.
    if (GetParam() == AccountRoute::direct) {
        ASSERT_TRUE(settle([&] { return server->held(kPath) == 2; }));
        server->release(kPath);
        await(std::move(first));
    } else {
        // The core sends one request per URL at a time: the second goes once the first answered.
        server->release(kPath);
        await(std::move(first));
        ASSERT_TRUE(settle([&] { return server->held(kPath) == 1; }));
        server->release(kPath);
    }
    await(std::move(second));
    // The second load accounts for the single change. A count of 2 would mean that the overtaken
    // reply had been published as well.
    EXPECT_EQ(published, 1);
    EXPECT_EQ(shown(), QStringList{QStringLiteral("100000002")});
}

// The same 401 has two outcomes, depending on how long ago the login was: 1000 ms is inside the 5
// s window, so nothing is recovered, and 6000 ms is outside it, so the token is refreshed.
TEST_P(Favorites, A401PublishesAnEmptyListUnlessTheRecoveryRefreshedTheToken) {
    struct Case {
        const char *name;
        int msAfterLogin;
        bool refreshes;
    };
    for (const Case &c : {Case{"within the login protection", 1'000, false}, Case{"after it", kPastLoginProtectionMs, true}}) {
        SCOPED_TRACE(c.name);
        // Logs in again for each row, so the time since the login starts afresh and the second row
        // does not inherit the emptied list of the first.
        logInDemo();
        await(loader->loadFavPeers());
        ASSERT_EQ(shown().size(), 2);
        // Moves the fixture's timers forward by hand, so the test does not really wait for six
        // seconds.
        timers.advance(c.msAfterLogin);
        const QString before = localOption(QStringLiteral("access_token"));
        // Answers a single request. Later requests for this path get the scenario's data again,
        // which is how the load after the refresh finds both items.
        server->script({.method = "GET", .path = kPath, .status = 401, .body = {{"error", "Unauthorized"}}});
        const int publishedBefore = published;
        LogCapture log;
        await(loader->loadFavPeers());
        if (c.refreshes) {
            EXPECT_NE(localOption(QStringLiteral("access_token")), before);
            EXPECT_EQ(published, publishedBefore) << "a token refresh makes the call stale: it publishes nothing";
            EXPECT_EQ(shown().size(), 2) << "the last list stays until the next load";
            await(loader->loadFavPeers());
            EXPECT_EQ(shown().size(), 2) << "the next load asks with the new token";
        } else {
            EXPECT_TRUE(shown().isEmpty()) << "an unauthorised reply publishes an empty list";
        }
        // Searches for the token from before the load and for the one stored now, since a refresh
        // handles both.
        for (const QString &line : log.lines()) {
            EXPECT_FALSE(line.contains(before)) << "no token in a log line";
            EXPECT_FALSE(line.contains(localOption(QStringLiteral("access_token"))));
        }
    }
}

TEST_P(Favorites, AddsAndRemovalsReportWhatTheServerRefusedAndReload) {
    logInDemo();
    // The first add fails on the server; the second is new and has no name.
    server->script({.method = "POST", .path = kPath, .status = 500, .body = {{"error", "down"}}});
    // The result lists the IDs that failed, not those that were added. One refusal does not stop
    // the rest: the second ID is still sent and stored.
    const QStringList refusedAdds = await(loader->addFavorites(
        {{QStringLiteral("300000001"), QStringLiteral("lab")}, {QStringLiteral("300000002"), QString()}}));
    EXPECT_EQ(refusedAdds, QStringList{QStringLiteral("300000001")});
    EXPECT_TRUE(shown().contains(QStringLiteral("300000002"))) << "the list reloads after the adds";
    EXPECT_FALSE(shown().contains(QStringLiteral("300000001")));
    // This add bypasses the loader, so the check at the end, which asks the server itself, is the
    // one that finds it.
    const auto added = await(loader->service().addFavorite(localOption(QStringLiteral("access_token")), serverUrl,
                                                          QString(), QStringLiteral("300000003")));
    EXPECT_TRUE(added.success);

    // An ID is one path segment: "/" and "?" in it reach no other address.
    const QStringList refusedRemovals =
        await(loader->removeFavorites({QStringLiteral("123456789"), QStringLiteral("a/b?c")}));
    EXPECT_EQ(refusedRemovals, QStringList{QStringLiteral("a/b?c")});
    // "/" was sent as %2F and "?" as %3F, so the server saw one DELETE for one unknown ID, and
    // that ID came back as refused.
    EXPECT_EQ(server->count("DELETE", "/api/favorites/a%2Fb%3Fc"), 1);
    EXPECT_FALSE(shown().contains(QStringLiteral("123456789")));
    // What remains is the scenario's second item followed by the two successful adds, in the order
    // they were made.
    EXPECT_EQ(favouritesOnServer(),
              (QStringList{QStringLiteral("234567891"), QStringLiteral("300000002"), QStringLiteral("300000003")}));
}

// peer_id goes before id, and a null peer_id counts as absent, so id takes its place. With
// neither, the item is still built, with an empty ID.
TEST(FavoriteRecords, ItemsAndPeers) {
    const FavoriteItem both = FavoriteItem::fromJson({{"peer_id", "1"}, {"id", "2"}, {"username", nullptr}, {"hostname", "h"}});
    EXPECT_EQ(both.peerId, QStringLiteral("1"));
    EXPECT_FALSE(both.username.has_value());
    EXPECT_EQ(FavoriteItem::fromJson({{"peer_id", nullptr}, {"id", "2"}}).peerId, QStringLiteral("2"));
    EXPECT_EQ(FavoriteItem::fromJson(json::object()).peerId, QString());
    const Peer peer = favoriteToPeer(both);
    EXPECT_EQ(peer.hostname, QStringLiteral("h"));
    EXPECT_TRUE(peer.hash.isEmpty() && peer.tags.isEmpty() && !peer.forceAlwaysRelay);
    // Either sign is enough: the error text alone or status 401 alone. 403 is not one, because it
    // refuses the request and not the login.
    EXPECT_TRUE(FavoriteResponse{.error = QStringLiteral("UNAUTHORIZED")}.isUnauthorized());
    EXPECT_TRUE(FavoriteResponse{.statusCode = 401}.isUnauthorized());
    EXPECT_FALSE(FavoriteResponse{.statusCode = 403}.isUnauthorized());
}

// The route users get, and the window's own network.
INSTANTIATE_TEST_SUITE_P(BothRoutes, Favorites, ::testing::Values(AccountRoute::throughCore, AccountRoute::direct),
                         accountRouteName);

}  // namespace

// The address books and accessible devices of a logged-in account against the local
// account server: discovery, paging, the legacy book, the one-pull-at-a-time rule, the
// 401 rule with the login protection on the injected clock, and the caches in the core.
#include "app/account/account_requests_of_user.h"
#include "app/models/ab_model.h"
#include "app/models/group_model.h"
#include "app/test_support/account_fixture.h"
#include "app/test_support/log_capture.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using Json = nlohmann::ordered_json;

constexpr const char *kPassword = "pw-demo-7731";
// The ID turns up in request paths, in the "ab=" query and in the saved cache, so the tests use it
// to tell whose book a request or a copy belongs to.
constexpr const char *kPersonalGuid = "guid-demo";
constexpr const char *kOtherPassword = "pw-other-5150";
constexpr const char *kOtherGuid = "guid-other";
// The lists are asked for with pageSize=100, so 250 shared books take three pages and the 150
// peers of the personal book take two. Changing either number changes the request sequences that
// the paging tests spell out.
constexpr int kSharedBooks = 250;
constexpr int kBookPeers = 150;
// One ID listed twice, on page 1 and page 2 of the personal book.
constexpr int kFirstListing = 10;
// Index 120 falls on the second page of 100 and index 10 on the first, so the duplicate can only
// be found by comparing across pages. Both indexes must stay below the peer counts.
constexpr int kLaterListing = 120;
constexpr int kAccessiblePeers = 250;

// IDs run from "1100000" for index 0 to "1100149", with the aliases "peer 0" and up and the hashes
// "h-0" and up. Later tests name "1100000" and "1100001" directly as the first two peers, so the
// numbering has to stay.
json bookPeers() {
    json peers = json::array();
    for (int i = 0; i < kBookPeers; ++i) {
        json p{{"id", "1" + std::to_string(100000 + i)}, {"alias", "peer " + std::to_string(i)}, {"hash", "h-" + std::to_string(i)}};
        // The whole entry is replaced, so the two listings carry no hash and differ only in their
        // alias. 150 entries therefore make 149 distinct peers.
        if (i == kFirstListing || i == kLaterListing) p = {{"id", "555000111"}, {"alias", i == kFirstListing ? "first" : "later"}};
        peers.push_back(p);
    }
    return peers;
}

// IDs start at "2100000", so no accessible device shares an ID with a peer of the personal book.
// The 250 entries hold one duplicate and make 249 distinct devices.
json accessiblePeers() {
    json peers = json::array();
    for (int i = 0; i < kAccessiblePeers; ++i) {
        json p{{"id", "2" + std::to_string(100000 + i)}, {"user_name", "demo"},
               {"info", {{"username", "u"}, {"os", "Linux / Ubuntu"}, {"device_name", "host-" + std::to_string(i)}}}};
        // Here only the ID and the note are patched, unlike in bookPeers: the owner and the device
        // info stay, so the merged device can still be checked for its platform and login name.
        if (i == kFirstListing || i == kLaterListing) p["id"] = "666000111", p["note"] = i == kFirstListing ? "first" : "later";
        peers.push_back(p);
    }
    return peers;
}

// Runs each test once per account route against a fresh local server that holds the scenario
// below. The base class gives the server, the hub, the network and the timers; this class adds the
// logged-in user's model and the two models under test. A test logs in itself, because some of
// them need the state before a login.
class Books : public AccountFixture, public ::testing::WithParamInterface<AccountRoute> {
protected:
    // Static because the result is passed to the base constructor, before any member of this class
    // exists.
    static json scenario() {
        json s = AccountFixture::defaultScenario();
        // The tag colours are ARGB values above the range of a signed int, hence the unsigned
        // suffix: 4278190335 is 0xFF0000FF and 4294901760 is 0xFFFF0000.
        json books = json::array({{{"guid", kPersonalGuid}, {"name", "My address book"}, {"owner", "demo"}, {"personal", true},
                                   {"peers", bookPeers()},
                                   {"tags", json::array({{{"name", "work"}, {"color", 4278190335u}}, {{"name", "home"}, {"color", 4294901760u}}})}}});
        // Only "Shared 0" gets rule 2, which lets the user write; the other 249 get rule 1 and are
        // read-only. They are shared with "demo" alone, so the second account sees none of them.
        // The odd hash text marks data that must stay out of the saved copy.
        for (int i = 0; i < kSharedBooks; ++i)
            books.push_back({{"guid", "shared-" + std::to_string(i)}, {"name", "Shared " + std::to_string(i)}, {"owner", "octo"},
                             {"rule", i == 0 ? 2 : 1}, {"shared_with", json::array({"demo"})},
                             {"peers", json::array({{{"id", "300000001"}, {"hash", "not-for-the-cache"}}})}});
        // A second account, for a switch while the first one's pull is out.
        books.push_back({{"guid", kOtherGuid}, {"name", "My address book"}, {"owner", "other"}, {"personal", true},
                         {"peers", json::array({{{"id", "700000001"}, {"alias", "other's"}}})}});
        // Appended to the users of the default scenario, so "demo" stays able to log in.
        s["users"].push_back({{"name", "other"}, {"password", kOtherPassword}, {"user_pkid", "106"}});
        s["address_books"] = books;
        // Only "demo" has a legacy book; for "other" the server has none. Its tag "old" comes
        // without a colour, since tag_colors is an empty object, here written as JSON text inside
        // the JSON.
        s["legacy_address_books"] = {
            {"demo", {{"tags", json::array({"old"})}, {"peers", json::array({{{"id", "400000001"}, {"tags", json::array({"old"})}}})},
                      {"tag_colors", "{}"}}}};
        // Listed out of alphabetical order, so that a test can see the model sort them.
        s["device_groups"] = json::array({{{"name", "zeta"}}, {{"name", "alpha"}}});
        s["accessible_peers"] = accessiblePeers();
        return s;
    }

    // The user model has to be made before abWindow is called, because the window's account
    // requests take a pointer to it. Both models share one window description, and so one set of
    // callbacks.
    Books() : AccountFixture(scenario(), GetParam()) {
        user = makeModel(true);
        const AbWindow window = abWindow();
        ab = std::make_shared<AbModel>(window);
        groups = std::make_shared<GroupModel>(window);
    }

    // Builds the callbacks that a window would give the models, with effects a test can read back.
    // Tests that destroy a model early call it again for a model of their own and leave the
    // fixture's one alone.
    AbWindow abWindow() {
        AbWindow window;
        window.hub = hub.get();
        // The QPointer does not own the user model and turns null when that model is destroyed.
        window.account = std::make_shared<UserAccountRequests>(net, QPointer<UserModel>(user.get()));
        window.translate = [](const QString &t) { return t; };
        // Error toasts get the prefix "red:" and plain ones none, so that one list keeps both
        // kinds in the order they were shown.
        window.errorToast = [this](const QString &t) { toasts.append(QStringLiteral("red:") + t); };
        window.toast = [this](const QString &t) { toasts.append(t); };
        // Predictable instead of pleasant: the colour depends only on how many are in use, so with
        // two used colours the next one is 0xFF000002.
        window.pickColor = [](const QString &, const QSet<quint32> &used) { return 0xFF000000u + static_cast<quint32>(used.size()); };
        // As in a window: the books are gone with the window's network, before the core
        // answers their last calls with errors.
        window.alive = [flag = net.alive] { return *flag; };
        return window;
    }

    void logInDemo() { logIn(*user, QStringLiteral("demo"), QString::fromLatin1(kPassword)); }

    // The query of each logged request to a path, in order.
    std::vector<std::string> queries(const std::string &method, const std::string &path) const {
        std::vector<std::string> found;
        for (const auto &r : server->requests())
            if (r.method == method && r.path == path) found.push_back(r.query);
        return found;
    }
    // Keeps only the requests about books, users, devices and device groups, so that login and
    // token requests do not disturb a comparison of the order.
    std::vector<std::string> paths() const {
        std::vector<std::string> found;
        for (const auto &r : server->requests())
            if (r.path.starts_with("/api/ab") || r.path == "/api/users" || r.path == "/api/peers" ||
                r.path == "/api/device-group/accessible")
                found.push_back(r.method + " " + r.path);
        return found;
    }
    // Takes the latest save, whose first argument is the cache as JSON text. Without any save the
    // result is a null JSON value, so a test waits for the save call first.
    Json savedCache(const std::string &operation) const {
        const auto saved = calls(operation);
        if (saved.empty()) return Json();
        return Json::parse(saved.back().args.at(0).get<std::string>());
    }

    // Members are destroyed in reverse order, so the fixture lets go of both models before the
    // user model goes.
    std::unique_ptr<UserModel> user;
    std::shared_ptr<AbModel> ab;
    std::shared_ptr<GroupModel> groups;
};

// Follows one complete first pull, from the order of its requests to what the model shows and what
// it hands to the core. The duplicate peer and the writable shared book from the scenario are both
// checked here.
TEST_P(Books, LoginPullListsThePersonalBookSharedPagesThenTheCurrentBooksPeersAndTags) {
    logInDemo();
    LogCapture log;
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    // The awaited pull can end before the book it selected has its peers and before the copy is
    // written, so the test waits for both.
    ASSERT_TRUE(settle([&] { return ab->current().initialized && !calls("main_save_ab").empty(); }));

    const std::vector<std::string> order = paths();
    ASSERT_GE(order.size(), 7u);
    // One request for the personal book's ID, three for 250 shared books, two for 150 peers and
    // one for the tags make seven. Requests after these are not compared.
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 7),
              (std::vector<std::string>{"POST /api/ab/personal", "POST /api/ab/shared/profiles", "POST /api/ab/shared/profiles",
                                        "POST /api/ab/shared/profiles", "POST /api/ab/peers", "POST /api/ab/peers",
                                        "POST /api/ab/tags/" + std::string(kPersonalGuid)}));
    EXPECT_EQ(queries("POST", "/api/ab/shared/profiles"),
              (std::vector<std::string>{"current=1&pageSize=100", "current=2&pageSize=100", "current=3&pageSize=100"}));
    EXPECT_EQ(queries("POST", "/api/ab/peers"),
              (std::vector<std::string>{"current=1&pageSize=100&ab=guid-demo", "current=2&pageSize=100&ab=guid-demo"}));

    // 250 shared books and the personal one make 251 names.
    EXPECT_EQ(ab->addressBookNames().size(), static_cast<qsizetype>(kSharedBooks + 1));
    EXPECT_EQ(ab->addressBookNames().first(), QStringLiteral("My address book"));
    EXPECT_EQ(ab->currentName.value(), QStringLiteral("My address book"));
    EXPECT_FALSE(ab->legacyMode.value());
    // Only the personal book and the one shared book whose rule lets this user write.
    EXPECT_EQ(ab->addressBooksCanWrite(), (QStringList{QStringLiteral("My address book"), QStringLiteral("Shared 0")}));

    const PeerRefs &peers = ab->currentAbPeers();
    ASSERT_EQ(peers.size(), static_cast<std::size_t>(kBookPeers - 1)) << "one ID listed on two pages is one peer";
    EXPECT_EQ(peers[kFirstListing]->id, QStringLiteral("555000111")) << "at the place of its first listing";
    EXPECT_EQ(peers[kFirstListing]->alias, QStringLiteral("later")) << "with the later listing's data";
    EXPECT_EQ(ab->currentAbTags(), (QStringList{QStringLiteral("work"), QStringLiteral("home")}));
    EXPECT_EQ(ab->current().tagColors.value().value(QStringLiteral("home")), 4294901760u);

    // The copy in the core: the token's digest, never the token; the personal book's hashes.
    const Json cache = savedCache("main_save_ab");
    // The token is read back from the local options, where the login stored it, so the digest is
    // compared with the token really in use.
    const QString token = localOption(QStringLiteral("access_token"));
    EXPECT_EQ(QString::fromStdString(cache["access_token"].get<std::string>()), sha256Hex(token));
    // The search runs over the whole serialized cache, so a token stored under some other member
    // would be found too.
    EXPECT_EQ(cache.dump().find(token.toStdString()), std::string::npos);
    ASSERT_EQ(cache["ab_entries"].size(), 1u) << "the personal book is the current one; shared books stay out";
    EXPECT_EQ(cache["ab_entries"][0]["guid"], kPersonalGuid);
    EXPECT_EQ(cache["ab_entries"][0]["peers"][0]["hash"], "h-0");
    EXPECT_TRUE(cache["ab_entries"][0]["tag_colors"].is_string());
    // "h-1" also matches longer hashes such as "h-11" and "h-149", so one search covers many
    // peers. The capture starts after the login, so these are the pull's own lines.
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("h-1"))) << "no password hash in a log line";
        EXPECT_FALSE(line.contains(token));
    }
}

// The user model reaches the other two through adapters: updateOtherModels pulls both, and logOut
// resets them. The test first makes sure that there is something to forget, in the models as well
// as in the core.
TEST_P(Books, LogoutForgetsTheBooksAndDevicesAndClearsTheCoresCopies) {
    AbModelOfAccount books(ab.get());
    GroupModelOfAccount devices(groups.get());
    user->setOtherModels(&books, &devices);
    logInDemo();
    await(user->updateOtherModels());
    ASSERT_TRUE(settle([&] { return !calls("main_save_ab").empty() && !calls("main_save_group").empty(); }));
    ASSERT_FALSE(groups->peers.value().empty());
    await(user->logOut());
    EXPECT_TRUE(ab->addressBookNames().isEmpty());
    EXPECT_TRUE(groups->peers.value().empty());
    // The fallback "?" is not empty, so a failed core call fails the check and is not mistaken for
    // a cleared copy.
    EXPECT_TRUE(await(hub->ffiBind().mainLoadAb()).value_or(QStringLiteral("?")).isEmpty());
    EXPECT_TRUE(await(hub->ffiBind().mainLoadGroup()).value_or(QStringLiteral("?")).isEmpty());
}

// Starts in the normal mode so that the switch can be seen: the 404 for the personal book has to
// remove 251 known books as well as add the legacy one.
TEST_P(Books, NotFoundForThePersonalBookLeavesOnlyTheLegacyBook) {
    logInDemo();
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    EXPECT_EQ(ab->currentName.value(), QStringLiteral("My address book"));

    server->script({.method = "POST", .path = "/api/ab/personal", .status = 404, .body = {{"error", "Not found"}}});
    LogCapture log;
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    EXPECT_TRUE(log.has(QStringLiteral("HTTP 404, current api server is legacy mode")));
    EXPECT_TRUE(ab->legacyMode.value());
    EXPECT_EQ(ab->addressBookNames(), QStringList{QStringLiteral("Legacy address book")});
    EXPECT_EQ(ab->currentName.value(), QStringLiteral("Legacy address book"));
    ASSERT_EQ(ab->currentAbPeers().size(), 1u);
    EXPECT_EQ(ab->currentAbPeers()[0]->id, QStringLiteral("400000001"));
    // The selection of the legacy book and the model's own pull must not both fetch it: one GET in
    // total.
    EXPECT_EQ(server->count("GET", "/api/ab"), 1);
}

// The first pull is stopped at its first request by a held reply, so the model is busy for as long
// as the test wants.
TEST_P(Books, APullWhileAnotherRunsReturnsAtOnce) {
    logInDemo();
    server->script({.method = "POST", .path = "/api/ab/personal", .hold = true});
    QCoro::Task<> first = ab->pullAb(ForcePullAb::listAndCurrent, false);
    ASSERT_TRUE(settle([&] { return server->held("/api/ab/personal") == 1; }));
    // The count is taken while the first pull waits, so equality afterwards shows that the second
    // call sent nothing at all.
    const auto before = server->requests().size();
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));  // returns while the first still waits
    EXPECT_EQ(server->held("/api/ab/personal"), 1);
    EXPECT_EQ(server->requests().size(), before);
    EXPECT_TRUE(ab->addressBookNames().isEmpty());
    server->release("/api/ab/personal");
    // The first pull is run to its end, so that no coroutine of it is still waiting when the
    // fixture is taken down.
    await(std::move(first));
}

// The failing request is the peers page, not the list of books, so the error belongs to the
// current book and is read from its pullError. Recovery is seen from outside as one token refresh
// request.
TEST_P(Books, APullThatIsNotQuietShowsItsErrorAndRecoversAfterA401) {
    struct Case {
        const char *name;
        bool quiet;
        int status;
        bool showsError;
        bool recovers;
    };
    const Case cases[] = {
        {"quiet 500: no error shows", true, 500, false, false},
        {"loud 500: the error shows", false, 500, true, false},
        {"loud 401: the error shows and the login recovers once", false, 401, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logInDemo();
        // The user logs in anew in each round, which starts the protection time again; without
        // this step the 401 would be ignored instead of starting a recovery.
        timers.advance(6'000);  // past the login protection
        // The server keeps counting over all rounds, so each round compares with its own starting
        // count.
        const int refreshes = server->count("POST", "/api/token/refresh");
        server->script({.method = "POST", .path = "/api/ab/peers", .status = c.status, .body = {{"error", "busy"}}});
        await(ab->pullAb(ForcePullAb::listAndCurrent, c.quiet));
        // A recovered 401 still leaves its error in the book; showing the error and recovering are
        // separate outcomes, which is why the table has a column for each.
        EXPECT_EQ(!ab->current().pullError.value().isEmpty(), c.showsError) << ab->current().pullError.value().toStdString();
        EXPECT_EQ(server->count("POST", "/api/token/refresh") - refreshes, c.recovers ? 1 : 0);
    }
}

// Two new models read the same stored copy, the first under the token that wrote it and the second
// after the token has changed. The cache carries only the token's digest, so a match is decided by
// hashing the current token.
TEST_P(Books, TheAddressBookCacheComesBackUnderTheSameTokenOnly) {
    logInDemo();
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    ASSERT_TRUE(settle([&] { return !calls("main_save_ab").empty(); }));
    const QString stored = await(hub->ffiBind().mainLoadAb()).value_or(QString());

    // The callbacks are left unset here, so reading the cache has to work without translations,
    // toasts or colours.
    AbWindow window;
    window.hub = hub.get();
    window.account = std::make_shared<UserAccountRequests>(net, QPointer<UserModel>(user.get()));
    AbModel restored(window);
    await(restored.loadCache());
    EXPECT_EQ(restored.addressBookNames(), QStringList{QStringLiteral("My address book")});
    const auto personal = restored.book(QStringLiteral("My address book"));
    ASSERT_TRUE(personal);
    // The cache holds the merged list, 149 peers, not the 150 entries that the server sent.
    EXPECT_EQ(personal->peers.value().size(), static_cast<std::size_t>(kBookPeers - 1));
    EXPECT_EQ(personal->peers.value()[0]->hash, QStringLiteral("h-0"));
    EXPECT_FALSE(personal->initialized) << "a cached book is pulled again before it counts";
    EXPECT_EQ(await(hub->ffiBind().mainLoadAb()).value_or(QString()), stored) << "reading it leaves the core's copy";

    // Only the token in the local options changes, the copy in the core stays; the digests no
    // longer match and nothing is taken from it.
    setLocalOption(QStringLiteral("access_token"), QStringLiteral("another-login"));
    AbModel other(window);
    await(other.loadCache());
    EXPECT_TRUE(other.addressBookNames().isEmpty());
}

// 250 devices need three pages. The listing at index 10 keeps its place and takes the data of the
// one at index 120, as in the personal book.
TEST_P(Books, GroupPullPagesKeepsTheLaterListingAndPutsTheUserFirst) {
    logInDemo();
    // Selected before the pull. The selection has to survive because "alpha" is still among the
    // groups afterwards; the next test covers a selection that is lost.
    groups->selectedAccessibleItemName.setValue(QStringLiteral("alpha"));
    await(groups->pull());
    EXPECT_EQ(queries("GET", "/api/peers"),
              (std::vector<std::string>{"current=1&pageSize=100&accessible&status=1", "current=2&pageSize=100&accessible&status=1",
                                        "current=3&pageSize=100&accessible&status=1"}));
    ASSERT_EQ(groups->peers.value().size(), static_cast<std::size_t>(kAccessiblePeers - 1));
    const Peer &twice = *groups->peers.value()[kFirstListing];
    EXPECT_EQ(twice.id, QStringLiteral("666000111"));
    EXPECT_EQ(twice.note, QStringLiteral("later"));
    // The server sent "Linux / Ubuntu"; the model keeps the platform name without the
    // distribution.
    EXPECT_EQ(twice.platform, QStringLiteral("Linux"));
    // The owner arrives as "user_name" and is kept as the peer's login name.
    EXPECT_EQ(twice.loginName, QStringLiteral("demo"));
    // The server lists "zeta" first, so this order comes from the model.
    EXPECT_EQ(groups->deviceGroups.value(), (QStringList{QStringLiteral("alpha"), QStringLiteral("zeta")}));
    ASSERT_FALSE(groups->users.value().empty());
    EXPECT_EQ(groups->users.value().front().name, QStringLiteral("demo"));
    EXPECT_EQ(groups->selectedAccessibleItemName.value(), QStringLiteral("alpha"));

    // The cache writes the owner as "login_name" and reads the full form back: a restored
    // peer has no owner until the next pull.
    const Json cache = savedCache("main_save_group");
    // Checked on the written text as well as on the restored model, because the empty owner below
    // comes from reading the cache, not from leaving the owner out of it.
    EXPECT_EQ(cache["peers"][0]["login_name"], "demo");
    AbWindow window;
    window.hub = hub.get();
    window.account = std::make_shared<UserAccountRequests>(net, QPointer<UserModel>(user.get()));
    GroupModel restored(window);
    await(restored.loadCache());
    ASSERT_EQ(restored.peers.value().size(), static_cast<std::size_t>(kAccessiblePeers - 1));
    EXPECT_EQ(restored.peers.value()[0]->loginName, QString());
    EXPECT_EQ(restored.peers.value()[0]->id, groups->peers.value()[0]->id);
    EXPECT_EQ(restored.deviceGroups.value(), groups->deviceGroups.value());
}

// The first pull fills the groups, so the second can show that they are replaced and not kept when
// their request fails. The later requests of the same pull still go out.
TEST_P(Books, AFailedDeviceGroupRequestIsOnlyLoggedAndThePullReplacesTheGroups) {
    logInDemo();
    await(groups->pull());
    const auto saves = calls("main_save_group").size();
    groups->selectedAccessibleItemName.setValue(QStringLiteral("zeta"));
    server->script({.method = "GET", .path = "/api/device-group/accessible", .status = 500, .body = {{"error", "busy"}}});
    LogCapture log;
    await(groups->pull());
    EXPECT_TRUE(log.has(QStringLiteral("get accessible device groups: busy")));
    EXPECT_TRUE(groups->deviceGroups.value().isEmpty()) << "the groups are what the failed request gathered";
    EXPECT_TRUE(groups->selectedAccessibleItemName.value().isEmpty()) << "no group of that name is left";
    EXPECT_FALSE(groups->peers.value().empty()) << "the users and devices were pulled";
    // The failure does not stop the save: the pull is written to the core once, with the groups
    // empty.
    EXPECT_EQ(calls("main_save_group").size(), saves + 1);
    EXPECT_TRUE(groups->groupLoadError.value().isEmpty()) << "only the users and devices requests show an error";
}

// Both rounds get the same 401 on the users request and differ only in the time since the login: 1
// second is inside the protection, 6 seconds are past it.
TEST_P(Books, A401OnAGroupPullRecoversOnlyAfterTheLoginProtection) {
    struct Case {
        const char *name;
        int msAfterLogin;
        bool recovers;
    };
    for (const Case c : {Case{"within the protection", 1'000, false}, Case{"after it", 6'000, true}}) {
        SCOPED_TRACE(c.name);
        // Logging in again restarts the protection, so the time of the second round is not added
        // to that of the first.
        logInDemo();
        timers.advance(c.msAfterLogin);
        const int refreshes = server->count("POST", "/api/token/refresh");
        const auto saves = calls("main_save_group").size();
        server->script({.method = "GET", .path = "/api/users", .status = 401, .body = {{"error", "Unauthorized"}}});
        LogCapture log;
        await(groups->pull());
        EXPECT_EQ(calls("main_save_group").size(), saves) << "a 401 is not cached";
        EXPECT_EQ(log.has(QStringLiteral("GroupModel: 401 ignored (within login protection period)")), !c.recovers);
        EXPECT_EQ(server->count("POST", "/api/token/refresh") > refreshes, c.recovers);
        // The error is shown in both rounds: the protection holds back the recovery, not the
        // message.
        EXPECT_FALSE(groups->groupLoadError.value().isEmpty());
    }
}

// Needs no server or login: these are plain functions from a status and a body to a value or an
// error text.
TEST(AbReplies, ActionAndObjectReplyRules) {
    struct Case {
        int status;
        const char *body;
        std::optional<QString> error;  // none: success
    };
    // 200 characters are past what the decoder is willing to quote, while the short "not json"
    // below is returned as it is.
    const QString longBody(200, QLatin1Char('x'));
    // An action succeeds only with a good status and an empty body. Otherwise the text of an
    // "error" member wins, as in the 400 case, which shows "no such book" without the status. A
    // body without such a text is shown itself, after "HTTP 502, " when the status is bad. A null
    // error is no text, so the 200 case falls back to its whole body.
    const Case actions[] = {
        {200, "", std::nullopt},
        {200, "{}", QStringLiteral("{}")},  // any body at all is a failure
        {500, "", QStringLiteral("HTTP 500")},
        {400, R"({"error":"no such book"})", QStringLiteral("no such book")},
        {502, "gateway down", QStringLiteral("HTTP 502, gateway down")},
        {200, R"({"error":null})", QStringLiteral(R"({"error":null})")},
    };
    for (const Case &c : actions) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(jsonDecodeActionResp(AccountReply{c.status, QString::fromLatin1(c.body)}), c.error);
    }
    EXPECT_EQ(jsonDecodeRespMap(QStringLiteral("gateway down"), 502).error(), QStringLiteral("HTTP 502, gateway down"));
    EXPECT_EQ(jsonDecodeRespMap(QStringLiteral("not json"), 200).error(), QStringLiteral("not json"));
    EXPECT_EQ(jsonDecodeRespMap(longBody, 200).error(), QStringLiteral("the reply is not JSON")) << "a long body is not quoted";
    // A valid object where a list is expected is a failure too, and its body becomes the error
    // text.
    EXPECT_EQ(jsonDecodeRespList(QStringLiteral("{}"), 200).error(), QStringLiteral("{}"));
    EXPECT_TRUE(jsonDecodeRespMap(QStringLiteral(R"({"a":1})"), 200).has_value());
}

// Each change builds on the one before: a peer is added, tagged "work", and the tag is then
// renamed, coloured and joined by a second one. Pulling again after them replaces the local lists,
// so the later checks see what the server kept and not what the model assumed.
TEST_P(Books, ChangesOfThePersonalBookReachTheServerAndARepullShowsThem) {
    logInDemo();
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    BaseAb &book = ab->current();
    Peer added;
    added.id = QStringLiteral("999000111");
    added.hash = QStringLiteral("hash-kept");
    added.password = QStringLiteral("not-sent");
    EXPECT_EQ(await(book.addPeers({added.toJson()})), std::nullopt);
    // The iterator found below points into this copy of the log, so the copy needs a name and has
    // to live as long as the iterator is used.
    const auto adds = server->requests();
    const auto add = std::ranges::find(adds, std::string("/api/ab/peer/add/guid-demo"), &account_server::LoggedRequest::path);
    ASSERT_NE(add, adds.end());
    // The log keeps the names of the body's members. The peer above has both a password and a hash
    // set, so the two counts show which of them the book leaves out.
    EXPECT_EQ(std::ranges::count(add->bodyMembers, std::string("password")), 0) << "the personal book keeps no shared password";
    EXPECT_EQ(std::ranges::count(add->bodyMembers, std::string("hash")), 1);
    EXPECT_TRUE(await(book.changeTagForPeers({added.id}, {QStringLiteral("work")})));
    EXPECT_TRUE(await(book.renameTag(QStringLiteral("work"), QStringLiteral("job"))));
    EXPECT_TRUE(await(book.setTagColor(QStringLiteral("job"), 0xFF112233u)));
    EXPECT_TRUE(await(book.addTags({QStringLiteral("spare")}, {})));
    await(book.pullAb(true));
    const auto peer = std::ranges::find(book.peers.value(), added.id, [](const PeerRef &p) { return p->id; });
    ASSERT_NE(peer, book.peers.value().end());
    EXPECT_EQ((*peer)->hash, QStringLiteral("hash-kept"));
    // The peer was tagged "work"; the rename has to reach the tags of the peers as well as the
    // book's list.
    EXPECT_EQ((*peer)->tags, QStringList{QStringLiteral("job")});
    // "job" stands in the place of "work", and the added tag goes to the end.
    EXPECT_EQ(book.tags.value(), (QStringList{QStringLiteral("job"), QStringLiteral("home"), QStringLiteral("spare")}));
    EXPECT_EQ(book.tagColors.value().value(QStringLiteral("job")), 0xFF112233u);

    // The peer still carries "job" when the tag is deleted, so the deletion must work on a tag in
    // use.
    EXPECT_TRUE(await(book.deleteTag(QStringLiteral("job"))));
    EXPECT_TRUE(await(book.deletePeers({added.id})));
    await(book.pullAb(true));
    EXPECT_EQ(std::ranges::count(book.peers.value(), added.id, [](const PeerRef &p) { return p->id; }), 0);
    EXPECT_FALSE(book.tags.value().contains(QStringLiteral("job")));
}

// A refused change is not reported in one way: the clash of tag names returns false with a toast,
// a peer already there and an unknown peer count as done, and a password of the wrong kind for the
// book returns false. What they share is that the request count stays the same.
TEST_P(Books, RefusedChangesSendNothing) {
    logInDemo();
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    BaseAb &personal = ab->current();
    const auto shared = ab->book(QStringLiteral("Shared 1"));
    ASSERT_TRUE(shared);
    const auto before = server->requests().size();
    EXPECT_FALSE(await(personal.renameTag(QStringLiteral("work"), QStringLiteral("home"))));
    EXPECT_EQ(toasts.last(), QStringLiteral("red:Tag home already exists"));
    EXPECT_EQ(await(personal.addPeers({personal.peers.value()[0]->toJson()})), std::nullopt) << "already in the book";
    // A shared book keeps no personal hash, and in the next line the personal book keeps no shared
    // password. Each kind of book refuses the other's setting before any request.
    EXPECT_FALSE(await(shared->changePersonalHashPassword(QStringLiteral("300000001"), QStringLiteral("h"))));
    EXPECT_FALSE(await(personal.changeSharedPassword(personal.peers.value()[0]->id, QStringLiteral("pw"))));
    EXPECT_TRUE(await(personal.changePersonalHashPassword(QStringLiteral("000000000"), QStringLiteral("h")))) << "no such peer";
    EXPECT_EQ(server->requests().size(), before);
    // A read-only shared book refuses on the server; the error is the red toast.
    EXPECT_FALSE(await(shared->changeAlias(QStringLiteral("300000001"), QStringLiteral("mine"))));
    EXPECT_EQ(toasts.last(), QStringLiteral("red:Permission denied"));
}

// The 404 is repeated without end, so the server stays in legacy mode for the whole test. An edit
// of this book sends all of it, peers and tags together, where the per-peer books send only the
// change.
TEST_P(Books, TheLegacyBookIsPulledAndPushedWhole) {
    logInDemo();
    server->script({.method = "POST", .path = "/api/ab/personal", .status = 404, .times = -1});
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    // The model returns the base type; the cast fails with a null pointer if the book under this
    // name is of another kind.
    auto legacy = std::dynamic_pointer_cast<LegacyAb>(ab->book(QStringLiteral("Legacy address book")));
    ASSERT_TRUE(legacy);
    // The scenario has the one tag "old" and an empty colour object, so the single entry was
    // filled in by the pull.
    EXPECT_EQ(legacy->tagColors.value().size(), 1) << "a tag without a colour gets one";
    Peer added;
    added.id = QStringLiteral("400000002");
    added.hash = QStringLiteral("legacy-hash");
    EXPECT_EQ(await(legacy->addPeers({added.toJson()})), std::nullopt);
    EXPECT_TRUE(await(legacy->addTags({QStringLiteral("new")}, {})));
    // Emptied locally, so that the two peers found afterwards can only have come from the server.
    legacy->peers.setValue({});
    await(legacy->pullAb(true));
    ASSERT_EQ(legacy->peers.value().size(), 2u);
    EXPECT_EQ(legacy->peers.value()[1]->hash, QStringLiteral("legacy-hash")) << "the whole book carries the hashes";
    EXPECT_EQ(legacy->tags.value(), (QStringList{QStringLiteral("old"), QStringLiteral("new")}));

    // Here nullptr is the JSON value null, a valid reply with no book in it. The pull returns
    // false and empties the list, but it records no error.
    server->script({.method = "GET", .path = "/api/ab", .body = nullptr});
    EXPECT_FALSE(await(legacy->pullAbImpl(false))) << "the body null: the server has no book";
    EXPECT_TRUE(legacy->peers.value().empty());
    EXPECT_TRUE(legacy->pullError.value().isEmpty());
}

// One of the two recent peers is an exact copy of the book's own and the other differs in its host
// name and hash, so exactly one update is expected.
TEST_P(Books, SyncFromRecentSendsOnlyWhatChanged) {
    logInDemo();
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    ASSERT_TRUE(settle([&] { return ab->current().initialized && !calls("main_save_ab").empty(); }));
    BaseAb &book = ab->current();
    const auto saves = calls("main_save_ab").size();
    auto same = std::make_shared<Peer>(Peer::copy(*book.peers.value()[0]));
    // Copied first, because the entries are shared pointers: changing the book's own object would
    // leave no difference for the sync to find.
    auto renamed = std::make_shared<Peer>(Peer::copy(*book.peers.value()[1]));
    renamed->hostname = QStringLiteral("new-host");
    renamed->hash = QStringLiteral("new-hash");
    const int updates = server->count("PUT", "/api/ab/peer/update/guid-demo");
    await(book.syncFromRecent({same, renamed}));
    EXPECT_EQ(server->count("PUT", "/api/ab/peer/update/guid-demo"), updates + 1);
    EXPECT_EQ(book.peers.value()[1]->hostname, QStringLiteral("new-host"));
    EXPECT_TRUE(settle([&] { return calls("main_save_ab").size() > saves; })) << "a new hash is kept in the core's copy";
}

// Time moves only through the injected timers, so the ticks can be counted exactly. The first sync
// asks for all recent peers; the later ones first ask which peers are newly stored and stop when
// there are none.
TEST_P(Books, SyncWithRecentAsksForEveryPeerOnTheNextTickThenOnlyNewOnesEveryThreeSeconds) {
    logInDemo();
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    // Both flags are awaited before the timer starts: a tick that found a book not yet pulled
    // could pass without a sync and shift the count.
    ASSERT_TRUE(settle([&] { return ab->allInitialized && ab->current().initialized; }));
    ab->startSyncTimer(timers);
    // One full tick with the setting off shows that the timer runs but asks for nothing.
    timers.advance(kAbSyncTickMs);
    EXPECT_TRUE(calls("main_load_recent_peers_for_ab").empty()) << "off by default: no sync";

    await(ab->setShouldAsync(true));
    EXPECT_EQ(localOption(kSyncAbOption), QStringLiteral("Y"));
    timers.advance(kAbSyncTickMs);
    ASSERT_TRUE(settle([&] { return calls("main_load_recent_peers_for_ab").size() == 1; }));
    EXPECT_EQ(calls("main_load_recent_peers_for_ab")[0].args.at(0), "[]") << "the first sync takes every recent peer";
    EXPECT_TRUE(calls("main_get_new_stored_peers").empty());
    // Waits until the sync has let go of its lock; a tick that met a running sync would not count
    // as a round of its own.
    ASSERT_TRUE(settle([&] { return !ab->syncFromRecentLock; }));
    for (int round = 1; round <= 2; ++round) {
        // All but the last tick of a period: in round 1 no question has been asked yet and in
        // round 2 just the one of round 1. The single tick after it completes the period and
        // brings the next question.
        timers.advance(kAbSyncTickMs * (kAbSyncEveryTicks - 1));
        EXPECT_EQ(calls("main_get_new_stored_peers").size(), static_cast<std::size_t>(round - 1)) << "nothing between syncs";
        timers.advance(kAbSyncTickMs);
        ASSERT_TRUE(settle([&] { return calls("main_get_new_stored_peers").size() == static_cast<std::size_t>(round); }));
        ASSERT_TRUE(settle([&] { return !ab->syncFromRecentLock; }));
    }
    EXPECT_EQ(calls("main_load_recent_peers_for_ab").size(), 1u) << "no newly stored peers: nothing more asked";

    // A shared book that the user may only read is never synced.
    await(ab->setCurrentName(QStringLiteral("Shared 1")));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    ASSERT_FALSE(ab->current().canWrite());
    const auto asked = calls("main_get_new_stored_peers").size() + calls("main_load_recent_peers_for_ab").size();
    // Two whole periods pass, so a sync that was merely late would show.
    timers.advance(kAbSyncTickMs * kAbSyncEveryTicks * 2);
    EXPECT_EQ(calls("main_get_new_stored_peers").size() + calls("main_load_recent_peers_for_ab").size(), asked);

    await(ab->setShouldAsync(false));
    EXPECT_EQ(localOption(kSyncAbOption), QString()) << "off is the empty text outside a custom client";
}

// Works through the model's own methods, not the book's as above: these apply to the current book
// and pull it again after the change, which is why the results can be read at once.
TEST_P(Books, EditsOfTheCurrentBookKeepItsTagsAndNeverStoreUntagged) {
    logInDemo();
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    EXPECT_TRUE(await(ab->addTags({kUntagged, QStringLiteral("fresh")})));
    // The name for untagged peers is dropped on the way and only "fresh" is added, after the tags
    // already there.
    EXPECT_EQ(ab->currentAbTags(), (QStringList{QStringLiteral("work"), QStringLiteral("home"), QStringLiteral("fresh")}));

    const QString id = QStringLiteral("777000111");
    // Tags the book does not have are dropped, the others keep their order.
    EXPECT_EQ(await(ab->addIdToCurrent(id, QStringLiteral("lab"), QString(),
                                       {QStringLiteral("home"), QStringLiteral("nope"), QStringLiteral("work")}, QStringLiteral("n1"))),
              std::nullopt);
    ASSERT_TRUE(ab->idContainByCurrent(id)) << "the book is pulled again after the change";
    // The order is the one given in the call, not that of the book, which lists "work" before
    // "home".
    EXPECT_EQ(ab->getPeerTags(id), (QStringList{QStringLiteral("home"), QStringLiteral("work")}));
    EXPECT_EQ(ab->getPeerNote(id), QStringLiteral("n1"));
    const auto before = server->requests().size();
    EXPECT_EQ(await(ab->addIdToCurrent(id, {}, {}, {}, {})),
              id + QStringLiteral(" already exists in address book My address book"));
    EXPECT_EQ(server->requests().size(), before) << "nothing is sent for a peer already there";
    // An unknown book name gives an error text and does not fall back to the current book.
    EXPECT_EQ(await(ab->addPeersTo({Json{{"id", "1"}}}, QStringLiteral("none"))), QStringLiteral("no such addressbook: none"));
    EXPECT_EQ(ab->idExistIn(id), QStringList{QStringLiteral("My address book")});

    EXPECT_TRUE(await(ab->changeTagForPeers({id}, {QStringLiteral("fresh")})));
    EXPECT_EQ(ab->getPeerTags(id), QStringList{QStringLiteral("fresh")});
    EXPECT_TRUE(await(ab->deletePeers({id})));
    EXPECT_FALSE(ab->idContainByCurrent(id));

    EXPECT_EQ(ab->getCurrentAbTagColor(kUntagged), kUntaggedColor);
    EXPECT_EQ(ab->getCurrentAbTagColor(QStringLiteral("work")), 4278190335u);
    // A tag without a stored colour still has to get the same one on each call, or its colour
    // would change between two paints.
    EXPECT_EQ(ab->getCurrentAbTagColor(QStringLiteral("unstored")), ab->getCurrentAbTagColor(QStringLiteral("unstored")));
}

// A braced pair becomes a JSON object, so the id "777000222" gives one entry {"id":"777000222"}.
std::vector<Json> onePeer(const std::string &id) {
    std::vector<Json> peers;
    peers.push_back(Json{{"id", id}});
    return peers;
}

// Turns the adding calls, which return an optional error, into the yes or no that the tables of
// edits expect. The task is taken by value, so it lives in this coroutine's frame for the whole
// wait.
QCoro::Task<bool> addedWithoutError(QCoro::Task<std::optional<QString>> adding) {
    const auto error = co_await std::move(adding);
    co_return !error.has_value();
}

// The book's request is still out when the model goes: the book's answer still comes
// back, and nothing of the model is touched after it (no re-pull, no copy written).
TEST_P(Books, AnEditWhoseModelGoesDuringTheWaitAnswersAndTouchesNothingMore) {
    logInDemo();
    struct Case {
        const char *name;
        std::function<QCoro::Task<bool>(AbModel &)> edit;
    };
    // Each row is an edit that has to pass its own checks and reach the server, so its target must
    // exist and be writable: peers of the personal book, or "Shared 0", the one writable shared
    // book.
    const Case cases[] = {
        {"changeTagForPeers", [](AbModel &m) { return m.changeTagForPeers({QStringLiteral("1100000")}, {QStringLiteral("work")}); }},
        {"addTags", [](AbModel &m) { return m.addTags({QStringLiteral("spare")}); }},
        {"changeAlias", [](AbModel &m) { return m.changeAlias(QStringLiteral("1100000"), QStringLiteral("renamed")); }},
        {"changeNote", [](AbModel &m) { return m.changeNote(QStringLiteral("1100000"), QStringLiteral("a note")); }},
        {"deletePeers", [](AbModel &m) { return m.deletePeers({QStringLiteral("1100001")}); }},
        {"addPeersTo", [](AbModel &m) { return addedWithoutError(m.addPeersTo(onePeer("777000222"), kPersonalAbName)); }},
        {"changeSharedPassword",
         [](AbModel &m) { return m.changeSharedPassword(QStringLiteral("Shared 0"), QStringLiteral("300000001"), QStringLiteral("pw")); }},
        {"changePersonalHashPassword", [](AbModel &m) { return m.changePersonalHashPassword(QStringLiteral("1100000"), QString()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A model of its own for each row, because the test destroys it; the fixture's one stays
        // untouched.
        auto model = std::make_shared<AbModel>(abWindow());
        await(model->pullAb(ForcePullAb::listAndCurrent, false));
        ASSERT_TRUE(settle([&] { return model->current().initialized; }));
        ASSERT_TRUE(model->idContainByCurrent(QStringLiteral("1100000"))) << "the personal book's first peer";
        // Work still queued from the pull is run first. It could otherwise send a request or write
        // a copy after the counts are taken and be blamed on the edit.
        drainPosted();
        const auto pulls = queries("POST", "/api/ab/peers").size();
        const auto saves = calls("main_save_ab").size();
        const auto sent = server->requests().size();

        QCoro::Task<bool> editing = c.edit(*model);
        // A QCoro task starts running when it is called, so the request has been started by now.
        // This is the model's only owner, so the reset destroys it while the edit waits for its
        // answer.
        model.reset();
        EXPECT_TRUE(await(std::move(editing))) << "the book's own answer";
        drainPosted();
        EXPECT_GT(server->requests().size(), sent) << "the edit itself still reached the server";
        EXPECT_EQ(queries("POST", "/api/ab/peers").size(), pulls) << "no book was pulled again";
        EXPECT_EQ(calls("main_save_ab").size(), saves) << "no copy was written";
    }
}

// There is no login and no pull here, so the model has no book that could take the hash. The
// refusal does not skip the last step, the write of the copy.
TEST_P(Books, APasswordHashWithoutAPersonalOrLegacyBookIsRefusedAndTheCopyStillWritten) {
    const auto saves = calls("main_save_ab").size();
    EXPECT_FALSE(await(ab->changePersonalHashPassword(QStringLiteral("1"), QString())));
    EXPECT_TRUE(settle([&] { return calls("main_save_ab").size() > saves; }));
}

// Uses the legacy book, which holds the single peer "400000001". The core is made to answer that
// the peer still exists, which is the case in which a sync would bring it back.
TEST_P(Books, APeerTheSyncAddsBackAfterADeleteIsToldTwoSecondsLater) {
    logInDemo();
    server->script({.method = "POST", .path = "/api/ab/personal", .status = 404, .times = -1});
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    ASSERT_TRUE(settle([&] { return ab->current().initialized && ab->legacyMode.value(); }));
    ab->startSyncTimer(timers);
    const QString gone = QStringLiteral("400000001");
    // Scripted before the first delete, so the missing question there comes from the setting being
    // off and not from a missing answer.
    core::control::setReply("main_peer_exists", core::control::Reply::ofValue(true));
    // Without the sync setting nothing is said.
    EXPECT_TRUE(await(ab->deletePeers({gone})));
    timers.advance(kAbReaddCheckMs);
    EXPECT_TRUE(calls("main_peer_exists").empty());
    await(ab->setShouldAsync(true));
    // Cleared by hand, so that finding it set later can only be the work of the check after the
    // delete.
    ab->syncAllFromRecent = false;
    // The peer is already gone by now; deleting it again still succeeds and still plans the check.
    EXPECT_TRUE(await(ab->deletePeers({gone})));
    // One millisecond short of the delay nothing is asked yet, and the next millisecond brings the
    // question.
    timers.advance(kAbReaddCheckMs - 1);
    EXPECT_TRUE(calls("main_peer_exists").empty());
    timers.advance(1);
    ASSERT_TRUE(settle([&] { return ab->syncAllFromRecent; })) << "the next sync takes every recent peer again";
    EXPECT_EQ(calls("main_peer_exists").size(), 1u);
    EXPECT_EQ(toasts.last(), QStringLiteral("synced_peer_readded_tip"));
}

// A server whose "total" the pages never reach: the pull ends at an empty page, once the
// entries that arrived are all the total names, or at the bound of pages; it leaves the
// model free, so the next pull (Refresh, the tree view, a login) asks again.
TEST_P(Books, PagingEndsAtAnEmptyPageAtTheTotalOrAtTheBoundAndTheNextPullAsksAgain) {
    // Two pages' worth of entries on a single page: more than the 150 that the reply names as its
    // total, so the pull has everything after one request.
    json manyPeers = json::array();
    for (int i = 0; i < 2 * kListPageSize; ++i) manyPeers.push_back({{"id", std::to_string(800000000 + i)}});
    struct Case {
        const char *name;
        const char *path;
        json reply;
        std::size_t requests;  // of one pull
        int pulls;             // the first one, then Refresh
        // Through the core each page waits for a poll of the core: 500 of them are past the
        // pump's bound, so the bound is shown on the window's own network.
        bool directOnly = false;
    };
    // The total of a thousand million can never be reached, so another rule has to end the pull:
    // an empty page, a reply without data, or the bound on pages. In the last row each reply
    // repeats the same one peer, so no page is empty and only the bound is left.
    const Case cases[] = {
        {"an endless total with empty pages", "/api/ab/peers", {{"total", 1'000'000'000}, {"data", json::array()}}, 1, 2},
        {"an endless total without data", "/api/ab/peers", {{"total", 1'000'000'000}}, 1, 2},
        {"more entries on a page than the total", "/api/ab/peers", {{"total", 150}, {"data", manyPeers}}, 1, 2},
        {"shared books: an endless total with empty pages", "/api/ab/shared/profiles",
         {{"total", 1'000'000'000}, {"data", json::array()}}, 1, 2},
        {"an endless total of full pages", "/api/ab/peers", {{"total", 1'000'000'000}, {"data", json::array({{{"id", "800000001"}}})}},
         static_cast<std::size_t>(kMaxListPages), 1, true},
    };
    logInDemo();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.directOnly && GetParam() == AccountRoute::throughCore) continue;
        // The pulls get it, and nothing after them.
        server->script({.method = "POST", .path = c.path, .body = c.reply, .times = c.pulls * static_cast<int>(c.requests)});
        // The second pull is the point of the loop: a first pull that ended without freeing the
        // model would make it return at once and send nothing.
        for (int pull = 0; pull < c.pulls; ++pull) {
            SCOPED_TRACE(pull == 0 ? "the first pull" : "Refresh");
            const std::size_t before = queries("POST", c.path).size();
            ASSERT_TRUE(finish(ab->pullAb(ForcePullAb::listAndCurrent, false))) << "the pull ends";
            // The first pull's choice of book pulls that book beside the model's own pull.
            ASSERT_TRUE(settle([&] { return !ab->current().pulling; })) << "the book's pull ends";
            // Counted per path, so the requests for the other lists of the same pull do not
            // matter.
            EXPECT_EQ(queries("POST", c.path).size() - before, c.requests);
            EXPECT_FALSE(ab->pullBusy);
            EXPECT_FALSE(ab->current().pulling);
        }
    }
}

// The accessible devices' three lists page the same way.
TEST_P(Books, GroupPagingEndsAtAnEmptyPageAndTheNextPullAsksAgain) {
    logInDemo();
    for (const char *path : {"/api/device-group/accessible", "/api/users", "/api/peers"}) {
        SCOPED_TRACE(path);
        server->script({.method = "GET", .path = path, .body = {{"total", 1'000'000'000}, {"data", json::array()}}, .times = 2});
        for (int pull = 0; pull < 2; ++pull) {
            const std::size_t before = queries("GET", path).size();
            ASSERT_TRUE(finish(groups->pull())) << "the pull ends";
            EXPECT_EQ(queries("GET", path).size() - before, 1u);
            EXPECT_FALSE(groups->groupLoading.value());
        }
    }
}

// Edits made while a pull is out: the older reply that comes back after them does not
// undo them in the book, and what the server keeps has them.
TEST_P(Books, APullThatLeftBeforeAnEditDoesNotUndoIt) {
    struct Case {
        const char *name;
        bool legacy;
        const char *heldPath;
        json heldReply;  // the book as it was before the edit
        std::function<QCoro::Task<bool>(AbModel &)> edit;
        std::function<bool(const BaseAb &)> hasEdit;
    };
    // Gives an empty text when the peer is missing, so a lost peer fails the comparison just like
    // an old alias.
    const auto aliasOf = [](const BaseAb &b, const QString &id) {
        for (const PeerRef &p : b.peers.value())
            if (p->id == id) return p->alias;
        return QString();
    };
    // The legacy reply carries the book as JSON text in its "data" member, hence the dump. The
    // legacy row has to come last: its 404 for the personal book has no end and would put any
    // later row into legacy mode too.
    const Case cases[] = {
        {"an alias of the personal book", false, "/api/ab/peers",
         {{"total", 1}, {"data", json::array({{{"id", "1100000"}, {"alias", "before"}}})}},
         [](AbModel &m) { return m.changeAlias(QStringLiteral("1100000"), QStringLiteral("after")); },
         [aliasOf](const BaseAb &b) { return aliasOf(b, QStringLiteral("1100000")) == QStringLiteral("after"); }},
        {"a peer added to the legacy book", true, "/api/ab",
         {{"data", json{{"tags", json::array()}, {"peers", json::array({{{"id", "400000001"}}})}, {"tag_colors", "{}"}}.dump()}},
         [](AbModel &m) { return addedWithoutError(m.addIdToCurrent(QStringLiteral("400000009"), {}, {}, {}, {})); },
         [](const BaseAb &b) { return std::ranges::any_of(b.peers.value(), [](const PeerRef &p) { return p->id == QStringLiteral("400000009"); }); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logInDemo();
        if (c.legacy) server->script({.method = "POST", .path = "/api/ab/personal", .status = 404, .times = -1});
        // A new model for each row, so the second does not start from the books and the mode of
        // the first.
        auto model = std::make_shared<AbModel>(abWindow());
        ASSERT_TRUE(finish(model->pullAb(ForcePullAb::listAndCurrent, false)));
        ASSERT_TRUE(settle([&] { return model->current().initialized; }));
        ASSERT_EQ(model->legacyMode.value(), c.legacy);

        const std::string method = c.legacy ? "GET" : "POST";
        server->script({.method = method, .path = c.heldPath, .body = c.heldReply, .hold = true});
        // Asks for the current book alone, so the held request is the only one that this pull has
        // out.
        QCoro::Task<> refresh = model->pullAb(ForcePullAb::current, false);
        ASSERT_TRUE(settle([&] { return server->held(c.heldPath) == 1; }));
        // The per-peer book's edit is answered (and its own re-pull refused, a pull being
        // out) before the older reply comes. Through the core the legacy book's push waits
        // for the pull's answer, to the same address: that edit is made at once and sent after.
        QCoro::Task<bool> editing = c.edit(*model);
        if (!c.legacy) EXPECT_TRUE(await(std::move(editing)));
        server->release(c.heldPath);
        ASSERT_TRUE(finish(std::move(refresh)));
        if (c.legacy) EXPECT_TRUE(await(std::move(editing)));
        EXPECT_TRUE(c.hasEdit(model->current())) << "the older reply left the edit";

        // This reply is not scripted and comes from the server's own data. It tells an edit that
        // was really stored from one that was only kept on screen.
        ASSERT_TRUE(finish(model->pullAb(ForcePullAb::current, false)));
        EXPECT_TRUE(c.hasEdit(model->current())) << "the server has it too";
    }
}

// Two quick edits of the legacy book: the second push waits for the first one's answer
// and then sends the book with both edits.
TEST_P(Books, PushesOfTheLegacyBookGoOutOneAfterAnother) {
    logInDemo();
    server->script({.method = "POST", .path = "/api/ab/personal", .status = 404, .times = -1});
    ASSERT_TRUE(finish(ab->pullAb(ForcePullAb::listAndCurrent, false)));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    const auto legacy = std::dynamic_pointer_cast<LegacyAb>(ab->book(kLegacyAbName));
    ASSERT_TRUE(legacy);
    server->script({.method = "POST", .path = "/api/ab", .hold = true});
    QCoro::Task<std::optional<QString>> first = ab->addIdToCurrent(QStringLiteral("400000011"), {}, {}, {}, {});
    ASSERT_TRUE(settle([&] { return server->held("/api/ab") == 1; }));
    QCoro::Task<std::optional<QString>> second = ab->addIdToCurrent(QStringLiteral("400000012"), {}, {}, {}, {});
    // Either outcome ends the wait, the second push sent or waiting, so a failure shows in the
    // next check and not as a timeout.
    ASSERT_TRUE(settle([&] { return server->count("POST", "/api/ab") > 0 || legacy->pushesWaiting() == 1; }));
    // A held request is counted only when it is released: the first push is at the server and the
    // count is still 0.
    EXPECT_EQ(server->count("POST", "/api/ab"), 0) << "the second push is not out while the first waits";
    server->release("/api/ab");
    EXPECT_EQ(await(std::move(first)), std::nullopt);
    EXPECT_EQ(await(std::move(second)), std::nullopt);
    EXPECT_EQ(server->count("POST", "/api/ab"), 2);

    // The local list is emptied before the pull, so the three IDs and their order are the
    // server's. The second push sent the whole book and so carried both edits.
    legacy->peers.setValue({});
    await(legacy->pullAb(true));
    QStringList ids;
    for (const PeerRef &p : legacy->peers.value()) ids.append(p->id);
    EXPECT_EQ(ids, (QStringList{QStringLiteral("400000001"), QStringLiteral("400000011"), QStringLiteral("400000012")}));
}

// A logout and a login of another account while the first one's pull waits for the
// server: that pull stops, its books stay out of the model, and the new login pulls.
TEST_P(Books, AnAccountSwitchDuringAPullKeepsTheOldAccountsBooksOut) {
    struct Case {
        const char *name;
        const char *heldPath;
        int heldNamesTheBook;  // the held request itself names the first account's book
    };
    const Case cases[] = {
        {"the shared books' list out", "/api/ab/shared/profiles", 0},
        {"the personal book's peers out", "/api/ab/peers", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto model = std::make_shared<AbModel>(abWindow());
        AbModelOfAccount books(model.get());
        GroupModelOfAccount devices(groups.get());
        user->setOtherModels(&books, &devices);
        logInDemo();
        server->script({.method = "POST", .path = c.heldPath, .hold = true});
        QCoro::Task<> first = model->pullAb(ForcePullAb::listAndCurrent, false);
        // The first account's pull is now waiting inside the model; everything up to the release
        // happens behind its back.
        ASSERT_TRUE(settle([&] { return server->held(c.heldPath) == 1; }));

        await(user->logOut());
        EXPECT_FALSE(model->pullBusy) << "the reset leaves the model free";
        logIn(*user, QStringLiteral("other"), QString::fromLatin1(kOtherPassword));
        // Taken while the first request is still held. The log gets a held request when it is
        // released, so the loop below sees it: its query "ab=guid-demo" makes the expected 1 of
        // the second row.
        const std::size_t sent = server->requests().size();
        // Through the core one request per address is out at a time: the new login's
        // request of the same page waits for the held one.
        QCoro::Task<> second = model->pullAb(ForcePullAb::listAndCurrent, false);
        server->release(c.heldPath);
        ASSERT_TRUE(finish(std::move(first)));
        ASSERT_TRUE(finish(std::move(second)));
        ASSERT_TRUE(settle([&] { return model->current().initialized; })) << "the new login pulls its own books";
        drainPosted();

        EXPECT_EQ(model->addressBookNames(), QStringList{kPersonalAbName});
        ASSERT_EQ(model->currentAbPeers().size(), 1u);
        // "700000001" is the only peer of the second account's book and is in no book of the
        // first.
        EXPECT_EQ(model->currentAbPeers()[0]->id, QStringLiteral("700000001"));
        const auto all = server->requests();
        int namingTheBook = 0;
        // Looks at the path and the query together, because the book's ID is in the query for
        // peers and in the path for tags.
        for (std::size_t i = sent; i < all.size(); ++i)
            namingTheBook += (all[i].path + "?" + all[i].query).find(kPersonalGuid) != std::string::npos;
        EXPECT_EQ(namingTheBook, c.heldNamesTheBook) << "no request for the first account's book after the switch";
        EXPECT_FALSE(model->pullBusy);
        // The adapters are locals of this loop and the user model outlives them, so it has to let
        // go of them before they are destroyed. The logout then leaves the next row with a fresh
        // start.
        user->setOtherModels(nullptr, nullptr);
        await(user->logOut());
    }
}

// A logout and a login of another account while the first one's device list waits for
// the server: the new login pulls at once, and the old account's list, fetched with its
// token, is neither shown nor cached as the new account's.
TEST_P(Books, AGroupPullAcrossAnAccountSwitchKeepsTheOldAccountsListsOut) {
    GroupModelOfAccount devices(groups.get());
    user->setOtherModels(nullptr, &devices);
    logInDemo();
    const json oldList{{"total", 1},
                       {"data", json::array({{{"id", "999000001"}, {"user_name", "demo"}, {"info", {{"device_name", "demo's"}}}}})}};
    server->script({.method = "GET", .path = "/api/peers", .body = oldList, .hold = true});
    QCoro::Task<> first = groups->pull();
    ASSERT_TRUE(settle([&] { return server->held("/api/peers") == 1; }));
    ASSERT_TRUE(groups->groupLoading.value());

    LogCapture log;
    await(user->logOut());
    EXPECT_FALSE(groups->groupLoading.value()) << "the reset frees the model for the next login";
    logIn(*user, QStringLiteral("other"), QString::fromLatin1(kOtherPassword));
    // Taken after the logout and the second login, so only saves made by the two pulls are
    // counted. Both pulls come to an end, but the expected difference is one.
    const auto saves = calls("main_save_group").size();
    // Through the core the new login's request of the same page waits for the held one.
    QCoro::Task<> second = groups->pull();
    server->release("/api/peers");
    ASSERT_TRUE(finish(std::move(first)));
    ASSERT_TRUE(finish(std::move(second)));
    drainPosted();

    EXPECT_TRUE(log.has(QStringLiteral(": dropped, the account is no longer logged in")));
    EXPECT_FALSE(groups->groupLoading.value());
    EXPECT_TRUE(groups->initialized);
    // The new login gets the scenario's list: 250 entries with one duplicate. The old reply held a
    // single device, so the size alone shows which list was taken.
    ASSERT_EQ(groups->peers.value().size(), static_cast<std::size_t>(kAccessiblePeers - 1)) << "the new login's own list";
    EXPECT_TRUE(std::ranges::none_of(groups->peers.value(), [](const PeerRef &p) { return p->id == QStringLiteral("999000001"); }));
    ASSERT_EQ(calls("main_save_group").size(), saves + 1) << "only the new login's pull is cached";
    // The cache is searched as text, so the old device would be found under any member.
    EXPECT_EQ(savedCache("main_save_group").dump().find("999000001"), std::string::npos);
    user->setOtherModels(nullptr, nullptr);
    await(user->logOut());
}

// The old account's answer for its personal book's ID comes after a logout and a login
// of another account, while the new login's pull lists the shared books: the new
// account's book keeps its own ID, so it is built as its personal, writable book.
TEST_P(Books, ALateReplyForThePersonalBookIdLeavesTheNextAccountsId) {
    auto model = std::make_shared<AbModel>(abWindow());
    AbModelOfAccount books(model.get());
    user->setOtherModels(&books, nullptr);
    logInDemo();
    server->script({.method = "POST", .path = "/api/ab/personal", .body = {{"guid", kPersonalGuid}}, .hold = true});
    QCoro::Task<> first = model->pullAb(ForcePullAb::listAndCurrent, false);
    ASSERT_TRUE(settle([&] { return server->held("/api/ab/personal") == 1; }));

    await(user->logOut());
    logIn(*user, QStringLiteral("other"), QString::fromLatin1(kOtherPassword));
    // Holding the list of shared books keeps the second pull between learning its personal ID and
    // building its books, the time in which a late reply could do harm. The list itself is empty.
    server->script({.method = "POST", .path = "/api/ab/shared/profiles", .body = {{"total", 0}, {"data", json::array()}}, .hold = true});
    LogCapture log;
    QCoro::Task<> second = model->pullAb(ForcePullAb::listAndCurrent, false);
    // On the window's own network the new login gets its ID at once and the old answer
    // is let go while it lists the shared books; through the core the new login's request
    // of the same address waits for the old one's answer.
    const bool direct = GetParam() == AccountRoute::direct;
    // Through the core the release has to come before the wait below: the second pull could not
    // get its own ID, and so not reach the shared books, while the old request is out.
    if (!direct) server->release("/api/ab/personal");
    ASSERT_TRUE(settle([&] { return server->held("/api/ab/shared/profiles") == 1; }));
    if (direct) server->release("/api/ab/personal");
    ASSERT_TRUE(finish(std::move(first)));
    server->release("/api/ab/shared/profiles");
    ASSERT_TRUE(finish(std::move(second)));
    ASSERT_TRUE(settle([&] { return model->current().initialized; }));
    drainPosted();

    EXPECT_TRUE(log.has(QStringLiteral("reply dropped, the account is no longer logged in")));
    EXPECT_EQ(model->personalAbGuid, std::optional(QString::fromLatin1(kOtherGuid)));
    const auto personal = std::dynamic_pointer_cast<Ab>(model->book(kPersonalAbName));
    ASSERT_TRUE(personal);
    EXPECT_EQ(personal->profile().guid, QString::fromLatin1(kOtherGuid));
    // The book is writable because it counts as the user's own; its entry in the scenario has no
    // sharing rule that could allow it.
    EXPECT_TRUE(personal->personal());
    EXPECT_TRUE(personal->canWrite());
    ASSERT_EQ(model->currentAbPeers().size(), 1u);
    EXPECT_EQ(model->currentAbPeers()[0]->id, QStringLiteral("700000001"));
    user->setOtherModels(nullptr, nullptr);
    await(user->logOut());
}

// A second push of the legacy book waits behind a slow one when the user logs out and
// logs in as another account: it sends nothing when its turn comes, and the slow one's
// late answer is not shown in the new login. The new account's book on the server is
// still its own.
TEST_P(Books, AQueuedLegacyPushOfTheOldAccountNeverReachesTheNextOne) {
    auto model = std::make_shared<AbModel>(abWindow());
    AbModelOfAccount books(model.get());
    user->setOtherModels(&books, nullptr);
    server->script({.method = "POST", .path = "/api/ab/personal", .status = 404, .times = -1});
    logInDemo();
    ASSERT_TRUE(finish(model->pullAb(ForcePullAb::listAndCurrent, false)));
    ASSERT_TRUE(settle([&] { return model->current().initialized; }));
    // The shared pointer keeps the old book alive after the logout has removed it from the model,
    // so its error and its queue can still be looked at.
    const auto legacy = std::dynamic_pointer_cast<LegacyAb>(model->book(kLegacyAbName));
    ASSERT_TRUE(legacy);
    server->script({.method = "POST", .path = "/api/ab", .status = 500, .body = {{"error", "slow-and-failed"}}, .hold = true});
    QCoro::Task<std::optional<QString>> slow = model->addIdToCurrent(QStringLiteral("400000011"), {}, {}, {}, {});
    ASSERT_TRUE(settle([&] { return server->held("/api/ab") == 1; }));
    QCoro::Task<std::optional<QString>> queued = model->addIdToCurrent(QStringLiteral("400000012"), {}, {}, {}, {});
    ASSERT_TRUE(settle([&] { return legacy->pushesWaiting() == 1; }));

    LogCapture log;
    await(user->logOut());
    logIn(*user, QStringLiteral("other"), QString::fromLatin1(kOtherPassword));
    // Cleared after the second login, so that what is left at the end was shown to the new
    // account.
    toasts.clear();
    server->release("/api/ab");
    // Both calls return an error to their callers, the slow one from the server's 500 and the
    // queued one because it was dropped. The log tells the two apart: "push" for the request not
    // sent and "push ... reply" for the answer set aside.
    EXPECT_TRUE(await(std::move(slow)).has_value());
    EXPECT_TRUE(await(std::move(queued)).has_value()) << "the queued push did not go";
    drainPosted();

    // The count includes the held push since its release, and nothing was added to it.
    EXPECT_EQ(server->count("POST", "/api/ab"), 1) << "only the push sent before the logout";
    EXPECT_TRUE(log.has(QStringLiteral("push legacy ab of \"Legacy address book\": dropped")));
    EXPECT_TRUE(log.has(QStringLiteral("push legacy ab's reply of \"Legacy address book\": dropped")));
    EXPECT_FALSE(toasts.join(QLatin1Char('\n')).contains(QStringLiteral("slow-and-failed"))) << toasts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(legacy->pushError.value().isEmpty());

    // The new account has no book on the server yet: the body "null".
    const int gets = server->count("GET", "/api/ab");
    ASSERT_TRUE(finish(model->pullAb(ForcePullAb::listAndCurrent, false)));
    // The book newly made current is pulled by its selection, which the pull only starts.
    ASSERT_TRUE(settle([&] { return server->count("GET", "/api/ab") > gets && !model->current().pulling; }));
    EXPECT_EQ(model->currentName.value(), kLegacyAbName);
    // Were the queued push sent under the new token, it would have stored the old account's whole
    // book here.
    EXPECT_TRUE(model->currentAbPeers().empty()) << "the new account's server book has none of the old one's peers";
    user->setOtherModels(nullptr, nullptr);
    await(user->logOut());
}

// A push of the legacy book that fails frees its turn for the next one; a pull whose
// reply left while the pushes were out sets that reply aside and pulls again once they
// are through, so it shows what the server keeps after them.
TEST_P(Books, AFailedLegacyPushFreesItsTurnAndAPullItOverlappedPullsAgain) {
    server->script({.method = "POST", .path = "/api/ab/personal", .status = 404, .times = -1});
    logInDemo();
    ASSERT_TRUE(finish(ab->pullAb(ForcePullAb::listAndCurrent, false)));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    const auto legacy = std::dynamic_pointer_cast<LegacyAb>(ab->book(kLegacyAbName));
    ASSERT_TRUE(legacy);
    server->script({.method = "POST", .path = "/api/ab", .status = 500, .body = {{"error", "busy"}}, .hold = true});
    QCoro::Task<std::optional<QString>> failing = ab->addIdToCurrent(QStringLiteral("400000011"), {}, {}, {}, {});
    ASSERT_TRUE(settle([&] { return server->held("/api/ab") == 1; }));
    QCoro::Task<std::optional<QString>> next = ab->addIdToCurrent(QStringLiteral("400000012"), {}, {}, {}, {});
    ASSERT_TRUE(settle([&] { return legacy->pushesWaiting() == 1; }));
    // Taken before the pull starts; the book was already fetched when it was selected.
    const int gets = server->count("GET", "/api/ab");
    QCoro::Task<> pulling = legacy->pullAb(false);
    // On the window's own network the pull's answer comes while the push is held; through
    // the core it waits for the push's answer, to the same address.
    if (GetParam() == AccountRoute::direct) ASSERT_TRUE(settle([&] { return server->count("GET", "/api/ab") == gets + 1; }));
    server->release("/api/ab");
    // The failed push takes nothing back from the local book. The peer "400000011" stays there and
    // goes out with the second push, which is why it is in the final list although its own push
    // was refused.
    EXPECT_TRUE(await(std::move(failing)).has_value());
    EXPECT_EQ(await(std::move(next)), std::nullopt) << "the turn came to the next push";
    ASSERT_TRUE(finish(std::move(pulling)));
    EXPECT_TRUE(legacy->initialized);
    EXPECT_EQ(server->count("POST", "/api/ab"), 2);
    // The first GET was answered before the pushes were through and is set aside, the second shows
    // the book after them. Through the core the first one waits behind the push, so the number is
    // not fixed there.
    if (GetParam() == AccountRoute::direct) EXPECT_EQ(server->count("GET", "/api/ab"), gets + 2) << "pulled again after the pushes";

    // The book the pull shows holds both edits, as the server keeps it after the pushes.
    QStringList ids;
    for (const PeerRef &p : legacy->peers.value()) ids.append(p->id);
    EXPECT_EQ(ids, (QStringList{QStringLiteral("400000001"), QStringLiteral("400000011"), QStringLiteral("400000012")}));
}

// An edit of a per-peer book goes out while a pull's pages come and is answered only
// after them: the pass is dropped and the book pulled once more after the edit came back,
// not again while it is out and not once more for the edit's own re-pull.
TEST_P(Books, APassThatAnEditOverlappedIsPulledAgainOnceAfterTheEditCameBack) {
    logInDemo();
    ASSERT_TRUE(finish(ab->pullAb(ForcePullAb::listAndCurrent, false)));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    const std::string update = std::string("/api/ab/peer/update/") + kPersonalGuid;
    const std::string tags = std::string("/api/ab/tags/") + kPersonalGuid;
    const int pages = server->count("POST", "/api/ab/peers");
    const int tagLists = server->count("POST", tags);

    // The held page lists one peer: the book as it was before the edit.
    const json before{{"total", 1}, {"data", json::array({{{"id", "1100000"}, {"alias", "before"}}})}};
    // The total of 1 makes the held page a complete list, so without the edit this pass would go
    // straight on to the tags.
    server->script({.method = "POST", .path = "/api/ab/peers", .body = before, .hold = true});
    QCoro::Task<> refresh = ab->pullAb(ForcePullAb::current, false);
    ASSERT_TRUE(settle([&] { return server->held("/api/ab/peers") == 1; }));
    // An empty body is what an action's success looks like, so the edit is answered as accepted.
    server->script({.method = "PUT", .path = update, .hold = true, .rawBody = std::string()});
    const QString id = QStringLiteral("1100000");
    QCoro::Task<bool> edit = ab->changeAlias(id, QStringLiteral("renamed"));
    ASSERT_TRUE(settle([&] { return server->held(update) == 1; }));
    server->release("/api/ab/peers");
    // Lets the pull take in its page before the edit is answered; releasing both together would
    // not show that it waits.
    drainPosted();
    server->release(update);
    EXPECT_TRUE(await(std::move(edit)));
    ASSERT_TRUE(finish(std::move(refresh)));
    drainPosted();

    // Three requests: the held one and a pass over 150 entries in pages of 100. Asking again too
    // early, or once more for the edit, would add to them.
    EXPECT_EQ(server->count("POST", "/api/ab/peers") - pages, 3) << "the held page, then one pass of two pages";
    EXPECT_EQ(server->count("POST", tags) - tagLists, 1) << "the dropped pass asked for no tags";
    EXPECT_TRUE(ab->current().initialized);
    // 149 peers are the server's own list; had the dropped page been taken there would be one.
    EXPECT_EQ(ab->currentAbPeers().size(), static_cast<std::size_t>(kBookPeers - 1));
}

// The route users get, and the window's own network.
INSTANTIATE_TEST_SUITE_P(BothRoutes, Books, ::testing::Values(AccountRoute::throughCore, AccountRoute::direct),
                         accountRouteName);

}  // namespace

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/models/native_model.h"
#include "app/models/peer_model.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/log_capture.h"
#include "app/test_support/stand_in_hub.h"

namespace {

using Json = nlohmann::ordered_json;

Json parsed(const char *text) { return Json::parse(text); }

TEST(PeerRecord, FullFormText) {
    struct Case {
        const char *in;
        const char *full;
    } cases[] = {
        {R"({"id":"123"})",
         R"({"id":"123","hash":"","password":"","username":"","hostname":"","platform":"","alias":"","tags":[],)"
         R"("forceAlwaysRelay":"false","rdpPort":"","rdpUsername":"","loginName":"","device_group_name":"","note":"",)"
         R"("same_server":null})"},
        {R"({"same_server":false,"note":"n","tags":["a","b"],"forceAlwaysRelay":"true","alias":"office","id":"9",)"
         R"("hash":"h","password":"p","username":"u","hostname":"host","platform":"Mac OS","rdpPort":"3389",)"
         R"("rdpUsername":"ru","loginName":"me","device_group_name":"g"})",
         R"({"id":"9","hash":"h","password":"p","username":"u","hostname":"host","platform":"Mac OS","alias":"office",)"
         R"("tags":["a","b"],"forceAlwaysRelay":"true","rdpPort":"3389","rdpUsername":"ru","loginName":"me",)"
         R"("device_group_name":"g","note":"n","same_server":false})"},
        // A JSON true for the relay flag has always read as false: the server's peers rely on it.
        {R"({"id":"1","forceAlwaysRelay":true,"note":5,"same_server":true,"username":null})",
         R"({"id":"1","hash":"","password":"","username":"","hostname":"","platform":"","alias":"","tags":[],)"
         R"("forceAlwaysRelay":"false","rdpPort":"","rdpUsername":"","loginName":"","device_group_name":"","note":"",)"
         R"("same_server":true})"},
        // Non-text tags are dropped; the text tags stay in order.
        {R"({"id":"2","tags":["x",3,null,{"a":1},"y"]})",
         R"({"id":"2","hash":"","password":"","username":"","hostname":"","platform":"","alias":"","tags":["x","y"],)"
         R"("forceAlwaysRelay":"false","rdpPort":"","rdpUsername":"","loginName":"","device_group_name":"","note":"",)"
         R"("same_server":null})"},
    };
    for (const Case &c : cases) {
        const auto peer = Peer::fromJson(parsed(c.in));
        ASSERT_TRUE(peer.has_value()) << c.in;
        EXPECT_FALSE(peer->online);
        EXPECT_EQ(peer->toJson().dump(), c.full) << c.in;
        const auto back = Peer::fromJson(peer->toJson());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, *peer) << "the full form reads back the same";
    }
}

TEST(PeerRecord, WrongTypesFailTheReadNamingTheKeyOnly) {
    struct Case {
        const char *in;
        const char *key;
    } cases[] = {
        {R"({"id":"1","username":5})", "\"username\""},
        {R"({"id":"1","hash":["secret-hash"]})", "\"hash\""},
        {R"({"id":"1","same_server":"yes"})", "\"same_server\""},
        {R"({"id":"1","tags":"a,b"})", "\"tags\""},
        {R"({"id":2})", "\"id\""},
    };
    for (const Case &c : cases) {
        const auto peer = Peer::fromJson(parsed(c.in));
        ASSERT_FALSE(peer.has_value()) << c.in;
        EXPECT_TRUE(peer.error().contains(QLatin1String(c.key))) << peer.error().toStdString();
        EXPECT_FALSE(peer.error().contains(QLatin1String("secret"))) << "never the value";
    }
}

TEST(PeerRecord, CustomAndGroupCacheFormsCopyAndSortKey) {
    Peer p = *Peer::fromJson(parsed(R"({"id":"123","alias":"office","hash":"h","tags":["t"],"loginName":"me",)"
                                    R"("device_group_name":"g","username":"u","hostname":"n","platform":"Linux"})"));
    EXPECT_EQ(p.toCustomJson(false).dump(),
              R"({"id":"123","username":"u","hostname":"n","platform":"Linux","alias":"office","tags":["t"]})");
    EXPECT_EQ(p.toCustomJson(true).dump(),
              R"({"id":"123","username":"u","hostname":"n","platform":"Linux","alias":"office","tags":["t"],"hash":"h"})");
    EXPECT_EQ(p.toGroupCacheJson().dump(),
              R"({"id":"123","username":"u","hostname":"n","platform":"Linux","login_name":"me","device_group_name":"g"})");
    EXPECT_EQ(p.getId(), "office");
    p.online = true;
    Peer c = Peer::copy(p);
    EXPECT_FALSE(c.online);
    c.tags << "more";
    EXPECT_EQ(p.tags, QStringList{"t"}) << "the copy's tags are its own";
    p.alias.clear();
    EXPECT_EQ(p.getId(), "123");
}

// Lists made as a window makes them, fed through the hub's dispatch.
class PeerLists : public ::testing::Test {
protected:
    PlatformFFI hub{testHubHost()};

    void dispatch(Json event, bool handles = true) {
        const auto handled = await(hub.tryHandle(std::move(event)));
        EXPECT_EQ(handled.has_value(), handles) << (handled ? "" : handled.error().toStdString());
    }
    static Json load(const char *name, const char *peers, const char *ids = nullptr) {
        Json e = {{"name", name}, {"peers", peers}};
        if (ids) e["ids"] = ids;
        return e;
    }
    static Json onlines(const char *on, const char *off) {
        Json e = {{"name", "callback_query_onlines"}, {"onlines", on}};
        if (off) e["offlines"] = off;
        return e;
    }
    static std::vector<bool> flags(const Peers &list) {
        std::vector<bool> out;
        for (const PeerRef &p : list.peers()) out.push_back(p->online);
        return out;
    }
};

TEST_F(PeerLists, LoadThenOnlineAnswers) {
    Peers recent(hub, nullptr, "load_recent_peers", "recent peer");
    QSignalSpy spy(&recent, &Peers::changed);
    dispatch(load("load_recent_peers", R"([{"id":"1"},{"id":"2"},{"id":"3"},{"id":"2"}])"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(recent.updateEvent(), UpdateEvent::load);
    EXPECT_EQ(flags(recent), (std::vector<bool>{false, false, false, false}));

    struct Step {
        const char *on;
        const char *off;  // null: the member is missing
        std::vector<bool> expected;
        bool notifies;
    } steps[] = {
        {"1,2", "", {true, true, false, true}, true},  // both peers "2" change
        {"1,2", "", {true, true, false, true}, false},  // nothing changes: nobody is told
        {"9", "8", {true, true, false, true}, false},   // unknown IDs only
        {"3", "3", {true, true, false, true}, true},    // named in both: ends offline, still a change
        {"3", nullptr, {true, true, false, true}, false},  // no "offlines": the event fails, nothing changes
        {"3", "1", {false, true, true, true}, true},
    };
    for (const Step &s : steps) {
        spy.clear();
        dispatch(onlines(s.on, s.off), s.off != nullptr);
        EXPECT_EQ(flags(recent), s.expected) << s.on << " / " << (s.off ? s.off : "(none)");
        EXPECT_EQ(spy.count(), s.notifies ? 1 : 0) << s.on;
        if (s.notifies) {
            EXPECT_EQ(recent.updateEvent(), UpdateEvent::online);
        }
    }

    // A reload keeps the flags of IDs it still lists; new ones start offline.
    spy.clear();
    dispatch(load("load_recent_peers", R"([{"id":"3"},{"id":"7"}])", "3,7,11"));
    EXPECT_EQ(flags(recent), (std::vector<bool>{true, false}));
    EXPECT_EQ(recent.ids(), (QStringList{"3", "7", "11"}));
    EXPECT_EQ(spy.count(), 1);

    dispatch(load("load_recent_peers", ""));
    EXPECT_TRUE(recent.peers().empty());
    EXPECT_EQ(recent.updateEvent(), UpdateEvent::load);
}

TEST_F(PeerLists, UndecodablePeersEmptyTheListAndLogNoSecret) {
    LogCapture log;
    Peers lan(hub, nullptr, "load_lan_peers", "discovered peer");
    dispatch(load("load_lan_peers", R"([{"id":"1"}])"));
    ASSERT_EQ(lan.peers().size(), 1U);
    const char *bad[] = {R"([{"id":"1","hash":"secret-hash"},{"id":"2","username":5}])", "[{\"hash\":\"secret-hash\"",
                         R"({"id":"1"})"};
    for (const char *text : bad) {
        log.clear();
        dispatch(load("load_lan_peers", text));
        EXPECT_TRUE(lan.peers().empty()) << text;
        EXPECT_TRUE(log.hasLineStartingWith("peers(): ")) << text;
        EXPECT_FALSE(log.has("secret")) << "hashes never reach a log line";
    }
}

TEST_F(PeerLists, FirstListOfANameKeepsTheEventsAndAGoneListIsSkipped) {
    auto first = std::make_unique<Peers>(hub, nullptr, "load_recent_peers", "recent peer");
    Peers second(hub, nullptr, "load_recent_peers", "recent peer");
    dispatch(load("load_recent_peers", R"([{"id":"1"}])"));
    EXPECT_EQ(first->peers().size(), 1U);
    EXPECT_TRUE(second.peers().empty());
    first.reset();
    dispatch(load("load_recent_peers", R"([{"id":"1"}])"));
    dispatch(onlines("1", ""));
}

TEST_F(PeerLists, InitialPeersShareTheOwnersRecords) {
    PeerRefs owned{std::make_shared<Peer>()};
    owned[0]->id = "5";
    Peers book(hub, [&] { return std::optional<PeerRefs>(owned); }, "load_address_book_peers", "address book peer");
    ASSERT_EQ(book.peers().size(), 1U);
    dispatch(onlines("5", ""));
    EXPECT_TRUE(owned[0]->online) << "the owner's peer is the list's peer";
    dispatch(load("load_address_book_peers", R"([{"id":"ignored"}])"));
    EXPECT_EQ(book.peers()[0]->id, "5");
}

TEST_F(PeerLists, MergedListEarlierSourceWinsAndBareRecentIds) {
    Peers recent(hub, nullptr, "load_recent_peers", "recent peer");
    Peers lan(hub, nullptr, "load_lan_peers", "discovered peer");
    dispatch(load("load_recent_peers", R"([{"id":"1","hostname":"recent"},{"id":"4"}])", "4,6"));
    dispatch(load("load_lan_peers", R"([{"id":"3"},{"id":"4","hostname":"lan"}])"));
    dispatch(onlines("1,4", ""));
    PeerRefs book{std::make_shared<Peer>()};
    book[0]->id = "1";
    book[0]->hostname = "book";
    book[0]->online = true;
    int asked = 0;
    AllPeersLoader loader({[&] { return book; }, nullptr, &lan, &recent, [&] { ++asked; }, [&] { ++asked; }, nullptr});
    int rebuilds = 0;
    loader.init([&](const std::function<void()> &change) {
        change();
        ++rebuilds;
    });
    loader.getAllPeers();
    EXPECT_EQ(asked, 0) << "both lists were loaded already";
    ASSERT_TRUE(loader.isPeersLoaded());
    std::vector<std::string> got;
    for (const PeerRef &p : loader.peers()) got.push_back((p->id + ":" + p->hostname + (p->online ? "+" : "")).toStdString());
    EXPECT_EQ(got, (std::vector<std::string>{"1:book", "3:", "4:lan+", "6:"}));
    EXPECT_EQ(loader.peers()[2], lan.peers()[1]) << "a list's own peer, not a copy";

    dispatch(load("load_recent_peers", R"([{"id":"8"}])"));
    EXPECT_EQ(loader.peers().back()->id, "8") << "a reloaded source merges again";
    EXPECT_EQ(rebuilds, 2);
}

}  // namespace

// The peer views against the core stand-in: cards, the lazily built peers view and its
// online queries on an injected clock, search and sort, the tag and group filters, and
// the tab page with its multi-selection flows.
#include "app/models/options.h"
#include "app/common/views/peers/address_book_chooser.h"
#include "app/common/views/peers/address_book_view.h"
#include "app/common/views/peers/my_group_view.h"
#include "app/common/views/peers/peer_card.h"
#include "app/common/views/peers/peer_dialogs.h"
#include "app/common/views/peers/peer_search_bar.h"
#include "app/common/views/peers/peer_tab_page.h"
#include "app/common/views/peers/peers_view.h"
#include "app/common/views/peers/address_book_tag.h"
#include "app/models/ab_model.h"
#include "app/models/group_model.h"
#include "app/models/native_model.h"
#include "app/models/peer_tab_model.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/stand_in_hub.h"
#include "app/test_support/window_fixture.h"
#include "platform/core/control.h"

#include <QFile>
#include <QApplication>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Builds the peer cards, lists, filters, tab page and address book view directly, without the main
// window, over one PeerViewsContext. Peers enter through load, which hands the hub a load event;
// the views read them from the Peers models, and results are read from widgets, option maps and
// the core's journal. Time is a clock that the tests advance, so intervals and long presses need
// no real waiting. The context holds raw pointers into the fixture, so a test that replaces the
// helpers or the tab model must set them in it again before it builds a view.
PeerRef peerOf(const QString &id, QStringList tags = {}, QString note = {}) {
    auto peer = std::make_shared<Peer>();
    peer->id = id;
    peer->tags = std::move(tags);
    peer->note = std::move(note);
    peer->hostname = QStringLiteral("host-") + id;
    peer->platform = QStringLiteral("Linux");
    return peer;
}

// Ids count up from firstId and hosts from h0: a count of 2 gives 100000000 with h0 and 100000001
// with h1. With nine digits throughout, text order and number order agree.
Json peersJson(int count, int firstId = 100000000) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back({{"id", std::to_string(firstId + i)}, {"hostname", "h" + std::to_string(i)}});
    return list;
}

// Counts since the journal was last reset, which the fixture does before and after each test.
int callsOf(const std::string &operation) {
    int n = 0;
    for (const auto &call : core::control::journal()) n += call.operation == operation;
    return n;
}

class PeerViewsTest : public WindowFixture {
protected:
    // Puts together what the main window would otherwise supply. The order matters: the core is
    // reset before the hub is made, and the hub exists before the Peers models that are built on
    // it.
    PeerViewsTest() {
        ::setenv("HARBINET_CORE_DIR", stateDir.path().toLocal8Bit().constData(), 1);
        // The journal and the prepared replies belong to the process, not to the fixture, so what
        // an earlier test left must go before the hub makes its first call.
        core::control::reset();
        hub = hubOnStandIn(DesktopType::main, QStringLiteral("main"));
        helpers = std::make_unique<CommonHelpers>(core, []() -> QCoro::Task<> { co_return; });
        // The two lists share one hub and are told apart by their event names: a load_lan_peers
        // event fills this one and leaves the recent sessions alone.
        lan = std::make_shared<Peers>(*hub, nullptr, QStringLiteral("load_lan_peers"), QStringLiteral("discovered peer"));
        recent = std::make_shared<Peers>(*hub, nullptr, QStringLiteral("load_recent_peers"), QStringLiteral("recent peer"));
        // The tab model's local options are read from and written to the fixture's map, so a test
        // can preset the stored tab and see what was saved.
        tabModel = std::make_unique<PeerTabModel>(PeerTabCore{
            [this](const QString &key) { return localOptions.value(key); },
            [this](const QString &key, const QString &value) { localOptions.insert(key, value); },
            [](const QString &) { return QString(); },
            [] { return false; },
            [this](const QString &name) { return ui.translated(name); },
        });
        // Borrowed pointers: the context owns none of the objects set here by address, and they
        // must outlive the views made from it.
        context.hub = hub.get();
        context.core = &core;
        context.helpers = helpers.get();
        context.ui = &ui;
        context.shared = &shared;
        context.tabModel = tabModel.get();
        context.lan = lan;
        context.recent = recent;
        context.userName = &userName;
        // The views measure time on the same clock that fires their timers, so one advance moves
        // both and the intervals come out exact.
        context.nowMs = [this] { return qint64(timers.now()); };
        showWindow();
    }
    // The view goes first, while the models and the context it points to are still alive, as
    // members are destroyed only after this body. The reset then keeps prepared replies from
    // reaching the next test.
    ~PeerViewsTest() override {
        delete view;
        core::control::reset();
    }

    // The event carries its peers as JSON text inside the JSON, hence the dump within the object.
    // The ASSERT returns from this helper alone; the calling test goes on, marked as failed.
    void load(const char *event, const Json &peers) {
        const auto handled = await(hub->tryHandle(Json{{"name", event}, {"peers", peers.dump()}}));
        ASSERT_TRUE(handled.has_value());
    }
    // Remembers the view for the destructor and gives it a fixed size, on which the number of
    // cards built depends. Processing the events lets the first layout and paint happen before the
    // test looks. One view is remembered, so a test calls this once.
    template <class V>
    V *show(V *made) {
        view = made;
        view->resize(760, 560);
        view->show();
        QApplication::processEvents();
        return made;
    }
    // The periodic queries after the load: their times on the injected clock.
    std::vector<std::int64_t> periodicQueriesOver(std::int64_t ms) {
        std::vector<std::int64_t> times;
        // Starting from the present count leaves out the query made at the load.
        int seen = callsOf("query_onlines");
        // Steps the clock by one check period at a time and notes the time after a step in which
        // the count rose. A time is therefore exact to one step, and two queries within the same
        // step give one entry.
        for (std::int64_t t = 0; t < ms; t += PeersView::kCheckMs) {
            timers.advance(PeersView::kCheckMs);
            const int now = callsOf("query_onlines");
            if (now != seen) times.push_back(timers.now());
            seen = now;
        }
        return times;
    }

    QTemporaryDir stateDir;
    // Declared ahead of the models built on it, so it is destroyed after them.
    std::unique_ptr<PlatformFFI> hub;
    std::unique_ptr<CommonHelpers> helpers;
    std::shared_ptr<Peers> lan;
    std::shared_ptr<Peers> recent;
    std::unique_ptr<PeerTabModel> tabModel;
    PeerViewsShared shared;
    // Empty stands for logged out; the address book tests set a name.
    ReactiveText userName;
    PeerViewsContext context;
    // The view made by show, deleted in the destructor. It stays null when a test builds its
    // widgets on the stack.
    QWidget *view = nullptr;
};

// The name is the alias, or without one the id in groups of three digits. The host line joins user
// and host with an at sign when both are there, and is the one that is present otherwise.
TEST(PeerCardText, NameAndHostLine) {
    struct Case {
        const char *alias, *user, *host;
        bool hide;
        const char *name, *line;
    } cases[] = {
        {"", "me", "box", false, "123 456 789", "me@box"},
        {"office", "me", "", false, "office", "me"},  // no at sign without a host
        {"", "", "box", false, "123 456 789", "box"},
        {"", "me", "", true, "123 456 789", ""},  // hidden user names: the host alone, even empty
    };
    for (const Case &c : cases) {
        Peer peer;
        peer.id = QStringLiteral("123456789");
        peer.alias = QString::fromUtf8(c.alias);
        peer.username = QString::fromUtf8(c.user);
        peer.hostname = QString::fromUtf8(c.host);
        EXPECT_EQ(peer_card::name(peer), QString::fromUtf8(c.name));
        EXPECT_EQ(peer_card::hostLine(peer, c.hide), QString::fromUtf8(c.line)) << c.user << "@" << c.host;
    }
}

// The dots stop at 25 while the tooltip joins the full list. "t29" is the thirtieth tag, beyond
// the last dot, so finding it shows that the tooltip is not cut.
TEST_F(PeerViewsTest, ThirtyTagsShowTwentyFiveDotsAndTheTooltipListsAllThirty) {
    QStringList tags;
    for (int i = 0; i < 30; ++i) tags.append(QStringLiteral("t%1").arg(i));
    auto *card = show(new PeerCard(context, peerOf(QStringLiteral("1"), tags), PeerTabIndex::ab, window.get()));
    EXPECT_EQ(card->tagDotCount(), 25);
    EXPECT_EQ(card->tagsToolTip(), ui.translated(QStringLiteral("Tags")) + QStringLiteral(": ") + tags.join(QStringLiteral(", ")));
    EXPECT_TRUE(card->toolTip().contains(QStringLiteral("t29")));
}

// Note and alias hold markup on purpose. A QLabel left at its default guesses the format and would
// render such text, so the labels must be set to plain text. The three card forms are gone through
// because each could build its labels in its own way.
TEST_F(PeerViewsTest, NotesShowOnAddressBookCardsOnlyAndPeerTextsStayPlain) {
    const PeerRef peer = peerOf(QStringLiteral("2"), {}, QStringLiteral("<b>note</b>"));
    peer->alias = QStringLiteral("<i>alias</i>");
    for (const PeerUiType form : {PeerUiType::grid, PeerUiType::tile, PeerUiType::list}) {
        shared.peerCardUiType.setValue(form);
        SCOPED_TRACE(peerUiTypeText(form).toStdString());
        PeerCard lanCard(context, peer, PeerTabIndex::lan, window.get());
        // The same peer, with its note, on the Discovered tab: the tab decides whether a note is
        // shown, not the peer.
        EXPECT_EQ(lanCard.findChild<QLabel *>(QStringLiteral("note")), nullptr);
        PeerCard abCard(context, peer, PeerTabIndex::ab, window.get());
        QLabel *note = abCard.findChild<QLabel *>(QStringLiteral("note"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->textFormat(), Qt::PlainText);
        EXPECT_EQ(abCard.findChild<QLabel *>(QStringLiteral("name"))->textFormat(), Qt::PlainText);
    }
}

TEST_F(PeerViewsTest, OfflineDotIsOrangeWithItsTooltip) {
    // Made without a parent, so the test owns the widget.
    std::unique_ptr<QWidget> dot(getOnline(false, 8, [this](const QString &t) { return ui.translated(t); }));
    // No layout sizes a widget that is not shown, so it is enlarged to its size hint before it is
    // painted.
    dot->resize(dot->sizeHint().expandedTo(dot->size()));
    EXPECT_EQ(dot->toolTip(), ui.translated(QStringLiteral("Offline")));
    const QImage image = dot->grab().toImage();
    // Takes a pixel near the left edge at half height, inside the dot and away from the rounded
    // border. rgb() leaves out the alpha, so just the colours are compared.
    EXPECT_EQ(image.pixelColor(3, dot->height() / 2).rgb(), QColor::fromRgba(peer_card::kOfflineColor).rgb());
}

// With the anchor at 40 and a radius of 4, neighbouring centres lie 5 apart. One tag has its
// centre at 35; two have theirs at 30 and 35, so they overlap and the second shows as a crescent.
TEST_F(PeerViewsTest, OneTagIsOneWholeDotAndTwoAddACrescent) {
    for (const int count : {1, 2}) {
        QImage image(40, 12, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QList<QColor> colors{Qt::red, Qt::blue};
        paintTagDots(painter, QPointF(40, 0), colors.mid(0, count), 4);
        // The painter must finish before the pixels of its image are read.
        painter.end();
        // The first tag's dot is the leftmost: its centre is r + 1 per dot left of the anchor.
        const int firstCentre = 40 - count * 5;
        EXPECT_EQ(image.pixelColor(firstCentre, 4), QColor(Qt::red)) << count;
        if (count == 2) {
            // x = 37 lies right of the second dot's centre at 35 and beyond the first dot, which
            // ends at 34, so the pixel has to be blue.
            EXPECT_EQ(image.pixelColor(40 - 5 + 2, 4), QColor(Qt::blue));
        }
    }
}

TEST(MatchPeers, FiltersSortsAndSearches) {
    // The given order is 3, 1, 2, which differs from the order by id, so sorting and keeping the
    // order can be told apart.
    PeerRefs peers{peerOf(QStringLiteral("3")), peerOf(QStringLiteral("1")), peerOf(QStringLiteral("2"))};
    peers[0]->online = true;
    peers[1]->username = QStringLiteral("Zed");
    peers[2]->username = QStringLiteral("amy");
    peers[2]->note = QStringLiteral("Basement");
    const auto ids = [](const PeerRefs &list) {
        QStringList out;
        for (const PeerRef &p : list) out.append(p->id);
        return out.join(QLatin1Char(','));
    };
    // One row for each rule. Sorting by status puts the online peer 3 first and leaves 1, 2. The
    // search for "basement" finds peer 2 by its note on the address book tab and nothing on the
    // Discovered tab.
    struct Case {
        const char *search, *sort;
        bool keepOrder;
        PeerTabIndex tab;
        const char *ids;
    } cases[] = {
        {"", "Remote ID", false, PeerTabIndex::lan, "1,2,3"},
        {"", "Username", false, PeerTabIndex::lan, "3,2,1"},  // lower-cased: "", amy, zed
        {"", "Status", false, PeerTabIndex::lan, "3,1,2"},
        {"", "Remote ID", true, PeerTabIndex::recent, "3,1,2"},  // recent sessions keep their order
        {"  ZED ", "Remote ID", false, PeerTabIndex::lan, "1"},  // trimmed and lower-cased
        {"basement", "Remote ID", false, PeerTabIndex::lan, ""},  // notes only on the book and devices
        {"basement", "Remote ID", false, PeerTabIndex::ab, "2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.search) + "/" + c.sort);
        EXPECT_EQ(ids(matchPeers(QString::fromUtf8(c.search), QString::fromUtf8(c.sort), peers, {}, c.keepOrder, c.tab)),
                  QString::fromUtf8(c.ids));
    }
    QString fixed;
    // The filter drops peer 2 before the sort. "Name" is no known key, so the callback receives
    // the key used in its place and the caller can store it.
    EXPECT_EQ(ids(matchPeers({}, QStringLiteral("Name"), peers, [](const Peer &p) { return p.id != "2"; }, false,
                             PeerTabIndex::lan, [&](const QString &key) { fixed = key; })),
              QStringLiteral("1,3"));
    EXPECT_EQ(fixed, QStringLiteral("Remote ID")) << "an unknown key sorts as Remote ID and is rewritten";
}

// The list is cut to 1000 of the 1500 peers, and a card is a widget made when its row comes into
// view. The bounds of 100 and 200 are loose; they tell a screenful from the whole list.
TEST_F(PeerViewsTest, FifteenHundredPeersGiveAThousandCardsBuiltOnlyAsTheyShow) {
    load("load_lan_peers", peersJson(1500));
    auto *list = show(new PeersView(context, lan.get(), PeerTabIndex::lan, {}, window.get()));
    EXPECT_EQ(list->shown().size(), 1000u);
    // The list is handed to the tab model by posted work, so the model's copy is there only after
    // the queue has run.
    drainPosted();
    EXPECT_EQ(tabModel->currentTabCachedPeers().size(), 1000u);
    const int built = list->builtCards();
    EXPECT_GT(built, 0);
    EXPECT_LT(built, 100) << "only the cards on screen are made";
    // Jumping straight to the end builds the last screen of cards but not those passed over, which
    // is why the total stays under 200 although card 999 exists.
    list->scrollArea()->verticalScrollBar()->setValue(list->scrollArea()->verticalScrollBar()->maximum());
    EXPECT_GT(list->builtCards(), built);
    EXPECT_NE(list->card(999), nullptr);
    EXPECT_LT(list->builtCards(), 200);
}

// The dropdown corrects the key as it is constructed, in the shared value that the open views
// follow and in the stored option, so the bad key is not read again at the next start.
TEST_F(PeerViewsTest, AStoredSortThatIsNoKeyIsRewrittenToRemoteId) {
    shared.peerSort.setValue(QStringLiteral("Name"));
    PeerSortDropdown dropdown(context, window.get());
    EXPECT_EQ(shared.peerSort.value(), QStringLiteral("Remote ID"));
    EXPECT_EQ(localOptions.value(kPeerSortingOption), QStringLiteral("Remote ID"));
    // Built without a parent, so the caller has to delete the menu.
    std::unique_ptr<QMenu> menu(dropdown.buildMenu(nullptr));
    const QList<QAction *> entries = menu->actions();
    // A disabled first entry and then four sort keys: Remote ID at 1 is checked after the rewrite,
    // and Status is at 4.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_FALSE(entries[0]->isEnabled());
    EXPECT_TRUE(entries[1]->isChecked());
    entries[4]->trigger();
    EXPECT_EQ(shared.peerSort.value(), QStringLiteral("Status"));
    EXPECT_EQ(localOptions.value(kPeerSortingOption), QStringLiteral("Status"));
}

TEST_F(PeerViewsTest, OnThePublicServerPeriodicQueriesAreTwentySecondsApartAndAtMostThreeBetweenResets) {
    // Prepared before the view is made, since the view asks the core about the server.
    core::control::setReply("main_is_using_public_server", core::control::Reply::ofValue(true));
    load("load_lan_peers", peersJson(3));
    auto *list = show(new PeersView(context, lan.get(), PeerTabIndex::lan, {}, window.get()));
    EXPECT_EQ(callsOf("query_onlines"), 1) << "the load asks at once";
    // At twenty seconds apart, 200 seconds have room for ten queries; the limit stops them at
    // three. The query made at the load came before the count and is not among them.
    const std::vector<std::int64_t> first = periodicQueriesOver(200'000);
    ASSERT_EQ(first.size(), 3u);
    for (std::size_t i = 1; i < first.size(); ++i) EXPECT_GE(first[i] - first[i - 1], PeersView::kPublicQueryIntervalMs);
    // The first periodic query keeps the interval as well, instead of following straight after the
    // load's own query.
    EXPECT_GE(first[0], PeersView::kPublicQueryIntervalMs);

    // While the window is inactive the schedule pauses. Activating it sets the count back, so
    // three more are allowed although the earlier three were used up.
    list->setWindowActive(false);
    EXPECT_TRUE(periodicQueriesOver(60'000).empty()) << "nothing while the window is away";
    list->setWindowActive(true);
    EXPECT_EQ(periodicQueriesOver(200'000).size(), 3u) << "the focus resets the count";
}

// A card that comes into view must not cause a query by itself. With a hundred peers and fewer
// cards built, a query per card would show at once in the counts below.
TEST_F(PeerViewsTest, ALongListOnThePublicServerAsksAtItsLoadAndThenOnlyOnTheSchedule) {
    core::control::setReply("main_is_using_public_server", core::control::Reply::ofValue(true));
    load("load_lan_peers", peersJson(100));
    auto *list = show(new PeersView(context, lan.get(), PeerTabIndex::lan, {}, window.get()));
    ASSERT_LT(list->builtCards(), 100) << "the list is longer than the screen";
    EXPECT_EQ(callsOf("query_onlines"), 1) << "the load asks at once, for every shown peer";
    // The query at the load covers the ids of the list, including those whose cards are not built
    // yet.
    EXPECT_EQ(list->shownIds().size(), 100);
    // Stops one check period short of the interval, the last moment at which no periodic query may
    // have been sent.
    const std::vector<std::int64_t> times = periodicQueriesOver(PeersView::kPublicQueryIntervalMs - PeersView::kCheckMs);
    EXPECT_TRUE(times.empty()) << "the first periodic query waits its interval; the first at " << (times.empty() ? 0 : times[0]);

    // Scrolling changes the cards on screen: one query once they have stayed for a second.
    const int before = callsOf("query_onlines");
    // Taken before the scrolling, so that the delay is measured from the change of the cards on
    // screen.
    const std::int64_t scrolled = timers.now();
    list->scrollArea()->verticalScrollBar()->setValue(list->scrollArea()->verticalScrollBar()->maximum());
    const std::vector<std::int64_t> after = periodicQueriesOver(3'000);
    ASSERT_FALSE(after.empty());
    // The query waits until the cards on screen have stayed the same for the settle time, so a
    // scroll in progress does not ask for rows that are passing by.
    EXPECT_GT(after[0] - scrolled, PeersView::kSettleMs);
    EXPECT_LE(callsOf("query_onlines") - before, 2) << "not one query per card";
}

TEST_F(PeerViewsTest, OffThePublicServerQueriesEverySixSecondsWithoutLimit) {
    core::control::setReply("main_is_using_public_server", core::control::Reply::ofValue(false));
    load("load_lan_peers", peersJson(2));
    auto *list = show(new PeersView(context, lan.get(), PeerTabIndex::lan, {}, window.get()));
    // The core's answer arrives over the event loop. The clock must not move before it is in, or
    // the first queries would follow the public server's schedule.
    ASSERT_TRUE(pumpUntil([&] { return !list->usingPublicServer(); }));
    const std::vector<std::int64_t> times = periodicQueriesOver(61'000);
    // Six-second steps in 61 seconds fall at about 6, 12 and so on up to 60, which makes ten; the
    // eleventh would need 66. It also shows that the limit of three does not hold here.
    EXPECT_EQ(times.size(), 10u);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], PeersView::kPrivateQueryIntervalMs);
}

// The server is set to private, where a visible view would ask about ten times in this minute, so
// an empty result comes from the hiding alone.
TEST_F(PeerViewsTest, AHiddenViewAsksNothingPeriodically) {
    core::control::setReply("main_is_using_public_server", core::control::Reply::ofValue(false));
    load("load_lan_peers", peersJson(2));
    auto *list = show(new PeersView(context, lan.get(), PeerTabIndex::lan, {}, window.get()));
    list->hide();
    EXPECT_TRUE(periodicQueriesOver(60'000).empty());
}

// With nothing selected a peer passes. "Untagged" stands for peers without tags. For a peer tagged
// b and the selection a, b, the union shows it because one tag is enough, and the intersection
// hides it because a is missing.
TEST(AddressBookFilters, HitTagAndTagText) {
    struct Case {
        QStringList selected, tags;
        bool intersection, shown;
    } cases[] = {
        {{}, {QStringLiteral("a")}, false, true},
        {{QStringLiteral("Untagged")}, {}, false, true},
        {{QStringLiteral("Untagged")}, {QStringLiteral("a")}, false, false},
        {{QStringLiteral("Untagged"), QStringLiteral("a")}, {QStringLiteral("a")}, false, true},
        {{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("b")}, false, true},  // union
        {{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("b")}, true, false},  // intersection
        {{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("a"), QStringLiteral("b")}, true, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hitTag(c.selected, c.tags, c.intersection), c.shown) << c.selected.join(',').toStdString() << " / "
                                                                        << c.tags.join(',').toStdString();
    // Commas, semicolons, spaces and line breaks separate tags, and a run of them gives no empty
    // entry: "a, b" has two separators together and still yields a and b.
    EXPECT_EQ(splitTagText(QStringLiteral(" a, b;c  d\ne ")), (QStringList{"a", "b", "c", "d", "e"}));
    EXPECT_TRUE(splitTagText(QStringLiteral("  ")).isEmpty());
}

// Both fields are filled in, so their absence from the result is the function's doing and not that
// of an empty value being left out.
TEST(AddressBookFilters, PeersGoToABookWithoutPasswordOrHash) {
    Peer peer;
    peer.id = QStringLiteral("1");
    peer.hash = QStringLiteral("stored-hash");
    peer.password = QStringLiteral("shared-secret");
    const auto maps = peersForBook({peer});
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_FALSE(maps[0].contains("hash"));
    EXPECT_FALSE(maps[0].contains("password"));
    EXPECT_EQ(maps[0]["id"], "1");
}

// The device filter has two independent parts, the search text and the chosen row. They are tried
// one at a time, on a device of a listed user, one of a device group and one whose login is in
// neither list.
TEST_F(PeerViewsTest, AccessibleDevicesFilterByChoiceAndCaseSensitiveSearch) {
    AbWindow groupWindow;
    groupWindow.hub = hub.get();
    GroupModel group(groupWindow);
    group.deviceGroups.setValue({QStringLiteral("Lab")});
    group.users.setValue({AccessibleUser{QStringLiteral("amy"), {}}});
    Peer amys, labs, stray;
    amys.loginName = QStringLiteral("amy");
    labs.deviceGroupName = QStringLiteral("Lab");
    stray.loginName = QStringLiteral("bob");
    // With no search text and no choice, a device passes even when its login is not a listed user.
    EXPECT_TRUE(myGroupFilter(group, stray));
    group.searchAccessibleItemNameText.setValue(QStringLiteral("Amy"));
    EXPECT_FALSE(myGroupFilter(group, amys)) << "the devices' filter minds case";
    group.searchAccessibleItemNameText.setValue(QStringLiteral("am"));
    EXPECT_TRUE(myGroupFilter(group, amys));
    EXPECT_FALSE(myGroupFilter(group, stray)) << "a login naming no listed user is hidden while searching";
    // The search is cleared first, so that only the chosen device group decides the next two
    // checks.
    group.searchAccessibleItemNameText.setValue(QString());
    group.isSelectedDeviceGroup.setValue(true);
    group.selectedAccessibleItemName.setValue(QStringLiteral("Lab"));
    EXPECT_TRUE(myGroupFilter(group, labs));
    EXPECT_FALSE(myGroupFilter(group, amys));
}

TEST_F(PeerViewsTest, OnlyTreeViewDiscoveredAndCustomRemoteAreTabs) {
    auto *page = show(new PeerTabPage(context, false, window.get()));
    QStringList tips;
    for (int i = 0; i < page->tabBar()->count(); ++i) tips.append(page->tabBar()->tabToolTip(i));
    EXPECT_EQ(tips, (QStringList{ui.translated("Tree View"), ui.translated("Discovered"), ui.translated("Custom Remote")}));
    // No tab is stored in the options, so the page opens on the tree view, which offers no sort
    // button.
    EXPECT_EQ(page->action(QStringLiteral("sort")), nullptr) << "no sort on the tree view";
}

// Dragging a tab in the real bar reorders the tabs; the rebuild the move asks for keeps
// the bar whose drag is still running.
TEST_F(PeerViewsTest, DraggingATabInTheBarReordersTheTabsAndKeepsTheBar) {
    auto *page = show(new PeerTabPage(context, false, window.get()));
    QTabBar *bar = page->tabBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->count(), 3);
    // Becomes null if the rebuild replaces the bar, which a plain pointer could not show.
    const QPointer<QTabBar> kept(bar);
    const int dragged = bar->tabData(0).toInt();
    const QPoint from = bar->tabRect(0).center();
    // A quarter of a width beyond the last tab's centre, so that the dragged tab clearly passes
    // the middle of the last one and they change places.
    const QPoint to = bar->tabRect(2).center() + QPoint(bar->tabRect(2).width() / 4, 0);
    // Builds the events by hand so that each move states which button is held. QTabBar ends a drag
    // when a move arrives with no button down.
    const auto mouse = [bar](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(at), bar->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(bar, &event);
    };
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    constexpr int kSteps = 12;
    // Twelve small moves instead of one jump, as a pointer makes: step 6 is half way and step 12
    // exactly at the target. The bar is checked after each, because a reorder can ask for the
    // rebuild in the middle of the drag.
    for (int step = 1; step <= kSteps; ++step) {
        mouse(QEvent::MouseMove, from + (to - from) * step / kSteps, Qt::LeftButton);
        ASSERT_TRUE(kept) << "the bar outlives its own drag";
    }
    mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    // Runs the rebuild that the moves asked for; the bar must survive that as well.
    drainPosted();
    ASSERT_TRUE(kept);
    EXPECT_EQ(page->tabBar(), bar);
    std::vector<int> shown;
    for (int i = 0; i < bar->count(); ++i) shown.push_back(bar->tabData(i).toInt());
    // The bar moves its own tabs during the drag, so the model must have followed each move to end
    // in the same order.
    EXPECT_EQ(shown, tabModel->visibleEnabledOrderedIndexs()) << "the bar and the model agree";
    EXPECT_NE(shown.front(), dragged) << "the first tab moved on";
}

// A search that matches nothing empties the list, which rebuilds the page's header: the
// search bar stays open, with the text and the focus the user gave it.
TEST_F(PeerViewsTest, ASearchThatMatchesNothingKeepsTheSearchBarOpenWithItsTextAndFocus) {
    // The model reads the stored tab when it is made, so the option is set first and the model
    // then built anew, to open on Discovered.
    localOptions.insert(QStringLiteral("peer-tab-index"), QStringLiteral("3"));
    tabModel = std::make_unique<PeerTabModel>(PeerTabCore{
        [this](const QString &key) { return localOptions.value(key); }, [](const QString &, const QString &) {},
        [](const QString &) { return QString(); }, [] { return false; }, [this](const QString &t) { return ui.translated(t); }});
    // The context still points to the model just replaced, so it must be given the new one before
    // a page is made.
    context.tabModel = tabModel.get();
    load("load_lan_peers", peersJson(2));
    auto *page = show(new PeerTabPage(context, false, window.get()));
    drainPosted();
    // The list has to hold peers at first, so that the typed text is what empties it.
    ASSERT_FALSE(tabModel->currentTabCachedPeers().empty());
    auto *search = page->findChild<PeerSearchBar *>();
    ASSERT_NE(search, nullptr);
    const QPointer<PeerSearchBar> kept(search);
    search->openButton()->click();
    ASSERT_TRUE(search->expanded());
    // The ids are digits and the hosts are h0 and h1, so no peer holds "zzz".
    QTest::keyClicks(search->field(), QStringLiteral("zzz"));
    drainPosted();
    EXPECT_TRUE(tabModel->currentTabCachedPeers().empty()) << "nothing matches";
    ASSERT_TRUE(kept) << "the header's rebuild keeps the search bar";
    EXPECT_EQ(page->findChild<PeerSearchBar *>(), search);
    EXPECT_TRUE(search->expanded());
    EXPECT_EQ(search->field()->text(), QStringLiteral("zzz"));
    // Asks the window which child has its focus, which also works when the window is not the
    // active one on the desktop.
    EXPECT_EQ(window->focusWidget(), search->field());
    EXPECT_EQ(shared.peerSearchText.value(), QStringLiteral("zzz"));
}

TEST_F(PeerViewsTest, DeleteOnDiscoveredRemovesEachPeerThenReloadsThenToasts) {
    // As in the search test: the option first, then a new tab model, then the context.
    localOptions.insert(QStringLiteral("peer-tab-index"), QStringLiteral("3"));
    tabModel = std::make_unique<PeerTabModel>(PeerTabCore{
        [this](const QString &key) { return localOptions.value(key); }, [](const QString &, const QString &) {},
        [](const QString &) { return QString(); }, [] { return false; }, [this](const QString &t) { return ui.translated(t); }});
    context.tabModel = tabModel.get();
    // The stand-in's local network holds the two peers, so the view's own reload lists them.
    QFile state(stateDir.filePath(QStringLiteral("core-state.json")));
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    state.write(QByteArray::fromStdString(Json{{"lan-peers", peersJson(2)}}.dump()));
    state.close();
    load("load_lan_peers", peersJson(2));
    auto *page = show(new PeerTabPage(context, false, window.get()));
    drainPosted();
    QToolButton *select = page->action(QStringLiteral("select"));
    ASSERT_NE(select, nullptr);
    select->click();
    ASSERT_TRUE(tabModel->multiSelectionMode());
    tabModel->selectAll();
    // The count stands ahead of the translated word. Both peers are selected, so there is nothing
    // left for a select-all button to do.
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("selectionCount"))->text(),
              QStringLiteral("2 ") + ui.translated(QStringLiteral("Selected")));
    EXPECT_EQ(page->action(QStringLiteral("selectAll")), nullptr) << "gone once every listed peer is selected";
    EXPECT_EQ(page->action(QStringLiteral("addToFavorites")), nullptr) << "logged out";

    // The journal already holds the calls of the start and the load; only entries from here on
    // belong to the deletion.
    const std::size_t before = core::control::journal().size();
    // Runs the coroutine to its end, the reload included, so the calls can be compared as a
    // finished list.
    EXPECT_TRUE(await(page->deleteSelection()));
    std::vector<std::string> calls;
    const auto journal = core::control::journal();
    // Keeps the main_ calls other than option reads, which the views may make at any point. What
    // is left is compared in order: both removals come before the one reload.
    for (std::size_t i = before; i < journal.size(); ++i)
        if (journal[i].operation.rfind("main_", 0) == 0 && journal[i].operation != "main_get_local_option")
            calls.push_back(journal[i].operation + (journal[i].args.empty() ? "" : " " + journal[i].args[0].get<std::string>()));
    EXPECT_EQ(calls, (std::vector<std::string>{"main_remove_discovered 100000000", "main_remove_discovered 100000001",
                                               "main_load_lan_peers"}));
    EXPECT_FALSE(tabModel->multiSelectionMode());
    // Switching to a tab that has no list must clear the cached peers; otherwise the selection
    // button would still work on the Discovered ones.
    tabModel->setCurrentTab(PeerTabModel::kCustomRemoteTab);
    drainPosted();
    EXPECT_TRUE(tabModel->currentTabCachedPeers().empty()) << "a tab without a list keeps no peers";
    EXPECT_EQ(page->action(QStringLiteral("select")), nullptr);
    bool toasted = false;
    // Searches the whole window and not just the page, since the toast does not have to be a child
    // of the page.
    for (QLabel *label : window->findChildren<QLabel *>()) toasted |= label->text() == ui.translated(QStringLiteral("Successful"));
    EXPECT_TRUE(toasted);
}

TEST_F(PeerViewsTest, HidingEveryTabLeavesAnAreaWhoseSecondaryClickOpensTheMenu) {
    auto *page = show(new PeerTabPage(context, false, window.get()));
    // 0, 3 and 6 are the model's indexes of the three enabled tabs, not their places in the bar.
    for (const int index : {0, 3, 6}) tabModel->setTabVisible(index, false);
    ASSERT_EQ(page->content()->objectName(), QStringLiteral("emptyContent"));
    std::unique_ptr<QMenu> menu(page->visibleContextMenu(nullptr));
    // Hidden tabs stay listed, unchecked, or there would be no way to bring one back.
    ASSERT_EQ(menu->actions().size(), 3);
    for (QAction *entry : menu->actions()) EXPECT_FALSE(entry->isChecked());
    // Entry 1 is the Discovered tab, index 3. setChecked emits toggled but not triggered, so the
    // entry acts on its change of state.
    menu->actions()[1]->setChecked(true);
    EXPECT_EQ(tabModel->currentTab(), 3) << "showing the only tab makes it current";
}

// The address book as a view of its own: its tab is never enabled in the window.
class AddressBookViewTest : public PeerViewsTest {
protected:
    // Adds an address book model and a logged-in name to the context before a view is made. The
    // local window is the model's small set of links, here just the hub, and hides the fixture's
    // widget of the same name.
    AddressBookViewTest() {
        AbWindow window;
        window.hub = hub.get();
        ab = std::make_shared<AbModel>(window);
        context.ab = ab;
        userName.setValue(QStringLiteral("demo"));
    }
    // One shared book of the rule, current, with two tags.
    void sharedBook(int rule, const QString &owner = QStringLiteral("amy")) {
        // The owner differs from the logged-in "demo" by default, so the book is one that somebody
        // else shares, and the rule decides what may be done with it.
        AbWindow window;
        window.hub = hub.get();
        AbProfile profile;
        profile.guid = QStringLiteral("g1");
        profile.name = QStringLiteral("team");
        profile.owner = owner;
        profile.rule = rule;
        auto book = std::make_shared<Ab>(window, profile, false);
        book->tags.setValue({QStringLiteral("work"), QStringLiteral("home")});
        // The book goes in before its name is made current, so that the name has a book to be
        // found by.
        ab->addressBooks.setValue({{QStringLiteral("team"), book}});
        ab->currentName.setValue(QStringLiteral("team"));
    }
    QStringList menuTexts(AddressBookView &view) {
        // The menu is built without a parent and deleted here, once the texts have been copied.
        // Separators carry no text and are left out.
        std::unique_ptr<QMenu> menu(view.buildTagMenu(nullptr));
        QStringList texts;
        for (QAction *a : menu->actions())
            if (!a->isSeparator()) texts.append(a->text());
        return texts;
    }
    std::shared_ptr<AbModel> ab;
};

TEST_F(AddressBookViewTest, LoggedOutShowsOnlyTheLoginButton) {
    // Undoes the login of the fixture's constructor; the view has to be made after this.
    userName.setValue(QString());
    auto *view = show(new AddressBookView(context, window.get()));
    EXPECT_NE(view->findChild<QPushButton *>(QStringLiteral("login")), nullptr);
    EXPECT_EQ(view->peersView(), nullptr);
}

// Rule 1 allows reading alone, so the entries that write are missing; 2 and 3 offer them.
// Filtering changes the view and not the book, so it is offered under each of the three rules.
TEST_F(AddressBookViewTest, WriteActionsFollowTheShareRule) {
    const QString addId = ui.translated(QStringLiteral("Add ID"));
    const QString sync = ui.translated(QStringLiteral("Sync with recent sessions"));
    for (const int rule : {1, 2, 3}) {
        SCOPED_TRACE(rule);
        sharedBook(rule);
        // On the stack, so each view is gone before the next round puts in another book.
        AddressBookView view(context, window.get());
        const QStringList texts = menuTexts(view);
        EXPECT_EQ(texts.contains(addId), rule != 1);
        EXPECT_EQ(texts.contains(sync), rule != 1);
        EXPECT_EQ(texts.contains(ui.translated(QStringLiteral("ab_web_console_tip"))), rule != 1);
        EXPECT_TRUE(texts.contains(ui.translated(QStringLiteral("Filter by intersection"))));
        EXPECT_FALSE(texts.contains(ui.translated(QStringLiteral("Sort tags")))) << "only in legacy mode";
        // "Untagged" is not a tag of the book, so there is nothing to rename or delete and it has
        // no menu even when writing is allowed.
        for (AddressBookTag *chip : view.findChildren<AddressBookTag *>())
            EXPECT_EQ(chip->offersMenu(), rule != 1 && chip->name() != QStringLiteral("Untagged"));
        const QStringList chips = [&] {
            QStringList names;
            for (AddressBookTag *chip : view.findChildren<AddressBookTag *>()) names.append(chip->name());
            return names;
        }();
        // value(0) gives an empty text when there are no chips, so the check fails instead of
        // reading past the end.
        EXPECT_EQ(chips.value(0), QStringLiteral("Untagged")) << "the pseudo-tag comes first";
        EXPECT_NE(view.findChild<QWidget *>(QStringLiteral("permission")), nullptr);
    }
}

// In legacy mode there is one book without a share profile: nothing to choose between, no
// permission to show, and the tag sorting of its own comes back.
TEST_F(AddressBookViewTest, LegacyModeHasSortTagsAndNoChooserPermissionOrConsole) {
    ab->legacyMode.setValue(true);
    AbWindow window;
    window.hub = hub.get();
    ab->addressBooks.setValue({{kLegacyAbName, std::make_shared<LegacyAb>(window)}});
    ab->currentName.setValue(kLegacyAbName);
    // this-> is needed because the local AbWindow hides the fixture's widget.
    auto *view = show(new AddressBookView(context, this->window.get()));
    const QStringList texts = menuTexts(*view);
    EXPECT_TRUE(texts.contains(ui.translated(QStringLiteral("Sort tags"))));
    EXPECT_FALSE(texts.contains(ui.translated(QStringLiteral("ab_web_console_tip"))));
    EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("bookChooser")), nullptr);
    EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("permission")), nullptr);
}

TEST_F(AddressBookViewTest, SwitchesAreFixedByTheirOptionAndOffIsNoOrEmptyByClient) {
    sharedBook(2);
    core.fixedOptions.insert(kSortAbTagsOption, true);
    core.fixedOptions.insert(kFilterAbByIntersectionOption, false);
    for (const bool custom : {false, true}) {
        core.customClient = custom;
        // Made anew after the client kind has changed, and set in the context again, as the old
        // helpers are destroyed by the assignment.
        helpers = std::make_unique<CommonHelpers>(core, []() -> QCoro::Task<> { co_return; });
        context.helpers = helpers.get();
        // Starts as on in both rounds, so that the trigger below switches it off.
        core.localOptions.insert(kFilterAbByIntersectionOption, QStringLiteral("Y"));
        AddressBookView view(context, window.get());
        std::unique_ptr<QMenu> menu(view.buildTagMenu(nullptr));
        QAction *filter = nullptr;
        // Finds the entry by the option key kept as its data, which does not depend on the
        // language.
        for (QAction *a : menu->actions())
            if (a->data().toString() == kFilterAbByIntersectionOption) filter = a;
        ASSERT_NE(filter, nullptr);
        EXPECT_TRUE(filter->isEnabled());
        EXPECT_TRUE(filter->isChecked());
        filter->trigger();
        drainPosted();
        // Off is stored in two ways: a custom client writes "N", another one clears the option.
        // The reactive value is false in both cases.
        EXPECT_EQ(core.localOptions.value(kFilterAbByIntersectionOption), custom ? QStringLiteral("N") : QString());
        EXPECT_FALSE(ab->filterByIntersection.value());
    }
}

AddressBookTag *chipOf(QWidget &view, const QString &name) {
    for (AddressBookTag *chip : view.findChildren<AddressBookTag *>())
        if (chip->name() == name) return chip;
    return nullptr;
}

// A press held for kLongPressMs opens the menu, and the release that follows must not select the
// tag as a tap would. The clock is moved to one millisecond before the limit and then onto it, to
// fix the exact moment.
TEST_F(AddressBookViewTest, ATagChipsLongPressOpensItsMenuWherePressedAndIsNoTap) {
    sharedBook(2);
    auto *view = show(new AddressBookView(context, window.get()));
    AddressBookTag *work = chipOf(*view, QStringLiteral("work"));
    ASSERT_NE(work, nullptr);
    const QPoint at(4, 3);
    QTest::mousePress(work, Qt::LeftButton, {}, at);
    timers.advance(peer_card::kLongPressMs - 1);
    EXPECT_EQ(work->findChild<QMenu *>(), nullptr) << "not yet a long press";
    timers.advance(1);
    QMenu *menu = work->findChild<QMenu *>();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    // The menu opens at the point of the press, (4, 3) in the chip, mapped to the screen.
    EXPECT_EQ(menu->pos(), work->mapToGlobal(at)) << "at the remembered pointer position";
    QTest::mouseRelease(work, Qt::LeftButton, {}, at);
    EXPECT_TRUE(ab->current().selectedTags.value().isEmpty()) << "the release after a long press is no tap";
    // Closes the menu and runs what that posted, so that the next press starts with no menu open.
    menu->close();
    deliverPosted();

    // A short press is a tap; "Untagged" never has a menu, so its long press is a tap too.
    QTest::mouseClick(work, Qt::LeftButton, {}, at);
    EXPECT_EQ(ab->current().selectedTags.value(), QStringList{QStringLiteral("work")});
    AddressBookTag *untagged = chipOf(*view, kUntagged);
    ASSERT_NE(untagged, nullptr);
    QTest::mousePress(untagged, Qt::LeftButton, {}, at);
    // The full time passes without a menu, because this chip offers none. The press then stays an
    // ordinary one, and its release selects the tag.
    timers.advance(peer_card::kLongPressMs);
    EXPECT_EQ(untagged->findChild<QMenu *>(), nullptr);
    QTest::mouseRelease(untagged, Qt::LeftButton, {}, at);
    EXPECT_TRUE(ab->current().selectedTags.value().contains(kUntagged));
}

TEST_F(AddressBookViewTest, TheBookChoosersSearchKeepsBooksWhoseOwnNamesHoldTheText) {
    AbWindow books;
    books.hub = hub.get();
    AddressBooks all;
    // Added in an order that is neither sorted nor has the personal book first, so the order shown
    // is the chooser's own work.
    for (const QString &name : {QStringLiteral("team"), QStringLiteral("Alpha"), QStringLiteral("beta")}) {
        AbProfile profile;
        profile.guid = name;
        profile.name = name;
        profile.rule = 2;
        all.emplace_back(name, std::make_shared<Ab>(books, profile, false));
    }
    all.emplace_back(kPersonalAbName, std::make_shared<Ab>(books, AbProfile{}, true));
    // Marks the books as loaded, as a finished pull would, since none is made here.
    for (auto &[name, book] : all) book->initialized = true;
    ab->addressBooks.setValue(all);
    ab->currentName.setValue(QStringLiteral("team"));
    auto *view = show(new AddressBookView(context, window.get()));
    auto *chooser = view->findChild<AddressBookChooser *>();
    ASSERT_NE(chooser, nullptr);
    chooser->click();
    ASSERT_NE(chooser->list(), nullptr);
    EXPECT_TRUE(chooser->list()->isVisible());
    EXPECT_EQ(chooser->searchField()->placeholderText(), ui.translated(QStringLiteral("Search")));
    // After the personal book the names follow the alphabet without regard to case.
    EXPECT_EQ(chooser->shownNames(), (QStringList{kPersonalAbName, "Alpha", "beta", "team"})) << "the personal book first";
    // The search looks for the text anywhere in a book's name and ignores case: "te" is found in
    // team but not in beta, and "a" is in all four names.
    struct Case {
        const char *search;
        QStringList shown;
    } cases[] = {
        {"BOOK", {kPersonalAbName}},  // the untranslated name, whatever the case
        {"te", {"team"}},
        {"a", {kPersonalAbName, "Alpha", "beta", "team"}},
        {"zz", {}},
        {"", {kPersonalAbName, "Alpha", "beta", "team"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.search);
        chooser->searchField()->setText(QString::fromUtf8(c.search));
        EXPECT_EQ(chooser->shownNames(), c.shown);
    }
    // The last row left the field empty, so these keys make "alp", which only Alpha matches, and
    // Return takes that one.
    QTest::keyClicks(chooser->searchField(), QStringLiteral("alp"));
    QTest::keyClick(chooser->searchField(), Qt::Key_Return);
    drainPosted();
    EXPECT_EQ(ab->currentName.value(), QStringLiteral("Alpha"));
    EXPECT_EQ(localOptions.value(QStringLiteral("current-ab-name")), QStringLiteral("Alpha"));

    // With the option fixed the choice is not the user's, so the helpers are made again to see it
    // and a second view is built on them.
    core.fixedOptions.insert(QStringLiteral("current-ab-name"), true);
    helpers = std::make_unique<CommonHelpers>(core, []() -> QCoro::Task<> { co_return; });
    context.helpers = helpers.get();
    AddressBookView fixed(context, window.get());
    ASSERT_NE(fixed.findChild<AddressBookChooser *>(), nullptr) << "shown";
    EXPECT_FALSE(fixed.findChild<AddressBookChooser *>()->isEnabled()) << "but it cannot change";
}

// The rows list device groups first, then users, and mark the user whose name is the logged-in
// one. A tap chooses a row, and a second tap on the same row clears the choice.
TEST_F(PeerViewsTest, AccessibleDevicesMarkTheUserAndATapOnTheChoiceUndoesIt) {
    AbWindow groupWindow;
    groupWindow.hub = hub.get();
    context.group = std::make_shared<GroupModel>(groupWindow);
    GroupModel &group = *context.group;
    group.deviceGroups.setValue({QStringLiteral("Lab")});
    group.users.setValue({AccessibleUser{QStringLiteral("demo"), {}}, AccessibleUser{QStringLiteral("amy"), {}}});
    userName.setValue(QStringLiteral("demo"));
    auto *view = show(new MyGroupView(context, window.get()));
    EXPECT_EQ(view->rowNames(), (QStringList{"Lab", "demo", "amy"})) << "device groups before users";
    EXPECT_EQ(view->findChildren<QLabel *>(QStringLiteral("me")).size(), 1);
    view->tapRow(QStringLiteral("amy"), false);
    EXPECT_EQ(group.selectedAccessibleItemName.value(), QStringLiteral("amy"));
    view->tapRow(QStringLiteral("amy"), false);
    EXPECT_TRUE(group.selectedAccessibleItemName.value().isEmpty());
    // Unlike the filter of the devices, which minds case, the search over the rows finds amy with
    // "AM".
    group.searchAccessibleItemNameText.setValue(QStringLiteral("AM"));
    EXPECT_EQ(view->rowNames(), (QStringList{"amy"})) << "the list's search ignores case";
}

TEST_F(PeerViewsTest, InMultiSelectionADoubleClickTogglesTwiceAndDoesNotConnect) {
    int connects = 0;
    // Replaced before the card is made; the counter tells whether a double click was taken as a
    // connect.
    context.connect = [&connects](const Peer &, PeerTabIndex) { ++connects; };
    auto *card = show(new PeerCard(context, peerOf(QStringLiteral("7")), PeerTabIndex::lan, window.get()));
    QTest::mouseDClick(card, Qt::LeftButton);
    EXPECT_EQ(connects, 1);
    // The selection works on the tab's cached peers, so the card's peer has to be among them
    // before the mode is switched on.
    tabModel->setCurrentTabCachedPeers({*peerOf(QStringLiteral("7"))});
    drainPosted();
    tabModel->setMultiSelectionMode(true);
    // Qt sends press, release, double click, release: two taps.
    QTest::mouseClick(card, Qt::LeftButton);
    EXPECT_TRUE(tabModel->isPeerSelected(QStringLiteral("7")));
    // The peer is selected at this point; two taps take it out and put it back, so it ends as it
    // began.
    QTest::mouseDClick(card, Qt::LeftButton);
    EXPECT_EQ(connects, 1) << "no connect in multi-selection";
    EXPECT_TRUE(tabModel->isPeerSelected(QStringLiteral("7"))) << "toggled twice";
    // A long press toggles once: its release is no tap.
    QTest::mousePress(card, Qt::LeftButton);
    // The long press takes effect while the button is still down and unselects the peer. If the
    // release counted as a tap, it would be selected again below.
    timers.advance(peer_card::kLongPressMs);
    EXPECT_FALSE(tabModel->isPeerSelected(QStringLiteral("7")));
    QTest::mouseRelease(card, Qt::LeftButton);
    EXPECT_FALSE(tabModel->isPeerSelected(QStringLiteral("7")));
    tabModel->setShiftDown(true);
    QLabel *box = card->findChild<QLabel *>(QStringLiteral("selectionBox"));
    ASSERT_NE(box, nullptr);
    // The anchor is the card from which a Shift click would extend the range, so it is marked
    // while the key is down.
    EXPECT_TRUE(box->property("anchor").toBool()) << "the last clicked card is framed while Shift is held";
}

// A tap turns the icon once, and so does the start of a load. As long as loading lasts, each
// finished turn adds another, so the count goes 1, 2, 3, 4 and stays there once loading has ended.
TEST_F(PeerViewsTest, RefreshTurnsOnATapAndWhenLoadingStarts) {
    // Declared before the widget that keeps a pointer to it, so it is destroyed after it.
    ReactiveBool loading{false};
    int taps = 0;
    RefreshWidget refresh(&loading, [&taps] { ++taps; }, window.get());
    refresh.show();
    QTest::mouseClick(&refresh, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(refresh.turns(), 1);
    loading.setValue(true);
    EXPECT_EQ(refresh.turns(), 2) << "a load that starts turns it once more";
    // Each turn that ends while loading lasts adds one more; the turn in which loading
    // ended is the last.
    const auto endTurn = [&refresh] {
        auto *spin = refresh.findChild<QVariantAnimation *>();
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->duration(), RefreshWidget::kTurnMs);
        // Setting the time to the full duration finishes the animation at once, with no real
        // waiting.
        spin->setCurrentTime(spin->duration());
    };
    endTurn();
    EXPECT_EQ(refresh.turns(), 3);
    endTurn();
    EXPECT_EQ(refresh.turns(), 4);
    // Loading ends in the middle of the fourth turn; that turn runs out and no fifth is added.
    loading.setValue(false);
    endTurn();
    EXPECT_EQ(refresh.turns(), 4);
}

TEST_F(PeerViewsTest, ClosingTheSearchBarClearsTheSearch) {
    PeerSearchBar bar(context, window.get());
    bar.show();
    bar.openButton()->click();
    ASSERT_TRUE(bar.expanded());
    QTest::keyClicks(bar.field(), QStringLiteral("lab "));
    // The space is kept here because the text must stay as typed; matchPeers trims it when it
    // searches.
    EXPECT_EQ(shared.peerSearchText.value(), QStringLiteral("lab ")) << "untrimmed here";
    bar.closeButton()->click();
    EXPECT_FALSE(bar.expanded());
    // The shared text has to be cleared along with the field, or the list would stay filtered with
    // no search bar to show why.
    EXPECT_TRUE(shared.peerSearchText.value().isEmpty());
    EXPECT_TRUE(bar.field()->text().isEmpty());
}

}  // namespace

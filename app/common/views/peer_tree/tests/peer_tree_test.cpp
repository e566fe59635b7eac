// The peer tree view against the core stand-in and the local account server: IDs grouped
// as everywhere, the devices and recent sessions of the logged-in account only, and the
// memo saved once 700 ms after typing stops (on the injected clock), never for an
// account that has gone.
#include "app/account/account_requests_of_user.h"
#include "app/utils/id_formatter.h"
#include "app/common/theme.h"
#include "app/common/views/page_storage.h"
#include "app/common/views/peer_menu/peer_card_menu.h"
#include "app/common/views/peer_tree/peer_list_views.h"
#include "app/common/views/peer_tree/peer_tree_view.h"
#include "app/test_support/account_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

constexpr const char *kMemoPath = "/api/device/memo";
constexpr const char *kListPath = "/api/device/list";
// Must stay well below kMemoSaveDelayMs: type() moves the clock by this after each key, the last
// one included, and the tests count on the save still being pending when it returns.
constexpr int kKeyGapMs = 100;
// More than two batches (2 x 200 = 400), so the second batch is a full one and there are still
// rows left to build after it.
constexpr int kLongList = 450;

class PeerTree : public AccountFixture {
protected:
    static json scenario() {
        json s = AccountFixture::defaultScenario();
        // The alias carries markup so that a label reading it as rich text is noticed. The memo
        // starts as "old" because typed text is appended to it: "old" and "abcde" give "oldabcde".
        // The second device has no alias, which makes its host name the one to show.
        s["registered_devices"] = {{"demo", json::array({{{"remote_id", "123456789"}, {"alias", "<b>office</b>"}, {"memo", "old"}},
                                                         {{"remote_id", "234567891"}, {"hostname", "alpha"}}})}};
        // The session's ID is not among the registered devices, so its memo "render" can come from
        // nowhere but the session itself.
        s["recent_sessions"] = {{"demo", json::array({{{"id", "345678912"}, {"hostname", "studio"}, {"memo", "render"},
                                                       {"conn_start", "09:12"}, {"duration", "1h"}}})}};
        return s;
    }

    // Both services share one set of account requests, which refers to the user model through a
    // QPointer. The user model therefore has to be made first.
    PeerTree() : AccountFixture(scenario()) {
        user = makeModel(true);
        account = std::make_shared<UserAccountRequests>(net, QPointer<UserModel>(user.get()));
        devices = std::make_unique<DeviceRegisterService>(account);
        recent = std::make_unique<RecentSessionService>(account);
    }

    // The window is filled with plain pointers to members of the fixture and with a lambda that
    // holds `this`, so a view made from it must end before the fixture does. The tests keep their
    // views as locals of the test body for that reason.
    PeerTreeWindow treeWindow() {
        PeerTreeWindow w;
        w.hub = hub.get();
        w.timers = &timers;
        w.user = user.get();
        w.devices = devices.get();
        w.recentSessions = recent.get();
        w.toast = [this](const QString &t) { toasts.append(t); };
        // The test passes the address of an empty function; that it is set once a view is open
        // shows that the view's side filled it in.
        w.reloadMyDevicesHook = &hook;
        w.pageStorage = &storage;
        return w;
    }
    void logInDemo() { logIn(*user, QStringLiteral("demo"), QStringLiteral("pw-demo-7731")); }
    // The view has two owners, the returned pointer and its Qt parent. That works as long as the
    // pointer deletes it before the window goes: a widget deleted first takes itself out of its
    // parent's children.
    std::unique_ptr<PeerTreeView> openView(PeerTreeWindow w, PeerMenuServices *menus = nullptr) {
        auto view = std::make_unique<PeerTreeView>(std::move(w), menus, window.get());
        view->resize(900, 600);
        view->show();
        return view;
    }
    std::unique_ptr<PeerTreeView> openView(PeerMenuServices *menus = nullptr) { return openView(treeWindow(), menus); }
    // Returns a copy, so the result stays valid when the model's list is replaced. An unknown ID
    // records a failure without ending the test, which then goes on with an empty Peer.
    Peer device(PeerTreeView &view, const char *id) {
        for (const Peer &p : view.model().myDevices())
            if (p.id == QLatin1String(id)) return p;
        ADD_FAILURE() << "no device " << id;
        return {};
    }
    // Enters the text key by key, each one a change of its own followed by kKeyGapMs on the
    // injected clock. The editor is looked up once, so it must not be replaced between two keys.
    // The ASSERT leaves this helper but not the calling test.
    void type(PeerTreeView &view, const QString &text) {
        auto *memo = view.findChild<QPlainTextEdit *>(QStringLiteral("memo"));
        ASSERT_TRUE(memo);
        for (const QChar c : text) {
            // A new editor has its cursor at the start, where the text would land before the
            // existing memo.
            memo->moveCursor(QTextCursor::End);
            memo->insertPlainText(QString(c));
            timers.advance(kKeyGapMs);
        }
    }

    // Members are destroyed in reverse order: the two services go before the account requests they
    // share, and the user model goes after these.
    std::unique_ptr<UserModel> user;
    std::shared_ptr<UserAccountRequests> account;
    std::unique_ptr<DeviceRegisterService> devices;
    std::unique_ptr<RecentSessionService> recent;
    // More favourites than the list builds rows for at first.
    void loadFavourites(int count) {
        QStringList ids;
        // Nine digits each, from 100000000 to 100000449 for kLongList; none of them is an ID of
        // the scenario, so a row's ID tells which list it came from.
        for (int i = 0; i < count; ++i) ids.append(QString::number(100000000 + i));
        loadFavourites(ids);
    }
    // The list arrives as an event through the hub, so a test creates its Peers object for
    // "load_fav_peers" before calling this.
    void loadFavourites(const QStringList &ids) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const QString &id : ids) {
            Peer p;
            p.id = id;
            list.push_back(p.toJson());
        }
        // The peers travel as JSON text inside the event, not as a nested array, hence dump().
        ASSERT_TRUE(await(hub->tryHandle({{"name", "load_fav_peers"}, {"peers", list.dump()}})).has_value());
    }
    // Finds a row by the end of its key. The colon is part of the match so that a short ID does
    // not hit a longer one: "234" would otherwise match a key ending in ":1234". Returns null
    // without a match. The pointer is good until the next rebuild replaces the rows.
    PeerListRow *rowOf(PeerTreeView &view, const char *id) {
        for (PeerListRow *r : view.findChildren<PeerListRow *>())
            if (r->property("key").toString().endsWith(QLatin1Char(':') + QLatin1String(id))) return r;
        return nullptr;
    }

    std::function<void()> hook;
    PageStorage storage;
};

TEST_F(PeerTree, IdsAreGroupedInThreesFromTheirStart) {
    // Declared before the view, because the view's favoritePeers lambda refers to it and must not
    // outlive it.
    Peers favourites(*hub, nullptr, QStringLiteral("load_fav_peers"), QStringLiteral("fav peer"));
    loadFavourites(QStringList{QStringLiteral("123"), QStringLiteral("1234"), QStringLiteral("12345678")});
    logInDemo();
    PeerTreeWindow w = treeWindow();
    w.favoritePeers = [&favourites] { return &favourites; };
    const auto opened = openView(std::move(w));
    PeerTreeView &view = *opened;
    // The IDs checked below come from three lists. The favourites are there already, while the
    // devices and the sessions are still being fetched.
    ASSERT_TRUE(settle([&] { return view.model().myDevicesLoaded() && view.model().recentSessionsLoaded(); }));
    struct Case {
        const char *id;
        const char *shown;
    };
    // The tree cuts from the start, unlike the ID field's grouping from the right.
    const Case cases[] = {{"123", "123"}, {"1234", "123 4"}, {"12345678", "123 456 78"}, {"123456789", "123 456 789"},
                          {"345678912", "345 678 912"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        PeerListRow *row = rowOf(view, c.id);
        ASSERT_TRUE(row);
        auto *id = row->findChild<QLabel *>(QStringLiteral("id"));
        ASSERT_TRUE(id);
        EXPECT_EQ(id->text(), QString::fromLatin1(c.shown));
    }
    // The detail label exists only for a selected device, so it is looked up after the selection.
    view.model().selectPeer(device(view, "123456789"), TreeViewPeerType::mydevices);
    auto *detail = view.findChild<QLabel *>(QStringLiteral("info-Velto ID"));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->text(), QStringLiteral("123 456 789")) << "the detail panel groups it alike";
    EXPECT_EQ(formatPeerId(QString()), QString());
    EXPECT_EQ(formatPeerId(QStringLiteral("1234")), QStringLiteral("123 4"));
}

TEST_F(PeerTree, ShowsTheAccountsDevicesAndSessionsAsPlainText) {
    logInDemo();
    auto view = openView();
    ASSERT_TRUE(settle([&] { return view->model().myDevicesLoaded() && view->model().recentSessionsLoaded(); }));
    ASSERT_EQ(view->model().myDevices().size(), 2u);
    // The alias starts with "<" (0x3C), which sorts before the "a" (0x61) of "alpha".
    EXPECT_EQ(view->model().myDevices()[0].id, QStringLiteral("123456789")) << "sorted by display name";
    EXPECT_EQ(view->model().myDevices()[1].alias, QStringLiteral("alpha")) << "no alias: the host name";
    ASSERT_TRUE(static_cast<bool>(hook)) << "the removal of a device can reload the list";
    bool shownPlain = false;
    // The flag stays false if no label shows the alias, so a missing label fails too. A tooltip
    // has no text format to set: Qt guesses rich text from the content, which is why the escaped
    // form is expected there.
    for (QLabel *label : view->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("<b>office</b>"))
            shownPlain = label->textFormat() == Qt::PlainText && label->toolTip().contains(QStringLiteral("&lt;b&gt;office"));
    EXPECT_TRUE(shownPlain) << "a server's alias is never rich text, nor in its tooltip";

    // A click rebuilds the list under the clicked row and header.
    PeerListRow *row = nullptr;
    for (PeerListRow *r : view->findChildren<PeerListRow *>())
        if (r->property("key").toString().endsWith(QStringLiteral(":234567891"))) row = r;
    ASSERT_TRUE(row);
    // From here on `row` may be gone, as the click rebuilds the list. What follows is looked up
    // anew for the same reason, the header again after its own click.
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(view->model().selectedPeerId(), QStringLiteral("234567891"));
    EXPECT_TRUE(view->findChild<QWidget *>(QStringLiteral("detailPanel")));
    auto *header = view->findChild<QAbstractButton *>(QStringLiteral("header-mydevices"));
    ASSERT_TRUE(header);
    header->click();
    EXPECT_FALSE(view->model().expanded(QStringLiteral("mydevices")));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->findChildren<PeerListSection *>().size(), 4) << "one section per category";
    // The section is reached through its header, whose parent it is.
    auto *devices = qobject_cast<PeerListSection *>(view->findChild<QWidget *>(QStringLiteral("header-mydevices"))->parentWidget());
    ASSERT_TRUE(devices);
    EXPECT_FALSE(devices->expanded());
    EXPECT_EQ(devices->shownItems(), 0) << "a collapsed section is its header alone";

    view->model().selectSession(view->model().recentSessions()[0]);
    auto *memo = view->findChild<QPlainTextEdit *>(QStringLiteral("memo"));
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("render")) << "a session in no list brings its own memo";
    EXPECT_TRUE(view->findChild<QLabel *>(QStringLiteral("info-세션 시간")));
}

TEST_F(PeerTree, FiveKeysWithin700MsSendOneMemoWithTheWholeText) {
    logInDemo();
    auto view = openView();
    ASSERT_TRUE(settle([&] { return view->model().myDevicesLoaded(); }));
    // The panel and its memo editor belong to the selection, so a device has to be selected before
    // type() can find the editor.
    view->model().selectPeer(device(*view, "123456789"), TreeViewPeerType::mydevices);
    type(*view, QStringLiteral("abcde"));
    EXPECT_EQ(server->count("POST", kMemoPath), 0) << "still typing";
    // The keys fall at 0, 100, 200, 300 and 400 ms and the clock stands at 500. The save is due
    // 700 ms after the last key, at 1100, and this step moves the clock to 1200.
    timers.advance(kMemoSaveDelayMs);
    ASSERT_TRUE(settle([&] { return server->count("POST", kMemoPath) == 1; }));
    // Reads the memo back from the account server instead of the model, which would show the typed
    // text even if nothing had been stored. The first entry is 123456789, as in the scenario.
    const auto list = await(devices->getRegisteredDevices(localOption(QStringLiteral("access_token")), serverUrl, QStringLiteral("101")));
    EXPECT_EQ(list.devices[0].memo, QStringLiteral("oldabcde"));
    timers.advance(kMemoSaveDelayMs * 2);
    EXPECT_EQ(server->count("POST", kMemoPath), 1) << "one request for the burst";

    // Another device tapped while a memo is pending: that memo goes at once.
    type(*view, QStringLiteral("f"));
    // Only 100 of the 700 ms have passed since the key, and the test does not move the clock
    // again, so the second request must come from the change of selection.
    view->model().selectPeer(device(*view, "234567891"), TreeViewPeerType::mydevices);
    ASSERT_TRUE(settle([&] { return server->count("POST", kMemoPath) == 2; }));
    EXPECT_EQ(view->model().memoPeerId(), QStringLiteral("234567891"));
}

// The view (and its model) ends during each wait of a memo's save: a tab changed within
// 700 ms of typing still saves what was typed, and nothing of the model is read after it.
TEST_F(PeerTree, AMemoSaveOutlivesTheViewThatEndsDuringItsWaits) {
    struct Case {
        const char *wait;
        bool holdTheSave;  // the view ends while the server holds the save, not before it is sent
    };
    const Case cases[] = {{"the core's API server address, right after the flush at disposal", false},
                          {"the server's answer to the save", true}};
    logInDemo();
    // The server counts requests over the whole test, so each case expects one more than the cases
    // before it.
    int saves = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wait);
        // Scripted before the typing, so that the save finds the hold in place when it is sent.
        if (c.holdTheSave) server->script({.method = "POST", .path = kMemoPath, .hold = true});
        auto view = openView();
        ASSERT_TRUE(settle([&] { return view->model().myDevicesLoaded(); }));
        view->model().selectPeer(device(*view, "123456789"), TreeViewPeerType::mydevices);
        type(*view, QStringLiteral("x"));
        if (c.holdTheSave) {
            timers.advance(kMemoSaveDelayMs);
            // The save is now at the server with its answer outstanding, so the view ends exactly
            // in that wait.
            ASSERT_TRUE(settle([&] { return server->held(kMemoPath) == 1; }));
            view.reset();
            server->release(kMemoPath);
            ASSERT_TRUE(settle([&] { return server->held(kMemoPath) == 0; }));
        } else {
            view.reset();  // the pending memo is flushed as the model goes
        }
        ASSERT_TRUE(settle([&] { return server->count("POST", kMemoPath) == saves + 1; }));
        ++saves;
        // Gives the code that follows the answer a chance to run while the model is already gone;
        // a read of the model there would happen in these rounds.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
}

TEST_F(PeerTree, APendingMemoIsNotSentAfterALogout) {
    logInDemo();
    auto view = openView();
    ASSERT_TRUE(settle([&] { return view->model().myDevicesLoaded(); }));
    view->model().selectPeer(device(*view, "123456789"), TreeViewPeerType::mydevices);
    type(*view, QStringLiteral("x"));
    await(user->logOut());
    // One key took 100 ms, so 600 ms were left at the logout. Twice the delay is far beyond that:
    // a timer that survived the logout would have fired.
    timers.advance(kMemoSaveDelayMs * 2);
    ASSERT_TRUE(settle([&] { return view->model().myDevices().empty(); }));
    EXPECT_EQ(server->count("POST", kMemoPath), 0);
    EXPECT_TRUE(view->model().memoOverrides().isEmpty());
    EXPECT_FALSE(view->model().selectedPeerId().has_value());
}

TEST_F(PeerTree, ALateReplyForAnAccountThatWentChangesNothing) {
    logInDemo();
    // The held answer names a device, 999, that the scenario does not have, so it could only show
    // up in the list through this late reply.
    server->script({.method = "GET", .path = kListPath, .body = {{"success", true}, {"data", json::array({{{"remote_id", "999"}}})}},
                    .hold = true});
    auto view = openView();
    // The request must be on its way before the logout, or there would be no late reply to ignore.
    ASSERT_TRUE(settle([&] { return server->held(kListPath) == 1; }));
    await(user->logOut());
    server->release(kListPath);
    ASSERT_TRUE(settle([&] { return server->held(kListPath) == 0; }));
    // There is no event to wait for when nothing should happen, so a fixed number of rounds gives
    // the released reply time to arrive.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(view->model().myDevices().empty());
    // The late reply must not even mark the list as loaded, or the next account would seem to have
    // an empty list.
    EXPECT_FALSE(view->model().myDevicesLoaded());
}

TEST_F(PeerTree, AFailedMemoSaveIsToldToTheUser) {
    logInDemo();
    auto view = openView();
    ASSERT_TRUE(settle([&] { return view->model().myDevicesLoaded(); }));
    // Scripted for the memo path alone; the device list has already been loaded normally.
    server->script({.method = "POST", .path = kMemoPath, .status = 500});
    view->model().selectPeer(device(*view, "123456789"), TreeViewPeerType::mydevices);
    type(*view, QStringLiteral("y"));
    view->model().clearPeerSelection();  // closing the panel sends at once
    // The message gets here through the toast callback of treeWindow(), which appends to `toasts`.
    ASSERT_TRUE(settle([&] { return toasts.contains(kMemoSaveFailedToast); }));
    EXPECT_EQ(view->model().memoOverrides().value(QStringLiteral("123456789")), QStringLiteral("oldy")) << "the text stays";
}

TEST_F(PeerTree, ARowsSecondaryTapOpensTheCardMenuOfItsList) {
    logInDemo();
    // The view keeps a plain pointer to this, so it is declared before the view and destroyed
    // after it.
    PeerMenuServices menus;
    menus.core = &hub->ffiBind();
    menus.userName = [this] { return user->accountName.value(); };
    auto view = openView(&menus);
    ASSERT_TRUE(settle([&] { return view->model().myDevicesLoaded(); }));
    PeerListRow *row = nullptr;
    for (PeerListRow *r : view->findChildren<PeerListRow *>())
        if (r->property("key").toString().endsWith(QStringLiteral(":123456789"))) row = r;
    ASSERT_TRUE(row);
    // The event is sent straight to the row. Its global position is worked out from the same local
    // point, as the menu is placed by global coordinates.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(row, &click);
    QMenu *menu = nullptr;
    // The menu need not exist as soon as the event returns, so the condition looks for it again on
    // each try and keeps the pointer it finds.
    ASSERT_TRUE(settle([&] { return (menu = view->findChild<QMenu *>(QStringLiteral("peerCardMenu"))) != nullptr; }));
    const QList<QAction *> actions = menu->actions();
    ASSERT_FALSE(actions.isEmpty());
    // The first entry shows which device the menu is for, the last one which list it was opened
    // from.
    EXPECT_EQ(actions.first()->text(), QStringLiteral("Connect 123456789"));
    EXPECT_EQ(actions.last()->text(), QStringLiteral("Delete from my devices")) << "a my-devices card's menu";
    menu->close();

    await(user->logOut());
    ASSERT_TRUE(settle([&] { return view->model().myDevices().empty(); }));
    auto *login = view->findChild<QWidget *>(QStringLiteral("login"));
    ASSERT_TRUE(login);
    // isVisibleTo() asks whether the page would show if the view did, so the answer does not
    // depend on the fixture's window being on screen.
    EXPECT_TRUE(login->isVisibleTo(view.get())) << "logged out: the login request replaces the list";
}

TEST_F(PeerTree, TheTenSecondQueryWaitsWhileTheViewIsHidden) {
    logInDemo();
    auto view = openView();
    ASSERT_TRUE(settle([&] { return view->model().myDevicesLoaded() && view->model().recentSessionsLoaded(); }));
    timers.advance(kTreeOnlineQueryMs);
    // A count is kept instead of a fixed number, since the checks below only compare against what
    // had been asked by this point.
    const auto shown = calls("query_onlines").size();
    EXPECT_GT(shown, 0u);
    view->hide();
    // Three whole periods, so that a query merely put off by one period would still be caught.
    timers.advance(3 * kTreeOnlineQueryMs);
    EXPECT_EQ(calls("query_onlines").size(), shown) << "nothing asked while hidden";
    view->show();
    timers.advance(kTreeOnlineQueryMs);
    EXPECT_GT(calls("query_onlines").size(), shown) << "shown again, it asks again";
}

TEST_F(PeerTree, ALongListBuildsItsRowsAsItScrolls) {
    Peers favourites(*hub, nullptr, QStringLiteral("load_fav_peers"), QStringLiteral("fav peer"));
    loadFavourites(kLongList);
    ASSERT_EQ(favourites.peers().size(), std::size_t(kLongList));
    logInDemo();
    PeerTreeWindow w = treeWindow();
    w.favoritePeers = [&favourites] { return &favourites; };
    PeerTreeView view(std::move(w), nullptr, window.get());
    view.resize(900, 600);
    view.show();
    // A widget dropped with deleteLater() remains a child until its deferred delete is delivered.
    // Delivering those first keeps replaced rows out of the count, which the exact comparisons
    // below need.
    const auto rows = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return view.findChildren<PeerListRow *>().size();
    };
    ASSERT_TRUE(settle([&] { return view.model().myDevicesLoaded() && view.model().recentSessionsLoaded(); }));
    // The limit holds for the list as a whole, not per section: the 450 favourites, two devices
    // and one session share the first 200 rows.
    EXPECT_EQ(rows(), kTreeRowBatch);
    QScrollBar *bar = view.findChild<QScrollArea *>(QStringLiteral("peer-tree-list"))->verticalScrollBar();
    // Until the layout has run the maximum is 0, and a jump to the end would not move the list.
    ASSERT_TRUE(settle([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum());
    // The next batch is built after the current event, so the count has to be awaited. It grows by
    // one batch, to 400, and not to the full list.
    ASSERT_TRUE(settle([&] { return rows() == 2 * kTreeRowBatch; }));
}

// Checks the colour choice alone, without widgets. A bar of 0x00000000 is fully transparent, so no
// bar is seen without hover. Hover mixes per channel: for red on white, 255 - 0.1 x (255 - 30) =
// 232.5, expected as 0xE9 (233).
TEST(PeerListRowColors, FollowTheThemeSelectionOwnDeviceAndHover) {
    struct Case {
        bool dark, selected, own, hovered;
        QRgb background, bar;
    } cases[] = {
        {false, false, false, false, 0xFFFFFFFF, 0x00000000},  // plain: white
        {false, true, true, false, 0xFFE3F2FD, 0x00000000},    // selected wins over own device: blue 50
        {false, false, true, false, 0xFFE8F5E9, 0x00000000},   // own device: green 50
        {true, false, false, false, 0xFF212121, 0x00000000},   // grey 900
        {true, true, false, false, 0xFF0D47A1, 0x00000000},    // blue 900
        {true, false, true, false, 0xFF2D4A3D, 0x00000000},
        // Hover: blue 600 at 10 % over the background, light blue 300 at 20 % in the dark.
        {false, false, false, true, 0xFFE9F3FC, 0xFF1E88E5},
        {false, true, false, true, 0xFFCFE7FB, 0xFF1E88E5},
        {true, false, false, true, 0xFF2A414C, 0xFF4FC3F7},
        {true, false, true, true, 0xFF346262, 0xFF4FC3F7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dark << c.selected << c.own << c.hovered);
        const PeerListRowColors colors = peerListRowColors(c.dark, c.selected, c.own, c.hovered);
        EXPECT_EQ(colors.background.rgba(), c.background) << std::hex << colors.background.rgba();
        EXPECT_EQ(colors.bar.rgba(), c.bar) << std::hex << colors.bar.rgba();
    }
}

// The rows paint the theme they sit in: a selected row, this device's row, and the hover
// bar on the left edge.
TEST_F(PeerTree, RowsPaintTheirThemesColoursAndTheHoverBar) {
    logInDemo();
    for (const bool darkTheme : {false, true}) {
        SCOPED_TRACE(darkTheme);
        // Set on the parent before the view is made, so the view and its rows inherit the palette
        // from it.
        window->setPalette((darkTheme ? MyTheme::darkTheme() : MyTheme::lightTheme()).palette);
        PeerTreeWindow w = treeWindow();
        // Given with spaces, as IDs are displayed, while the device list holds "123456789"; the
        // row must be recognised as this device all the same.
        w.ownId = [] { return QStringLiteral("123 456 789"); };
        PeerTreeView view(std::move(w), nullptr, window.get());
        view.resize(900, 600);
        view.show();
        ASSERT_TRUE(settle([&] { return view.model().myDevicesLoaded(); }));
        PeerListRow *row = rowOf(view, "234567891");
        ASSERT_TRUE(row);
        QTest::mouseClick(row, Qt::LeftButton);
        // The click replaced the rows. Without this the lookups below could return an old row that
        // still awaits its deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PeerListRow *selected = rowOf(view, "234567891");
        PeerListRow *own = rowOf(view, "123456789");
        ASSERT_TRUE(selected && own);
        EXPECT_TRUE(selected->selected());
        // grab() renders the row by itself into an image, so the check does not depend on the
        // window being visible or uncovered.
        const auto painted = [](PeerListRow *r, QPoint at) { return r->grab().toImage().pixelColor(at).rgb(); };
        // Sampled one pixel below the top edge, at half the width, to hit the background and not
        // the row's content.
        EXPECT_EQ(painted(selected, {selected->width() / 2, 1}), peerListRowColors(darkTheme, true, false, false).background.rgb());
        EXPECT_EQ(painted(own, {own->width() / 2, 1}), peerListRowColors(darkTheme, false, true, false).background.rgb());
        // No real pointer moves in the test, so the enter event is made by hand.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(own, &enter);
        ASSERT_TRUE(own->hovered());
        const PeerListRowColors hovered = peerListRowColors(darkTheme, false, true, true);
        EXPECT_EQ(painted(own, {1, own->height() / 2}), hovered.bar.rgb()) << "the bar on the left edge";
        EXPECT_EQ(painted(own, {own->width() / 2, 1}), hovered.background.rgb());
    }
}

TEST_F(PeerTree, TheDetailBadgeIsGreenWithACheckMarkOnlineAndGreyWithoutOffline) {
    logInDemo();
    auto view = openView();
    ASSERT_TRUE(settle([&] { return view->model().myDevicesLoaded(); }));
    // Feeds the state straight into the model in place of a reply to the online query, one device
    // in each list.
    view->model().updateOnlineState({{"onlines", "123456789"}, {"offlines", "234567891"}});
    for (const char *id : {"123456789", "234567891"}) {
        SCOPED_TRACE(id);
        const bool online = std::string(id) == "123456789";
        view->model().selectPeer(device(*view, id), TreeViewPeerType::mydevices);
        // Clears out the panel of the previous selection, so that the badge found next belongs to
        // this device.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto *badge = view->findChild<QWidget *>(QStringLiteral("onlineBadge"));
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->property("online").toBool(), online);
        auto *check = badge->findChild<QWidget *>(QStringLiteral("onlineCheck"));
        EXPECT_EQ(check != nullptr, online);
        if (check) {
            // geometry() is relative to the parent, so it compares directly with the badge's own
            // rect.
            EXPECT_EQ(check->geometry().bottomRight(), badge->rect().bottomRight()) << "on the lower right corner";
        }
    }
}

// The page builds the tree anew on each change of tab: the new one comes back at the
// offset the last one was left at, also beyond the rows the list builds at first.
TEST_F(PeerTree, ANewTreeComesBackAtTheKeptScrollOffset) {
    Peers favourites(*hub, nullptr, QStringLiteral("load_fav_peers"), QStringLiteral("fav peer"));
    loadFavourites(kLongList);
    logInDemo();
    // Builds each tree from a fresh window struct but with the same `storage`, which is how the
    // offset passes from one tree to the next.
    const auto open = [&] {
        PeerTreeWindow w = treeWindow();
        w.favoritePeers = [&favourites] { return &favourites; };
        auto view = std::make_unique<PeerTreeView>(std::move(w), nullptr, window.get());
        view->resize(900, 600);
        view->show();
        return view;
    };
    const auto barOf = [](PeerTreeView &view) { return view.findChild<QScrollArea *>(kPeerTreeListKey)->verticalScrollBar(); };
    int kept = 0;
    {
        // This tree lives in a block of its own, so it is gone before the second one opens, as on
        // a change of tab.
        auto first = open();
        ASSERT_TRUE(settle([&] { return first->model().myDevicesLoaded() && first->model().recentSessionsLoaded(); }));
        QScrollBar *bar = barOf(*first);
        ASSERT_TRUE(settle([&] { return bar->maximum() > 0; }));
        bar->setValue(bar->maximum());  // the next batch of rows
        // The row count is a lower bound here because replaced rows may still await deletion. The
        // maximum must have grown past the current value too, so that the offset chosen next lies
        // in the longer list.
        ASSERT_TRUE(settle([&] { return first->findChildren<PeerListRow *>().size() >= 2 * kTreeRowBatch && bar->maximum() > bar->value(); }));
        // Half a page short of the end, so a tree that merely jumped to its end would not pass: a
        // maximum of 9000 with a page of 600 gives 8700.
        kept = bar->maximum() - bar->pageStep() / 2;
        bar->setValue(kept);
        // The offset is stored as the list scrolls, while the tree is still alive, not first at
        // its end.
        ASSERT_EQ(storage.scrollOffset(kPeerTreeListKey), kept);
    }
    auto second = open();
    QScrollBar *bar = barOf(*second);
    // The second tree starts with 200 rows, too short for this offset, and gets there as further
    // rows are built; hence the wait.
    EXPECT_TRUE(settle([&] { return bar->value() == kept; })) << bar->value() << " of " << kept;
    // The user's own scrolling is kept from then on.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    // triggerAction() acts like a user's input on the bar, unlike setValue(). A restore still in
    // progress would pull the list back down and store something other than 0.
    EXPECT_EQ(storage.scrollOffset(kPeerTreeListKey), 0);
}

}  // namespace

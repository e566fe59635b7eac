// The peer cards' menus against the core stand-in and the local account server: the
// entries of each list, the order of a deletion's core calls, and outcomes reported as
// success only when the answers said so.
#include "app/account/account_requests_of_user.h"
#include "app/common/views/peer_menu/peer_ab_dialogs.h"
#include "app/common/views/peer_menu/peer_card_menu.h"
#include "app/models/ab_model.h"
#include "app/models/device_register_service.h"
#include "app/models/favorite_service.h"
#include "app/common/views/dialog.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/test_support/account_fixture.h"

#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using Json = nlohmann::ordered_json;

class PeerMenus : public AccountFixture {
protected:
    // Static because the constructor passes its result to the base class, before any member of
    // this class exists.
    static json scenario() {
        json s = AccountFixture::defaultScenario();
        s["favorites"] = {{"demo", json::array({{{"peer_id", "123456789"}}})}};
        s["registered_devices"] = {{"demo", json::array({{{"remote_id", "234567891"}, {"alias", "lab"}}})}};
        // A personal book with a tag and a peer with a hash, so that "Edit Tag" and "Forget
        // Password" can appear, and the book "Team" of another owner, which demo may only read.
        // Both hold 111222333, which the "Exist in" check relies on.
        s["address_books"] = json::array(
            {{{"guid", "guid-demo"}, {"name", "My address book"}, {"owner", "demo"}, {"personal", true},
              {"peers", json::array({{{"id", "111222333"}, {"alias", "mine"}, {"hash", "h1"}}})},
              {"tags", json::array({{{"name", "work"}, {"color", 4278190335u}}})}},
             {{"guid", "shared-1"}, {"name", "Team"}, {"owner", "octo"}, {"rule", 1}, {"shared_with", json::array({"demo"})},
              {"peers", json::array({{{"id", "111222333"}}})}}});
        return s;
    }

    // Creation follows the dependencies: the account requests need the user model, and the book
    // model, the favourites loader and the device service need the account requests.
    PeerMenus() : AccountFixture(scenario()) {
        user = makeModel(true);
        account = std::make_shared<UserAccountRequests>(net, QPointer<UserModel>(user.get()));
        AbWindow window;
        window.hub = hub.get();
        window.account = account;
        // The prefix tells error toasts from plain ones in the one shared list.
        window.errorToast = [this](const QString &t) { toasts.append(QStringLiteral("red:") + t); };
        ab = std::make_shared<AbModel>(window);
        favourites = std::make_unique<FavoriteLoader>(*hub, account);
        favList = std::make_unique<Peers>(*hub, nullptr, QStringLiteral("load_fav_peers"), QStringLiteral("fav peer"));
        devices = std::make_unique<DeviceRegisterService>(account);
        services.core = &hub->ffiBind();
        services.ab = ab.get();
        services.favorites = favourites.get();
        services.favoritePeers = [this] { return favList.get(); };
        services.devices = devices.get();
        services.toast = [this](const QString &t) { toasts.append(t); };
        services.errorToast = [this](const QString &t) { toasts.append(QStringLiteral("red:") + t); };
        services.userName = [this] { return user->accountName.value(); };
        services.recoverUnauthorized = [this] { return user->recoverUnauthorized(); };
        services.loginDialog = [this] { toasts.append(QStringLiteral("login dialog")); };
        // Only records the request, so a test can inspect what connectInPeerTab filled in without
        // any connection being opened.
        services.connect = [this](QString id, ConnectRequest request) -> QCoro::Task<> {
            connected.push_back({id, request});
            co_return;
        };
        // Stands in for the user's answer: pressing Delete merely stores the callback, and nothing
        // is deleted until the test calls it.
        services.deleteConfirm = [this](QString title, std::function<QCoro::Task<bool>()> confirm) {
            asked.append(title);
            confirmations.push_back(std::move(confirm));
        };
    }

    bool holds(const QString &id) const {
        return std::ranges::any_of(favList->peers(), [&](const PeerRef &p) { return p->id == id; });
    }
    void logInDemo() { logIn(*user, QStringLiteral("demo"), QStringLiteral("pw-demo-7731")); }

    // The menu as a list of texts, with "--" for each divider, so one comparison checks entries,
    // order and grouping.
    QStringList texts(const Peer &peer, PeerTabIndex tab) {
        QStringList shown;
        for (const PeerMenuEntry &e : await(buildPeerCardMenuItems(services, peer, tab)))
            shown.append(e.divider ? QStringLiteral("--") : e.text);
        return shown;
    }
    // Builds the menu afresh, as each opening does, and waits until the first matching action has
    // finished. The text must not be empty, because dividers have an empty text and no action to
    // call. A missing entry fails the test instead of passing silently.
    void press(const Peer &peer, PeerTabIndex tab, const QString &text) {
        for (const PeerMenuEntry &e : await(buildPeerCardMenuItems(services, peer, tab)))
            if (e.text == text) return await(e.onPressed());
        ADD_FAILURE() << "no entry " << text.toStdString();
    }
    // Keeps the journal's order, not that of the argument, so comparing the result with a list
    // checks the sequence of the calls as well as their presence.
    std::vector<std::string> coreCalls(std::initializer_list<std::string> of) const {
        std::vector<std::string> found;
        for (const std::string &op : core::control::journalOperations())
            if (std::ranges::find(of, op) != of.end()) found.push_back(op);
        return found;
    }

    std::unique_ptr<UserModel> user;
    std::shared_ptr<UserAccountRequests> account;
    std::shared_ptr<AbModel> ab;
    std::unique_ptr<FavoriteLoader> favourites;
    std::unique_ptr<Peers> favList;
    std::unique_ptr<DeviceRegisterService> devices;
    // Holds raw pointers into the objects above. Members are destroyed in reverse order, so being
    // declared after them it goes first.
    PeerMenuServices services;
    std::vector<std::pair<QString, ConnectRequest>> connected;
    QStringList asked;
    std::vector<std::function<QCoro::Task<bool>()>> confirmations;
};

Peer peerOf(const char *id, const char *alias, const char *platform) {
    Peer p;
    p.id = QString::fromLatin1(id);
    p.alias = QString::fromLatin1(alias);
    p.platform = QString::fromLatin1(platform);
    return p;
}

TEST_F(PeerMenus, EachListOffersItsEntriesInOrder) {
    // The peer is named "desk", hence the ID after "Connect", and runs Windows, hence the
    // administrator terminal: all six connection entries.
    const QStringList connection{"Connect 987654321", "Transfer file", "View camera", "Terminal (beta)",
                                 "Terminal (Run as administrator) (beta)", "TCP tunneling"};
    const Peer windows = peerOf("987654321", "desk", "Windows");
    // Logged out there is neither a favourites nor an address-book entry, and "Forget Password" is
    // absent because no password is remembered.
    EXPECT_EQ(texts(windows, PeerTabIndex::recent), (connection + QStringList{"--", "Rename", "--", "Delete"})) << "logged out";
    const Peer android = peerOf("987654321", "", "Android");
    EXPECT_EQ(texts(android, PeerTabIndex::lan),
              (QStringList{"Connect", "Transfer file", "View camera", "Terminal (beta)", "WOL", "--", "Delete"}));

    logInDemo();
    await(favourites->loadFavPeers());
    // The list object is filled apart from the loader's own answer, so the test waits until the
    // peer is really in it; the menu decides between add and remove by that list.
    ASSERT_TRUE(settle([&] { return holds(QStringLiteral("123456789")); }));
    EXPECT_EQ(texts(windows, PeerTabIndex::recent),
              (connection + QStringList{"--", "Rename", "Add to Favorites", "Add to address book", "--", "Delete"}));
    const Peer favourite = peerOf("123456789", "", "Linux");
    // A Linux peer without administrator terminal has five connection entries, so position 5 is
    // the first one after them; the later mid(5) calls count the same way.
    EXPECT_EQ(texts(favourite, PeerTabIndex::recent).mid(5, 3), (QStringList{"--", "Rename", "Remove from Favorites"}));
    EXPECT_EQ(texts(favourite, PeerTabIndex::group).mid(5),
              (QStringList{"Add to address book", "--", "Delete from my devices"}));

    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    Peer inBook = peerOf("111222333", "mine", "Linux");
    // The menu reads the hash from the card's peer and not from the book, so it has to be set here
    // for "Forget Password" to show.
    inBook.hash = QStringLiteral("h1");
    EXPECT_EQ(texts(inBook, PeerTabIndex::ab).mid(5),
              (QStringList{"--", "Rename", "Forget Password", "Edit Tag", "Edit note", "Add to address book", "Exist in", "--",
                           "Delete"}));
    // A read-only shared book: only connecting, adding to another book and "Exist in".
    await(ab->setCurrentName(QStringLiteral("Team")));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    // The personal book is still writable, so it remains a candidate to add the peer to, even
    // though the current book allows no change.
    EXPECT_EQ(texts(inBook, PeerTabIndex::ab).mid(5), (QStringList{"Add to address book", "Exist in"}));
    EXPECT_EQ(ab->idExistIn(inBook.id), (QStringList{"My address book", "Team"}));
}

// The popup as a card opens it: every icon is one of App's own pictures, and Delete is
// drawn in red.
TEST_F(PeerMenus, TheShownMenuHasItsPicturesAndARedDelete) {
    logInDemo();
    await(favourites->loadFavPeers());
    ASSERT_TRUE(settle([&] { return holds(QStringLiteral("123456789")); }));
    QWidget host;
    host.resize(400, 600);
    host.show();
    // The first ID is no favourite and the second is, so both star pictures get loaded.
    for (const char *id : {"987654321", "123456789"}) {
        SCOPED_TRACE(id);
        showPeerCardMenu(services, peerOf(id, "", "Linux"), PeerTabIndex::recent, host.mapToGlobal(QPoint(10, 10)), &host);
        QMenu *menu = nullptr;
        // The popup appears only after the entries have been awaited, so the call above may return
        // before there is a menu to find.
        ASSERT_TRUE(settle([&] { return (menu = host.findChild<QMenu *>(QStringLiteral("peerCardMenu"))) && menu->isVisible(); }));
        QAction *remove = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("Delete")) remove = action;
            if (action->text().contains(QStringLiteral("Favorites"))) EXPECT_FALSE(action->icon().isNull()) << "a star";
        }
        ASSERT_NE(remove, nullptr);
        EXPECT_FALSE(remove->icon().isNull()) << "the red delete picture";
        // Draws just the Delete row, so a red pixel from another row can't satisfy the check.
        const QImage shot = menu->grab(menu->actionGeometry(remove)).toImage();
        int reddish = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = shot.width() / 4; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // The menu's red is 229, 57, 53 and meets all three limits. Pixels smoothed at the
                // letter edges may miss them, so a handful of hits is enough.
                reddish += c.red() > 150 && c.green() < 110 && c.blue() < 110;
            }
        EXPECT_GT(reddish, 3) << "the text of Delete is red";
        menu->close();
        // Closing only schedules the deletion. Deleting now makes sure the next round's findChild
        // can't return this menu, which has the same object name.
        delete menu;
    }
}

TEST_F(PeerMenus, DeletingADiscoveredPeerRemovesItReloadsTheListThenSaysSo) {
    const Peer peer = peerOf("987654321", "", "Linux");
    press(peer, PeerTabIndex::lan, QStringLiteral("Delete"));
    ASSERT_EQ(asked, QStringList{QStringLiteral("Delete \"987 654 321\"?")}) << "no alias: the grouped ID";
    core::control::reset();
    // The press above has only asked; the core is told to remove the peer when the stored
    // confirmation runs.
    await(confirmations.at(0)());
    // Loading before removing would bring the deleted peer back into view, so the order is part of
    // the check.
    EXPECT_EQ(coreCalls({"main_remove_discovered", "main_load_lan_peers"}),
              (std::vector<std::string>{"main_remove_discovered", "main_load_lan_peers"}));
    EXPECT_EQ(toasts.last(), QStringLiteral("Successful"));
}

// Each list's Delete tells its outcome itself and answers done, so its question closes:
// the address book says nothing (its book reports its own failures), the others say
// "Successful", or "Failed" when the removal did not go through.
TEST_F(PeerMenus, DeleteToastsByListAndAlwaysLetsTheQuestionClose) {
    logInDemo();
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    struct Case {
        const char *name;
        PeerTabIndex tab;
        // Only the removal is refused; the list's reload still succeeds, so "Failed" has to come
        // from the removal's own answer.
        const char *failingOp;  // null: the core answers
        const char *toast;      // null: none
    };
    const Case cases[] = {
        {"recent", PeerTabIndex::recent, nullptr, "Successful"},
        {"recent, refused", PeerTabIndex::recent, "main_remove_peer", "Failed"},
        {"discovered, refused", PeerTabIndex::lan, "main_remove_discovered", "Failed"},
        {"address book", PeerTabIndex::ab, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        confirmations.clear();
        toasts.clear();
        press(peerOf("111222333", "", "Linux"), c.tab, QStringLiteral("Delete"));
        ASSERT_EQ(confirmations.size(), 1u);
        if (c.failingOp) core::control::setReply(c.failingOp, core::control::Reply::ofError("io", "locked"));
        EXPECT_TRUE(await(confirmations.at(0)())) << "the question closes";
        // Replies outlast a round of the loop, so the operation is set to answer again before the
        // next case.
        if (c.failingOp) core::control::setReply(c.failingOp, core::control::Reply::ofValue(nullptr));
        if (c.toast) {
            ASSERT_FALSE(toasts.isEmpty());
            EXPECT_EQ(toasts.last(), QString::fromLatin1(c.toast));
        } else {
            // The lists were cleared before the press, so any toast at all, plain or error, fails
            // the silent case.
            EXPECT_TRUE(toasts.isEmpty()) << toasts.join(QStringLiteral(", ")).toStdString();
        }
    }
}

// Walks through an addition the server refuses, one it accepts, and a removal that breaks, and
// compares what the user is told each time.
TEST_F(PeerMenus, FavouritesReportSuccessOnlyWhenTheServerConfirms) {
    const Peer peer = peerOf("555666777", "lab", "Linux");
    press(peer, PeerTabIndex::recent, QStringLiteral("Rename"));  // nothing to rename with: no dialog given
    logInDemo();
    // Scripts the answer to the first press; the second press goes to the server's regular
    // handling and succeeds.
    server->script({.method = "POST", .path = "/api/favorites", .status = 200, .body = {{"code", 0}}});
    press(peer, PeerTabIndex::recent, QStringLiteral("Add to Favorites"));
    EXPECT_EQ(toasts.last(), QStringLiteral("Failed")) << "a 200 whose code is not 1 is no success";
    press(peer, PeerTabIndex::recent, QStringLiteral("Add to Favorites"));
    EXPECT_EQ(toasts.last(), QStringLiteral("Successful"));
    ASSERT_TRUE(settle([&] { return holds(peer.id); })) << "the list is reloaded";

    server->script({.method = "DELETE", .path = "/api/favorites/555666777", .status = 500});
    const auto before = toasts.size();
    // Pressed from the favourites list, where the entry is always a removal. The answer 500 makes
    // removeFavourite stop before its toast, so the count stays where it was.
    press(peer, PeerTabIndex::fav, QStringLiteral("Remove from Favorites"));
    EXPECT_EQ(toasts.size(), before) << "a failed removal shows nothing";
}

// Calls the removal directly, without the confirmation dialog. The first run finds the scenario's
// device; the second finds it gone, must report the failure and must leave the reload count at 1.
TEST_F(PeerMenus, RemovingAMyDeviceNamesItAndReloadsTheTreeView) {
    logInDemo();
    int reloads = 0;
    // Refers to a local variable, which works because both removals are awaited before the test
    // ends.
    services.reloadMyDevices = [&] { ++reloads; };
    Peer device = peerOf("234567891", "lab", "Linux");
    await(deleteMyDevice(services, device));
    EXPECT_EQ(toasts.last(), QStringLiteral("lab 삭제 완료"));
    EXPECT_EQ(reloads, 1);
    await(deleteMyDevice(services, device));
    EXPECT_TRUE(toasts.last().startsWith(QStringLiteral("삭제 실패: "))) << "already gone";
    EXPECT_EQ(reloads, 1);
}

TEST_F(PeerMenus, ASharedBookLendsItsDefaultPasswordToTheConnection) {
    logInDemo();
    // Gives "Team" a default password, which the fixture's scenario lacks. The peer has none of
    // its own, so connectInPeerTab falls through to this one.
    server->script({.method = "POST", .path = "/api/ab/shared/profiles", .body = {{"total", 1}, {"data", json::array({
        {{"guid", "shared-1"}, {"name", "Team"}, {"owner", "octo"}, {"rule", 1}, {"info", {{"password", "team-pw"}}}}})}}});
    await(ab->pullAb(ForcePullAb::listAndCurrent, false));
    ASSERT_TRUE(settle([&] { return ab->current().initialized; }));
    await(ab->setCurrentName(QStringLiteral("Team")));
    // The peer has no alias, so the step that copies an alias into the core is skipped and only
    // the password rule is at work.
    await(connectInPeerTab(services, peerOf("111222333", "", "Linux"), PeerTabIndex::ab));
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].second.password, QStringLiteral("team-pw"));
    EXPECT_EQ(connected[0].second.isSharedPassword, true);
    // The shared book is still the current one; only the tab differs, which shows that the tab
    // decides whether a password is lent.
    await(connectInPeerTab(services, peerOf("111222333", "", "Linux"), PeerTabIndex::recent));
    EXPECT_EQ(connected[1].second.password, QString()) << "outside the address book no password";
}

// The shared-password dialog enables its OK button by the field's text; typing keeps the
// field, its caret and its focus: "abc", then X typed after the "a", then Y.
TEST_F(PeerMenus, TheSharedPasswordFieldKeepsItsCaretWhileTyping) {
    // Typing and the final focus check need a window that is really shown.
    showWindow();
    OverlayDialogManager manager(ui);
    services.dialogs = &manager;
    setSharedAbPasswordDialog(services, QStringLiteral("Team"), peerOf("111222333", "", "Linux"));
    // Searches again at each use, because the dialog may be rebuilt after a key press and a kept
    // pointer could then refer to a deleted field.
    const auto field = [&]() -> QLineEdit * {
        auto *shown = window->findChild<PasswordWidget *>(QStringLiteral("password"));
        return shown ? shown->field() : nullptr;
    };
    ASSERT_NE(field(), nullptr);
    QTest::keyClicks(field(), QStringLiteral("a"));
    ASSERT_NE(field(), nullptr);
    QTest::keyClicks(field(), QStringLiteral("bc"));
    // From "abc", Home and Right put the caret at 1. X gives "aXbc" with the caret at 2, and Y
    // gives "aXYbc" with the caret at 3. A field that lost its caret would place Y elsewhere, for
    // example "aXbcY" had it jumped to the end.
    QTest::keyClick(field(), Qt::Key_Home);
    QTest::keyClick(field(), Qt::Key_Right);
    QTest::keyClicks(field(), QStringLiteral("X"));
    ASSERT_NE(field(), nullptr);
    QTest::keyClicks(field(), QStringLiteral("Y"));
    // Lets posted events run first, so a rebuild still waiting in the queue is covered by the
    // checks below.
    drainPosted();
    ASSERT_NE(field(), nullptr);
    EXPECT_EQ(field()->text(), QStringLiteral("aXYbc"));
    EXPECT_EQ(field()->cursorPosition(), 3);
    EXPECT_EQ(window->focusWidget(), field());
    // The manager is local to this test, so its dialogs are closed before it goes out of scope.
    manager.dismissAll();
}

}  // namespace

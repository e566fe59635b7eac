// The account side as the running main window has it: made by the real start-up, shown
// as the account line of the home page, logging in through the login dialog against the
// local account server that the core's API-server setting names.
#include "app/common/views/peer_tree/peer_tree_view.h"
#include "app/desktop/announcements/desktop_announcements.h"
#include "app/main.h"
#include "app/models/ab_model.h"
#include "app/models/group_model.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/main_window_account.h"
#include "app/test_support/startup_harness.h"
#include "platform/account_server/account_server.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

json scenario() {
    return {{"users", json::array({{{"name", "demo"}, {"password", "pw-start-4410"}, {"user_pkid", "9"}}})},
            {"address_books", json::array({{{"guid", "book-demo"}, {"name", "My address book"}, {"owner", "demo"}, {"personal", true},
                                            {"peers", json::array({{{"id", "123456789"}, {"alias", "office"}, {"tags", {"work"}}}})},
                                            {"tags", json::array({{{"name", "work"}, {"color", 4278190335u}}})}}})},
            {"device_groups", json::array({{{"name", "lab"}}})},
            {"favorites", {{"demo", json::array({{{"peer_id", "345678912"}, {"display_name", "studio"}}})}}},
            {"registered_devices", {{"demo", json::array({{{"remote_id", "456789123"}, {"alias", "lab-mac"}}})}}},
            {"recent_sessions", {{"demo", json::array({{{"id", "345678912"}, {"alias", "studio"}}})}}},
            {"accessible_peers", json::array({{{"id", "222333444"}, {"user_name", "demo"}, {"info", {{"os", "macos"}}}}})},
            {"announcements", {{"today", "2026-12-27"}, {"notices", json::array({{{"id", 1}, {"title", "Welcome"}, {"body", "Hello"}}})}}}};
}

class AccountStartup : public ::testing::Test {
protected:
    template <class W = QWidget>
    W *shown(QWidget *root, const QString &name) const {
        return qobject_cast<W *>(MainWindowAccount::shown(root, name));
    }

    // Logs in as demo through the home page's login dialog.
    void logInThroughTheDialog(QWidget *root) {
        ASSERT_TRUE(MainWindowAccount::logInThroughHomePage(root, QStringLiteral("demo"), QStringLiteral("pw-start-4410")));
        // The login loads the account's favourites: a test ends only once that request
        // is answered, since a window closing under a request under way is no case here.
        FFI *global = harness.context()->globalFFI();
        ASSERT_TRUE(global && global->favoritePeersModel());
        ASSERT_TRUE(pumpUntil([&] { return !global->favoritePeersModel()->peers().empty(); }));
    }

    StartupHarness harness;  // chooses the folder of the core's state, which the account writes
    MainWindowAccount account{scenario()};
    account_server::AccountServer *server = &account.server();
};

// The running main window reads the account again when it is minimised and restored, and
// shows the account's notice over its home once someone is logged in.
TEST_F(AccountStartup, WindowEventsRefreshTheUserAndTheNoticeCoversTheHome) {
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    WindowContext &w = *harness.context();
    auto *layer = root->findChild<QWidget *>(QStringLiteral("DesktopAnnouncements"));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(server->count("GET", "/api/desktop/announcements"), 0) << "nobody is logged in";
    logInThroughTheDialog(root);
    // A card the layer let go waits hidden for its deletion: only the shown one counts.
    ASSERT_TRUE(pumpUntil([&] { return shown(root, QStringLiteral("announcementCard")) != nullptr; }));
    ASSERT_TRUE(pumpUntil([&] { return !*w.userRefreshRunning; }));
    const int before = server->count("GET", "/api/userInfo");
    emit w.windows.windowEvent(QStringLiteral("minimize"));
    // (The session check's own first refresh may come in between: counts are at least.)
    ASSERT_TRUE(pumpUntil([&] { return server->count("GET", "/api/userInfo") >= before + 1 && !*w.userRefreshRunning; }));
    EXPECT_EQ(shown(root, QStringLiteral("announcementCard")), nullptr) << "minimised: no card";
    emit w.windows.windowEvent(QStringLiteral("restore"));
    ASSERT_TRUE(pumpUntil([&] { return server->count("GET", "/api/userInfo") >= before + 2 && !*w.userRefreshRunning; }));
    ASSERT_TRUE(pumpUntil([&] { return shown(root, QStringLiteral("announcementCard")) != nullptr; }));
}

// Everything the accessibility tree reaches from a widget's interface down.
QSet<QObject *> reachable(QWidget *top) {
    QSet<QObject *> reached;
    QList<QAccessibleInterface *> open{QAccessible::queryAccessibleInterface(top)};
    while (!open.isEmpty()) {
        QAccessibleInterface *node = open.takeLast();
        if (!node || !node->isValid()) continue;
        if (node->object()) reached.insert(node->object());
        for (int i = 0; i < node->childCount(); ++i) open.append(node->child(i));
    }
    return reached;
}

// The running main window's notice leaves its home out of the accessibility tree, drawn
// under the shade, until it is confirmed.
TEST_F(AccountStartup, TheNoticeHidesTheHomeFromAccessibilityUntilConfirmed) {
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    auto *layer = static_cast<DesktopAnnouncements *>(root->findChild<QWidget *>(QStringLiteral("DesktopAnnouncements")));
    ASSERT_NE(layer, nullptr);
    QWidget *home = layer->child();
    ASSERT_NE(home, nullptr);
    // The home's shown buttons, and how many of them the window's tree reaches.
    auto homeButtons = [&] {
        const QSet<QObject *> reached = reachable(root->window());
        std::pair<int, int> counts{0, 0};
        for (QAbstractButton *button : home->findChildren<QAbstractButton *>())
            if (button->isVisible()) {
                ++counts.second;
                counts.first += reached.contains(button) ? 1 : 0;
            }
        return counts;
    };
    const auto open = homeButtons();
    EXPECT_GT(open.second, 0);
    EXPECT_EQ(open.first, open.second) << "the walk reaches the home before the notice";

    logInThroughTheDialog(root);
    ASSERT_TRUE(pumpUntil([&] { return shown(root, QStringLiteral("announcementCard")) != nullptr; }));
    const auto covered = homeButtons();
    EXPECT_GT(covered.second, 0);
    EXPECT_EQ(covered.first, 0) << "the home's buttons are out of the tree under the card";
    QAccessibleInterface *held = QAccessible::queryAccessibleInterface(home);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->state().invisible);
    EXPECT_EQ(held->childCount(), 0);
    EXPECT_TRUE(home->isVisible()) << "drawn under the shade all the same";
    auto *confirm = shown<QAbstractButton>(root, QStringLiteral("announcementConfirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(reachable(root->window()).contains(confirm)) << "the card is read";

    confirm->click();
    ASSERT_TRUE(pumpUntil([&] { return !layer->cardShown(); }));
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(home)->state().invisible);
    const auto released = homeButtons();
    EXPECT_GT(released.second, 0);
    EXPECT_EQ(released.first, released.second) << "the home is read again after 확인";
}

TEST_F(AccountStartup, TheHomePageLogsInThroughTheLoginDialog) {
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    ASSERT_NE(harness.context()->account, nullptr);
    logInThroughTheDialog(root);
    auto *logout = shown<QAbstractButton>(root, QStringLiteral("accountLogout"));
    ASSERT_NE(logout, nullptr);
    EXPECT_TRUE(logout->text().endsWith(QStringLiteral(" (demo)"))) << logout->text().toStdString();
    EXPECT_NE(shown(root, QStringLiteral("accountPasswordChange")), nullptr);
    EXPECT_EQ(shown(root, QStringLiteral("accountSignUp")), nullptr);
    EXPECT_EQ(server->count("POST", "/api/login"), 1);
    EXPECT_NE(shown(root, QStringLiteral("accountLogout")), nullptr);
    // The window's global bundle sees the login the home page made.
    ASSERT_NE(harness.context()->globalFFI(), nullptr);
    EXPECT_EQ(harness.context()->globalFFI()->userModel()->accountName.value(), QStringLiteral("demo"));
    for (const QString &line : harness.log().lines()) EXPECT_FALSE(line.contains(QStringLiteral("pw-start-4410")));
}

// The main window has one user model: the global bundle holds the one its home page shows,
// and only that one checks the login session; a session bundle gets a model of its own.
TEST_F(AccountStartup, TheGlobalBundleHoldsTheWindowsUserModel) {
    ASSERT_NE(harness.start({}).root, nullptr);
    WindowContext &w = *harness.context();
    ASSERT_NE(w.account, nullptr);
    FFI *global = w.globalFFI();
    ASSERT_NE(global, nullptr);
    const std::shared_ptr<UserModel> &user = global->userModel();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user.get(), w.account->login.model);
    EXPECT_EQ(user, w.account->user);
    EXPECT_EQ(w.registry.share<UserModel>(), user);
    EXPECT_TRUE(user->checksLoginSession());

    FFI session(w.sessionContext(), QUuid::createUuid());
    ASSERT_NE(session.userModel(), nullptr);
    EXPECT_NE(session.userModel(), user);
    EXPECT_FALSE(session.userModel()->checksLoginSession());
}

// The running main window's favourites list starts empty and fills with the account's
// favourites once the home page logs in.
TEST_F(AccountStartup, LoginFillsTheFavouritesList) {
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    FFI *global = harness.context()->globalFFI();
    ASSERT_TRUE(global && global->favoritePeersModel());
    const Peers &favourites = *global->favoritePeersModel();
    EXPECT_TRUE(favourites.peers().empty());
    logInThroughTheDialog(root);
    ASSERT_EQ(favourites.peers().size(), 1u);
    EXPECT_EQ(favourites.peers()[0]->id, QStringLiteral("345678912"));
    EXPECT_EQ(favourites.peers()[0]->alias, QStringLiteral("studio"));
}

// The login of the running main window pulls the account's address books and accessible
// devices into the global bundle, whose lists and merged list then hold them; the next
// start shows them from the core's copy before the server answers, and a start that
// cannot reach the server keeps that copy.
TEST_F(AccountStartup, LoginPullsTheBooksAndDevicesAndTheNextStartShowsTheCopy) {
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    logInThroughTheDialog(root);
    FFI *global = harness.context()->globalFFI();
    ASSERT_TRUE(global && global->abModel() && global->groupModel());
    AbModel &books = *global->abModel();
    GroupModel &groups = *global->groupModel();
    ASSERT_TRUE(pumpUntil([&] { return books.current().initialized && groups.initialized; }));
    EXPECT_EQ(books.currentName.value(), QStringLiteral("My address book"));
    ASSERT_TRUE(pumpUntil([&] { return books.peersModel().peers().size() == 1; })) << "the address-book tab's list reloaded";
    EXPECT_EQ(books.peersModel().peers()[0]->alias, QStringLiteral("office"));
    ASSERT_EQ(groups.peersModel().peers().size(), 1u);
    EXPECT_EQ(groups.peersModel().peers()[0]->platform, QStringLiteral("Mac OS"));
    EXPECT_EQ(groups.deviceGroups.value(), QStringList{QStringLiteral("lab")});

    AllPeersLoader loader(allPeersSources(*global));
    loader.init([](const std::function<void()> &change) { change(); });
    loader.getAllPeers();
    ASSERT_TRUE(pumpUntil([&] {
        QStringList ids;
        for (const PeerRef &p : loader.peers()) ids.append(p->id);
        return ids.contains(QStringLiteral("123456789")) && ids.contains(QStringLiteral("222333444")) &&
               ids.contains(QStringLiteral("987654321"));
    })) << "books, accessible devices and the discovered neighbour";
    loader.clear();

    bridge::HarbinetImpl &core = harness.context()->hub.ffiBind();
    ASSERT_TRUE(pumpUntil([&] { return !await(core.mainLoadGroup()).value_or(QString()).isEmpty(); }));
    const QString bookCopy = await(core.mainLoadAb()).value_or(QString());
    EXPECT_TRUE(bookCopy.contains(QStringLiteral("123456789")));

    server->stop();
    root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    global = harness.context()->globalFFI();
    ASSERT_TRUE(global && global->abModel() && global->groupModel());
    const auto restored = global->abModel()->book(QStringLiteral("My address book"));
    ASSERT_TRUE(restored) << "the books come from the copy before any pull";
    ASSERT_EQ(restored->peers.value().size(), 1u);
    EXPECT_EQ(restored->peers.value()[0]->alias, QStringLiteral("office"));
    ASSERT_EQ(global->groupModel()->peers.value().size(), 1u);
    EXPECT_TRUE(global->groupModel()->peers.value()[0]->loginName.isEmpty()) << "no owner until the next pull";
    bridge::HarbinetImpl &again = harness.context()->hub.ffiBind();
    EXPECT_EQ(await(again.mainLoadAb()).value_or(QString()), bookCopy) << "an unreachable server leaves the copy";
}

// The running main window shows the tree view: a request to log in first, then the
// account's devices and recent sessions, and its rows' menus are the cards' menus.
TEST_F(AccountStartup, TheTreeViewShowsTheAccountsDevicesOnceLoggedIn) {
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    auto *tree = root->findChild<PeerTreeView *>();
    ASSERT_NE(tree, nullptr);
    EXPECT_NE(shown(tree, QStringLiteral("login")), nullptr) << "logged out: the login request";
    logInThroughTheDialog(root);
    ASSERT_TRUE(pumpUntil([&] { return tree->model().myDevicesLoaded() && tree->model().recentSessionsLoaded(); }));
    ASSERT_EQ(tree->model().myDevices().size(), 1u);
    EXPECT_EQ(tree->model().myDevices()[0].alias, QStringLiteral("lab-mac"));
    EXPECT_EQ(tree->model().recentSessions().size(), 1u);
    EXPECT_EQ(shown(tree, QStringLiteral("login")), nullptr);
    WindowAccount &account = *harness.context()->account;
    ASSERT_TRUE(account.peerMenus);
    EXPECT_TRUE(static_cast<bool>(account.peerMenus->reloadMyDevices)) << "a removed device reloads the tree";
}

}  // namespace

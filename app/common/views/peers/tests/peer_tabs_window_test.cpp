// The peer tabs as the running main window shows them: the three enabled tabs under the
// home, the Discovered tab's cards of the core stand-in's local network with their
// online query, and the stored choice of tab.
#include "app/account/account_request_guards.h"
#include "app/account/http_service.h"
#include "app/common/views/peer_tree/peer_tree_view.h"
#include "app/common/views/peers/address_book_tag.h"
#include "app/models/ab_model.h"
#include "app/common/views/peers/peer_card.h"
#include "app/common/views/peers/peer_tab_page.h"
#include "app/models/peer_tab_model.h"
#include "app/models/session/model.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/main_window_account.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Drives the real main window in this process with pointer and key events, then reads the results
// from the core's journal, the local account server, the log and the screen. Each test has its own
// StartupHarness, and the account tests build a MainWindowAccount from a JSON scenario before
// harness.start, so that the server is up when the window logs in. Results arrive over the event
// loop, so an action is followed by pumpUntil on the state that the next action needs. The journal
// holds past calls too, so a test looking for a new call takes a count before it acts.
bool called(const std::string &operation, const std::string &firstArgument = {}) {
    // An empty firstArgument matches on the operation alone. Otherwise the text is sought in the
    // dump of the whole argument list, so "987654321" is found in whatever position the id stands,
    // or inside a longer text.
    for (const auto &call : core::control::journal())
        if (call.operation == operation && (firstArgument.empty() || call.args.dump().find(firstArgument) != std::string::npos))
            return true;
    return false;
}

// Null while the page has no such card. Callers poll it and look the card up again before each
// use, since the list is filled over the event loop.
PeerCard *cardOf(QWidget *page, const QString &id) {
    for (PeerCard *card : page->findChildren<PeerCard *>())
        if (card->peer().id == id) return card;
    return nullptr;
}

// Finds the tab by the model index kept as its tab data, not by its place in the bar. True means
// that the tab exists and was clicked; whether the page has switched is for the caller to wait
// for.
bool showTab(PeerTabPage *page, int tab) {
    for (int i = 0; i < page->tabBar()->count(); ++i)
        if (page->tabBar()->tabData(i).toInt() == tab) {
            // A click at the tab's centre goes through the bar's own mouse handling, as a user's
            // does, rather than setting the model directly.
            QTest::mouseClick(page->tabBar(), Qt::LeftButton, {}, page->tabBar()->tabRect(i).center());
            return true;
        }
    return false;
}

// The running window's home page switched to Discovered, once the stand-in's peer shows.
PeerTabPage *openDiscovered(StartupHarness &harness) {
    QWidget *root = harness.start({}).root;
    // Each failed step below gives null, so a caller needs one ASSERT_NE for the whole way to the
    // Discovered tab.
    if (!root) return nullptr;
    auto *page = root->findChild<PeerTabPage *>();
    if (!page) return nullptr;
    // Stays -1 when the bar has no Discovered tab. The click needs the tab's place in the bar,
    // while the tab data holds its model index, so the two must not be mixed.
    int discovered = -1;
    for (int i = 0; i < page->tabBar()->count(); ++i)
        if (page->tabBar()->tabData(i).toInt() == PeerTabModel::kDiscoveredTab) discovered = i;
    if (discovered < 0) return nullptr;
    QTest::mouseClick(page->tabBar(), Qt::LeftButton, {}, page->tabBar()->tabRect(discovered).center());
    PeerTabModel &tabs = *harness.context()->globalFFI()->peerTabModel();
    // Two waits in the order things happen: the tab model takes the new index, then the list's
    // answer brings the card. A page is returned only with its peer on it, so callers can use the
    // card at once.
    if (!pumpUntil([&] { return tabs.currentTab() == PeerTabModel::kDiscoveredTab; })) return nullptr;
    if (!pumpUntil([&] { return cardOf(page, QStringLiteral("987654321")) != nullptr; })) return nullptr;
    return page;
}

// Counts over the whole journal, calls made during startup included. Compare it with a count taken
// before the action.
int timesCalled(const std::string &operation) {
    int times = 0;
    for (const auto &call : core::control::journal()) times += call.operation == operation ? 1 : 0;
    return times;
}

// Matches the exact visible text, so a caller passes the translated label. Tool buttons are not
// QPushButtons and are not found.
QPushButton *buttonOf(QWidget *dialog, const QString &text) {
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == text) return button;
    return nullptr;
}

TEST(PeerTabsWindow, TheHomeShowsTheThreeTabsAndDiscoveredListsTheLocalNetwork) {
    StartupHarness harness;
    PeerTabPage *page = openDiscovered(harness);
    ASSERT_NE(page, nullptr) << "the stand-in's lan-mac on the Discovered tab";
    ASSERT_EQ(page->tabBar()->count(), 3);
    EXPECT_TRUE(called("main_load_lan_peers"));
    EXPECT_TRUE(called("main_discover"));
    // The online query and the stored tab index may follow the card's appearance, so they are
    // waited for, unlike the two calls above.
    EXPECT_TRUE(pumpUntil([] { return called("query_onlines", "987654321"); }));
    EXPECT_TRUE(pumpUntil([] { return called("set_local_ui_option", "peer-tab-index"); }));
}

// A card's Delete asks in the peer views' own confirmation, which closes once the removal
// was awaited; a refused removal says "Failed".
TEST(PeerTabsWindow, ACardsDeleteAsksInThePeerViewsConfirmationThatClosesOnceDone) {
    StartupHarness harness;
    PeerTabPage *page = openDiscovered(harness);
    ASSERT_NE(page, nullptr);
    QWidget *root = page->window();
    const QString ok = harness.context()->ui.translated(QStringLiteral("OK"));
    // Takes the card's menu as far as the open confirmation. It reports with ADD_FAILURE and
    // returns null, because a fatal ASSERT returns void and cannot stand in a lambda that gives a
    // value. The result is a QPointer since the dialog may be destroyed on closing, and the test
    // goes on to ask whether it has gone.
    const auto confirmDelete = [&]() -> QPointer<QWidget> {
        PeerCard *card = nullptr;
        // The assignment inside the predicate leaves the card from the last try in the variable,
        // so it need not be looked up a second time after the wait.
        if (!pumpUntil([&] { return (card = cardOf(page, QStringLiteral("987654321"))) != nullptr; })) {
            ADD_FAILURE() << "no card";
            return nullptr;
        }
        auto *more = card->findChild<QToolButton *>(QStringLiteral("more"));
        if (!more) {
            ADD_FAILURE() << "no More button";
            return nullptr;
        }
        QTest::mouseClick(more, Qt::LeftButton);
        QMenu *menu = nullptr;
        if (!pumpUntil([&] { return (menu = root->findChild<QMenu *>(QStringLiteral("peerCardMenu"))) != nullptr; })) {
            ADD_FAILURE() << "no menu";
            return nullptr;
        }
        QAction *remove = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == harness.context()->ui.translated(QStringLiteral("Delete"))) remove = action;
        if (!remove) {
            ADD_FAILURE() << "no Delete";
            return nullptr;
        }
        // The action is triggered directly, which does not close the menu as a click would. The
        // menu is deleted by hand, and only after the trigger, since the action was taken from it.
        remove->trigger();
        delete menu;
        QWidget *dialog = nullptr;
        // A dialog that was closed can still be a child of the window until its deletion runs, so
        // only a visible one counts.
        const auto shownDialog = [&] {
            for (QWidget *w : root->findChildren<QWidget *>(QStringLiteral("deleteConfirmDialog")))
                if (w->isVisible()) dialog = w;
            return dialog != nullptr;
        };
        if (!pumpUntil(shownDialog)) ADD_FAILURE() << "no dialog";
        return dialog;
    };
    // Compares with the exact text of labels named "toast", so the caller passes it translated.
    const auto toastShown = [&](const QString &text) {
        for (QLabel *label : root->findChildren<QLabel *>(QStringLiteral("toast")))
            if (label->text() == text) return true;
        return false;
    };

    // Set before the dialog is opened, so that the removal the OK button starts is the one
    // refused.
    core::control::setReply("main_remove_discovered", core::control::Reply::ofError("io", "locked"));
    QPointer<QWidget> open = confirmDelete();
    ASSERT_FALSE(open.isNull());
    ASSERT_NE(buttonOf(open, ok), nullptr);
    // Opening the tab has already loaded the list at least once, so only a higher count shows the
    // reload that follows the removal. With 1 before the click, the wait below ends at 2.
    const int loadsBefore = timesCalled("main_load_lan_peers");
    QTest::mouseClick(buttonOf(open, ok), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return timesCalled("main_load_lan_peers") > loadsBefore; }));
    // No wait is needed: the reload comes after the removal, so once the reload is in the journal
    // the removal is there too.
    ASSERT_TRUE(called("main_remove_discovered", "987654321"));
    EXPECT_TRUE(pumpUntil([&] { return toastShown(harness.context()->ui.translated(QStringLiteral("Failed"))); }));
    // A null pointer and a hidden dialog both count as closed, so the check does not depend on
    // when the dialog is destroyed.
    EXPECT_TRUE(pumpUntil([&] { return open.isNull() || !open->isVisible(); })) << "closed once the removal was awaited";

}

// The page builds the tree view anew whenever its tab is shown again: the new one comes
// back at the scroll offset the last one was left at, once its devices are in.
TEST(PeerTabsWindow, TheTreeViewComesBackAtItsScrollOffsetAfterAnotherTab) {
    using nlohmann::json;
    StartupHarness harness;
    json devices = json::array();
    // Sixty devices, 400000000 to 400000059, make the tree longer than its viewport, without which
    // there would be no offset to keep.
    for (int i = 0; i < 60; ++i) devices.push_back({{"remote_id", std::to_string(400000000 + i)}, {"alias", "mac-" + std::to_string(i)}});
    const json scenario{{"users", json::array({{{"name", "demo"}, {"password", "pw-tree-5521"}, {"user_pkid", "9"}}})},
                        {"favorites", {{"demo", json::array({{{"peer_id", "345678912"}, {"display_name", "studio"}}})}}},
                        {"registered_devices", {{"demo", devices}}}};
    MainWindowAccount account{scenario};
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(MainWindowAccount::logInThroughHomePage(root, QStringLiteral("demo"), QStringLiteral("pw-tree-5521")));
    FFI *global = harness.context()->globalFFI();
    ASSERT_TRUE(pumpUntil([&] { return !global->favoritePeersModel()->peers().empty(); }));
    auto *page = root->findChild<PeerTabPage *>();
    ASSERT_NE(page, nullptr);
    QPointer<PeerTreeView> tree = root->findChild<PeerTreeView *>();
    ASSERT_TRUE(tree);
    // The devices come in after the login. Waiting for all sixty means that the scroll range read
    // below belongs to the full list.
    ASSERT_TRUE(pumpUntil([&] { return tree->model().myDevices().size() == devices.size(); }));
    const auto barOf = [](PeerTreeView *view) { return view->findChild<QScrollArea *>(kPeerTreeListKey)->verticalScrollBar(); };
    // The range grows when the rows are laid out, which can be later than the model's filling, so
    // the bar is waited for separately.
    ASSERT_TRUE(pumpUntil([&] { return barOf(tree)->maximum() > 0; }));
    // Half way down, so that neither a fresh view's 0 nor a jump to the end can pass for the kept
    // offset: a maximum of 900 gives 450.
    const int kept = barOf(tree)->maximum() / 2;
    // A maximum of 1 would halve to 0, the value a new view starts with, and the last check would
    // then prove nothing.
    ASSERT_GT(kept, 0);
    barOf(tree)->setValue(kept);

    ASSERT_TRUE(showTab(page, PeerTabModel::kDiscoveredTab));
    // Once the old tree is destroyed the offset can no longer live in its scroll bar; what the
    // next tree shows must have been kept elsewhere.
    ASSERT_TRUE(pumpUntil([&] { return tree.isNull(); })) << "another tab's view replaces the tree";
    ASSERT_TRUE(showTab(page, PeerTabModel::kTreeViewTab));
    ASSERT_TRUE(pumpUntil([&] { return (tree = root->findChild<PeerTreeView *>()) != nullptr; }));
    // The offset cannot be there at once: a scroll bar clamps its value to its maximum, which
    // stays too small until the new tree has its rows.
    EXPECT_TRUE(pumpUntil([&] { return barOf(tree)->value() == kept; })) << barOf(tree)->value() << " of " << kept;
}

// The multi-selection bar on the Discovered tab of a logged-in window: Shift held on the
// keyboard makes a second click select the range from the first, and Add to Favorites
// sends only the selected peers that are not favourites yet.
TEST(PeerTabsWindow, ShiftClicksSelectARangeAndAddToFavoritesSkipsTheFavourites) {
    using nlohmann::json;
    StartupHarness harness;
    // Four peers, 510000000 to 510000003. The first three will be selected, the second is already
    // a favourite, and the fourth stays outside the range.
    json lan = json::array();
    for (int i = 0; i < 4; ++i)
        lan.push_back({{"id", std::to_string(510000000 + i)}, {"username", "u"}, {"hostname", "lan-" + std::to_string(i)},
                       {"platform", "Mac OS"}});
    const json scenario{{"users", json::array({{{"name", "demo"}, {"password", "pw-fav-8812"}, {"user_pkid", "9"}}})},
                        {"favorites", {{"demo", json::array({{{"peer_id", "510000001"}, {"display_name", "lan-1"}}})}}}};
    MainWindowAccount account{scenario, json{{"lan-peers", lan}}};
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(MainWindowAccount::logInThroughHomePage(root, QStringLiteral("demo"), QStringLiteral("pw-fav-8812")));
    FFI *global = harness.context()->globalFFI();
    // The favourites must be in before the button is pressed, since the skipping of 510000001
    // depends on them.
    ASSERT_TRUE(pumpUntil([&] { return !global->favoritePeersModel()->peers().empty(); }));
    auto *page = root->findChild<PeerTabPage *>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(showTab(page, PeerTabModel::kDiscoveredTab));
    // Waits for the last of the four peers, so that the range is later chosen in a full list.
    ASSERT_TRUE(pumpUntil([&] { return cardOf(page, QStringLiteral("510000003")) != nullptr; }));
    PeerTabModel &tabs = *global->peerTabModel();
    ASSERT_NE(page->action(QStringLiteral("select")), nullptr);
    page->action(QStringLiteral("select"))->click();
    ASSERT_TRUE(pumpUntil([&] { return tabs.multiSelectionMode(); }));

    // Looks the card up again for each click rather than keeping a pointer across changes of the
    // list. It gives false instead of failing, so that the caller's ASSERT names the step.
    const auto click = [&](const char *id) {
        PeerCard *card = nullptr;
        if (!pumpUntil([&] { return (card = cardOf(page, QString::fromLatin1(id))) != nullptr; })) return false;
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, 4));
        return true;
    };
    ASSERT_TRUE(click("510000000"));
    // The key goes to the focused widget, or to the window when nothing has focus. The clicks
    // carry no Shift modifier of their own, so the range can only come from the key state that the
    // tab model was given.
    QTest::keyPress(root->focusWidget() ? root->focusWidget() : root, Qt::Key_Shift);
    ASSERT_TRUE(tabs.shiftDown()) << "the window's key listener feeds the tab model";
    ASSERT_TRUE(click("510000002"));
    QTest::keyRelease(root->focusWidget() ? root->focusWidget() : root, Qt::Key_Shift);
    EXPECT_FALSE(tabs.shiftDown());
    QStringList selected;
    for (const Peer &peer : tabs.selectedPeers()) selected.append(peer.id);
    selected.sort();
    // 510000001 was not clicked: it is here because it lies between the two clicked cards. The ids
    // were sorted first, so the order of the model's selection is left open.
    EXPECT_EQ(selected, (QStringList{QStringLiteral("510000000"), QStringLiteral("510000001"), QStringLiteral("510000002")}));

    QToolButton *add = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (add = page->action(QStringLiteral("addToFavorites"))) != nullptr; }));
    // Favourite requests made so far, so that the loop below can pass over them.
    const int posts = account.server().count("POST", "/api/favorites");
    add->click();
    // The selection mode ends when the adding is done, so the server has its requests by then and
    // they can be read without a further wait.
    ASSERT_TRUE(pumpUntil([&] { return !tabs.multiSelectionMode(); }));
    std::vector<int> statuses;
    int seen = 0;
    // The counter rises only for requests that match, because && stops at the first false part.
    // With 0 earlier posts, both new ones are taken; with 1, the first match is skipped.
    for (const auto &r : account.server().requests())
        if (r.method == "POST" && r.path == "/api/favorites" && seen++ >= posts) statuses.push_back(r.status);
    // Three peers are selected and one is a favourite already, which leaves two requests, each
    // answered 201.
    EXPECT_EQ(statuses, (std::vector<int>{201, 201})) << "the favourite among them is not sent again";
}

// A refused edit of the account's book tells it in the window as a red toast, not in the
// look of a success.
TEST(PeerTabsWindow, ARefusedBookEditShowsARedToast) {
    using nlohmann::json;
    StartupHarness harness;
    const json scenario{
        {"users", json::array({{{"name", "demo"}, {"password", "pw-book-4410"}, {"user_pkid", "9"}}})},
        {"address_books", json::array({{{"guid", "guid-demo"}, {"name", "My address book"}, {"owner", "demo"}, {"personal", true},
                                        {"peers", json::array({{{"id", "520000001"}, {"tags", json::array({"work"})}}})},
                                        {"tags", json::array({{{"name", "work"}, {"color", 4278190335u}},
                                                              {{"name", "home"}, {"color", 4294901760u}}})}}})}};
    MainWindowAccount account{scenario};
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(MainWindowAccount::logInThroughHomePage(root, QStringLiteral("demo"), QStringLiteral("pw-book-4410")));
    const std::shared_ptr<AbModel> books = harness.context()->globalFFI()->abModel();
    ASSERT_TRUE(books);
    // The rename is refused because "home" is taken, so both tags must be loaded before it is
    // tried.
    ASSERT_TRUE(pumpUntil([&] { return books->current().initialized && books->currentAbTags().size() == 2; }));

    // Starts as true, so that false at the end can only be the answer of the refused rename.
    bool done = true;
    // The lambda captures nothing and takes its data as parameters. Parameters live in the
    // coroutine's frame, while captures would die with this temporary lambda at the end of the
    // statement. The reference to done stays good because the test waits for the task before it
    // leaves.
    QCoro::Task<> renaming = [](std::shared_ptr<AbModel> ab, bool &answer) -> QCoro::Task<> {
        answer = co_await renameCurrentAbTag(std::move(ab), QStringLiteral("work"), QStringLiteral("home"));
    }(books, done);
    QLabel *toast = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (QLabel *label : root->findChildren<QLabel *>(QStringLiteral("toast")))
            if (label->text() == QStringLiteral("Tag home already exists") && label->isVisible()) toast = label;
        return toast != nullptr;
    }));
    // The toast can show before the coroutine has ended, so its answer is read only once the task
    // is ready.
    EXPECT_TRUE(pumpUntil([&] { return renaming.isReady(); }));
    EXPECT_FALSE(done);
    EXPECT_TRUE(toast->property("error").toBool());
    EXPECT_FALSE(toast->property("success").toBool());
    // Grabs the toast's rectangle out of the whole window, after mapping its corner to window
    // coordinates, so the pixels are those painted with the window's styling and background.
    const QImage shot = toast->window()->grab(QRect(toast->window()->mapFromGlobal(toast->mapToGlobal(QPoint(0, 0))), toast->size())).toImage();
    int red = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Adds 1 for a clearly red pixel: (220, 60, 60) counts, while white (255, 255, 255)
            // does not because of its green and blue.
            red += c.red() > 180 && c.green() < 120 && c.blue() < 120;
        }
    EXPECT_GT(red, 10) << "the toast's text is red in the window";
}

// The account server's replies are read with the bound: a reply nested a million levels
// deep (2 MB) at the login, on any of the pulls the login starts, is refused with its log
// line, and the window goes on; the next pull of the book, when the tree view comes back,
// takes it whole.
TEST(PeerTabsWindow, RepliesNestedAMillionLevelsDeepAreRefusedAndTheNextPullTakesTheBook) {
    using nlohmann::json;
    // The brackets are balanced, so each body built from this is well-formed JSON and is refused
    // for its depth, not for its syntax.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    struct Case {
        const char *method;
        const char *path;
        std::string body;
        // The part of the log line that names the failed pull; the refusal text after it is common
        // to the five cases.
        const char *logged;
    };
    const Case cases[] = {
        {"POST", "/api/ab/personal", R"({"error":)" + deep + "}", "get personal ab err: "},
        {"POST", "/api/ab/shared/profiles", R"({"total":1,"data":)" + deep + "}", "_getSharedAbProfiles err: "},
        {"POST", "/api/ab/peers", R"({"total":1,"data":)" + deep + "}", "pull ab peers: "},
        {"GET", "/api/users", R"({"total":1,"data":)" + deep + "}", "get accessible users: "},
        {"GET", "/api/peers", R"({"total":1,"data":)" + deep + "}", "get accessible peers: "},
    };
    // A fresh harness and server for each case, so that one case's log lines and request counts
    // cannot satisfy the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        StartupHarness harness;
        const json scenario{
            {"users", json::array({{{"name", "demo"}, {"password", "pw-deep-6172"}, {"user_pkid", "9"}}})},
            {"address_books", json::array({{{"guid", "guid-demo"}, {"name", "My address book"}, {"owner", "demo"}, {"personal", true},
                                            {"peers", json::array({{{"id", "520000001"}, {"tags", json::array({"work"})}}})},
                                            {"tags", json::array({{{"name", "work"}, {"color", 4278190335u}}})}}})},
            {"scripted", json::array({{{"method", c.method}, {"path", c.path}, {"raw_body", c.body}}})}};
        MainWindowAccount account{scenario};
        QWidget *root = harness.start({}).root;
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(MainWindowAccount::logInThroughHomePage(root, QStringLiteral("demo"), QStringLiteral("pw-deep-6172")));
        // The prefix and the reason are sought as one text, which ties the refusal to this case's
        // pull and not to another one of the login.
        ASSERT_TRUE(pumpUntil([&] {
            return harness.log().has(QLatin1String(c.logged) + QStringLiteral("the reply is nested deeper than 64 levels"));
        }));
        // A single request so far: the refused reply is not asked for again by itself.
        EXPECT_EQ(account.server().count(c.method, c.path), 1);

        auto *page = root->findChild<PeerTabPage *>();
        ASSERT_NE(page, nullptr);
        // Leaving the tree view and coming back is what starts the next pull.
        ASSERT_TRUE(showTab(page, PeerTabModel::kDiscoveredTab));
        ASSERT_TRUE(showTab(page, PeerTabModel::kTreeViewTab));
        const std::shared_ptr<AbModel> books = harness.context()->globalFFI()->abModel();
        ASSERT_TRUE(books);
        EXPECT_TRUE(pumpUntil([&] {
            return books->current().initialized && books->currentAbPeers().size() == 1 && books->currentAbTags() == QStringList{"work"};
        }));
    }
}

// A pull whose reply stalls after its head ends at the request's time limit with a log
// line, on either route the window's requests take; the address book is then free to
// pull again, and the next pull, when the tree view comes back, takes the book.
TEST(PeerTabsWindow, APullWhoseBodyStallsEndsAtItsLimitAndTheNextPullTakesTheBook) {
    using nlohmann::json;
    struct Case {
        const char *route;
        // Local options given to the core before the window starts; they decide which route the
        // requests take.
        json local;
    };
    const Case cases[] = {
        {"through the core", json::object()},
        {"on the window's own network", {{"enable-ui-http-on-core", "N"}}},
    };
    // Built with the function and the limit from the account headers, so the expected text follows
    // a change of either.
    const QString timedOut = httpTimeoutText(kAccountReadTimeoutMs);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.route);
        StartupHarness harness;
        // The clock is replaced before the window starts, so that the request's time limit runs on
        // it and the test need not wait in real time.
        FakeUiTimers &timers = harness.useFakeTimers();
        const json scenario{
            {"users", json::array({{{"name", "demo"}, {"password", "pw-stall-2290"}, {"user_pkid", "9"}}})},
            {"address_books", json::array({{{"guid", "guid-demo"}, {"name", "My address book"}, {"owner", "demo"}, {"personal", true},
                                            {"peers", json::array({{{"id", "520000001"}, {"tags", json::array({"work"})}}})},
                                            {"tags", json::array({{{"name", "work"}, {"color", 4278190335u}}})}}})},
            {"scripted", json::array({{{"method", "POST"}, {"path", "/api/ab/personal"}, {"body", {{"guid", "guid-demo"}}},
                                       {"body_held_after", 3u}}})}};
        MainWindowAccount account{scenario, json{{"local", c.local}}};
        QWidget *root = harness.start({}).root;
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(MainWindowAccount::logInThroughHomePage(root, QStringLiteral("demo"), QStringLiteral("pw-stall-2290")));
        // The clock may move only once the server is holding the reply; moved earlier, it would
        // run before the request is under way.
        ASSERT_TRUE(pumpUntil([&] { return account.server().held("/api/ab/personal") == 1; }));
        const std::shared_ptr<AbModel> books = harness.context()->globalFFI()->abModel();
        ASSERT_TRUE(books);
        // One millisecond short of the limit, to show that the pull is not given up early.
        timers.advance(kAccountReadTimeoutMs - 1);
        // The predicate is just a counter: it turns true at the 201st call, which gives the event
        // loop that many turns before the busy flag is read.
        int turns = 0;
        pumpUntil([&] { return ++turns > 200; });  // the window's polls and posted steps run a while
        EXPECT_TRUE(books->pullBusy) << "the pull still waits for the body";
        // Through the core the deadline is seen at the next poll of the request's status.
        timers.advance(1 + kCorePollMs);
        ASSERT_TRUE(pumpUntil([&] { return harness.log().has(QStringLiteral("get personal ab err: ") + timedOut); }));
        // A second line for the same timeout, this one naming the request's method and path.
        EXPECT_TRUE(harness.log().has(QStringLiteral("POST /api/ab/personal: ") + timedOut));
        // While the flag is set the book is taken to be pulling still, so it has to clear before
        // the tab switch can start another pull.
        ASSERT_TRUE(pumpUntil([&] { return !books->pullBusy; }));

        auto *page = root->findChild<PeerTabPage *>();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(showTab(page, PeerTabModel::kDiscoveredTab));
        ASSERT_TRUE(showTab(page, PeerTabModel::kTreeViewTab));
        EXPECT_TRUE(pumpUntil([&] {
            return books->current().initialized && books->currentAbPeers().size() == 1 && books->currentAbTags() == QStringList{"work"};
        }));
        // The stalled request and the one made on coming back to the tree view.
        EXPECT_EQ(account.server().count("POST", "/api/ab/personal"), 2);
        // Lets the held reply go, so that the server is not left holding it when the case's
        // objects are destroyed.
        account.server().release("/api/ab/personal");
    }
}

}  // namespace

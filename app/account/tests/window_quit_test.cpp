// The main window's end as the product's process has it: the window closes, the host ends
// the event loop, and the window goes with it while one of its account requests still
// waits on the local account server, or was answered a moment before. The waits that the
// end cuts must resume into nothing that is going (the sanitizer pass shows a read of it).
#include "app/common/views/peer_menu/peer_card_menu.h"
#include "app/main.h"
#include "app/startup/window_account.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/main_window_account.h"
#include "app/test_support/startup_harness.h"
#include "platform/account_server/account_server.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("pw-quit-5120");

json scenario() {
    return {{"users", json::array({{{"name", "demo"}, {"password", kPassword.toStdString()}, {"user_pkid", "9"}}})},
            {"address_books", json::array({{{"guid", "book-demo"}, {"name", "My address book"}, {"owner", "demo"}, {"personal", true},
                                            {"peers", json::array({{{"id", "123456789"}, {"alias", "office"}, {"tags", {"work"}}}})},
                                            {"tags", json::array({{{"name", "work"}, {"color", 4278190335u}}})}}})},
            {"device_groups", json::array({{{"name", "lab"}}})},
            {"accessible_peers", json::array({{{"id", "222333444"}, {"user_name", "demo"}, {"info", {{"os", "macos"}}}}})},
            {"announcements", {{"today", "2026-12-27"}, {"notices", json::array({{{"id", 1}, {"title", "Welcome"}, {"body", "Hello"}}})}}}};
}

// Ends the event loop as the host does when the window closes: the application is told to
// exit, and its loop returns.
void quitTheEventLoop() {
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// With the request held by the server (or let go and answered a moment before), ends the
// event loop as the host does; the window must go with it.
void quitWithTheRequestHeld(StartupHarness &harness, QWidget *root, account_server::AccountServer &server,
                            const std::string &method, const std::string &path, bool answered) {
    ASSERT_TRUE(pumpUntil([&] { return server.held(path) > 0; }));
    if (answered) {
        // The server logs a request as it answers it.
        const int before = server.count(method, path);
        server.release(path);
        ASSERT_TRUE(pumpUntil([&] { return server.count(method, path) > before; }));
    }
    const QPointer<QWidget> window(root);
    quitTheEventLoop();
    EXPECT_TRUE(window.isNull()) << "the window ends with the event loop";
    EXPECT_EQ(harness.context(), nullptr);
    // What the end left queued (a reply's finish, a turn passed on) runs into nothing.
    drainPosted();
}

// One kind of account request, and the answer the server gives it once let go.
struct Pending {
    const char *what;
    std::string method;
    std::string path;
    json answer;
    bool askedOnRestore;  // asked again when the window is restored, not by the login itself
};

TEST(WindowQuit, EndsWithEachAccountRequestPendingOrJustAnswered) {
    const Pending rows[] = {
        {"announcements", "GET", "/api/desktop/announcements",
         {{"today", "2026-12-27"}, {"notices", json::array({{{"id", 1}, {"title", "Welcome"}, {"body", "Hello"}}})}}, false},
        // The address book's ID, asked by the model, and its peers, asked by the book itself.
        {"the address book's ID", "POST", "/api/ab/personal", {{"guid", "book-demo"}}, false},
        {"the address book's peers", "POST", "/api/ab/peers",
         {{"total", 1}, {"data", json::array({{{"id", "123456789"}, {"alias", "office"}}})}}, false},
        {"groups", "GET", "/api/device-group/accessible", {{"total", 1}, {"data", json::array({{{"name", "lab"}}})}}, false},
        {"user info", "GET", "/api/userInfo", {{"name", "demo"}, {"user_pkid", "9"}}, true},
    };
    for (const Pending &row : rows) {
        for (const bool answered : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (answered ? ", just answered" : ", pending"));
            StartupHarness harness;
            MainWindowAccount account{scenario()};
            account_server::AccountServer &server = account.server();
            const account_server::ScriptedAnswer held{
                .method = row.method, .path = row.path, .status = 200, .body = row.answer, .hold = true, .times = -1};
            QWidget *root = harness.start({}).root;
            ASSERT_NE(root, nullptr);
            if (!row.askedOnRestore) server.script(held);
            ASSERT_TRUE(MainWindowAccount::logInThroughHomePage(root, kUser, kPassword));
            if (row.askedOnRestore) {
                WindowContext &w = *harness.context();
                ASSERT_TRUE(pumpUntil([&] { return !*w.userRefreshRunning; }));
                server.script(held);
                emit w.windows.windowEvent(QStringLiteral("restore"));
            }
            quitWithTheRequestHeld(harness, root, server, row.method, row.path, answered);
        }
    }
}

// A peer card's menu action the user started: its services go with the window's account
// side, before the end cuts the action's wait, so what resumes must not read them.
TEST(WindowQuit, EndsWithAPeerMenuActionPendingOrJustAnswered) {
    struct Action {
        const char *entry;
        PeerTabIndex tab;
        std::string method;
        std::string path;
        json answer;
    };
    const Action rows[] = {
        {"Add to Favorites", PeerTabIndex::recent, "POST", "/api/favorites", {{"code", 0}}},
        {"Remove from Favorites", PeerTabIndex::fav, "DELETE", "/api/favorites/123456789", json::object()},
    };
    for (const Action &row : rows) {
        for (const bool answered : {false, true}) {
            SCOPED_TRACE(std::string(row.entry) + (answered ? ", just answered" : ", pending"));
            StartupHarness harness;
            MainWindowAccount account{scenario()};
            account_server::AccountServer &server = account.server();
            QWidget *root = harness.start({}).root;
            ASSERT_NE(root, nullptr);
            ASSERT_TRUE(MainWindowAccount::logInThroughHomePage(root, kUser, kPassword));
            WindowContext &w = *harness.context();
            ASSERT_TRUE(w.account && w.account->peerMenus);
            Peer peer;
            peer.id = QStringLiteral("123456789");
            peer.hostname = QStringLiteral("office-mac");
            std::optional<PeerMenuEntries> entries;
            auto building = [](PeerMenuServices &s, Peer p, PeerTabIndex tab, std::optional<PeerMenuEntries> &into) -> QCoro::Task<> {
                into = co_await buildPeerCardMenuItems(s, std::move(p), tab);
            }(*w.account->peerMenus, Peer::copy(peer), row.tab, entries);
            ASSERT_TRUE(pumpUntil([&] { return entries.has_value(); }));
            const QString shown = w.account->peerMenus->translate(QString::fromLatin1(row.entry));
            const auto entry = std::ranges::find_if(*entries, [&](const PeerMenuEntry &e) { return e.text == shown; });
            ASSERT_NE(entry, entries->end()) << toJson(*entries).dump();
            server.script({.method = row.method, .path = row.path, .status = 200, .body = row.answer, .hold = true, .times = -1});
            auto pressed = entry->onPressed();
            quitWithTheRequestHeld(harness, root, server, row.method, row.path, answered);
        }
    }
}

}  // namespace

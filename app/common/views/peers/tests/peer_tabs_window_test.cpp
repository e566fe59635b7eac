// The peer tabs as the running main window shows them: the three enabled tabs under the
// home, the Discovered tab's cards of the core stand-in's local network with their
// online query, and the stored choice of tab.
#include "app/common/views/peer_tree/peer_tree_view.h"
#include "app/common/views/peers/peer_card.h"
#include "app/common/views/peers/peer_tab_page.h"
#include "app/models/peer_tab_model.h"
#include "app/models/session/model.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/main_window_account.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"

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

bool called(const std::string &operation, const std::string &firstArgument = {}) {
    for (const auto &call : core::control::journal())
        if (call.operation == operation && (firstArgument.empty() || call.args.dump().find(firstArgument) != std::string::npos))
            return true;
    return false;
}

PeerCard *cardOf(QWidget *page, const QString &id) {
    for (PeerCard *card : page->findChildren<PeerCard *>())
        if (card->peer().id == id) return card;
    return nullptr;
}

bool showTab(PeerTabPage *page, int tab) {
    for (int i = 0; i < page->tabBar()->count(); ++i)
        if (page->tabBar()->tabData(i).toInt() == tab) {
            QTest::mouseClick(page->tabBar(), Qt::LeftButton, {}, page->tabBar()->tabRect(i).center());
            return true;
        }
    return false;
}

// The running window's home page switched to Discovered, once the stand-in's peer shows.
PeerTabPage *openDiscovered(StartupHarness &harness) {
    QWidget *root = harness.start({}).root;
    if (!root) return nullptr;
    auto *page = root->findChild<PeerTabPage *>();
    if (!page) return nullptr;
    int discovered = -1;
    for (int i = 0; i < page->tabBar()->count(); ++i)
        if (page->tabBar()->tabData(i).toInt() == PeerTabModel::kDiscoveredTab) discovered = i;
    if (discovered < 0) return nullptr;
    QTest::mouseClick(page->tabBar(), Qt::LeftButton, {}, page->tabBar()->tabRect(discovered).center());
    PeerTabModel &tabs = *harness.context()->globalFFI()->peerTabModel();
    if (!pumpUntil([&] { return tabs.currentTab() == PeerTabModel::kDiscoveredTab; })) return nullptr;
    if (!pumpUntil([&] { return cardOf(page, QStringLiteral("987654321")) != nullptr; })) return nullptr;
    return page;
}

int timesCalled(const std::string &operation) {
    int times = 0;
    for (const auto &call : core::control::journal()) times += call.operation == operation ? 1 : 0;
    return times;
}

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
    EXPECT_TRUE(pumpUntil([] { return called("query_onlines", "987654321"); }));
    EXPECT_TRUE(pumpUntil([] { return called("set_local_ui_option", "peer-tab-index"); }));
}

// A card's Delete asks in the peer views' own confirmation, which stays open while the
// removal fails and closes once it succeeds.
TEST(PeerTabsWindow, ACardsDeleteAsksInThePeerViewsConfirmationThatStaysOpenOnFailure) {
    StartupHarness harness;
    PeerTabPage *page = openDiscovered(harness);
    ASSERT_NE(page, nullptr);
    QWidget *root = page->window();
    auto *more = cardOf(page, QStringLiteral("987654321"))->findChild<QToolButton *>(QStringLiteral("more"));
    ASSERT_NE(more, nullptr);
    QTest::mouseClick(more, Qt::LeftButton);
    QMenu *menu = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (menu = root->findChild<QMenu *>(QStringLiteral("peerCardMenu"))) != nullptr; }));
    QAction *remove = nullptr;
    QStringList offered;
    for (QAction *action : menu->actions()) {
        offered.append(action->text());
        if (action->text() == harness.context()->ui.translated(QStringLiteral("Delete"))) remove = action;
    }
    ASSERT_NE(remove, nullptr) << offered.join(QStringLiteral(", ")).toStdString();
    remove->trigger();
    QWidget *dialog = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (dialog = root->findChild<QWidget *>(QStringLiteral("deleteConfirmDialog"))) != nullptr; }));
    const QPointer<QWidget> open(dialog);
    const QString ok = harness.context()->ui.translated(QStringLiteral("OK"));

    core::control::setReply("main_remove_discovered", core::control::Reply::ofError("io", "locked"));
    ASSERT_NE(buttonOf(dialog, ok), nullptr);
    const int loadsBefore = timesCalled("main_load_lan_peers");
    QTest::mouseClick(buttonOf(dialog, ok), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return timesCalled("main_load_lan_peers") > loadsBefore; }));
    ASSERT_TRUE(called("main_remove_discovered", "987654321"));
    QCoreApplication::processEvents();
    ASSERT_FALSE(open.isNull()) << "a failed removal keeps the question open";
    EXPECT_TRUE(open->isVisible());

    core::control::setReply("main_remove_discovered", core::control::Reply::ofValue(nullptr));
    const int removalsBefore = timesCalled("main_remove_discovered");
    QTest::mouseClick(buttonOf(dialog, ok), Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([&] { return open.isNull() || !open->isVisible(); }));
    EXPECT_EQ(timesCalled("main_remove_discovered"), removalsBefore + 1);
}

// The page builds the tree view anew whenever its tab is shown again: the new one comes
// back at the scroll offset the last one was left at, once its devices are in.
TEST(PeerTabsWindow, TheTreeViewComesBackAtItsScrollOffsetAfterAnotherTab) {
    using nlohmann::json;
    StartupHarness harness;
    json devices = json::array();
    for (int i = 0; i < 60; ++i) devices.push_back({{"remote_id", std::to_string(400000000 + i)}, {"alias", "mac-" + std::to_string(i)}});
    const json scenario{{"users", json::array({{{"name", "demo"}, {"password", "pw-tree-5521"}, {"user_pkid", "9"}}})},
                        {"favorites", {{"demo", json::array({{{"peer_id", "345678912"}, {"display_name", "studio"}}})}}},
                        {"registered_devices", {{"demo", devices}}}};
    MainWindowAccount account{scenario, json{{"local", {{"enable-ui-http-on-core", "N"}}}}};
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(MainWindowAccount::logInThroughHomePage(root, QStringLiteral("demo"), QStringLiteral("pw-tree-5521")));
    FFI *global = harness.context()->globalFFI();
    ASSERT_TRUE(pumpUntil([&] { return !global->favoritePeersModel()->peers().empty(); }));
    auto *page = root->findChild<PeerTabPage *>();
    ASSERT_NE(page, nullptr);
    QPointer<PeerTreeView> tree = root->findChild<PeerTreeView *>();
    ASSERT_TRUE(tree);
    ASSERT_TRUE(pumpUntil([&] { return tree->model().myDevices().size() == devices.size(); }));
    const auto barOf = [](PeerTreeView *view) { return view->findChild<QScrollArea *>(kPeerTreeListKey)->verticalScrollBar(); };
    ASSERT_TRUE(pumpUntil([&] { return barOf(tree)->maximum() > 0; }));
    const int kept = barOf(tree)->maximum() / 2;
    ASSERT_GT(kept, 0);
    barOf(tree)->setValue(kept);

    ASSERT_TRUE(showTab(page, PeerTabModel::kDiscoveredTab));
    ASSERT_TRUE(pumpUntil([&] { return tree.isNull(); })) << "another tab's view replaces the tree";
    ASSERT_TRUE(showTab(page, PeerTabModel::kTreeViewTab));
    ASSERT_TRUE(pumpUntil([&] { return (tree = root->findChild<PeerTreeView *>()) != nullptr; }));
    EXPECT_TRUE(pumpUntil([&] { return barOf(tree)->value() == kept; })) << barOf(tree)->value() << " of " << kept;
}

}  // namespace

// The peer tabs as the running main window shows them: the three enabled tabs under the
// home, the Discovered tab's cards of the core stand-in's local network with their
// online query, and the stored choice of tab.
#include "app/common/views/peers/peer_card.h"
#include "app/common/views/peers/peer_tab_page.h"
#include "app/models/peer_tab_model.h"
#include "app/models/session/model.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"

#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

bool called(const std::string &operation, const std::string &firstArgument = {}) {
    for (const auto &call : core::control::journal())
        if (call.operation == operation && (firstArgument.empty() || call.args.dump().find(firstArgument) != std::string::npos))
            return true;
    return false;
}

TEST(PeerTabsWindow, TheHomeShowsTheThreeTabsAndDiscoveredListsTheLocalNetwork) {
    StartupHarness harness;
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    auto *page = root->findChild<PeerTabPage *>();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->tabBar()->count(), 3);
    int discovered = -1;
    for (int i = 0; i < page->tabBar()->count(); ++i)
        if (page->tabBar()->tabData(i).toInt() == PeerTabModel::kDiscoveredTab) discovered = i;
    ASSERT_GE(discovered, 0);
    QTest::mouseClick(page->tabBar(), Qt::LeftButton, {}, page->tabBar()->tabRect(discovered).center());
    PeerTabModel &tabs = *harness.context()->globalFFI()->peerTabModel();
    ASSERT_TRUE(pumpUntil([&] { return tabs.currentTab() == PeerTabModel::kDiscoveredTab; }));
    ASSERT_TRUE(pumpUntil([&] {
        for (PeerCard *card : page->findChildren<PeerCard *>())
            if (card->peer().id == QStringLiteral("987654321")) return true;
        return false;
    })) << "the stand-in's lan-mac";
    EXPECT_TRUE(called("main_load_lan_peers"));
    EXPECT_TRUE(called("main_discover"));
    EXPECT_TRUE(pumpUntil([] { return called("query_onlines", "987654321"); }));
    EXPECT_TRUE(pumpUntil([] { return called("set_local_ui_option", "peer-tab-index"); }));
}

}  // namespace

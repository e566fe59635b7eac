// A split pane's rules that need no window: its title and display items, the displayed
// rectangle of a display (a Linux peer's scaled one in logical pixels) and the zoom steps.
#include "app/desktop/pages/remote_pane_video.h"
#include "app/desktop/pages/remote_split_pane.h"
#include "app/models/session/peer_info.h"

#include <gtest/gtest.h>

namespace {

TEST(RemoteSplitPane, TitleAndDisplayItems) {
    EXPECT_EQ(paneTitle(std::nullopt, QStringLiteral("office")), "빈 화면");
    EXPECT_EQ(paneTitle(RemotePaneTarget{"123456789", 1}, QStringLiteral("office")), "office · 모니터 2");
    EXPECT_EQ(paneTitle(RemotePaneTarget{"123456789", 0}, std::nullopt), "123456789 · 모니터 1") << "no label: the peer ID";
    EXPECT_EQ(paneTitle(RemotePaneTarget{"123456789", 0}, QString()), "123456789 · 모니터 1");
    EXPECT_EQ(paneDisplayItemText(0, 1920, 1080, false), "모니터 1 · 1920 × 1080");
    EXPECT_EQ(paneDisplayItemText(1, 1280, 720, true), "모니터 2 · 1280 × 720 (다른 칸에 표시 중)");
    // The drop sends the files to the peer's downloads folder, and the veil says so.
    EXPECT_EQ(pane_text::kDropToPeer, "원격 PC의 다운로드 폴더로 복사");
}

TEST(RemotePaneVideo, RemoteRectangleOfADisplay) {
    PeerInfo info;
    PeerDisplay first;
    first.width = 3840;
    first.height = 2160;
    first.scale = 2;
    PeerDisplay second;
    second.x = 3840;
    second.width = 1280;
    second.height = 1024;
    info.setDisplays({first, second});
    info.platform = QStringLiteral("Linux");
    EXPECT_EQ(paneRemoteRect(info, 0), (LayoutRect{0, 0, 1920, 1080})) << "physical pixels of a scaled Linux display";
    EXPECT_EQ(paneRemoteRect(info, 1), (LayoutRect{3840, 0, 1280, 1024}));
    EXPECT_EQ(paneRemoteRect(info, 2), std::nullopt);
    EXPECT_EQ(paneRemoteRect(info, -1), std::nullopt);
    info.platform = QStringLiteral("Windows");
    EXPECT_EQ(paneRemoteRect(info, 0), (LayoutRect{0, 0, 3840, 2160})) << "other peers report logical pixels";
}

TEST(RemotePaneVideo, ZoomStepsStayBetweenOneAndFour) {
    struct Case {
        double zoom;
        double delta;  // the toolkit's scroll delta: negative scrolls up
        double next;
    };
    const Case cases[] = {
        {1, -1, 1.1}, {1.1, 1, 1},  // in on a scroll upwards, out otherwise
        {1, 1, 1},                  // never below 1
        {3.9, -1, 4}, {4, -1, 4},   // never above 4
    };
    for (const Case &c : cases) EXPECT_DOUBLE_EQ(paneZoomStep(c.zoom, c.delta), c.next) << c.zoom << " " << c.delta;
}

}  // namespace

#include "app/desktop/pages/remote_page.h"
#include "app/desktop/pages/remote_tab_page.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/mouse_script.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"

#include <QPointingDevice>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// The texts of every call of that operation so far.
std::vector<std::string> sentTexts(const std::string &operation) {
    std::vector<std::string> out;
    for (const auto &call : core::control::journal())
        if (call.operation == operation) out.push_back(call.args.back().get<std::string>());
    return out;
}

// Touches on the remote view of a running remote window reach the gestures and, through
// the session's models, the core: a pinch of two fingers sends its scale steps.
TEST(TouchWindow, APinchOnTheRemoteViewSendsItsScaleSteps) {
    StartupHarness harness;
    QWidget *root = harness.start({"multi_window", "2", R"({"type":1,"id":"123456789"})"}).root;
    ASSERT_NE(root, nullptr);
    root->resize(1200, 800);
    root->show();
    auto *screen = dynamic_cast<RemoteTabPage *>(root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    RemotePage *page = screen->pageOf(QStringLiteral("123456789"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->state() == RemotePageState::connected && !page->shownImage().isNull(); }));
    QWidget *view = page->findChild<QWidget *>(QStringLiteral("rawkeyFocusNode"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root));
    // The peer's macOS platform on this macOS side: no keyboard layout question.
    EXPECT_TRUE(sentTexts("get_local_kb_layout_type").empty());

    // Fingers 100 apart, a span of 50: 55 is scale 1.1, 65 is 1.3.
    const auto device = makeTouchDevice();
    const QPoint a(200, 200);
    const QPoint b(300, 200);
    QTest::touchEvent(view, device.get()).press(0, a).press(1, b);
    QTest::touchEvent(view, device.get()).stationary(0).move(1, b + QPoint(10, 0));
    QTest::touchEvent(view, device.get()).stationary(0).move(1, b + QPoint(30, 0));
    QTest::touchEvent(view, device.get()).stationary(0).release(1, b + QPoint(30, 0));
    QTest::touchEvent(view, device.get()).release(0, a);
    ASSERT_TRUE(pumpUntil([] { return sentTexts("session_send_pointer").size() >= 3; }));
    EXPECT_EQ(sentTexts("session_send_pointer"), (std::vector<std::string>{R"({"k":"touch","v":{"t":"scale","v":100}})",
                                                                            R"({"k":"touch","v":{"t":"scale","v":199}})",
                                                                            R"({"k":"touch","v":{"t":"scale","v":0}})"}));
}

}  // namespace

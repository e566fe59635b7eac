/*
 * Checks the window state against a fake core: how fullscreen and maximized drive the tab bar,
 * resize edge and border, and how the connected peer, input source and resolution groups are kept.
 * Two short tests at the end cover the reactive value and the registry. Signal spies count change
 * notices, and the fixture records what is asked of the host window, so a test can tell a change
 * of flags from a change of the real window.
 */
#include "app/models/dependency_registry.h"
#include "app/models/state_model.h"
#include "app/test_support/fake_shell_core.h"

#include <QSignalSpy>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct FullscreenRequest {
    int windowId;
    bool fullscreen;
};

// The order of the members matters: `state` refers to `core` and its callback writes to
// `requests`, so both must be built before it and destroyed after it. Each test gets a fresh
// fixture.
struct StateFixture : ::testing::Test {
    FakeShellCore core;
    std::vector<FullscreenRequest> requests;
    StateGlobal state{core, [this](int id, bool on) { requests.push_back({id, on}); }};
};

TEST_F(StateFixture, FullscreenChangesStateAndHostWindowOnce) {
    state.setWindowId(3);
    QSignalSpy spy(&state.fullscreen(), &ReactiveBase::changed);
    state.setFullscreen(true);
    state.setFullscreen(true);
    EXPECT_EQ(spy.count(), 1);
    // Fatal, because the next lines read element 0. The second setFullscreen(true) found the state
    // unchanged and asked nothing of the host.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].windowId, 3);
    EXPECT_TRUE(requests[0].fullscreen);
    EXPECT_FALSE(state.showTabBar().value());
    EXPECT_EQ(state.tabBarHeight(), 0);
    EXPECT_EQ(state.resizeEdgeSize().value(), 0);
    EXPECT_EQ(state.windowBorderWidth().value(), 0);

    // Leaving without procWnd changes the flags and the border, not the host window.
    state.setFullscreen(false, false);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_TRUE(state.showTabBar().value());
    EXPECT_EQ(state.tabBarHeight(), 28);
    EXPECT_EQ(state.resizeEdgeSize().value(), 5);
    EXPECT_EQ(state.windowBorderWidth().value(), 1);
}

TEST_F(StateFixture, MaximizeIsIgnoredInFullscreen) {
    state.setFullscreen(true);
    state.setMaximized(true);
    EXPECT_FALSE(state.maximized().value());
    EXPECT_EQ(state.resizeEdgeSize().value(), 0);

    // The maximize call made in fullscreen was dropped, not postponed, so it has to be repeated
    // after leaving. A maximized window has a resize edge of 0 as well.
    state.setFullscreen(false);
    state.setMaximized(true);
    EXPECT_TRUE(state.maximized().value());
    EXPECT_EQ(state.resizeEdgeSize().value(), 0);
    state.setMaximized(false);
    EXPECT_EQ(state.resizeEdgeSize().value(), 5);
}

TEST_F(StateFixture, RemoteConnectedStripsBlanksAndNotifiesAgain) {
    QSignalSpy spy(&state.remoteConnectedPeerId(), &ReactiveBase::changed);
    state.notifyRemoteConnected(QStringLiteral(" 123 456 789 "));
    EXPECT_EQ(state.remoteConnectedPeerId().value(), QStringLiteral("123456789"));
    state.notifyRemoteConnected(QStringLiteral("123456789"));  // the same peer connected again
    // The value is the same as before, yet the count rises from 1 to 2, so listeners hear of a
    // reconnection by the same peer.
    EXPECT_EQ(spy.count(), 2);
    // An id of blanks alone is ignored: no signal is sent and the previous id stays.
    state.notifyRemoteConnected(QStringLiteral("   "));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(state.remoteConnectedPeerId().value(), QStringLiteral("123456789"));
}

TEST_F(StateFixture, InputSourceIsCachedUntilForcedOrSet) {
    EXPECT_EQ(state.getInputSource(), QStringLiteral("Input source 1"));
    core.inputSource = QStringLiteral("Input source 2");
    EXPECT_EQ(state.getInputSource(), QStringLiteral("Input source 1"));
    EXPECT_EQ(state.getInputSource(true), QStringLiteral("Input source 2"));

    const QUuid session = QUuid::createUuid();
    auto done = QCoro::waitFor(state.setInputSource(session, QStringLiteral("Input source 1")));
    EXPECT_TRUE(done.has_value());
    EXPECT_EQ(state.getInputSource(), QStringLiteral("Input source 1"));
    // Three reads of the core in all: the first one, the forced one, and one more that goes with
    // setting the source. The plain repeat in between came from the cache.
    EXPECT_EQ(core.calls.filter(QStringLiteral("main_get_input_source")).size(), 3);
}

TEST_F(StateFixture, ResolutionGroupsPerPeerAndDisplay) {
    EXPECT_EQ(state.getLastResolutionGroupValue(QStringLiteral("1"), 0), std::nullopt);
    state.setLastResolutionGroupValue(QStringLiteral("1"), 0, QStringLiteral("1920x1080"));
    // Storing no value for display 1 must leave display 0 alone, since entries are kept by peer
    // and display.
    state.setLastResolutionGroupValue(QStringLiteral("1"), 1, std::nullopt);
    EXPECT_EQ(state.getLastResolutionGroupValue(QStringLiteral("1"), 0), QStringLiteral("1920x1080"));
    EXPECT_EQ(state.getLastResolutionGroupValue(QStringLiteral("1"), 1), std::nullopt);
    EXPECT_EQ(state.getLastResolutionGroupValue(QStringLiteral("2"), 0), std::nullopt);
    state.resetLastResolutionGroupValues(QStringLiteral("1"));
    EXPECT_EQ(state.getLastResolutionGroupValue(QStringLiteral("1"), 0), std::nullopt);
}

TEST(Reactive, NotifiesOnChangeAndOnRefresh) {
    ReactiveInt value(1);
    QSignalSpy spy(&value, &ReactiveBase::changed);
    value.setValue(1);
    EXPECT_EQ(spy.count(), 0);
    value.setValue(2);
    // refresh signals though the value stays 2; setValue(1) above did not, as 1 was already
    // stored.
    value.refresh();
    EXPECT_EQ(spy.count(), 2);
}

TEST(DependencyRegistry, FindsByTypeAndTag) {
    DependencyRegistry registry;
    registry.put(std::make_shared<ReactiveInt>(7), QStringLiteral("a"));
    EXPECT_TRUE(registry.isRegistered<ReactiveInt>(QStringLiteral("a")));
    EXPECT_FALSE(registry.isRegistered<ReactiveInt>(QStringLiteral("b")));
    EXPECT_FALSE(registry.isRegistered<ReactiveText>(QStringLiteral("a")));  // the type counts too
    auto found = registry.find<ReactiveInt>(QStringLiteral("a"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ((*found)->value(), 7);
    EXPECT_FALSE(registry.find<ReactiveInt>(QStringLiteral("b")).has_value());
    // The first removal reports that something was there; a repeat finds nothing and gives false.
    EXPECT_TRUE(registry.remove<ReactiveInt>(QStringLiteral("a")));
    EXPECT_FALSE(registry.remove<ReactiveInt>(QStringLiteral("a")));
}

}  // namespace

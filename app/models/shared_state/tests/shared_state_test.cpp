/*
 * Checks how per-peer session states are registered, reset, shared and dropped in a dependency
 * registry. Each test that needs a registry builds its own, so no value passes from one test to
 * the next. The tests drive states through init and remove calls, then look them up again by tag
 * to see what is left. A lookup yields an expected value, which may be dereferenced only once the
 * state has been registered.
 */
#include "app/models/shared_state/shared_state.h"

#include <gtest/gtest.h>

namespace {

const QString kPeer = QStringLiteral("123456789");

// Spelled-out tags pin the format: views that look up a state on their own meet only if they build
// the same string. The option name sits in braces between its prefix and the peer ID.
TEST(SharedStates, TagsAreThePrefixAndThePeerId) {
    EXPECT_EQ(BlockInputState::tag(kPeer), QStringLiteral("block_input_123456789"));
    EXPECT_EQ(ShowRemoteCursorLockState::tag(kPeer), QStringLiteral("show_remote_cursor_lock_123456789"));
    EXPECT_EQ(PeerBoolOption::tag(kZoomCursorOption, kPeer), QStringLiteral("peer_{zoom-cursor}_123456789"));
    EXPECT_EQ(ConnectionTypeState::tag(kPeer), QStringLiteral("connection_type_123456789"));
    EXPECT_EQ(RemoteCountState::tag(), QStringLiteral("remote_count_"));
}

TEST(SharedStates, InitRegistersTheInitialValues) {
    DependencyRegistry registry;
    EXPECT_FALSE(CurrentDisplayState::find(registry, kPeer).has_value());  // not registered yet: an error
    initSharedStates(registry, kPeer);
    EXPECT_EQ((*PrivacyModeState::find(registry, kPeer))->value(), QString());
    EXPECT_FALSE((*BlockInputState::find(registry, kPeer))->value());
    EXPECT_EQ((*CurrentDisplayState::find(registry, kPeer))->value(), 0);
    EXPECT_TRUE((*KeyboardEnabledState::find(registry, kPeer))->value());
    EXPECT_FALSE((*ShowRemoteCursorState::find(registry, kPeer))->value());
    EXPECT_FALSE((*ShowRemoteCursorLockState::find(registry, kPeer))->value());
    EXPECT_FALSE((*RemoteCursorMovedState::find(registry, kPeer))->value());
    EXPECT_EQ((*FingerprintState::find(registry, kPeer))->value(), QString());
    EXPECT_FALSE((*PeerBoolOption::find(registry, kZoomCursorOption, kPeer))->value());
    EXPECT_EQ((*UnreadChatCountState::find(registry, kPeer))->value(), 0);
}

// Calls the init of single states, so no page is counted here. The second init finds both
// registered: kKeepOnInit leaves the privacy key as set, while the display goes from 2 back to 0.
TEST(SharedStates, InitOfOneStateResetsItExceptThePrivacyMode) {
    DependencyRegistry registry;
    PrivacyModeState::init(registry, kPeer);
    CurrentDisplayState::init(registry, kPeer);
    (*PrivacyModeState::find(registry, kPeer))->setValue(QStringLiteral("privacy_mode_impl_mag"));
    (*CurrentDisplayState::find(registry, kPeer))->setValue(2);
    PrivacyModeState::init(registry, kPeer);
    CurrentDisplayState::init(registry, kPeer);
    EXPECT_EQ((*PrivacyModeState::find(registry, kPeer))->value(), QStringLiteral("privacy_mode_impl_mag"));
    EXPECT_EQ((*CurrentDisplayState::find(registry, kPeer))->value(), 0);
}

// With one page the holder count goes from 1 to 0 on removal, so the states leave the registry and
// the next init makes new ones.
TEST(SharedStates, PageOpenedAgainAfterItClosedStartsFresh) {
    DependencyRegistry registry;
    initSharedStates(registry, kPeer);
    (*CurrentDisplayState::find(registry, kPeer))->setValue(2);
    (*UnreadChatCountState::find(registry, kPeer))->setValue(4);
    removeSharedStates(registry, kPeer);
    EXPECT_FALSE(UnreadChatCountState::find(registry, kPeer).has_value());

    initSharedStates(registry, kPeer);
    EXPECT_EQ((*CurrentDisplayState::find(registry, kPeer))->value(), 0);
    EXPECT_EQ((*UnreadChatCountState::find(registry, kPeer))->value(), 0);
}

// A page built again for a peer resets its states, the privacy-mode key excepted; they
// stay until the peer's last page closes.
TEST(SharedStates, TwoPagesOfOnePeerShareTheirStates) {
    DependencyRegistry registry;
    initSharedStates(registry, kPeer);
    (*CurrentDisplayState::find(registry, kPeer))->setValue(2);
    (*UnreadChatCountState::find(registry, kPeer))->setValue(4);
    (*PrivacyModeState::find(registry, kPeer))->setValue(QStringLiteral("privacy_mode_impl_mag"));

    // The holder count is now 2, and the values are reset under the first page too, since both
    // read the same objects.
    initSharedStates(registry, kPeer);  // a second page of the same peer opens
    EXPECT_EQ((*CurrentDisplayState::find(registry, kPeer))->value(), 0);
    EXPECT_EQ((*UnreadChatCountState::find(registry, kPeer))->value(), 0);
    EXPECT_EQ((*PrivacyModeState::find(registry, kPeer))->value(), QStringLiteral("privacy_mode_impl_mag"));
    (*CurrentDisplayState::find(registry, kPeer))->setValue(1);

    removeSharedStates(registry, kPeer);  // one of them closes
    // An assertion that ends the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(CurrentDisplayState::find(registry, kPeer).has_value());
    // The 1 set above differs from the initial 0, so it shows that the state was kept and not made
    // anew.
    EXPECT_EQ((*CurrentDisplayState::find(registry, kPeer))->value(), 1);

    removeSharedStates(registry, kPeer);  // the last one closes
    EXPECT_FALSE(CurrentDisplayState::find(registry, kPeer).has_value());
    EXPECT_FALSE(PeerBoolOption::find(registry, kZoomCursorOption, kPeer).has_value());
}

TEST(SharedStates, RemovingANeverInitialisedPeerDoesNothing) {
    DependencyRegistry registry;
    initSharedStates(registry, QStringLiteral("other"));
    // No holder is registered for this peer, so the call skips the count and goes straight to
    // removing each tag, which must cope with absent entries. Tags carry the peer ID, so the other
    // peer's states stay.
    removeSharedStates(registry, kPeer);
    EXPECT_TRUE(BlockInputState::find(registry, QStringLiteral("other")).has_value());
}

TEST(ConnectionType, ValidOnlyAfterAllThreeSetters) {
    DependencyRegistry registry;
    ConnectionTypeState::init(registry, kPeer);
    ConnectionType *type = *ConnectionTypeState::find(registry, kPeer);
    EXPECT_FALSE(type->isValid());
    type->setSecure(true);
    type->setDirect(false);
    // Two parts are set, but the stream type still holds kInvalid, and one such part is enough to
    // make the whole invalid.
    EXPECT_FALSE(type->isValid());
    type->setStreamType(QStringLiteral("tcp"));
    EXPECT_TRUE(type->isValid());
    EXPECT_EQ(type->secure().value() + type->direct().value(), QStringLiteral("secure_relay"));

    ConnectionTypeState::init(registry, kPeer);  // a new tab of the peer keeps the object
    // Compares addresses, not values: a pointer obtained before the second init still refers to
    // the registered object.
    EXPECT_EQ(*ConnectionTypeState::find(registry, kPeer), type);
    ConnectionTypeState::remove(registry, kPeer);
    EXPECT_FALSE(ConnectionTypeState::find(registry, kPeer).has_value());
}

// Unlike the connection type, a count already registered is overwritten, here from 3 to 1.
TEST(RemoteCountState, InitRegistersOrResetsToOne) {
    DependencyRegistry registry;
    RemoteCountState::init(registry);
    (*RemoteCountState::find(registry))->setValue(3);
    RemoteCountState::init(registry);
    EXPECT_EQ((*RemoteCountState::find(registry))->value(), 1);
}

}  // namespace

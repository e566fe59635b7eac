/*
 * Drives session events, given as ordered JSON, through the listener that FfiModel makes for a
 * bundle and a peer ID, and checks what each one changes. The effects show up in four places: the
 * bundle's own models, the per-peer states in the registry, the calls and replies kept by
 * core::control, and the recording window. Tests prepare replies, window identity and states
 * before they dispatch, since the handlers read them while the event runs. Several tests loop over
 * cases that share the window, the registry and the control, so they set back what an earlier case
 * could have left there.
 */
#include "app/models/session/tests/session_fixture.h"
#include "app/models/ab_model.h"

namespace {

class Dispatcher : public SessionFixture {
protected:
    // Hands one event to the bundle's dispatcher for that peer ID and waits for it.
    void dispatch(FFI &b, const QString &peerId, const nlohmann::ordered_json &event) {
        // The listener is made anew for each event and bound to the given peer ID. An empty ID
        // gives the global dispatcher, which some handlers treat differently from a session's.
        auto listener = b.ffiModel().startEventListener(b.sessionId(), peerId);
        // Listener and event are passed as by-value parameters and not captured, because a
        // coroutine keeps its parameters in its own frame, while captures die with the lambda
        // object at the first suspension that outlives it.
        const auto done = await([](FfiModel::Dispatcher l, nlohmann::ordered_json e) -> QCoro::Task<bool> {
            const auto handled = co_await l(std::move(e));
            co_return handled.has_value();
        }(listener, event));
        // Holds for every event sent through this helper, so unknown names, unbuilt models and
        // malformed members must also end in a value and not in an error.
        EXPECT_TRUE(done);
    }
};

// The model's permissions and its keyboard() flag follow the event for both kinds of bundle. The
// shared KeyboardEnabledState starts as true in each round, so it turns false only if the handler
// wrote it: that happens for the default connection, and the file transfer leaves it true.
TEST_F(Dispatcher, PermissionSetsKeyboardEnabledForARemoteDesktopBundleOnly) {
    struct Case {
        SessionStart options;
        ConnType kind;
        bool keyboardEnabled;
    };
    SessionStart file;
    file.isFileTransfer = true;
    for (const Case &c : {Case{{}, ConnType::defaultConn, false}, Case{file, ConnType::fileTransfer, true}}) {
        SCOPED_TRACE(connTypeText(c.kind).toStdString());
        (*KeyboardEnabledState::find(registry, kPeer))->setValue(true);
        FFI &b = bundle();
        b.start(kPeer, c.options);
        LogCapture log;
        // Values arrive as text, "true" or "false". The member with an empty key and the "name"
        // member must not end up among the permissions, which is why exactly two entries are
        // expected.
        dispatch(b, kPeer, {{"name", "permission"}, {"keyboard", "false"}, {"clipboard", "true"}, {"", "true"}});
        const std::map<QString, bool> expected{{QStringLiteral("clipboard"), true}, {QStringLiteral("keyboard"), false}};
        EXPECT_EQ(b.ffiModel().permissions(), expected);
        EXPECT_FALSE(b.ffiModel().keyboard());
        EXPECT_EQ((*KeyboardEnabledState::find(registry, kPeer))->value(), c.keyboardEnabled);
        EXPECT_TRUE(log.has(QStringLiteral("updatePermission: ")));
    }
}

// An event with an unknown name and one with no name at all both take the fallback branch, and
// neither counts as a failure.
TEST_F(Dispatcher, UnknownNamesAreLoggedWithTheirName) {
    FFI &b = bundle();
    LogCapture log;
    dispatch(b, kPeer, {{"name", "no_such_event"}});
    dispatch(b, kPeer, {{"other", 1}});
    EXPECT_TRUE(log.has(QStringLiteral("Event is not handled in the fixed branch: no_such_event")));
    // The nameless event is logged with an empty name, so its line stops right after the prefix. A
    // plain search for the prefix would already be satisfied by the no_such_event line, hence the
    // check on the end.
    EXPECT_TRUE(std::ranges::any_of(log.lines(), [](const QString &l) { return l.endsWith(QStringLiteral("fixed branch: ")); }));
}

TEST_F(Dispatcher, EventsOfModelsNotBuiltYetAreSeenInTheLog) {
    FFI &b = bundle();
    struct Case {
        nlohmann::ordered_json event;
        const char *line;
    };
    // The first two rows expect the dispatcher's own "not built" line. The third has a model
    // behind it, so the event gets through and the failure is reported from loginRequest, as the
    // event carries nothing but its name.
    const Case cases[] = {
        // A bundle whose window makes no file model keeps the slot's default.
        {{{"name", "file_dir"}, {"value", "{}"}, {"is_local", "false"}}, "FileModel not built: receiveFileDir"},
        {{{"name", "cursor_position"}, {"x", 1}, {"y", 2}}, "CursorModel not built: updateCursorPosition"},
        // The connection manager's models are built: a bad event shows their own line.
        {{{"name", "add_connection"}}, "Failed to call loginRequest,error:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // A capture for each case keeps a line logged by an earlier event from satisfying a later
        // one.
        LogCapture log;
        dispatch(b, kPeer, c.event);
        EXPECT_TRUE(log.has(QString::fromLatin1(c.line)));
    }
}

// Two conditions must hold before the text is written: the clipboard permission is not false, and
// the toggle option read from the core is not set. A missing permission entry counts as true, so a
// peer that never sent one can still share its clipboard.
TEST_F(Dispatcher, ClipboardTextIsTakenOnlyWhilePermittedAndNotDisabled) {
    struct Case {
        const char *name;
        std::optional<const char *> permission;  // none: never sent
        bool disabled;
        bool written;
    };
    const Case cases[] = {
        {"no permission entry counts as granted", std::nullopt, false, true},
        {"granted", "true", false, true},
        {"refused by the peer", "false", false, false},
        {"disabled on this side", "true", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The window outlives the round, so text written by one case would be counted in the next.
        window.clipboard.clear();
        FFI &b = bundle();
        core::control::setReply("session_get_toggle_option_sync", core::control::Reply::ofValue(c.disabled));
        // With no value the permission event is skipped altogether, which differs from sending
        // "false": the map then has no clipboard entry to consult.
        if (c.permission) dispatch(b, kPeer, {{"name", "permission"}, {"clipboard", *c.permission}});
        dispatch(b, kPeer, {{"name", "clipboard"}, {"content", "from the peer"}});
        EXPECT_EQ(window.clipboard.size(), c.written ? 1u : 0u);
    }
}

// A session's dispatcher acts only if the ID in the event equals its own, while the global one,
// with an empty peer ID, accepts 987654321 as well. The URL event is narrower still: it needs the
// global dispatcher and the main window together, so each of the two is tried without the other.
TEST_F(Dispatcher, PeerNamedEventsActOnlyForTheDispatchersOwnPeer) {
    struct Case {
        const char *name;
        nlohmann::ordered_json event;
        QString dispatcherPeer;
        DesktopType window;
        int switches;      // session_switch_sides calls
        int closes;        // tabs closed
        int fileTransfers; // new file transfers opened
        int links;         // links tried
    };
    const Case cases[] = {
        {"switch back of this peer", {{"name", "switch_back"}, {"peer_id", kPeer.toStdString()}}, kPeer, DesktopType::remote, 1, 1, 0, 0},
        {"switch back naming another peer", {{"name", "switch_back"}, {"peer_id", "987654321"}}, kPeer, DesktopType::remote, 0, 0, 0, 0},
        {"switch back on the global dispatcher", {{"name", "switch_back"}, {"peer_id", "987654321"}}, QString(), DesktopType::main, 1, 1, 0, 0},
        {"file folder of this peer", {{"name", "open_file_transfer_folder"}, {"id", kPeer.toStdString()}}, kPeer, DesktopType::remote, 0, 0, 1, 0},
        {"file folder of another peer", {{"name", "open_file_transfer_folder"}, {"id", "987654321"}}, kPeer, DesktopType::remote, 0, 0, 0, 0},
        {"file folder on the global dispatcher", {{"name", "open_file_transfer_folder"}, {"id", "987654321"}}, QString(), DesktopType::main, 0, 0, 1, 0},
        {"url in a session's dispatcher", {{"name", "on_url_scheme_received"}, {"url", "x"}}, kPeer, DesktopType::main, 0, 0, 0, 0},
        {"url on a remote window's global stream", {{"name", "on_url_scheme_received"}, {"url", "x"}}, QString(), DesktopType::remote, 0, 0, 0, 0},
        {"url on the main window's global stream", {{"name", "on_url_scheme_received"}, {"url", "x"}}, QString(), DesktopType::main, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setWindowIdentity({{}, std::nullopt, std::nullopt, c.window});
        // The expected numbers are per case, so the control and the window start afresh each time.
        // The prefix reply is given after the reset and before the dispatch that may need it.
        core::control::reset();
        core::control::setReply("main_uri_prefix_sync", core::control::Reply::ofValue("harbinet://"));
        window = RecordingWindow();
        FFI &b = bundle();
        dispatch(b, c.dispatcherPeer, c.event);
        // The call to the core may come after dispatch() has returned, so the count is polled.
        // Where zero is expected the condition holds at once, and the check covers only what has
        // happened by then.
        ASSERT_TRUE(pumpUntil([&] { return calls("session_switch_sides") == c.switches; }));
        EXPECT_EQ(static_cast<int>(window.closed.size()), c.closes);
        EXPECT_EQ(static_cast<int>(window.fileTransfers.size()), c.fileTransfers);
        EXPECT_EQ(window.onTop, c.links);  // a link nobody handles brings the main window forward
    }
}

TEST_F(Dispatcher, AutoDisconnectEstimateCountsDownOnTheInjectedClock) {
    qint64 now = 1'000'000;
    SessionContext c = context();
    // The clock reads the local variable by reference, so moving `now` moves the bundle's time
    // without waiting. `now` is declared before the bundle and therefore outlives it.
    c.nowMs = [&now] { return now; };
    FFI b(c);
    dispatch(b, kPeer, {{"name", "auto_disconnect_status"}, {"enabled", "true"}, {"remaining_seconds", "10"}});
    EXPECT_EQ(b.ffiModel().estimatedAutoDisconnectRemainingSeconds(), 10);
    // 3.5 of the 10 seconds are gone, leaving 6.5, and the estimate reports 7: the half-spent
    // second still counts as remaining.
    now += 3'500;
    EXPECT_EQ(b.ffiModel().estimatedAutoDisconnectRemainingSeconds(), 7);
    // 63.5 seconds have now passed since the status came, far more than 10. The estimate stops at
    // 0 and does not go negative, which matters because -1 has a meaning of its own.
    now += 60'000;
    EXPECT_EQ(b.ffiModel().estimatedAutoDisconnectRemainingSeconds(), 0);
    // Text that is no number keeps the enabled flag but sets the seconds to -1. The estimate then
    // passes on -1 for "not known", so callers must tell it apart from 0, time used up.
    dispatch(b, kPeer, {{"name", "auto_disconnect_status"}, {"enabled", "true"}, {"remaining_seconds", "soon"}});
    EXPECT_TRUE(b.ffiModel().autoDisconnectEnabled().value());
    EXPECT_EQ(b.ffiModel().autoDisconnectSeconds().value(), -1);
    EXPECT_EQ(b.ffiModel().estimatedAutoDisconnectRemainingSeconds(), -1);
}

// Both events are sent in every kind of window. Recording status reaches its model only in a
// remote window, the password hash reaches the address book only in the main one, and a file
// transfer window passes on neither.
TEST_F(Dispatcher, WindowKindDecidesTheWindowOnlyRows) {
    struct Recording : RecordingModel {
        std::vector<bool> statuses;
        void updateStatus(bool start) override { statuses.push_back(start); }
    };
    struct Ab : AbModel {
        using AbModel::AbModel;
        int changes = 0;
        QCoro::Task<bool> changePersonalHashPassword(QString, QString) override {
            ++changes;
            co_return true;
        }
    };
    struct Case {
        DesktopType window;
        std::size_t recordings;
        int hashChanges;
    };
    for (const Case c : {Case{DesktopType::remote, 1, 0}, Case{DesktopType::fileTransfer, 0, 0}, Case{DesktopType::main, 0, 1}}) {
        SCOPED_TRACE(desktopTypeName(c.window).toStdString());
        setWindowIdentity({{}, std::nullopt, std::nullopt, c.window});
        SessionContext ctx = context();
        Recording *recording = nullptr;
        Ab *ab = nullptr;
        // The maker hands ownership away with the unique_ptr, so the raw pointer kept for the
        // checks is valid only while the bundle lives. The same goes for the address book below.
        ctx.makers.recording = [&recording](FfiRef) {
            auto made = std::make_unique<Recording>();
            recording = made.get();
            return made;
        };
        ctx.makers.ab = [&ab, this](FfiRef) {
            AbWindow window;
            window.hub = hub.get();
            auto made = std::make_shared<Ab>(window);
            ab = made.get();
            return made;
        };
        // Each case has a registry of its own, so the bundle registered under the empty ID does
        // not meet one from an earlier round. It is declared before the bundle whose context holds
        // its address.
        DependencyRegistry own;
        ctx.registry = &own;
        auto global = std::make_shared<FFI>(ctx);
        registerSession(own, QString(), global);
        dispatch(*global, kPeer, {{"name", "record_status"}, {"start", "true"}});
        dispatch(*global, kPeer, {{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "1"}, {"hash", "h"}});
        EXPECT_EQ(recording->statuses.size(), c.recordings);
        EXPECT_EQ(ab->changes, c.hashChanges);
    }
}

TEST_F(Dispatcher, FollowCurrentDisplayLeavesAnAllDisplaysViewAlone) {
    FFI &b = bundle();
    int notified = 0;
    b.ffiModel().peerInfo().setDisplays({PeerDisplay{}, PeerDisplay{}});  // display 1 is one of the peer's
    QObject::connect(&b.ffiModel(), &FfiModel::changed, [&notified] { ++notified; });
    // In the all-displays view the peer's event must change nothing: no changed signal and no
    // switch call. The same event is sent again with display 0 current, which shows that the view
    // made the difference.
    b.ffiModel().peerInfo().currentDisplay = PeerInfo::kAllDisplays;
    dispatch(b, kPeer, {{"name", "follow_current_display"}, {"display_idx", "1"}});
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(calls("session_switch_display"), 0);
    b.ffiModel().peerInfo().currentDisplay = 0;
    dispatch(b, kPeer, {{"name", "follow_current_display"}, {"display_idx", "1"}});
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(b.ffiModel().peerInfo().currentDisplay, 1);
    EXPECT_EQ((*CurrentDisplayState::find(registry, kPeer))->value(), 1);
    // The model, the shared state and the signal are updated by the time dispatch() returns, but
    // the call to the core may follow later, so it is waited for.
    EXPECT_TRUE(pumpUntil([&] { return calls("session_switch_display") == 1; }));
}

TEST_F(Dispatcher, ToastsTakeTheirDefaults) {
    FFI &b = bundle();
    dispatch(b, kPeer, {{"name", "toast"}, {"text", "Copied"}});
    dispatch(b, kPeer, {{"name", "toast"}, {"type", "error"}, {"text", "Failed"}, {"dur_msec", 500}});
    // Each toast is recorded as type|text|milliseconds. Without type and dur_msec the first
    // becomes "info" and 2000, while the second keeps its own "error" and 500.
    EXPECT_EQ(window.toasts, (std::vector<QString>{QStringLiteral("info|Copied|2000"), QStringLiteral("error|Failed|500")}));
}

// The same option event is ignored for 1.1.9 and obeyed for 1.2.0, the first version that counts.
// Obeying it also turns on the shared state for showing the remote cursor, which starts as false
// in each round.
TEST_F(Dispatcher, ViewOnlyFollowsThePeerFromVersionOneTwoOn) {
    struct Case {
        const char *version;
        bool viewOnly;
        bool showRemoteCursor;
    };
    for (const Case c : {Case{"1.1.9", false, false}, Case{"1.2.0", true, true}}) {
        SCOPED_TRACE(c.version);
        (*ShowRemoteCursorState::find(registry, kPeer))->setValue(false);
        FFI &b = bundle();
        // The handler compares the version held in the peer info, so it has to be there before the
        // event.
        b.ffiModel().peerInfo().version = QString::fromLatin1(c.version);
        dispatch(b, kPeer, {{"name", "sync_peer_option"}, {"k", "view-only"}, {"v", true}});
        EXPECT_EQ(b.ffiModel().viewOnly(), c.viewOnly);
        EXPECT_EQ((*ShowRemoteCursorState::find(registry, kPeer))->value(), c.showRemoteCursor);
    }
}

TEST_F(Dispatcher, BlockInputAndPrivacyModeReachThePeersStates) {
    FFI &b = bundle();
    dispatch(b, kPeer, {{"name", "update_block_input_state"}, {"input_state", "on"}});
    EXPECT_TRUE((*BlockInputState::find(registry, kPeer))->value());
    // The privacy event carries no value itself: the handler asks the core for the toggle option.
    // A true reply stores an implementation name although the event gives none, and a false reply
    // empties the state, so an empty string means privacy mode is off.
    core::control::setReply("session_get_toggle_option_sync", core::control::Reply::ofValue(true));
    dispatch(b, kPeer, {{"name", "update_privacy_mode"}});
    EXPECT_EQ((*PrivacyModeState::find(registry, kPeer))->value(), QStringLiteral("privacy_mode_impl_mag"));
    core::control::setReply("session_get_toggle_option_sync", core::control::Reply::ofValue(false));
    dispatch(b, kPeer, {{"name", "update_privacy_mode"}});
    EXPECT_TRUE((*PrivacyModeState::find(registry, kPeer))->value().isEmpty());
    // A peer whose states are gone is ignored.
    dispatch(b, QStringLiteral("00000000"), {{"name", "update_block_input_state"}, {"input_state", "on"}});
}

}  // namespace

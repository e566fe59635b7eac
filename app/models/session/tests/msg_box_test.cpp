// Message boxes from the peer's "msgbox" events, through the stand-in's session stream
// and the dispatcher: the dialog each type asks for, the automatic retries on the
// injected clock, the relay switch, the privacy-mode failure and the audit GUID query.
#include "app/models/session/tests/session_fixture.h"

using json = nlohmann::json;

namespace {

// The retry flag travels as the text "true" or "false", not as a JSON boolean.
json box(const char *type, const char *title, const char *text, bool hasRetry = false) {
    return {{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""},
            {"hasRetry", hasRetry ? "true" : "false"}};
}

// The retry flag is what makes this error start a countdown.
json connectionError() { return box("error", "Connection Error", "Timeout", true); }

}  // namespace

class MsgBoxes : public SessionFixture {
protected:
    // A session that is started but has no peer info yet, which is enough for message boxes.
    FFI &started() {
        FFI &b = bundle();
        startOn(b);
        return b;
    }
    // Posts the event and waits until the window was asked for one more box.
    void boxFor(const FFI &b, const json &event) {
        // Counted before the event is posted. The box is added later, while the loop is pumped, so
        // a size read afterwards could already include it.
        const size_t before = window.msgBoxes.size();
        emitEvent(b, event);
        ASSERT_TRUE(pumpUntil([&] { return window.msgBoxes.size() > before; }));
    }
    // Argument lists of the reconnect calls in journal order. Each holds the session's id and
    // whether the relay is used.
    std::vector<json> reconnects() const {
        std::vector<json> found;
        for (const auto &call : core::control::journal())
            if (call.operation == "session_reconnect") found.push_back(call.args);
        return found;
    }
};

TEST_F(MsgBoxes, FailedConnectionsCountDownOneTwoFourEightSixteenThenStop) {
    FFI &b = started();
    // The seconds double with each failure. The sixth failure has no countdown, but its box still
    // offers the button.
    const std::vector<std::optional<int>> countdowns{1, 2, 4, 8, 16, std::nullopt};
    for (size_t i = 0; i < countdowns.size(); ++i) {
        SCOPED_TRACE(i);
        boxFor(b, connectionError());
        EXPECT_EQ(window.msgBoxes.back().reconnectCountdown, countdowns[i]);
        EXPECT_TRUE(window.msgBoxes.back().reconnect) << "the box keeps its Reconnect button";
        EXPECT_EQ(b.ffiModel().msgBoxTimerPending(), countdowns[i].has_value());
        // The last box has no timer to run down.
        if (!countdowns[i]) break;
        // Stops one millisecond early to show that the reconnect comes at the end of the countdown
        // and not before.
        timers.advance(*countdowns[i] * 1000 - 1);
        EXPECT_EQ(reconnects().size(), i);
        timers.advance(1);
        ASSERT_EQ(reconnects().size(), i + 1);
        // An automatic retry does not force the relay, hence false.
        EXPECT_EQ(reconnects().back(), json::array({sid(b), false}));
        EXPECT_EQ(window.loading.back(), QStringLiteral("Connecting..."));
    }
    // No sixth timer: nothing reconnects however long the box stays.
    timers.advance(3600 * 1000);
    EXPECT_EQ(reconnects().size(), 5u);
    EXPECT_FALSE(b.ffiModel().msgBoxTimerPending());
}

TEST_F(MsgBoxes, ReconnectPressedDuringACountdownResetsIt) {
    FFI &b = started();
    boxFor(b, connectionError());
    // Lets the first countdown of one second run out, which makes the next one two seconds.
    timers.advance(1000);
    boxFor(b, connectionError());
    ASSERT_EQ(window.msgBoxes.back().reconnectCountdown, 2);
    // Calls the button's handler. It cancels the timer, sets the retry count back to zero and
    // reconnects at once.
    window.msgBoxes.back().reconnect();
    EXPECT_FALSE(b.ffiModel().msgBoxTimerPending());
    EXPECT_EQ(b.ffiModel().connectionRetryCount(), 0);
    // One reconnect from the first countdown and one from the button.
    EXPECT_EQ(reconnects().size(), 2u);
    timers.advance(2000);
    EXPECT_EQ(reconnects().size(), 2u) << "the cancelled countdown does not reconnect again";
    boxFor(b, connectionError());
    // The count starts over, so the next failure waits 1 second again and not 4.
    EXPECT_EQ(window.msgBoxes.back().reconnectCountdown, 1);
}

TEST_F(MsgBoxes, ANewMessageCancelsThePendingRetry) {
    FFI &b = started();
    boxFor(b, connectionError());
    // This box has no retry flag, and its arrival alone stops the countdown of the box before it.
    boxFor(b, box("info", "Note", "hello"));
    // Far longer than the one second that was pending.
    timers.advance(60 * 1000);
    EXPECT_TRUE(reconnects().empty());
}

TEST_F(MsgBoxes, RelayHintReconnectsThroughTheRelayAfterTwoAndAHalfSeconds) {
    FFI &b = started();
    boxFor(b, connectionError());
    timers.advance(1000);  // one automatic retry made
    // Puts a dialog on the window's list, to show that the relay switch closes what is open.
    window.dialogs->open.push_back(QStringLiteral("password"));
    emitEvent(b, box("relay-hint", "", ""));
    // The first loading text came from the automatic retry, the second belongs to the relay
    // switch.
    ASSERT_TRUE(pumpUntil([&] { return window.loading.size() == 2; }));
    EXPECT_TRUE(window.dialogs->open.empty());
    EXPECT_EQ(window.toasts.back(), QStringLiteral("info|직접 연결 실패, 릴레이 연결로 진행합니다...|2500"));
    EXPECT_EQ(window.loading.back(), QStringLiteral("Connecting via relay..."));
    // The last part of the toast is the same 2500 as the wait before the reconnect.
    timers.advance(2499);
    EXPECT_EQ(reconnects().size(), 1u);
    timers.advance(1);
    ASSERT_EQ(reconnects().size(), 2u);
    // Here the second argument is true: this reconnect goes through the relay.
    EXPECT_EQ(reconnects().back(), json::array({sid(b), true}));
    EXPECT_EQ(b.ffiModel().connectionRetryCount(), 1) << "the relay switch keeps the retries made";
    // Cancelling while the relay connection is being made closes the peer's window.
    window.cancelLoading();
    EXPECT_EQ(window.closed.back(), kPeer);
}

TEST_F(MsgBoxes, EachTypeOpensItsDialog) {
    struct Case {
        const char *type;
        const char *title;
        const char *text;
        std::optional<SessionPromptKind> prompt;  // none: the general box
        // The defaults fit the plain prompts, so only the login rows spell out a tip and only the
        // terminal rows turn off remembering.
        const char *tip = "";
        bool canRemember = true;
    };
    const Case cases[] = {
        {"re-input-password", "Error", "Wrong", SessionPromptKind::wrongPassword},
        {"input-2fa", "", "", SessionPromptKind::secondFactor},
        {"input-password", "", "", SessionPromptKind::password},
        {"session-login", "", "", SessionPromptKind::userLogin, "login_linux_tip"},
        {"session-re-login", "", "", SessionPromptKind::userLogin, "login_linux_tip"},
        {"session-login-password", "", "", SessionPromptKind::userLoginAndPassword, "login_linux_tip"},
        {"terminal-admin-login", "", "", SessionPromptKind::userLogin, "terminal-admin-login-tip", false},
        {"terminal-admin-login-password", "", "", SessionPromptKind::userLoginAndPassword, "terminal-admin-login-tip", false},
        {"wait-remote-accept-nook", "Prompt", "Waiting", SessionPromptKind::waitAccept},
        {"on-uac", "Prompt", "Blocked", SessionPromptKind::onBlock},
        {"on-foreground-elevated", "Prompt", "Blocked", SessionPromptKind::onBlock},
        {"wait-uac", "Wait", "", SessionPromptKind::waitUac},
        {"elevation-error", "Elevation Error", "No permission", SessionPromptKind::elevationError},
        {"custom-error", "Error", "Something", std::nullopt},
    };
    // One session serves all rows, so the lists keep growing and every check compares with the
    // sizes taken just before the event.
    FFI &b = started();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const size_t prompts = window.prompts.size();
        const size_t boxes = window.msgBoxes.size();
        emitEvent(b, box(c.type, c.title, c.text));
        // Waits for either list to grow. A type that opens the wrong kind of dialog then fails on
        // the checks below and not by running out of time.
        ASSERT_TRUE(pumpUntil([&] { return window.prompts.size() > prompts || window.msgBoxes.size() > boxes; }));
        // A type with no dialog of its own goes to the general box, which keeps the type's name.
        if (!c.prompt) {
            ASSERT_EQ(window.msgBoxes.size(), boxes + 1);
            EXPECT_EQ(window.msgBoxes.back().type, QString::fromUtf8(c.type));
            continue;
        }
        ASSERT_EQ(window.prompts.size(), prompts + 1);
        const SessionPrompt &p = window.prompts.back();
        EXPECT_EQ(p.kind, *c.prompt);
        EXPECT_EQ(p.title, QString::fromUtf8(c.title));
        EXPECT_EQ(p.text, QString::fromUtf8(c.text));
        EXPECT_EQ(p.tip, QString::fromUtf8(c.tip));
        EXPECT_EQ(p.canRemember, c.canRemember);
        EXPECT_EQ(p.peerId, kPeer);
    }
}

TEST_F(MsgBoxes, RestartingShowsAnOkOnlyBoxOrTheEndOfConnectionNote) {
    FFI &b = started();
    // The event does ask for a retry, so the missing reconnect handler below comes from the type
    // and not from the flag.
    boxFor(b, box("restarting", "Restarting remote device", "Wait", true));
    EXPECT_EQ(window.msgBoxes.back().hasCancel, false);
    EXPECT_FALSE(window.msgBoxes.back().reconnect) << "restarting never retries";

    // From here on an error that ends the connection asks for a note instead of opening a box.
    window.endNoteApplies = true;
    emitEvent(b, box("error", "Connection Error", "Reset by peer"));
    ASSERT_TRUE(pumpUntil([&] { return !window.closed.empty(); }));
    EXPECT_EQ(window.notes, std::vector<QString>{QStringLiteral("Connection Error")});
    // The one box counted is still the restart box from above.
    EXPECT_EQ(window.msgBoxes.size(), 1u) << "the note replaces the box";
    EXPECT_EQ(window.closed.back(), kPeer);
}

TEST_F(MsgBoxes, WaitingForImageTextOpensTheWaitingDialog) {
    FFI &b = started();
    // The type alone is not special here: the text about waiting for the image picks the waiting
    // dialog over a general box.
    emitEvent(b, box("success", "Successful", "Connected, waiting for image..."));
    ASSERT_TRUE(pumpUntil([&] { return !window.waitingTexts.empty(); }));
    EXPECT_TRUE(window.msgBoxes.empty());
}

TEST_F(MsgBoxes, PrivacyModeFailureOffersTheSetUpThreeSecondsLater) {
    struct Case {
        const char *text;
        json supported;  // null: the peer lists none
        bool driver;
        std::optional<std::string> toggledImpl;  // none: the option is toggled
    };
    // The choice is made from the text and the peer's list. Missing plugins pick the capture
    // exclusion if the peer lists it, otherwise the magnifier entry. A driver failure picks the
    // virtual display even though the exclusion is listed. Without a list the plain option is
    // toggled.
    const Case cases[] = {
        {"Please install plugins", json::array({json::array({"privacy_mode_impl_exclude_from_capture", "Exclude"})}), false,
         "privacy_mode_impl_exclude_from_capture"},
        {"Please install plugins", json::array({json::array({"other"})}), false, "privacy_mode_impl_mag"},
        {"Failed to install driver.", json::array({json::array({"privacy_mode_impl_exclude_from_capture"})}), true,
         "privacy_mode_impl_virtual_display"},
        {"Please install plugins", nullptr, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The old session goes first, so that whatever it calls while ending is wiped by the reset
        // and cannot disturb the counts below.
        bundles.clear();
        core::control::reset();
        window.privacySetups.clear();
        FFI &b = started();
        json info = peerInfo({{1920, 1080}});
        json additions = json::object();
        // With no list the key is left out altogether and not sent as null.
        if (!c.supported.is_null()) additions["supported_privacy_mode_impl"] = c.supported;
        // The additions travel as JSON text inside the JSON event.
        info["platform_additions"] = additions.dump();
        emitEvent(b, info);
        // The supported modes come with the peer info, so it has to be applied before the failure
        // arrives.
        ASSERT_TRUE(pumpUntil([&] { return b.ffiModel().peerInfo().displays.size() == 1; }));
        // The failure shows nothing at first and only starts a timer, so the number of active
        // timers is the sign that the event was handled.
        const int timersBefore = timers.activeCount();
        emitEvent(b, box("custom-nocancel", "Privacy mode", c.text));
        ASSERT_TRUE(pumpUntil([&] { return timers.activeCount() > timersBefore; }));
        timers.advance(2999);
        // Runs what the clock may have posted, so that a set-up shown too early would be seen.
        drainPosted();
        EXPECT_TRUE(window.privacySetups.empty());
        timers.advance(1);
        ASSERT_TRUE(pumpUntil([&] { return !window.privacySetups.empty(); }));
        EXPECT_EQ(window.privacySetups.back(), c.driver);
        // The offer changes nothing by itself. The mode is switched after the user agrees.
        window.confirmPrivacy();
        if (c.toggledImpl) {
            ASSERT_TRUE(pumpUntil([&] { return calls("session_toggle_privacy_mode") == 1; }));
            bool found = false;
            for (const auto &call : core::control::journal())
                if (call.operation == "session_toggle_privacy_mode") {
                    // The final true switches the chosen mode on.
                    EXPECT_EQ(call.args, json::array({sid(b), *c.toggledImpl, true}));
                    found = true;
                }
            EXPECT_TRUE(found);
        } else {
            ASSERT_TRUE(pumpUntil([&] { return calls("session_toggle_option") == 1; }));
        }
    }
}

TEST_F(MsgBoxes, PrivacyModeFailureWithAnotherTextIsTheGeneralBox) {
    FFI &b = started();
    const int timersBefore = timers.activeCount();
    emitEvent(b, box("error", "Privacy mode", "Busy"));
    ASSERT_TRUE(pumpUntil([&] { return timers.activeCount() > timersBefore; }));
    // The title alone causes the delay. The text is judged afterwards, so even this plain error is
    // held back for three seconds.
    EXPECT_TRUE(window.msgBoxes.empty());
    timers.advance(3000);
    ASSERT_TRUE(pumpUntil([&] { return !window.msgBoxes.empty(); }));
    EXPECT_EQ(window.msgBoxes.back().text, QStringLiteral("Busy"));
    EXPECT_TRUE(window.privacySetups.empty());
}

class AuditGuid : public SessionFixture {
protected:
    void SetUp() override {
        // The base set-up comes first, as the replies and options below are added on top of it.
        SessionFixture::SetUp();
        // Kept apart from the set-up because a journal reset also drops scripted replies, and a
        // test that resets has to run it again.
        script();
        // The query depends on this option, so every test here starts with it switched on.
        window.localTrue << QStringLiteral("allow-ask-for-note");
    }
    static void script() {
        core::control::setReply("session_get_audit_server_sync",
                                core::control::Reply::ofValue("https://audit.example/api/audit/conn/active"));
        core::control::setReply("session_get_conn_session_id", core::control::Reply::ofValue("77 & x=1"));
    }
    // The peer info is what starts the query. The event is only posted here, so callers wait for
    // its effect themselves.
    FFI &withPeerInfo() {
        FFI &b = bundle();
        startOn(b);
        emitEvent(b, peerInfo({{1920, 1080}}));
        return b;
    }
    // Moves the clock on by each wait in turn, letting the query resume after each.
    void runWaits(const std::vector<int> &waitsMs) {
        for (int ms : waitsMs) {
            // The next timer is started only after the query has resumed, so the waits cannot be
            // added up into one advance.
            const size_t before = window.gets.size();
            timers.advance(ms);
            ASSERT_TRUE(pumpUntil([&] { return window.gets.size() > before; }));
        }
    }
};

TEST_F(AuditGuid, AnEmptyAnswerIsAskedSixTimesWithItsWaits) {
    // The body is JSON, a text with nothing in it: a good answer that carries no GUID yet.
    window.httpAnswer = SessionHttpAnswer{200, "\"\""};
    withPeerInfo();
    ASSERT_TRUE(pumpUntil([&] { return window.gets.size() == 1; }));
    // The values are percent-encoded: the connection's ID cannot add parameters.
    EXPECT_EQ(window.gets.front(),
              QStringLiteral("https://audit.example/api/audit/conn/active?id=12345678&session_id=77%20%26%20x%3D1&conn_type=0"));
    // One millisecond short of the first wait, so no second request may be out.
    timers.advance(999);
    drainPosted();
    EXPECT_EQ(window.gets.size(), 1u);
    // The 1 completes the first second. The waits are 1, 1, 2, 2 and 3 seconds, which makes five
    // more requests and six in total.
    runWaits({1, 1000, 2000, 2000, 3000});
    EXPECT_EQ(window.gets.size(), 6u);
    // A minute more brings no seventh request, and the query gives up without storing anything.
    timers.advance(60 * 1000);
    drainPosted();
    EXPECT_EQ(window.gets.size(), 6u);
    EXPECT_EQ(calls("session_set_audit_guid"), 0);
}

TEST_F(AuditGuid, OutcomesEndTheQuery) {
    struct Case {
        const char *name;
        // An unexpected value is a request that failed without any answer, unlike an answer with
        // an error status.
        std::expected<SessionHttpAnswer, QString> answer;
        int getsAfterFirstWait;  // asked again after the first wait?
        int stored;
    };
    // A server error ends the query at once, and a GUID ends it by being stored. A body that is
    // not a text and a failed request are both tried again.
    const Case cases[] = {
        {"server error", SessionHttpAnswer{500, "oops"}, 1, 0},
        {"a GUID", SessionHttpAnswer{200, "\"g-1\""}, 1, 1},
        {"not a text", SessionHttpAnswer{200, "{}"}, 2, 0},
        {"refused address", std::unexpected(QStringLiteral("refused")), 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window.gets.clear();
        // Set before the session starts, because the first request already uses it.
        window.httpAnswer = c.answer;
        bundles.clear();
        core::control::reset();
        // The reset above dropped the server address and the connection's id, and the request
        // needs both.
        script();
        withPeerInfo();
        ASSERT_TRUE(pumpUntil([&] { return window.gets.size() == 1; }));
        timers.advance(1000);
        pumpUntil([&] { return static_cast<int>(window.gets.size()) == c.getsAfterFirstWait; });
        EXPECT_EQ(static_cast<int>(window.gets.size()), c.getsAfterFirstWait);
        EXPECT_EQ(calls("session_set_audit_guid"), c.stored);
        // Lets the waits that are still open pass before the next case replaces the session.
        timers.advance(60 * 1000);
        drainPosted();
    }
}

TEST_F(AuditGuid, NothingIsAskedWithoutTheNoteOptionOrWithACachedGuid) {
    struct Case {
        const char *name;
        bool option;
        const char *cached;
    };
    const Case cases[] = {{"option off", false, ""}, {"cached", true, "g-0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the option that the set-up added, so each row decides for itself.
        window.localTrue.clear();
        if (c.option) window.localTrue << QStringLiteral("allow-ask-for-note");
        // Scripted before the session starts, so the cached value is there when the peer info
        // arrives.
        core::control::setReply("session_get_audit_guid", core::control::Reply::ofValue(c.cached));
        bundles.clear();
        FFI &b = withPeerInfo();
        // Nothing is expected to happen, so the test first makes sure that the event which would
        // start the query has been applied. Without this wait the check below could pass too
        // early.
        ASSERT_TRUE(pumpUntil([&] { return b.ffiModel().peerInfo().displays.size() == 1; }));
        drainPosted();
        EXPECT_TRUE(window.gets.empty());
    }
}

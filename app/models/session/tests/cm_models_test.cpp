// The connection manager's models over the core stand-in: the client record's JSON, the
// server model's list from the connection events and its periodic check, the chat's
// conversations and side page, and the transfer log per connection.
#include "app/models/session/tests/session_fixture.h"
#include "app/models/state_model.h"
#include "app/test_support/fake_shell_core.h"
#include "app/test_support/log_capture.h"

#include <QSignalSpy>

namespace {

using Json = nlohmann::ordered_json;

// A complete and valid client record; the tests edit single members of it. Json is the ordered
// variant here, so the members keep this order and can be compared with what Client::toJson()
// writes.
Json clientJson(int id, const char *peer, bool authorized, const char *name = "Alice") {
    return Json{{"id", id},
                {"authorized", authorized},
                {"is_file_transfer", false},
                {"is_view_camera", false},
                {"is_terminal", false},
                {"port_forward", ""},
                {"name", name},
                {"peer_id", peer},
                {"keyboard", true},
                {"clipboard", false},
                {"audio", true},
                {"file", false},
                {"restart", true},
                {"recording", false},
                {"block_input", false},
                {"disconnected", false},
                {"from_switch", false},
                {"in_voice_call", false},
                {"incoming_voice_call", false}};
}

TEST(ClientRecord, ReadsAndWritesTheCoresFormAndRefusesWhatIsNotIt) {
    struct Case {
        const char *name;
        std::function<void(Json &)> edit;
        bool valid;
        ClientType type;
    };
    // Where several kinds are set at once the order of precedence shows: file transfer wins over
    // camera, and terminal wins over port forward. Only is_terminal may be absent or null; the
    // other members tried here make the record invalid when they are absent, null or of another
    // type.
    const Case cases[] = {
        {"a full record", [](Json &) {}, true, ClientType::remote},
        {"no is_terminal", [](Json &j) { j.erase("is_terminal"); }, true, ClientType::remote},
        {"is_terminal null", [](Json &j) { j["is_terminal"] = nullptr; }, true, ClientType::remote},
        {"no name", [](Json &j) { j.erase("name"); }, false, ClientType::remote},
        {"no incoming_voice_call", [](Json &j) { j.erase("incoming_voice_call"); }, false, ClientType::remote},
        {"a null keyboard", [](Json &j) { j["keyboard"] = nullptr; }, false, ClientType::remote},
        {"the id as text", [](Json &j) { j["id"] = "7"; }, false, ClientType::remote},
        {"file and camera", [](Json &j) { j["is_file_transfer"] = true; j["is_view_camera"] = true; }, true, ClientType::file},
        {"camera", [](Json &j) { j["is_view_camera"] = true; }, true, ClientType::camera},
        {"port forward and terminal", [](Json &j) { j["port_forward"] = "8080"; j["is_terminal"] = true; }, true, ClientType::terminal},
        {"port forward", [](Json &j) { j["port_forward"] = "8080"; }, true, ClientType::portForward},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json json = clientJson(7, "123456789", true);
        c.edit(json);
        const auto client = Client::fromJson(json);
        ASSERT_EQ(client.has_value(), c.valid);
        // A refused record holds no client, so nothing below may be read from it.
        if (!c.valid) continue;
        EXPECT_EQ(client->type(), c.type);
        Json expected = json;
        // An absent or null is_terminal is written back as false. The expectation is built anew
        // instead of setting the member, since a member added to an ordered object would come last
        // and the dumps would differ.
        if (!expected.contains("is_terminal") || expected["is_terminal"].is_null()) {
            // Written in its place, from "id" to "incoming_voice_call".
            expected = clientJson(7, "123456789", true);
        }
        EXPECT_EQ(client->toJson().dump(), expected.dump());
    }
}

// The global bundle of a connection manager window, with its window steps recorded.
class CmModels : public SessionFixture {
protected:
    // Every window step and the support request are replaced by counters and lists of this
    // fixture, and the clock by clockMs. The global pointer only borrows the bundle, which bundles
    // owns, so it holds as long as that entry does.
    void SetUp() override {
        SessionFixture::SetUp();
        SessionContext c = context();
        c.nowMs = [this] { return clockMs; };
        bundles.push_back(std::make_unique<FFI>(c));
        global = bundles.back().get();
        server().setCmWindow(CmWindowSteps{
            .show = [this] { ++shows; },
            .hide = [this] { ++hides; },
            .close = [this] { ++closes; },
            .onTop = [this] { ++onTops; },
            .minimize = [this] { ++minimizes; },
            .resize = [this](int width, int height) { return resizeSlowly(this, width, height); },
        });
        server().setSecureGet([this](QString address) { return recordGet(this, std::move(address)); });
        server().setSupportServer(QStringLiteral("https://support.example"));
    }

    // A static member with self as a parameter, not a coroutine lambda: parameters are copied into
    // the coroutine's frame, while a lambda's captures stay in the lambda object. The size is
    // noted only after the test has advanced the timers by 10 ms, which lets a test look at the
    // state in the middle of a resize.
    static QCoro::Task<> resizeSlowly(CmModels *self, int width, int height) {
        co_await delay(self->timers, 10);
        self->sizes.emplace_back(width, height);
    }
    static QCoro::Task<std::expected<AgentCloseAnswer, QString>> recordGet(CmModels *self, QString address) {
        self->gets.push_back(address);
        co_return AgentCloseAnswer{200, self->getBody};
    }

    ServerModel &server() { return global->serverModel(); }
    ChatModel &chat() { return global->chatModel(); }

    // The client travels as JSON text inside the event, the way the core sends it, so the model
    // has to parse it a second time.
    static SessionEvent event(const char *name, const Json &client) {
        return SessionEvent{{"name", name}, {"client", client.dump()}};
    }
    void add(const Json &client) { server().addConnection(event("add_connection", client)); }
    void setOption(const char *key, const char *value) {
        const auto set = await(hub->ffiBind().mainSetOption(QString::fromLatin1(key), QString::fromLatin1(value)));
        ASSERT_TRUE(set.has_value());
    }
    // In the order of the model's list, so the tests also notice a record that moved.
    QStringList ids() const {
        QStringList out;
        for (const auto &c : global->serverModel().clients()) out << QString::number(c->id);
        return out;
    }
    QStringList tabKeys() {
        QStringList out;
        for (const TabInfo &t : server().tabController().state().value().tabs) out << t.key;
        return out;
    }

    FFI *global = nullptr;
    int shows = 0, hides = 0, closes = 0, onTops = 0, minimizes = 0;
    std::vector<std::pair<int, int>> sizes;
    std::vector<QString> gets;
    QString getBody = QStringLiteral("ok");
    qint64 clockMs = 0;
};

// The support service picks the release's reply, up to 64 MiB: the log gets its size.
TEST_F(CmModels, TheReleasesReplyIsLoggedByItsSizeAlone) {
    // The body is 31 characters of text and 200 times x, so the line has to end in "200 - 231
    // characters": the status, then the length.
    LogCapture log;
    getBody = QStringLiteral("released agent-1, session data ") + QString(200, u'x');
    // The reply is the same for whichever option is asked for, which is enough here because this
    // test does not look at the address.
    core::control::setReply("main_get_option_sync", core::control::Reply::ofValue("agent-1"));
    add(clientJson(6, "222222222", true, "Bob"));
    ASSERT_TRUE(pumpUntil([&] { return log.has(QStringLiteral("ServerModel: agentclose response: ")); }));
    EXPECT_TRUE(log.has(QStringLiteral("ServerModel: agentclose response: 200 - %1 characters").arg(getBody.size())));
    EXPECT_FALSE(log.has(QStringLiteral("released agent-1"))) << "the body is not logged";
}

TEST_F(CmModels, ConnectionEventsKeepTheListAndItsTabsInStep) {
    // One list is followed through a whole life: a request, its repeat, its admission, a second
    // connection, an ended one, a reconnect and the final removal. Each step starts from the state
    // the step before left, so the order of the blocks matters.
    QSignalSpy notified(&server(), &ServerModel::changed);
    add(clientJson(5, "111111111", false));
    EXPECT_EQ(ids(), QStringList{"5"});
    EXPECT_EQ(tabKeys(), QStringList{"5"});
    EXPECT_EQ(notified.count(), 1);
    EXPECT_EQ(shows, 1);

    // An unauthorised repeat of a listed id changes nothing and tells nobody.
    add(clientJson(5, "111111111", false, "Mallory"));
    EXPECT_EQ(notified.count(), 1);
    EXPECT_EQ(server().clients().at(0)->name, QStringLiteral("Alice"));

    // Admitted: only the listed record is marked; the portable report is not sent for it.
    // Two values, so that the address shows which option went where.
    setOption("custom-agentid", "agent-1");
    setOption("custom-id", "cust-7");
    // The event carries another name, yet the listed record keeps Alice: an admission takes over
    // the authorized mark and not the rest of the record.
    add(clientJson(5, "111111111", true, "Mallory"));
    EXPECT_TRUE(server().clients().at(0)->authorized);
    EXPECT_EQ(server().clients().at(0)->name, QStringLiteral("Alice"));
    EXPECT_EQ(ids(), QStringList{"5"});
    // A new admitted connection is reported once, with its segments encoded.
    add(clientJson(6, "222222222", true, "Bob"));
    // Waiting for exactly one request also proves that the admission of 5 sent none, since it came
    // first. The address has the custom id before the agent id.
    EXPECT_TRUE(pumpUntil([&] { return gets.size() == 1; }));
    EXPECT_TRUE(gets.at(0).startsWith(QStringLiteral("https://support.example/api/agentclose/cust-7/agent-1")));
    // The admissions of 5 and of 6 each started a timer, and the model holds only the later one.
    // Advancing once by the full time lets both run out, hence two minimise steps and no timer
    // held.
    EXPECT_TRUE(server().cmHiddenTimerHeld());
    timers.advance(ServerModel::kHiddenMs);
    EXPECT_EQ(minimizes, 2) << "the replaced timer still runs to its end";
    EXPECT_FALSE(server().cmHiddenTimerHeld());

    // The connection ends: its card stays, marked; a reconnect of that peer replaces it.
    server().onClientRemove(SessionEvent{{"name", "on_client_remove"}, {"id", "6"}, {"close", "false"}});
    ASSERT_EQ(ids(), (QStringList{"5", "6"}));
    EXPECT_TRUE(server().clients().at(1)->disconnected);
    // Connection 9 comes from the same peer as the ended connection 6, so it takes that card's
    // place instead of standing beside it. Its tab is replaced in the same way.
    add(clientJson(9, "222222222", false, "Bob"));
    EXPECT_EQ(ids(), (QStringList{"5", "9"}));
    EXPECT_EQ(tabKeys(), (QStringList{"5", "9"}));

    // Closed for good: the card and its tab go; the last one hides the window.
    const int hidden = hides;
    // Connection 5 is still listed, so removing 9 must not hide the window; the removal after it
    // empties the list and does.
    server().onClientRemove(SessionEvent{{"name", "on_client_remove"}, {"id", "9"}, {"close", "true"}});
    EXPECT_EQ(ids(), QStringList{"5"});
    EXPECT_EQ(hides, hidden);
    server().onClientRemove(SessionEvent{{"name", "on_client_remove"}, {"id", "5"}, {"close", "true"}});
    EXPECT_TRUE(ids().isEmpty());
    EXPECT_TRUE(tabKeys().isEmpty());
    EXPECT_EQ(hides, hidden + 1);
}

TEST_F(CmModels, MalformedEventsKeepWhatWasDoneAndLogTheirLine) {
    LogCapture log;
    // Four events fail in four ways: client text that is no JSON, a client without a name, an id
    // that is no number, and an update without its client. The first two share one log line, which
    // is why it is counted twice below.
    server().addConnection(SessionEvent{{"name", "add_connection"}, {"client", "{not json"}});
    Json noName = clientJson(3, "1", false);
    noName.erase("name");
    add(noName);
    server().onClientRemove(SessionEvent{{"name", "on_client_remove"}, {"id", "x"}});
    server().updateVoiceCallState(SessionEvent{{"name", "update_voice_call_state"}});
    EXPECT_TRUE(ids().isEmpty());
    EXPECT_EQ(std::ranges::count_if(log.lines(), [](const QString &l) { return l.contains(QStringLiteral("Failed to call loginRequest,error:")); }), 2);
    EXPECT_TRUE(log.has(QStringLiteral("onClientRemove failed,error:")));
    EXPECT_TRUE(log.has(QStringLiteral("updateVoiceCallState failed: ")));

    add(clientJson(4, "444", true));
    Json calling = clientJson(4, "444", true);
    calling["incoming_voice_call"] = true;
    server().updateVoiceCallState(event("update_voice_call_state", calling));
    EXPECT_TRUE(server().clients().at(0)->incomingVoiceCall);
    // Read after the call and still exceeded later: the window is raised from a posted step, not
    // within updateVoiceCallState(). Comparing with the count at that moment leaves out what the
    // new connection itself may have raised.
    const int before = onTops;
    EXPECT_TRUE(pumpUntil([&] { return onTops > before; }));
}

TEST_F(CmModels, TheWindowClosesOnTheThirteenthEmptyCheck) {
    // A null reply stands for a core whose number of clients agrees with the model's list, so
    // these checks only count how long that list has been empty.
    core::control::setReply("cm_check_clients_length", core::control::Reply::ofValue(nullptr));
    for (int i = 1; i <= 12; ++i) await(server().check());
    EXPECT_EQ(closes, 0);
    // A connection in between starts the count again.
    add(clientJson(1, "1", false));
    await(server().check());
    EXPECT_EQ(server().emptyClientChecks(), 0);
    server().onClientRemove(SessionEvent{{"name", "on_client_remove"}, {"id", "1"}, {"close", "true"}});
    // Twelve checks again without closing prove that the count went back to 0; the thirteenth
    // closes the window.
    for (int i = 1; i <= 12; ++i) await(server().check());
    EXPECT_EQ(closes, 0);
    await(server().check());
    EXPECT_EQ(closes, 1);

    // Counts that differ make the model read the core's list again.
    core::control::setReply("cm_check_clients_length", core::control::Reply::ofValue("1"));
    // The second element is a bare number. It is logged and skipped, and the valid client beside
    // it is still taken into the list.
    core::control::setReply("cm_get_clients_state", core::control::Reply::ofValue(Json::array({clientJson(2, "2", true), 5}).dump()));
    LogCapture log;
    await(server().check());
    EXPECT_TRUE(log.has(QStringLiteral("clients not match!")));
    EXPECT_TRUE(log.has(QStringLiteral("Failed to decode clientJson '5'")));
    EXPECT_EQ(ids(), QStringList{"2"});
}

TEST_F(CmModels, TheShownPasswordFollowsTheServiceAndTheApproval) {
    struct Case {
        const char *name;
        const char *stopService, *method, *approve, *temporary;
        QString shown;
    };
    // The order of the rows matters. The last one expects "-" because an empty password leaves the
    // text that the row before it showed; placed after the first row it would have to expect
    // abc123.
    const Case cases[] = {
        {"a one-time password", "", "use-both-passwords", "", "abc123", QStringLiteral("abc123")},
        {"the service stopped", "Y", "use-both-passwords", "", "abc123", QStringLiteral("-")},
        {"permanent only", "", "use-permanent-password", "", "abc123", QStringLiteral("-")},
        {"approved by a click", "", "use-both-passwords", "click", "abc123", QStringLiteral("-")},
        {"an empty one-time password keeps the text", "", "use-both-passwords", "", "", QStringLiteral("-")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setOption("stop-service", c.stopService);
        setOption("verification-method", c.method);
        setOption("approve-mode", c.approve);
        core::control::setReply("main_get_temporary_password", core::control::Reply::ofValue(c.temporary));
        // The model reads the options and the password from the core only when asked, so the
        // awaited call has to come after all four values are set.
        await(server().updatePasswordModel());
        EXPECT_EQ(server().serverPasswd.value(), c.shown);
    }
}

TEST_F(CmModels, StoredValuesOutsideTheirListsReadAsTheDefaultsAndALengthChangeRenews) {
    // Neither value is in its list: the method falls back to use-both-passwords and the length 7
    // to 6.
    setOption("verification-method", "nonsense");
    setOption("temporary-password-length", "7");
    await(server().updatePasswordModel());
    EXPECT_EQ(server().verificationMethod(), QStringLiteral("use-both-passwords"));
    EXPECT_EQ(server().temporaryPasswordLength(), QStringLiteral("6"));
    EXPECT_EQ(calls("main_update_temporary_password"), 0) << "the first value read asks for nothing";
    // From here on a length is known, so the change from 6 to 8 asks the core for a new password.
    // The request is sent after the update has returned, which is why the test pumps for it.
    setOption("temporary-password-length", "8");
    await(server().updatePasswordModel());
    EXPECT_TRUE(pumpUntil([&] { return calls("main_update_temporary_password") == 1; }));
    EXPECT_EQ(server().temporaryPasswordLength(), QStringLiteral("8"));
}

TEST_F(CmModels, CloseAllClosesEveryConnectionAndEmptiesTheList) {
    add(clientJson(1, "1", false));
    add(clientJson(2, "2", false));
    // The core is told about each connection in list order, and the model empties its list and
    // tabs without waiting for removal events, as none are sent here.
    await(server().closeAll());
    std::vector<int> closed;
    for (const auto &args : argsOf("cm_close_connection")) closed.push_back(args.at(0).get<int>());
    EXPECT_EQ(closed, (std::vector<int>{1, 2}));
    EXPECT_TRUE(ids().isEmpty());
    EXPECT_TRUE(tabKeys().isEmpty());
}

TEST_F(CmModels, AReconnectUnderANewNumberKeepsTheConversation) {
    chat().isConnManager = true;
    add(clientJson(5, "555", true));
    // The message is stored only after the side page has opened, and opening waits for the slow
    // resize. The posted steps must be drained first, so that the resize has started its 10 ms
    // timer before the clock is advanced.
    chat().receive(5, QStringLiteral("first"));
    // The side page opens first, once the window has grown.
    drainPosted();
    timers.advance(10);
    ASSERT_TRUE(pumpUntil([&] { return chat().body({QStringLiteral("555"), 5}) != nullptr; }));
    EXPECT_TRUE(chat().isShowCMSidePage());
    // Ended but not closed, so the card and its conversation stay. When the peer returns as
    // connection 8, the conversation's key is changed from 5 to 8 instead of a second one being
    // started.
    server().onClientRemove(SessionEvent{{"name", "on_client_remove"}, {"id", "5"}, {"close", "false"}});
    add(clientJson(8, "555", true));
    const auto &stored = chat().messages();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.at(0).first.connId, 8);
    ASSERT_EQ(stored.at(0).second.chatMessages.size(), 1);
    EXPECT_EQ(stored.at(0).second.chatMessages.at(0).text, QStringLiteral("first"));

    // Sent trimmed to the connection's new number; blanks alone go nowhere.
    chat().changeCurrentKey(QStringLiteral("555"), 8);
    chat().send(ChatMessage{QStringLiteral(" hi "), chat().me(), QDateTime::currentDateTime()});
    chat().send(ChatMessage{QStringLiteral("   "), chat().me(), QDateTime::currentDateTime()});
    ASSERT_TRUE(pumpUntil([&] { return !argsOf("cm_send_chat").empty(); }));
    // The wait above ends with the first message sent. Draining gives the blank one the chance to
    // arrive as well, so that a count of 1 means something.
    drainPosted();
    const auto sent = argsOf("cm_send_chat");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.at(0), Json::array({8, "hi"}));
    // The newest message stands first: index 0 held "first" before and holds the sent text now.
    EXPECT_EQ(chat().body({QStringLiteral("555"), 8})->chatMessages.at(0).text, QStringLiteral("hi"));
}

TEST_F(CmModels, AMessageForAnotherConnectionWhileTypingRaisesItsBadge) {
    chat().isConnManager = true;
    bool typing = true;
    // The focus of the input field is asked for through this hook, so changing the local variable
    // is enough to switch between typing and not typing.
    chat().inputHasFocus = [&typing] { return typing; };
    add(clientJson(5, "555", true, "Five"));
    add(clientJson(6, "666", true, "Six"));
    // Connection 5 is on tab 0 and connection 6 on tab 1, and the conversation shown is that of 5.
    // A message from 6 therefore comes from a connection that is not in view.
    server().jumpTo(5);
    chat().changeCurrentKey(QStringLiteral("555"), 5);
    // The side page is open already: the message does not toggle it.
    chat().toggleCMSidePage();
    timers.advance(10);
    ASSERT_TRUE(pumpUntil([&] { return chat().isShowCMSidePage(); }));
    chat().receive(6, QStringLiteral("from six"));
    ASSERT_TRUE(pumpUntil([&] { return chat().body({QStringLiteral("666"), 6}) != nullptr; }));
    EXPECT_EQ(server().clientById(6)->unreadChatMessageCount->value(), 1);
    EXPECT_EQ(server().tabController().state().value().selected, 0) << "no tab switch while the owner types";
    // Not typing: the message's connection is selected instead.
    typing = false;
    chat().receive(6, QStringLiteral("again"));
    ASSERT_TRUE(pumpUntil([&] { return server().tabController().state().value().selected == 1; }));
    // Still 1 and not 2: the second message selects the tab and does not raise the badge further.
    EXPECT_EQ(server().clientById(6)->unreadChatMessageCount->value(), 1);
}

TEST_F(CmModels, ASecondQuickSidePageToggleIsRefusedAndTheWindowResizesInOrder) {
    chat().isConnManager = true;
    add(clientJson(5, "555", true));
    server().clientById(5)->unreadChatMessageCount->setValue(3);
    // The task is kept and not awaited: it has started and now hangs in the slow resize. That is
    // the moment in which the second call has to be refused with false.
    auto first = chat().toggleCMSidePage();
    EXPECT_TRUE(chat().togglingSidePage());
    EXPECT_EQ(await(chat().toggleCMSidePage()), false);
    // The badge is cleared when the page starts to open, before the window has its new width.
    EXPECT_EQ(server().clientById(5)->unreadChatMessageCount->value(), 0);
    timers.advance(10);
    EXPECT_EQ(await(std::move(first)), true);
    EXPECT_TRUE(chat().isShowCMSidePage());
    auto second = chat().toggleCMSidePage();
    EXPECT_FALSE(chat().isShowCMSidePage()) << "the page closes before the window shrinks";
    timers.advance(10);
    EXPECT_EQ(await(std::move(second)), true);
    // Opening widens the window to 700 and closing brings it back to 300, both at a height of 490.
    // The refused call left no entry.
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{700, 490}, {300, 490}}));
}

// The peer's message in a remote window: a minimised window comes to the front on the
// peer's tab; a shown window leaves its tabs and counts the message on the peer's badge.
TEST_F(SessionFixture, APeersMessageBringsAMinimisedWindowForwardOnItsTab) {
    FakeShellCore shell;
    StateGlobal state(shell, {});
    auto tabs = std::make_shared<DesktopTabController>(DesktopTabType::remoteScreen, shell);
    // The session's own peer is tab 0 and the other key is tab 1, the numbers that the cases below
    // use.
    for (const QString &key : {kPeer, QStringLiteral("87654321")}) {
        TabInfo tab;
        tab.key = key;
        tab.label = key;
        tabs->add(std::move(tab));
    }
    // The chat reaches the tabs through the registry, so they have to be there before the bundle
    // is made and started.
    registry.put(tabs);
    int broughtForward = 0;
    SessionContext c = context();
    c.state = &state;
    c.bringWindowToFront = [&broughtForward] { ++broughtForward; };
    bundles.push_back(std::make_unique<FFI>(c));
    FFI &b = *bundles.back();
    startOn(b);
    const auto unread = UnreadChatCountState::find(registry, kPeer);
    ASSERT_TRUE(unread.has_value());
    const auto messages = [&] {
        // There is no conversation before the first message, so a null body counts as no messages.
        const MessageBody *body = b.chatModel().body(MessageKey{kPeer, ChatModel::clientModeID});
        return body ? body->chatMessages.size() : 0;
    };
    struct Case {
        const char *what;
        bool minimized;
        int selectedBefore;
        int broughtForward;
        int selectedAfter;
        int unread;
    };
    // The rows share one bundle and its counters. broughtForward is a running total, 0, 0, 1 and
    // then 2, so a row moved elsewhere would need another number. The badge stays at 1 through all
    // four messages.
    const Case cases[] = {
        {"shown, on another tab", false, 1, 0, 1, 1},
        {"shown, on the peer's tab", false, 0, 0, 0, 1},
        {"minimised, on another tab", true, 1, 1, 0, 1},
        {"minimised, on the peer's tab", true, 0, 2, 0, 1},
    };
    qsizetype received = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        tabs->jumpTo(k.selectedBefore);
        state.setMinimized(k.minimized);
        b.chatModel().receive(ChatModel::clientModeID, QStringLiteral("hello"));
        // Compares with the total after the last row, because the conversation keeps growing from
        // row to row.
        ASSERT_TRUE(pumpUntil([&] { return messages() > received; }));
        received = messages();
        EXPECT_EQ(broughtForward, k.broughtForward);
        EXPECT_EQ(tabs->state().value().selected, k.selectedAfter);
        EXPECT_EQ((*unread)->value(), k.unread);
    }
}

TEST_F(CmModels, WhiteboardTextsNeverBecomeChat) {
    chat().isConnManager = true;
    add(clientJson(5, "555", true));
    // The prefix ##WB## decides where a text goes. With a handler the text is passed on; without
    // one only an error is logged; the client-mode id is treated no differently. In all three
    // cases the list of conversations has to stay empty.
    std::vector<QString> strokes;
    chat().whiteboard = [&strokes](QString text) -> QCoro::Task<std::expected<void, QString>> {
        strokes.push_back(text);
        co_return std::expected<void, QString>{};
    };
    chat().receive(5, QStringLiteral("##WB##{\"type\":\"clear\"}"));
    ASSERT_TRUE(pumpUntil([&] { return strokes.size() == 1; }));
    chat().whiteboard = nullptr;
    LogCapture log;
    chat().receive(5, QStringLiteral("##WB##{}"));
    ASSERT_TRUE(pumpUntil([&] { return log.has(QStringLiteral("ChatModel: Failed to handle whiteboard message: ")); }));
    chat().receive(ChatModel::clientModeID, QStringLiteral("##WB##{}"));
    drainPosted();
    EXPECT_TRUE(chat().messages().empty());
}

TEST_F(CmModels, VoiceCallStatusFollowsItsEventsAndIncomingOnlyInTheConnectionManager) {
    ChatModel &c = chat();
    // The waiting state is set first so that the ignored event can be seen: outside the connection
    // manager an incoming call leaves it as it is, and with isConnManager set the same event takes
    // effect.
    c.onVoiceCallWaiting();
    EXPECT_EQ(c.voiceCallStatus.value(), VoiceCallStatus::waitingForResponse);
    c.onVoiceCallIncoming();
    EXPECT_EQ(c.voiceCallStatus.value(), VoiceCallStatus::waitingForResponse);
    c.isConnManager = true;
    c.onVoiceCallIncoming();
    EXPECT_EQ(c.voiceCallStatus.value(), VoiceCallStatus::incoming);
    c.onVoiceCallStarted();
    EXPECT_EQ(c.voiceCallStatus.value(), VoiceCallStatus::connected);
    c.onVoiceCallClosed();
    EXPECT_EQ(c.voiceCallStatus.value(), VoiceCallStatus::notStarted);
}

// The transfer log of the connection manager's global bundle.
class CmLog : public CmModels {
protected:
    // Two admitted connections with their badges at 0, of which only 5 has been made current. That
    // gives 5 a job table, while 6 has none until a test makes it current as well, and several
    // tests depend on this difference.
    void SetUp() override {
        CmModels::SetUp();
        add(clientJson(5, "555", true));
        add(clientJson(6, "666", true));
        for (const auto &c : server().clients()) c->unreadChatMessageCount->setValue(0);
        log().updateCurrentClientId(5);
        drainPosted();
    }
    CmFileModel &log() { return global->cmFileModel(); }
    // The record, or a list of records, goes in as text under the transfer key. The removals below
    // use a key of their own, which is how the model tells the kinds apart.
    void transfer(const Json &records) {
        log().onFileTransferLog(SessionEvent{{"name", "cm_file_transfer_log"}, {"transfer", records.dump()}});
    }
    // The job id is 1 for each removal, yet each adds an entry: removals are not merged by id as
    // transfers are.
    void remove(int connId, const char *path, bool dir) {
        log().onFileTransferLog(SessionEvent{
            {"name", "cm_file_transfer_log"},
            {"remove", Json{{"id", 1}, {"connId", connId}, {"path", path}, {"dir", dir}}.dump()}});
    }
    QList<CmFileLog> entries(int connId) { return log().jobTable(connId)->entries; }
    int unread(int connId) { return server().clientById(connId)->unreadChatMessageCount->value(); }
};

TEST_F(CmLog, SpeedIsSampledAtMostOnceASecond) {
    // The first record only sets the starting point. 500 ms later is too early for a sample, so
    // the speed stays 0. At 2200 it is (1300 - 100) bytes over 1.2 s, which is 1000 per second,
    // counted from the starting point and not from the record in between. A finished job reads 0
    // again.
    clockMs = 1000;
    transfer({{"connId", 5}, {"id", 1}, {"totalSize", 10000}, {"finishedSize", 100}});
    clockMs = 1500;
    transfer({{"connId", 5}, {"id", 1}, {"totalSize", 10000}, {"finishedSize", 600}});
    EXPECT_EQ(entries(5).last().speed, 0);
    clockMs = 2200;
    transfer({{"connId", 5}, {"id", 1}, {"totalSize", 10000}, {"finishedSize", 1300}});
    EXPECT_DOUBLE_EQ(entries(5).last().speed, 1000.0);
    clockMs = 2300;
    transfer({{"connId", 5}, {"id", 1}, {"totalSize", 10000}, {"finishedSize", 10000}, {"done", true}});
    EXPECT_EQ(entries(5).last().speed, 0);
}

TEST_F(CmLog, TransfersAreMergedByJobWithTheirStateAndSpeed) {
    struct Case {
        const char *name;
        Json record;
        JobState state;
        qint64 finished;
        QString err;
        QString display;
    };
    // The first row has 150 of 100 bytes done, which is cut to 100 and counts as finished without
    // a done mark. A cancelled job is also in the state done; only its error text skipped sets it
    // apart in what is shown.
    const Case cases[] = {
        {"more done than in all", {{"connId", 5}, {"id", 1}, {"totalSize", 100}, {"finishedSize", 150}}, JobState::done, 100, {}, "Finished"},
        {"cancelled", {{"connId", 5}, {"id", 2}, {"totalSize", 100}, {"finishedSize", 10}, {"cancel", true}}, JobState::done, 10, "skipped", "Skipped"},
        {"failed", {{"connId", 5}, {"id", 3}, {"totalSize", 100}, {"error", "disk full"}}, JobState::error, 0, "disk full", "Error"},
        {"waiting", {{"connId", 5}, {"id", 4}, {"totalSize", 100}}, JobState::none, 0, {}, "Waiting"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transfer(c.record);
        const CmFileLog entry = entries(5).last();
        EXPECT_EQ(entry.state, c.state);
        EXPECT_EQ(entry.finishedSize, c.finished);
        EXPECT_EQ(entry.err, c.err);
        EXPECT_EQ(entry.display(), c.display);
        EXPECT_EQ(entry.speed, 0);
    }
    // One unread for each new job. The later update of job 4 merges into its entry and adds none,
    // so two more jobs give 6.
    EXPECT_EQ(unread(5), 4);
    // "id" as text matches job 4's entry.
    transfer({{"connId", 5}, {"id", "4"}, {"totalSize", 100}, {"finishedSize", 40}});
    EXPECT_EQ(entries(5).size(), 4);
    EXPECT_EQ(entries(5).last().state, JobState::inProgress);
    // A list of two new jobs adds two entries and two unread; an unknown connection's are dropped.
    transfer(Json::array({{{"connId", 5}, {"id", 7}}, {{"connId", 5}, {"id", 8}}, {{"connId", 6}, {"id", 9}}}));
    EXPECT_EQ(entries(5).size(), 6);
    EXPECT_EQ(unread(5), 6);
    // Dropping the record must not create a table for a connection that has not been current yet.
    EXPECT_EQ(log().jobTable(6), nullptr);
}

TEST_F(CmLog, AFolderRemovalReplacesTheRemovalsInsideIt) {
    // Starts at 1 so that three removals make 4. The folder then takes away the two entries inside
    // it and adds its own: 4 - 2 + 1 = 3.
    server().clientById(5)->unreadChatMessageCount->setValue(1);
    remove(5, "C:\\data\\a.txt", false);
    remove(5, "C:\\data/b.txt", false);
    remove(5, "C:\\database.txt", false);
    EXPECT_EQ(unread(5), 4);
    // Both kinds of slash count as a separator, so a.txt and b.txt lie inside the folder.
    // C:\database.txt only begins with the same letters and has to stay.
    remove(5, "C:\\data", true);
    QStringList names;
    for (const CmFileLog &e : entries(5)) names << e.fileName;
    EXPECT_EQ(names, (QStringList{"C:\\database.txt", "C:\\data"}));
    EXPECT_EQ(unread(5), 3);
}

TEST_F(CmLog, TheOpenSidePageOfAConnectionKeepsItsEntriesRead) {
    // Makes 6 current so that it gets a table; otherwise its rename record below would be dropped.
    log().updateCurrentClientId(6);
    drainPosted();
    server().jumpTo(5);
    chat().isConnManager = true;
    // The page opens for connection 5, whose tab was selected just before. The task finishes only
    // after the resize timer has run, hence the advance between the call and the await.
    auto toggled = chat().toggleCMSidePage();
    timers.advance(10);
    ASSERT_TRUE(await(std::move(toggled)));
    // These events have no name member: the record's own key is enough to be handled.
    log().onFileTransferLog(SessionEvent{{"create_dir", Json{{"connId", 5}, {"path", "/a"}}.dump()}});
    log().onFileTransferLog(SessionEvent{{"rename", Json{{"connId", 6}, {"path", "/b"}, {"newName", "c"}}.dump()}});
    EXPECT_EQ(unread(5), 0);
    EXPECT_EQ(unread(6), 1);
    EXPECT_EQ(entries(6).last().fileName, QStringLiteral("/b -> c"));
    // The table shown follows updateCurrentClientId(), not the selected tab, which is still that
    // of connection 5.
    EXPECT_EQ(log().currentJobTable(), log().jobTable(6));
}

TEST_F(CmLog, BadRecordsAbortOnlyTheirEvent) {
    LogCapture capture;
    // The second element has its connId as text, which stops the event there: job 1 is already
    // merged and job 3 is never reached. A job's own id may be a text, as the merging test shows,
    // but the connection's may not.
    transfer(Json::array({{{"connId", 5}, {"id", 1}}, {{"connId", "5"}, {"id", 2}}, {{"connId", 5}, {"id", 3}}}));
    EXPECT_EQ(entries(5).size(), 1) << "entries before the bad element stay merged";
    EXPECT_TRUE(capture.has(QStringLiteral("onFileTransferLog:")));
    // A number is not taken for a boolean, so the whole record is dropped before it adds an entry.
    transfer({{"connId", 5}, {"id", 4}, {"done", 1}});
    EXPECT_EQ(entries(5).size(), 1);
    log().onFileTransferLog(SessionEvent{{"name", "cm_file_transfer_log"}});
    EXPECT_EQ(entries(5).size(), 1);
    // An action or rename record that cannot be read changes nothing and logs its error alone.
    struct Case {
        const char *key;
        std::string text;
        const char *logged;
    };
    // The cases go from the outside in: text that does not parse, JSON that is no object, members
    // of the wrong type, and last a sound record for connection 6, which has no table in this
    // test.
    const Case cases[] = {
        {"remove", "{", "the log record is no JSON"},
        {"create_dir", "[1]", "the log record is no object"},
        {"rename", Json{{"connId", 5}, {"newName", 7}}.dump(), "member \"newName\" is not a text"},
        {"remove", Json{{"connId", 5}, {"dir", "yes"}}.dump(), "member \"dir\" is not a boolean"},
        {"create_dir", Json{{"connId", 6}, {"path", "/x"}}.dump(), "jobTable should not be null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key + (" " + c.text));
        LogCapture lines;
        log().onFileTransferLog(SessionEvent{{"name", "cm_file_transfer_log"}, {c.key, c.text}});
        EXPECT_EQ(entries(5).size(), 1);
        // The 1 is from job 1 above; a refused record must not touch the badge either.
        EXPECT_EQ(unread(5), 1);
        EXPECT_TRUE(lines.has(QString::fromLatin1(c.logged)));
        // These errors are logged without the prefix that a failed transfer record gets, so
        // finding it here would mean that the error went through the transfer path.
        EXPECT_FALSE(lines.has(QStringLiteral("onFileTransferLog:")));
    }
}

}  // namespace

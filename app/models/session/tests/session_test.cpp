/*
 * Checks what a session bundle asks of the core and how it answers the session stream, from start
 * to close, along with finding bundles in the registry and routing terminal output. A typical test
 * makes a bundle, starts it, posts events and then reads the journal, the log or the recorded
 * window calls. Events are handled by the Qt event loop, so tests pump until a visible sign before
 * they check that something else did not happen. Tests that loop over cases clear what they count
 * at the start of each round.
 */
#include "app/models/session/terminal_model.h"
#include "app/models/session/tests/session_fixture.h"

namespace {

using Session = SessionFixture;

TEST_F(Session, BundleKeepsAGivenSessionIdAndMakesOneOtherwise) {
    const QUuid given = QUuid::createUuid();
    FFI &kept = bundle(given);
    FFI &fresh = bundle();
    FFI &other = bundle();
    EXPECT_EQ(kept.sessionId(), given);
    EXPECT_FALSE(fresh.sessionId().isNull());
    EXPECT_NE(fresh.sessionId(), other.sessionId());
    // The models copy it when they are made.
    EXPECT_EQ(kept.imageModel().sessionId(), given);
    EXPECT_EQ(fresh.imageModel().sessionId(), fresh.sessionId());
    EXPECT_EQ(kept.connType(), ConnType::defaultConn);
    EXPECT_TRUE(kept.id().isEmpty());
}

TEST_F(Session, StartAddsTheSessionWithItsArgumentsInOrderThenOpensTheStream) {
    FFI &b = bundle();
    SessionStart options;
    options.password = QStringLiteral("pw");
    options.forceRelay = true;
    options.switchUuid = QStringLiteral("sw");
    options.connToken = QStringLiteral("tok");
    startOn(b, options);
    // Taken once, because add and start are compared as iterators and must point into the same
    // list; the smaller one was called first.
    const auto journal = core::control::journal();
    const auto add = std::ranges::find(journal, std::string("session_add_sync"), &core::control::Call::operation);
    const auto start = std::ranges::find(journal, std::string("session_start"), &core::control::Call::operation);
    ASSERT_NE(add, journal.end());
    ASSERT_NE(start, journal.end());
    EXPECT_LT(add, start);
    // Compared by position: sw stands at index 7, the true of forceRelay at 8, pw at 9 and tok at
    // 11. The other flags were not set and go out as false.
    const nlohmann::json expected = nlohmann::json::array(
        {sid(b), kPeer.toStdString(), false, false, false, false, false, "sw", true, "pw", false, "tok"});
    EXPECT_EQ(add->args, expected);
    EXPECT_EQ(start->args, nlohmann::json::array({sid(b), kPeer.toStdString()}));
    EXPECT_EQ(b.id(), kPeer);
    EXPECT_EQ(calls("session_add_existed_sync"), 0);
}

TEST_F(Session, AnAddThatAnswersATextIsLoggedAndTheStreamStillOpens) {
    // The core reports a failed add as message boxes on the stream, so the stream must open.
    core::control::setReply("session_add_sync", core::control::Reply::ofValue("no such peer"));
    LogCapture log;
    FFI &b = bundle();
    startOn(b);
    EXPECT_TRUE(log.has(QStringLiteral("session_add_sync answered for 12345678 \"no such peer\"")));
    EXPECT_EQ(calls("session_start"), 1);
}

TEST_F(Session, StartByKindAndByWhatTheMovedInTabBrings) {
    struct Case {
        const char *name;
        SessionStart options;
        ConnType kind;
        std::vector<std::string> added;  // the add operations called
        std::string stream;               // the stream opened, empty for none
        std::optional<QString> log;
    };
    SessionStart file;
    file.isFileTransfer = true;
    SessionStart rdp;
    rdp.isPortForward = true;
    rdp.isRdp = true;
    SessionStart camera;
    camera.isViewCamera = true;
    SessionStart noDisplays;
    noDisplays.tabWindowId = 3;
    noDisplays.display = 1;
    SessionStart existed = noDisplays;
    existed.displays = QList<int>{0, 1};
    SessionStart movedWhole;
    movedWhole.tabWindowId = 3;
    const Case cases[] = {
        {"file transfer", file, ConnType::fileTransfer, {"session_add_sync"}, "session_start", {}},
        {"rdp is a port forward", rdp, ConnType::portForward, {"session_add_sync"}, "session_start", {}},
        {"camera", camera, ConnType::viewCamera, {"session_add_sync"}, "session_start", {}},
        {"display without displays opens nothing", noDisplays, ConnType::defaultConn, {}, "",
         QStringLiteral("Unreachable, failed to add existed session to 12345678, the displays is null while display is 1")},
        {"display and displays", existed, ConnType::defaultConn, {"session_add_existed_sync"}, "session_start_with_displays", {}},
        {"a whole tab moved in adds nothing", movedWhole, ConnType::defaultConn, {}, "session_start", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::control::reset();
        LogCapture log;
        FFI &b = bundle();
        // Not startOn(), which waits for a stream: the case without displays opens none and would
        // fail there.
        b.start(kPeer, c.options);
        QCoreApplication::processEvents();
        EXPECT_EQ(b.connType(), c.kind);
        // The sum shows that no other add was called: with an empty list both counts must be 0.
        EXPECT_EQ(calls("session_add_sync") + calls("session_add_existed_sync"), static_cast<int>(c.added.size()));
        for (const auto &op : c.added) EXPECT_EQ(calls(op), 1) << op;
        for (const char *op : {"session_start", "session_start_with_displays"})
            EXPECT_EQ(calls(op), c.stream == op ? 1 : 0) << op;
        if (c.log) {
            EXPECT_TRUE(log.has(*c.log));
        }
    }
}

TEST_F(Session, MovedInTabAsksItsFormerWindowForTheCachedDataOnce) {
    struct Case {
        std::optional<int> display;
        bool close;
    };
    for (const Case c : {Case{std::nullopt, true}, Case{1, false}}) {
        SCOPED_TRACE(c.close);
        windowCalls.clear();
        FFI &b = bundle();
        SessionStart options;
        options.tabWindowId = 7;
        options.display = c.display;
        if (c.display) options.displays = QList<int>{*c.display};
        LogCapture log;
        startOn(b, options);
        // Two events, so that a request made for each event would show as two calls.
        emitEvent(b, {{"name", "nothing_here"}});
        emitEvent(b, {{"name", "nothing_here"}});
        // The log line follows from the fixture's answer, which holds no data. The turn of the
        // loop after it gives a second request the chance to show up.
        ASSERT_TRUE(pumpUntil([&] { return !windowCalls.empty() && log.has(QStringLiteral("cached data is empty")); }));
        QCoreApplication::processEvents();
        ASSERT_EQ(windowCalls.size(), 1u);
        EXPECT_EQ(windowCalls[0].windowId, 7);
        EXPECT_EQ(windowCalls[0].method, QStringLiteral("get_cached_session_data"));
        const auto arguments = nlohmann::json::parse(windowCalls[0].arguments.toStdString());
        EXPECT_EQ(arguments, (nlohmann::json{{"id", kPeer.toStdString()}, {"close", c.close}}));
    }
}

TEST_F(Session, NothingIsHandledAfterTheCloseEventFramesIncluded) {
    FFI &b = bundle();
    startOn(b);
    // The order matters: the permission and the frame are posted behind the close, and must leave
    // no trace.
    emitEvent(b, peerInfo({{4, 2}}));
    emitEvent(b, "close");
    emitEvent(b, {{"name", "permission"}, {"keyboard", "false"}});
    // 4 x 2 pixels of 4 bytes each, 32 in all, to fit the display announced above.
    core::control::setFrame(sid(b), 0, std::vector<uint8_t>(4 * 2 * 4, 0x10));
    emitFrame(b, 0);
    LogCapture log;
    ASSERT_TRUE(pumpUntil([&] { return b.closed(); }));
    // closed() can turn true while later events still wait; these turns let them arrive before the
    // checks that nothing came of them.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(b.ffiModel().permissions().empty());
    EXPECT_EQ(calls("session_get_rgba_size"), 0);
    EXPECT_EQ(core::control::nextRgbaCalls(), 0);
    EXPECT_FALSE(b.imageModel().image());
}

TEST_F(Session, CloseStoresTheCanvasOnlyAfterAnImageAndClosesTheCoreSessionOnlyWhenAsked) {
    struct Case {
        bool showImage;
        bool closeSession;
    };
    for (const Case c : {Case{false, true}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(testing::Message() << c.showImage << c.closeSession);
        core::control::reset();
        FFI &b = bundle();
        startOn(b);
        if (c.showImage) {
            emitEvent(b, peerInfo({{4, 2}}));
            core::control::setFrame(sid(b), 0, std::vector<uint8_t>(4 * 2 * 4, 0x10));
            emitFrame(b, 0);
            ASSERT_TRUE(pumpUntil([&] { return b.imageModel().image().has_value(); }));
        }
        LogCapture log;
        // The lambda captures nothing and gets the bundle and the flag as parameters, because a
        // coroutine does not keep its closure alive. It turns close() into a task with a bool
        // result for await().
        await([](FFI &bundle, bool close) -> QCoro::Task<bool> {
            co_await bundle.close(close);
            co_return true;
        }(b, c.closeSession));
        EXPECT_TRUE(b.closed());
        EXPECT_TRUE(b.id().isEmpty());
        EXPECT_FALSE(b.imageModel().image());
        // The line names the peer although id() is empty by now, so the id has to be used before
        // it is cleared.
        EXPECT_TRUE(log.has(QStringLiteral("model 12345678 closed")));
        EXPECT_EQ(calls("session_set_ui_option"), c.showImage ? 1 : 0);
        EXPECT_EQ(calls("session_close"), c.closeSession ? 1 : 0);
    }
}

TEST_F(Session, BundlesAreFoundByPeerAndTheCloseMapCountsAbsentAsTrue) {
    auto global = std::make_shared<FFI>(context());
    auto peer = std::make_shared<FFI>(context());
    registerSession(registry, QString(), global);
    registerSession(registry, kPeer, peer);
    EXPECT_EQ(findSession(registry, QString()), global.get());
    EXPECT_EQ(findSession(registry, kPeer), peer.get());
    // Only the registry's entry goes; peer still holds the bundle, so the null below comes from
    // the lookup alone.
    unregisterSession(registry, kPeer);
    EXPECT_EQ(findSession(registry, kPeer), nullptr);

    auto &remote = CloseSessionOnDispose::of(registry, CloseSessionOnDispose::Page::remote);
    auto &camera = CloseSessionOnDispose::of(registry, CloseSessionOnDispose::Page::viewCamera);
    remote.set(kPeer, false);
    EXPECT_TRUE(camera.take(kPeer));  // one map per page kind
    // The same address: of() gives one map for each page of a registry, so what set() stored is
    // there for a later caller.
    EXPECT_EQ(&CloseSessionOnDispose::of(registry, CloseSessionOnDispose::Page::remote), &remote);
    EXPECT_FALSE(remote.take(kPeer));
    EXPECT_TRUE(remote.take(kPeer));  // taken out with the first read
}

TEST_F(Session, TerminalResponsesReachOnlyTheirRegisteredTerminal) {
    FFI &b = bundle();
    auto three = std::make_shared<TerminalModel>(FfiRef(&b), 3);
    b.registerTerminalModel(3, three);
    // The id is taken as JSON so that a call can send it as text or as a number.
    const auto data = [](nlohmann::ordered_json id, const char *base64) {
        return SessionEvent{{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", id}, {"data", base64}};
    };
    // The text 3 finds terminal 3; 4 has none registered, and x is no number. Had B or C come
    // through, the line would read more than A.
    b.routeTerminalResponse(data("3", "QQ=="));  // "A"
    b.routeTerminalResponse(data(4, "Qg=="));    // "B"
    b.routeTerminalResponse(data("x", "Qw=="));  // "C"
    EXPECT_EQ(three->terminal().lineText(0), QStringLiteral("A"));
    b.unregisterTerminalModel(3);
    // The id would fit, but the terminal is no longer registered; three keeps the model alive so
    // its unchanged text can be read.
    b.routeTerminalResponse(data(3, "RA=="));  // "D"
    EXPECT_EQ(three->terminal().lineText(0), QStringLiteral("A"));
}

}  // namespace

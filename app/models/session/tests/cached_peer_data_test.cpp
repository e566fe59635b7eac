/*
 * Checks the record of a session's state that one window hands to another: its exact text, what
 * its parser refuses, and the replay in a second window. recordOf() plays a scripted session into
 * a first bundle and returns the record as text. The replay test then destroys that bundle, starts
 * a new one on the same session id and answers its request with the text. What the new bundle
 * holds, and what its cursor handlers were called with, must match the script.
 */
#include "app/models/session/tests/session_fixture.h"

#include "app/test_support/log_capture.h"

namespace {

using Json = nlohmann::json;

// Compared as a whole string, so the order of the members and the compact spacing belong to what
// is tested, not only the values.
const QString kFresh = QStringLiteral(
    R"({"updatePrivacyMode":{},"peerInfo":{},"cursorDataList":[],"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})");

// What the cursor handlers of a bundle were given, in order.
class RecordingCursor : public CursorModel {
public:
    // The log is kept by reference and has to outlive the cursor model. The test owns it, because
    // the bundle owns the model.
    explicit RecordingCursor(std::vector<std::string> &log) : m_log(log) {}
    void updateLastCursorId(SessionEvent e) override { m_log.push_back("id " + e.value("id", std::string())); }
    // A QCoro task runs at once up to its first suspension, so the entry is logged during the call
    // and the order against the other handlers is kept.
    QCoro::Task<> handleCursorData(SessionEvent e) override {
        m_log.push_back("data " + e.value("id", std::string()));
        co_return;
    }
    void handleCursorId(SessionEvent e) override { m_log.push_back("cursor " + e.value("id", std::string())); }

private:
    std::vector<std::string> &m_log;
};

// The replay's message box reaches the window as the waiting-for-image dialog.
using ReplayWindow = RecordingWindow;

class CachedData : public SessionFixture {
protected:
    // The events of a scripted session, each as the exact text the core sends.
    static std::vector<std::string> script(bool twoCursors) {
        // The lists inside an event, such as displays and colors, are themselves JSON text, hence
        // the escaped quotes. Booleans arrive as the texts "true" and "false".
        std::vector<std::string> events{
            R"({"name":"peer_info","version":"1.4.0","username":"ann","hostname":"desk","platform":"Mac OS","displays":"[{\"x\":0,\"y\":0,\"width\":8,\"height\":4,\"cursor_embedded\":0}]","current_display":"0","features":"{}","resolutions":"[{\"width\":8,\"height\":4}]"})",
            R"({"name":"connection_ready","secure":"true","direct":"false","stream_type":"relay"})",
            R"({"name":"permission","keyboard":"true","clipboard":"false"})",
            R"({"name":"cursor_data","id":"7","hotx":"0","hoty":"0","width":"1","height":"1","colors":"[0,0,0,255]"})",
        };
        // Either a second cursor or a cursor_id event ends the script. With two cursors no
        // cursor_id is ever sent, so lastCursorId stays empty in the record.
        if (twoCursors) events.push_back(R"({"name":"cursor_data","id":"8","hotx":"0","hoty":"0","width":"1","height":"1","colors":"[1,1,1,255]"})");
        else events.push_back(R"({"name":"cursor_id","id":"7"})");
        return events;
    }
    // The first window's record after that session.
    QString recordOf(bool twoCursors) {
        FFI &b = bundle();
        startOn(b);
        // Json(e) makes one string value that holds the text; it does not parse it.
        for (const std::string &e : script(twoCursors)) emitEvent(b, Json(e));
        emitEvent(b, Json(R"({"name":"update_block_input_state","input_state":"off"})"));  // handled last
        bool passed = false;
        // The condition is looked at when the model reports a change, not on every pump, so the
        // record is read only after a notification that came with the full cursor list.
        auto c = QObject::connect(&b.ffiModel(), &FfiModel::changed, [&] { passed = b.ffiModel().cachedPeerData().cursorDataList.size() == (twoCursors ? 2u : 1u); });
        EXPECT_TRUE(pumpUntil([&] { return passed; }));
        // The slot writes to the local variable passed, so it must be gone before this function
        // returns while the bundle lives on.
        QObject::disconnect(c);
        return b.ffiModel().cachedPeerData().toString();
    }
};

TEST_F(CachedData, AFreshRecordHasTheEightMembersAndReadsBack) {
    const CachedPeerData fresh;
    EXPECT_EQ(fresh.toString(), kFresh);
    const auto back = CachedPeerData::fromString(kFresh);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, fresh);
}

TEST_F(CachedData, ARecordWithAMissingOrMistypedMemberIsRefused) {
    struct Case {
        const char *name;
        QString text;
    };
    // Each edit starts again from the valid record, so a refusal can come only from the one member
    // that the case changes.
    auto edited = [](auto change) {
        Json record = Json::parse(kFresh.toStdString());
        change(record);
        return QString::fromStdString(record.dump());
    };
    const Case cases[] = {
        {"no streamType", edited([](Json &r) { r.erase("streamType"); })},
        {"secure as a text", edited([](Json &r) { r["secure"] = "true"; })},
        {"a permission as a text", edited([](Json &r) { r["permissions"] = {{"keyboard", "true"}}; })},
        {"a cursor entry that is no object", edited([](Json &r) { r["cursorDataList"] = {1}; })},
        {"not JSON", QStringLiteral("{")},
        {"a list", QStringLiteral("[]")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_FALSE(CachedPeerData::fromString(c.text));
        EXPECT_TRUE(log.has(QStringLiteral("Failed to parse CachedPeerData: ")));
    }
}

TEST_F(CachedData, TheRecordOfAScriptedSessionHasItsFixedForm) {
    // The record is not a copy of the events. The peer info has lost its resolutions member,
    // permissions are real booleans in key order, and secure, direct and stream_type have moved to
    // the top level under the record's own names. The cursor events are kept whole, with their
    // name member.
    const QString expected = QStringLiteral(
        R"({"updatePrivacyMode":{},)"
        R"("peerInfo":{"name":"peer_info","version":"1.4.0","username":"ann","hostname":"desk","platform":"Mac OS","displays":"[{\"x\":0,\"y\":0,\"width\":8,\"height\":4,\"cursor_embedded\":0}]","current_display":"0","features":"{}"},)"
        R"("cursorDataList":[{"name":"cursor_data","id":"7","hotx":"0","hoty":"0","width":"1","height":"1","colors":"[0,0,0,255]"}],)"
        R"("lastCursorId":{"name":"cursor_id","id":"7"},)"
        R"("permissions":{"clipboard":false,"keyboard":true},"secure":true,"direct":false,"streamType":"relay"})");
    EXPECT_EQ(recordOf(false), expected);
}

TEST_F(CachedData, APermissionChangeShowsInTheRecordAtOnce) {
    FFI &b = bundle();
    startOn(b);
    emitEvent(b, {{"name", "permission"}, {"audio", "false"}});
    ASSERT_TRUE(pumpUntil([&] { return b.ffiModel().permissions().contains(QStringLiteral("audio")); }));
    EXPECT_EQ(Json::parse(b.ffiModel().cachedPeerData().toString().toStdString())["permissions"], Json({{"audio", false}}));
    // No event is sent here: the setter alone has to reach the record.
    b.ffiModel().setPermissions({{QStringLiteral("file"), true}});
    EXPECT_EQ(*b.ffiModel().cachedPeerData().permissions, (std::map<QString, bool>{{QStringLiteral("file"), true}}));
}

TEST_F(CachedData, ASecondWindowReplaysPeerInfoCursorsAndPermissions) {
    struct Case {
        bool twoCursors;
        std::vector<std::string> cursorCalls;
    };
    const Case cases[] = {
        {false, {"id 7", "data 7", "id 7", "cursor 7"}},
        {true, {"id 7", "data 7", "id 8", "data 8"}},  // no last cursor id: no cursor_id handler
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.twoCursors);
        const QString record = recordOf(c.twoCursors);
        // Copied before the clear() below destroys the bundle it is read from.
        const QUuid sessionId = bundles.back()->sessionId();
        bundles.clear();  // the first window is gone; the session stays in the core
        core::control::reset();

        std::vector<std::string> cursorCalls;
        std::vector<WindowCall> asked;
        ReplayWindow replayWindow;
        SessionContext ctx = context();
        ctx.window = &replayWindow;
        ctx.makers.cursor = [&cursorCalls](FfiRef) { return std::make_unique<RecordingCursor>(cursorCalls); };
        // Plays the first window's part: it notes the question and answers with the record saved
        // above.
        ctx.invokeWindowMethod = [&](qint64 windowId, QString method, QString arguments) -> QCoro::Task<std::optional<QString>> {
            asked.push_back({windowId, method, arguments});
            co_return record;
        };
        int mainWindowCalls = 0;
        ctx.callMainWindow = [&mainWindowCalls](QString, nlohmann::ordered_json) -> QCoro::Task<MainWindowReply> {
            ++mainWindowCalls;
            co_return MainWindowReply{true, {}, {}};
        };
        // The second bundle is given the existing session id, so it joins the session that the
        // first one left in the core.
        bundles.push_back(std::make_unique<FFI>(ctx, sessionId));
        FFI &moved = *bundles.back();
        SessionStart options;
        // The window to ask for the record; the same 3 has to come back as the windowId of the
        // request.
        options.tabWindowId = 3;
        startOn(moved, options);
        emitEvent(moved, Json(R"({"name":"update_block_input_state","input_state":"off"})"));
        // The display init request is the sign that the replay has got far enough; the checks
        // below read its results without further waiting.
        ASSERT_TRUE(pumpUntil([&] { return calls("session_request_new_display_init_msgs") == 1; }));

        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].windowId, 3);
        EXPECT_EQ(asked[0].method, QStringLiteral("get_cached_session_data"));
        // The arguments are compared as parsed JSON, so the order of their members does not matter
        // here.
        EXPECT_EQ(Json::parse(asked[0].arguments.toStdString()), Json({{"id", kPeer.toStdString()}, {"close", true}}));
        const FfiModel &model = moved.ffiModel();
        EXPECT_EQ(model.peerInfo().username, QStringLiteral("ann"));
        EXPECT_EQ(model.peerInfo().displaysCount.value(), 1);
        EXPECT_TRUE(model.peerInfo().resolutions.isEmpty());  // not re-read from the record
        EXPECT_EQ(model.permissions(), (std::map<QString, bool>{{QStringLiteral("clipboard"), false}, {QStringLiteral("keyboard"), true}}));
        EXPECT_EQ(model.secure(), true);
        EXPECT_EQ(model.direct(), false);
        EXPECT_EQ(cursorCalls, c.cursorCalls);
        EXPECT_EQ(replayWindow.waitingTexts, std::vector<QString>{QStringLiteral("Connected, waiting for image...")});
        EXPECT_EQ(calls("session_refresh"), 1);
        EXPECT_EQ(mainWindowCalls, 0);  // the replay does not tell the main window again
        // The new window's record carries the same state on.
        EXPECT_EQ(model.cachedPeerData().toString(), record);
    }
}

}  // namespace

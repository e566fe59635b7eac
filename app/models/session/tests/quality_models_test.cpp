/*
 * Feeds core events to a started bundle and checks the small models beside the video: quality
 * figures, recording state and the elevation prompt. Events are posted and handled later by the
 * event loop, so the tests either wait for a known state or send a barrier event behind the ones
 * under test. Counting the changed signals between the two shows whether a model notified its
 * listeners the right number of times, not just whether it holds the right value.
 */
#include "app/models/session/tests/session_fixture.h"

namespace {

using Json = nlohmann::json;

class QualityModels : public SessionFixture {
protected:
    // A started bundle whose peer has three displays.
    FFI &connected(Json info = peerInfo({{100, 50}, {200, 60}, {300, 70}})) {
        // Returns after the peer_info was handled. The figures depend on the number of displays,
        // so quality events sent earlier would be read against an empty peer.
        FFI &b = bundle();
        startOn(b);
        emitEvent(b, info);
        EXPECT_TRUE(pumpUntil([&] { return b.ffiModel().peerInfo().isSet.value(); }));
        return b;
    }
    // Posts the events and waits until the model told its listeners once per event.
    template <class Model>
    int sendCounting(FFI &b, Model &model, const std::vector<Json> &events, const Json &barrier) {
        int notified = 0;
        auto c = QObject::connect(&model, &Model::changed, [&notified] { ++notified; });
        bool passed = false;
        // The barrier changes FfiModel, and that signal ends the wait. The events under test must
        // therefore leave FfiModel alone, or the count would be taken too early.
        auto d = QObject::connect(&b.ffiModel(), &FfiModel::changed, [&passed] { passed = true; });
        for (const Json &e : events) emitEvent(b, e);
        emitEvent(b, barrier);  // handled after the events above
        EXPECT_TRUE(pumpUntil([&] { return passed; }));
        // Both lambdas hold references to locals of this call, so a later signal must not reach
        // them.
        QObject::disconnect(c);
        QObject::disconnect(d);
        return notified;
    }
    static inline const Json kBarrier{{"name", "update_block_input_state"}, {"input_state", "off"}};
};

TEST_F(QualityModels, QualityFiguresKeepTheLastNonEmptyValueAndTheShownDisplaysRate) {
    struct Case {
        const char *name;
        int current;
        Json event;
        QualityMonitorData expected;
    };
    const QualityMonitorData before{QStringLiteral("1 Mb/s"), QStringLiteral("60"), QStringLiteral("20 ms"), std::nullopt,
                                    QStringLiteral("VP9"), std::nullopt};
    // Copies the figures before changing them, so a case names just the fields that differ from
    // the first event.
    auto with = [&before](auto change) {
        QualityMonitorData d = before;
        change(d);
        return d;
    };
    // fps is JSON text inside a string, keyed by display index. With {"0":30,"1":25}, display 1
    // gives "25", and showing all three gives "30 25 0", a display without a rate counting as 0.
    // If no rate fits what is shown, the earlier "60" stays.
    const Case cases[] = {
        {"display 1 shown", 1, {{"fps", R"({"0":30,"1":25})"}}, with([](auto &d) { d.fps = QStringLiteral("25"); })},
        {"all of three displays shown", -1, {{"fps", R"({"0":30,"1":25})"}}, with([](auto &d) { d.fps = QStringLiteral("30 25 0"); })},
        {"no rate for the shown display", 2, {{"fps", R"({"0":30})"}}, before},
        {"all shown, no rates at all", -1, {{"fps", "{}"}}, before},
        {"an empty speed keeps the speed", 0, {{"speed", ""}, {"chroma", "444"}, {"target_bitrate", "2000"}},
         with([](auto &d) {
             d.chroma = QStringLiteral("444");
             d.targetBitrate = QStringLiteral("2000");
         })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FFI &b = connected();
        QualityMonitorModel &quality = b.qualityMonitorModel();
        // The first event carries a rate for display 0 alone, so that display must be current for
        // "60" to be stored. The case's own display is set after it.
        b.ffiModel().peerInfo().currentDisplay = 0;
        Json first{{"name", "update_quality_status"}, {"speed", "1 Mb/s"}, {"fps", R"({"0":60})"}, {"delay", "20 ms"}, {"codec_format", "VP9"}};
        Json second = c.event;
        second["name"] = "update_quality_status";
        EXPECT_EQ(sendCounting(b, quality, {first}, kBarrier), 1);
        b.ffiModel().peerInfo().currentDisplay = c.current;
        // One notification is expected even from events that leave the figures as they were.
        EXPECT_EQ(sendCounting(b, quality, {second}, kBarrier), 1);
        EXPECT_EQ(quality.data(), c.expected);
    }
}

TEST_F(QualityModels, TheQualityOverlayFollowsTheSessionToggle) {
    FFI &b = connected();
    int notified = 0;
    QObject::connect(&b.qualityMonitorModel(), &QualityMonitorModel::changed, [&notified] { ++notified; });
    for (const bool on : {true, true, false}) {
        core::control::setReply("session_get_toggle_option", core::control::Reply::ofValue(on));
        await(b.qualityMonitorModel().checkShowQualityMonitor(b.sessionId()));
        EXPECT_EQ(b.qualityMonitorModel().show(), on);
    }
    // Two for three checks: the second true repeats the state and stays silent.
    EXPECT_EQ(notified, 2);
}

TEST_F(QualityModels, RecordingNotifiesOncePerStartAndKeepsTheNotePending) {
    FFI &b = connected();
    RecordingModel &recording = b.recordingModel();
    const Json start{{"name", "record_status"}, {"start", "true"}};
    const Json stop{{"name", "record_status"}, {"start", "false"}};
    // Two start reports, one signal: a repeated state is not announced again.
    EXPECT_EQ(sendCounting(b, recording, {start, start}, kBarrier), 1);
    EXPECT_TRUE(recording.recording());
    EXPECT_EQ(sendCounting(b, recording, {stop}, kBarrier), 1);
    EXPECT_FALSE(recording.recording());
    // The note stays pending after the stop, until markNoteSaved clears it.
    EXPECT_TRUE(recording.notePending());
    recording.markNoteSaved();
    EXPECT_FALSE(recording.notePending());
}

TEST_F(QualityModels, ToggleRefreshesTheVideoBeforeAStartOnly) {
    FFI &b = connected();
    await(b.recordingModel().toggle());
    // The record request is the last operation, so the one refresh counted below went out before
    // it.
    EXPECT_EQ(core::control::journalOperations().back(), "session_record_screen");
    EXPECT_EQ(calls("session_refresh"), 1);
    EXPECT_EQ(argsOf("session_record_screen").back()[1], true);
    // Recording follows the core's report, not the request.
    EXPECT_FALSE(b.recordingModel().recording());
    // Plays the core's report. Without it the model would still count as not recording and the
    // next toggle would ask for a start again.
    b.recordingModel().updateStatus(true);
    await(b.recordingModel().toggle());
    // Still the one refresh from the first toggle; asking for a stop adds none.
    EXPECT_EQ(calls("session_refresh"), 1);
    EXPECT_EQ(argsOf("session_record_screen").back()[1], false);
}

TEST_F(QualityModels, OnlyAWindowsPeerWithoutSasCanBeAskedToElevate) {
    struct Case {
        const char *platform;
        Json sas;
        bool canElevate;
    };
    // sas_enabled may come as text or as a boolean: "false" and false both allow elevation. The
    // trace prints the dumped value, where the quotes tell the two apart.
    for (const Case &c : {Case{"Windows", "false", true}, Case{"Windows", "true", false}, Case{"Windows", false, true}, Case{"Mac OS", "false", false}}) {
        SCOPED_TRACE(testing::Message() << c.platform << c.sas.dump());
        Json info = peerInfo({{100, 50}});
        info["platform"] = c.platform;
        info["sas_enabled"] = c.sas;
        FFI &b = bundle();
        startOn(b);
        // Sent before the peer_info so that running has something to be reset from.
        emitEvent(b, {{"name", "portable_service_running"}, {"running", "true"}});
        emitEvent(b, info);
        ASSERT_TRUE(pumpUntil([&] { return b.ffiModel().peerInfo().isSet.value(); }));
        EXPECT_EQ(b.elevationModel().canElevate, c.canElevate);
        EXPECT_FALSE(b.elevationModel().running);  // each peer_info starts it over
    }
}

}  // namespace

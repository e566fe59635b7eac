/*
 * Exercises the custom scale slider, the control menu's entries, the quality monitor rows and
 * monitor switching against a scripted core. A session test builds a bundle with described(),
 * clears the recorded calls with core::control::reset() where set-up calls would blur the result,
 * acts, and reads what reached the core through calls() and argsOf(). Two things move
 * independently: timers.advance() moves the clock by hand, while pumpUntil, await and drainPosted
 * turn the event loop so that answers and posted work arrive. Replies scripted before described()
 * shape what the peer appears to support.
 */
#include "app/models/toolbar/tests/toolbar_fixture.h"
#include "app/test_support/log_capture.h"

#include "app/models/toolbar/control_actions.h"
#include "app/models/toolbar/custom_scale.h"
#include "app/models/toolbar/quality_rows.h"

namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;

class ToolbarActions : public ToolbarFixture {
protected:
    // Counts every session_set_ui_option call whatever its key, so a test resets the recorded
    // calls first.
    int scaleWrites() { return static_cast<int>(argsOf("session_set_ui_option").size()); }
};

// The slider has two straight parts that meet at a third of its length: 5 to 100 percent below,
// 100 to 1000 above. Position 1/6 is half of the lower part, 5 + 95 / 2 = 52.5; position 0.5 is a
// quarter of the upper part, 100 + 900 / 4 = 325.
TEST(CustomScaleMapping, SliderPositionsAndPercents) {
    EXPECT_EQ(mapPercentToPos(5), 0);
    EXPECT_DOUBLE_EQ(mapPercentToPos(100), 1.0 / 3);
    EXPECT_NEAR(mapPercentToPos(150), 1.0 / 3 + 1.0 / 27, 1e-12);
    EXPECT_EQ(mapPercentToPos(1000), 1);
    EXPECT_EQ(mapPercentToPos(2000), 1) << "clamped first";
    EXPECT_EQ(mapPosToPercent(0.5), 325);
    EXPECT_EQ(mapPosToPercent(1.0 / 6), 53) << "52.5 rounds up";
    EXPECT_EQ(mapPosToPercent(0.9), 865);
    // These twelve positions lie within about 0.006 of 1/3 and snap to exactly 100. Without the
    // snap, 326 / 995 would give 98 and 337 / 995 would give 107. The next position on either side
    // is left as it is.
    for (int k = 326; k <= 337; ++k) EXPECT_EQ(mapPosToPercent(snapNormalizedPos(k / 995.0)), 100) << k;
    EXPECT_EQ(mapPosToPercent(snapNormalizedPos(325 / 995.0)), 98);
    EXPECT_EQ(mapPosToPercent(snapNormalizedPos(338 / 995.0)), 109);
}

// A stored percent is clamped to 5 through 1000, and a missing, empty or non-numeric one counts as
// 100.
TEST_F(ToolbarActions, TheStoredScaleShowsClampedAndDefaulted) {
    struct Case {
        std::optional<QString> stored;
        int shown;
    };
    const Case cases[] = {{std::nullopt, 100}, {QString(), 100}, {QStringLiteral("abc"), 100}, {QStringLiteral("2000"), 1000},
                          {QStringLiteral("1"), 5}, {QStringLiteral("150"), 150}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
        FFI &b = described(peerInfo({{1920, 1080}}));
        if (c.stored) setUiOption(b, QStringLiteral("custom_scale_percent"), *c.stored);
        CustomScaleControls controls(b, timers);
        // Until load() has finished the control shows 100, whatever is stored.
        EXPECT_EQ(controls.scaleValue(), 100);
        await(controls.load());
        EXPECT_EQ(controls.scaleValue(), c.shown);
        // The slider follows the clamped percent, so a stored 2000 puts it at the right end rather
        // than beyond.
        EXPECT_DOUBLE_EQ(controls.position(), mapPercentToPos(c.shown));
    }
}

// The changes come at 0, 100 and 200 ms and each restarts the 300 ms wait, so the single write
// falls at 500 ms and carries the last value.
TEST_F(ToolbarActions, ScaleChangesWithin300msReachTheSessionOnce) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    std::vector<int> heard;
    const int idle = timers.activeCount();  // the bundle's periodic check
    CustomScaleControls controls(b, timers, [&heard](int p) { heard.push_back(p); });
    core::control::reset();
    controls.onSliderChanged(0.5);
    timers.advance(100);
    // The nudge adds to the percent the control holds, not to the one last applied: 325 becomes
    // 326 although nothing has reached the core yet.
    controls.nudgeScale(+1);
    timers.advance(100);
    controls.onSliderChanged(0.9);
    timers.advance(CustomScaleControls::kDebounceMs - 1);
    EXPECT_EQ(scaleWrites(), 0);
    timers.advance(1);
    // The fourth callback belongs to the applied value, so waiting for it gives the write time to
    // reach the core before the calls are read.
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 4; }));
    EXPECT_EQ(argsOf("session_set_ui_option"), (std::vector<Json>{Json{sid(b), "custom_scale_percent", "865"}}));
    EXPECT_EQ(argsOf("session_set_view_style").back()[1], "custom") << "the style becomes custom";
    EXPECT_EQ(heard, (std::vector<int>{325, 326, 865, 865})) << "every change at once, and the applied one again";

    controls.nudgeScale(0);  // the held value again starts no timer
    EXPECT_EQ(timers.activeCount(), idle);
}

// A control that goes within the 300 ms drops the pending percent: nothing is applied.
TEST_F(ToolbarActions, ClosingTheControlDropsThePendingScale) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    const int idle = timers.activeCount();  // the bundle's periodic check
    {
        // The inner scope destroys the control 50 ms into its wait, while the timer is still
        // pending.
        CustomScaleControls controls(b, timers);
        core::control::reset();
        controls.nudgeScale(+1);
        timers.advance(50);
    }
    // A timer that outlived the control would fire within this full wait.
    timers.advance(CustomScaleControls::kDebounceMs);
    // Work may be posted rather than run at once, so the queue is emptied before the count of zero
    // means anything.
    drainPosted();
    EXPECT_EQ(scaleWrites(), 0);
    EXPECT_EQ(timers.activeCount(), idle);
}

// One activation sends the keys and a refresh, then waits 700 ms and another 1100 ms, which puts
// the last refresh at 1800 ms.
TEST_F(ToolbarActions, CtrlAltDelRefreshesAtOnceThenAfter700And1800ms) {
    Json info = peerInfo({{1920, 1080}});
    // A Linux peer gets this entry without sas_enabled, which a Windows peer would need.
    info["platform"] = "Linux";
    FFI &b = described(info);
    const MenuEntries entries = toolbarControls(b, services);
    const MenuEntry *cad = find(entries, QStringLiteral("Insert Ctrl + Alt + Del"));
    ASSERT_NE(cad, nullptr);
    core::control::reset();
    // A failed refresh is logged as the switch's own and the later ones still run.
    core::control::setReply("session_refresh", core::control::Reply::ofError("Failed", "no video"));
    const int idle = timers.activeCount();  // the bundle's periodic check
    LogCapture log;
    // Not awaited here: the entry's task runs on until its last refresh and needs the clock moved
    // meanwhile. It is finished at the end of the test.
    auto running = activateEntry(*cad, &b);
    ASSERT_TRUE(pumpUntil([&] { return calls("session_refresh") == 1; }));
    EXPECT_EQ(calls("session_ctrl_alt_del"), 1);
    ASSERT_TRUE(pumpUntil([&] { return log.has(QStringLiteral("Failed to refresh video after secure desktop switch: ")); }));
    // Each wait starts once the refresh before it is answered.
    for (const auto &[before, refreshes] : {std::pair{700, 2}, std::pair{1100, 3}}) {
        // The clock may move only once the entry has started its timer; time advanced earlier
        // would not count towards the wait.
        ASSERT_TRUE(pumpUntil([&] { return timers.activeCount() == idle + 1; }));
        timers.advance(before - 1);
        drainPosted();
        // One millisecond short of the wait the count must not have moved: for the pair 700 and 2
        // it is still 1 at 699 ms.
        EXPECT_EQ(calls("session_refresh"), refreshes - 1) << "at " << timers.now();
        timers.advance(1);
        ASSERT_TRUE(pumpUntil([&] { return calls("session_refresh") == refreshes; })) << "at " << timers.now();
    }
    EXPECT_TRUE(finish(std::move(running)));
}

// The weak references the session holds out, which its QPointers share.
int weakReferences(QObject *object) {
    // Qt keeps one count block per QObject for its weak pointers. getAndRef creates it if needed
    // and adds a reference for the caller.
    QtSharedPointer::ExternalRefCountData *d = QtSharedPointer::ExternalRefCountData::getAndRef(object);
    // The subtracted one is the reference just taken. The object's own reference stays in the
    // number, so an object without any QPointer gives 1.
    const int count = d->weakref.loadRelaxed() - 1;
    // The object still holds its own reference, so this cannot bring the count to zero and the
    // block needs no deletion here.
    d->weakref.deref();
    return count;
}

TEST_F(ToolbarActions, TheOsPasswordEntriesGiveBackEveryWeakReferenceTheyTook) {
    // One released too often frees the count's block while the page's dispose chain still
    // guards the session with it.
    FFI &b = described(peerInfo({{1920, 1080}}));
    const MenuEntries entries = toolbarControls(b, services);
    const MenuEntry *password = find(entries, QStringLiteral("OS Password"));
    ASSERT_NE(password, nullptr);
    // Read after the menu is built, so whatever its entries hold is in both sides of the
    // comparison.
    const int before = weakReferences(&b);
    await(activateEntry(*password, &b));
    // Posted work could still hold a reference, so it runs before the count is read again.
    drainPosted();
    EXPECT_EQ(weakReferences(&b), before);
    await(activateTrailing(*password, &b));
    drainPosted();
    EXPECT_EQ(weakReferences(&b), before);
}

TEST_F(ToolbarActions, AScreenshotWaitsAtMost30Seconds) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    // Builds the menu anew on each call, because the text and the enabled flag depend on whether a
    // request is pending. The entry is returned by value, as find() points into a list that ends
    // with the statement.
    const auto screenshotEntry = [&] { return *find(toolbarControls(b, services), b.ffiModel().screenshotPending()
                                                                                     ? QStringLiteral("Taking screenshot ...")
                                                                                     : QStringLiteral("Take screenshot")); };
    const MenuEntry take = screenshotEntry();
    EXPECT_TRUE(take.enabled);
    // The stand-in's peer answers at once: the entry is offered again.
    await(activateEntry(take, &b));
    ASSERT_TRUE(pumpUntil([&] { return !b.ffiModel().screenshotPending(); }));
    // Without turning the event loop the peer's answer cannot arrive: 30 s pass first.
    auto asking = activateEntry(take, &b);
    EXPECT_FALSE(screenshotEntry().enabled) << "no second request while one waits";
    timers.advance(FfiModel::kScreenshotTimeoutMs - 1);
    EXPECT_FALSE(screenshotEntry().enabled);
    timers.advance(1);
    EXPECT_TRUE(screenshotEntry().enabled) << "given up after 30 s without an answer";
    EXPECT_EQ(screenshotEntry().text, QStringLiteral("Take screenshot"));
    // Only now does the event loop turn for the abandoned request, so its task can end before the
    // test does.
    EXPECT_TRUE(finish(std::move(asking)));
    EXPECT_EQ(argsOf("session_take_screenshot").back(), (Json{sid(b), 0}));
}

TEST_F(ToolbarActions, AScreenshotOfAllDisplaysIsRefused) {
    Json info = peerInfo({{1920, 1080}, {1920, 1080}});
    // An index of -1 stands for all displays shown together.
    info["current_display"] = "-1";
    // Only a peer that shows several UI sessions shows all its displays at once.
    core::control::setReply("is_support_multi_ui_session", core::control::Reply::ofValue(true));
    FFI &b = described(info);
    await(takeScreenshot(b));
    // The refusal comes before any request: the core sees no call and the user gets one message
    // box.
    EXPECT_EQ(calls("session_take_screenshot"), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes.back().text, QStringLiteral("screenshot-merged-screen-not-supported-tip"));
}

TEST_F(ToolbarActions, ControlEntriesFollowPlatformPermissionsAndViewOnly) {
    struct Case {
        const char *name;
        const char *platform;
        bool sas;
        bool viewOnly;
        Strings present;
        Strings absent;
    };
    // sas_enabled decides about Ctrl+Alt+Del only for Windows: the first Linux case has it false
    // and still offers the entry.
    const Case cases[] = {
        {"Linux always offers Ctrl+Alt+Del", "Linux", false, false, {"Insert Ctrl + Alt + Del", "Insert Lock"}, {"Request Elevation"}},
        {"view-only: no keys", "Linux", false, true, {"OS Password", "Refresh"}, {"Insert Ctrl + Alt + Del", "Insert Lock"}},
        {"Windows with SAS", "Windows", true, false, {"Insert Ctrl + Alt + Del", "Block user input"}, {"Request Elevation"}},
        {"Windows without SAS asks to elevate", "Windows", false, false, {"Request Elevation"}, {"Insert Ctrl + Alt + Del"}},
        {"Mac: no switching sides", "Mac OS", false, false, {"Restart remote device"}, {"Switch Sides", "Block user input"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json info = peerInfo({{1920, 1080}});
        info["platform"] = c.platform;
        info["sas_enabled"] = c.sas;
        FFI &b = described(info);
        b.elevationModel().onPeerInfo(b.ffiModel().peerInfo());
        // Set before the menu is built, since the entries reflect the session at that moment.
        b.ffiModel().setViewOnly(kPeer, c.viewOnly);
        const MenuEntries entries = toolbarControls(b, services);
        for (const std::string &t : c.present) EXPECT_NE(find(entries, QString::fromStdString(t)), nullptr) << t;
        for (const std::string &t : c.absent) EXPECT_EQ(find(entries, QString::fromStdString(t)), nullptr) << t;
    }
}

// A figure left unset stays nullopt, which the rows show as a dash before the unit.
QualityMonitorData figures(std::optional<QString> fps, std::optional<QString> delay, std::optional<QString> bitrate = std::nullopt) {
    QualityMonitorData data;
    data.fps = std::move(fps);
    data.delay = std::move(delay);
    data.targetBitrate = std::move(bitrate);
    return data;
}

// The delay is shown only while frames arrive. An FPS that is missing or consists of zeros and
// blanks, such as " 00 ", turns a delay of 35 into 0ms; a moving stream without a delay shows a
// dash instead.
TEST(QualityMonitorRows, SixFiguresWithTheDelayRule) {
    struct Case {
        const char *name;
        QualityMonitorData data;
        QString delay;
        QString bitrate;
    };
    const Case cases[] = {
        {"frozen stream shows 0", figures(QStringLiteral("0"), QStringLiteral("35")), QStringLiteral("0ms"), QStringLiteral("-kb")},
        {"zeros and blanks count as frozen", figures(QStringLiteral(" 00 "), QStringLiteral("35")), QStringLiteral("0ms"), QStringLiteral("-kb")},
        {"no FPS counts as frozen", figures(std::nullopt, QStringLiteral("35")), QStringLiteral("0ms"), QStringLiteral("-kb")},
        {"moving stream shows the delay", figures(QStringLiteral("30"), QStringLiteral("35"), QStringLiteral("900")),
         QStringLiteral("35ms"), QStringLiteral("900kb")},
        {"no delay", figures(QStringLiteral("30"), std::nullopt), QStringLiteral("-ms"), QStringLiteral("-kb")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QualityRow> rows = qualityMonitorRows(c.data);
        // The row count is asserted because the checks below index into the list.
        ASSERT_EQ(rows.size(), 6);
        QStringList labels;
        for (const QualityRow &r : rows) labels << r.label;
        EXPECT_EQ(labels, (QStringList{"Speed", "FPS", "Delay", "Target Bitrate", "Codec", "Chroma"}));
        EXPECT_EQ(rows[2].value, c.delay);
        EXPECT_TRUE(rows[2].highlighted);
        EXPECT_EQ(rows[3].value, c.bitrate);
        EXPECT_EQ(rows[4].value, QStringLiteral("-"));
    }
}

// Three switches starting from all displays go to index 0, then 1, then back to 0. Labels count
// from 1, so index 0 reads "1".
TEST_F(ToolbarActions, TheNextMonitorSwitchGoesFromAllToTheFirstThenAround) {
    Json info = peerInfo({{1920, 1080}, {1280, 720}});
    info["current_display"] = "-1";
    // Only a peer that shows several UI sessions shows all its displays at once.
    core::control::setReply("is_support_multi_ui_session", core::control::Reply::ofValue(true));
    FFI &b = described(info);
    EXPECT_EQ(currentMonitorLabel(b), QStringLiteral("∗"));
    core::control::reset();
    switchToNextMonitor(b, services);
    EXPECT_EQ(b.ffiModel().peerInfo().currentDisplay, 0);
    EXPECT_EQ(currentMonitorLabel(b), QStringLiteral("1"));
    switchToNextMonitor(b, services);
    switchToNextMonitor(b, services);
    EXPECT_EQ(b.ffiModel().peerInfo().currentDisplay, 0);
    // The local display index changes at once, but the requests reach the core later and have to
    // be waited for.
    ASSERT_TRUE(pumpUntil([&] { return argsOf("session_switch_display").size() == 3; }));
    EXPECT_EQ(argsOf("session_switch_display")[1].back(), (Json::array({1})));
}

}  // namespace

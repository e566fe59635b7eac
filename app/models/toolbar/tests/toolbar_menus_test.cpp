/*
 * Checks the codec, display, privacy mode and resolution menus of a described session, and what
 * their entries ask of the core when activated. The menus are built as plain records that the
 * tests compare by text or value, then pass to activateEntry(), which runs an entry's handler. A
 * record reflects the session at the time it was built, so a test that changes something builds
 * the menu again to see the effect. Calls that arrive through the event loop are waited for, and
 * the queue is drained before a test claims that nothing was sent.
 */
#include "app/models/toolbar/tests/toolbar_fixture.h"

#include "app/models/toolbar/resolutions.h"
#include "app/models/toolbar/toolbar_menus.h"
#include "app/test_support/log_capture.h"

namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;

class ToolbarMenus : public ToolbarFixture {};

// VP9 has no flag of its own: it appears together with Auto as soon as one other codec is usable,
// and without any the menu is empty. An answer that cannot be decoded also gives an empty menu,
// but leaves a log line.
TEST_F(ToolbarMenus, CodecEntriesFollowWhatBothSidesCanUse) {
    struct Case {
        const char *name;
        std::string codecs;
        Strings values;
        bool logged;
    };
    // The flags differ in strictness. The text "yes" for pyrowave merely leaves that codec out,
    // while the number 1 for vp8 makes the whole answer unreadable.
    const Case cases[] = {
        {"all five false: no codec menu at all", R"({"vp8":false,"av1":false,"h264":false,"h265":false,"pyrowave":false})", {}, false},
        {"all missing counts as false", "{}", {}, false},
        {"one codec brings Auto and VP9 with it", R"({"h264":true})", {"auto", "vp9", "h264"}, false},
        {"every codec, in the menu's order", R"({"h265":true,"h264":true,"av1":true,"vp8":true,"pyrowave":true})",
         {"auto", "vp8", "vp9", "av1", "h264", "h265", "pyrowave"}, false},
        {"pyrowave only as the bool true", R"({"vp8":true,"pyrowave":"yes"})", {"auto", "vp8", "vp9"}, false},
        {"a flag of the wrong type is a decoding error", R"({"vp8":1})", {}, true},
        {"not JSON", "codecs", {}, true},
        {"not an object", "[true]", {}, true},
    };
    // One bundle serves all cases, because the codec answer is asked for each time the menu is
    // built.
    FFI &b = described(peerInfo({{1920, 1080}}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the error logged by one from being found in the next.
        LogCapture log;
        core::control::setReply("session_alternative_codecs", core::control::Reply::ofValue(c.codecs));
        const MenuEntries entries = await(toolbarCodec(b));
        EXPECT_EQ(values(entries), c.values);
        EXPECT_EQ(log.has(QStringLiteral("Show Codec Preference err=")), c.logged);
    }
}

TEST_F(ToolbarMenus, ChoosingACodecStoresThePreferenceAndRenegotiates) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    const MenuEntries entries = await(toolbarCodec(b));
    const MenuEntry *av1 = find(entries, QStringLiteral("AV1"));
    ASSERT_NE(av1, nullptr);
    await(activateEntry(*av1, &b));
    // Only the last write is compared, since the set-up of the session may store options too.
    EXPECT_EQ(argsOf("session_peer_option").back(), (Json{sid(b), "codec-preference", "av1"}));
    EXPECT_EQ(calls("session_change_prefer_codec"), 1);
    ASSERT_TRUE(pumpUntil([&] { return pointerResends() == 1; })) << "a closing entry re-sends the pointer first";
    // Choosing a codec changes the selection, not the offer: the list keeps its four entries.
    EXPECT_EQ(values(await(toolbarCodec(b))).size(), 4u);
    EXPECT_EQ(await(toolbarCodec(b))[2].groupValue, QStringLiteral("av1")) << "the next opening reads the option anew";
}

// While watching, the box is shown checked although nobody switched the option on, and it cannot
// be changed. The session's own setting, unchecked, shows in the other case.
TEST_F(ToolbarMenus, ViewOnlyShowsDisableClipboardCheckedAndDisabled) {
    for (const bool viewOnly : {false, true}) {
        SCOPED_TRACE(viewOnly);
        FFI &b = described(peerInfo({{1920, 1080}}));
        b.ffiModel().setViewOnly(kPeer, viewOnly);
        const MenuEntries entries = await(toolbarDisplayToggle(b, services));
        const MenuEntry *clipboard = find(entries, QStringLiteral("Disable clipboard"));
        ASSERT_NE(clipboard, nullptr);
        // The record writes the enabled flag only when it is false, so the two expected texts
        // differ in length as well as in value.
        EXPECT_EQ(clipboard->toJson(), viewOnly ? nlohmann::ordered_json::parse(R"({"kind":"checkbox","text":"Disable clipboard","checked":true,"enabled":false})")
                                                : nlohmann::ordered_json::parse(R"({"kind":"checkbox","text":"Disable clipboard","checked":false})"));
        const MenuEntry *monitor = find(entries, QStringLiteral("Show quality monitor"));
        ASSERT_NE(monitor, nullptr);
        EXPECT_TRUE(monitor->enabled) << "the quality monitor stays available";
    }
}

// Adaptive has no scroll section, the other two styles share one, and only custom adds the scale
// controls.
TEST_F(ToolbarMenus, TheScrollStyleSectionFollowsTheViewStyle) {
    struct Case {
        const char *style;
        Strings scrollEntries;  // the section's radio texts
        bool customControls;
    };
    const Case cases[] = {
        {"adaptive", {}, false},
        {"original", {"ScrollAuto", "Scrollbar", "ScrollEdge"}, false},
        {"custom", {"ScrollAuto", "Scrollbar", "ScrollEdge"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        // The image is small enough to fit the view, which is what disables the scroll entries
        // checked below.
        FFI &b = described(peerInfo({{800, 600}}), QString::fromLatin1(c.style));
        const MenuEntries menu = await(displayMenu(b, services, {}));
        Strings scroll;
        for (const MenuEntry &e : menu)
            if (e.text.startsWith(QLatin1String("Scroll")) && !e.text.startsWith(QLatin1String("Scale"))) {
                scroll.push_back(e.text.toStdString());
                EXPECT_FALSE(e.enabled) << "an image that fits the view has nothing to scroll";
            }
        EXPECT_EQ(scroll, c.scrollEntries);
        const bool controls = std::ranges::any_of(menu, [](const MenuEntry &e) { return e.kind == MenuEntryKind::customScale; });
        EXPECT_EQ(controls, c.customControls);
        const MenuEntry *custom = find(menu, QStringLiteral("Scale custom"));
        ASSERT_NE(custom, nullptr);
        // Choosing custom closes the menu only if it is already the style.
        EXPECT_EQ(custom->closeOnActivate, std::string(c.style) == "custom") << "choosing custom from another style keeps the menu open";
    }
}

// The display menu of a camera session has no remote-desktop-only entries.
TEST_F(ToolbarMenus, TheDisplayMenuOrderOfARemoteDesktopSession) {
    Json info = peerInfo({{1920, 1080}});
    // The features arrive as JSON text inside the event, not as a nested object.
    info["features"] = R"({"privacy_mode":true})";
    FFI &b = described(info);
    // Only the top level is listed, with "---" for dividers. The full comparison makes the test
    // fail for an added, missing or moved entry.
    const Strings menu = texts(await(displayMenu(b, services, {})));
    const Strings expected = {"Scale original", "Scale adaptive", "Scale custom", "---", "Image Quality", "Codec", "---",
                              "Show remote cursor", "Zoom cursor", "---", "Show quality monitor", "Mute", "Disable clipboard",
                              "Lock after session end", "Privacy mode"};
    EXPECT_EQ(menu, expected);
}

// A peer that sends no list at all is treated as an older one and gets a single entry, whereas an
// empty list means that nothing is offered. One implementation keeps the general text but brings
// its own tooltip; with several, each entry carries its implementation's name.
TEST_F(ToolbarMenus, PrivacyModeEntriesFollowThePeersImplementations) {
    struct Case {
        const char *name;
        std::optional<std::string> impls;
        Strings texts;
        std::string tooltip;
    };
    const Case cases[] = {
        {"an older peer: one entry", std::nullopt, {"Privacy mode"}, "privacy_mode_help"},
        {"none offered", "[]", {}, ""},
        {"one implementation", R"([["privacy_mode_impl_virtual_display","Virtual"]])", {"Privacy mode"}, "privacy_mode_2_help"},
        {"several: one entry each", R"([["privacy_mode_impl_mag","Mag"],["privacy_mode_impl_virtual_display","Virtual"]])",
         {"Mag", "Virtual"}, "privacy_mode_1_help"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json info = peerInfo({{1920, 1080}});
        // The list is wrapped twice: it is a field of an object that is itself sent as JSON text.
        if (c.impls) info["platform_additions"] = Json{{"supported_privacy_mode_impl", Json::parse(*c.impls)}}.dump();
        FFI &b = described(info);
        const MenuEntries entries = toolbarPrivacyMode(b);
        EXPECT_EQ(texts(entries), c.texts);
        // An empty menu has no first entry whose tooltip could be read.
        if (!entries.isEmpty()) {
            EXPECT_EQ(entries.front().tooltip.toStdString(), c.tooltip);
        }
    }
}

// Display indexes count from 0 while the message counts from 1, so index 1 is the second display
// and the user is asked to go to "Display 1".
TEST_F(ToolbarMenus, PrivacyModeOnASecondDisplayAsksToSwitchToTheFirst) {
    Json info = peerInfo({{1920, 1080}, {1920, 1080}});
    info["current_display"] = "1";
    FFI &b = described(info);
    ASSERT_EQ(b.ffiModel().peerInfo().currentDisplay, 1);
    const MenuEntries entries = toolbarPrivacyMode(b);
    ASSERT_EQ(entries.size(), 1);
    await(activateEntry(entries.front(), &b, true));
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes.back(), (RecordingWindow::Box{"custom-nook-nocancel-hasclose", "info", "Please switch to Display 1 first"}));
    // The request stops at the message box, so the option is left as it was.
    EXPECT_EQ(calls("session_toggle_option"), 0);
}

TEST_F(ToolbarMenus, MenuEntriesActOnlyWhenEnabledAndResendThePointerOnlyWhenClosing) {
    int ran = 0;
    // Counts how often a handler runs, so a blocked activation shows as an unchanged number.
    const auto count = [&ran](QString) -> QCoro::Task<> {
        ++ran;
        co_return;
    };
    FFI &b = described(peerInfo({{1920, 1080}}));
    core::control::reset();
    // The final false keeps the menu open after the choice, and such an entry sends no pointer
    // position.
    await(activateEntry(radioEntry(QStringLiteral("keeps open"), QStringLiteral("a"), QString(), count, false), &b));
    // Without draining, a re-send still in the queue would go unnoticed and the zero would prove
    // nothing.
    drainPosted();
    EXPECT_EQ(std::pair(ran, pointerResends()), std::pair(1, 0));
    await(activateEntry(radioEntry(QStringLiteral("closes"), QStringLiteral("a"), QString(), count), &b));
    ASSERT_TRUE(pumpUntil([&] { return pointerResends() == 1; }));
    EXPECT_EQ(ran, 2);
    // A button without a handler counts as disabled.
    await(activateEntry(buttonEntry(QStringLiteral("disabled"), {}), &b));
    // A checkbox needs its new value; with nullopt its handler is not run, even though the entry
    // is enabled.
    await(activateEntry(checkboxEntry(QStringLiteral("no value"), true, [&ran](bool) -> QCoro::Task<> {
                            ++ran;
                            co_return;
                        }),
                        &b, std::nullopt));
    drainPosted();
    EXPECT_EQ(std::pair(ran, pointerResends()), std::pair(2, 1)) << "a disabled entry and an absent value do nothing";
}

// Builds peers with a choice of display sizes, and keeps the menu's state outside the menu so that
// a test can fill in the custom size after the entries exist.
class Resolutions : public ToolbarFixture {
protected:
    // One display of 2560 x 1440 that the peer can also run at the listed sizes.
    Json displayInfo(int originalWidth, int originalHeight, const char *current = "0") {
        Json info = peerInfo({{2560, 1440}});
        // The display list is JSON text within the event, so it is parsed, changed and written
        // back as text.
        Json displays = Json::parse(info["displays"].get<std::string>());
        displays[0]["original_width"] = originalWidth;
        displays[0]["original_height"] = originalHeight;
        info["displays"] = displays.dump();
        info["current_display"] = current;
        info["resolutions"] = Json{{"resolutions", Json::array({Json{{"width", 2560}, {"height", 1440}}, Json{{"width", 1920}, {"height", 1080}}})}}.dump();
        return info;
    }
    MenuEntries menu(FFI &b) { return resolutionsMenu(b, state, services, nullptr); }
    // Shared with the menus made from it: the custom entry reads its width and height from here
    // when it is chosen.
    std::shared_ptr<ResolutionsMenuState> state = std::make_shared<ResolutionsMenuState>();
};

// The submenu is left out when all displays are shown, and when a physical display has a single
// size, because neither leaves a size to choose.
TEST_F(Resolutions, TheSubmenuIsOfferedOnlyForOneDisplayWithSizesToChoose) {
    // Only a peer that shows several UI sessions shows all its displays at once.
    core::control::setReply("is_support_multi_ui_session", core::control::Reply::ofValue(true));
    EXPECT_TRUE(menu(described(displayInfo(2560, 1440, "-1"))).isEmpty()) << "all displays shown";
    FFI &one = described(peerInfo({{1920, 1080}}));
    EXPECT_TRUE(menu(one).isEmpty()) << "one resolution on a physical display";
    const MenuEntries shown = menu(described(displayInfo(2560, 1440)));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.front().text, QStringLiteral("Resolution"));
    // The stand-in's main display is 1920 x 1080, which the peer lists.
    EXPECT_EQ(texts(shown.front().children), (Strings{"resolution_fit_local_tip 1920x1080", "---", "2560x1440", "1920x1080"}));
    // Each entry knows the group's current value; here it is the size the display has now.
    EXPECT_EQ(shown.front().children[2].groupValue, QStringLiteral("2560x1440"));
}

TEST_F(Resolutions, ChoicesAskThePeerForTheirSize) {
    // An original size of 0 x 0 is what marks the display as virtual.
    FFI &b = described(displayInfo(0, 0));  // a virtual display: custom sizes too
    const MenuEntries shown = menu(b);
    ASSERT_EQ(shown.size(), 1);
    // Points into the menu above, which therefore has to stay alive for the whole test.
    const MenuEntry *custom = nullptr;
    for (const MenuEntry &e : shown.front().children)
        if (e.kind == MenuEntryKind::resolutionInput) custom = &e;
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(state->customWidth, QStringLiteral("2560")) << "the inputs start at the shown size";

    struct Case {
        const char *name;
        QString value;
        QString width;
        QString height;
        std::optional<Json> asked;
    };
    // Each case names the chosen value, the text of the two inputs and the request expected, if
    // any. The request holds the session, the display index, the width and the height. Custom
    // sizes need two inputs above 0, and a value such as 1920x1080x1 is ignored because it has
    // three parts.
    const Case cases[] = {
        {"the current size asks nothing", QStringLiteral("2560x1440"), {}, {}, std::nullopt},
        {"custom 1600 x 900", QStringLiteral("custom"), QStringLiteral("1600"), QStringLiteral("900"), Json{sid(b), 0, 1600, 900}},
        {"a custom width of 0 is refused", QStringLiteral("custom"), QStringLiteral("0"), QStringLiteral("900"), std::nullopt},
        {"a custom height of 0 is refused", QStringLiteral("custom"), QStringLiteral("1600"), QStringLiteral("0"), std::nullopt},
        {"an empty input asks nothing", QStringLiteral("custom"), QString(), QStringLiteral("900"), std::nullopt},
        {"a listed size", QStringLiteral("1920x1080"), {}, {}, Json{sid(b), 0, 1920, 1080}},
        {"no single x", QStringLiteral("1920x1080x1"), {}, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::control::reset();
        // Written after the menu was built, in place of the 2560 it had filled in, as a user
        // typing into the inputs would do.
        state->customWidth = c.width;
        state->customHeight = c.height;
        // The other values borrow the custom entry's handler, so values that the menu does not
        // list can be tried as well.
        MenuEntry entry = c.value == QLatin1String("custom") ? *custom : radioEntry(c.value, c.value, QString(), custom->onChosen);
        const int idle = timers.activeCount();  // the bundle's periodic check
        // Not awaited, because a sent request waits on a timer that only the advance below sets
        // off.
        auto choosing = activateEntry(entry, &b);
        // A request waits 3 s before it checks the new size.
        if (c.asked) {
            // The timer has to exist before the clock moves; otherwise the wait would begin after
            // the advance and the task would not finish.
            ASSERT_TRUE(pumpUntil([&] { return timers.activeCount() == idle + 1; }));
        }
        // A case that asks nothing has no such wait, and the advance makes no difference to it.
        timers.advance(ScreenAdjustor::kCheckDelayMs);
        EXPECT_TRUE(finish(std::move(choosing)));
        const auto asked = argsOf("session_change_resolution");
        if (c.asked) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked.front(), *c.asked);
        } else {
            EXPECT_TRUE(asked.empty());
        }
    }
}

// The new frame keeps the old centre and is then moved into the visible area. The second one would
// be centred at (950, 675) and reach 1100 x 775, so it moves back to end at 1000 x 725. A width of
// 1200 cannot fit into 1000; there the right edge decides, and the left one ends up at 1000 - 1200
// = -200.
TEST_F(Resolutions, AdjustedFramesStayInsideTheScreen) {
    const QRectF visible(0, 25, 1000, 700);
    EXPECT_EQ(adjustedWindowFrame(QRectF(100, 100, 400, 300), QSizeF(200, 100), visible), QRectF(200, 200, 200, 100)) << "centred";
    EXPECT_EQ(adjustedWindowFrame(QRectF(900, 650, 100, 50), QSizeF(300, 200), visible), QRectF(700, 525, 300, 200)) << "pushed in";
    EXPECT_EQ(adjustedWindowFrame(QRectF(0, 25, 100, 100), QSizeF(1200, 100), visible).left(), -200) << "wider than the screen";
}

}  // namespace

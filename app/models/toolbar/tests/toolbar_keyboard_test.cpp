// The keyboard menu, the monitor menu and its map, and the display menu's plug-in
// entries, built for scripted peers against the core stand-in.
#include "app/models/toolbar/tests/toolbar_fixture.h"

#include "app/models/toolbar/control_actions.h"
#include "app/models/state_model.h"
#include "app/models/toolbar/toolbar_menus.h"
#include "app/test_support/fake_shell_core.h"

#include <climits>

namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;

// Names the keyboard layout platform the test asks for.
class LayoutServices : public ToolbarServices {
public:
    // An empty name, the initial state, means no platform is known and keeps the keyboard type
    // entry out of the menu.
    QString localPlatformForKbLayoutType(FFI &) override { return platform; }
    QString kbLayoutType(FFI &) override { return QStringLiteral("ISO"); }
    // Records the platform instead of opening a chooser, so a test can check what the entry passed
    // on.
    void showKbLayoutTypeChooser(FFI &, QString local) override { chosen.push_back(local); }
    QString platform;
    QStringList chosen;
};

class ToolbarKeyboard : public ToolbarFixture {
protected:
    // Platform and version go into the event before the bundle is described, because the keyboard
    // menu depends on both.
    FFI &peer(const char *platform, const char *version = "1.4.0") {
        Json info = peerInfo({{1920, 1080}});
        info["platform"] = platform;
        info["version"] = version;
        return described(info);
    }
    // The menu is built by a coroutine, so it is awaited here and the tests get a finished list.
    MenuEntries menu(FFI &b, ToolbarServices &s) { return await(keyboardMenu(b, s)); }
    // Menu texts can carry padding, which the comparisons in this class leave out.
    static QString trimmed(const MenuEntry &e) { return e.text.trimmed(); }
    // Searches the top level only, unlike find() of the base class, and returns a pointer into the
    // caller's list. That list must live as long as the pointer is used; a temporary list lasts
    // only to the end of its statement.
    const MenuEntry *entry(const MenuEntries &entries, const char *text) {
        for (const MenuEntry &e : entries)
            if (trimmed(e) == QLatin1String(text)) return &e;
        return nullptr;
    }
    // Gives the menu's order as plain texts, with "---" for a divider, so that a whole menu can be
    // compared in one check.
    Strings shown(const MenuEntries &entries) {
        Strings out;
        for (const MenuEntry &e : entries) out.push_back(e.kind == MenuEntryKind::divider ? "---" : trimmed(e).toStdString());
        return out;
    }
};

// An entry can be offered, shown but disabled, or left out, and each case checks these separately.
// View-only disables most of the input entries named here but keeps the Android keys working.
TEST_F(ToolbarKeyboard, EntriesFollowThePeersPlatformVersionAndViewOnly) {
    struct Case {
        const char *name;
        const char *platform;
        const char *version;
        bool viewOnly;
        Strings enabled;
        Strings disabled;
        Strings absent;
    };
    // The last version without these keys is tested next to the first with them: 1.2.6 has none,
    // 1.2.7 has all six.
    const Strings androidKeys{"Back", "Home", "Apps", "Volume up", "Volume down", "Power"};
    const Case cases[] = {
        {"controlling a Windows peer", "Windows", "1.4.0", false,
         {"Legacy mode", "Map mode", "Input source 1", "View Mode", "Show my cursor", "Swap control-command key", "Trackpad speed"},
         {},
         {"Back"}},
        {"watching: only the view switches stay", "Linux", "1.4.0", true,
         {"View Mode", "Show my cursor"},
         {"Legacy mode", "Input source 1", "Input source 2", "Reverse mouse wheel", "Trackpad speed"},
         {}},
        {"a recent Android peer has its keys and no cursor of ours", "Android", "1.2.7", false, androidKeys, {}, {"Show my cursor"}},
        {"watching an Android peer: its keys still work", "Android", "1.2.7", true, androidKeys, {"Legacy mode"}, {}},
        {"an older Android peer has no keys", "Android", "1.2.6", false, {"Trackpad speed"}, {}, androidKeys},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FFI &b = peer(c.platform, c.version);
        // View-only is set after the peer has described itself and before the menu is built, since
        // the entries take their enabled flag from it.
        b.ffiModel().setViewOnly(kPeer, c.viewOnly);
        const MenuEntries entries = menu(b, services);
        for (const std::string &t : c.enabled) {
            const MenuEntry *e = entry(entries, t.c_str());
            // Asserted rather than expected, because the next line reads through the pointer.
            ASSERT_NE(e, nullptr) << t;
            EXPECT_TRUE(e->enabled) << t;
        }
        for (const std::string &t : c.disabled) {
            const MenuEntry *e = entry(entries, t.c_str());
            ASSERT_NE(e, nullptr) << t;
            EXPECT_FALSE(e->enabled) << t;
        }
        for (const std::string &t : c.absent) EXPECT_EQ(entry(entries, t.c_str()), nullptr) << t;
    }
}

TEST_F(ToolbarKeyboard, TheInputSourceGroupNeedsTwoReadableSources) {
    struct Case {
        const char *name;
        std::optional<std::string> listed;
        bool group;
    };
    const Case cases[] = {
        {"the core's two sources", std::nullopt, true},
        {"a single source", R"([["Input source 1","Input source 1"]])", false},
        {"nothing listed", "", false},
        {"not a list of pairs", R"([["Input source 1"],"x"])", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the reply scripted by the previous case; otherwise it would still answer in this
        // one.
        core::control::reset();
        if (c.listed) core::control::setReply("main_supported_input_source", core::control::Reply::ofValue(*c.listed));
        FFI &b = peer("Windows");
        const MenuEntries entries = menu(b, services);
        EXPECT_EQ(entry(entries, "Input source 2") != nullptr, c.group);
        EXPECT_NE(entry(entries, "View Mode"), nullptr) << "the rest of the menu stays";
    }
    // Choosing one goes to the window's state, which the keyboard mode then follows.
    core::control::reset();
    FakeShellCore shell;
    StateGlobal state(shell, {});
    // The hook changes the session context while a bundle is being made, so it must be in place
    // before peer() is called.
    tweakContext = [&state](SessionContext &c) { c.state = &state; };
    FFI &b = peer("Windows");
    const MenuEntries entries = menu(b, services);
    const MenuEntry *second = entry(entries, "Input source 2");
    ASSERT_NE(second, nullptr);
    // The second source must not be selected beforehand, or the check after the choice would prove
    // nothing.
    EXPECT_FALSE(second->selected());
    core::control::reset();
    await(activateEntry(*second, &b));
    EXPECT_EQ(shell.inputSource, StateGlobal::kInputSourceUi);
    EXPECT_EQ(state.getInputSource(), StateGlobal::kInputSourceUi);
    EXPECT_GE(calls("session_set_keyboard_mode"), 1) << "the mode the toolkit's input source needs";
    // The menu is built again because the new choice is looked for in fresh entries, not in the
    // ones made before it.
    EXPECT_TRUE(entry(menu(b, services), "Input source 2")->selected());
    // The hook captures a local variable by reference and must not be called once this test has
    // returned.
    tweakContext = {};
}

// Switching the cursor on toggles two options, the cursor first and view-only after it. Switching
// it off toggles only the cursor, so the two do not mirror each other.
TEST_F(ToolbarKeyboard, ShowingMyCursorToAControllingSessionMakesItViewOnly) {
    FFI &b = peer("Windows");
    ASSERT_FALSE(b.ffiModel().viewOnly());
    const MenuEntries entries = menu(b, services);
    const MenuEntry *cursor = entry(entries, "Show my cursor");
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->indent, kIndentedEntry);
    core::control::reset();
    // The last argument is the checkbox's new value.
    await(activateEntry(*cursor, &b, true));
    std::vector<std::string> toggled;
    // The option's name is the last argument of each recorded call.
    for (const Json &args : argsOf("session_toggle_option")) toggled.push_back(args.back().get<std::string>());
    EXPECT_EQ(toggled, (Strings{"show-my-cursor", "view-only"}));
    EXPECT_TRUE(b.ffiModel().showMyCursor());
    EXPECT_TRUE(b.ffiModel().viewOnly());

    // Turning it off leaves the session watching.
    const MenuEntries again = menu(b, services);
    // Clears the two toggles made above, so the count below covers only the switching off.
    core::control::reset();
    await(activateEntry(*entry(again, "Show my cursor"), &b, false));
    EXPECT_EQ(argsOf("session_toggle_option").size(), 1u);
    EXPECT_FALSE(b.ffiModel().showMyCursor());
    EXPECT_TRUE(b.ffiModel().viewOnly());
}

// The entry depends on the platform name the services give, not on the peer, which is a Mac
// throughout.
TEST_F(ToolbarKeyboard, TheLocalKeyboardTypeShowsOnlyWhereTheLayoutMatters) {
    LayoutServices layout;
    FFI &b = peer("Mac OS");
    EXPECT_EQ(entry(menu(b, layout), "Local keyboard type: ISO"), nullptr) << "this Mac names no platform";
    layout.platform = QStringLiteral("Linux");
    const MenuEntries entries = menu(b, layout);
    const MenuEntry *type = entry(entries, "Local keyboard type: ISO");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->icon, QStringLiteral("settings"));
    await(activateEntry(*type, &b));
    EXPECT_EQ(layout.chosen, QStringList{QStringLiteral("Linux")});
    b.ffiModel().setViewOnly(kPeer, true);
    // The entry stays in the menu for a watching session but can no longer be chosen.
    EXPECT_FALSE(entry(menu(b, layout), "Local keyboard type: ISO")->enabled);
}

// The map is 32 high with a margin of 4 on every side, which leaves 24 for the tallest
// arrangement. Here 24 / 1080 is the scale, so each display of 1920 becomes 42.67 wide and the map
// 2 * 42.67 + 8 = 93.33.
TEST(MonitorMap, BoxesInTheDisplaysArrangement) {
    PeerDisplay left;
    left.width = 1920;
    left.height = 1080;
    PeerDisplay right = left;
    right.x = 1920;
    // The last argument is the index of the current display, which counts from 0, while the number
    // shown in a box counts from 1.
    const auto map = monitorMap({left, right}, QRect(0, 0, 3840, 1080), 1);
    ASSERT_TRUE(map);
    const double s = 32.0 / 1080 * 0.75;
    EXPECT_NEAR(map->size.width(), 3840 * s + 8, 1e-9);
    EXPECT_NEAR(map->size.width(), 93.33, 0.01);
    EXPECT_DOUBLE_EQ(map->size.height(), 32);
    ASSERT_EQ(map->boxes.size(), 2);
    EXPECT_DOUBLE_EQ(map->boxes[0].rect.left(), 4);
    EXPECT_NEAR(map->boxes[0].rect.width(), 42.67, 0.01);
    EXPECT_DOUBLE_EQ(map->boxes[0].rect.height(), 24);
    EXPECT_DOUBLE_EQ(map->boxes[0].rect.right(), map->boxes[1].rect.left()) << "side by side, touching";
    EXPECT_FALSE(map->boxes[0].current);
    EXPECT_TRUE(map->boxes[1].current);
    EXPECT_EQ(map->boxes[1].number, 2);
    EXPECT_DOUBLE_EQ(map->boxes[0].fontSize, 24 * 0.65);

    // A display's pixel size is divided by its scale: 1920 / 2 = 960, which is why the bounds are
    // now 1920 + 960 = 2880 wide.
    right.scale = 2;
    const auto scaled = monitorMap({left, right}, QRect(0, 0, 2880, 1080), 0);
    ASSERT_TRUE(scaled);
    EXPECT_DOUBLE_EQ(scaled->boxes[1].rect.width(), scaled->boxes[0].rect.width() / 2) << "drawn at half its pixel size";
    EXPECT_FALSE(monitorMap({left}, std::nullopt, 0)) << "no bounds, no map";
}

// Whatever the peer reports, the map keeps within 256 x 32 and every display keeps a box
// of its own inside it, at least the smallest one.
TEST(MonitorMap, StaysWithinItsBoundsWhateverThePeerReports) {
    // The position is taken as double so that a case can report values far beyond the range of
    // int, such as 1e300.
    const auto display = [](double x, double y, int width, int height) {
        PeerDisplay d;
        d.x = x;
        d.y = y;
        d.width = width;
        d.height = height;
        return d;
    };
    struct Case {
        const char *name;
        QList<PeerDisplay> displays;
        QRect bounds;
        double width;  // of the map
    };
    // The scale starts from the height and gives way to the width: 500001 x 1 at 24 per pixel
    // would be some 12 million wide, so it is fitted to 256. In the 1 x 100000 case the scale is
    // 24 / 100000, which leaves 1921 only 0.46 wide; this is raised to 6, and the margins add 8.
    const Case cases[] = {
        {"two ordinary displays keep the height's scale", {display(0, 0, 1920, 1080), display(1920, 0, 1920, 1080)}, {0, 0, 3840, 1080},
         3840 * (24.0 / 1080) + 8},
        {"500000 x 1 beside 1 x 1: fitted to the width", {display(0, 0, 500'000, 1), display(500'000, 0, 1, 1)}, {0, 0, 500'001, 1}, 256},
        {"0 x 0: a box of one pixel", {display(0, 0, 0, 0), display(0, 0, 0, 0)}, {0, 0, 0, 0}, 24 + 8},
        {"1 x 100000", {display(0, 0, 1, 100'000), display(1, 0, 1920, 1080)}, {0, 0, 1921, 100'000}, 6 + 8},
        {"negative sizes far apart", {display(-2e9, 0, -1920, -5), display(1.5e9, 1e300, 1920, 1080)}, {INT_MIN + 1, 0, INT_MAX, 1080}, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = monitorMap(c.displays, c.bounds, 0);
        ASSERT_TRUE(map);
        EXPECT_NEAR(map->size.width(), c.width, 1e-9);
        EXPECT_DOUBLE_EQ(map->size.height(), MonitorMap::kHeight);
        // No display is dropped, not even one of zero or negative size.
        ASSERT_EQ(map->boxes.size(), c.displays.size());
        for (const MonitorMapBox &box : map->boxes) {
            EXPECT_GE(box.rect.width(), MonitorMap::kMinBox);
            EXPECT_GE(box.rect.height(), MonitorMap::kMinBox);
            // Raising a box to the smallest size could push it over the edge, so each one is
            // checked against the whole map.
            EXPECT_TRUE(QRectF(QPointF(0, 0), map->size).contains(box.rect)) << box.rect.x() << "," << box.rect.y();
        }
    }
}

// Support for several UI sessions comes from the core's reply, which is read while the peer
// describes itself. It adds the choice of all monitors and the switch for individual windows.
TEST_F(ToolbarKeyboard, TheMonitorMenuOffersIndividualWindowsOnlyForMultiUiPeers) {
    for (const bool multi : {false, true}) {
        SCOPED_TRACE(multi);
        core::control::setReply("is_support_multi_ui_session", core::control::Reply::ofValue(multi));
        FFI &b = described(peerInfo({{1920, 1080}, {1920, 1080}}));
        ASSERT_EQ(b.ffiModel().peerInfo().isSupportMultiUiSession, multi);
        const MenuEntries entries = monitorMenu(b, services);
        const Strings expected = multi ? Strings{"1", "2", "all monitors", "---", "Show displays as individual windows"} : Strings{"1", "2"};
        EXPECT_EQ(shown(entries), expected);
        // Without that support the last entry is a monitor, not the switch, so there is nothing
        // more to try.
        if (!multi) continue;
        core::control::reset();
        await(activateEntry(entries.back(), &b, true));
        ASSERT_EQ(argsOf("session_set_displays_as_individual_windows").size(), 1u);
        // The checkbox value reaches the core as text, "Y" for true.
        EXPECT_EQ(argsOf("session_set_displays_as_individual_windows").front().back(), "Y");
    }
}

TEST_F(ToolbarKeyboard, PlugInsAddTheirEntriesAtTheEndOfARemoteSessionsDisplayMenu) {
    FFI &b = peer("Windows");
    // Built before the plug-ins are registered, as the measure for what they add.
    const MenuEntries without = await(displayMenu(b, services, {}));
    auto plugins = std::make_shared<ToolbarPluginItems>();
    QStringList asked;
    // Notes each location it is asked for, so the test can tell that a single menu asks once and
    // for the display menu only.
    plugins->items = [&asked](FFI &, const QString &location) {
        asked << location;
        return MenuEntries{makeEntry(MenuEntryKind::button, QStringLiteral("From a plug-in"))};
    };
    // Plug-in items are found through the registry when the menu is built, so the bundle made
    // earlier picks them up without a restart.
    registry.put(plugins);
    const MenuEntries with = await(displayMenu(b, services, {}));
    EXPECT_EQ(with.size(), without.size() + 1);
    EXPECT_EQ(with.back().text, QStringLiteral("From a plug-in"));
    EXPECT_EQ(asked, QStringList{QStringLiteral("client|remote|toolbar|display")});
}

}  // namespace

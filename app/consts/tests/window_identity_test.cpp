/*
 * Checks how launch arguments become a window identity and how the two enumerations map to indexes
 * and texts. The first test runs a table of argument lists through the parser and compares all
 * four members, including records that are empty, of the wrong JSON type or out of range. The next
 * two cover the kind that leaves the identity at its defaults and the process-wide copy that the
 * getters read. The last test pins the indexes and names, which other code relies on as fixed
 * values.
 */
#include <gtest/gtest.h>

#include "app/consts/window_identity.h"

namespace {

TEST(WindowIdentity, FollowsTheLaunchArguments) {
    // These wrap an expected value in an optional, so that a field of the table can hold either a
    // value or none.
    const auto W = [](WindowType t) { return std::optional<WindowType>(t); };
    const auto D = [](DesktopType t) { return std::optional<DesktopType>(t); };
    const std::nullopt_t none = std::nullopt;
    struct Case {
        QStringList args;
        std::optional<qint64> windowId;
        std::optional<WindowType> windowType;
        std::optional<DesktopType> desktopType;
    };
    const Case cases[] = {
        // The main window, the connection manager and the install page have no id or kind.
        {{}, none, none, D(DesktopType::main)},
        {{"foo"}, none, none, D(DesktopType::main)},
        {{"--cm"}, none, none, D(DesktopType::cm)},
        {{"--install"}, none, none, none},  // the only instance without a role
        // "--cm" counts only as the first argument; "--install" anywhere.
        {{"foo", "--cm"}, none, none, D(DesktopType::main)},
        {{"foo", "--install"}, none, none, none},
        {{"--install", "--cm"}, none, none, none},
        {{"--cm", "--install"}, none, none, D(DesktopType::cm)},
        {{"multi_window", "7", R"({"type":1,"id":"123456789"})"}, 7, W(WindowType::RemoteDesktop), D(DesktopType::remote)},
        {{"multi_window", "2", R"({"type":2})"}, 2, W(WindowType::FileTransfer), D(DesktopType::fileTransfer)},
        {{"multi_window", "3", R"({"type":3})"}, 3, W(WindowType::ViewCamera), D(DesktopType::viewCamera)},
        {{"multi_window", "4", R"({"type":4,"isRDP":true})"}, 4, W(WindowType::PortForward), D(DesktopType::portForward)},
        {{"multi_window", "5", R"({"type":5})"}, 5, W(WindowType::Terminal), D(DesktopType::terminal)},
        // Records of these kinds start no window, so the instance gets no role.
        {{"multi_window", "7", ""}, 7, W(WindowType::Unknown), none},
        {{"multi_window", "7", R"({"type":null})"}, 7, W(WindowType::Unknown), none},
        {{"multi_window", "7", R"({"type":0})"}, 7, W(WindowType::Main), none},
        {{"multi_window", "7", R"({"type":6})"}, 7, W(WindowType::Unknown), none},
        {{"multi_window", "7", R"({"type":"1"})"}, 7, W(WindowType::Unknown), none},
    };
    for (const Case &c : cases) {
        // Names the arguments of a failing case, since EXPECT checks do not stop the loop.
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const WindowIdentity identity = windowIdentityFromLaunchArgs(c.args);
        // The arguments are kept unchanged even where the record gives no usable type.
        EXPECT_EQ(identity.bootArgs, c.args);
        EXPECT_EQ(identity.windowId, c.windowId);
        EXPECT_EQ(identity.windowType, c.windowType);
        EXPECT_EQ(identity.desktopType, c.desktopType);
    }
}

TEST(WindowIdentity, LogAnalysisResultWindowSetsNothing) {
    const WindowIdentity identity =
        windowIdentityFromLaunchArgs({"multi_window", "9", R"({"type":"log_analysis_result"})"});
    // This kind is recognised before anything is stored, so bootArgs stays empty as well and the
    // result equals a default identity.
    EXPECT_EQ(identity, WindowIdentity{});
}

TEST(WindowIdentity, IsWhatStartUpSet) {
    setWindowIdentity(windowIdentityFromLaunchArgs({"multi_window", "7", R"({"type":5})"}));
    EXPECT_EQ(kBootArgs(), QStringList({"multi_window", "7", R"({"type":5})"}));
    EXPECT_EQ(thisWindowId(), 7);
    EXPECT_EQ(thisWindowType(), WindowType::Terminal);
    EXPECT_EQ(thisDesktopType(), DesktopType::terminal);
    // Clears the process-wide identity, which would otherwise still describe window 7 to a test
    // that runs later in this process.
    setWindowIdentity({});
    EXPECT_EQ(thisWindowId(), std::nullopt);
}

TEST(WindowType, IndexesNamesAndTextForms) {
    struct Case {
        WindowType type;
        int index;
        const char *name;
    };
    const Case cases[] = {
        {WindowType::Main, 0, "Main"},         {WindowType::RemoteDesktop, 1, "RemoteDesktop"},
        {WindowType::FileTransfer, 2, "FileTransfer"}, {WindowType::ViewCamera, 3, "ViewCamera"},
        {WindowType::PortForward, 4, "PortForward"}, {WindowType::Terminal, 5, "Terminal"},
        {WindowType::Unknown, 6, "Unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windowTypeIndex(c.type), c.index);
        // Unknown makes the round trip too: its index 6 is the first one past the accepted range,
        // and that gives Unknown.
        EXPECT_EQ(windowTypeFromIndex(c.index), c.type);
        EXPECT_EQ(windowTypeName(c.type), QString::fromLatin1(c.name));
        EXPECT_EQ(windowTypeText(c.type), QStringLiteral("WindowType.") + QString::fromLatin1(c.name));
        EXPECT_EQ(windowTypeFromName(QString::fromLatin1(c.name)), c.type);
    }
    // The nearest indexes outside the enumeration, one on each side.
    EXPECT_EQ(windowTypeFromIndex(-1), WindowType::Unknown);
    EXPECT_EQ(windowTypeFromIndex(7), WindowType::Unknown);
    EXPECT_EQ(windowTypeFromName(u"remoteDesktop"), std::nullopt);  // names match exactly

    EXPECT_EQ(desktopTypeName(DesktopType::fileTransfer), "fileTransfer");
    EXPECT_EQ(desktopTypeText(DesktopType::cm), "DesktopType.cm");
}

}  // namespace

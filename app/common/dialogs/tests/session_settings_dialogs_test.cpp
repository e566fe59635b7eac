// The session settings dialogs: what they read, limit and send.
#include "app/common/dialogs/session_settings_dialogs.h"
#include "app/common/dialogs/tests/dialogs_fixture.h"
#include "app/models/shared_state/shared_state.h"

#include <QSlider>

namespace {

using core::control::Reply;
using nlohmann::json;

class SessionSettings : public DialogsFixture {};

// A stored quality above the peer's limit is replaced by 50, not cut down to the limit: 150
// becomes 50 for 1.1.9 and 1.2.1, while 1.3.0 keeps 150. A frame rate that is no number ("abc") or
// is 0 becomes 30.
TEST_F(SessionSettings, QualityCloseSendsBothValuesWithinThePeersLimits) {
    struct Case {
        const char *why;
        const char *version;
        bool direct;
        int storedQuality;
        const char *storedFps;
        // Also tells whether the frame rate widget is expected: two entries mean it is shown, one
        // means it is not.
        std::vector<std::pair<std::string, int>> sent;  // operation, value
    };
    const std::vector<Case> cases = {
        {"old peer on a relayed public connection: no frame rate, quality up to 100", "1.1.9", false, 150, "24",
         {{"session_set_custom_image_quality", 50}}},
        {"1.2.1 direct: frame rate offered, quality still up to 100", "1.2.1", true, 150, "abc",
         {{"session_set_custom_image_quality", 50}, {"session_set_custom_fps", 30}}},
        {"new peer: the stored values as they are", "1.3.0", true, 150, "24",
         {{"session_set_custom_image_quality", 150}, {"session_set_custom_fps", 24}}},
        {"frame rate 0 falls back to 30", "1.3.0", true, 70, "0",
         {{"session_set_custom_image_quality", 70}, {"session_set_custom_fps", 30}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The comparison below takes in the whole journal, so calls left by the case before would
        // fail this one. The replies are set after the reset.
        core::control::reset();
        core::control::setReply("main_is_using_public_server", Reply::ofValue(true));
        core::control::setReply("session_get_custom_image_quality", Reply::ofValue({{"$int32_list", {c.storedQuality}}}));
        core::control::setReply("session_get_option", Reply::ofValue(c.storedFps));
        session.info.version = QString::fromLatin1(c.version);
        // The state has to exist before the next line dereferences what find returns; it is
        // removed at the end of the case so that each case starts with a new one.
        ConnectionTypeState::init(registry, session.peer);
        (*ConnectionTypeState::find(registry, session.peer))->setDirect(c.direct);

        run(customImageQualityDialog(dialogWindow, session));
        ASSERT_NE(find(QStringLiteral("qualityWidget")), nullptr);
        EXPECT_EQ(find(QStringLiteral("fps")) != nullptr, c.sent.size() == 2);
        // No slider is moved, so closing alone must send the values, including those that were
        // replaced.
        find<QAbstractButton>(QStringLiteral("close"))->click();
        ASSERT_TRUE(settle([&] { return manager.tags().isEmpty(); }));
        std::vector<std::pair<std::string, int>> sent;
        // Keeps the order of the calls, so quality has to go out before the frame rate. Argument 1
        // is the value.
        for (const auto &call : core::control::journal())
            if (call.operation.starts_with("session_set_custom")) sent.emplace_back(call.operation, call.args[1].get<int>());
        EXPECT_EQ(sent, c.sent);
        ConnectionTypeState::remove(registry, session.peer);
    }
}

// The first change (60 to 80) sends the quality and the unchanged frame rate 30; the second (80 to
// 90) sends only the quality.
TEST_F(SessionSettings, QualityChangeSendsBothOnceThenOnlyWhatChanged) {
    core::control::setReply("main_is_using_public_server", Reply::ofValue(false));
    core::control::setReply("session_get_custom_image_quality", Reply::ofValue({{"$int32_list", {60}}}));
    core::control::setReply("session_get_option", Reply::ofValue("30"));
    run(customImageQualityDialog(dialogWindow, session));
    find<QSlider>(QStringLiteral("quality"))->setValue(80);
    // Moving the fake clock between the two changes lets 80 go out by itself before 90 is set.
    timers.advance(1000);
    find<QSlider>(QStringLiteral("quality"))->setValue(90);
    timers.advance(1000);
    ASSERT_TRUE(settle([&] { return calls("session_set_custom_image_quality").size() == 2; }));
    // Gives a surplus frame rate call time to arrive before the calls are counted.
    settle();
    EXPECT_EQ(calls("session_set_custom_image_quality")[0].args[1], 80);
    EXPECT_EQ(calls("session_set_custom_image_quality")[1].args[1], 90);
    ASSERT_EQ(calls("session_set_custom_fps").size(), 1u);
    EXPECT_EQ(calls("session_set_custom_fps")[0].args[1], 30);
}

// The password is stored trimmed, " pw " as "pw", and is typed on the peer only when logging in
// with a password that is not empty. The callback runs once in each case, typed or not.
TEST_F(SessionSettings, OsPasswordWritesOptionsAndTypesOnlyAPasswordWhenLoggingIn) {
    struct Case {
        const char *password;
        bool login;
        bool typed;
    };
    const Case cases[] = {{"", true, false}, {" pw ", false, false}, {" pw ", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.password) + (c.login ? " login" : ""));
        core::control::reset();
        core::control::setReply("session_get_option", Reply::ofValue(""));
        int callbacks = 0;
        run(showSetOSPassword(dialogWindow, session.id, c.login, manager, QString::fromLatin1(c.password),
                              [&callbacks] { ++callbacks; }));
        button(ui.translated(QStringLiteral("OK")))->click();
        ASSERT_TRUE(settle([&] { return calls("session_peer_option").size() == 2; }));
        // Typing and the callback may come after the two option calls, so the queue is drained
        // before checking that nothing was typed.
        settle();
        EXPECT_EQ(calls("session_peer_option")[0].args, json::array({sid(), "os-password", QString::fromLatin1(c.password).trimmed().toStdString()}));
        EXPECT_EQ(calls("session_peer_option")[1].args, json::array({sid(), "auto-login", ""}));  // stored empty: box off
        EXPECT_EQ(!calls("session_input_os_password").empty(), c.typed);
        EXPECT_EQ(callbacks, 1);
    }
}

// Closing at the unchanged 100 sends nothing; moving the slider to 250 sends exactly one call. The
// speed is read once over both openings.
TEST_F(SessionSettings, TrackpadSpeedIsSentOnlyWhenChangedAndInRange) {
    session.speed = 100;
    run(trackpadSpeedDialog(dialogWindow, session));
    find<QAbstractButton>(QStringLiteral("close"))->click();
    ASSERT_TRUE(settle([&] { return manager.tags().isEmpty(); }));
    EXPECT_TRUE(calls("session_set_trackpad_speed").empty());

    run(trackpadSpeedDialog(dialogWindow, session));
    find(QStringLiteral("trackpadSpeed"))->findChild<QSlider *>()->setValue(250);
    find<QAbstractButton>(QStringLiteral("close"))->click();
    ASSERT_TRUE(settle([&] { return manager.tags().isEmpty(); }));
    ASSERT_EQ(calls("session_set_trackpad_speed").size(), 1u);
    EXPECT_EQ(calls("session_set_trackpad_speed")[0].args, json::array({sid(), 250}));
    EXPECT_EQ(session.speedReads, 1);
}

// The validator refuses by returning a text, which the dialog shows, and accepts with nullopt. The
// accepted name is handed over trimmed: " new " arrives as "new".
TEST_F(SessionSettings, RenameKeepsTheDialogWhileTheValidatorRefuses) {
    QStringList submitted;
    run(renameDialog(manager, QStringLiteral("old"), [&submitted](QString name) { submitted.append(name); },
                     [](const QString &name) -> std::optional<QString> {
                         if (name.trimmed().isEmpty()) return QStringLiteral("empty");
                         return std::nullopt;
                     }));
    lineIn(QStringLiteral("name"))->setText(QStringLiteral("  "));
    button(ui.translated(QStringLiteral("OK")))->click();
    settle();
    EXPECT_TRUE(submitted.isEmpty());
    EXPECT_NE(findText(QStringLiteral("empty")), nullptr);
    // Typing into the field again relies on the refused dialog still being open.
    lineIn(QStringLiteral("name"))->setText(QStringLiteral(" new "));
    button(ui.translated(QStringLiteral("OK")))->click();
    settle();
    EXPECT_EQ(submitted, QStringList{QStringLiteral("new")});
    EXPECT_TRUE(manager.tags().isEmpty());
}

}  // namespace

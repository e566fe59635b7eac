// App's side of the host over a stand-in table that records what App sends and
// answers, a turn of the event loop later, what each test chose.
#include <QTimer>
#include <gtest/gtest.h>

#include "app/utils/platform_channel.h"

namespace {

using Json = nlohmann::ordered_json;

// One call that App made through the table. `entry` says which slot took it; a slot without a
// window or channel parameter leaves that field at 0 or empty.
struct Sent {
    std::string entry;
    std::int64_t window = 0;
    std::string channel;
    std::string name;
    Json argument;
};

// `ok` and `answer` hold for every call that follows until a test changes them; they are not used
// up by one call. The handler fields keep only the latest registration.
struct FakeHost {
    std::vector<Sent> sent;
    bool ok = true;
    std::string answer = "null";
    harbinet_host_method_handler handler = nullptr;
    void *handlerContext = nullptr;
    harbinet_host_event_handler eventHandler = nullptr;
    void *eventContext = nullptr;
    std::vector<std::tuple<std::uint64_t, bool, std::string>> replies;
};

FakeHost *g_host = nullptr;  // the table's entries have no context of their own

// The outcome is copied as the call arrives, so a test that changes it afterwards does not alter
// an answer already on its way. The text passed to `done` belongs to the timer's lambda and is
// only good during that call.
void answerLater(harbinet_host_done done, void *context) {
    QTimer::singleShot(0, [done, context, ok = g_host->ok, answer = g_host->answer] { done(context, ok, answer.c_str()); });
}

// A null pointer and the text "null" both become JSON null, so the tests cannot tell them apart.
// Malformed text throws.
Json parsed(const char *text) { return text ? Json::parse(text) : Json(); }

// Filled by position: the lambdas must stay in the order of the fields of HarbinetHostApi. They
// capture nothing, since only such lambdas convert to C function pointers, and so reach the test's
// state through g_host.
const HarbinetHostApi kFakeTable{
    HARBINET_HOST_API_VERSION,
    [](const char *argument, harbinet_host_done done, void *context) {
        // Kept as a JSON string instead of being parsed, so that a test can compare the exact text
        // that was handed over. The pointer must not be null here.
        g_host->sent.push_back({"create", 0, "", "", Json(std::string(argument))});
        answerLater(done, context);
    },
    [](int64_t window, const char *method, const char *argument, harbinet_host_done done, void *context) {
        g_host->sent.push_back({"invoke", window, "", method, parsed(argument)});
        answerLater(done, context);
    },
    [](harbinet_host_method_handler handler, void *context) {
        // A null handler is stored like any other, which is how a test sees that App has taken its
        // handler back.
        g_host->handler = handler;
        g_host->handlerContext = context;
    },
    [](uint64_t callId, int ok, const char *text) { g_host->replies.emplace_back(callId, ok != 0, text); },
    [](int64_t window, const char *command, const char *argument, harbinet_host_done done, void *context) {
        g_host->sent.push_back({"control", window, "", command, parsed(argument)});
        answerLater(done, context);
    },
    [](harbinet_host_event_handler handler, void *context) {
        g_host->eventHandler = handler;
        g_host->eventContext = context;
    },
    [](const char *channel, const char *method, const char *argument, harbinet_host_done done, void *context) {
        g_host->sent.push_back({"host", 0, channel, method, parsed(argument)});
        answerLater(done, context);
    },
    [](const char *key) -> const char * { return std::string(key) == "computer_name" ? "mac-mini" : nullptr; },
};

// The members are built before SetUp sets g_host, so building m_binding must not reach a table
// entry that records something.
class HostSide : public ::testing::Test {
protected:
    void SetUp() override { g_host = &m_host; }
    // Windows made in a test body are locals and are gone by now, so what they unregister on their
    // way out still finds g_host.
    void TearDown() override { g_host = nullptr; }
    void answer(bool ok, std::string text) {
        m_host.ok = ok;
        m_host.answer = std::move(text);
    }
    // Needs at least one recorded call; the reference is good until the next call is recorded,
    // which may move the vector's elements.
    const Sent &last() const { return m_host.sent.back(); }

    FakeHost m_host;
    HostBinding m_binding{&kFakeTable};
};

TEST_F(HostSide, HostChannelSendsItsMethodsByName) {
    const HarbinetPlatformChannel channel(m_binding);
    // waitFor turns the event loop until the answer's timer has fired, so each call is over before
    // the next one starts and `sent` keeps their order.
    QCoro::waitFor(channel.changeSystemWindowTheme(SystemWindowTheme::dark));
    QCoro::waitFor(channel.changeSystemWindowTheme(SystemWindowTheme::light));
    QCoro::waitFor(channel.terminate());
    // An assert, not an expectation: the indexing below would run past the end of a shorter list.
    ASSERT_EQ(m_host.sent.size(), 3u);
    for (const Sent &s : m_host.sent) EXPECT_EQ(s.channel, "org.harbinet.harbinet/host");
    EXPECT_EQ(m_host.sent[0].name, "setWindowTheme");
    EXPECT_EQ(m_host.sent[0].argument, Json({{"themeName", "dark"}}));
    EXPECT_EQ(m_host.sent[1].argument, Json({{"themeName", "light"}}));
    EXPECT_EQ(m_host.sent[2].name, "terminate");
    EXPECT_EQ(m_host.sent[2].argument, Json());
}

TEST_F(HostSide, BumpMouseIsTrueOnlyWhenTheHostSaysSo) {
    const HarbinetPlatformChannel channel(m_binding);
    struct Case {
        bool ok;
        const char *answer;
        bool expected;
    };
    const Case cases[] = {
        {true, "true", true},
        {true, "false", false},
        {true, "null", false},  // the host left it unanswered
        {true, "1", false},     // only a bool counts
        {false, "no such method", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // Must come before the call, because answerLater copies the outcome when the call arrives.
        answer(c.ok, c.answer);
        EXPECT_EQ(QCoro::waitFor(channel.bumpMouse(3, -4)), c.expected);
        EXPECT_EQ(last().name, "bumpMouse");
        EXPECT_EQ(last().argument, Json({{"dx", 3}, {"dy", -4}}));
    }
    // A binding without a table gives false as well, so a caller needs no check of its own.
    EXPECT_FALSE(QCoro::waitFor(HarbinetPlatformChannel(HostBinding()).bumpMouse(1, 1)));
}

TEST_F(HostSide, WindowControlSendsEachCommandToItsWindow) {
    const WindowController window = DesktopMultiWindow(m_binding).controller(3);
    struct Case {
        // A function and not a ready task: a QCoro task starts running when it is made, so tasks
        // stored in the table would all have sent their commands before the loop looked at the
        // first.
        std::function<QCoro::Task<HostResult<void>>()> run;
        const char *command;
        Json argument;
    };
    const Case cases[] = {
        {[&] { return window.show(); }, "show", nullptr},
        {[&] { return window.hide(); }, "hide", nullptr},
        {[&] { return window.focus(); }, "focus", nullptr},
        {[&] { return window.close(); }, "close", nullptr},
        {[&] { return window.center(); }, "center", nullptr},
        {[&] { return window.setPreventClose(true); }, "set_prevent_close", {{"prevent", true}}},
        {[&] { return window.setTitle(QStringLiteral("Remote Desktop - 친구")); }, "set_title", {{"title", "Remote Desktop - 친구"}}},
        {[&] { return window.setFrame(QRectF(0, 0, 1340, 780)); }, "set_frame",
         {{"left", 0.0}, {"top", 0.0}, {"width", 1340.0}, {"height", 780.0}}},
        {[&] { return window.setFullscreen(false); }, "set_full_screen", {{"on", false}}},
        {[&] { return window.setAlwaysOnTop(true); }, "set_always_on_top", {{"on", true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // The answer is still the default "null" with ok set, which counts as success for a
        // command that returns nothing.
        EXPECT_TRUE(QCoro::waitFor(c.run()).has_value());
        EXPECT_EQ(last().entry, "control");
        EXPECT_EQ(last().window, 3);
        EXPECT_EQ(last().name, c.command);
        EXPECT_EQ(last().argument, c.argument);
    }
    answer(false, "window 3 is not open");
    // The host's refusal text comes back unchanged as the error.
    EXPECT_EQ(QCoro::waitFor(window.show()), HostResult<void>(std::unexpected(QStringLiteral("window 3 is not open"))));
}

TEST_F(HostSide, AnswersAreCheckedForTheirForm) {
    DesktopMultiWindow windows(m_binding);
    const WindowController window = windows.controller(2);

    answer(true, R"({"left":10.0,"top":20.0,"width":1340.0,"height":780.0})");
    EXPECT_EQ(QCoro::waitFor(window.getFrame()), HostResult<QRectF>(QRectF(10, 20, 1340, 780)));
    // A frame lacking some of its members is an error, not a frame filled up with zeros.
    answer(true, R"({"left":10.0})");
    EXPECT_FALSE(QCoro::waitFor(window.getFrame()).has_value());

    answer(true, "true");
    EXPECT_EQ(QCoro::waitFor(window.isHidden()), HostResult<bool>(true));
    EXPECT_EQ(last().name, "is_hidden");
    // A number is not taken for a bool.
    answer(true, "5");
    EXPECT_FALSE(QCoro::waitFor(window.isMaximized()).has_value());

    answer(true, "3");
    EXPECT_EQ(QCoro::waitFor(windows.createWindow(QStringLiteral(R"({"type":5,"password":"p"})"))), HostResult<qint64>(3));
    EXPECT_EQ(last().argument, Json(R"({"type":5,"password":"p"})"));  // the text as it is, not re-encoded
    // Zero is a well-formed number but is refused as the id of a new window.
    answer(true, "0");
    EXPECT_FALSE(QCoro::waitFor(windows.createWindow(QString())).has_value());

    answer(true, "[2,3]");
    EXPECT_EQ(QCoro::waitFor(windows.getAllSubWindowIds()), HostResult<QList<qint64>>(QList<qint64>{2, 3}));
    // The question concerns no single window, so its command carries the id 0.
    EXPECT_EQ(last().window, 0);
    EXPECT_EQ(last().name, "sub_window_ids");

    answer(true, R"({"ok":1})");
    EXPECT_EQ(QCoro::waitFor(windows.invokeMethod(0, QStringLiteral("get_window_info"), "")), HostResult<HostJson>(HostJson{{{"ok", 1}}}));
    EXPECT_EQ(last().entry, "invoke");
    EXPECT_EQ(last().argument, Json(""));
}

TEST_F(HostSide, CallsToThisWindowReachItsHandlerAndItsReplyGoesBack) {
    // Held by pointer so that the test can end it midway and look at what stays registered.
    auto windows = std::make_unique<DesktopMultiWindow>(m_binding);
    ASSERT_NE(m_host.handler, nullptr);
    // Plays the host: a call from window 2 comes in, then one turn of the loop lets the handler's
    // coroutine run and reply under the same id.
    const auto call = [&](std::uint64_t id, const char *method, const char *argument) {
        m_host.handler(m_host.handlerContext, id, 2, method, argument);
        QCoreApplication::processEvents();
    };

    // Still answered, with ok and null, so the calling window is not left waiting.
    call(1, "echo", R"({"a":1})");  // no handler yet
    windows->setMethodHandler([](WindowMethodCall c) -> QCoro::Task<HostResult<HostJson>> {
        if (c.method == QLatin1String("fail")) co_return std::unexpected(QStringLiteral("it failed"));
        co_return HostJson{{{"from", c.fromWindowId}, {"method", c.method.toStdString()}, {"argument", c.argument}}};
    });
    call(2, "echo", R"({"a":1})");
    call(3, "fail", "null");
    // Replies are matched by call id and order. A success carries JSON text, a failure the bare
    // message without JSON quotes.
    const std::vector<std::tuple<std::uint64_t, bool, std::string>> expected = {
        {1, true, "null"},
        {2, true, R"({"from":2,"method":"echo","argument":{"a":1}})"},
        {3, false, "it failed"},
    };
    EXPECT_EQ(m_host.replies, expected);

    QStringList events;
    QObject::connect(windows.get(), &DesktopMultiWindow::windowEvent, [&](const QString &e) { events.append(e); });
    // No turn of the loop follows: the signal must be emitted from inside the host's callback.
    m_host.eventHandler(m_host.eventContext, "close");
    EXPECT_EQ(events, QStringList{"close"});

    windows.reset();  // a window's handler goes with it
    EXPECT_EQ(m_host.handler, nullptr);
    EXPECT_EQ(m_host.eventHandler, nullptr);
}

TEST_F(HostSide, WithoutAHostEveryCallFails) {
    // Default-made, with no table behind it: calls end with an error at once instead of waiting
    // for an answer.
    const HostBinding none;
    EXPECT_FALSE(none.isBound());
    const auto created = QCoro::waitFor(DesktopMultiWindow(none).createWindow(QStringLiteral("{}")));
    EXPECT_EQ(created, HostResult<qint64>(std::unexpected(QStringLiteral("no host program in this process"))));
    EXPECT_FALSE(none.deviceInfo(DeviceInfo::Version).has_value());

    EXPECT_EQ(m_binding.deviceInfo(DeviceInfo::ComputerName), HostResult<QString>(QStringLiteral("mac-mini")));
    // The table knows only "computer_name" and returns a null pointer for other keys, which must
    // surface as an error and not as an empty text.
    EXPECT_FALSE(m_binding.deviceInfo(DeviceInfo::DocumentsDir).has_value());
}

}  // namespace

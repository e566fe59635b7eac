// The test process is the root (window 0); its children are real processes of a host
// program (test_window_app.cpp) that report what reached them.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host/frame_channel.h"
#include "platform/host/host_channel.h"
#include "platform/host/host_runtime.h"
#include "platform/host/main_window_link.h"
#include "platform/host/window_control.h"
#include "platform/host/platform_brightness.h"
#include "platform/host/window_router.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>

namespace host {
namespace {

// Only a guard against a hang: every wait ends on the event it waits for.
constexpr int kHangGuardMs = 20000;

// Turns the event loop until `start`'s callback has run; false when it never did.
bool runUntilCalled(const std::function<void(std::function<void()> called)> &start) {
    // The flag is shared because the callback can outlive this call: after a timeout, a late call
    // still writes to live memory, and the null QPointer keeps it away from the destroyed loop.
    auto done = std::make_shared<bool>(false);
    QEventLoop loop;
    QPointer<QEventLoop> guard(&loop);
    start([done, guard] {
        *done = true;
        if (guard) guard->quit();
    });
    // A callback that ran inside start must skip the loop. Calling quit on a loop that has not
    // started yet has no effect, so exec would then sit out the whole 20 seconds.
    if (!*done) {
        QTimer::singleShot(kHangGuardMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return *done;
}

Reply waitForReply(const std::function<void(ReplyFn)> &start) {
    // The outer optional says whether an answer came, the Reply inside it whether that answer is a
    // value or an error. With no answer the caller gets the error "no reply", so a timeout looks
    // like a failed request. It is shared for the same reason as the flag in runUntilCalled.
    auto got = std::make_shared<std::optional<Reply>>();
    runUntilCalled([&](std::function<void()> called) {
        start([got, called](Reply reply) {
            *got = std::move(reply);
            called();
        });
    });
    if (!*got) return std::unexpected(std::string("no reply"));
    return **got;
}

// Signal 0 delivers nothing and just checks that the pid exists. An error other than ESRCH, such
// as EPERM, still means there is a process. An ended child that nobody has waited for also counts
// as alive, so false means it has been reaped.
bool processAlive(std::int64_t pid) { return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH; }

// Gives each test a fresh root with no children. The helpers turn the asynchronous calls of the
// root into blocking ones through waitForReply, and m_ended collects the ids of ended windows in
// the order they were reported.
class WindowTree : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = HostRuntime::root({HOST_TEST_WINDOW, {}, {}, {}});
        m_root->router()->setWindowEndedHandler([this](std::int64_t id) { m_ended.push_back(id); });
        // The root answers with exactly what reached it, so a test can compare the sender, method
        // and argument with what it sent.
        m_root->setWindowMethodHandler([this](std::uint64_t callId, std::int64_t from, const std::string &method,
                                              const Json &argument) {
            m_root->replyWindowMethod(callId, Json{{"window", 0}, {"from", from}, {"method", method}, {"argument", argument}});
        });
    }

    std::int64_t create(const Json &options) { return create(options.dump()); }
    std::int64_t create(const std::string &argument) {
        const Reply id = waitForReply([&](ReplyFn done) { m_root->createWindow(argument, std::move(done)); });
        // The text after << is evaluated on failure alone, so error() is not called on a Reply
        // that holds a value. The check does not stop the test; the caller goes on with -1.
        EXPECT_TRUE(id.has_value()) << id.error();
        return id ? id->get<std::int64_t>() : -1;
    }
    Reply invoke(std::int64_t target, const std::string &method, const Json &argument = nullptr) {
        return waitForReply([&](ReplyFn done) { m_root->invokeWindowMethod(target, method, argument, std::move(done)); });
    }
    Reply control(std::int64_t target, const std::string &command, const Json &argument = nullptr) {
        return waitForReply([&](ReplyFn done) { m_root->controlWindow(target, command, argument, std::move(done)); });
    }
    // Window `via` makes the request itself; its reply carries the outcome.
    Reply relay(std::int64_t via, const Json &request) {
        // Two kinds of failure are folded into one Reply. If `via` cannot be asked, its error is
        // returned as it is; if `via` was asked but its own request failed, ok is false and the
        // error text it reported becomes the error here.
        const Reply outcome = invoke(via, "relay", request);
        if (!outcome) return outcome;
        if (!(*outcome)["ok"].get<bool>()) return std::unexpected((*outcome)["error"].get<std::string>());
        return (*outcome)["value"];
    }
    std::int64_t pidOf(std::int64_t id) {
        const Reply who = invoke(id, "whoami");
        EXPECT_TRUE(who.has_value()) << who.error();
        return who ? (*who)["pid"].get<std::int64_t>() : -1;
    }
    void waitUntilEnded(std::int64_t id) {
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Takes over the handler for the wait. It still records the id, so the ending of another
        // window during the wait is not lost for a later call.
        m_root->router()->setWindowEndedHandler([&, id](std::int64_t ended) {
            m_ended.push_back(ended);
            if (ended == id) loop.quit();
        });
        // The window may have ended before this call, for instance while an earlier reply was
        // awaited. Its id is then in m_ended already, no further event would come, and the loop
        // must not start.
        if (std::find(m_ended.begin(), m_ended.end(), id) == m_ended.end()) {
            guard.start(kHangGuardMs);
            loop.exec();
        }
        // The handler set above refers to the local loop, so it has to be replaced before this
        // function returns.
        m_root->router()->setWindowEndedHandler([this](std::int64_t ended) { m_ended.push_back(ended); });
        EXPECT_NE(std::find(m_ended.begin(), m_ended.end(), id), m_ended.end()) << "window " << id << " did not end";
    }

    std::unique_ptr<HostRuntime> m_root;
    std::vector<std::int64_t> m_ended;
};

TEST_F(WindowTree, CallsReachExactlyTheTargetWindowAndBringItsReplyBack) {
    const std::int64_t first = create(Json::object());
    const std::int64_t second = create(Json::object());
    const std::int64_t silent = create(Json{{"handler", false}});
    // The table below spells out window ids 1 and 2, so the test stops here if numbering does not
    // start at 1 and count up.
    ASSERT_EQ(first, 1);
    ASSERT_EQ(second, 2);
    const Json argument = {{"text", "안녕"}, {"n", 1.5}, {"list", {1, 2}}};

    struct Case {
        const char *what;
        std::int64_t via;  // 0: the root asks itself
        std::int64_t target;
        std::string method;
        Reply expected;
    };
    // A missing handler is not an error: those rows expect success with a null value. A handler
    // that fails and an id that was never given out come back as errors. In the first row window 2
    // makes the call, so window 1 must report from 2, although the request passed through the
    // root.
    const Case cases[] = {
        {"child to child through the root", second, first, "echo", Json{{"window", 1}, {"from", 2}, {"argument", argument}}},
        {"root to child", 0, second, "echo", Json{{"window", 2}, {"from", 0}, {"argument", argument}}},
        {"child to the root", first, 0, "ping", Json{{"window", 0}, {"from", 1}, {"method", "ping"}, {"argument", argument}}},
        {"a child to itself stays in the child", first, first, "echo", Json{{"window", 1}, {"from", 1}, {"argument", argument}}},
        {"a method the window has no handler for", second, first, "no_such_method", Json()},
        {"a window with no handler at all", second, silent, "echo", Json()},
        {"a handler that fails", second, first, "fail", std::unexpected(std::string("asked to fail"))},
        {"a window that was never made", second, 99, "echo", std::unexpected(std::string("window 99 is not open"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Id 0 calls straight from the test process; another id has that child make the call with
        // the relay method, so the sender's id comes from a real window.
        const Reply got = c.via == 0 ? invoke(c.target, c.method, argument)
                                     : relay(c.via, {{"op", "invoke"}, {"target", c.target}, {"name", c.method}, {"argument", argument}});
        EXPECT_EQ(got, c.expected) << (got ? got->dump() : got.error());
    }
}

// The connection manager's way to the main window: a root it did not open as a window
// but that its process started reaches its window 0; so does a child of its own tree
// (window 0 of that tree); nothing else does.
TEST_F(WindowTree, TheMainWindowIsReachedFromTheProcessesItStartedOnly) {
    const Json argument = {{"text", "##WB##{}"}};
    // A root process that this one starts, as the core starts the connection manager.
    QProcess outside;
    outside.setProgram(HOST_TEST_WINDOW);
    outside.setArguments({QStringLiteral("call-main-window"), QStringLiteral("ping"), QString::fromStdString(argument.dump())});
    outside.setProcessChannelMode(QProcess::SeparateChannels);
    outside.start();
    // A process that is no longer running when the signal is connected would emit nothing more, so
    // the state is checked after connecting. If both paths call back, the second call does no
    // harm.
    ASSERT_TRUE(runUntilCalled([&](std::function<void()> called) {
        QObject::connect(&outside, &QProcess::finished, called);
        if (outside.state() == QProcess::NotRunning) called();
    }));
    const QString printed = QString::fromUtf8(outside.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(printed.startsWith(QStringLiteral("ok "))) << printed.toStdString();
    // The three characters of "ok " are cut off before parsing. With the last argument false,
    // parse gives a discarded value for bad text and does not throw, so the comparison fails in
    // the normal way. The sender must be kOutsideWindowTree, since the outside process has no
    // window id in this tree.
    EXPECT_EQ(Json::parse(printed.mid(3).toStdString(), nullptr, false),
              (Json{{"window", 0}, {"from", kOutsideWindowTree}, {"method", "ping"}, {"argument", argument}}));

    // A child window of this tree: window 0 of its own tree, as a call from that child.
    const std::int64_t child = create(Json::object());
    // The same host method as used by the outside process, but the caller is a window of this
    // tree, so the sender must be its own id.
    const Reply fromChild = relay(child, {{"op", "host"}, {"channel", kHostChannel}, {"name", "callMainWindow"},
                                          {"argument", {{"method", "ping"}, {"argument", argument}}}});
    ASSERT_TRUE(fromChild.has_value()) << fromChild.error();
    EXPECT_EQ((*fromChild)["from"], child);

    // This root has no main window above it: its caller hears so.
    const Reply none = waitForReply([&](ReplyFn done) {
        m_root->invokeHostMethod(kHostChannel, "callMainWindow", {{"method", "ping"}, {"argument", argument}}, std::move(done));
    });
    ASSERT_FALSE(none.has_value());
    EXPECT_NE(none.error().find("no main window started this window"), std::string::npos) << none.error();
    // The argument names no method to call, so this must be refused for its shape.
    const Reply malformed = waitForReply([&](ReplyFn done) {
        m_root->invokeHostMethod(kHostChannel, "callMainWindow", {{"argument", argument}}, std::move(done));
    });
    EXPECT_FALSE(malformed.has_value());

    // A process this one did not start (here: itself) is refused without an answer.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(descriptor, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The socket path is derived from the pid, and the test process is itself the root, so it
    // connects to its own socket and is thereby a peer that it did not start.
    const std::string path = mainWindowSocketPath(::getpid());
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    std::optional<Json> answered;
    bool closed = false;
    std::unique_ptr<FrameChannel> stranger;
    // Either a frame or the end of the channel finishes the wait, so a wrong answer shows up at
    // once and not as a timeout. The two variables then tell which of them happened.
    ASSERT_TRUE(runUntilCalled([&](std::function<void()> called) {
        stranger = std::make_unique<FrameChannel>(
            descriptor,
            [&answered, called](Json frame) {
                answered = std::move(frame);
                called();
            },
            [&closed, called](const std::string &) {
                closed = true;
                called();
            });
        stranger->send(requestFrame(1, {RequestKind::Invoke, 0, 0, "ping", argument}));
    }));
    EXPECT_FALSE(answered.has_value()) << answered->dump();
    EXPECT_TRUE(closed) << "the refusal closes the connection";
}

TEST_F(WindowTree, WindowStartsWithItsIdAndArgumentTextThatNoCommandLineOrEnvironmentShows) {
    // The quotes and the non-ASCII letters check that the argument text arrives byte for byte,
    // through JSON escaping and the channel.
    const std::string password = "pw-7f3a91c2-\"quoted\" ünï";
    const std::string argument = Json{{"type", 1}, {"id", "123456789"}, {"password", password}}.dump();
    const std::int64_t id = create(argument);
    const Reply who = invoke(id, "whoami");
    ASSERT_TRUE(who.has_value()) << who.error();
    EXPECT_EQ((*who)["args"], Json({"multi_window", std::to_string(id), argument}));

    // Only the plain ASCII start is searched for. dump puts backslashes before the quotes, so the
    // whole password would not be found even where the argument text did appear.
    const QByteArray secret = QByteArray::fromStdString("pw-7f3a91c2");
    int seen = 0;
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        // Names that are not numbers, such as "self" or "sys", convert to 0 and are skipped, which
        // leaves the process directories.
        if (pid.toLongLong() <= 0) continue;
        for (const char *part : {"cmdline", "environ"}) {
            QFile file("/proc/" + pid + "/" + part);
            // Files of other users cannot be opened, and a process may end during the walk. Such
            // entries are passed over, and the count below makes sure that something was really
            // read.
            if (!file.open(QIODevice::ReadOnly)) continue;
            ++seen;
            EXPECT_FALSE(file.readAll().contains(secret)) << "/proc/" << pid.toStdString() << "/" << part;
        }
    }
    EXPECT_GT(seen, 0);
}

TEST_F(WindowTree, ClosingAWindowEndsItsProcessAndItsIdIsNeverReused) {
    const std::int64_t first = create(Json::object());
    const std::int64_t second = create(Json::object());
    const std::int64_t pid = pidOf(first);

    ASSERT_TRUE(control(first, "close").has_value());
    waitUntilEnded(first);
    // Holds only if the child was already reaped when its end was reported, because a zombie still
    // has its pid.
    EXPECT_FALSE(processAlive(pid));

    const std::string gone = "window 1 is not open";
    EXPECT_EQ(invoke(first, "echo"), Reply(std::unexpected(gone)));
    EXPECT_EQ(control(first, "show"), Reply(std::unexpected(gone)));
    EXPECT_EQ(relay(second, {{"op", "invoke"}, {"target", first}, {"name", "echo"}}), Reply(std::unexpected(gone)));

    // Windows 1 and 2 were made and 1 has ended. The next id is 3, not the free 1, so a late
    // request for window 1 can never reach a different window. The list is then 2 and 3, without
    // the root's own 0, and the child's request below gets 4.
    EXPECT_EQ(create(Json::object()), 3);
    EXPECT_EQ(control(0, "sub_window_ids"), Reply(Json({2, 3})));
    EXPECT_EQ(relay(second, {{"op", "control"}, {"target", 0}, {"name", "sub_window_ids"}}), Reply(Json({2, 3})));
    // A child may ask for a window too; the root still numbers it.
    EXPECT_EQ(relay(second, {{"op", "create"}, {"argument", "{}"}}), Reply(Json(4)));
}

TEST_F(WindowTree, ChildrenEndWhenTheRootEnds) {
    const std::int64_t first = pidOf(create(Json::object()));
    const std::int64_t second = pidOf(create(Json::object()));
    ASSERT_TRUE(processAlive(first));
    ASSERT_TRUE(processAlive(second));
    // No event loop runs between this line and the checks, so the root's destructor itself has to
    // end its children and wait for them.
    m_root.reset();
    EXPECT_FALSE(processAlive(first));
    EXPECT_FALSE(processAlive(second));
}

TEST_F(WindowTree, WindowControlActsOnTheTargetWindowsOwnView) {
    const std::int64_t target = create(Json::object());
    const std::int64_t other = create(Json::object());
    ASSERT_TRUE(control(target, "set_title", {{"title", "Remote Desktop - 123"}}).has_value());
    ASSERT_TRUE(control(target, "set_frame", {{"left", 10.0}, {"top", 20.0}, {"width", 1340.0}, {"height", 780.0}}).has_value());
    ASSERT_TRUE(control(target, "show").has_value());

    const Reply state = invoke(target, "state");
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ((*state)["title"], "Remote Desktop - 123");
    // JSON numbers compare by value here, so the whole numbers match the 10.0 and 1340.0 that were
    // sent.
    EXPECT_EQ((*state)["frame"], Json({10, 20, 1340, 780}));
    EXPECT_EQ((*state)["visible"], true);
    EXPECT_EQ(control(target, "get_frame"), Reply(Json{{"left", 10.0}, {"top", 20.0}, {"width", 1340.0}, {"height", 780.0}}));
    EXPECT_EQ(control(target, "is_hidden"), Reply(Json(false)));
    EXPECT_EQ(control(target, "get_title"), Reply(Json("Remote Desktop - 123")));
    // The second window was never shown; if it were visible, the command would have reached more
    // than its target.
    EXPECT_EQ((*invoke(other, "state"))["visible"], false);

    ASSERT_TRUE(control(target, "hide").has_value());
    EXPECT_EQ(control(target, "is_hidden"), Reply(Json(true)));
    // A field of the wrong type and an unknown command must both be answered with an error, not
    // dropped, or the caller would wait for nothing.
    EXPECT_FALSE(control(target, "set_frame", {{"left", "x"}}).has_value());
    EXPECT_FALSE(control(target, "no_such_command").has_value());
}

TEST_F(WindowTree, CommandsBeforeTheViewExistsApplyOnceItDoes) {
    // This child starts without a widget. Setting the title is accepted and kept, and is_hidden
    // can be answered with true, but frame and title queries fail because there is no view to read
    // them from.
    const std::int64_t id = create(Json{{"view", false}});
    ASSERT_TRUE(control(id, "set_title", {{"title", "early"}}).has_value());
    EXPECT_EQ(control(id, "is_hidden"), Reply(Json(true)));
    EXPECT_FALSE(control(id, "get_frame").has_value());
    EXPECT_FALSE(control(id, "get_title").has_value());
    EXPECT_FALSE(control(id, "set_title", {{"title", 5}}).has_value());  // refused at once, not later
    ASSERT_TRUE(invoke(id, "make_view").has_value());
    ASSERT_TRUE(control(id, "show").has_value());
    const Reply state = invoke(id, "state");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ((*state)["title"], "early");
    EXPECT_EQ((*state)["visible"], true);
}

TEST_F(WindowTree, PreventedCloseBecomesACloseEventForApp) {
    const std::int64_t id = create(Json::object());
    ASSERT_TRUE(control(id, "set_prevent_close", {{"prevent", true}}).has_value());
    ASSERT_TRUE(control(id, "close").has_value());
    // Asking for the state after the close does two things: an answer proves that the process
    // still runs, and the event list shows that the app was told exactly once.
    const Reply state = invoke(id, "state");
    ASSERT_TRUE(state.has_value()) << "the window ended though closing was prevented";
    EXPECT_EQ((*state)["events"], Json({"close"}));

    // Closing must work again after prevention is lifted, so the setting is a switch and not a
    // one-way state.
    ASSERT_TRUE(control(id, "set_prevent_close", {{"prevent", false}}).has_value());
    ASSERT_TRUE(control(id, "close").has_value());
    waitUntilEnded(id);
}

TEST_F(WindowTree, EveryShownChildLeavesItsPictureWhenItEnds) {
    QTemporaryDir shots;
    ASSERT_TRUE(shots.isValid());
    // Replaces the root from SetUp by one with a screenshot directory. The ended handler belonged
    // to the old root's router, so it is registered again; waitUntilEnded relies on m_ended.
    m_root = HostRuntime::root({HOST_TEST_WINDOW, {"--screenshot-dir", shots.path()}, {}, {}});
    m_root->router()->setWindowEndedHandler([this](std::int64_t id) { m_ended.push_back(id); });
    const std::int64_t closed = create(Json::object());
    const std::int64_t open = create(Json::object());
    const std::int64_t hidden = create(Json::object());
    // The file names contain the process ids, which can be asked for only while the windows still
    // run.
    const std::int64_t closedPid = pidOf(closed);
    const std::int64_t openPid = pidOf(open);
    ASSERT_TRUE(control(closed, "show").has_value());
    ASSERT_TRUE(control(open, "show").has_value());
    // The answer is not used. The call makes sure the hidden window is up and responding, so that
    // its missing picture is due to its never having been shown.
    pidOf(hidden);

    ASSERT_TRUE(control(closed, "close").has_value());
    waitUntilEnded(closed);
    m_root.reset();  // the open window takes its picture as the root ends it
    QStringList expected = {QStringLiteral("test-window-%1-0.png").arg(closedPid),
                            QStringLiteral("test-window-%1-0.png").arg(openPid)};
    // The directory listing is sorted as text, and process ids do not sort as text the way they do
    // as numbers: 10001 comes before 9999. Creation order would therefore match just some of the
    // time.
    expected.sort();
    EXPECT_EQ(QDir(shots.path()).entryList(QDir::Files, QDir::Name), expected);
}

TEST(HostWindowControl, ActsOnItsWindowAndReportsItsEvents) {
    std::vector<std::string> events;
    bool closed = false;
    WindowControl control([&](const std::string &event) { events.push_back(event); }, [&] { closed = true; });
    // The view is made after the control and is never handed to it. The check on window() shows
    // that the control finds the widget on its own when a command runs.
    QWidget view;
    ASSERT_TRUE(control.run("show", nullptr).has_value());
    ASSERT_EQ(control.window(), &view);

    events.clear();
    control.run("maximize", nullptr);
    control.run("unmaximize", nullptr);
    control.run("set_full_screen", {{"on", true}});
    control.run("set_full_screen", {{"on", false}});
    const std::vector<std::string> states = {"maximize", "unmaximize", "enter-full-screen", "leave-full-screen"};
    std::vector<std::string> seen;
    // Moves, resizes and focus changes depend on the window system, in number and in order. They
    // are left out so that the comparison covers the state changes alone.
    for (const std::string &e : events)
        if (e != "move" && e != "resize" && e != "focus" && e != "blur") seen.push_back(e);
    EXPECT_EQ(seen, states);

    control.run("set_frame", {{"left", 0}, {"top", 0}, {"width", 400}, {"height", 300}});
    control.run("center", nullptr);
    EXPECT_EQ(view.geometry().center(), view.screen()->availableGeometry().center());
    // Qt hides a widget when its window flags are changed, so the control has to show it again
    // afterwards.
    control.run("set_always_on_top", {{"on", true}});
    EXPECT_TRUE(view.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(view.isVisible());  // changing the flag must not leave the window hidden

    control.run("set_prevent_close", {{"prevent", true}});
    events.clear();
    // close() returns false when the close event was ignored. The view then stays open, the event
    // list gets "close", and the closed callback must not run.
    EXPECT_FALSE(view.close());  // the user's close request goes to App instead
    EXPECT_EQ(events, std::vector<std::string>{"close"});
    EXPECT_FALSE(closed);
    control.run("set_prevent_close", {{"prevent", false}});
    EXPECT_TRUE(view.close());
    EXPECT_TRUE(closed);
}

TEST(HostChannelTest, AnswersTheHostChannelMethods) {
    int terminated = 0;
    // The first callback counts terminate requests, so the test can see them without the process
    // ending.
    HostChannel channel([&] { ++terminated; }, [] { return true; });
    channel.setInitialLink("harbinet://123456789");
    channel.queueLink("harbinet://a");
    channel.queueLink("harbinet://b");
    struct Case {
        const char *channel;
        const char *method;
        Json argument;
        bool ok;
        Json value;
    };
    // The rows share one channel and run in order: the first receivedLinks takes both queued links
    // and the second finds none, so swapping rows changes the result. The initial link is kept
    // apart from that queue. A mouse step of 1.5 is refused where 3 and -2 pass. The value column
    // counts only for rows that succeed.
    const Case cases[] = {
        {kHostChannel, "setWindowTheme", {{"themeName", "dark"}}, true, nullptr},
        {kHostChannel, "setWindowTheme", {{"themeName", "blue"}}, false, nullptr},
        {kHostChannel, "bumpMouse", {{"dx", 3}, {"dy", -2}}, true, true},
        {kHostChannel, "bumpMouse", {{"dx", 1.5}, {"dy", 0}}, false, nullptr},
        {kHostChannel, "noSuchMethod", nullptr, false, nullptr},
        {kHostChannel, "initialLink", nullptr, true, "harbinet://123456789"},
        {kHostChannel, "receivedLinks", nullptr, true, Json::array({"harbinet://a", "harbinet://b"})},
        {kHostChannel, "receivedLinks", nullptr, true, Json::array()},  // each link is handed over once
        {kHostChannel, "platformBrightness", nullptr, true, "dark"},
        {"velto/biometric_login", "authenticate", nullptr, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.channel) + " " + c.method + " " + c.argument.dump());
        // The callback writes to a local by reference and no event loop runs, so these methods
        // have to answer before invoke returns.
        std::optional<Reply> got;
        channel.invoke(c.channel, c.method, c.argument, [&](Reply r) { got = std::move(r); });
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->has_value(), c.ok) << (*got ? (**got).dump() : got->error());
        if (c.ok) {
            EXPECT_EQ(**got, c.value);
        }
    }
    // Nothing in the table, including the refused calls, may have asked the process to end.
    EXPECT_EQ(terminated, 0);
    std::optional<Reply> got;
    channel.invoke(kHostChannel, "terminate", nullptr, [&](Reply r) { got = std::move(r); });
    EXPECT_EQ(got, Reply(Json()));
    EXPECT_EQ(terminated, 1);

    EXPECT_NE(channel.deviceInfo("version"), nullptr);
    EXPECT_NE(channel.deviceInfo("computer_name"), nullptr);
    EXPECT_EQ(channel.deviceInfo("no_such_key"), nullptr);
}

TEST(WindowChannelFrames, ReadBackWhatWasWrittenAndRefuseBadFrames) {
    struct Case {
        const char *what;
        QByteArray bytes;
        bool ok;
    };
    const QByteArray good = encodeFrame(startFrame({7, "{\"password\":\"x\"}"}));
    // A frame starts with a four-byte length, high byte first: 00 00 00 03 announces a body of
    // three bytes, here abc. The sizes are passed explicitly because a QByteArray made from a
    // plain literal would stop at the first zero byte.
    const Case cases[] = {
        {"a start frame", good, true},
        {"a length over the limit, refused before reading it", QByteArray("\x7f\xff\xff\xff", 4), false},
        {"a body that is not JSON", QByteArray("\0\0\0\3abc", 7), false},
        {"a channel that ends inside the body", good.left(good.size() - 1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        // The frame is small enough for the socket's buffer, so one thread can write it all and
        // read it afterwards. The writing end is closed before the read; otherwise the shortened
        // body would leave the reader waiting for its last byte.
        ASSERT_EQ(::write(ends[0], c.bytes.constData(), size_t(c.bytes.size())), c.bytes.size());
        ::close(ends[0]);
        const auto frame = readFrameBlocking(ends[1]);
        ::close(ends[1]);
        ASSERT_EQ(frame.has_value(), c.ok) << (frame ? frame->dump() : frame.error());
        if (!c.ok) continue;
        // Decoding is a second step: readFrameBlocking gives plain JSON, and decodeFrame checks
        // its fields and types.
        const auto decoded = decodeFrame(*frame);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->start.windowId, 7);
        EXPECT_EQ(decoded->start.argument, "{\"password\":\"x\"}");
    }
    EXPECT_FALSE(decodeFrame(Json{{"type", "reply"}, {"ok", true}}).has_value());  // no serial
    // The fields are complete here, but the kind is not a known one, so it must not be taken for
    // some default request.
    EXPECT_FALSE(decodeFrame(Json{{"type", "request"}, {"serial", 1}, {"kind", "steal"}, {"target", 1}, {"from", 0}, {"name", "x"}}).has_value());
}


// A message bus of the test's own with a desktop portal on it whose colour scheme the test
// sets: 0 no preference, 1 dark, 2 light.
class PortalBus {
public:
    static constexpr const char *kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *kInterface = "org.freedesktop.portal.Settings";

    PortalBus() {
        // The daemon prints its address on standard output, where readLine picks it up. With
        // --nofork it stays this object's direct child, so kill in the destructor ends the bus
        // itself.
        m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        // On failure the address stays empty, which is what the test checks, since a constructor
        // has no result to return.
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(kHangGuardMs)) return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        m_portal = QDBusConnection::connectToBus(m_address, QStringLiteral("portal"));
        m_portal.registerVirtualObject(QString::fromLatin1(kPath), &m_object);
        // The name is claimed after the object is registered, so a client that sees the service
        // can already get an answer from it.
        m_portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~PortalBus() {
        // The connection is held by name inside Qt, so it is closed by that name, and before the
        // daemon it talks to is killed.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    const QString &address() const { return m_address; }
    void setScheme(uint scheme) {
        // Stored before the signal goes out, so a Read that follows the signal gets the new scheme
        // and not the old one.
        m_object.scheme = scheme;
        QDBusMessage changed = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                          QStringLiteral("SettingChanged"));
        // The arguments are namespace, key and value, in that order. Wrapping the number in
        // QDBusVariant sends it with the type variant; a bare number would change the signal's
        // signature.
        changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
                << QVariant::fromValue(QDBusVariant(QVariant(scheme)));
        m_portal.send(changed);
    }

private:
    // Answers Read of the appearance's colour scheme, wrapped twice as older portals do.
    struct Settings : QDBusVirtualObject {
        uint scheme = 0;
        bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
            // Returning false leaves any other member unhandled, so Qt answers it with an error.
            if (message.member() != QLatin1String("Read")) return false;
            // Two layers: the number sits in a variant, and the next line puts that variant into
            // another one, so the reader has to unwrap twice to get the number.
            const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant(scheme)));
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
            return true;
        }
        QString introspect(const QString &) const override { return {}; }
    };

    QProcess m_daemon;
    QString m_address;
    // QDBusConnection has no default constructor. This one is not connected and just holds the
    // place until the constructor body assigns the real connection.
    QDBusConnection m_portal{QString()};
    Settings m_object;
};

TEST(PlatformBrightnessTest, FollowsTheDesktopPortalsColourScheme) {
    PortalBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    // Set before the reader exists, so the signal reaches nobody and dark can be learned only
    // through Read.
    bus.setScheme(1);
    // Declared before brightness, which calls it, so it outlives it. It is empty until the first
    // wait fills it in, hence the test inside the callback.
    std::function<void()> onChange;
    PlatformBrightness brightness([&] {
        if (onChange) onChange();
    }, bus.address());
    // The first Read gives dark, then the portal's changes follow.
    ASSERT_TRUE(runUntilCalled([&](std::function<void()> called) { onChange = called; }));
    EXPECT_TRUE(brightness.isDark());
    ASSERT_TRUE(runUntilCalled([&](std::function<void()> called) {
        // Set before the scheme changes, so the change cannot arrive while the callback still
        // belongs to the previous wait.
        onChange = called;
        bus.setScheme(2);
    }));
    EXPECT_FALSE(brightness.isDark());
}

TEST(PlatformBrightnessTest, LightWithoutAPortalAndFixedByTheEnvironment) {
    // An address where no bus listens: the connection fails and light is the fallback. An empty
    // callback is allowed too.
    PlatformBrightness noBus({}, QStringLiteral("unix:path=/nonexistent/bus"));
    EXPECT_FALSE(noBus.isDark());
    // The variable is set only around the constructor. That isDark still gives true after it is
    // removed shows that it is read once, and removing it keeps later tests in this process from
    // being fixed to dark.
    qputenv("HARBINET_HOST_BRIGHTNESS", "dark");
    PlatformBrightness fixed({});
    qunsetenv("HARBINET_HOST_BRIGHTNESS");
    EXPECT_TRUE(fixed.isDark());
}

}  // namespace

namespace {

// Binds a socket at `path` as a window process would, and closes it at once: the name stays.
void leaveSocketAt(const std::string &path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // ASSERT_GE returns from this helper alone; the test that called it goes on.
    ASSERT_GE(descriptor, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy takes the terminating null along. An old name at this path would make bind fail
    // with EADDRINUSE, so it is unlinked first, and closing the descriptor afterwards does not
    // remove the new name.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(descriptor);
}

}  // namespace

// A killed window process leaves its socket behind; the next one to listen removes it, and
// leaves the socket of a process that still runs.
TEST(MainWindowSockets, AGoneProcessesSocketIsSweptAndARunningOnesKept) {
    // This child exists only to give a pid that has been in use and is free again. It has to be
    // waited for, since an unreaped child would still look like a running process.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process, which would otherwise run or be printed twice.
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const pid_t running = ::fork();
    ASSERT_GE(running, 0);
    // This child sleeps until the kill at the end, so its pid stays in use during the sweep. It
    // never listens on the socket that is left in its name; a live pid must be enough to keep it.
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    sweepStaleWindowSockets();  // makes the directory when missing
    leaveSocketAt(mainWindowSocketPath(gone));
    leaveSocketAt(mainWindowSocketPath(running));
    sweepStaleWindowSockets();
    struct stat info {};
    // lstat looks at the name itself. A result other than 0 means that the name is gone, 0 that it
    // is still there.
    EXPECT_NE(::lstat(mainWindowSocketPath(gone).c_str(), &info), 0);
    EXPECT_EQ(::lstat(mainWindowSocketPath(running).c_str(), &info), 0);
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    ::unlink(mainWindowSocketPath(running).c_str());
}
}  // namespace host

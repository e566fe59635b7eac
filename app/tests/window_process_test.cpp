// A remote window as the host starts it: a real process of the host program running App
// over the core stand-in, with this test process as the main window (window 0). The
// window's launch record carries a password: the core gets it, and no log line and no
// command line or environment of any window process shows it. Two remote windows of one
// peer, with App's main window in this process: a drag hands over from one to the other.
#include "app/account/http_service.h"
#include "app/consts/window_identity.h"
#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/widgets/remote_toolbar.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/main_window_account.h"
#include "app/test_support/startup_harness.h"
#include "app/models/session/whiteboard.h"
#include "platform/core/control.h"
#include "platform/host/host_runtime.h"
#include "platform/host/main_window_link.h"
#include "platform/host/window_router.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using host::Reply;

// Longer than, and unlike, the random parts of temporary folder names, which the lines hold.
const QByteArray kPassword = QByteArrayLiteral("pw-Velto-4417");

// Points this process's standard error at a file while it lives, so the windows it
// starts, which share it, write their log there.
class StderrToFile {
public:
    explicit StderrToFile(const QString &path) : m_saved(::dup(STDERR_FILENO)) {
        const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrToFile() {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
};

// The calls the window processes made, in order.
std::vector<json> journalCalls(const QString &path) {
    QFile file(path);
    std::vector<json> calls;
    if (!file.open(QIODevice::ReadOnly)) return calls;
    for (const QByteArray &line : file.readAll().split('\n')) {
        json call = json::parse(line.toStdString(), nullptr, false);
        if (call.is_object() && call.contains("operation")) calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::string> journalOperations(const QString &path) {
    std::vector<std::string> operations;
    for (const json &call : journalCalls(path)) operations.push_back(call["operation"].get<std::string>());
    return operations;
}

std::optional<json> firstCall(const QString &path, const std::string &operation) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const json call = json::parse(line.toStdString(), nullptr, false);
        if (call.is_object() && call.value("operation", "") == operation) return call;
    }
    return std::nullopt;
}

struct Process {
    QString pid;
    QByteArray name;
};

// The processes whose parent is `parent`.
std::vector<Process> childrenOf(const QString &parent) {
    std::vector<Process> children;
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        if (pid.toLongLong() <= 0 || !stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold blanks, so read after its ")".
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (open >= 0 && fields.size() > 1 && fields[1] == parent.toLatin1()) children.push_back({pid, text.mid(open + 1, close - open - 1)});
    }
    return children;
}

// This process and every process whose parent it is.
std::vector<QString> windowProcesses() {
    std::vector<QString> pids{QString::number(::getpid())};
    for (const Process &child : childrenOf(pids.front())) pids.push_back(child.pid);
    return pids;
}

// Has the window processes journal their core calls in `dir`, with this scenario.
QString journalInto(const QTemporaryDir &dir, json scenario = json::object()) {
    const QString journal = dir.filePath("journal.jsonl");
    const QString path = dir.filePath("scenario.json");
    scenario["journal_file"] = journal.toStdString();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(QByteArray::fromStdString(scenario.dump()));
    file.close();
    qputenv("HARBINET_CORE_SCENARIO", path.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return journal;
}

TEST(WindowProcess, RemoteWindowConnectsAndShowsThePasswordNowhere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString journal = journalInto(dir);
    ASSERT_FALSE(journal.isEmpty());
    ASSERT_TRUE(QDir(dir.path()).mkdir("core"));
    qputenv("HARBINET_CORE_DIR", dir.filePath("core").toLocal8Bit());
    // Every line App writes, debug included, is looked at.
    qputenv("QT_LOGGING_RULES", "*.debug=true");

    const QString log = dir.filePath("windows.log");
    std::vector<QString> processes;
    {
        const StderrToFile capture(log);
        auto root = host::HostRuntime::root({QStringLiteral(HARBINET_HOST_PROGRAM), {}, {}, {}});
        std::optional<std::int64_t> window;
        root->createWindow(json{{"type", 1}, {"windowId", 2}, {"id", "123456789"}, {"password", kPassword.toStdString()}}.dump(),
                           [&window](host::Reply reply) { window = reply ? reply->get<std::int64_t>() : -1; });
        ASSERT_TRUE(pumpUntil([&] { return window.has_value(); }));
        ASSERT_GT(*window, 0);
        const auto has = [&](const std::string &operation) {
            const auto ops = journalOperations(journal);
            return std::find(ops.begin(), ops.end(), operation) != ops.end();
        };
        ASSERT_TRUE(pumpUntil([&] { return has("set_cur_session_id"); })) << "the window's session never became current";
        processes = windowProcesses();
        for (const QString &pid : processes) {
            for (const char *part : {"cmdline", "environ"}) {
                QFile file("/proc/" + pid + "/" + part);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << pid.toStdString() << " " << part;
                EXPECT_FALSE(file.readAll().contains(kPassword)) << "/proc/" << pid.toStdString() << "/" << part;
            }
        }
    }  // the main window's end ends the remote window too
    EXPECT_GE(processes.size(), 2u) << "the window ran as a process of its own";

    const auto operations = journalOperations(journal);
    const auto at = [&](const std::string &operation) { return std::find(operations.begin(), operations.end(), operation); };
    ASSERT_NE(at("session_add_sync"), operations.end());
    EXPECT_LT(at("session_add_sync"), at("session_start"));
    EXPECT_LT(at("session_start"), at("set_cur_session_id")) << "the session becomes current after the first frame";
    const auto added = firstCall(journal, "session_add_sync");
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->at("args").at(9), kPassword.toStdString()) << "the core gets the password";

    QFile lines(log);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    const QList<QByteArray> written = lines.readAll().split('\n');
    EXPECT_GT(written.size(), 10) << "the windows' log was captured";
    for (const QByteArray &line : written) EXPECT_FALSE(line.contains(kPassword)) << line.toStdString();
}

const QString kPeer = QStringLiteral("123456789");
// Each window shows the whole of the peer's screen at its own size, so a hover moves
// nothing under the pointer and a point outside a window lies outside its picture.
constexpr int kPeerWidth = 640;
constexpr int kPeerHeight = 360;
constexpr double kWindowWidth = 800;
constexpr double kWindowHeight = 600;
// Moves outside the first window until the hand-over data has come; each is answered
// only after the window took it.
constexpr int kHandOverAttempts = 500;

class TwoRemoteWindows : public ::testing::Test {
protected:
    Reply control(std::int64_t window, const std::string &command, json argument) {
        std::optional<Reply> reply;
        harness.host().controlWindow(window, command, std::move(argument), [&reply](Reply r) { reply = std::move(r); });
        EXPECT_TRUE(pumpUntil([&] { return reply.has_value(); })) << command;
        return reply ? *reply : Reply(std::unexpected(std::string("no answer")));
    }
    void mouse(std::int64_t window, const char *type, QPointF at) {
        const Reply sent = control(window, "send_mouse", json{{"type", type}, {"x", at.x()}, {"y", at.y()}});
        EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error());
    }
    // The session the window shows: the second half of its "peer,session" list.
    std::string sessionOf(std::int64_t window) {
        std::optional<Reply> reply;
        harness.host().invokeWindowMethod(window, "get_session_id_list", "", [&reply](Reply r) { reply = std::move(r); });
        if (!pumpUntil([&] { return reply.has_value(); }) || !*reply || !(*reply)->is_string()) return {};
        const std::string list = (*reply)->get<std::string>();
        const auto comma = list.find(',');
        return comma == std::string::npos ? std::string() : list.substr(comma + 1);
    }
    // The mouse texts the session sent, in order.
    std::vector<json> mouseOf(const std::string &session) const {
        std::vector<json> sent;
        for (const json &call : journalCalls(journal))
            if (call["operation"] == "session_send_mouse" && call["args"].at(0) == session)
                sent.push_back(json::parse(call["args"].at(1).get<std::string>(), nullptr, false));
        return sent;
    }
    static bool isDragMove(const json &m) { return m.value("type", "?").empty() && m.value("buttons", "") == "left"; }

    QTemporaryDir dir;
    const QString journal = journalInto(dir, json{{"simulated_peers", {{kPeer.toStdString(), {{"width", kPeerWidth}, {"height", kPeerHeight}}}}}});
    StartupHarness harness{QStringLiteral(HARBINET_HOST_PROGRAM)};
};

// The second window opens the peer's display beside the first, as "open in a new window"
// does. A drag that leaves the first window to the right continues in the second: the
// first window's peer gets the point that the second window itself sends for the same
// place on the desktop, with the button still held.
TEST_F(TwoRemoteWindows, ADragLeavingOneWindowContinuesInTheOther) {
    ASSERT_FALSE(journal.isEmpty());
    const StartedWindow main = harness.start({});
    ASSERT_NE(main.root, nullptr);
    HarbinetMultiWindowManager &manager = harness.context()->manager;
    ASSERT_TRUE(await(manager.newRemoteDesktop(kPeer, std::nullopt, std::nullopt, std::nullopt, std::nullopt)).has_value());
    ASSERT_EQ(manager.windowIds(WindowType::RemoteDesktop).size(), 1);
    const std::int64_t first = manager.windowIds(WindowType::RemoteDesktop).front();
    ASSERT_TRUE(await(manager.openMonitorSession(first, kPeer, 0, 1, std::nullopt, windowTypeIndex(WindowType::RemoteDesktop))).has_value());
    ASSERT_EQ(manager.windowIds(WindowType::RemoteDesktop).size(), 2);
    const std::int64_t second = manager.windowIds(WindowType::RemoteDesktop).back();
    ASSERT_TRUE(control(first, "set_frame", {{"left", 0}, {"top", 0}, {"width", kWindowWidth}, {"height", kWindowHeight}}));
    ASSERT_TRUE(control(second, "set_frame", {{"left", kWindowWidth}, {"top", 0}, {"width", kWindowWidth}, {"height", kWindowHeight}}));

    std::string a;
    std::string b;
    ASSERT_TRUE(pumpUntil([&] {
        if (a.empty()) a = sessionOf(first);
        if (b.empty()) b = sessionOf(second);
        if (a.empty() || b.empty()) return false;
        int current = 0;
        for (const json &call : journalCalls(journal))
            if (call["operation"] == "set_cur_session_id" && (call["args"].at(0) == a || call["args"].at(0) == b)) ++current;
        return current >= 2;
    })) << "both windows show their session";
    ASSERT_NE(a, b);
    // What the first window learns of the others, as the main window gathers it.
    const auto listed = await(harness.binding().invokeWindowMethod(0, "remote_window_coords", std::to_string(first)));
    ASSERT_TRUE(listed.has_value() && listed->value.is_string());
    const json others = json::parse(listed->value.get<std::string>(), nullptr, false);
    ASSERT_TRUE(others.is_array() && others.size() == 1) << others.dump();
    const json other = json::parse(others[0].get<std::string>(), nullptr, false);
    EXPECT_EQ(other["windowRect"], (json{{"l", kWindowWidth}, {"t", 0.0}, {"w", kWindowWidth}, {"h", kWindowHeight}}));
    EXPECT_EQ(other["remoteRect"]["w"], kPeerWidth);

    // Within the first window: in, press, a move that fetches the other windows' places.
    const QPointF centre(kWindowWidth / 2, kWindowHeight / 2);
    mouse(first, "move", centre);
    mouse(first, "press", centre);
    mouse(first, "move", centre + QPointF(4, 3));
    ASSERT_TRUE(pumpUntil([&] { return std::ranges::count_if(mouseOf(a), isDragMove) == 1; })) << "the drag inside the first window";

    const QPointF inSecond(kWindowWidth / 2 - 60, kWindowHeight / 2 + 20);  // in the second window's picture
    const QPointF beyond = inSecond + QPointF(kWindowWidth, 0);
    for (int i = 0; i < kHandOverAttempts && std::ranges::count_if(mouseOf(a), isDragMove) < 2; ++i) {
        mouse(first, "move", beyond);
        drainPosted();
    }
    const auto drag = mouseOf(a);
    const auto handedOver = std::ranges::find_if(drag.rbegin(), drag.rend(), isDragMove);
    ASSERT_TRUE(std::ranges::count_if(drag, isDragMove) >= 2) << "the drag never continued past the first window";
    mouse(first, "release", beyond);

    // The same place, hovered in the second window, as that window maps it.
    const std::size_t before = mouseOf(b).size();
    mouse(second, "move", inSecond);
    ASSERT_TRUE(pumpUntil([&] { return mouseOf(b).size() > before; })) << "the second window sent nothing for its own hover";
    const json own = mouseOf(b).back();
    EXPECT_EQ((*handedOver)["x"], own["x"]) << handedOver->dump() << " " << own.dump();
    EXPECT_EQ((*handedOver)["y"], own["y"]) << handedOver->dump() << " " << own.dump();
    EXPECT_NE(own["x"], "0") << "a point of the picture";
}

// A terminal window that its user closed is only hidden: the next terminal, opened from
// the main window, reuses that window and its process rather than starting another beside
// it, so opening, closing and opening again leaves the host the main window and one
// terminal window.
TEST(WindowProcess, ATerminalWindowOpenedAgainReusesTheHiddenOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString journal = journalInto(dir);
    ASSERT_FALSE(journal.isEmpty());
    StartupHarness harness(QStringLiteral(HARBINET_HOST_PROGRAM));
    ASSERT_NE(harness.start({}).root, nullptr);
    HarbinetMultiWindowManager &manager = harness.context()->manager;
    host::WindowRouter *router = harness.host().router();
    ASSERT_NE(router, nullptr);
    const auto hostWindows = [&] { return 1 + router->openWindowIds().size(); };  // the main window and its children
    const auto terminalsOpened = [&] { return std::ranges::count(journalOperations(journal), std::string("session_open_terminal")); };
    std::optional<std::int64_t> terminal;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(await(manager.newTerminal(kPeer, std::nullopt, std::nullopt)).has_value());
        ASSERT_EQ(manager.windowIds(WindowType::Terminal).size(), 1);
        const std::int64_t id = manager.windowIds(WindowType::Terminal).front();
        if (terminal) EXPECT_EQ(id, *terminal) << "the hidden window took the terminal";
        terminal = id;
        EXPECT_EQ(hostWindows(), 2u);
        ASSERT_TRUE(pumpUntil([&] { return terminalsOpened() == round; })) << "the window's terminal never opened";
        EXPECT_TRUE(manager.activeWindows().contains(id));

        // Its close button: the tabs go and the window hides.
        std::optional<Reply> closed;
        harness.host().controlWindow(id, "close", nullptr, [&closed](Reply r) { closed = std::move(r); });
        ASSERT_TRUE(pumpUntil([&] { return closed.has_value() && manager.inactiveWindows().contains(id); }));
        EXPECT_EQ(hostWindows(), 2u);
    }
}

// The shells of the peer's terminals: the processes a terminal window's core started.
std::size_t shellsOf(const QString &window) {
    return std::ranges::count_if(childrenOf(window), [](const Process &child) { return child.name == "bash" || child.name == "sh"; });
}

// Eight rounds of opening a terminal from the main window and closing its window, with
// "Keep terminal sessions on disconnect" on: the hidden window takes each, its one tab is
// the peer's terminal 1 on the shell the peer kept, and its title names the peer it was
// opened for, also when the round before was another peer's.
TEST(WindowProcess, EightReopenedTerminalsKeepOneWindowOneTabAndOneShellAPeer) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString journal = journalInto(dir);
    ASSERT_FALSE(journal.isEmpty());
    StartupHarness harness(QStringLiteral(HARBINET_HOST_PROGRAM));
    const QString other = QStringLiteral("987654321");
    {
        // The switch as the tab menu leaves it, for both peers.
        json kept = json::object();
        for (const QString &peer : {kPeer, other}) kept["peers"][peer.toStdString()]["options"]["terminal-persistent"] = "Y";
        QFile state(QDir(qEnvironmentVariable("HARBINET_CORE_DIR")).filePath(QStringLiteral("core-state.json")));
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        state.write(QByteArray::fromStdString(kept.dump()));
    }
    ASSERT_NE(harness.start({}).root, nullptr);
    HarbinetMultiWindowManager &manager = harness.context()->manager;
    host::WindowRouter *router = harness.host().router();
    ASSERT_NE(router, nullptr);
    const auto opened = [&] {
        std::vector<json> terminals;
        for (const json &call : journalCalls(journal))
            if (call["operation"] == "session_open_terminal") terminals.push_back(call["args"][1]);
        return terminals;
    };
    const auto titleOf = [&](std::int64_t id) {
        std::optional<Reply> reply;
        harness.host().controlWindow(id, "get_title", nullptr, [&reply](Reply r) { reply = std::move(r); });
        if (!pumpUntil([&] { return reply.has_value(); }) || !reply->has_value() || !(*reply)->is_string()) return std::string();
        return (*reply)->get<std::string>();
    };
    const QString peers[] = {kPeer, kPeer, kPeer, other, kPeer, kPeer, other, kPeer};
    std::optional<std::int64_t> terminal;
    std::set<QString> seen;
    for (std::size_t round = 0; round < std::size(peers); ++round) {
        const QString &peer = peers[round];
        SCOPED_TRACE(std::to_string(round + 1) + " " + peer.toStdString());
        seen.insert(peer);
        ASSERT_TRUE(await(manager.newTerminal(peer, std::nullopt, std::nullopt)).has_value());
        ASSERT_EQ(manager.windowIds(WindowType::Terminal).size(), 1);
        const std::int64_t id = manager.windowIds(WindowType::Terminal).front();
        if (terminal) EXPECT_EQ(id, *terminal) << "the hidden window took the terminal";
        terminal = id;
        EXPECT_EQ(router->openWindowIds().size(), 1u);
        ASSERT_TRUE(pumpUntil([&] { return opened().size() > round; })) << "the window's terminal never opened";
        EXPECT_EQ(opened()[round], 1) << "the peer's terminal 1, which it kept";
        const std::string asked = peer.toStdString();
        const std::string before = (peer == kPeer ? other : kPeer).toStdString();
        EXPECT_TRUE(pumpUntil([&] {
            const std::string title = titleOf(id);
            return title.find(asked) != std::string::npos && title.find(before) == std::string::npos;
        })) << titleOf(id);

        std::optional<Reply> closed;
        harness.host().controlWindow(id, "close", nullptr, [&closed](Reply r) { closed = std::move(r); });
        ASSERT_TRUE(pumpUntil([&] { return closed.has_value() && manager.inactiveWindows().contains(id); }));
        // Closed, the window starts no shell: what runs now is what the peers keep.
        const std::vector<QString> processes = windowProcesses();
        ASSERT_EQ(processes.size(), 2u) << "this process and the terminal window's";
        pumpUntil([&] { return shellsOf(processes[1]) == seen.size(); });
        EXPECT_EQ(shellsOf(processes[1]), seen.size()) << "one kept shell a peer";
    }
    EXPECT_EQ(opened(), std::vector<json>(std::size(peers), 1)) << "no terminal but each round's, so one tab a round";
}

// The front door end to end: the main window in this process, logged in on the local
// account server; the simulated peer's ID typed into the home page and Connect pressed
// open a remote window as a process of its own, whose session takes its first frame.
TEST(WindowProcess, TheHomePageConnectsToATypedIdInARemoteWindowOfItsOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString journal = journalInto(dir);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString log = dir.filePath("windows.log");
    std::vector<QString> processes;
    {
        const StderrToFile capture(log);
        StartupHarness harness(QStringLiteral(HARBINET_HOST_PROGRAM));
        const QString password = QStringLiteral("pw-front-6120");
        MainWindowAccount account(json{{"users", json::array({{{"name", "demo"}, {"password", password.toStdString()}}})}},
                                  json{{"local", {{"user-experience-prompt-completed", "1"}}}});
        QWidget *root = harness.start({}).root;
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(MainWindowAccount::logInThroughHomePage(root, QStringLiteral("demo"), password));
        auto *field = qobject_cast<QLineEdit *>(MainWindowAccount::shown(root, QStringLiteral("remoteId")));
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->isEnabled());
        field->setFocus(Qt::MouseFocusReason);
        field->clear();
        QTest::keyClicks(field, QStringLiteral("123456789"));
        EXPECT_EQ(field->text(), QStringLiteral("123 456 789")) << "grouped while typed";
        auto *connect = qobject_cast<QAbstractButton *>(MainWindowAccount::shown(root, QStringLiteral("connectButton")));
        ASSERT_NE(connect, nullptr);
        connect->click();
        const auto operations = [&] { return journalOperations(journal); };
        ASSERT_TRUE(pumpUntil([&] { return std::ranges::count(operations(), std::string("set_cur_session_id")) > 0; }))
            << "the remote window's first frame never arrived";
        // The connect ends once the main window lists the new window as its remote window;
        // the window's objects must outlive that.
        HarbinetMultiWindowManager &manager = harness.context()->manager;
        ASSERT_TRUE(pumpUntil([&] { return manager.windowIds(WindowType::RemoteDesktop).size() == 1; }));
        drainPosted();
        processes = windowProcesses();
        const auto added = firstCall(journal, "session_add_sync");
        ASSERT_TRUE(added.has_value());
        EXPECT_EQ(added->at("args").at(1), "123456789") << "the session is on the typed ID, without its blanks";
    }
    EXPECT_GE(processes.size(), 2u) << "the remote window ran as a process of its own";
}

// A visitor's whiteboard: the connection manager, a process that this one (the main
// window's) starts as the core does, hands the visitor's "##WB##" texts to the main
// window's receiver through the host, and the stroke shows on the main window's layer.
TEST(WindowProcess, AVisitorsWhiteboardStrokeShowsOnTheMainWindowsLayer) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString journal = journalInto(dir);
    ASSERT_FALSE(journal.isEmpty());
    const json stroke = {{"type", "stroke"},
                         {"points", json::array({{{"x", 0.2}, {"y", 0.2}}, {{"x", 0.5}, {"y", 0.4}}})},
                         {"color", 4294198070u},
                         {"strokeWidth", 4},
                         {"tool", 0},
                         {"isEraser", false}};
    // The visitor draws once, at once: the core holds what it posts on the connection
    // manager's stream until the window's page listens.
    const json steps = json::array({{{"after_ms", 0}, {"whiteboard", {{"type", "state"}, {"enabled", true}}}},
                                    {{"after_ms", 0}, {"whiteboard", stroke}}});
    const json visitors = json::array({{{"after_ms", 0},
                                        {"id", 1},
                                        {"name", "Visitor"},
                                        {"peer_id", "123456789"},
                                        {"authorized", true},
                                        {"steps", steps}}});
    const QString script = dir.filePath("visitors.json");
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(visitors.dump()));
    }
    const QString log = dir.filePath("windows.log");
    const StderrToFile capture(log);
    StartupHarness harness(QStringLiteral(HARBINET_HOST_PROGRAM));
    // The strokes' fading rests, so the stroke is still there when it is looked at.
    harness.useFakeTimers();
    QWidget *main = harness.start({}).root;
    ASSERT_NE(main, nullptr);
    const auto receiver = harness.context()->registry.share<WhiteboardReceiverController>();
    ASSERT_NE(receiver, nullptr);
    auto *layer = main->findChild<QWidget *>(QStringLiteral("whiteboardReceiverOverlay"));
    ASSERT_NE(layer, nullptr);
    EXPECT_FALSE(layer->isVisible());

    QProcess cm;
    cm.setProgram(QStringLiteral(HARBINET_HOST_PROGRAM));
    cm.setArguments({QStringLiteral("--cm")});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HARBINET_CORE_VISITORS"), script);
    cm.setProcessEnvironment(environment);
    cm.setProcessChannelMode(QProcess::ForwardedChannels);
    cm.start();
    ASSERT_TRUE(cm.waitForStarted());
    const bool shown = pumpUntil([&] { return !receiver->completedStrokes.value().empty(); });
    const qint64 pid = cm.processId();
    cm.kill();
    cm.waitForFinished();
    QFile::remove(QString::fromStdString(host::mainWindowSocketPath(pid)));  // it could not remove its own
    ASSERT_TRUE(shown) << "the visitor's stroke never reached the main window";
    EXPECT_TRUE(receiver->enabled.value());
    EXPECT_EQ(receiver->completedStrokes.value().front().points.size(), 2u);
    EXPECT_TRUE(layer->isVisible()) << "the main window's layer shows it";
}

// The log analysis as a user meets it: the remote window in this process (window 0) on
// the simulated peer, logged in on the local account server; its toolbar's "로그 분석"
// opens a result window as a process of its own, titled, whose workflow page asks this
// window for the analysis with the server's items. A second press brings the same window
// back without a second load; once the user closed it, the next press opens a new one.
// The job's marker reaches the peer's chat; no log line and no file journal holds the
// account's token or the job's collection token.
TEST(WindowProcess, TheLogAnalysisButtonOpensAndReusesAResultWindowOfItsOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const json additions{{"log_analysis_v1", true}, {"log_analysis_events_v1", true}};
    json peers{{"simulated_peers", {{kPeer.toStdString(), {{"platform_additions", additions}}}}}};
    const QString journal = journalInto(dir, peers);
    peers["journal_file"] = journal.toStdString();
    qputenv("QT_LOGGING_RULES", "*.debug=true");
    const QString log = dir.filePath("windows.log");
    std::string accessToken;
    std::vector<std::string> secrets;
    {
        const StderrToFile capture(log);
        StartupHarness harness(QStringLiteral(HARBINET_HOST_PROGRAM));
        // The harness starts the stand-in over: this window's own core takes the peer again.
        ASSERT_FALSE(core::control::loadScenario(peers).has_value());
        const json profiles = json::array({{{"id", 11}, {"name", "앱 연결 로그"}, {"windowsEvents", false}},
                                           {{"id", 12}, {"name", "이벤트"}, {"windowsEvents", true}},
                                           {{"id", 13}, {"name", "설치 기록"}, {"windowsEvents", false}}});
        MainWindowAccount account(json{{"users", json::array({{{"name", "demo"}, {"password", "pw-la-4410"}}})},
                                       {"log_analysis", {{"profiles", profiles}, {"phases", json::array({"COLLECTING"})}}}},
                                  json{{"local", {{"enable-ui-http-on-core", "N"}}}});
        QWidget *root = harness.start({"multi_window", "0", json{{"type", 1}, {"id", kPeer.toStdString()}}.dump().c_str()}).root;
        ASSERT_NE(root, nullptr);
        auto *screen = dynamic_cast<RemoteTabPage *>(root->findChild<QWidget *>("DesktopRemoteScreen"));
        ASSERT_NE(screen, nullptr);
        RemotePage *page = screen->pageOf(kPeer);
        ASSERT_NE(page, nullptr);
        const auto login = await(httpPost(harness.context()->accountNet, account.url() + "/api/login", std::nullopt,
                                          QString::fromStdString(json{{"username", "demo"}, {"password", "pw-la-4410"}}.dump())));
        ASSERT_TRUE(login.has_value());
        accessToken = json::parse(login->body.toStdString(), nullptr, false).value("access_token", "");
        ASSERT_FALSE(accessToken.empty());
        ASSERT_TRUE(await(harness.context()->hub.ffiBind().mainSetLocalOption("access_token", QString::fromStdString(accessToken)))
                        .has_value());
        ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().peerInfo().isSet.value(); }));
        auto *bar = page->findChild<RemoteToolbar *>(QStringLiteral("RemoteToolbar"));
        ASSERT_NE(bar, nullptr);
        const auto press = [&] {
            ToolbarButton *button = nullptr;
            EXPECT_TRUE(pumpUntil([&] { return (button = bar->button(QStringLiteral("로그 분석"))) && button->isEnabled(); }));
            if (button) button->click();
        };
        const auto created = [&] {
            std::vector<std::int64_t> windows;
            for (const auto &record : harness.host().controlJournal())
                if (record.command == "set_title" && record.target != 0) windows.push_back(record.target);
            return windows;
        };
        RemoteLogAnalyses &analyses = screen->logAnalyses();

        press();
        ASSERT_TRUE(pumpUntil([&] { return analyses.resultWindow(kPeer).has_value(); })) << "no result window was opened";
        const std::int64_t first = *analyses.resultWindow(kPeer);
        EXPECT_EQ(created(), std::vector<std::int64_t>{first}) << "titled once";
        RemoteLogAnalysisController *controller = analyses.find(kPeer);
        ASSERT_NE(controller, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return controller->snapshot()["profiles"].size() == 3; }));
        ASSERT_TRUE(pumpUntil([&] { return analyses.answeredCommands() > 0; })) << "the result window never asked for the analysis";
        EXPECT_EQ(account.server().count("GET", "/api/log-analysis/profiles"), 1);

        const int answered = analyses.answeredCommands();
        press();
        ASSERT_TRUE(pumpUntil([&] {
            ToolbarButton *button = bar->button(QStringLiteral("로그 분석"));
            return button && button->isEnabled();
        }));
        ASSERT_TRUE(pumpUntil([&] { return analyses.answeredCommands() > answered; })) << "the fresh page asks again";
        EXPECT_EQ(analyses.resultWindow(kPeer), first) << "the same window came back";
        EXPECT_EQ(created().size(), 1u);
        EXPECT_EQ(account.server().count("GET", "/api/log-analysis/profiles"), 1) << "no second load";
        EXPECT_EQ(analyses.find(kPeer), controller) << "no second controller";

        controller->start(11);
        ASSERT_TRUE(pumpUntil([&] { return account.server().count("GET", "/api/log-analysis/jobs/job-1") > 0; }))
            << controller->snapshot().dump();
        std::string chat;
        for (const auto &call : core::control::journal())
            if (call.operation == "session_send_chat") chat = call.args.at(1).get<std::string>();
        secrets = account.server().secrets();
        std::string collection;
        for (const std::string &secret : secrets)
            if (secret.starts_with("ct-")) collection = secret;
        ASSERT_FALSE(collection.empty());
        EXPECT_EQ(chat, "##VELTO_LOG_ANALYSIS_V1##{\"jobId\":\"job-1\",\"collectionToken\":\"" + collection + "\"}");

        std::optional<host::Reply> closed;
        harness.host().controlWindow(first, "close", nullptr, [&closed](host::Reply r) { closed = std::move(r); });
        ASSERT_TRUE(pumpUntil([&] { return closed.has_value(); }));
        press();
        ASSERT_TRUE(pumpUntil([&] { return created().size() == 2; })) << "a closed window is replaced";
        ASSERT_TRUE(pumpUntil([&] { return analyses.resultWindow(kPeer).has_value() && *analyses.resultWindow(kPeer) != first; }));
        EXPECT_EQ(account.server().count("GET", "/api/log-analysis/profiles"), 1);
        for (const QString &line : harness.log().lines())
            for (const std::string &secret : secrets) EXPECT_FALSE(line.contains(QString::fromStdString(secret))) << line.toStdString();
        screen->logAnalyses().disposeAll();
    }
    QFile lines(log);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    const QByteArray written = lines.readAll();
    EXPECT_GT(written.size(), 0) << "the windows' log was captured";
    for (const std::string &secret : secrets) EXPECT_FALSE(written.contains(QByteArray::fromStdString(secret))) << secret;
    EXPECT_FALSE(written.contains(QByteArray::fromStdString(accessToken)));
    // The file journal keeps the calls, not the chat text that carries the collection token.
    QFile calls(journal);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QByteArray kept = calls.readAll();
    EXPECT_TRUE(kept.contains("session_send_chat"));
    for (const std::string &secret : secrets)
        if (secret.starts_with("ct-")) EXPECT_FALSE(kept.contains(QByteArray::fromStdString(secret)));
}

}  // namespace

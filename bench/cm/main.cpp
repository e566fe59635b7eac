// The connection manager's heavy paths, each beside decoding its events alone in the same
// run: one message into a full conversation (5,000 messages, the oldest going) until the
// chat page is drawn again, 10,000 transfer-log records merged into a connection's log,
// and one progress record into a shown log of 1,000 entries until the page is drawn; the
// pages in the product's light theme. Then the memory a conversation holds once read
// through: ten messages of 40 letters and 3,960 line breaks beside ten short ones, at
// scale 1 and 2, each in a process of its own (this program again, with --resident).
// Last, a burst of 20,000 one-word messages from a visitor into the connection manager
// window as App's entry makes it ("--cm"), posted back to back from another thread as the
// core's are, with a click on the window posted right after the last: how long after the
// last message the window takes the click, and what the process holds then and 40 s
// later (again in a process of its own, with --burst).
#include "app/common/theme.h"
#include "app/common/views/chat_page.h"
#include "app/desktop/pages/cm_file_log_page.h"
#include "app/models/session/chat_model.h"
#include "app/models/session/cm_file_model.h"
#include "app/test_support/startup_harness.h"
#include "bench/support/median.h"
#include "platform/core/control.h"
#include "platform/core/visitors.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QScrollArea>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include <fmt/format.h>
#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int kMessages = static_cast<int>(ChatModel::kMaxMessages);
constexpr int kLogEntries = 1'000;
constexpr int kRecords = 10'000;
constexpr int kRuns = 15;

// The pages as the product draws them: in its theme's palette, font and style sheet.
void useTheme(QApplication &app) {
    const AppTheme &theme = MyTheme::lightTheme();
    app.setPalette(theme.palette);
    app.setFont(theme.font);
    app.setStyleSheet(theme.styleSheet);
}

// A "Vm...:" figure of this process, in KiB: VmRSS now, VmHWM the most it held.
long statusKiB(const char *field = "VmRSS:") {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const auto length = static_cast<int>(std::string_view(field).size());
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(length).trimmed().split(' ').value(0).toLong();
    return -1;
}
long residentKiB() { return statusKiB(); }

constexpr int kBurstMessages = 20'000;
constexpr std::chrono::seconds kBurstSettle{40};

// Seen by the window when the click posted after the burst reaches it.
class ClickSeen : public QObject {
public:
    std::atomic<bool> seen{false};
    qint64 atMs = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonRelease && !seen) {
            atMs = QDateTime::currentMSecsSinceEpoch();
            seen = true;
        }
        return false;
    }
};

// The connection manager window with one admitted visitor whose chat page is open; the
// visitor's burst; the figures on one line: posting ms, click ms after the last message,
// resident KiB before, at the click and 40 s after the last message, the peak, the
// window's widgets at the click and at the end.
int burst() {
    StartupHarness harness;
    const int id = core::control::addVisitor(nlohmann::json{
        {"id", 1}, {"name", "Visitor"}, {"peer_id", "123456789"}, {"authorized", true}, {"kind", "remote"}, {"steps", nlohmann::json::array()}});
    QWidget *root = harness.start({QStringLiteral("--cm")}).root;
    // App's diagnostic lines for every message would fill the capture and drown the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const auto waitUntil = [](const std::function<bool()> &done, int seconds) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < seconds * 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        return done();
    };
    if (!root || !waitUntil([&] { return root->findChild<QWidget *>(QStringLiteral("tab:%1").arg(id)) != nullptr; }, 10)) {
        fmt::print(stderr, "the connection manager did not show the visitor\n");
        return 1;
    }
    // The first message opens the chat page; the burst follows once it is shown.
    const std::string first = nlohmann::json{{"name", "chat_server_mode"}, {"id", std::to_string(id)}, {"text", "hello"}}.dump();
    core::control::emitGlobal(first, core::Visitors::kStream);
    if (!waitUntil([&] { return root->findChild<ChatPage *>() && root->findChild<ChatPage *>()->isVisible(); }, 10)) {
        fmt::print(stderr, "the chat page did not open\n");
        return 1;
    }
    waitUntil([] { return false; }, 1);
    const long before = residentKiB();

    ClickSeen click;
    root->installEventFilter(&click);
    std::atomic<qint64> lastMs{0};
    std::atomic<qint64> postingMs{0};
    const QPointF at(10, 10);
    const QPointF globalAt = root->mapToGlobal(at);
    std::thread player([&] {
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < kBurstMessages; ++i) {
            const std::string event =
                nlohmann::json{{"name", "chat_server_mode"}, {"id", std::to_string(id)}, {"text", fmt::format("w{}", i)}}.dump();
            core::control::emitGlobal(event, core::Visitors::kStream);
        }
        lastMs = QDateTime::currentMSecsSinceEpoch();
        postingMs = lastMs - start;
        // The owner clicks right after the last message; posting is safe from any thread.
        QCoreApplication::postEvent(root, new QMouseEvent(QEvent::MouseButtonPress, at, globalAt, Qt::LeftButton, Qt::LeftButton,
                                                          Qt::NoModifier));
        QCoreApplication::postEvent(root, new QMouseEvent(QEvent::MouseButtonRelease, at, globalAt, Qt::LeftButton, Qt::NoButton,
                                                          Qt::NoModifier));
    });
    while (!click.seen) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    player.join();
    const long atClick = residentKiB();
    const auto widgetsAtClick = QApplication::allWidgets().size();
    const qint64 settleUntil = lastMs + std::chrono::duration_cast<std::chrono::milliseconds>(kBurstSettle).count();
    while (QDateTime::currentMSecsSinceEpoch() < settleUntil)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    const long settled = residentKiB();
    fmt::print("{} {} {} {} {} {} {} {}\n", postingMs.load(), click.atMs - lastMs, before, atClick, settled, statusKiB("VmHWM:"),
               widgetsAtClick, QApplication::allWidgets().size());
    std::fflush(stdout);
    root->removeEventFilter(&click);
    return 0;
}

// A visitor's ten messages on a shown page of the side page's size, read from the first to
// the last a screen at a time and then left at the end: the resident KiB then.
int resident(bool tall) {
    WindowUi ui;
    ChatModel chat;
    const MessageKey key{QStringLiteral("123456789"), 1};
    chat.changeCurrentKey(key);
    const ChatUser peer{QStringLiteral("123456789"), QStringLiteral("Visitor")};
    QString text = QStringLiteral("a short message");
    if (tall) {
        text.clear();
        for (int letter = 0; letter < 40; ++letter) text += QLatin1Char(char('a' + letter % 26)) + QString(99, QLatin1Char('\n'));
    }
    const QDateTime start(QDate(2026, 1, 1), QTime(9, 0));
    for (int i = 0; i < 10; ++i) chat.insertMessage(key, ChatMessage{text, peer, start.addSecs(i), QStringLiteral("none")});
    ChatPage page(ui, chat, ChatPageType::desktopCM);
    page.resize(400, 490);
    page.show();
    QCoreApplication::processEvents();
    QScrollBar *bar = page.history()->scrollArea()->verticalScrollBar();
    QWidget *view = page.history()->scrollArea()->viewport();
    for (int at = 0;; at += view->height()) {
        bar->setValue(std::min(at, bar->maximum()));
        QCoreApplication::processEvents();
        view->repaint();
        if (bar->value() >= bar->maximum()) break;
    }
    QCoreApplication::processEvents();
    fmt::print("{}\n", residentKiB());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    useTheme(app);
    if (argc == 3 && std::string_view(argv[1]) == "--resident") return resident(std::string_view(argv[2]) == "tall");
    if (argc == 2 && std::string_view(argv[1]) == "--burst") return burst();
    std::size_t sink = 0;

    // A conversation of 5,000 messages on a shown page.
    WindowUi ui;
    ChatModel chat;
    const MessageKey key{QStringLiteral("123456789"), 1};
    chat.changeCurrentKey(key);
    const ChatUser peer{QStringLiteral("123456789"), QStringLiteral("Visitor")};
    const QDateTime start(QDate(2026, 1, 1), QTime(9, 0));
    for (int i = 0; i < kMessages; ++i)
        chat.insertMessage(key, ChatMessage{QStringLiteral("message %1").arg(i), peer, start.addSecs(i * 30), QStringLiteral("none")});
    ChatPage page(ui, chat, ChatPageType::desktopCM);
    page.resize(400, 490);
    page.show();
    QCoreApplication::processEvents();
    const std::string event = nlohmann::json{{"name", "chat_server_mode"}, {"id", "1"}, {"text", "a new message"}}.dump();
    const double decodeChat = medianMs(kRuns, [&] { sink += nlohmann::ordered_json::parse(event).size(); });
    int added = 0;
    const double message = medianMs(kRuns, [&] {
        const auto parsed = nlohmann::ordered_json::parse(event);
        chat.send(ChatMessage{QString::fromStdString(parsed["text"].get<std::string>()), chat.me(),
                              start.addSecs(kMessages * 30 + ++added), QStringLiteral("none")});
        page.repaint();
    });

    // 10,000 records of 1,000 jobs' progress into one connection's log.
    std::vector<std::string> events;
    for (int i = 0; i < kRecords; ++i) {
        const nlohmann::json record{{"connId", 1}, {"id", i % 1000}, {"path", fmt::format("/data/file-{}.bin", i % 1000)},
                                    {"isRemote", i % 2 == 0}, {"totalSize", 1'000'000}, {"finishedSize", (i / 1000 + 1) * 100'000}};
        events.push_back(nlohmann::json{{"name", "cm_file_transfer_log"}, {"transfer", record.dump()}}.dump());
    }
    const double decodeLog = medianMs(kRuns, [&] {
        for (const std::string &e : events) {
            const auto outer = nlohmann::ordered_json::parse(e);
            sink += nlohmann::json::parse(outer["transfer"].get<std::string>()).size();
        }
    });
    const double merge = medianMs(kRuns, [&] {
        CmFileModel log;
        log.updateCurrentClientId(1);
        for (const std::string &e : events) log.onFileTransferLog(nlohmann::ordered_json::parse(e));
        sink += static_cast<std::size_t>(log.jobTable(1)->entries.size());
    });

    // One progress record into a shown log of 1,000 entries, until laid out and drawn.
    CmFileModel shownLog;
    shownLog.updateCurrentClientId(1);
    QCoreApplication::processEvents();
    const auto record = [](int job, int finished) {
        const nlohmann::json one{{"connId", 1}, {"id", job}, {"path", fmt::format("/data/file-{}.bin", job)},
                                 {"isRemote", true}, {"totalSize", 1'000'000}, {"finishedSize", finished}};
        return nlohmann::json{{"name", "cm_file_transfer_log"}, {"transfer", one.dump()}}.dump();
    };
    for (int job = 0; job < kLogEntries; ++job) shownLog.onFileTransferLog(nlohmann::ordered_json::parse(record(job, 1000)));
    CmFileLogPage logPage(ui, shownLog);
    logPage.resize(400, 490);
    logPage.show();
    QCoreApplication::processEvents();
    int step = 0;
    const double progress = medianMs(kRuns, [&] {
        ++step;
        shownLog.onFileTransferLog(nlohmann::ordered_json::parse(record(kLogEntries / 2, 1000 + step * 1000)));
        QCoreApplication::sendPostedEvents();
        logPage.repaint();
    });
    const std::string oneRecord = record(kLogEntries / 2, 5000);
    const double decodeRecord = medianMs(kRuns, [&] { sink += nlohmann::ordered_json::parse(oneRecord).size(); });
    sink += static_cast<std::size_t>(logPage.cardsForTest().size());

    fmt::print("median of {} runs\n", kRuns);
    fmt::print("{:<44} {:>9.3f} ms\n", "chat event decoded alone", decodeChat);
    fmt::print("{:<44} {:>9.3f} ms  ratio {:.1f}\n", "message into 5,000 until the page is drawn", message, message / decodeChat);
    fmt::print("{:<44} {:>9.3f} ms\n", "10,000 log events decoded alone", decodeLog);
    fmt::print("{:<44} {:>9.3f} ms  ratio {:.2f}\n", "10,000 log records merged", merge, merge / decodeLog);
    fmt::print("{:<44} {:>9.3f} ms\n", "log event decoded alone", decodeRecord);
    fmt::print("{:<44} {:>9.3f} ms  ratio {:.1f}\n", "record into 1,000 entries until drawn", progress, progress / decodeRecord);

    // Each case in a process of its own: what one held is not given back to the next.
    for (const char *scale : {"1", "2"}) {
        long kib[2] = {};
        for (const bool tall : {false, true}) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--resident"), tall ? QStringLiteral("tall") : QStringLiteral("short")});
            child.waitForFinished(-1);
            kib[tall] = QString::fromLatin1(child.readAllStandardOutput()).trimmed().toLong();
        }
        fmt::print("{:<44} {:>9.1f} MB  ten 4,000-unit line-break ones {:.1f} MB, {:+.1f} MB\n",
                   fmt::format("ten short messages read, scale {}", scale), kib[0] / 1024.0, kib[1] / 1024.0,
                   (kib[1] - kib[0]) / 1024.0);
    }

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--burst")});
    child.waitForFinished(-1);
    const QStringList figures = QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    if (figures.size() == 8) {
        const auto mb = [&](int i) { return figures[i].toDouble() / 1024.0; };
        fmt::print("{:<44} {:>9} ms  posted in {} ms\n", "click after 20,000 messages, after the last", figures[1].toStdString(),
                   figures[0].toStdString());
        fmt::print("{:<44} {:>9.1f} MB  before {:.1f}, at the click {:.1f}, peak {:.1f}\n", "resident 40 s after the last message",
                   mb(4), mb(2), mb(3), mb(5));
        fmt::print("{:<44} {:>9} at the click, {} 40 s later\n", "widgets", figures[6].toStdString(), figures[7].toStdString());
    } else {
        fmt::print("the burst gave no figures\n");
    }
    return sink == 0 ? 1 : 0;
}

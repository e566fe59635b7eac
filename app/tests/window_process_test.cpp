// A remote window as the host starts it: a real process of the host program running App
// over the core stand-in, with this test process as the main window (window 0). The
// window's launch record carries a password: the core gets it, and no log line and no
// command line or environment of any window process shows it.
#include "app/test_support/event_pump.h"
#include "platform/host/host_runtime.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

const QByteArray kPassword = QByteArrayLiteral("pw");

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

std::vector<std::string> journalOperations(const QString &path) {
    QFile file(path);
    std::vector<std::string> operations;
    if (!file.open(QIODevice::ReadOnly)) return operations;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const json call = json::parse(line.toStdString(), nullptr, false);
        if (call.is_object() && call.contains("operation")) operations.push_back(call["operation"].get<std::string>());
    }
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

// This process and every process whose parent it is.
std::vector<QString> windowProcesses() {
    std::vector<QString> pids{QString::number(::getpid())};
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        if (pid.toLongLong() <= 0 || !stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold blanks, so read after its ")".
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == ::getpid()) pids.push_back(pid);
    }
    return pids;
}

TEST(WindowProcess, RemoteWindowConnectsAndShowsThePasswordNowhere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString journal = dir.filePath("journal.jsonl");
    const QString scenario = dir.filePath("scenario.json");
    QFile scenarioFile(scenario);
    ASSERT_TRUE(scenarioFile.open(QIODevice::WriteOnly));
    scenarioFile.write(QByteArray::fromStdString(json{{"journal_file", journal.toStdString()}}.dump()));
    scenarioFile.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir("core"));
    qputenv("HARBINET_CORE_SCENARIO", scenario.toLocal8Bit());
    qputenv("HARBINET_CORE_DIR", dir.filePath("core").toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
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

}  // namespace

// The diagnostics journal: the record's members and their limits, the bounded queue, the
// rotation and pruning of the journal's files, the one failure message, and the folder's
// and files' hardening against a shared temporary folder.
#include "app/utils/connection_diagnostics.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

using Json = nlohmann::ordered_json;

// A timeline whose writes run only when the test says so, and whose completions come
// back at once.
class Journal : public ::testing::Test {
protected:
    // The posted writes land in this fixture's deque through the captured `this`, so a timeline
    // made here must not take events after the fixture is gone. Completions run inside the call,
    // which lets queued() fall as soon as a write has run.
    std::unique_ptr<DiagnosticTimeline> make(const QString &at) {
        return std::make_unique<DiagnosticTimeline>(
            at, [this](std::function<void()> write) { writes.push_back(std::move(write)); },
            [](std::function<void()> done) { done(); });
    }
    // Each write leaves the deque before it runs, so one that posts another does not disturb the
    // loop, which goes on until nothing waits.
    void runWrites() {
        while (!writes.empty()) {
            auto write = std::move(writes.front());
            writes.pop_front();
            write();
        }
    }
    // A file that cannot be opened reads as no lines, which lets a test expect 0 for a file that
    // was never made. The empty part after the last newline is skipped, so the size is the number
    // of records.
    QStringList lines(const QString &file) const {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Sorted by name, so a current file comes before its own rotated parts, whose names are the
    // current name with a suffix added.
    QStringList journalFiles() const {
        return QDir(folder).entryList({QStringLiteral("velto-ui-diag-*")}, QDir::Files, QDir::Name);
    }
    // With exceptions off, a broken line gives a discarded value instead of a throw; is_object()
    // on it is false.
    static Json parsed(const QString &line) { return Json::parse(line.toStdString(), nullptr, false); }

    // Must stay above `folder`, whose initializer calls base.filePath(). The folder itself does
    // not exist at first, so the journal has to make it.
    QTemporaryDir base;
    QString folder = base.filePath(QStringLiteral("Velto/diagnostics"));
    std::deque<std::function<void()>> writes;
};

// Covers three kinds of input at once: a field that is not allowed (token), a value over the
// length limit (300 characters) and values of several JSON types.
TEST_F(Journal, ARecordHasItsMembersInOrderWithOnlyTheAllowedFieldsCut) {
    auto timeline = make(folder);
    timeline->event(QStringLiteral("readiness.poll.end"),
                    Json{{"token", "ct-9912"}, {"status", 200}, {"ready", true}, {"result", std::string(300, 'r')},
                         {"in_list", nullptr}, {"duration_ms", 12.5}},
                    QStringLiteral("123456789@relay/x?y"));
    runWrites();
    const QStringList written = lines(folder + QLatin1Char('/') + timeline->currentFileName());
    // Stops the test here if nothing was written, since written[0] below would be out of range.
    ASSERT_EQ(written.size(), 1);
    const Json record = parsed(written[0]);
    ASSERT_TRUE(record.is_object());
    std::vector<std::string> names;
    for (const auto &[name, value] : record.items()) names.push_back(name);
    // The fixed members come first and then the allowed fields in the order the caller gave them;
    // ordered_json keeps that order through the parse.
    EXPECT_EQ(names, (std::vector<std::string>{"schema", "epoch_ms", "process_ms", "pid", "run", "role", "peer", "stage",
                                               "dropped", "status", "ready", "result", "in_list", "duration_ms"}))
        << "\"token\" is not an allowed field";
    EXPECT_EQ(record["schema"], 1);
    EXPECT_TRUE(record["epoch_ms"].is_number_integer());
    EXPECT_TRUE(record["process_ms"].is_number_integer());
    EXPECT_EQ(record["pid"], ::getpid());
    EXPECT_EQ(record["run"], timeline->runId().toStdString());
    EXPECT_TRUE(timeline->runId().endsWith(QStringLiteral("-%1").arg(::getpid())));
    EXPECT_EQ(record["role"], "controller_ui");
    EXPECT_EQ(record["peer"], "123456789");
    EXPECT_EQ(record["stage"], "readiness.poll.end");
    EXPECT_EQ(record["dropped"], 0);
    // The caller's values are stored as text whatever their JSON type, so the number 200 reads
    // back as "200" and null as "null", while the record's own members such as schema and pid stay
    // numbers.
    EXPECT_EQ(record["status"], "200");
    EXPECT_EQ(record["ready"], "true");
    // Cut from 300 characters to the first 128.
    EXPECT_EQ(record["result"], std::string(128, 'r'));
    EXPECT_EQ(record["in_list"], "null");
    EXPECT_EQ(record["duration_ms"], "12.5");
    // Searches the raw line, so the value would also be found if it had slipped in under another
    // name.
    EXPECT_EQ(written[0].count(QStringLiteral("ct-9912")), 0);
}

// The id ends at the first '@', '/' or '?'; from what is left, ASCII letters, digits and '-' are
// kept. So "abc-DEF_9" loses its underscore, "é1" its accented letter, and "?x" gives an empty id.
TEST(JournalPeer, KeepsTheIdBeforeAnyMarkWithoutOtherCharacters) {
    const struct {
        const char *given;
        const char *kept;
    } cases[] = {
        {"123456789@relay/x?y", "123456789"}, {"123 456 789", "123456789"}, {"abc-DEF_9", "abc-DEF9"},
        {"?x", ""}, {"", ""}, {"é1", "1"},
    };
    for (const auto &c : cases) EXPECT_EQ(DiagnosticTimeline::peerId(QString::fromUtf8(c.given)), QString::fromUtf8(c.kept)) << c.given;
    // An id of 100 digits is cut to 80.
    EXPECT_EQ(DiagnosticTimeline::peerId(QString(100, QLatin1Char('7'))).size(), 80);
}

// The limit counts events whose completion has not come back. Since writes wait in the fixture's
// deque until runWrites(), the queue can be filled to exactly 512 here without a race.
TEST_F(Journal, WithFiveHundredTwelveWaitingAnEventIsDroppedAndTheNextRecordCountsIt) {
    auto timeline = make(folder);
    for (int i = 0; i < DiagnosticTimeline::kMaxQueued; ++i) timeline->event(QStringLiteral("connect.clicked"), Json{{"attempt", i}});
    EXPECT_EQ(timeline->queued(), 512);
    // The 513th event is refused: it raises dropped() to 1 and leaves queued() at 512.
    timeline->event(QStringLiteral("lost"));
    EXPECT_EQ(timeline->dropped(), 1);
    EXPECT_EQ(writes.size(), 512u) << "nothing queued for the refused event";
    runWrites();
    EXPECT_EQ(timeline->queued(), 0);
    // Two events, to show that the count is handed over once: the first carries dropped = 1 and
    // the second 0. The counter is already back at 0 before runWrites(), so it is taken when the
    // event is accepted and not when it is written.
    timeline->event(QStringLiteral("connect.dispatched"));
    timeline->event(QStringLiteral("connect.dispatched"));
    EXPECT_EQ(timeline->dropped(), 0);
    runWrites();
    const QStringList written = lines(folder + QLatin1Char('/') + timeline->currentFileName());
    // 512 accepted at first plus the two after the drain; the refused one leaves no line. Index
    // 511 is therefore the last of the first batch, and 512 and 513 are the later two.
    ASSERT_EQ(written.size(), 514);
    EXPECT_EQ(parsed(written[511])["attempt"], "511") << "in the order of the events";
    EXPECT_EQ(parsed(written[512])["dropped"], 1);
    EXPECT_EQ(parsed(written[513])["dropped"], 0);
}

TEST_F(Journal, RotationKeepsTheCurrentFileAndTwoEarlierParts) {
    auto timeline = make(folder);
    // A sample record with the same stage and no fields gives the length of a line, from which the
    // limit is set.
    const QString line = timeline->recordLine(QStringLiteral("x"), Json::object(), {}, 0);
    const std::int64_t size = line.toUtf8().size();
    timeline->setSizeLimit(size * 3);  // three lines a file
    for (int i = 0; i < 20; ++i) timeline->event(QStringLiteral("x"));
    runWrites();
    const QString current = timeline->currentFileName();
    // Of the six full files, the newest two remain as .1 and .2 and the four before them are gone.
    EXPECT_EQ(journalFiles(), (QStringList{current, current + QStringLiteral(".1.jsonl"), current + QStringLiteral(".2.jsonl")}));
    EXPECT_EQ(lines(folder + QLatin1Char('/') + current).size(), 2) << "20 lines: 18 in six full files, 2 in the current one";
    EXPECT_EQ(lines(folder + QLatin1Char('/') + current + QStringLiteral(".1.jsonl")).size(), 3);
    struct stat file {};
    // Both modes are compared exactly, so the file is readable and writable by its owner alone and
    // the folder can be entered by its owner alone.
    ASSERT_EQ(::stat(QFile::encodeName(folder + QLatin1Char('/') + current).constData(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    struct stat dir {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
}

// Pruning happens on a write and not on construction, so the files are put in place first and one
// event is enough to set it off.
TEST_F(Journal, TheFirstWritePrunesOnlyOldJournalFiles) {
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto place = [&](const char *name, int daysOld) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        // Moves the file's times back; freshly made, it would have an age of zero and never be
        // pruned.
        const time_t when = std::time(nullptr) - static_cast<time_t>(daysOld) * 24 * 3600;
        const utimbuf times{when, when};
        EXPECT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    };
    // One file meets all the conditions: the prefix, the .jsonl ending and the age. Each of the
    // other three misses one: 6 days is too young, "other-8-days" lacks the prefix, and "z.txt"
    // has the wrong ending.
    place("velto-ui-diag-x.jsonl", 8);
    place("velto-ui-diag-y.jsonl", 6);
    place("other-8-days.jsonl", 8);
    place("velto-ui-diag-z.txt", 8);
    auto timeline = make(folder);
    timeline->event(QStringLiteral("x"));
    runWrites();
    const QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
    EXPECT_FALSE(left.contains(QStringLiteral("velto-ui-diag-x.jsonl")));
    EXPECT_TRUE(left.contains(QStringLiteral("velto-ui-diag-y.jsonl")));
    EXPECT_TRUE(left.contains(QStringLiteral("other-8-days.jsonl")));
    EXPECT_TRUE(left.contains(QStringLiteral("velto-ui-diag-z.txt")));
}

TEST_F(Journal, AFolderThatCannotBeUsedFailsEveryWriteAndIsReportedOnce) {
    ::testing::internal::CaptureStderr();
    struct Case {
        const char *name;
        std::function<QString()> folderOf;  // the journal's folder, made unusable
    };
    const Case cases[] = {
        {"the folder cannot be made", [&] {
             // A regular file in the middle of the path, so that no folder can be made below it,
             // even by root.
             QFile blocker(base.filePath(QStringLiteral("file")));
             EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
             return base.filePath(QStringLiteral("file/diagnostics"));
         }},
        {"the folder is a link", [&] {
             // The link leads to a folder that could be written, so the failure can come only from
             // the link being refused.
             const QString target = base.filePath(QStringLiteral("elsewhere"));
             EXPECT_TRUE(QDir().mkpath(target));
             const QString link = base.filePath(QStringLiteral("linked"));
             EXPECT_TRUE(QFile::link(target, link));
             return link;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto timeline = make(c.folderOf());
        // Three failing writes per timeline, where one message is expected, so a report for each
        // write would show up in the captured text.
        for (int i = 0; i < 3; ++i) timeline->event(QStringLiteral("x"));
        runWrites();
        EXPECT_TRUE(timeline->failureReported());
        EXPECT_EQ(timeline->queued(), 0) << "the chain goes on";
    }
    EXPECT_TRUE(QDir(base.filePath(QStringLiteral("elsewhere"))).isEmpty()) << "nothing written through the link";
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Velto connection diagnostics: write failed\nVelto connection diagnostics: write failed\n")
        << "once per timeline";
}

// Another user may name this user's file from outside the folder: by a symbolic link in
// the folder's place, or by a hard link made before the journal's first write.
TEST_F(Journal, AJournalFileThatIsALinkIsRefused) {
    // A plain function pointer is enough because the two lambdas capture nothing.
    struct Case {
        const char *name;
        bool (*link)(const QString &target, const QString &name);
    };
    const Case cases[] = {
        {"a symbolic link", [](const QString &target, const QString &name) { return QFile::link(target, name); }},
        {"a second hard link",
         [](const QString &target, const QString &name) {
             // QFile::link makes symbolic links on this platform, so the hard link needs the
             // system call. Both names lie under `base`, as a hard link cannot cross file systems.
             return ::link(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()) == 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The timeline comes before the link because the file name to occupy is known only from
        // currentFileName(). Nothing is opened until a write runs, so the link is there first.
        auto timeline = make(folder);
        ASSERT_TRUE(QDir().mkpath(folder));
        // Named after the case, so that each case starts with an empty target of its own and the
        // size check below is not affected by the other.
        const QString target = base.filePath(QStringLiteral("victim-") + QString::fromUtf8(c.name));
        QFile victim(target);
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.close();
        const QString name = folder + QLatin1Char('/') + timeline->currentFileName();
        ASSERT_TRUE(c.link(target, name));
        ::testing::internal::CaptureStderr();
        timeline->event(QStringLiteral("x"));
        runWrites();
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("write failed"), std::string::npos);
        EXPECT_EQ(QFileInfo(target).size(), 0) << "nothing reached the other name";
        // Removes the link and not its target, leaving the name free for the next case.
        QFile::remove(name);
    }
}

// A "Velto" that another user made first in the shared temporary folder (here a file
// that no folder can be made in) leaves this user's journal alone.
TEST_F(Journal, WithoutLocalAppDataTheJournalIsThisUsersOwnInTheTemporaryFolder) {
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing; the restore at the end relies on that difference.
    const QByteArray tmpBefore = qgetenv("TMPDIR");
    ::unsetenv("LOCALAPPDATA");
    ::setenv("TMPDIR", base.path().toLocal8Bit().constData(), 1);
    // Takes the plain name "Velto". The journal's folder has the user id in its name, for example
    // Velto-1000 for user 1000, so the two do not collide.
    QFile squatted(base.filePath(QStringLiteral("Velto")));
    ASSERT_TRUE(squatted.open(QIODevice::WriteOnly));
    squatted.close();
    const QString own = base.path() + QStringLiteral("/Velto-%1/diagnostics").arg(::geteuid());
    EXPECT_EQ(ConnectionDiagnostics::defaultFolder(), own);
    // With no timeline set, the next use makes one from the default folder, so this has to come
    // after the environment is changed.
    ConnectionDiagnostics::replaceTimeline(nullptr);
    ConnectionDiagnostics::event(QStringLiteral("connect.dispatched"), Json::object(), QStringLiteral("987654321"));
    DiagnosticTimeline &timeline = ConnectionDiagnostics::timeline();
    // This timeline has its own writer, not the fixture's deque, so the test must wait until the
    // write is reported done before it reads the file.
    ASSERT_TRUE(pumpUntil([&] { return timeline.queued() == 0; }));
    EXPECT_FALSE(timeline.failureReported());
    EXPECT_EQ(lines(own + QLatin1Char('/') + timeline.currentFileName()).size(), 1);
    // Drops the timeline that points into `base`, so that later events do not go to a folder that
    // is deleted with the fixture.
    ConnectionDiagnostics::replaceTimeline(nullptr);
    if (tmpBefore.isNull()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", tmpBefore.constData(), 1);
}

// The name the temporary folder gives this user may have been taken first by another
// user: as a file, as a folder of theirs, as one that others may write, or as a link. The
// journal refuses it, says so, and goes on in the runtime folder only this user can write;
// a folder of this user's that others could only read is closed to them and kept.
TEST_F(Journal, ASquattedFolderInTheTemporaryFolderIsRefusedAndTheJournalGoesOnElsewhere) {
    struct Case {
        const char *name;
        std::function<bool(const QString &own, const QString &scratch)> squat;  // false: cannot be set up here
        bool moves;  // the journal goes to the runtime folder
    };
    // mkpath alone gives a mode that depends on the umask; the chmod afterwards sets the exact
    // one.
    const auto folderWithMode = [](const QString &own, mode_t mode) {
        return QDir().mkpath(own) && ::chmod(QFile::encodeName(own).constData(), mode) == 0;
    };
    // Each case spoils one property of the folder and leaves the others good, so a missing check
    // shows up in its own row. The other user's folder, for instance, has mode 0700 and fails on
    // its owner alone.
    const Case cases[] = {
        {"a file in its place",
         [](const QString &own, const QString &) {
             QFile file(own);
             return file.open(QIODevice::WriteOnly);
         },
         true},
        {"a folder that others may write", [&](const QString &own, const QString &) { return folderWithMode(own, 0777); }, true},
        {"a folder of another user",
         [&](const QString &own, const QString &) {
             // Only root can give a folder away.
             return folderWithMode(own, 0700) && ::chown(QFile::encodeName(own).constData(), 65534, 65534) == 0;
         },
         true},
        {"a link to a folder of this user's",
         [&](const QString &own, const QString &scratch) {
             // The link's target is a private folder of this user's, which would be accepted if
             // the check followed the link.
             return folderWithMode(scratch, 0700) && QFile::link(scratch, own);
         },
         true},
        {"this user's folder that others may read", [&](const QString &own, const QString &) { return folderWithMode(own, 0755); },
         false},
    };
    const QByteArray tmpBefore = qgetenv("TMPDIR");
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    ::unsetenv("LOCALAPPDATA");
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString tmp = base.filePath(QStringLiteral("%1/tmp").arg(row));
        const QString runtime = base.filePath(QStringLiteral("%1/run").arg(row));
        // The increment stands in the last of the three paths, so all of them share one number:
        // 0/tmp, 0/run and 0/scratch, then 1/tmp and so on. No case meets what an earlier one left
        // behind.
        const QString scratch = base.filePath(QStringLiteral("%1/scratch").arg(row++));
        ASSERT_TRUE(QDir().mkpath(tmp) && QDir().mkpath(runtime));
        ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
        ::setenv("TMPDIR", tmp.toLocal8Bit().constData(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit().constData(), 1);
        const QString own = tmp + QStringLiteral("/Velto-%1").arg(::geteuid());
        // Without the right to chown, the row for another user's folder is passed over. Root is
        // expected to be able to set up every row, so a refusal there counts as a failure.
        if (!c.squat(own, scratch)) {
            EXPECT_NE(::geteuid(), 0u) << "only a user other than root may be unable to set this up";
            continue;
        }
        // Made anew for each case, so that a message logged in one row is not taken for one of the
        // next.
        LogCapture log;
        ConnectionDiagnostics::replaceTimeline(nullptr);
        ConnectionDiagnostics::event(QStringLiteral("connect.dispatched"), Json::object(), QStringLiteral("987654321"));
        DiagnosticTimeline &timeline = ConnectionDiagnostics::timeline();
        ASSERT_TRUE(pumpUntil([&] { return timeline.queued() == 0; }));
        // Moving to the runtime folder is not a failed write: the record is kept, so the flag
        // stays down in all rows.
        EXPECT_FALSE(timeline.failureReported());
        // The runtime folder gets plain "Velto", without the user id that the name in the
        // temporary folder carries.
        const QString moved = runtime + QStringLiteral("/Velto/diagnostics/") + timeline.currentFileName();
        const QString kept = own + QStringLiteral("/diagnostics/") + timeline.currentFileName();
        // A missing file counts as 0 lines, so the row that stays in place also shows that nothing
        // went to the runtime folder.
        EXPECT_EQ(lines(moved).size(), c.moves ? 1 : 0);
        EXPECT_EQ(QFileInfo::exists(kept), !c.moves) << "nothing written in the squatted folder";
        EXPECT_TRUE(QDir(scratch).isEmpty()) << "nor through the link";
        EXPECT_EQ(log.has(QStringLiteral("Velto connection diagnostics: ")), c.moves);
        // The row that stays begins at 0755; the bits for group and others that made it readable
        // must be gone afterwards, while the folder itself goes on being used.
        if (c.moves) EXPECT_TRUE(log.has(QStringLiteral("; the journal goes to %1/Velto/diagnostics instead").arg(runtime)));
        else EXPECT_EQ(QFileInfo(own).permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup),
                       QFile::Permissions()) << "closed to others";
        // Must happen before the next row changes TMPDIR, or its event would go to this row's
        // timeline and folder.
        ConnectionDiagnostics::replaceTimeline(nullptr);
    }
    if (tmpBefore.isNull()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", tmpBefore.constData(), 1);
    if (runtimeBefore.isNull()) ::unsetenv("XDG_RUNTIME_DIR");
    else ::setenv("XDG_RUNTIME_DIR", runtimeBefore.constData(), 1);
}

// The other tests run writes by hand or write a single record; here 50 go through the real writer,
// so a change of order would be seen.
TEST_F(Journal, TheOwnWriterThreadWritesInOrderAndTheFolderFollowsTheEnvironment) {
    {
        // The inner block ends this timeline, and with it its writer, before the environment is
        // changed below.
        DiagnosticTimeline timeline(folder);
        for (int i = 0; i < 50; ++i) timeline.event(QStringLiteral("connect.clicked"), Json{{"attempt", i}});
        ASSERT_TRUE(pumpUntil([&] { return timeline.queued() == 0; }));
        const QStringList written = lines(folder + QLatin1Char('/') + timeline.currentFileName());
        ASSERT_EQ(written.size(), 50);
        for (int i = 0; i < 50; ++i) EXPECT_EQ(parsed(written[i])["attempt"], std::to_string(i));
    }
    ::setenv("LOCALAPPDATA", base.path().toLocal8Bit().constData(), 1);
    // LOCALAPPDATA, when set, wins over the temporary folder, and the name then carries no user
    // id.
    EXPECT_EQ(ConnectionDiagnostics::defaultFolder(), base.path() + QStringLiteral("/Velto/diagnostics"));
    ::unsetenv("LOCALAPPDATA");
    EXPECT_EQ(ConnectionDiagnostics::defaultFolder(), QDir::tempPath() + QStringLiteral("/Velto-%1/diagnostics").arg(::geteuid()));
    // Puts in a timeline with held-back writes, so the static event() can be seen to reach it:
    // queued() stays at 1 until runWrites().
    ConnectionDiagnostics::replaceTimeline(make(folder));
    ConnectionDiagnostics::event(QStringLiteral("ready_dialog.shown"), Json{{"ready", 3}}, QStringLiteral("987654321"));
    EXPECT_EQ(ConnectionDiagnostics::timeline().queued(), 1);
    runWrites();
    // The timeline's writer refers to this fixture, so it must not stay installed after the test
    // ends.
    ConnectionDiagnostics::replaceTimeline(nullptr);
}

}  // namespace

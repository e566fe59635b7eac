/*
 * Checks the file job list of a session: how ids are given out, how core events move a job through
 * its states, and how saved jobs come back. Tests feed JSON events straight into the job
 * controller, then read the job table, the status text or the core calls recorded in the journal.
 * Many numbers travel as text inside the events, and nested records are JSON dumped to a string,
 * so the tests build them the same way. Time limits run on the fixture's timers or on a clock the
 * test supplies.
 */
#include "app/models/session/file_model.h"
#include "app/models/session/job_controller.h"
#include "app/models/session/tests/session_fixture.h"

#include <QString>

#include <limits>

namespace {

using Json = nlohmann::ordered_json;

// Takes the place of translation, so the checks compare the untranslated keys.
QString same(const QString &text) { return text; }
// Plain byte counts keep the expected status texts free of unit rounding.
QString bytes(double n) { return QString::number(static_cast<qint64>(n)) + QStringLiteral(" B"); }

// Type 4 marks a file, and the name is what follows the last slash: "/src/dir" is named "dir".
Entry file(const char *path, qint64 size = 0) { return Entry{4, 0, QString::fromUtf8(path).section('/', -1), QString::fromUtf8(path), size}; }

class JobControllerTest : public SessionFixture {
protected:
    JobController &jobs(FFI &b) { return b.fileModel().jobController(); }
    // Looks the job up by id on every call, so it can be used again after each event. The id must
    // be in the table, because the index found is used unchecked.
    const JobProgress &job(FFI &b, int id) { return jobs(b).jobTable().value()[jobs(b).getJob(id)]; }
};

}  // namespace

TEST_F(JobControllerTest, IdsFallBackAboveEveryIdTheWindowHandedOut) {
    FFI &b = bundle();
    core::control::setReply("main_get_common_sync", core::control::Reply::ofValue(""));
    EXPECT_EQ(jobs(b).nextId(), 1) << "no core value: the window's own count";
    EXPECT_EQ(jobs(b).nextId(), 2);
    core::control::setReply("main_get_common_sync", core::control::Reply::ofValue("7"));
    // A readable number from the core is taken as it is, even when it jumps ahead of the window's
    // own count.
    EXPECT_EQ(jobs(b).nextId(), 7);
    core::control::setReply("main_get_common_sync", core::control::Reply::ofValue("not a number"));
    // The own count has moved past the 7 given before, so the next one is 8.
    EXPECT_EQ(jobs(b).nextId(), 8) << "a fall-back never repeats an id the core gave";
    FFI &other = bundle();
    EXPECT_EQ(jobs(other).nextId(), 9) << "one source for the whole window";
}

TEST_F(JobControllerTest, StatusLinesFollowTheJobEvents) {
    FFI &b = bundle();
    const int id = jobs(b).addTransferJob(file("/src/dir"), false);
    EXPECT_EQ(job(b, id).getStatus(same, bytes), "0/0 files");
    const std::string ids = std::to_string(id);
    jobs(b).updateFolderFiles(Json{{"info", Json{{"id", id}, {"num_entries", 10}, {"total_size", 1024.0}}.dump()}});
    // `file_num` counts from 0, so "2" means that the third file is under way and shows as 3/10.
    jobs(b).tryUpdateJobProgress(Json{{"id", ids}, {"file_num", "2"}, {"speed", "10.5"}, {"finished_size", "512"}});
    EXPECT_EQ(job(b, id).getStatus(same, bytes), "3/10 files, 512 B / 1024 B");
    jobs(b).tryUpdateJobProgress(Json{{"id", ids}, {"file_num", "x"}});  // unreadable: logged, nothing changes
    EXPECT_EQ(job(b, id).fileNum, 2);
    // The number of the last of ten files is 9. After the end the line shows the total size alone,
    // without the finished part.
    EXPECT_TRUE(finish(jobs(b).jobDone(Json{{"id", ids}, {"file_num", "9"}, {"speed", "1"}})));
    EXPECT_EQ(job(b, id).getStatus(same, bytes), "Finished, 10/10 files, 1024 B");

    const int skipped = jobs(b).addTransferJob(file("/src/s"), false);
    // The error text "skipped" is a state of its own and is not shown as a failure.
    jobs(b).jobError(Json{{"id", std::to_string(skipped)}, {"err", "skipped"}, {"file_num", "0"}});
    EXPECT_EQ(job(b, skipped).display(same), "Skipped");
    const int declined = jobs(b).addDeleteFileJob(file("/src/f"), false);
    // No file was reported done for this job before its status is settled, so it ends as
    // cancelled.
    jobs(b).updateJobStatus(declined);
    EXPECT_EQ(job(b, declined).getStatus(same, bytes), "Cancel");
}

TEST_F(JobControllerTest, DeleteDirectoryIsDoneAtItsLastFileOnly) {
    FFI &b = bundle();
    Entry dir = file("/src/d");
    // The helper builds a file, and type 0 turns the entry into a directory.
    dir.entryType = 0;
    const int id = jobs(b).addDeleteDirJob(dir, false, 5);
    const std::string ids = std::to_string(id);
    struct Step {
        const char *fileNum;
        bool refresh;
        JobState state;
    };
    // The job has 5 files, so number 4 is the last one. Number 1 comes after 3 on purpose: a late
    // event must not take the count back, though it still answers with a refresh.
    const Step steps[] = {{"3", false, JobState::none}, {"1", true, JobState::none}, {"4", true, JobState::done}};
    for (const Step &s : steps) {
        int notified = 0;
        auto c = QObject::connect(&jobs(b).jobTable(), &ReactiveBase::changed, [&] { ++notified; });
        // The outer value says whether the coroutine finished, the inner one whether the file list
        // should be refreshed.
        EXPECT_EQ(finish(jobs(b).jobDone(Json{{"id", ids}, {"file_num", s.fileNum}})).value_or(std::nullopt), s.refresh) << s.fileNum;
        EXPECT_EQ(job(b, id).state, s.state) << s.fileNum;
        EXPECT_EQ(notified, std::string_view(s.fileNum) == "1" ? 0 : 1) << "a file number below the job's changes nothing";
        // The handler refers to this pass's counter, so it must be gone before the next pass.
        QObject::disconnect(c);
    }
    EXPECT_TRUE(finish(jobs(b).jobDone(Json{{"id", "999"}})).value_or(std::nullopt).value_or(false)) << "no such job: refresh";
}

TEST_F(JobControllerTest, LastJobsAreResumedOrAddedPaused) {
    FFI &b = bundle();
    jobs(b).loadLastJob(Json{{"value", Json{{"id", 42}, {"remote", "/r/x"}, {"to", "/l/x"}, {"show_hidden", false}, {"file_num", 0},
                                            {"is_remote", true}, {"auto_start", true}}.dump()}});
    ASSERT_TRUE(pumpUntil([&] { return calls("session_resume_job") == 1; }));
    // With auto start the saved id 42 is kept for the resume call.
    EXPECT_EQ(argsOf("session_resume_job")[0][1], 42);
    EXPECT_TRUE(jobs(b).jobTable().value().isEmpty()) << "an auto-started job has no record";

    jobs(b).loadLastJob(Json{{"value", Json{{"id", 43}, {"remote", "/r/y"}, {"to", "/l/y"}, {"show_hidden", true}, {"file_num", 2},
                                            {"is_remote", false}}.dump()}});
    // The count is two because the auto-started job was handed to the core as well.
    ASSERT_TRUE(pumpUntil([&] { return calls("session_add_job") == 2; }));
    ASSERT_EQ(jobs(b).jobTable().value().size(), 1);
    const JobProgress paused = jobs(b).jobTable().value()[0];
    EXPECT_EQ(paused.state, JobState::paused);
    EXPECT_NE(paused.id, 43) << "without auto start a fresh id";
    EXPECT_EQ(paused.jobName, "/l/y");
    // Still the one resume from the first job: a paused job waits for the user.
    EXPECT_EQ(calls("session_resume_job"), 1);
}

// A peer's numbers at the ends of their range: the count of files stops at the largest
// int, a job's listing sums its sizes up to the largest size, and a job reloaded twice is
// listed and handed to the core once.
TEST_F(JobControllerTest, PeersNumbersSaturateAndAReloadedJobIsListedOnce) {
    JobProgress last;
    last.state = JobState::inProgress;
    last.fileNumValid = true;
    // Showing this number plus one would overflow, so it has to be limited to the file count
    // first.
    last.fileNum = std::numeric_limits<int>::max();
    last.fileCount = 5;
    EXPECT_EQ(last.getStatus(same, bytes), "5/5 files");

    SessionContext c = context();
    // Supplies the file model explicitly, because the listing below is delivered through it and
    // not through the job controller.
    c.makers.file = [](FfiRef bundle) { return std::make_unique<SessionFileModel>(bundle); };
    bundles.push_back(std::make_unique<FFI>(c));
    FFI &b = *bundles.back();
    const int id = jobs(b).addTransferJob(file("/r/big"), true);
    Json entries = Json::array();
    // Each size is 2^62, so two of them already pass the largest qint64 and the sum has to stop
    // there. Number of files and size are tallied separately, so the count still reaches 4.
    for (int i = 0; i < 4; ++i) entries.push_back({{"entry_type", 4}, {"modified_time", 0}, {"name", "f" + std::to_string(i)}, {"size", qint64{1} << 62}});
    b.fileModel().receiveFileDir(Json{{"value", Json{{"id", id}, {"path", "/r/big"}, {"entries", entries}}.dump()}, {"is_local", "false"}});
    EXPECT_EQ(job(b, id).totalSize, std::numeric_limits<qint64>::max());
    EXPECT_EQ(job(b, id).fileCount, 4);

    const Json reloaded{{"value", Json{{"remote", "/r/y"}, {"to", "/l/y"}, {"show_hidden", false}, {"file_num", 0}, {"is_remote", true}}.dump()}};
    jobs(b).loadLastJob(reloaded);
    // The first record must be through before the same one is loaded again, otherwise the second
    // load would find nothing to compare with.
    ASSERT_TRUE(pumpUntil([&] { return calls("session_add_job") == 1; }));
    jobs(b).loadLastJob(reloaded);
    // Gives a second add call the chance to appear before the count is checked.
    drainPosted();
    EXPECT_EQ(jobs(b).jobTable().value().size(), 2) << "the big job and one reloaded";
    EXPECT_EQ(calls("session_add_job"), 1);
}

TEST_F(JobControllerTest, OneWayTipShowsOneBoxInThreeSeconds) {
    qint64 now = 0;
    SessionContext c = context();
    // The session reads this variable as its clock, so the test moves time by assigning to it.
    c.nowMs = [&now] { return now; };
    bundles.push_back(std::make_unique<FFI>(c));
    FFI &b = *bundles.back();
    const Json tip{{"id", "5"}, {"err", "one-way-file-transfer-tip"}, {"file_num", "0"}};
    jobs(b).jobError(tip);
    EXPECT_TRUE(window.boxes.empty()) << "not in the first three seconds";
    // 3001 ms after the start the box is allowed. The error at 4000 comes only 999 ms after that
    // box and stays silent.
    now = 3001;
    jobs(b).jobError(tip);
    now = 4000;
    jobs(b).jobError(tip);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0], (RecordingWindow::Box{"custom-nocancel", "Error", "one-way-file-transfer-tip"}));
}

TEST_F(JobControllerTest, ResultListenerWaitsOnceAndTimesOut) {
    FFI &b = bundle();
    JobResultListener &listener = jobs(b).jobResultListener();
    std::optional<std::expected<JobResultEvent, QString>> first;
    // The coroutine takes its references as parameters and captures nothing, since the lambda
    // itself is gone at the end of this statement while the coroutine still waits.
    auto waiting = [](JobResultListener &l, std::optional<std::expected<JobResultEvent, QString>> &out) -> QCoro::Task<> {
        out = co_await l.start();
    }(listener, first);
    // One waiter at a time: the second call ends at once with an error and leaves the first
    // waiting.
    const auto second = finish(listener.start());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->error(), "Already start listen");
    timers.advance(4999);
    EXPECT_FALSE(first.has_value());
    // The limit is exactly 5000 ms.
    timers.advance(1);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->error(), "Time out");

    // Completed by any job's done event.
    std::optional<std::expected<JobResultEvent, QString>> done;
    // After a time-out the listener can be started again.
    auto again = [](JobResultListener &l, std::optional<std::expected<JobResultEvent, QString>> &out) -> QCoro::Task<> {
        out = co_await l.start();
    }(listener, done);
    // Job 77 is not in the table, yet its event still reaches the waiter.
    EXPECT_TRUE(finish(jobs(b).jobDone(Json{{"id", "77"}, {"file_num", "1"}})));
    ASSERT_TRUE(done.has_value() && done->has_value());
    EXPECT_EQ((**done).event["file_num"], "1");

    // The session ends during the wait: the waiter learns it and touches nothing more.
    std::optional<std::expected<JobResultEvent, QString>> ended;
    auto last = [](JobResultListener &l, std::optional<std::expected<JobResultEvent, QString>> &out) -> QCoro::Task<> {
        out = co_await l.start();
    }(listener, ended);
    // Destroying the session ends the wait at once, with no event loop turn in between. The
    // listener belongs to that session and must not be used after this.
    bundles.clear();
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(ended->has_value());
}

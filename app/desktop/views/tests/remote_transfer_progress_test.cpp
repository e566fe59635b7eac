/*
 * Checks the panel that lists running transfers, using a job controller that notes cancellations
 * instead of carrying them out. Jobs go straight into the controller's table, the panel is given
 * its sources, and the tests then read its children by object name, its geometry, and the free
 * functions that work out a job's name, value, status and the title. No event loop runs here, so
 * deferred deletes are sent by hand before children are looked up again.
 */
#include "app/desktop/views/remote_transfer_progress.h"

#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

// A controller whose cancellations are only written down.
class RecordingJobs : public JobController {
public:
    QCoro::Task<> cancelJob(int id) override {
        // A QCoro task starts running at the call, so the id is already in the list when cancelJob
        // returns and can be checked straight after a click.
        cancelled.push_back(id);
        co_return;
    }
    // Appends to the table itself, so the jobs stand in the order in which a test adds them.
    void add(JobProgress job) {
        jobTable().update([&job](QList<JobProgress> &list) { list.push_back(job); });
    }
    std::vector<int> cancelled;
};

// Sizes, speed and file counts keep their defaults, so a test sets just the fields it is about.
JobProgress drop(int id, JobState state = JobState::inProgress) {
    JobProgress j;
    j.id = id;
    j.state = state;
    j.isRemoteDropDownload = true;
    j.fileName = QStringLiteral("file-%1").arg(id);
    return j;
}

// The prefix marks the texts that went through the translator; an expected text without "T:" did
// not come from it.
QString translated(const QString &name) { return QStringLiteral("T:") + name; }

TEST(RemoteTransferProgress, ListsTheThreeNewestJobsAndCountsTheOthers) {
    QWidget page;
    page.resize(800, 600);
    RecordingJobs jobs;
    for (int id = 1; id <= 5; ++id) jobs.add(drop(id));
    JobProgress done = drop(9, JobState::done);  // finished jobs leave the panel
    jobs.add(done);
    JobProgress other = drop(8);
    other.isRemoteDropDownload = false;  // a copy of the file manager, not of the remote page
    jobs.add(other);
    RemoteTransferProgress panel(translated, &page);
    // One controller stands under two different labels, so its jobs would appear twice if sources
    // were told apart by label.
    panel.setSources({{&jobs, std::nullopt}, {&jobs, QStringLiteral("again")}}, 16);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Seven jobs are in the table; 9 is done and 8 is no remote drop, which leaves 1 to 5, the
    // newest in front.
    const auto listed = collectTransferJobs({{&jobs, std::nullopt}, {&jobs, QStringLiteral("again")}});
    ASSERT_EQ(listed.size(), 5u);  // the shared controller is read once
    EXPECT_EQ(listed.front().job.id, 5);
    std::vector<int> shown;
    for (int id = 1; id <= 9; ++id)
        if (panel.findChild<QWidget *>(QStringLiteral("remote-transfer-job-%1").arg(id))) shown.push_back(id);
    // The ids are gathered in rising order, so this checks which jobs are shown and not how they
    // are stacked. Five listed less three shown gives the "+2 more" below.
    EXPECT_EQ(shown, (std::vector{3, 4, 5}));
    const auto *more = panel.findChild<QLabel *>(QStringLiteral("remote-transfer-more"));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->text(), QStringLiteral("+2 more"));
    // The page itself is never shown, so isVisible() would be false whatever the panel does;
    // isVisibleTo() leaves the page's own state out.
    EXPECT_TRUE(panel.isVisibleTo(&page));
    // Bottom right, 16 from the right edge and the inset from the bottom.
    EXPECT_EQ(panel.geometry().right() + 1, 800 - RemoteTransferProgress::kRightInset);
    // QRect's bottom() is the last row inside, so 1 is added to get the edge: 600 - 16 = 584, with
    // 583 as the last row.
    EXPECT_EQ(panel.geometry().bottom() + 1, 600 - 16);
    EXPECT_LE(panel.width(), RemoteTransferProgress::kMaxWidth);
}

TEST(RemoteTransferProgress, StatusValueAndNameOfAJob) {
    struct Case {
        const char *why;
        JobProgress job;
        std::optional<double> value;
        QString status;
    };
    const auto with = [](auto change) {
        JobProgress j = drop(1);
        change(j);
        return j;
    };
    const Case cases[] = {
        {"unknown size: no value and nothing to say yet", drop(1), std::nullopt, QStringLiteral("복사 준비 중")},
        {"size and speed", with([](JobProgress &j) {
             j.totalSize = 2048;
             j.finishedSize = 1024;
             j.speed = 512;
         }),
         0.5, QStringLiteral("1.00 KB / 2.00 KB  512.00 B/s")},
        {"more done than the total is the total", with([](JobProgress &j) {
             // 150 of 100 would give 1.5; both the value and the text stop at the total.
             j.totalSize = 100;
             j.finishedSize = 150;
         }),
         1.0, QStringLiteral("100.00 B / 100.00 B")},
        {"the speed of a waiting job is not shown", with([](JobProgress &j) {
             j.state = JobState::none;
             j.speed = 512;
         }),
         std::nullopt, QStringLiteral("복사 준비 중")},
        {"file 2 of 3 before a progress report", with([](JobProgress &j) {
             j.fileCount = 3;
             j.fileNum = 2;
         }),
         std::nullopt, QStringLiteral("2/3 files")},
        {"and after one", with([](JobProgress &j) {
             j.fileCount = 3;
             j.fileNum = 2;
             // The same fileNum of 2 reads as 2 of 3 while this flag is off and as 3 of 3 once it
             // is on.
             j.fileNumValid = true;
         }),
         std::nullopt, QStringLiteral("3/3 files")},
        {"an error with its text", with([](JobProgress &j) {
             j.state = JobState::error;
             j.err = QStringLiteral("disk full");
         }),
         std::nullopt, QStringLiteral("disk full")},
        {"an error without text", with([](JobProgress &j) { j.state = JobState::error; }), std::nullopt, QStringLiteral("T:Error")},
        {"paused", with([](JobProgress &j) { j.state = JobState::paused; }), std::nullopt, QStringLiteral("T:Waiting")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(remoteDropProgressValue(c.job), c.value);
        EXPECT_EQ(remoteDropProgressStatus(c.job, translated), c.status);
    }
    // Without a file name the job's name is used, and its last part is found behind backslashes on
    // any host.
    JobProgress windowsPath = drop(1);
    windowsPath.fileName.clear();
    windowsPath.jobName = QStringLiteral("C:\\dir\\file.txt");
    EXPECT_EQ(transferJobName(windowsPath), QStringLiteral("file.txt"));
}

TEST(RemoteTransferProgress, TitleSaysWhereTheFilesGo) {
    JobProgress download = drop(1);
    download.isRemoteDropDownload = false;
    download.isDirectDownload = true;
    RecordingJobs jobs;
    const TransferJob up{{&jobs, std::nullopt}, drop(2)};
    const TransferJob down{{&jobs, std::nullopt}, download};
    EXPECT_EQ(transferPanelTitle({down}), QStringLiteral("다운로드 폴더로 복사 중"));
    EXPECT_EQ(transferPanelTitle({up}), QStringLiteral("피원격자 다운로드 폴더로 복사 중"));
    // The two kinds of job go to different folders, so a mixed list gets a title that names none.
    EXPECT_EQ(transferPanelTitle({up, down}), QStringLiteral("파일 복사 중"));
}

TEST(RemoteTransferProgress, CancelStopsARunningJobAndDismissesAFailedOneWithoutTheCore) {
    QWidget page;
    page.resize(800, 600);
    RecordingJobs jobs;
    jobs.add(drop(1));
    jobs.add(drop(2, JobState::error));
    RemoteTransferProgress panel(translated, &page);
    int downs = 0, ups = 0;
    panel.setPointerActions([&downs] { ++downs; }, [&ups] { ++ups; });
    panel.setSources({{&jobs, std::nullopt}}, 42);
    EXPECT_EQ(panel.geometry().bottom() + 1, 600 - 42);

    // The button is looked up anew for each use, so no pointer is held across a change of the
    // table.
    const auto cancelOf = [&panel](int id) {
        auto *item = panel.findChild<QWidget *>(QStringLiteral("remote-transfer-job-%1").arg(id));
        return item ? item->findChild<QToolButton *>(QStringLiteral("remote-transfer-cancel")) : nullptr;
    };
    ASSERT_NE(cancelOf(2), nullptr);
    EXPECT_EQ(cancelOf(2)->toolTip(), QStringLiteral("T:Cancel"));
    QTest::mouseClick(cancelOf(2), Qt::LeftButton);
    // The failed job left the table without cancelJob being called; -1 below is the answer for an
    // id that is not found.
    EXPECT_TRUE(jobs.cancelled.empty());
    EXPECT_EQ(jobs.getJob(2), -1);
    EXPECT_EQ(downs, 1);  // the press on the panel took the remote input away
    EXPECT_EQ(ups, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // RecordingJobs notes the id and leaves the table alone, so the emptied table shows that
    // handling the click removes the job.
    QTest::mouseClick(cancelOf(1), Qt::LeftButton);
    EXPECT_EQ(jobs.cancelled, (std::vector{1}));
    EXPECT_TRUE(jobs.jobTable().value().isEmpty());
    EXPECT_FALSE(panel.isVisibleTo(&page));  // nothing left to show
    // The second click hides the panel while the mouse is in use; its release must still be
    // reported, or the two counts would part.
    EXPECT_EQ(ups, downs);
}

}  // namespace

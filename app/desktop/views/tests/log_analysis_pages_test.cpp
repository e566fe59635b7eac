// The log-analysis pages: the workflow page mirroring the controller's snapshot through
// its command function (selection, polling, the history and a chosen result, the
// unreachable remote window), the result page's Markdown (images never loaded, server
// HTML as text), copying, local times and text sizes, and the opening of the result
// window beside its owner on a host that answers at once.
#include "app/desktop/views/log_analysis_result_window.h"
#include "app/desktop/views/log_analysis_workflow_page.h"
#include "app/desktop/views/remote_log_analysis.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/fake_ui_timers.h"
#include "app/test_support/fake_window_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <coroutine>
#include <ctime>
#include <deque>
#include <memory>

namespace {

using Json = nlohmann::ordered_json;
using Reply = std::expected<LogAnalysisReply, QString>;

// Commands that wait until the test answers them; those left are answered with a failure
// when it goes, so no chain stays suspended.
class FakeCommands {
public:
    // One command's meeting point, shared by the queue and the suspended coroutine. Either side
    // may come first: a reply stored early is found by await_ready, and a waiter stored early is
    // resumed by answer().
    struct Pending {
        std::optional<Reply> reply;
        std::coroutine_handle<> waiter{};
    };
    // The awaiter for a Pending. It suspends only if no reply is there yet, and leaves its handle
    // for answer() to resume.
    struct Wait {
        std::shared_ptr<Pending> pending;
        bool await_ready() const { return pending->reply.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { pending->waiter = handle; }
        void await_resume() const {}
    };

    // Each answer takes its entry off the queue before it resumes the waiter, so the loop moves
    // on, and a command sent by a resumed chain is answered as well.
    ~FakeCommands() {
        while (!m_pending.empty()) answer(std::unexpected(QStringLiteral("gone")));
    }

    // The returned function keeps a pointer to this object, so whatever holds it must not call it
    // after the object is gone. The call is recorded before the task is returned, so a test can
    // count it at once.
    LogAnalysisCommand function() {
        return [this](QString action, std::optional<int> profile) {
            calls.push_back({action, profile});
            auto pending = std::make_shared<Pending>();
            m_pending.push_back(pending);
            return wait(pending);
        };
    }
    // Answers the oldest waiting command. The waiter runs inside this call, so its effects can be
    // checked as soon as it returns; only rebuilt views need settle(). The local share keeps the
    // entry alive meanwhile, and the handle is cleared before resuming so that it can't be resumed
    // twice.
    void answer(Reply reply) {
        ASSERT_FALSE(m_pending.empty());
        auto pending = m_pending.front();
        m_pending.pop_front();
        pending->reply = std::move(reply);
        if (pending->waiter) std::exchange(pending->waiter, {}).resume();
    }
    // Lets tests pass a plain snapshot where a successful reply is meant; failures go through the
    // overload above.
    void answer(Json snapshot) { answer(Reply(LogAnalysisReply{std::move(snapshot)})); }
    int waiting() const { return static_cast<int>(m_pending.size()); }

    std::vector<std::pair<QString, std::optional<int>>> calls;

private:
    // Static, with the entry passed by value: the coroutine owns its share and needs nothing of
    // the FakeCommands object after it resumes.
    static QCoro::Task<Reply> wait(std::shared_ptr<Pending> pending) {
        co_await Wait{pending};
        co_return *pending->reply;
    }
    std::deque<std::shared_ptr<Pending>> m_pending;
};

Json profile(int id, const char *name) { return Json{{"id", id}, {"name", name}, {"windowsEvents", false}}; }

// A complete idle state that a test alters in one or two fields. Unfinished, it keeps the workflow
// page polling; finished and with no history loading, it stops it.
Json snapshot(Json profiles, bool finished = false) {
    Json s = Json::object();
    s["loading"] = false;
    s["running"] = false;
    s["finished"] = finished;
    s["message"] = "분석할 항목을 선택해주세요.";
    s["profiles"] = std::move(profiles);
    s["aiProvider"] = "openai";
    s["history"] = Json::array();
    s["historyError"] = "";
    s["historyLoading"] = false;
    s["collectionWarnings"] = Json::array();
    s["warningsOmitted"] = 0;
    return s;
}

// The shown child of that name.
template <class T>
T *child(QWidget &root, const char *name) {
    // Views being replaced can leave a hidden widget of the same name, so hidden ones are passed
    // over. isVisibleTo asks whether the child would show along with the root, so the root itself
    // need not be shown.
    for (T *found : root.findChildren<T *>(QString::fromLatin1(name)))
        if (found->isVisibleTo(&root)) return found;
    return nullptr;
}

class Pages : public ::testing::Test {
protected:
    // The page shows its views only once the loop has let the old ones go.
    void settle() {
        drainPosted();
        QApplication::processEvents();
    }
    // Gives an empty text when no message label is shown, so a comparison fails instead of
    // crashing.
    QString messageOf(LogAnalysisWorkflowPage &page) {
        auto *label = child<QLabel>(page, "message");
        return label ? label->text() : QString();
    }
    bool has(QWidget &root, const char *name) {
        for (QWidget *w : root.findChildren<QWidget *>(QString::fromLatin1(name)))
            if (w->isVisibleTo(&root)) return true;
        return false;
    }

    // The pages are locals of the tests, so they go before these members, which their commands and
    // timers refer to.
    FakeCommands commands;
    FakeUiTimers timers;
    int closed = 0;
};

// Follows one page through a chain of replies on the fake clock. Every poll has to be answered
// before the next can come, so the call count tells exactly which command the page sent and when.
TEST_F(Pages, WorkflowSelectsFollowsAndPollsTheSnapshot) {
    LogAnalysisWorkflowPage page(QStringLiteral("123456789"), commands.function(), [this] { ++closed; }, timers);
    page.show();
    // The first snapshot is asked for without any turn of the event loop.
    ASSERT_EQ(commands.calls.size(), 1u);
    EXPECT_EQ(commands.calls[0].first, "snapshot");
    EXPECT_EQ(messageOf(page), QStringLiteral("분석 항목을 불러오는 중…"));
    EXPECT_TRUE(has(page, "progress")) << "a progress bar before the first reply";
    EXPECT_FALSE(has(page, "profiles"));
    EXPECT_TRUE(page.busy());

    commands.answer(snapshot(Json::array({profile(1, "a"), profile(2, "b"), profile(3, "c")})));
    settle();
    EXPECT_EQ(page.selectedProfile(), 1) << "the first is selected";
    EXPECT_TRUE(has(page, "profiles"));
    auto *start = child<QAbstractButton>(page, "start");
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(has(page, "progress"));

    // The second item is chosen so that the next reply, which lists 3 before 2, can tell a kept
    // selection from a fallback to the first: the fallback would give 3.
    page.chooseProfile(2);
    // One millisecond short of the interval and then the last one, which pins the delay exactly.
    timers.advance(LogAnalysisWorkflowPage::kRefreshMs - 1);
    EXPECT_EQ(commands.calls.size(), 1u);
    timers.advance(1);
    ASSERT_EQ(commands.calls.size(), 2u) << "polls while the items wait for a choice";
    EXPECT_EQ(commands.calls[1].first, "snapshot");
    commands.answer(snapshot(Json::array({profile(3, "c"), profile(2, "b")})));
    EXPECT_EQ(page.selectedProfile(), 2) << "still listed: kept";
    timers.advance(LogAnalysisWorkflowPage::kRefreshMs);
    // Item 2 is missing here, so the selection falls to the head of the new list, 4.
    commands.answer(snapshot(Json::array({profile(4, "d"), profile(5, "e")})));
    EXPECT_EQ(page.selectedProfile(), 4) << "gone: the first again";
    settle();
    // Looked up again, because the replies and settle() may have replaced the button found
    // earlier.
    start = child<QAbstractButton>(page, "start");
    ASSERT_NE(start, nullptr);
    start->click();
    ASSERT_EQ(commands.calls.size(), 4u);
    EXPECT_EQ(commands.calls[3].first, "start");
    EXPECT_EQ(commands.calls[3].second, 4);
    // The "start" is still unanswered, so this command is neither sent nor queued for later; the
    // count stays at 4.
    page.send(QStringLiteral("reload"));
    EXPECT_EQ(commands.calls.size(), 4u) << "dropped while a command waits";
    // This is the reply to "start". It lists just the running item, and the picker stays visible
    // but locked.
    Json running = snapshot(Json::array({profile(4, "d")}));
    running["running"] = true;
    commands.answer(running);
    settle();
    EXPECT_TRUE(has(page, "progress"));
    ASSERT_NE(child<QComboBox>(page, "profiles"), nullptr);
    EXPECT_FALSE(child<QComboBox>(page, "profiles")->isEnabled()) << "no other choice while running";

    timers.advance(LogAnalysisWorkflowPage::kRefreshMs);
    commands.answer(snapshot(Json::array()));
    settle();
    EXPECT_EQ(page.selectedProfile(), std::nullopt) << "an empty list clears the selection";
    EXPECT_FALSE(has(page, "profiles"));
    EXPECT_FALSE(has(page, "start"));
    EXPECT_TRUE(has(page, "reload"));

    timers.advance(LogAnalysisWorkflowPage::kRefreshMs);
    // Finished alone would stop the polling; the pending history load is what keeps it going.
    Json refreshing = snapshot(Json::array(), true);
    refreshing["historyLoading"] = true;
    commands.answer(refreshing);
    timers.advance(LogAnalysisWorkflowPage::kRefreshMs);
    ASSERT_EQ(commands.waiting(), 1) << "a history refresh keeps the page polling";
    commands.answer(snapshot(Json::array(), true));
    // Three intervals give a stray poll ample time to show up, and the count of active timers
    // below proves that none is merely postponed.
    timers.advance(LogAnalysisWorkflowPage::kRefreshMs * 3);
    EXPECT_EQ(commands.waiting(), 0) << "finished, no refresh pending: polling stops";
    EXPECT_EQ(timers.activeCount(), 0);
}

// Starts from a failed first command and works through the history, a chosen result and a new
// analysis. The page has to recover from the failure through its own commands, since polling has
// ended.
TEST_F(Pages, WorkflowShowsHistoryChosenResultsAndAnUnreachableWindow) {
    // A fixed zone nine hours ahead of UTC with no summer time makes the expected local times
    // independent of the machine. The C library rereads the variable on tzset().
    qputenv("TZ", "Asia/Seoul");
    tzset();
    LogAnalysisWorkflowPage page(QStringLiteral("123456789"), commands.function(), [this] { ++closed; }, timers);
    page.show();
    commands.answer(std::unexpected(QStringLiteral("no answer in time")));
    settle();
    EXPECT_EQ(messageOf(page), QStringLiteral("원격 창에 연결할 수 없습니다. 원격 연결을 확인한 후 다시 시도해주세요."));
    EXPECT_TRUE(has(page, "reload"));
    timers.advance(LogAnalysisWorkflowPage::kRefreshMs * 2);
    EXPECT_EQ(commands.waiting(), 0) << "no polling after a failure";

    // The view changes at once, before the "history" command is answered.
    page.showHistory();
    EXPECT_EQ(page.view(), LogAnalysisWorkflowPage::View::history);
    ASSERT_EQ(commands.calls.back().first, "history");
    Json s = snapshot(Json::array({profile(1, "a")}));
    // Each entry carries its own number in its name and summary, so the text shown later tells
    // which one was opened.
    for (int i = 0; i < 7; ++i)
        s["history"].push_back(Json{{"createdAt", "2026-01-02T03:04:00Z"},
                                    {"result", {{"profileName", "항목 " + std::to_string(i)}, {"summary", "요약 " + std::to_string(i)}}}});
    commands.answer(s);
    settle();
    const auto rows = page.findChildren<QAbstractButton *>(QStringLiteral("historyRow"));
    int shown = 0;
    // Counts visible rows only, since the number of row widgets that exist is not what matters.
    for (QAbstractButton *row : rows) shown += row->isVisibleTo(&page) ? 1 : 0;
    EXPECT_EQ(shown, 5) << "seven entries show five rows";
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_TRUE(rows.front()->text().contains(QStringLiteral("2026-01-02 12:04"))) << rows.front()->text().toStdString();
    // The index counts from zero in the snapshot's history, so 1 opens the entry whose summary
    // ends in 1.
    page.chooseHistory(1);
    settle();
    ASSERT_EQ(page.view(), LogAnalysisWorkflowPage::View::result);
    ASSERT_NE(page.resultPage(), nullptr);
    EXPECT_TRUE(page.resultPage()->textView()->toPlainText().contains(QStringLiteral("요약 1")));
    timers.advance(LogAnalysisWorkflowPage::kRefreshMs);
    // This snapshot's history is empty too, so the chosen result has to survive losing the entry
    // it came from.
    commands.answer(snapshot(Json::array({profile(1, "a")})));
    settle();
    EXPECT_EQ(page.view(), LogAnalysisWorkflowPage::View::result) << "a reply without a result keeps the chosen one";
    EXPECT_TRUE(has(page, "newAnalysis"));
    // Leaves a command unanswered on purpose: nothing runs yet, so the waiting alone has to hide
    // the button.
    page.send(QStringLiteral("snapshot"));
    settle();
    EXPECT_FALSE(has(page, "newAnalysis")) << "no new analysis while a command waits";
    // The reply ends the wait, so from here only the running flag can keep the button away.
    Json running = snapshot(Json::array({profile(1, "a")}));
    running["running"] = true;
    commands.answer(running);
    settle();
    EXPECT_FALSE(has(page, "newAnalysis")) << "nor while a job runs";
    timers.advance(LogAnalysisWorkflowPage::kRefreshMs);
    commands.answer(snapshot(Json::array({profile(1, "a")})));
    settle();
    EXPECT_TRUE(has(page, "newAnalysis"));
    // Leaving the result sends "reload"; the analysis view is checked once that reply is in.
    page.newAnalysis();
    EXPECT_EQ(commands.calls.back().first, "reload");
    commands.answer(snapshot(Json::array({profile(1, "a")})));
    settle();
    EXPECT_EQ(page.view(), LogAnalysisWorkflowPage::View::analysis);

    // In a zone of +9, 03:04Z becomes 12:04. With an offset of +01:00 the same clock time is
    // 02:04Z, hence 11:04. A time without an offset is taken as local and just loses its seconds,
    // and a text that is no time comes back unchanged.
    EXPECT_EQ(LogAnalysisWorkflowPage::localTime(QStringLiteral("2026-01-02T03:04:00Z")), QStringLiteral("2026-01-02 12:04"));
    EXPECT_EQ(LogAnalysisWorkflowPage::localTime(QStringLiteral("2026-01-02T03:04:00+01:00")), QStringLiteral("2026-01-02 11:04"));
    EXPECT_EQ(LogAnalysisWorkflowPage::localTime(QStringLiteral("2026-01-02T03:04:05")), QStringLiteral("2026-01-02 03:04"));
    EXPECT_EQ(LogAnalysisWorkflowPage::localTime(QStringLiteral("어제")), QStringLiteral("어제"));
    qunsetenv("TZ");
    tzset();
}

// A page that goes while its command waits, or while its refresh is pending, leaves
// nothing behind that runs.
TEST_F(Pages, WorkflowGoingDuringItsWaits) {
    {
        LogAnalysisWorkflowPage page(QStringLiteral("1"), commands.function(), [] {}, timers);
        EXPECT_EQ(commands.waiting(), 1);
    }
    // Resumes a chain whose page is already destroyed; it must end without touching the page or
    // starting a refresh.
    commands.answer(snapshot(Json::array({profile(1, "a")})));
    {
        LogAnalysisWorkflowPage page(QStringLiteral("1"), commands.function(), [] {}, timers);
        commands.answer(snapshot(Json::array({profile(1, "a")})));
        // Exactly one timer: had the first page's late reply started a refresh, there would be
        // two.
        EXPECT_EQ(timers.activeCount(), 1);
    }
    EXPECT_EQ(timers.activeCount(), 0) << "the refresh goes with the page";
    timers.advance(LogAnalysisWorkflowPage::kRefreshMs);
    EXPECT_EQ(commands.waiting(), 0);
}


TEST_F(Pages, ResultPageLoadsNothingAndShowsServerHtmlAsText) {
    // The file really exists, so an attempt to load a local path would have something to find.
    QTemporaryDir dir;
    const QString file = dir.filePath("logo.png");
    QFile image(file);
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write("not really a picture");
    image.close();
    // Covers a web image without a text, a local image with one, an HTML image in the middle of a
    // paragraph, other HTML, a link and code.
    const std::string summary = "## 제목\n\n![](http://h/a.png)\n\n![logo](<" + file.toStdString() +
                                ">)\n\nA <img src=\"" + file.toStdString() + "\"> B\n\n<b>굵게</b> [링크](http://h/x)\n\n`code`";
    // Only the first callback, the one for closing, is given. The page offers no history or
    // new-analysis button without theirs, as checked below.
    LogAnalysisResultPage page(QStringLiteral("123456789"), Json{{"summary", summary}, {"storageWarning", 5}}, {[this] { ++closed; }},
                               timers);
    page.resize(600, 600);
    page.show();
    QApplication::processEvents();
    // Painting forces the layout, which is when a text document asks for its images; a count of
    // zero before that would prove little.
    page.textView()->viewport()->repaint();
    const QString shown = page.textView()->toPlainText();
    // The placeholder stands in for the image that has no text of its own, while the other shows
    // its text, "logo".
    EXPECT_TRUE(shown.contains(QStringLiteral("이미지 생략"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("logo")));
    EXPECT_FALSE(shown.contains(QStringLiteral("http://h/a.png")));
    EXPECT_TRUE(shown.contains(QStringLiteral("A <img src=")) && shown.contains(QStringLiteral("> B")))
        << "server HTML stays text, the rest of its paragraph too";
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>굵게</b>")));
    EXPECT_EQ(page.textView()->resourceAsks(), 0) << "no image, file or address is loaded";
    EXPECT_FALSE(has(page, "storageWarning")) << "a storage warning that is not a text";
    EXPECT_FALSE(has(page, "openHistory"));
    EXPECT_FALSE(has(page, "newAnalysis"));
    EXPECT_TRUE(has(page, "close"));
}

// Every image the Markdown makes shows as its text, whatever brackets, images or code its
// text holds and however its address is written; what only looks like an image stays text.
TEST_F(Pages, ResultPageShowsEveryImageAsItsText) {
    struct Case {
        const char *summary;
        const char *shown;
    };
    // In the first case nothing defines [1], so ![r][1] is no image and stays as written, while
    // the last but two defines its references. Code binds tighter than brackets, so the ]( inside
    // the backticks doesn't end the image's text. A backslash before the exclamation mark leaves
    // an ordinary link after a plain "!". A text of blanks or a line break counts as empty and
    // gets the placeholder.
    const Case cases[] = {
        {"x ![a b](u \"t\") y ![](<p q>) z ![r][1]", "x a b y 이미지 생략 z ![r][1]"},
        {"![ z ![r]](<p q>)", "z ![r]"},
        {"x ![a [b] c](u) y", "x a [b] c y"},
        {"![![in](i)](o)", "in"},
        {"![a `](x` b](u)", "a ](x b"},
        {"`![a](u)` ![b](u \"t\\\"q\")", "![a](u) b"},
        {"\\![a](u)", "!a"},
        {"![r][1] ![s][] ![t]\n\n[1]: <p q>\n[s]: u\n[t]: v \"w\"", "r s t"},
        {"![](u)![a](u)![ ](u)![\n](u)", "이미지 생략a이미지 생략이미지 생략"},
        {"![a *b*\nc](u)", "a b c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.summary);
        LogAnalysisResultPage page(QStringLiteral("1"), Json{{"summary", c.summary}}, {[] {}}, timers);
        page.resize(600, 400);
        page.show();
        QApplication::processEvents();
        page.textView()->viewport()->repaint();
        EXPECT_EQ(page.textView()->toPlainText().toStdString(), c.shown);
        // The plain text can't show a leftover image format, so the format of each fragment is
        // checked as well.
        for (QTextBlock block = page.textView()->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
        EXPECT_EQ(page.textView()->resourceAsks(), 0);
    }
}

TEST_F(Pages, ResultPageCopiesSizesAndScrolls) {
    EXPECT_EQ(LogAnalysisResultPage::copyText(Json{{"summary", "요약\n\n\n"}, {"notice", ""}}), QStringLiteral("요약"))
        << "the summary alone, without trailing blank lines";
    // The parts come in a fixed order, parted by a blank line: summary, notice, one "path: reason"
    // line for each warning, then the count of those omitted. An empty part, like the notice
    // above, leaves no gap.
    EXPECT_EQ(LogAnalysisResultPage::copyText(Json{{"summary", "S"},
                                                    {"notice", "N"},
                                                    {"collectionWarnings", Json::array({{{"path", "a"}, {"reason", "r"}},
                                                                                        {{"path", "b"}, {"reason", "s"}}})},
                                                    {"warningsOmitted", 2}}),
              QStringLiteral("S\n\nN\n\na: r\nb: s\n\n추가 제외 사유 2건 생략"));

    // No warnings are listed, yet an omitted count of 1 is enough to show the warnings area and to
    // add its line to the copied text. The storage warning is shown but not copied.
    LogAnalysisResultPage page(QStringLiteral("1"), Json{{"summary", "## 요약\n\n본문"}, {"storageWarning", "저장하지 못했습니다."},
                                                         {"warningsOmitted", 1}},
                               {[] {}}, timers);
    page.show();
    EXPECT_TRUE(has(page, "storageWarning"));
    EXPECT_TRUE(has(page, "warnings"));
    auto *copy = child<QAbstractButton>(page, "copy");
    ASSERT_NE(copy, nullptr);
    copy->click();
    // The copy is the Markdown source, with its heading marks, and not the rendered text.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("## 요약\n\n본문\n\n추가 제외 사유 1건 생략"));
    EXPECT_TRUE(has(page, "copied"));
    // The notice has to be gone exactly when its time is up.
    timers.advance(LogAnalysisResultPage::kCopiedNoticeMs);
    EXPECT_FALSE(has(page, "copied"));

    auto *larger = child<QAbstractButton>(page, "larger");
    auto *smaller = child<QAbstractButton>(page, "smaller");
    ASSERT_TRUE(larger && smaller);
    // Twelve clicks must be enough to reach the limit from wherever the size stands, and the
    // button then disables itself there.
    for (int i = 0; i < 12; ++i)
        if (larger->isEnabled()) larger->click();
    EXPECT_EQ(page.textSize(), LogAnalysisResultPage::kMaxSize);
    EXPECT_FALSE(larger->isEnabled());
    for (int i = 0; i < 12; ++i)
        if (smaller->isEnabled()) smaller->click();
    EXPECT_EQ(page.textSize(), LogAnalysisResultPage::kMinSize);
    EXPECT_FALSE(smaller->isEnabled());
    EXPECT_TRUE(larger->isEnabled());

    QTextDocument document;
    // With a body size of 15, the second-level heading gets 15 + 5 = 20 and code gets 15 - 1 = 14.
    LogAnalysisResultPage::render(document, QStringLiteral("본문\n\n## 제목\n\n`c`"), 15);
    EXPECT_EQ(document.begin().begin().fragment().charFormat().property(QTextFormat::FontPixelSize).toInt(), 15);
    QTextBlock heading = document.begin().next();
    ASSERT_TRUE(heading.isValid());
    EXPECT_EQ(heading.begin().fragment().charFormat().property(QTextFormat::FontPixelSize).toInt(), 20);
    EXPECT_EQ(heading.next().begin().fragment().charFormat().property(QTextFormat::FontPixelSize).toInt(), 14);

    // The same page takes another result in place, starts it at the top and sets the copy button
    // by whether there is a text.
    page.setResult(Json{{"summary", "새 요약"}});
    EXPECT_EQ(page.textView()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(child<QAbstractButton>(page, "copy")->isEnabled());
    page.setResult(Json{{"summary", ""}});
    EXPECT_FALSE(child<QAbstractButton>(page, "copy")->isEnabled()) << "nothing to copy";
}

TEST_F(Pages, ResultPageSizesHeadingsWhoseFragmentsBecomeAlike) {
    // Each heading's fragments differ only in what the page then sets (the weight, the
    // size): they merge as it sets them, and the page must not lose its place.
    struct Case {
        const char *summary;
        int pixels;
    };
    // The first heading level adds 7 pixels to the body size, the second 5 and the third 2. Each
    // text mixes bold and plain parts, so it starts out as several fragments.
    const Case cases[] = {
        {"# g**1**", LogAnalysisResultPage::kStartSize + 7},
        {"## 요약 **중요** 끝", LogAnalysisResultPage::kStartSize + 5},
        {"### a**b**c**d**", LogAnalysisResultPage::kStartSize + 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.summary);
        LogAnalysisResultPage page(QStringLiteral("1"), Json{{"summary", c.summary}}, {[] {}}, timers);
        const QTextBlock heading = page.textView()->document()->begin();
        ASSERT_TRUE(heading.isValid());
        // The expected text is the source without its marks: "## 요약 **중요** 끝" becomes "요약 중요 끝".
        EXPECT_EQ(heading.text(), QString::fromUtf8(c.summary).remove(QLatin1Char('#')).remove(QStringLiteral("**")).trimmed());
        // Checks every fragment that is left, since one skipped during the merging would keep the
        // size or weight it had from the Markdown.
        for (auto it = heading.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            EXPECT_EQ(format.property(QTextFormat::FontPixelSize).toInt(), c.pixels);
            EXPECT_EQ(format.fontWeight(), QFont::Bold);
        }
    }
}

TEST_F(Pages, WindowContentStartsAsAnEmptyResultPageThenFollowsItsPayloads) {
    LogAnalysisResultContent content(commands.function(), [this] { ++closed; }, timers);
    content.show();
    auto *first = dynamic_cast<LogAnalysisResultPage *>(content.page());
    ASSERT_NE(first, nullptr) << "an empty result page until the first update";
    EXPECT_TRUE(has(content, "close"));
    EXPECT_FALSE(has(content, "openHistory"));
    EXPECT_FALSE(has(content, "newAnalysis"));
    // The empty page sends no command; the first one comes with the workflow page.
    EXPECT_EQ(commands.calls.size(), 0u);

    // The arguments are the peer, the owner's window and the revision; the revision decides
    // whether a page is kept.
    content.setPayload(logAnalysisPayload(QStringLiteral("123456789"), 2, 100));
    auto *workflow = dynamic_cast<LogAnalysisWorkflowPage *>(content.page());
    ASSERT_NE(workflow, nullptr);
    ASSERT_EQ(commands.calls.size(), 1u);
    commands.answer(snapshot(Json::array({profile(1, "a")})));
    content.setPayload(logAnalysisPayload(QStringLiteral("123456789"), 2, 100));
    EXPECT_EQ(content.page(), workflow) << "the same revision keeps its page";
    content.setPayload(logAnalysisPayload(QStringLiteral("123456789"), 2, 101));
    EXPECT_NE(content.page(), workflow) << "a new revision starts over";
    // The new page asks for its own snapshot and takes nothing over from the old one.
    EXPECT_EQ(commands.calls.size(), 2u);
    commands.answer(snapshot(Json::array({profile(1, "a")})));
}

// The opening beside the owner, on a host that answers at once.
TEST(LogAnalysisWindow, PlacesBesideItsOwner) {
    struct Case {
        QRectF owner, expected;
    };
    // The window sits 24 inside the owner's right edge and 48 below its top. For the first owner
    // that is 100 + 1000 - 600 - 24 = 476 and 50 + 48 = 98. The size is the owner's less 48 and
    // 96, held between 320 by 280 and 600 by 680, so 400 by 400 gives 352 by 304. The last owner
    // would give 282 by 234 and gets the minimum, which puts its left edge at -4, outside the
    // owner.
    const Case cases[] = {
        {{100, 50, 1000, 800}, {476, 98, 600, 680}},
        {{0, 0, 400, 400}, {24, 48, 352, 304}},
        {{0, 0, 300, 900}, {80, 80, 600, 680}},  // too narrow: the fixed frame
        {{0, 0, 900, 320}, {80, 80, 600, 680}},  // 320 is not above 320
        {{10, 10, 330, 330}, {24 + 10 + 330 - 24 - 320 - 24, 58, 320, 280}},
    };
    for (const Case &c : cases) EXPECT_EQ(logAnalysisWindowFrame(c.owner), c.expected) << c.owner.width() << "x" << c.owner.height();
}

// A host that lets a test act while one of its calls is under way.
class SteppedHost : public FakeWindowHost {
public:
    QCoro::Task<HostResult<HostJson>> invokeMethod(qint64 windowId, QString method, Json argument) override {
        // The hook runs before the fake host handles the call, while the name is still intact; the
        // base call below moves it away.
        if (during) during(method);
        return FakeWindowHost::invokeMethod(windowId, std::move(method), std::move(argument));
    }
    QCoro::Task<HostResult<HostJson>> control(qint64 windowId, QString command, Json argument) override {
        if (during) during(command);
        return FakeWindowHost::control(windowId, std::move(command), std::move(argument));
    }
    // Gets the method or command name of each call; left empty, the host behaves as a plain
    // FakeWindowHost.
    std::function<void(const QString &name)> during;
};

// Opens result windows for an owner that is window 2 on the fake host, where the first window
// created gets number 1.
class LogAnalysisOpening : public ::testing::Test {
protected:
    LogAnalysisOpening() {
        fresh();
        host.frames[2] = QRectF(100, 50, 1000, 800);
        // Window 1 replies true to the update, which is what the opening takes as delivered, and
        // false to other methods.
        host.handlers[1] = [](const QString &method, const Json &) { return Json(method == "logAnalysisResult.update"); };
    }
    void fresh() {
        // The clock is that of the fake timers, so the delivery limit passes without real waiting,
        // and the fixed 1234 becomes the payload's revision.
        analyses = std::make_shared<RemoteLogAnalyses>();
        analyses->hooks = LogAnalysisWindowHooks{&host, &timers, 2, [this] { return timers.now(); }, [] { return qint64(1234); }};
    }
    // Runs one opening to its end. Each turn moves the clock by one retry pause and then lets the
    // event loop deliver what came due. The turns are limited, so an opening that hangs comes back
    // as an error instead of blocking the test.
    std::expected<void, QString> open() {
        std::optional<std::expected<void, QString>> done;
        QCoro::connect(showLogAnalysisResultWindow(analyses, QStringLiteral("123456789"),
                                                   [this](qint64 id) { viewers.push_back(id); }, 2),
                       &context, [&done](std::expected<void, QString> r) { done = std::move(r); });
        for (int i = 0; i < 200 && !done; ++i) {
            timers.advance(kLogAnalysisRetryPauseMs);
            QApplication::processEvents();
        }
        return done.value_or(std::unexpected(QStringLiteral("never ended")));
    }

    SteppedHost host;
    FakeUiTimers timers;
    std::shared_ptr<RemoteLogAnalyses> analyses;
    std::vector<qint64> viewers;
    QObject context;
};

// Three openings for the same peer: a new window, the same one again, and a replacement once the
// first no longer answers.
TEST_F(LogAnalysisOpening, OpensReusesAndReplacesTheResultWindow) {
    ASSERT_TRUE(open().has_value());
    // The order matters: title and frame are set and the content is delivered before the window is
    // shown, so it never appears empty.
    EXPECT_EQ(host.names(1), (std::vector<QString>{"create", "set_title", "show_title_bar", "set_frame", "logAnalysisResult.update",
                                                     "show", "focus"}));
    ASSERT_FALSE(host.calls.empty());
    EXPECT_EQ(host.calls.front().argument, R"({"type":"log_analysis_result"})");
    EXPECT_EQ(host.named("set_title").front().argument["title"], "Velto · 로그 분석");
    const auto frame = host.named("set_frame").front().argument;
    EXPECT_EQ(frame["left"], 476);
    EXPECT_EQ(frame["top"], 98);
    EXPECT_EQ(frame["width"], 600);
    EXPECT_EQ(frame["height"], 680);
    const Json payload = host.named("logAnalysisResult.update").front().argument;
    // Compares the serialized text, so the order of the keys counts too.
    EXPECT_EQ(payload.dump(), R"({"peerId":"123456789","result":{},"workflow":true,"ownerWindowId":2,"revision":1234})");
    EXPECT_EQ(analyses->resultWindow(QStringLiteral("123456789")), 1);
    EXPECT_EQ(viewers, (std::vector<qint64>{1}));

    host.calls.clear();
    ASSERT_TRUE(open().has_value());
    // A reused window gets only the new content and is brought forward; its frame is not set
    // again, so it stays where the user left it.
    EXPECT_EQ(host.names(1), (std::vector<QString>{"logAnalysisResult.update", "show", "focus"})) << "reused";
    EXPECT_TRUE(host.created.size() == 1);

    // The window is still remembered for the peer; the opening learns that it is gone only when
    // its calls fail.
    host.failingWindows.insert(1);  // the user closed it
    host.handlers[2] = [](const QString &method, const Json &) { return Json(method == "logAnalysisResult.update"); };
    ASSERT_TRUE(open().has_value());
    EXPECT_EQ(host.created.size(), 2u);
    EXPECT_EQ(analyses->resultWindow(QStringLiteral("123456789")), 2);
    // The third opening first reports the remembered window 1 and then its replacement, 2, which
    // is why 1 stands there three times.
    EXPECT_EQ(viewers, (std::vector<qint64>{1, 1, 1, 2}));
}

TEST_F(LogAnalysisOpening, ANewWindowThatNeverAnswersIsClosedAgain) {
    host.handlers.clear();  // replies null, as a window without a handler yet
    const auto opened = open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), QStringLiteral("결과 창을 열지 못했습니다. 다시 시도해주세요."));
    EXPECT_GE(timers.now(), kLogAnalysisDeliveryMs) << "tried for ten seconds";
    const auto names = host.names(1);
    EXPECT_EQ(names.back(), "close") << "no empty window stays";
    // More than fifty tries show that a null reply is met with short pauses throughout, and not
    // with a single long wait.
    EXPECT_GT(std::count(names.begin(), names.end(), QStringLiteral("logAnalysisResult.update")), 50);
    // The closed window is not remembered, so the next opening creates a new one.
    EXPECT_FALSE(analyses->resultWindow(QStringLiteral("123456789")).has_value());

    host.calls.clear();
    // Now a host command fails, although window 2 would accept the update. The host's own error is
    // passed on instead of the general message, and the window is closed all the same.
    host.failing.insert(QStringLiteral("show_title_bar"));
    host.handlers[2] = [](const QString &, const Json &) { return Json(true); };
    const auto failed = open();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), QStringLiteral("show_title_bar failed"));
    EXPECT_EQ(host.names(2).back(), "close");
}

// Drives the task by hand instead of through open(), because the owner has to go between two
// tries.
TEST_F(LogAnalysisOpening, TheRemoteWindowGoingDuringTheDeliveryEndsIt) {
    host.handlers.clear();
    std::optional<std::expected<void, QString>> done;
    QCoro::connect(showLogAnalysisResultWindow(analyses, QStringLiteral("1"), [](qint64) {}, 2), &context,
                   [&done](std::expected<void, QString> r) { done = std::move(r); });
    timers.advance(kLogAnalysisRetryPauseMs);
    EXPECT_FALSE(done.has_value());
    // Drops the test's share of the owner. The opening can notice this only because it holds no
    // share of its own while it pauses.
    analyses.reset();
    timers.advance(kLogAnalysisRetryPauseMs);
    QApplication::processEvents();
    ASSERT_TRUE(done.has_value());
    ASSERT_FALSE(done->has_value());
    EXPECT_EQ(done->error(), QStringLiteral("결과 창을 열지 못했습니다. 다시 시도해주세요."));
    EXPECT_EQ(host.names(1).back(), "close") << "the new window does not stay open";
}

// The remote window ends while each step of the opening waits on the host: the new window
// is closed again every time, and nothing else is asked.
TEST_F(LogAnalysisOpening, TheOwnersEndDuringAnyStepClosesTheNewWindow) {
    const struct {
        const char *step;
        // It differs from the step only for "get_frame": that call goes to window 2, so the last
        // one seen on the new window is still "show_title_bar".
        const char *lastOnTheWindow;  // the owner's frame is asked of the owner's window
    } steps[] = {{"set_title", "set_title"}, {"show_title_bar", "show_title_bar"}, {"get_frame", "show_title_bar"},
                 {"set_frame", "set_frame"}, {"logAnalysisResult.update", "logAnalysisResult.update"}, {"show", "show"},
                 {"focus", "focus"}};
    for (const auto &[step, lastOnTheWindow] : steps) {
        SCOPED_TRACE(step);
        // The previous round destroyed the owner, so each round needs a new one, which also
        // remembers no window to reuse.
        fresh();
        host.calls.clear();
        // Read before the opening, since this is the number the next created window will get and
        // its handler has to be ready by then.
        const qint64 id = host.nextId;
        host.handlers[id] = [](const QString &method, const Json &) { return Json(method == "logAnalysisResult.update"); };
        // Destroys the owner as the step is called, so the opening finds it gone when the reply
        // comes.
        host.during = [this, step](const QString &name) {
            if (name == QLatin1String(step)) analyses.reset();
        };
        const auto opened = open();
        host.during = nullptr;
        // Even the last step, "focus", counts: an owner that ends there turns the opening into a
        // failure.
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), QStringLiteral("결과 창을 열지 못했습니다. 다시 시도해주세요."));
        const auto names = host.names(id);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back(), "close");
        ASSERT_GE(names.size(), 2u);
        // The close is the last call, so the one before it shows where the opening stopped.
        EXPECT_EQ(names[names.size() - 2], QString::fromLatin1(lastOnTheWindow)) << "no step after the owner's end";
    }
}

// Only a window still starting gets more tries: a reply that is neither true nor the
// null of a missing handler ends the opening at once.
TEST_F(LogAnalysisOpening, ADeliveryAnsweredOtherwiseEndsTheOpeningAtOnce) {
    // False is a real answer, unlike the null of a window that has no handler yet, so waiting
    // longer would not help.
    host.handlers[1] = [](const QString &, const Json &) { return Json(false); };
    const auto opened = open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), QStringLiteral("결과 창을 열지 못했습니다. 다시 시도해주세요."));
    // Exactly one update and no "show": the window closes without having appeared.
    EXPECT_EQ(host.names(1), (std::vector<QString>{"create", "set_title", "show_title_bar", "set_frame", "logAnalysisResult.update",
                                                     "close"}));
    // The clock stays short of the delivery limit, so the end came from the reply and not from
    // running out of time.
    EXPECT_LT(timers.now(), kLogAnalysisDeliveryMs);
}

}  // namespace

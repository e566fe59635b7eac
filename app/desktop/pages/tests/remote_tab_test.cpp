/*
 * Exercises the parts of the remote tab on their own, without starting the main window: fixed
 * texts, the unread badge, the container that retains pages, and the router for log analysis
 * commands. Text functions are checked as plain input and output pairs. The widget tests change
 * state through setters and read visibility, geometry and focus back, pumping posted events where
 * Qt delivers the effect later. The router test hands over a fake controller that records its
 * calls, so both the forwarded commands and the replies can be compared.
 */
#include "app/desktop/pages/remote_log_analyses.h"
#include "app/desktop/pages/remote_tab_content.h"
#include "app/desktop/pages/retained_remote_pages.h"

#include "app/test_support/event_pump.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Stands in for the translator and returns its input, so the expected connection texts are the
// untranslated ones.
QString same(const QString &text) { return text; }

// The tab's fixed texts, with both sides of each edge.
TEST(RemoteTabText, CountdownDurationFingerprintAndConnection) {
    // Minutes are not carried into hours: 3725 s is 62 * 60 + 5, hence "62:05".
    const std::pair<int, const char *> countdowns[] = {
        {3725, "62:05"}, {0, "00:00"}, {59, "00:59"}, {60, "01:00"},
        {-1, "--:--"},  // time left not known: not "00:59"
    };
    for (const auto &[seconds, text] : countdowns) EXPECT_EQ(formatAutoDisconnectCountdown(seconds), text) << seconds;

    // Durations come in milliseconds and are cut, not rounded: 59999 ms still reads 59 seconds.
    // Hours may grow past two digits.
    const qint64 second = 1000;
    const std::pair<qint64, const char *> durations[] = {
        {0, "00:00:00"}, {(3 * 3600 + 4 * 60 + 5) * second, "03:04:05"}, {100 * 3600 * second, "100:00:00"},
        {59 * second + 999, "00:00:59"}, {60 * second, "00:01:00"}};
    for (const auto &[elapsed, text] : durations) EXPECT_EQ(formatConnectionDuration(elapsed), text) << elapsed;

    // Forty characters is the longest single line; a 41st starts the second.
    const QString forty(40, QLatin1Char('a'));
    EXPECT_EQ(fingerprintTooltipText(QString()), "N/A");
    EXPECT_EQ(fingerprintTooltipText(forty), forty) << "40 characters stay on one line";
    EXPECT_EQ(fingerprintTooltipText(forty + "b"), forty + "\nb") << "the 40th character is kept";

    // The first flag selects encrypted, the second direct. An empty stream type leaves out the
    // parentheses, and "Relay" is worded as TCP.
    EXPECT_EQ(getConnectionText(true, false, "Relay", same), "Relayed and encrypted connection (TCP)");
    EXPECT_EQ(getConnectionText(false, true, "", same), "Direct and unencrypted connection");
    EXPECT_EQ(getConnectionText(true, true, "UDP", same), "Direct and encrypted connection (UDP)");
}

TEST(UnreadBadge, ShowsOnlyFromOne) {
    QWidget parent;
    ReactiveInt count{0};
    // The parent is never shown, so isVisible() would be false throughout; isVisibleTo() tells
    // whether the badge itself is hidden.
    auto *badge = new UnreadBadge(&count, UnreadBadge::kDefaultSize, UnreadBadge::kDefaultFontSize, &parent);
    EXPECT_FALSE(badge->isVisibleTo(&parent));
    // No events are pumped here: the badge has to follow the value within setValue().
    count.setValue(3);
    EXPECT_TRUE(badge->isVisibleTo(&parent));
    EXPECT_EQ(badge->text(), "3");
    EXPECT_EQ(badge->size(), QSize(16, 16));
    // A null count is accepted and counts as nothing to show.
    UnreadBadge none(nullptr);
    EXPECT_FALSE(none.isVisibleTo(nullptr));
}

// A page with an input that may ask for the keyboard, and a ticker that follows the
// page's ticker mode.
struct FakePage : QWidget {
    FakePage() {
        auto *layout = new QVBoxLayout(this);
        field = new QLineEdit(this);
        layout->addWidget(field);
    }
    QLineEdit *field;
};

TEST(RetainedRemotePages, KeepsEveryPageAndShowsOnlyTheVisibleOnes) {
    QWidget window;
    window.resize(800, 600);
    auto *view = new RetainedRemotePages(&window);
    view->setGeometry(0, 0, 800, 600);
    // The pages are locals, so the view may reparent them but must not delete them; the QPointer
    // turns null if it does.
    FakePage a, b, c;
    QPointer<FakePage> alive(&a);
    view->setPages({{"a", &a}, {"b", &b}, {"c", &c}});
    view->setSelectedKey(QStringLiteral("b"));
    window.show();
    window.activateWindow();
    drainPosted();

    EXPECT_FALSE(view->isShown("a"));
    EXPECT_TRUE(view->isShown("b"));
    EXPECT_FALSE(view->isShown("c"));
    EXPECT_TRUE(b.isVisible());
    // A page sits in a holder of its own, and the holder is what gets placed, so geometry is read
    // from the parent.
    EXPECT_EQ(b.parentWidget()->geometry(), QRect(0, 0, 800, 600)) << "the selected page fills the view";
    EXPECT_FALSE(a.isVisible());
    // The lookup starts from a widget inside the page, as a ticker would do it.
    ASSERT_NE(RetainedRemotePages::tickerMode(a.field), nullptr);
    EXPECT_FALSE(RetainedRemotePages::tickerMode(a.field)->value()) << "a hidden page's tickers rest";
    EXPECT_TRUE(RetainedRemotePages::tickerMode(b.field)->value());

    a.field->setFocus();
    drainPosted();
    EXPECT_FALSE(a.field->hasFocus()) << "a hidden page takes no keyboard focus";
    b.field->setFocus();
    drainPosted();
    // Where the platform does not activate the window, no widget has focus at all; that is
    // accepted too.
    EXPECT_TRUE(b.field->hasFocus() || QApplication::focusWidget() == nullptr);
    view->setSelectedKey(QStringLiteral("a"));
    EXPECT_FALSE(b.field->hasFocus()) << "the page that goes out of sight gives the focus up";
    EXPECT_TRUE(alive) << "switching keeps the page alive";

    // Split: every page with a rectangle is shown there, whatever is selected.
    view->setSelectedKey(std::nullopt);
    // Two halves with a gap: 396 + 8 + 396 = 800. Page b has no rectangle and so is hidden.
    view->setRectangles({{"a", QRect(0, 0, 396, 600)}, {"c", QRect(404, 0, 396, 600)}});
    EXPECT_TRUE(view->isShown("a"));
    EXPECT_FALSE(view->isShown("b"));
    EXPECT_TRUE(view->isShown("c"));
    EXPECT_EQ(c.parentWidget()->geometry(), QRect(404, 0, 396, 600));

    // A page no longer listed is let go, not deleted, and not shown.
    view->setPages({{"a", &a}, {"c", &c}});
    EXPECT_TRUE(alive);
    EXPECT_FALSE(b.isVisible());
    // A hidden page still has a mode, with value false; a page let go has none.
    EXPECT_EQ(RetainedRemotePages::tickerMode(b.field), nullptr);
    a.setParent(nullptr);
    b.setParent(nullptr);
    c.setParent(nullptr);
}

// The disposed flag lives in the test because the router owns this object and may destroy it on
// dispose().
struct FakeAnalysis : RemoteLogAnalysisController {
    std::vector<std::string> calls;
    bool *disposed;
    explicit FakeAnalysis(bool *flag) : disposed(flag) {}
    void start(int profileId) override { calls.push_back("start " + std::to_string(profileId)); }
    void load(bool retry) override { calls.push_back(retry ? "load retry" : "load"); }
    void refreshHistory() override { calls.push_back("history"); }
    // Not recorded itself, so asking for a snapshot leaves the count unchanged.
    nlohmann::ordered_json snapshot() const override { return {{"finished", false}, {"calls", calls.size()}}; }
    void dispose() override { *disposed = true; }
};

// Only the viewer window of a live analysis drives it; everyone else hears the
// connection has ended.
TEST(RemoteLogAnalyses, AnswersOnlyTheViewerOfALiveAnalysis) {
    RemoteLogAnalyses analyses;
    bool disposed = false;
    auto owned = std::make_unique<FakeAnalysis>(&disposed);
    // Borrowed pointer for reading the calls; it must not be used after dispose() below.
    FakeAnalysis *analysis = owned.get();
    analyses.put("123", std::move(owned));
    analyses.setViewer("123", 5);

    const auto closed = RemoteLogAnalyses::closedConnectionReply();
    EXPECT_EQ(closed.dump(), R"({"loading":false,"running":false,"finished":true,"message":)"
                             R"("원격 연결이 종료되었습니다. 다시 연결한 후 분석을 열어주세요.","profiles":[]})");
    EXPECT_EQ(analyses.handleCommand(R"({"peerId":"123","action":"start","profileId":7})", 6), closed)
        << "a stale result window";
    EXPECT_EQ(analyses.handleCommand(R"({"peerId":"999","action":"reload"})", 5), closed) << "no analysis";
    EXPECT_EQ(analyses.handleCommand("not json", 5), closed);
    // A count of 1 shows that the reply is a snapshot taken after the command ran.
    EXPECT_EQ(analyses.handleCommand(R"({"peerId":"123","action":"start","profileId":7})", 5)["calls"], 1);
    analyses.handleCommand(R"({"peerId":"123","action":"reload"})", 5);
    analyses.handleCommand(R"({"peerId":"123","action":"history"})", 5);
    analyses.handleCommand(R"({"peerId":"123","action":"snapshot"})", 5);
    EXPECT_EQ(analysis->calls, (std::vector<std::string>{"start 7", "load retry", "history"}));

    analyses.dispose("123");
    EXPECT_TRUE(disposed);
    EXPECT_EQ(analyses.handleCommand(R"({"peerId":"123","action":"snapshot"})", 5), closed);
}

}  // namespace

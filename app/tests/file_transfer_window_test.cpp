// The file-transfer window as the host starts it: a tab per peer with its two panes on
// the simulated peer's real folder, copies both ways through the panes' buttons, the
// window's method calls, and what closing stores.
#include "app/common/translation.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/session_window_ui.h"
#include "app/desktop/pages/file_manager_tab_page.h"
#include "app/startup/window_context.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"
#include "platform/core/stand_in.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

const QString kPeer = QStringLiteral("123456789");
const QString kSecondPeer = QStringLiteral("987654321");

void write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class FileTransferWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_files.isValid());
        local = m_files.path() + "/local";
        peer = m_files.path() + "/peer";
        QDir().mkpath(local);
        QDir().mkpath(peer);
    }

    FileManagerTabPage *open(const QString &record, const nlohmann::json &description = nlohmann::json::object()) {
        for (const QString &id : {kPeer, kSecondPeer}) {
            nlohmann::json peerDescription{{"folder", peer.toStdString()}, {"version", "1.4.0"}};
            peerDescription.update(description);
            core::control::addSimulatedPeer(id.toStdString(), peerDescription);
        }
        const StartedWindow started = harness.start({"multi_window", "0", record});
        if (!started.root) return nullptr;
        return dynamic_cast<FileManagerTabPage *>(started.root->findChild<QWidget *>("DesktopFileTransferScreen"));
    }
    Json call(const char *method, Json argument) {
        const auto answer = await(harness.binding().invokeWindowMethod(0, method, std::move(argument)));
        EXPECT_TRUE(answer.has_value()) << method;
        return answer ? answer->value : Json();
    }
    static bool showing(FileManagerView *pane, const QString &path) { return pane->controller().directory().value().path == path; }
    static int rowOf(FileManagerView *pane, const QString &name) {
        const auto &rows = pane->listedEntries();
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows[i].name == name) return static_cast<int>(i);
        return -1;
    }
    // Opens a folder in the pane the way a user types it into the path field.
    static bool go(FileManagerView *pane, const QString &path) {
        auto opened = pane->controller().openDirectory(path);
        Q_UNUSED(opened);
        return pumpUntil([&] { return showing(pane, path); });
    }

    QTemporaryDir m_files;
    QString local, peer;
    StartupHarness harness;
};

}  // namespace

// A folder with an empty sub-folder arrives byte for byte by Send and by Receive, through
// the panes' rows and transfer buttons; the jobs show in the page's list.
TEST_F(FileTransferWindow, SendAndReceiveThroughThePanes) {
    write(local + "/tree/a.txt", "alpha");
    QDir().mkpath(local + "/tree/empty");
    write(peer + "/back/b.txt", "beta");
    QDir().mkpath(peer + "/back/e");
    QDir().mkpath(peer + "/in");
    FileManagerTabPage *screen = open(R"({"type":2,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    FileManagerPage *page = screen->pageOf(kPeer);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return showing(page->remoteView(), peer); })) << "the peer's folder is its home";
    ASSERT_TRUE(go(page->localView(), local));
    ASSERT_TRUE(go(page->remoteView(), peer + "/in"));

    const int tree = rowOf(page->localView(), "tree");
    ASSERT_GE(tree, 0);
    EXPECT_FALSE(page->localView()->transferButton()->isEnabled()) << "nothing selected";
    page->localView()->clickRow(tree);
    ASSERT_TRUE(page->localView()->transferButton()->isEnabled());
    page->localView()->transferButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return read(peer + "/in/tree/a.txt") == "alpha" && QFileInfo(peer + "/in/tree/empty").isDir(); }));

    ASSERT_TRUE(go(page->remoteView(), peer));
    ASSERT_TRUE(go(page->localView(), local));
    const int back = rowOf(page->remoteView(), "back");
    ASSERT_GE(back, 0);
    page->remoteView()->clickRow(back);
    page->remoteView()->transferButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return read(local + "/back/b.txt") == "beta" && QFileInfo(local + "/back/e").isDir(); }));
    ASSERT_TRUE(pumpUntil([&] { return page->jobList()->findChildren<QWidget *>("jobCard").size() == 2; }));
    ASSERT_TRUE(pumpUntil([&] {
        return std::ranges::all_of(page->fileModel().jobController().jobTable().value(),
                                   [](const JobProgress &job) { return job.state == JobState::done; });
    }));
}

// A second "new_file_transfer" for a peer adds no tab and logs no password; a new peer adds
// one; "onDestroy" closes each session once, and closing stores the panes' folders.
TEST_F(FileTransferWindow, AnswersItsMethodsAndStoresThePanesOnClose) {
    QDir().mkpath(local + "/docs");
    FileManagerTabPage *screen = open(R"({"type":2,"id":"123456789","password":"s3cret-pw"})");
    ASSERT_NE(screen, nullptr);
    FileManagerPage *page = screen->pageOf(kPeer);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return showing(page->remoteView(), peer); }));

    EXPECT_TRUE(call("new_file_transfer", Json(R"({"id":"123456789","password":"s3cret-pw","initialLocalDir":")" +
                                                (local + "/docs").toStdString() + R"("})"))
                    .is_null());
    EXPECT_EQ(screen->controller().length(), 1) << "the peer's tab is reused";
    ASSERT_TRUE(pumpUntil([&] { return showing(page->localView(), local + "/docs"); }));

    EXPECT_TRUE(call("new_file_transfer", R"({"id":"987654321","password":"s3cret-pw"})").is_null());
    EXPECT_EQ(screen->controller().length(), 2);
    ASSERT_NE(screen->pageOf(kSecondPeer), nullptr);
    EXPECT_TRUE(call("some_other_method", "").is_null());

    const std::string firstSession = page->ffi()->sessionId().toString(QUuid::WithoutBraces).toStdString();
    auto toggled = page->remoteView()->controller().toggleShowHidden();
    ASSERT_TRUE(pumpUntil([&] { return page->remoteView()->controller().options().value().showHidden; }));
    call("onDestroy", "");
    EXPECT_EQ(screen->controller().length(), 0);
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_close").size() == 2; }));
    drainPosted();
    EXPECT_EQ(journalCalls("session_close").size(), 2u) << "each session closes once";

    std::map<std::string, std::string> stored;
    for (const auto &c : journalCalls("session_peer_option"))
        if (c.args.at(0) == firstSession) stored[c.args.at(1).get<std::string>()] = c.args.at(2).get<std::string>();
    EXPECT_FALSE(stored["local_dir"].empty());
    EXPECT_NE(stored["local_dir"], (local + "/docs").toStdString()) << "the folder shown before the request is kept";
    EXPECT_EQ(stored["remote_dir"], peer.toStdString());
    EXPECT_EQ(stored["remote_show_hidden"], "Y");

    EXPECT_TRUE(harness.log().has("[FileTransfer] call new_file_transfer with args  from window"));
    for (const QString &line : harness.log().lines()) EXPECT_FALSE(line.contains("s3cret-pw")) << line.toStdString();
}

// The pane: a click never selects a drive and a double click opens it; typed letters
// jump to entries; the list shows "No transfers in progress" until a job comes.
TEST_F(FileTransferWindow, PaneSelectsJumpsAndNeverSelectsADrive) {
    for (const char *name : {"apple", "abacus", "banana"}) write(peer + "/" + name, "x");
    FileManagerTabPage *screen = open(R"({"type":2,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    FileManagerPage *page = screen->pageOf(kPeer);
    ASSERT_TRUE(pumpUntil([&] { return showing(page->remoteView(), peer); }));
    EXPECT_EQ(page->jobList()->findChildren<QWidget *>("noTransfers").size(), 1);
    FileManagerView *pane = page->remoteView();
    const auto selected = [&] {
        const auto &items = pane->controller().selectedItems().entries();
        return items.isEmpty() ? QString() : items.front().name;
    };
    pane->typeCharacter('a');
    EXPECT_EQ(selected(), "abacus");
    pane->typeCharacter('p');
    EXPECT_EQ(selected(), "apple") << "\"ap\" within the time";
    pane->typeCharacter('b');
    EXPECT_EQ(selected(), "") << "no entry starts with \"apb\"";

    // A drive row: the drive list of a Windows side.
    FileDirectory drives{0, "/", {Entry{Entry::kDrive, 0, "C:", "/C:", 0}}};
    pane->controller().directory().setValue(drives);
    pane->clickRow(0);
    EXPECT_TRUE(pane->controller().selectedItems().entries().isEmpty()) << "a drive is never selected";
    EXPECT_FALSE(pane->deleteButton()->isEnabled());
    pane->clickRow(0);
    ASSERT_TRUE(pumpUntil([&] {
        const auto reads = journalCalls("session_read_remote_dir");
        return !reads.empty() && reads.back().args.at(1) == "/C:";
    })) << "a double click opens the drive";
}

// The pane follows the window's width: the columns and their minimum scale with it, and a
// header divider moves width between its two columns but never down to the minimum. The
// title shows the side's platform picture; after a folder change the breadcrumb's end comes
// into view, and the wheel scrolls it sideways by a quarter of its turn.
TEST_F(FileTransferWindow, PaneScalesItsColumnsShowsThePlatformAndScrollsTheBreadcrumb) {
    const QString deep = local + "/a-rather-long-folder-name/another-long-folder-name/and-a-third-long-one/last";
    QDir().mkpath(deep);
    FileManagerTabPage *screen = open(R"({"type":2,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    FileManagerPage *page = screen->pageOf(kPeer);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return showing(page->remoteView(), peer); })) << "both sides ready";
    FileManagerView *pane = page->localView();
    QHeaderView *header = pane->list()->horizontalHeader();
    QWidget *top = pane->window();
    top->resize(1000, 700);
    ASSERT_TRUE(pumpUntil([&] { return std::abs(pane->columnWidths()[0] - 115) < 1e-6; })) << "a share of 0.115 of the width";
    EXPECT_NEAR(pane->minColumnWidth(), 115.0 / 3, 1e-6);

    struct Drag {
        int divider;
        int to;  // the header section's new width, as a pointer drag makes it
        std::array<double, 3> widths;
        const char *why;
    };
    const Drag drags[] = {
        {0, 135, {135, 95, 115}, "Name takes what Modified gives"},
        {1, 155, {135, 155, 55}, "Modified takes from Size"},
        {1, 175, {135, 155, 55}, "Size would fall to the minimum: ignored"},
        {0, 10, {135, 155, 55}, "Name would fall below the minimum: ignored"},
    };
    for (const Drag &drag : drags) {
        SCOPED_TRACE(drag.why);
        header->resizeSection(drag.divider, drag.to);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(pane->columnWidths()[static_cast<std::size_t>(i)], drag.widths[static_cast<std::size_t>(i)], 1e-6);
        ASSERT_TRUE(pumpUntil([&] { return header->sectionSize(0) == 135 && header->sectionSize(1) == std::lround(drag.widths[1]); }))
            << "the header shows the pane's widths";
    }
    top->resize(2000, 700);
    ASSERT_TRUE(pumpUntil([&] { return std::abs(pane->columnWidths()[0] - 270) < 1e-6; }));
    EXPECT_NEAR(pane->columnWidths()[1], 310, 1e-6);
    EXPECT_NEAR(pane->columnWidths()[2], 110, 1e-6);
    EXPECT_NEAR(pane->minColumnWidth(), 230.0 / 3, 1e-6) << "the minimum scales by the same factor";

    ASSERT_TRUE(pumpUntil([&] { return pane->platformBox()->findChild<QWidget *>("platformImage") != nullptr; }));
    EXPECT_TRUE(pane->platformBox()->findChild<QWidget *>("platformImage")->toolTip().contains("Mac OS"));

    top->resize(900, 700);
    ASSERT_TRUE(go(pane, deep));
    // The breadcrumb is made anew with each listing of the folder.
    const auto crumbBar = [&] {
        auto *crumbs = qobject_cast<QScrollArea *>(pane->breadcrumb());
        return crumbs ? crumbs->horizontalScrollBar() : nullptr;
    };
    ASSERT_TRUE(pumpUntil([&] {
        QScrollBar *bar = crumbBar();
        return bar && bar->maximum() > 60 && bar->value() == bar->maximum();
    })) << "the end of the path in view";
    drainPosted();
    auto *crumbs = qobject_cast<QScrollArea *>(pane->breadcrumb());
    ASSERT_NE(crumbs, nullptr);
    QScrollBar *bar = crumbs->horizontalScrollBar();
    const int end = bar->value();
    const auto wheel = [&](int dy) {
        QWheelEvent event(QPointF(10, 10), crumbs->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, dy), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(crumbs->viewport(), &event);
    };
    wheel(120);
    EXPECT_EQ(bar->value(), end - 30) << "a notch away from the user scrolls towards the start";
    wheel(-120);
    EXPECT_EQ(bar->value(), end);
}

// A Windows peer's drives in the breadcrumb's menu: the remote pane shows "Waiting" over its
// own tab while they load, then the menu lists drive C:. A session's dialogs cover only their
// tab. Closing the tab while the drives load ends the wait without effect.
TEST_F(FileTransferWindow, DriveMenuWaitsInItsTabAndDialogsCoverOnlyTheirTab) {
    FileManagerTabPage *screen = open(R"({"type":2,"id":"123456789"})", {{"platform", "Windows"}});
    ASSERT_NE(screen, nullptr);
    FileManagerPage *page = screen->pageOf(kPeer);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(call("new_file_transfer", R"({"id":"987654321"})").is_null());
    FileManagerPage *second = screen->pageOf(kSecondPeer);
    ASSERT_NE(second, nullptr);
    for (FileManagerPage *p : {page, second})
        ASSERT_TRUE(pumpUntil([&] { return !p->remoteView()->controller().directory().value().path.isEmpty() && p->overlay()->entries().isEmpty(); }))
            << "connected, its loading box gone";
    OverlayDialogManager *dialogs = overlayDialogs(*page->ffi());
    ASSERT_NE(dialogs, nullptr);

    auto shown = page->remoteView()->showBreadcrumbMenu();
    ASSERT_EQ(dialogs->tags().size(), 1) << "\"Waiting\" while the drives load";
    EXPECT_EQ(page->overlay()->entries().size(), 1) << "over this tab";
    EXPECT_TRUE(second->overlay()->entries().isEmpty()) << "not over the other tab";
    ASSERT_TRUE(finish(std::move(shown)));
    EXPECT_TRUE(dialogs->tags().isEmpty());
    auto *menu = page->remoteView()->findChild<QMenu *>("breadcrumbDropMenu");
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction *action : menu->actions())
        if (!action->isSeparator()) entries << action->text();
    EXPECT_EQ(entries, QStringList({translate(QStringLiteral("This PC")), QStringLiteral("C:")}));
    menu->close();

    QToolButton *create = nullptr;
    for (auto *button : second->localView()->findChildren<QToolButton *>())
        if (button->toolTip() == translate(QStringLiteral("Create Folder"))) create = button;
    ASSERT_NE(create, nullptr);
    create->click();
    ASSERT_EQ(second->overlay()->entries().size(), 1) << "the Create Folder dialog covers its tab";
    EXPECT_TRUE(page->overlay()->entries().isEmpty());

    auto waiting = second->remoteView()->showBreadcrumbMenu();
    screen->controller().closeBy(kSecondPeer);
    EXPECT_TRUE(finish(std::move(waiting))) << "the closed session ends the wait";
    drainPosted();
    EXPECT_EQ(screen->controller().length(), 1);
}

TEST(TimeoutStringBuffer, JoinsKeysWithinOneAndAHalfSeconds) {
    qint64 now = 0;
    TimeoutStringBuffer buffer([&now] { return now; });
    EXPECT_EQ(buffer.input('A'), ListSearchAction::search);
    EXPECT_EQ(buffer.text(), "a");
    now = 1000;
    EXPECT_EQ(buffer.input('b'), ListSearchAction::search);
    EXPECT_EQ(buffer.text(), "ab") << "within 1500 ms";
    now = 2600;
    EXPECT_EQ(buffer.input('b'), ListSearchAction::search);
    EXPECT_EQ(buffer.text(), "b") << "1600 ms later a new text";
    now = 2700;
    EXPECT_EQ(buffer.input('b'), ListSearchAction::next) << "the same letter again moves on";
    EXPECT_EQ(buffer.text(), "b");
}

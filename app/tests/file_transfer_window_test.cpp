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
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>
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
    static QToolButton *toolButton(QWidget *pane, const QString &tooltip) {
        for (auto *button : pane->findChildren<QToolButton *>())
            if (button->toolTip() == translate(tooltip)) return button;
        return nullptr;
    }
    // Whether a label anywhere in the application shows a text that contains `part`:
    // dialogs may go to the window's overlay once their page is gone.
    static bool labelShows(const QString &part) {
        for (QWidget *widget : QApplication::allWidgets())
            if (auto *label = qobject_cast<QLabel *>(widget); label && label->text().contains(part)) return true;
        return false;
    }
    static std::string sessionOf(FileManagerPage *page) { return page->ffi()->sessionId().toString(QUuid::WithoutBraces).toStdString(); }
    static void emitSessionEvent(FileManagerPage *page, const Json &event) {
        core::control::emitSession(sessionOf(page), nlohmann::json::array({0, event.dump()}));
    }
    // The first peer's page, once its remote pane shows the peer's home and no box covers it.
    FileManagerPage *openPage() {
        FileManagerTabPage *screen = open(R"({"type":2,"id":"123456789"})");
        FileManagerPage *page = screen ? screen->pageOf(kPeer) : nullptr;
        const bool ready = page && pumpUntil([&] { return showing(page->remoteView(), peer) && page->overlay()->entries().isEmpty(); });
        return ready ? page : nullptr;
    }
    // Types a folder into the pane's path field and presses Enter.
    static void enterPath(FileManagerView *pane, const QString &path) {
        pane->setLocationStatus(LocationStatus::pathLocation);
        drainPosted();  // the location box made anew
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // and the field of an earlier one gone
        auto *field = pane->findChild<QLineEdit *>("pathField");
        ASSERT_NE(field, nullptr);
        field->setText(path);
        QTest::keyClick(field, Qt::Key_Return);
    }
    // The breadcrumb's item that shows `text`.
    static QToolButton *crumb(FileManagerView *pane, const QString &text) {
        for (auto *button : pane->breadcrumb()->findChildren<QToolButton *>())
            if (button->text() == text) return button;
        return nullptr;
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

// Refresh reloads the folder a pane shows: after a Send into the peer's home (read as the
// home, without naming it), and after a double click on a file, which opens nothing.
TEST_F(FileTransferWindow, RefreshReloadsTheFolderShownAfterASendIntoHomeAndAFailedOpen) {
    write(local + "/new.txt", "new");
    write(peer + "/file.txt", "peer's");
    FileManagerPage *page = openPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(go(page->localView(), local));
    page->localView()->clickRow(rowOf(page->localView(), "new.txt"));
    page->localView()->transferButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return rowOf(page->remoteView(), "new.txt") >= 0; })) << "the home shows the file sent into it";
    EXPECT_TRUE(showing(page->remoteView(), peer));
    EXPECT_EQ(read(peer + "/new.txt"), "new");

    struct Side {
        FileManagerView *pane;
        QString folder;
        const char *file;
    };
    for (const Side &side : {Side{page->remoteView(), peer, "file.txt"}, Side{page->localView(), local, "new.txt"}}) {
        SCOPED_TRACE(side.file);
        const int row = rowOf(side.pane, side.file);
        ASSERT_GE(row, 0);
        side.pane->clickRow(row);
        side.pane->clickRow(row);  // a double click opens the file's path, which lists nothing
        write(side.folder + "/later-" + side.file, "later");
        QToolButton *refresh = toolButton(side.pane, QStringLiteral("Refresh File"));
        ASSERT_NE(refresh, nullptr);
        refresh->click();
        ASSERT_TRUE(pumpUntil([&] { return rowOf(side.pane, QStringLiteral("later-") + side.file) >= 0; })) << "the folder shown, reloaded";
        EXPECT_TRUE(showing(side.pane, side.folder));
    }
    EXPECT_FALSE(harness.log().has("Failed to openDirectory " + peer + ":")) << "no read of the folder shown fails";
}

// Closing the tabs ends a removal under way: the question the close dismissed is no "no"
// that moves on to the next file, now over the whole window, nor does anything get removed.
TEST_F(FileTransferWindow, ClosingTheTabsEndsTheRemovalUnderWay) {
    write(peer + "/gone/a", "1");
    write(peer + "/gone/b", "2");
    FileManagerPage *page = openPage();
    ASSERT_NE(page, nullptr);
    const std::string session = page->ffi()->sessionId().toString(QUuid::WithoutBraces).toStdString();
    page->remoteView()->clickRow(rowOf(page->remoteView(), "gone"));
    page->remoteView()->deleteButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return labelShows("(1/2)"); })) << "the first file's question";

    call("onDestroy", "");  // the window's tabs go, and with them the page's overlay
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto &c : journalCalls("session_close"))
            if (c.args.at(0) == session) return true;
        return false;
    }));
    drainPosted();
    EXPECT_FALSE(labelShows("(1/2)"));
    EXPECT_FALSE(labelShows("(2/2)")) << "no question about the next file";
    EXPECT_TRUE(journalCalls("session_remove_file").empty());
    EXPECT_TRUE(QFileInfo::exists(peer + "/gone/b"));
}

// An overwrite question open while a folder removal starts stays open: the removal's
// loading box closes alone, and the question is answered only by the user.
TEST_F(FileTransferWindow, AFolderRemovalLeavesAnOpenOverwriteQuestionOpen) {
    write(peer + "/gone/a", "1");
    FileManagerPage *page = openPage();
    ASSERT_NE(page, nullptr);
    emitSessionEvent(page, {{"name", "override_file_confirm"}, {"id", "77"}, {"file_num", "0"}, {"read_path", "/x/exists.txt"},
                            {"is_upload", "true"}, {"is_identical", "false"}});
    const QString question = translate(QStringLiteral("This file exists, skip or overwrite this file?"));
    ASSERT_TRUE(pumpUntil([&] { return labelShows(question); })) << "the overwrite question";

    page->remoteView()->clickRow(rowOf(page->remoteView(), "gone"));
    page->remoteView()->deleteButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return labelShows(peer + "/gone/a"); }))
        << "the removal asks about the folder's file";
    drainPosted();
    EXPECT_TRUE(labelShows(question)) << "the question is still open";
    EXPECT_TRUE(journalCalls("session_set_confirm_override_file").empty()) << "nobody answered it";
    EXPECT_EQ(page->overlay()->entries().size(), 2) << "the question and the removal's, the loading box gone";
}

// A job's progress changes its own card in place: every card stays the widget it was, and
// a Delete takes out its card alone.
TEST_F(FileTransferWindow, AJobsProgressChangesOnlyItsCard) {
    FileManagerPage *page = openPage();
    ASSERT_NE(page, nullptr);
    JobController &jobs = page->fileModel().jobController();
    std::vector<int> ids;
    for (const char *name : {"a", "b", "c"})
        ids.push_back(jobs.addTransferJob(Entry{Entry::kFile, 0, name, QStringLiteral("/src/") + name, 1000}, false));
    // In the list's order.
    const auto cards = [&] {
        QList<QWidget *> out;
        QLayout *rows = qobject_cast<QScrollArea *>(page->jobList())->widget()->layout();
        for (int i = 0; i < rows->count(); ++i)
            if (QWidget *w = rows->itemAt(i)->widget(); w && w->objectName() == "jobCard") out << w;
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return cards().size() == 3; }));
    EXPECT_TRUE(page->jobList()->findChildren<QWidget *>("noTransfers").isEmpty());
    std::vector<QPointer<QWidget>> before;
    for (QWidget *card : cards()) before.emplace_back(card);
    jobs.tryUpdateJobProgress({{"id", std::to_string(ids[1])}, {"file_num", "0"}, {"speed", "1.0"}, {"finished_size", "500"}});
    const auto progressOf = [&](int at) {
        auto *bar = cards().size() == 3 ? cards()[at]->findChild<QProgressBar *>("jobProgress") : nullptr;
        return bar ? bar->value() : -1;
    };
    ASSERT_TRUE(pumpUntil([&] { return progressOf(1) == 50; })) << "the changed card shows its progress";
    drainPosted();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cards()[i], before[static_cast<std::size_t>(i)].data()) << i;
    EXPECT_TRUE(cards()[1]->findChild<QWidget *>("jobStatus")->accessibleName().contains("500.00 B")) << "its status line";

    // Its Delete takes the job out and cancels it; the others keep their cards.
    auto *remove = cards()[0]->findChild<QToolButton *>("deleteJob");
    ASSERT_NE(remove, nullptr);
    remove->click();
    ASSERT_TRUE(pumpUntil([&] { return cards().size() == 2 && journalCalls("session_cancel_job").size() == 1; }));
    EXPECT_EQ(cards()[1], before[2].data());
    EXPECT_EQ(jobs.getJob(ids[0]), -1);
}

// What the user types stays over a refresh: the path being typed, and the focus of the
// search field. A Shift+click range tells the selection's listeners once.
TEST_F(FileTransferWindow, TypingAndSelectingSurviveARefresh) {
    for (const char *name : {"a1", "a2", "a3", "a4"}) write(peer + "/" + name, "x");
    FileManagerPage *page = openPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return rowOf(page->remoteView(), "a4") >= 0; }));
    FileManagerView *pane = page->remoteView();
    pane->window()->show();
    int told = 0;
    QObject::connect(&pane->controller().selectedItems().items(), &ReactiveBase::changed, [&told] { ++told; });
    pane->clickRow(0);
    told = 0;
    pane->clickRow(3, Qt::ShiftModifier);
    EXPECT_EQ(pane->controller().selectedItems().entries().size(), 4);
    EXPECT_EQ(told, 1) << "the range told once";

    pane->setLocationStatus(LocationStatus::pathLocation);
    ASSERT_TRUE(pumpUntil([&] { return pane->findChild<QLineEdit *>("pathField") != nullptr; }));
    auto *field = pane->findChild<QLineEdit *>("pathField");
    field->setText(peer + "/half-typ");
    write(peer + "/a5", "x");
    auto refreshed = pane->controller().refresh();
    Q_UNUSED(refreshed);
    ASSERT_TRUE(pumpUntil([&] { return rowOf(pane, "a5") >= 0; }));
    drainPosted();
    ASSERT_NE(pane->findChild<QLineEdit *>("pathField"), nullptr);
    EXPECT_EQ(pane->findChild<QLineEdit *>("pathField")->text(), peer + "/half-typ");
}

// A folder dropped as "/a/b/" is named "b", and the overwrite question's Skip shows its picture.
TEST_F(FileTransferWindow, ADroppedFolderKeepsItsNameAndSkipShowsItsPicture) {
    write(local + "/drop/inner.txt", "in");
    const auto entries = droppedEntries({local + "/drop/"});
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1);
    EXPECT_EQ(entries->front().name, "drop");

    FileManagerPage *page = openPage();
    ASSERT_NE(page, nullptr);
    page->handleDragDone({local + "/drop/"}, true);
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_send_files").size() == 1; }));
    EXPECT_EQ(journalCalls("session_send_files")[0].args.at(2), (local + "/drop").toStdString());
    EXPECT_EQ(journalCalls("session_send_files")[0].args.at(3), (peer + "/drop").toStdString());

    emitSessionEvent(page, {{"name", "override_file_confirm"}, {"id", "5"}, {"file_num", "0"}, {"read_path", "/x/y"},
                            {"is_upload", "true"}, {"is_identical", "false"}});
    QPushButton *skip = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (auto *button : page->findChildren<QPushButton *>())
            if (button->text().contains(translate(QStringLiteral("Skip")))) skip = button;
        return skip != nullptr;
    }));
    EXPECT_FALSE(skip->icon().isNull());
}

// A peer slower than the user's second click: the folder opened twice while its read still
// waits (a double click again, Enter twice, a breadcrumb item twice, Home twice) shows once
// the peer answers, and so does a folder opened after Home whose answer comes first, without
// becoming the home. A tab closed during the wait asks the peer nothing more for its
// session, not even the refresh asked for while the folder loaded.
TEST_F(FileTransferWindow, AFolderOpenedAgainWhileThePeerIsSlowShowsItsAnswer) {
    QDir().mkpath(peer + "/sub/inner");
    FileManagerTabPage *screen = open(R"({"type":2,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    FileManagerPage *page = screen->pageOf(kPeer);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return showing(page->remoteView(), peer) && page->overlay()->entries().isEmpty(); }));
    FileManagerView *pane = page->remoteView();
    const std::string session = sessionOf(page);
    // Folders under the peer's; "" is the home, which its read does not name.
    const auto folder = [&](const QString &relative) { return relative.isEmpty() ? peer : peer + "/" + relative; };
    const auto click = [&](const QString &tooltip) {
        QToolButton *button = toolButton(pane, tooltip);
        ASSERT_NE(button, nullptr) << tooltip.toStdString();
        button->click();
    };

    struct Case {
        const char *what;
        QString from;  // the folder shown first
        std::function<void()> act;
        QStringList answers;  // the reads the peer answers, in this order, as asked ("" the home's)
        QString shows;
        bool closesTab = false;
    };
    const Case cases[] = {
        {"a folder double-clicked, then clicked a third time", "",
         [&] {
             const int row = rowOf(pane, "sub");
             ASSERT_GE(row, 0);
             for (int i = 0; i < 3; ++i) pane->clickRow(row);  // the third click is a double click again
         },
         {peer + "/sub", peer + "/sub"}, "sub"},
        {"Enter twice in the path field", "",
         [&] {
             enterPath(pane, peer + "/sub");
             QTest::keyClick(pane->findChild<QLineEdit *>("pathField"), Qt::Key_Return);
         },
         {peer + "/sub", peer + "/sub"}, "sub"},
        {"a breadcrumb item clicked twice", "sub/inner",
         [&] {
             QToolButton *item = crumb(pane, "sub");
             ASSERT_NE(item, nullptr);
             item->click();
             item->click();
         },
         {peer + "/sub", peer + "/sub"}, "sub"},
        {"Home clicked twice", "sub",
         [&] {
             click("Home");
             click("Home");
         },
         {"", ""}, ""},
        {"a folder opened after Home, answered before the home", "sub",
         [&] {
             click("Home");
             enterPath(pane, peer + "/sub/inner");
         },
         {peer + "/sub/inner", ""}, "sub/inner"},
        // Last: it ends the page.
        {"the tab closed while the folder and a refresh wait", "",
         [&] {
             enterPath(pane, peer + "/sub");
             click("Refresh File");
         },
         {peer + "/sub"}, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        core::control::holdPeerReads(session, false);
        ASSERT_TRUE(go(pane, folder(c.from)));
        pane->setLocationStatus(LocationStatus::bread);
        drainPosted();
        core::control::holdPeerReads(session);
        c.act();
        ASSERT_TRUE(pumpUntil([&] { return core::control::heldPeerReads(session).size() == static_cast<std::size_t>(c.answers.size()); }));
        const std::size_t closedAt = core::control::journal().size();
        if (c.closesTab) {
            screen->controller().closeBy(kPeer);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the page goes, and its close starts
        }
        for (const QString &answer : c.answers) {
            ASSERT_TRUE(core::control::releasePeerRead(session, answer.toStdString())) << answer.toStdString();
            drainPosted();
        }
        if (c.closesTab) {
            ASSERT_TRUE(pumpUntil([&] {
                for (const auto &call : journalCalls("session_close", closedAt))
                    if (call.args.at(0) == session) return true;
                return false;
            }));
            drainPosted();
            for (const auto &read : journalCalls("session_read_remote_dir", closedAt))
                EXPECT_NE(read.args.at(0), session) << "a read for the closing session: " << read.args.dump();
            continue;
        }
        ASSERT_TRUE(pumpUntil([&] { return showing(pane, folder(c.shows)); }));
        ASSERT_TRUE(pumpUntil([&] { return pane->controller().homePath() == peer; })) << "the peer's home stays its home";
        drainPosted();
        EXPECT_TRUE(showing(pane, folder(c.shows))) << "no older answer replaces it";
    }
}

// A listing that names an entry twice: Select All takes it once, so taking it out of the
// selection unselects every row of it, and Send and Delete have nothing left to act on.
TEST_F(FileTransferWindow, AnEntryListedTwiceLeavesTheSelectionWithOneClick) {
    QDir().mkpath(peer + "/twice");
    FileManagerPage *page = openPage();
    ASSERT_NE(page, nullptr);
    FileManagerView *pane = page->remoteView();
    const std::string session = sessionOf(page);
    core::control::holdPeerReads(session);
    enterPath(pane, peer + "/twice");
    ASSERT_TRUE(pumpUntil([&] { return core::control::heldPeerReads(session).size() == 1; }));
    const Json entry{{"entry_type", 4}, {"modified_time", 0}, {"name", "same.txt"}, {"size", 3}};
    const Json listing{{"id", 0}, {"path", (peer + "/twice").toStdString()}, {"entries", Json::array({entry, entry})}};
    emitSessionEvent(page, {{"name", "file_dir"}, {"value", listing.dump()}, {"is_local", "false"}});
    ASSERT_TRUE(pumpUntil([&] { return showing(pane, peer + "/twice") && pane->listedEntries().size() == 2; }));

    QToolButton *more = toolButton(pane, QStringLiteral("More"));
    ASSERT_NE(more, nullptr);
    emit more->pressed();
    QAction *selectAll = nullptr;
    for (auto *menu : pane->findChildren<QMenu *>())
        for (QAction *action : menu->actions())
            if (action->text() == translate(QStringLiteral("Select All"))) selectAll = action;
    ASSERT_NE(selectAll, nullptr);
    selectAll->trigger();
    ASSERT_TRUE(pane->transferButton()->isEnabled());

    pane->clickRow(1, Qt::ControlModifier);
    EXPECT_TRUE(pane->controller().selectedItems().entries().isEmpty());
    EXPECT_FALSE(pane->controller().selectedItems().contains(pane->listedEntries()[0])) << "neither row paints selected";
    EXPECT_FALSE(pane->transferButton()->isEnabled());
    EXPECT_FALSE(pane->deleteButton()->isEnabled());
}

// A job of an earlier session reloaded again is listed and handed to the core once; one
// that differs in its destination, its file number or its hidden files is another job.
TEST_F(FileTransferWindow, AReloadedJobIsListedOnceOnlyWhenItIsTheSameJob) {
    FileManagerPage *page = openPage();
    ASSERT_NE(page, nullptr);
    const auto cards = [&] { return page->jobList()->findChildren<QWidget *>("jobCard").size(); };
    struct Case {
        const char *what;
        const char *member;
        Json value;  // of the second reload; null: the same record again
        bool another;
    };
    const Case cases[] = {
        {"the same job again", "", nullptr, false},
        {"another destination", "to", "/elsewhere/job", true},
        {"another file number", "file_num", 3, true},
        {"hidden files too", "show_hidden", true, true},
    };
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++row;
        Json job{{"remote", (peer + "/job" + QString::number(row)).toStdString()}, {"to", (local + "/job").toStdString()},
                 {"show_hidden", false}, {"file_num", 1}, {"is_remote", true}};
        const auto before = cards();
        const std::size_t added = journalCalls("session_add_job").size();
        emitSessionEvent(page, {{"name", "load_last_job"}, {"value", job.dump()}});
        ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_add_job").size() == added + 1 && cards() == before + 1; }));
        if (!c.value.is_null()) job[c.member] = c.value;
        emitSessionEvent(page, {{"name", "load_last_job"}, {"value", job.dump()}});
        if (c.another) {
            ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_add_job").size() == added + 2 && cards() == before + 2; }));
            EXPECT_EQ(journalCalls("session_add_job").back().args.at(3), job["to"]) << "handed to the core with its destination";
        } else {
            ASSERT_TRUE(pumpUntil([&] { return harness.log().has("load last job: already listed"); }));
            drainPosted();
            EXPECT_EQ(journalCalls("session_add_job").size(), added + 1);
            EXPECT_EQ(cards(), before + 1);
        }
    }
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

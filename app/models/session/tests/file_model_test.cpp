/*
 * Drives a session's file side from request to result against a simulated peer whose files lie in
 * a temporary folder. The fixture builds a session whose file model gets scripted dialogs, and
 * waits until both sides show a folder, so a test starts from real listings. Requests are
 * coroutines: a test starts one, then turns the event loop and the window's timers by hand until
 * the disk, the job table or the journal of core calls shows the outcome. The dialogs and the test
 * share one script, so answers can be changed between two questions and the questions counted
 * afterwards. Some tests send the core's events themselves, to control the order and the content
 * of what the model hears.
 */
#include "app/models/session/file_model.h"
#include "app/models/session/tests/session_fixture.h"
#include "app/test_support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using Json = nlohmann::json;

// Answers every dialog as the test set it, and keeps what was asked.
class ScriptedFileDialogs : public FileDialogs {
public:
    // Held by shared pointer both in the fixture and in each dialogs object, so the record
    // outlives a session that is closed or destroyed in mid-test.
    struct Script {
        std::vector<QString> titles;
        std::vector<QString> contents;
        std::vector<Answer> answers;  // in order; the last one repeats
        int loadings = 0;
        int dismissals = 0;
        std::vector<QString> dismissedTags;
        std::function<void()> cancelLoading;
    };
    explicit ScriptedFileDialogs(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    QCoro::Task<Answer> showFileConfirmDialog(QString title, QString content, bool) override { co_return next(title, content); }
    QCoro::Task<Answer> showRemoveDialog(QString title, QString content, bool) override { co_return next(title, content); }
    // Renaming is not scripted: the empty optional gives back no new name, and the request leaves
    // no trace in `titles`.
    QCoro::Task<std::optional<QString>> showRenameDialog(QString, QString, std::function<std::optional<QString>(QString)>) override {
        co_return std::nullopt;
    }
    QString showLoading(QString, std::function<void()> onCancel) override {
        m_script->cancelLoading = std::move(onCancel);
        // Tags count from 1, so the first box is "loading-1", the tag that the removal test looks
        // for in `dismissedTags`.
        return QStringLiteral("loading-%1").arg(++m_script->loadings);
    }
    void dismiss(const QString &tag) override { m_script->dismissedTags.push_back(tag); }
    void dismissAll() override { ++m_script->dismissals; }

private:
    Answer next(const QString &title, const QString &content) {
        m_script->titles.push_back(title);
        m_script->contents.push_back(content);
        // With no answers set the default Answer goes back; calling front() on an empty vector
        // would be undefined.
        if (m_script->answers.empty()) return {};
        const Answer a = m_script->answers.front();
        // An answer is dropped only while another follows it: {A, B} gives A, B, B and so on, and
        // a single answer serves any number of questions.
        if (m_script->answers.size() > 1) m_script->answers.erase(m_script->answers.begin());
        return a;
    }
    std::shared_ptr<Script> m_script;
};

// Makes the missing parent folders too, so a test can write a deep path straight away. The ASSERT
// leaves only this helper: if the open fails the test is marked as failed, but its body runs on.
// The bytes are flushed when `f` closes at the end of the scope, before the caller goes on.
void write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The marker text keeps a file that cannot be opened apart from one that is there but empty; both
// would otherwise compare equal to an empty array.
QByteArray read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class FileModelTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // An invalid temporary folder has an empty path, which would turn the two roots into
        // "/local" and "/peer" on the real disk. A fatal failure in SetUp keeps the test body from
        // running.
        ASSERT_TRUE(m_files.isValid());
        local = m_files.path() + "/local";
        peer = m_files.path() + "/peer";
        QDir().mkpath(local);
        QDir().mkpath(peer);
        script = std::make_shared<ScriptedFileDialogs::Script>();
    }

    // A file-transfer session with a peer that serves `peer`, ready on both sides.
    FFI &openSession(Json description = Json::object()) {
        // The folder is set whatever the test passed, while the version is only a default. A test
        // can thus describe another version or platform, but the peer still serves `peer`.
        description["folder"] = peer.toStdString();
        if (!description.contains("version")) description["version"] = "1.4.0";
        core::control::addSimulatedPeer(kPeer.toStdString(), description);
        SessionContext c = context();
        // Two nested makers: the outer builds the file model for a session, the inner builds its
        // dialogs when the model asks. Each copies the shared pointer and not the fixture's
        // `this`, so the dialogs of every session opened here write to the same script.
        c.makers.file = [s = script](FfiRef b) {
            return std::make_unique<SessionFileModel>(b, [s](FfiRef) { return std::make_unique<ScriptedFileDialogs>(s); });
        };
        // The vector owns the sessions through pointers, so adding another moves the pointers and
        // not the sessions. A reference returned earlier stays valid until `bundles` is cleared.
        bundles.push_back(std::make_unique<FFI>(c));
        FFI &b = *bundles.back();
        SessionStart start;
        start.isFileTransfer = true;
        startOn(b, start);
        // The session counts as ready once both homes are listed, since a side without a path has
        // nothing to copy to. This is an EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(settle([&] { return !model(b).remoteController().directory().value().path.isEmpty() &&
                                        !model(b).localController().directory().value().path.isEmpty(); }));
        return b;
    }

    // The cast is unchecked. It holds for sessions from openSession, whose maker builds a
    // SessionFileModel.
    static SessionFileModel &model(FFI &b) { return static_cast<SessionFileModel &>(b.fileModel()); }

    // Turns the event loop and the window's timers until `done`, in small steps so that
    // the core's answers come within each read's two seconds.
    bool settle(const std::function<bool()> &done) {
        // 1500 rounds of 10 ms allow up to 15 seconds of the window's time. A read's two seconds
        // span 200 of these rounds, and in each of them the event loop gets its turns before the
        // clock moves.
        for (int i = 0; i < 1500; ++i) {
            if (done()) return true;
            int turns = 0;
            // `++turns > 3` becomes true on the fourth check, which bounds the pumping in each
            // round. Waiting here for `done` alone would stall whenever it depends on a timer,
            // because the clock moves only on the next line.
            pumpUntil([&] { return done() || ++turns > 3; });
            timers.advance(10);
        }
        // One more look, since the last advance may have been the one that brought the result.
        return done();
    }

    // Success is judged by the path the side shows and not by the task's result, so `path` must be
    // spelled as the side reports it. If the side already shows that path, the first check can
    // succeed before a new listing arrives; files a test needs in the listing are therefore
    // written before openSession.
    bool open(FileController &side, const QString &path) {
        auto opened = side.openDirectory(path);
        Q_UNUSED(opened);
        return settle([&] { return side.directory().value().path == path; });
    }

    // Searches only the listing now shown, so the folder must have been opened first. A missing
    // name is recorded as a failure and a blank Entry returned, and the test goes on with that.
    Entry entryOf(FileController &side, const QString &name) {
        for (const Entry &e : side.directory().value().entries)
            if (e.name == name) return e;
        ADD_FAILURE() << "no entry " << name.toStdString();
        return {};
    }

    // Finished jobs stay in the table, so `count` is the total since the session opened: 1 after
    // the first copy, 2 after the second. The size check is needed because all_of is true for an
    // empty table.
    bool jobsDone(FFI &b, int count) {
        const auto &jobs = b.fileModel().jobController().jobTable().value();
        return jobs.size() == count && std::ranges::all_of(jobs, [](const JobProgress &j) { return j.state == JobState::done; });
    }

    // Deleted with everything in it when the fixture goes. Each test gets a new fixture, so none
    // sees the files of another.
    QTemporaryDir m_files;
    QString local, peer;
    std::shared_ptr<ScriptedFileDialogs::Script> script;
};

}  // namespace

TEST_F(FileModelTest, SendAndReceiveCopyTreesWithTheirEmptyFolders) {
    write(local + "/d/a.txt", "alpha");
    // The length is given because the data starts with a zero byte; read as a C string it would be
    // empty.
    write(local + "/d/sub/b.bin", QByteArray("\x00\x01\x02", 3));
    QDir().mkpath(local + "/d/empty");
    QDir().mkpath(peer + "/dst");
    write(peer + "/r/x.txt", "from the peer");
    QDir().mkpath(peer + "/r/e");
    QDir().mkpath(local + "/in");

    FFI &b = openSession();
    SessionFileModel &m = model(b);
    EXPECT_EQ(m.remoteController().homePath(), peer) << "the peer's folder is its home";
    ASSERT_TRUE(open(m.localController(), local));
    ASSERT_TRUE(open(m.remoteController(), peer + "/dst"));
    // The flag is true when the local side sends and false when the remote side does. The target
    // is the listing data of the other side, which is why both sides are opened first.
    auto sent = m.localController().sendFiles({entryOf(m.localController(), "d")}, true, m.remoteController().directoryData());
    // The empty folder holds no file for the job to copy, so a finished job does not prove that it
    // was made. Both are awaited.
    ASSERT_TRUE(settle([&] { return jobsDone(b, 1) && QFileInfo(peer + "/dst/d/empty").isDir(); }));
    EXPECT_EQ(read(peer + "/dst/d/a.txt"), "alpha");
    EXPECT_EQ(read(peer + "/dst/d/sub/b.bin"), QByteArray("\x00\x01\x02", 3));

    ASSERT_TRUE(open(m.localController(), local + "/in"));
    ASSERT_TRUE(open(m.remoteController(), peer));
    auto received = m.remoteController().sendFiles({entryOf(m.remoteController(), "r")}, false, m.localController().directoryData());
    // Two jobs, because the finished upload is still in the table beside this download.
    ASSERT_TRUE(settle([&] { return jobsDone(b, 2) && QFileInfo(local + "/in/r/e").isDir(); }));
    EXPECT_EQ(read(local + "/in/r/x.txt"), "from the peer");
}

TEST_F(FileModelTest, AWindowsPeersDriveHoldsTheEmptyFoldersSentToIt) {
    QDir().mkpath(local + "/d/e");
    QDir().mkpath(peer + "/dst");
    // The simulated peer still serves `peer` on disk but reports it as drive C:, so "C:\dst" in
    // the session is `peer` + "/dst" here.
    FFI &b = openSession({{"platform", "Windows"}});
    SessionFileModel &m = model(b);
    EXPECT_EQ(m.remoteController().homePath(), "C:\\");
    ASSERT_TRUE(open(m.localController(), local));
    ASSERT_TRUE(open(m.remoteController(), "C:\\dst"));
    auto sent = m.localController().sendFiles({entryOf(m.localController(), "d")}, true, m.remoteController().directoryData());
    // Only the folder is awaited: the tree sent holds no file at all, so there may be no job to
    // wait for.
    ASSERT_TRUE(settle([&] { return QFileInfo(peer + "/dst/d/e").isDir(); }));
    const auto made = argsOf("session_create_dir");
    ASSERT_FALSE(made.empty());
    // The path is joined with the peer's separator: target "C:\dst", then the folder sent "d",
    // then its empty child "e", although the source paths on this side use "/".
    EXPECT_EQ(made.back()[2], "C:\\dst\\d\\e");
    EXPECT_EQ(made.back()[3], true);

    // A drive's path opens its root; "/" lists the drives.
    ASSERT_TRUE(open(m.remoteController(), "/"));
    ASSERT_EQ(m.remoteController().directory().value().entries.size(), 1);
    EXPECT_TRUE(m.remoteController().directory().value().entries[0].isDrive());
    // The helper `open` does not fit here, as it waits for the path it asked for: "/C:" is asked
    // and "C:\" is shown.
    auto up = m.remoteController().openDirectory("/C:");
    EXPECT_TRUE(settle([&] { return m.remoteController().directory().value().path == "C:\\"; }));
}

TEST_F(FileModelTest, APeersNameThatWouldLeaveTheFolderGetsNoJob) {
    QDir().mkpath(local + "/in");
    FFI &b = openSession();
    SessionFileModel &m = model(b);
    ASSERT_TRUE(open(m.localController(), local + "/in"));
    write(peer + "/x", "outside");
    // Built by hand, since no real listing gives such a name. Joined to the target local + "/in",
    // "../x" would come out as local + "/x", the path checked at the end. The source path resolves
    // to the file just written, and 7 is the length of "outside", so apart from the name the entry
    // fits a real file.
    const Entry climbing{Entry::kFile, 0, "../x", peer + "/sub/../x", 7};
    auto sent = m.remoteController().sendFiles({climbing}, false, m.localController().directoryData());
    // There is no event to wait for when nothing should happen, so the work already posted is run
    // out first. Checked straight away, a job still on its way would go unnoticed.
    drainPosted();
    EXPECT_TRUE(m.jobController().jobTable().value().isEmpty());
    EXPECT_EQ(calls("session_send_files"), 0);
    EXPECT_FALSE(QFileInfo::exists(local + "/x"));
}

// Before the other side has listed its folder there is nowhere to copy to: nothing goes.
TEST_F(FileModelTest, NothingIsSentBeforeTheOtherSideHasItsFolder) {
    write(local + "/f.txt", "f");
    FFI &b = openSession();
    SessionFileModel &m = model(b);
    ASSERT_TRUE(open(m.localController(), local));
    // openSession has already waited for the peer's home, so a blank DirectoryData takes the place
    // of a side that has not been listed yet.
    auto sent = m.localController().sendFiles({entryOf(m.localController(), "f.txt")}, true, DirectoryData{});
    drainPosted();
    EXPECT_TRUE(m.jobController().jobTable().value().isEmpty());
    EXPECT_EQ(calls("session_send_files"), 0);
}

TEST_F(FileModelTest, OverwriteQuestionsOfABurstAreAskedOnce) {
    FFI &b = openSession();
    SessionFileModel &m = model(b);
    // The first flag is the answer, the second asks to remember it. Both reach the core, as
    // arguments 3 and 4 of the call checked below.
    script->answers = {{true, true}};
    // Three questions about files 0, 1 and 2 of one job, sent with no wait between them. The first
    // opens the dialog, and its remembered answer has to serve the other two: three calls to the
    // core, one title in the script.
    for (int file = 0; file < 3; ++file)
        emitEvent(b, {{"name", "override_file_confirm"}, {"id", "31"}, {"file_num", std::to_string(file)}, {"read_path", "/x/" + std::to_string(file)},
                      {"is_upload", "true"}, {"is_identical", "false"}});
    ASSERT_TRUE(settle([&] { return calls("session_set_confirm_override_file") == 3; }));
    EXPECT_EQ(script->titles.size(), 1u) << "one dialog for the burst";
    for (const Json &args : argsOf("session_set_confirm_override_file")) {
        EXPECT_EQ(args[3], true) << "overwrite";
        EXPECT_EQ(args[4], true) << "remember";
    }

    // Cancel ends the job, which shows as finished.
    Entry file{Entry::kFile, 0, "f", "/src/f", 3};
    // A real job this time, because its state is read from the table later. The event must carry
    // the id returned here to find it; the burst needed no entry in the table for its id 31.
    const int job = m.jobController().addTransferJob(file, false);
    script->answers = {{false, false}};
    emitEvent(b, {{"name", "override_file_confirm"}, {"id", std::to_string(job)}, {"file_num", "0"}, {"read_path", "/x/f"}, {"is_upload", "true"},
                  {"is_identical", "true"}});
    ASSERT_TRUE(settle([&] { return calls("session_cancel_job") == 1; }));
    // The answer remembered for job 31 does not reach this job: the count goes from 1 to 2.
    EXPECT_EQ(script->titles.size(), 2u) << "a question after the burst is asked again";
    ASSERT_TRUE(settle([&] { return m.jobController().jobTable().value()[0].state == JobState::done; }));
    // The translator returns its text unchanged, so the comparison is with the untranslated word.
    EXPECT_EQ(m.jobController().jobTable().value()[0].display([](const QString &t) { return t; }), "Finished");

    // A question that cannot be answered does not stop the queue.
    script->answers = {{true, false}};
    // The burst left three calls in the journal and the cancelled question added none, so a count
    // of 4 means that one of these two was answered. The id of the last call shows that it was 41,
    // the question queued behind the one whose file number cannot be read.
    emitEvent(b, {{"name", "override_file_confirm"}, {"id", "40"}, {"file_num", "not a number"}, {"read_path", "/x/g"}, {"is_upload", "true"}});
    emitEvent(b, {{"name", "override_file_confirm"}, {"id", "41"}, {"file_num", "0"}, {"read_path", "/x/h"}, {"is_upload", "true"}});
    ASSERT_TRUE(settle([&] { return calls("session_set_confirm_override_file") == 4; }));
    EXPECT_EQ(argsOf("session_set_confirm_override_file").back()[1], 41);
}

TEST_F(FileModelTest, RemovingAFolderAsksForEachFileThenClearsItsEmptyFolders) {
    write(peer + "/gone/a", "1");
    write(peer + "/gone/b", "2");
    write(peer + "/gone/sub/c", "3");
    FFI &b = openSession();
    SessionFileModel &m = model(b);
    ASSERT_TRUE(open(m.remoteController(), peer));
    // Yes, but not remembered: the one answer repeats, and each of the three files gets its own
    // question.
    script->answers = {{true, false}};
    auto removing = m.remoteController().removeAction({entryOf(m.remoteController(), "gone")}, false);
    // The folders are cleared only after the last file has been dealt with, so once this call is
    // in the journal the number of questions is final and can be compared exactly.
    ASSERT_TRUE(settle([&] { return calls("session_remove_all_empty_dirs") == 1; }));
    ASSERT_EQ(script->titles.size(), 3u);
    EXPECT_TRUE(script->titles[0].endsWith("(1/3)"));
    EXPECT_TRUE(script->titles[2].endsWith("(3/3)"));
    EXPECT_TRUE(script->contents[0].endsWith(peer + "/gone/a"));
    // Awaited separately, because the journal shows the request and not yet its effect on the
    // disk.
    ASSERT_TRUE(settle([&] { return !QFileInfo::exists(peer + "/gone"); }));
    EXPECT_EQ(script->loadings, 1);
    EXPECT_EQ(script->dismissedTags, std::vector<QString>{"loading-1"}) << "the loading box closes, by its tag";
    EXPECT_EQ(script->dismissals, 0) << "no other dialog closes with it";
}

TEST_F(FileModelTest, ClosingStoresEachSidesFolderAndHiddenFlag) {
    QDir().mkpath(local + "/shown");
    // Starts before the session does, so that the reads of the two homes during the opening are
    // captured as well.
    LogCapture log;
    FFI &b = openSession();
    SessionFileModel &m = model(b);
    // One side changes its folder and the other its hidden flag, so values stored under the wrong
    // side's name would show up below.
    ASSERT_TRUE(open(m.localController(), local + "/shown"));
    auto toggled = m.remoteController().toggleShowHidden();
    ASSERT_TRUE(settle([&] { return m.remoteController().options().value().showHidden; }));
    ASSERT_TRUE(finish(m.close()));
    std::map<std::string, std::string> stored;
    // Argument 1 is the option's name and argument 2 its value. If a name was stored more than
    // once, the last value wins.
    for (const Json &args : argsOf("session_peer_option")) stored[args[1].get<std::string>()] = args[2].get<std::string>();
    EXPECT_EQ(stored["local_dir"], (local + "/shown").toStdString());
    EXPECT_EQ(stored["remote_dir"], peer.toStdString());
    EXPECT_EQ(stored["remote_show_hidden"], "Y");
    EXPECT_EQ(stored["local_show_hidden"], "");
    EXPECT_FALSE(log.has("Failed to openDirectory")) << "the home and its refresh read without a failure";
}

// A refresh reads the folder shown: the peer's home, which its read did not name, and the
// folder still shown after an open that failed (a file's path, on either side).
TEST_F(FileModelTest, RefreshReadsTheFolderShown) {
    write(peer + "/file.txt", "f");
    write(local + "/file.txt", "f");
    LogCapture log;
    FFI &b = openSession();
    SessionFileModel &m = model(b);
    ASSERT_TRUE(open(m.localController(), local));
    struct Case {
        FileController &side;
        QString folder;
        bool openFileFirst;
        const char *why;
    };
    // The cases share one session and run in this order. Each expects its side to still show the
    // folder, so the second also proves that the first left the remote side where it was.
    const Case cases[] = {
        {m.remoteController(), peer, false, "the remote home"},
        {m.remoteController(), peer, true, "after a remote open that failed"},
        {m.localController(), local, true, "after a local open that failed"},
    };
    int made = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(c.side.directory().value().path, c.folder);
        // Opening a file's path as a folder fails. It is not awaited, so the refresh below starts
        // while that attempt may still be under way.
        if (c.openFileFirst) {
            auto opened = c.side.openDirectory(c.folder + "/file.txt");
            Q_UNUSED(opened);
        }
        // A new name in each case, new-1 to new-3, written after the last listing. An entry with
        // that name can only come from a fresh read of the right folder.
        const QString name = QStringLiteral("new-%1").arg(++made);
        write(c.folder + "/" + name, "n");
        auto refreshed = c.side.refresh();
        Q_UNUSED(refreshed);
        EXPECT_TRUE(settle([&] {
            const auto &entries = c.side.directory().value().entries;
            return std::ranges::any_of(entries, [&](const Entry &e) { return e.name == name; });
        }));
        EXPECT_EQ(c.side.directory().value().path, c.folder);
    }
    EXPECT_FALSE(log.has("Failed to openDirectory : ")) << "the read of the home is answered";
}

// A listing with the id of a removal on this Mac, sent by the peer, answers nothing; the
// core's own listing does, and a name in it that leads out of the folder is not removed.
TEST_F(FileModelTest, APeersListingNeverAnswersALocalRemoval) {
    write(local + "/gone/a", "1");
    write(local + "/outside", "keep");
    FFI &b = openSession();
    SessionFileModel &m = model(b);
    ASSERT_TRUE(open(m.localController(), local));
    // The request is recorded but gets no listing, so the only listings the removal can hear are
    // the two events sent below.
    core::control::setReply("session_read_dir_to_remove_recursive", core::control::Reply::ofValue(nullptr));  // held back
    script->answers = {{true, false}};
    auto removing = m.localController().removeAction({entryOf(m.localController(), "gone")}, true);
    // The id is chosen by the model, so it must be read from the recorded request before an event
    // can be made to match it.
    ASSERT_TRUE(settle([&] { return !argsOf("session_read_dir_to_remove_recursive").empty(); }));
    const Json asked = argsOf("session_read_dir_to_remove_recursive").back();
    const int id = asked[1].get<int>();
    EXPECT_EQ(asked[3], false) << "a removal on this Mac";
    // Both events carry the same id and the same folder and differ in `is_local` and the names.
    // The value is JSON text inside the JSON event, hence the dump().
    const auto listing = [&](const char *isLocal, std::vector<std::string> names) {
        Json entries = Json::array();
        for (const std::string &name : names) entries.push_back({{"entry_type", 4}, {"modified_time", 0}, {"name", name}, {"size", 1}});
        return Json{{"name", "file_dir"},
                    {"value", Json{{"id", id}, {"path", (local + "/gone").toStdString()}, {"entries", entries}}.dump()},
                    {"is_local", isLocal}};
    };
    // Sent first on purpose: had it been taken as the answer, the removal would have ended with
    // this list and "a" would still be there.
    emitEvent(b, listing("false", {"../outside"}));
    // From local + "/gone", both "../outside" and "sub/../../outside" lead to local + "/outside".
    // Only "a" stays inside, hence one question and one removal.
    emitEvent(b, listing("true", {"a", "../outside", "sub/../../outside"}));
    ASSERT_TRUE(settle([&] { return !QFileInfo::exists(local + "/gone/a"); }));
    ASSERT_EQ(script->contents.size(), 1u) << "one question, for the file inside";
    EXPECT_TRUE(script->contents[0].endsWith(local + "/gone/a"));
    ASSERT_EQ(argsOf("session_remove_file").size(), 1u);
    EXPECT_EQ(argsOf("session_remove_file")[0][2], (local + "/gone/a").toStdString());
    EXPECT_EQ(read(local + "/outside"), "keep");
}

TEST_F(FileModelTest, AFolderDroppedOnARemotePageKeepsItsEmptyFolders) {
    QDir().mkpath(local + "/My Docs/a b");
    write(local + "/My Docs/note.txt", "note");
    FFI &b = openSession();
    SessionFileModel &m = model(b);
    // Made from a path alone, as a drop gives it; neither side has to show the folder first.
    const Entry folder{Entry::kFolder, 0, "My Docs", local + "/My Docs", 0};
    auto dropped = m.sendLocalEntriesToRemoteDownloads({folder});
    ASSERT_TRUE(settle([&] { return QFileInfo(peer + "/Downloads/My Docs/a b").isDir() && jobsDone(b, 1); }));
    // Each part of the path is percent-encoded and the slash between them kept: "My Docs" and "a
    // b" become "My%20Docs/a%20b". On disk the folder has its plain name again.
    EXPECT_EQ(argsOf("session_create_dir").back()[2], "velto-drop-downloads:My%20Docs/a%20b");
    EXPECT_EQ(read(peer + "/Downloads/My Docs/note.txt"), "note");
    EXPECT_TRUE(m.jobController().jobTable().value()[0].isRemoteDropDownload);
}

TEST_F(FileModelTest, ASessionClosedDuringAReadEndsTheRead) {
    FFI &b = openSession();
    SessionFileModel &m = model(b);
    core::control::setReply("session_read_remote_dir", core::control::Reply::ofValue(nullptr));  // the peer never answers
    std::optional<std::expected<FileDirectory, QString>> result;
    // The lambda captures nothing and takes what it needs as parameters. Parameters live in the
    // coroutine's frame, whereas captures would go with this temporary lambda while the read is
    // still suspended.
    auto reading = [](FileFetcher &f, std::optional<std::expected<FileDirectory, QString>> &out) -> QCoro::Task<> {
        out = co_await f.fetchDirectory(QStringLiteral("/nowhere"), false, false);
    }(m.fileFetcher(), result);
    // The same path is asked for while the first read is pending, so this one is refused with an
    // error instead of joining it.
    const auto again = finish(m.fileFetcher().fetchDirectory(QStringLiteral("/nowhere"), false, false));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->error(), "Failed to registerReadTask, already have same read job");
    // Destroys the session, so `b` and `m` must not be used from here on. `result` belongs to the
    // test and is still there for the coroutine to fill.
    bundles.clear();
    ASSERT_TRUE(settle([&] { return result.has_value(); }));
    EXPECT_FALSE(result->has_value());
}

// A closed model's sides stay as the close left them: neither the answer of the read a side
// waited for nor a listing of the peer's own that answers nothing fills them again.
TEST_F(FileModelTest, AnswersAfterTheCloseLeaveTheSidesEmpty) {
    QDir().mkpath(peer + "/sub");
    FFI &b = openSession();
    SessionFileModel &m = model(b);
    FileController &remote = m.remoteController();
    const std::string session = sid(b);
    core::control::holdPeerReads(session);
    auto opened = remote.openDirectory(peer + "/sub");
    // The read must have reached the peer before the close; otherwise there would be no late
    // answer to test.
    ASSERT_TRUE(settle([&] { return core::control::heldPeerReads(session).size() == 1; }));
    ASSERT_TRUE(finish(m.close()));
    ASSERT_TRUE(remote.directory().value().path.isEmpty());
    // Later reads are answered again, which the marker read below needs. The one already held
    // stays held until it is released by its path.
    core::control::holdPeerReads(session, false);

    struct Case {
        const char *what;
        std::function<void()> answer;  // ends once the model has read it
    };
    // The order matters: the marker in the second case reads the same path as the held read and
    // would be refused while that one is pending. The first case therefore waits until it no
    // longer is.
    const Case cases[] = {
        {"the answer of the read that waited",
         [&] {
             ASSERT_TRUE(core::control::releasePeerRead(session, (peer + "/sub").toStdString()));
             ASSERT_TRUE(settle([&] { return !m.fileFetcher().readPending(peer + "/sub"); }));
         }},
        {"a listing no read waits for",
         [&] {
             emitEvent(b, {{"name", "file_dir"},
                           {"value", Json{{"id", 0}, {"path", peer.toStdString()}, {"entries", Json::array()}}.dump()},
                           {"is_local", "false"}});
             // Its own read, answered after the listing before it.
             const auto marker = finish(m.fileFetcher().fetchDirectory(peer + "/sub", false, false));
             ASSERT_TRUE(marker && marker->has_value());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.answer();
        drainPosted();
        EXPECT_TRUE(remote.directory().value().path.isEmpty());
        EXPECT_TRUE(remote.homePath().isEmpty());
    }
}

// The file model of a session bundle: the directory reads through the core with their
// pending answers (FileFetcher), the two sides of the file manager (FileController: this
// Mac and the peer, each with its listing, options, history, selection and sort), the
// session's job list, the queue of overwrite questions and the removal and rename
// conversations. A file-transfer session drives all of it; a remote-desktop session only
// sends files dropped onto it into the peer's downloads folder. One per session bundle,
// made by the window's maker; UI thread only.
#pragma once

#include "app/models/session/file_entries.h"
#include "app/models/session/session_slots.h"
#include "app/utils/event_loop.h"

#include <QList>
#include <QString>

#include <map>
#include <memory>

class UiTimers;

// The destination that stands for the peer's downloads folder, before the entry's name.
inline const QString kRemoteDropDownloadsPrefix = QStringLiteral("velto-drop-downloads:");

// The prefix and the name encoded as a URI component (UTF-8; letters, digits and
// - _ . ! ~ * ' ( ) kept as they are).
QString remoteDropDownloadsTarget(const QString &name);
// The path components of empty directory `dir` inside the dropped directory `root` named
// `rootName`: the root's name, then the pieces of the relative part (empty and blank ones left out).
QStringList _remoteDropComponentsForLocalPath(const QString &root, const QString &rootName, const QString &dir);

// How a file model asks its user; the window's views give it. Every answer comes after
// the dialog closed; a dialog that cannot be shown answers none.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    struct Answer {
        std::optional<bool> ok;  // true OK, false Cancel, none Skip or closed otherwise
        bool remember = false;   // "Do this for all conflicts"
    };
    virtual QCoro::Task<Answer> showFileConfirmDialog(QString title, QString content, bool isIdentical) = 0;
    virtual QCoro::Task<Answer> showRemoveDialog(QString title, QString content, bool showCheckbox) = 0;
    // `check` answers a typed name with an error text, or none to take it; the chosen
    // name comes back, none when the dialog was left.
    virtual QCoro::Task<std::optional<QString>> showRenameDialog(QString title, QString name,
                                                                 std::function<std::optional<QString>(QString)> check) = 0;
    // A loading box with a Cancel that closes this box alone and then runs `onCancel`;
    // gives the box's tag, empty when none could be shown.
    virtual QString showLoading(QString text, std::function<void()> onCancel) = 0;
    // Closes the one box of that tag, leaving every other dialog open.
    virtual void dismiss(const QString &tag) = 0;
    virtual void dismissAll() = 0;
};

class FileFetcher {
public:
    static constexpr int kReadTimeoutMs = 2000;
    FileFetcher(FfiRef bundle, UiTimers *timers);
    ~FileFetcher();

    QCoro::Task<std::expected<FileDirectory, QString>> fetchDirectory(QString path, bool isLocal, bool showHidden);
    QCoro::Task<std::expected<QList<FileDirectory>, QString>> readEmptyDirs(QString path, bool isLocal, bool showHidden);
    QCoro::Task<std::expected<FileDirectory, QString>> fetchDirectoryRecursiveToRemove(int jobId, QString path, bool isLocal);
    void tryCompleteTask(std::optional<QString> value, std::optional<QString> isLocal);
    void tryCompleteEmptyDirsTask(std::optional<QString> value, std::optional<QString> isLocal);
    // A listing already read: a job's listing completes the recursive read of that id on
    // that side only; an ordinary one the remote read of its path. False when none waits.
    bool completeListing(FileDirectory listing, bool isLocal);
    // Completes the pending remote read of `path` (even one the listing names otherwise).
    bool completeRead(const QString &path, FileDirectory listing);
    bool readPending(const QString &path) const { return m_readTasks.contains(path); }

    template <class T>
    struct Pending;

private:
    FfiRef m_bundle;
    UiTimers *m_timers;
    std::unique_ptr<UiTimers> m_ownTimers;
    std::map<QString, std::shared_ptr<Pending<FileDirectory>>> m_readTasks;
    std::map<QString, std::shared_ptr<Pending<QList<FileDirectory>>>> m_readEmptyDirsTasks;
    // By job id and side: a listing the peer sends never answers a removal on this Mac.
    std::map<std::pair<int, bool>, std::shared_ptr<Pending<FileDirectory>>> m_readRecursiveTasks;
};

class SessionFileModel;

class FileController {
public:
    FileController(bool isLocal, SessionFileModel &model);
    ~FileController();

    bool isLocal() const { return m_isLocal; }
    Reactive<DirectoryOptions> &options() { return m_options; }
    Reactive<FileDirectory> &directory() { return m_directory; }
    Reactive<QStringList> &history() { return m_history; }
    Reactive<SortBy> &sortBy() { return m_sortBy; }
    bool sortAscending() const { return m_sortAscending; }
    SelectedItems &selectedItems() { return m_selectedItems; }
    QString homePath() const { return m_options.value().home; }
    void setHomePath(const QString &home);
    DirectoryData directoryData() const { return {m_directory.value(), m_options.value()}; }
    DirectoryData getOtherSideDirectoryData() const;
    FileFetcher &fileFetcher();
    JobController &jobController();
    FfiRef bundle() const;

    QCoro::Task<> onReady(std::optional<QString> initialDirectory = std::nullopt, bool preserveSavedDirectory = false);
    QCoro::Task<> openDirectory(QString path, bool isBack = false, std::optional<QString> selectName = std::nullopt);
    QCoro::Task<> refresh();
    QCoro::Task<> goBack();
    QCoro::Task<> goToParentDirectory();
    QCoro::Task<> goToHomeDirectory();
    void pushHistory();
    QCoro::Task<> toggleShowHidden();
    void changeSortStyle(SortBy sort, bool ascending = true);
    void requestSelectName(const QString &name, std::optional<QString> directory = std::nullopt);
    std::optional<QString> takePendingSelectedName(const QString &currentPath);
    QCoro::Task<> openTemporaryDirectory(QString path);
    // Remote side: an ordinary listing the peer sent. It answers the read of its own folder
    // when one waits, else the read of the home (which named no folder). The first one
    // after the home was cleared defines the home, except one answering its own read while
    // the home's read still waits for the home's listing.
    void initDirAndHome(FileDirectory listing);
    QCoro::Task<> sendFiles(std::vector<Entry> items, bool itemsAreLocal, DirectoryData other);
    QCoro::Task<> sendFilesToRemoteDownloads(std::vector<Entry> items);
    void createDir(const QString &path);
    void createDirWithRemote(const QString &path, bool isRemote);
    QCoro::Task<> removeAction(std::vector<Entry> items, bool itemsAreLocal);
    void sendRemoveEmptyDir(const QString &path, int jobId);
    QCoro::Task<> renameAction(Entry entry, bool isLocal);
    QCoro::Task<> close();

private:
    // False ends the whole removal: the tab closes, or the user cancelled a listing.
    QCoro::Task<bool> removeEntry(Entry entry);
    QCoro::Task<std::expected<void, QString>> removeOneFile(int jobId, Entry file, int fileNum, int count, bool isDir, Entry dir);
    void dropHistoryUnder(const QString &path);
    QString peerOptionName(const char *what) const;
    // Sets the current listing with one notification, also when it is the same again.
    void show(FileDirectory listing);
    bool closing() const;

    bool m_isLocal;
    SessionFileModel &m_model;
    Reactive<DirectoryOptions> m_options;
    Reactive<FileDirectory> m_directory;
    Reactive<QStringList> m_history;
    Reactive<SortBy> m_sortBy{SortBy::name};
    bool m_sortAscending = true;
    SelectedItems m_selectedItems;
    std::optional<QString> m_pendingSelectName;
    std::optional<QString> m_pendingSelectDirectory;
    std::optional<QString> m_savedDirectory;
    bool m_removeCheckboxRemember = false;
    // The open the user sees: an answer to any other is dropped. While it loads a refresh
    // waits for it, and runs once it ends, whatever it brought. An open refused as a
    // duplicate read never becomes it; the open that owns that read does again.
    quint64 m_openSerial = 0;
    quint64 m_newestOpen = 0;
    std::map<QString, quint64> m_readOwners;  // the peer's folders read, and the open waiting for each
    bool m_loading = false;
    bool m_refreshWanted = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

enum class FileDialogType { overwrite };

class SessionFileModel;
struct FileDialogEventData {
    SessionEvent event;
    std::weak_ptr<bool> model;  // the model's liveness: a question of a gone model is dropped
    SessionFileModel *owner = nullptr;
    std::optional<bool> overrideConfirm;
    bool skip = false;
};

// The queue of overwrite questions: an answer given with "Do this for all conflicts"
// holds for the rest of the burst, until the queue runs empty.
class FileDialogEventLoop : public BaseEventLoop<FileDialogType, std::shared_ptr<FileDialogEventData>> {
public:
    using BaseEventLoop::BaseEventLoop;
    std::optional<bool> overrideConfirm;
    bool skip = false;

protected:
    QCoro::Task<> onPreConsume(Event &event) override;
    QCoro::Task<> onEventsClear() override;
};

class SessionFileModel : public FileModel {
public:
    using DialogsMaker = std::function<std::unique_ptr<FileDialogs>(FfiRef)>;
    explicit SessionFileModel(FfiRef bundle, DialogsMaker dialogs = {});
    ~SessionFileModel() override;

    FfiRef bundle() const { return m_bundle; }
    UiTimers &timers();
    FileFetcher &fileFetcher() { return *m_fetcher; }
    FileController &localController() { return *m_local; }
    FileController &remoteController() { return *m_remote; }
    FileDialogEventLoop &evtLoop() { return *m_evtLoop; }
    // Null when the window gives no dialogs (the answers are then none).
    FileDialogs *dialogs() { return m_dialogs.get(); }
    bool transferEventLoopReady() const { return m_transferEventLoopReady; }
    bool fileConfirmCheckboxRemember = false;
    std::optional<QString> initialLocalDir, initialRemoteDir, initialRemoteSelectedName;
    // The peer's version and platform as its description gave them.
    QString peerVersion() const;
    bool peerIsWindows() const;
    // A job's listing gives the job its totals.
    void updateJobTotals(const FileDirectory &listing);
    // versionCmp of the peer's version against `version`.
    qint64 peerVersionCmp(const QString &version) const;

    QCoro::Task<std::expected<void, QString>> sendLocalEntriesToRemoteDownloads(QList<Entry> entries) override;
    void receiveFileDir(SessionEvent event) override;
    void receiveEmptyDirs(SessionEvent event) override;
    void refreshAll() override;
    void postOverrideFileConfirm(SessionEvent event) override;
    void onReady() override;
    void ensureTransferEventLoopReady();
    QCoro::Task<> overrideFileConfirm(SessionEvent event, std::optional<bool> overrideConfirm, bool skip);
    QCoro::Task<std::optional<bool>> showFileConfirmDialog(QString title, QString content, bool isIdentical);
    QCoro::Task<> openExplorerTransferRequest(std::optional<QString> localDir, std::optional<QString> remoteDir,
                                              std::optional<QString> remoteName);
    QCoro::Task<> close();
    QCoro::Task<> ready();
    // True from close on: the conversations of a closing tab end without another question.
    bool isClosing() const { return m_closing; }

private:
    FfiRef m_bundle;
    std::unique_ptr<UiTimers> m_ownTimers;
    UiTimers *m_timers = nullptr;
    std::unique_ptr<FileFetcher> m_fetcher;
    std::unique_ptr<FileController> m_local;
    std::unique_ptr<FileController> m_remote;
    std::unique_ptr<FileDialogEventLoop> m_evtLoop;
    std::unique_ptr<FileDialogs> m_dialogs;
    bool m_transferEventLoopReady = false;
    bool m_closing = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The file jobs of a session: the ids every file operation carries to the core (one
// source per window), the job records of copies and deletions kept up to date from the
// core's job events, their state and status texts, and the one-shot wait for a job's
// result that a removal uses. One JobController per file model; UI thread only.
#pragma once

#include "app/models/reactive.h"
#include "app/models/session/file_entries.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class FFI;
class DependencyRegistry;
class PlatformFFI;
class UiTimer;
class UiTimers;
using SessionEvent = nlohmann::ordered_json;
using FfiRef = QPointer<FFI>;

enum class JobType { transfer, deleteFile, deleteDir };
enum class JobState { none, inProgress, done, error, paused };

using TranslateText = std::function<QString(const QString &)>;
using FileSizeText = std::function<QString(double bytes)>;

// The state's text: Waiting, Transfer file, Finished, Error, or empty while paused.
QString jobStateDisplay(JobState state, const TranslateText &translate);

// One file job of a session, as the core reports it.
struct JobProgress {
    JobType type = JobType::transfer;
    JobState state = JobState::none;
    // The core reported a file number; the count of done files is then fileNum + 1.
    bool fileNumValid = false;
    int id = 0;  // the actId of the core operations
    int fileNum = 0;
    double speed = 0;  // bytes per second
    qint64 finishedSize = 0;
    qint64 totalSize = 0;
    int fileCount = 0;
    bool isRemote = false;
    QString jobName;   // the source path
    QString fileName;  // its last component, or the root name of a peer-started download
    QString err;       // "skipped" and "cancel" change the state text
    // A local entry sent into the peer's downloads folder.
    bool isRemoteDropDownload = false;
    // A download that the peer started into this device's downloads folder.
    bool isDirectDownload = false;
    // A job reloaded from an earlier session: where it copies to and whether hidden files
    // go with it, which tell it from another reloaded job of the same source.
    QString destination;
    bool includeHidden = false;
    bool operator==(const JobProgress &) const = default;

    // Skipped, Cancel, or the state's text.
    QString display(const TranslateText &translate) const;
    // The job's status line, for example "Finished, 10/10 files, 1.00 MB".
    QString getStatus(const TranslateText &translate, const FileSizeText &sizeText) const;
};

// The ids of one window's file operations: the core's shared counter, or when the core
// gives none, a count of this window's own that never repeats an id already handed out.
class JobID {
public:
    // The window's one source (kept in its registry); without a registry, the process's.
    static JobID &of(DependencyRegistry *registry);
    int next(PlatformFFI *hub);

private:
    int m_fallbackId = 0;
    int m_highest = 0;
};

// A job event that ended a wait (held in a record: an expected of a JSON value cannot be
// compared, which the coroutine machinery asks of it).
struct JobResultEvent {
    SessionEvent event;
};

// A wait for the next job result: one at a time, failing after five seconds.
class JobResultListener {
public:
    static constexpr int kTimeoutSeconds = 5;
    explicit JobResultListener(UiTimers *timers);
    ~JobResultListener();
    JobResultListener(const JobResultListener &) = delete;
    JobResultListener &operator=(const JobResultListener &) = delete;

    // The event that completes the wait; "Already start listen" while one is pending,
    // "Time out" after five seconds without one.
    QCoro::Task<std::expected<JobResultEvent, QString>> start();
    void complete(const SessionEvent &event);
    // Ends a pending wait without a result.
    void cancel();
    bool pending() const { return m_pending != nullptr; }

    struct Wait;

private:
    void finish(std::expected<JobResultEvent, QString> result);

    UiTimers *m_timers;
    std::unique_ptr<UiTimers> m_ownTimers;
    std::unique_ptr<UiTimer> m_timer;
    std::shared_ptr<Wait> m_pending;
};

class JobController {
public:
    explicit JobController(FfiRef bundle = {});
    virtual ~JobController();

    // In the order the jobs were added; every change notifies.
    Reactive<QList<JobProgress>> &jobTable() { return m_jobTable; }
    const Reactive<QList<JobProgress>> &jobTable() const { return m_jobTable; }
    JobResultListener &jobResultListener() { return *m_jobResultListener; }
    // The index of the first job with that id; -1 when there is none.
    int getJob(int id) const;
    // A new id from the window's one source.
    int nextId();

    int addTransferJob(const Entry &entry, bool isRemote, bool isRemoteDropDownload = false);
    int addDeleteFileJob(const Entry &entry, bool isRemote);
    int addDeleteDirJob(const Entry &entry, bool isRemote, int fileCount);
    // A declined removal: error "cancel", then `state` when given.
    void updateJobStatus(int id, std::optional<int> fileNum = std::nullopt, std::optional<JobState> state = std::nullopt);
    // Asks the core to cancel the job; its record is the caller's to change.
    virtual QCoro::Task<> cancelJob(int id);
    void resumeJob(int id);

    virtual void tryUpdateJobProgress(SessionEvent event);
    virtual void addDirectDownloadJob(SessionEvent event);
    // True asks for a refresh of both listings.
    virtual QCoro::Task<std::optional<bool>> jobDone(SessionEvent event);
    virtual void jobError(SessionEvent event);
    virtual void loadLastJob(SessionEvent event);
    virtual void updateFolderFiles(SessionEvent event);

private:
    static QCoro::Task<> loadLastJobTask(FfiRef bundle, std::weak_ptr<bool> alive, JobController *self, SessionEvent event);
    std::optional<int> addJob(JobProgress job);
    qint64 nowMs() const;

    FfiRef m_bundle;
    Reactive<QList<JobProgress>> m_jobTable;
    std::unique_ptr<JobResultListener> m_jobResultListener;
    qint64 m_lastMsgBoxTime = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

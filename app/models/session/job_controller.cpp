/*
 * Keeps the table of file transfers and deletions of one session and follows them through the
 * core's events. Jobs enter the table from the user's actions, from a direct download event or
 * from a saved job that is loaded again; progress, completion, error and folder events then find
 * their job by id and change it in place. Table changes are announced to observers either by the
 * update itself or, where an event may turn out to be ignorable, by a separate refresh. A
 * coroutine can also wait on the listener for the next result, which jobDone and jobError deliver.
 */
#include "app/models/session/job_controller.h"

#include "app/models/dependency_registry.h"
#include "app/models/session/model.h"
#include "app/utils/json_depth.h"
#include "app/utils/ui_timer.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <limits>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace {

const QString kTransferJobId = QStringLiteral("transfer-job-id");
const QString kOneWayTip = QStringLiteral("one-way-file-transfer-tip");
// The smallest gap between two one-way transfer dialogs.
constexpr qint64 kMsgBoxSpacingMs = 3000;

// A member as text: texts as they are, other values in their JSON form; none when missing.
std::optional<QString> memberText(const SessionEvent &event, const char *name) {
    const auto it = event.find(name);
    if (it == event.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// Gives none for missing text, for text that is not a whole number and for one beyond 64 bits, so
// callers need a single test for all of these.
std::optional<qint64> parseInteger(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 v = text->trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}

std::optional<int> parseInt(const std::optional<QString> &text) {
    const auto v = parseInteger(text);
    // Checked before the narrowing cast: 3000000000 gives none instead of wrapping to a negative
    // id or file number.
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*v);
}

std::optional<double> parseDouble(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const double v = text->trimmed().toDouble(&ok);
    // The text forms of infinity and not-a-number convert without an error, so they are turned
    // away separately.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

QString lastComponent(const QString &path) {
    const QStringList parts = PathUtil::split(path, false);
    // The list may be empty, and taking the last element of an empty list is undefined.
    return parts.isEmpty() ? QString() : parts.back();
}

QString eventText(const SessionEvent &event) { return QString::fromStdString(event.dump()); }

}  // namespace

QString jobStateDisplay(JobState state, const TranslateText &translate) {
    switch (state) {
    case JobState::none: return translate(QStringLiteral("Waiting"));
    case JobState::inProgress: return translate(QStringLiteral("Transfer file"));
    case JobState::done: return translate(QStringLiteral("Finished"));
    case JobState::error: return translate(QStringLiteral("Error"));
    // A paused job has no word of its own; its status line then starts directly with the file
    // count.
    case JobState::paused: return {};
    }
    return {};
}

// The error text can take precedence over the state. A skipped transfer is stored as done, so
// without the first test it would read as finished; a cancelled file deletion would read as an
// error.
QString JobProgress::display(const TranslateText &translate) const {
    if (type == JobType::transfer && state == JobState::done && err == QLatin1String("skipped"))
        return translate(QStringLiteral("Skipped"));
    if (type == JobType::deleteFile && err == QLatin1String("cancel")) return translate(QStringLiteral("Cancel"));
    return jobStateDisplay(state, translate);
}

QString JobProgress::getStatus(const TranslateText &translate, const FileSizeText &sizeText) const {
    // The peer's number: the count stops at the largest int rather than wrapping.
    const int shown = fileNumValid && fileNum < std::numeric_limits<int>::max() ? fileNum + 1 : fileNum;
    // File numbers count from zero and are shown from one: a valid number 2 of 5 files reads "3/5
    // files". The count is capped at the number of files, and a finished job shows the full count
    // whatever number came last.
    qint64 finished = finishedSize;
    int doneCount = 0;
    if (state == JobState::done) {
        finished = totalSize;
        doneCount = fileCount;
    } else {
        doneCount = std::min(shown, fileCount);
    }
    const QString count = QStringLiteral("%1/%2 files").arg(doneCount).arg(fileCount);
    const QString total = totalSize >= 1 ? sizeText(static_cast<double>(totalSize)) : QString();
    // Both sizes must be at least one byte, so a transfer that has not moved data yet shows its
    // count alone.
    const QString progress = finished >= 1 && totalSize >= 1
                                 ? sizeText(static_cast<double>(finished)) + QStringLiteral(" / ") + sizeText(static_cast<double>(totalSize))
                                 : QString();
    const QString stateText = display(translate);
    switch (type) {
    case JobType::deleteFile: return stateText;
    case JobType::deleteDir: {
        // The state word appears just for a finished or failed folder deletion; while it runs, the
        // count tells enough.
        QString out = state == JobState::done || state == JobState::error ? stateText : QString();
        out += (out.isEmpty() ? QString() : QStringLiteral(" ")) + count;
        if (!total.isEmpty()) out += QStringLiteral(", ") + total;
        return out;
    }
    case JobType::transfer: {
        QString out = state == JobState::inProgress || state == JobState::none ? QString() : stateText;
        out += (out.isEmpty() ? QString() : QStringLiteral(", ")) + count;
        // A running transfer shows finished and total size together, any other state just the
        // total, so the total never appears twice.
        if (state != JobState::inProgress && !total.isEmpty()) out += QStringLiteral(", ") + total;
        if (state == JobState::inProgress && !progress.isEmpty()) out += QStringLiteral(", ") + progress;
        return out;
    }
    }
    return stateText;
}

// Controllers with the same registry share one counter, created by the first that asks. Those
// without a registry share one for the whole process.
JobID &JobID::of(DependencyRegistry *registry) {
    static JobID processWide;
    if (!registry) return processWide;
    if (auto found = registry->find<JobID>(); found) return **found;
    return *registry->put(std::make_shared<JobID>());
}

// Asks the core for an id and accepts it if it is a positive int. Any failure is logged and
// answered with a local number, so the caller gets an id in every case. If the core last gave 7,
// two failures in a row give 8 and 9.
int JobID::next(PlatformFFI *hub) {
    QString error = QStringLiteral("the core binding is not ready");
    if (hub) {
        const auto text = hub->ffiBind().mainGetCommonSync(kTransferJobId);
        if (text) {
            if (const auto id = parseInt(*text); id && *id > 0) {
                m_highest = std::max(m_highest, *id);
                return *id;
            }
            error = QStringLiteral("not a number: ") + *text;
        } else {
            error = text.error().toString();
        }
    }
    qCDebug(lcSession).noquote() << "Failed to get transfer job id: " + error;
    // Above every id this window handed out, so a fall-back never repeats one of the core's.
    m_fallbackId = std::max(m_fallbackId, m_highest) + 1;
    m_highest = m_fallbackId;
    return m_fallbackId;
}

// The state a pending wait shares with its awaiter and its timer.
struct JobResultListener::Wait {
    // Filled in before the waiter is resumed, since the resumed coroutine reads it at once. While
    // it is empty, the wait is still open.
    std::optional<std::expected<JobResultEvent, QString>> result;
    std::coroutine_handle<> waiter;

    bool await_ready() const noexcept { return result.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { waiter = h; }
    void await_resume() const noexcept {}
};

namespace {

// Awaits a shared wait without owning more than a reference to it.
struct WaitAwaiter {
    // Shared, so the state outlives the listener's own reference, which is given up before the
    // waiter is resumed.
    std::shared_ptr<JobResultListener::Wait> wait;
    bool await_ready() const noexcept { return wait->result.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { wait->waiter = h; }
    void await_resume() const noexcept {}
};

}  // namespace

// Without timers from the caller the listener makes its own, so the time limit works either way.
JobResultListener::JobResultListener(UiTimers *timers) : m_timers(timers) {
    if (!m_timers) {
        m_ownTimers = std::make_unique<QtUiTimers>();
        m_timers = m_ownTimers.get();
    }
}

JobResultListener::~JobResultListener() {
    // A waiter left suspended would keep its chain alive for ever: it learns the end.
    finish(std::unexpected(QStringLiteral("the session is closed")));
}

QCoro::Task<std::expected<JobResultEvent, QString>> JobResultListener::start() {
    // One wait at a time: a second caller gets an error at once and the first wait goes on
    // undisturbed.
    if (m_pending) co_return std::unexpected(QStringLiteral("Already start listen"));
    auto wait = std::make_shared<Wait>();
    m_pending = wait;
    m_timer = m_timers->make();
    m_timer->start(kTimeoutSeconds * 1000, false, [this, weak = std::weak_ptr<Wait>(wait)] {
        // The timer knows its wait weakly and compares it with the current one, so a late time-out
        // of an earlier wait cannot end a newer one.
        if (weak.lock() == m_pending) finish(std::unexpected(QStringLiteral("Time out")));
    });
    co_await WaitAwaiter{wait};
    // After the wait this coroutine uses its local state and no member, because the listener's
    // destructor may be what resumed it.
    co_return std::move(*wait->result);
}

void JobResultListener::complete(const SessionEvent &event) { finish(JobResultEvent{event}); }

void JobResultListener::cancel() { finish(std::unexpected(QStringLiteral("cancelled"))); }

// The single way a wait ends, shared by result, cancel, time-out and destruction. Whichever comes
// first wins; later calls find nothing pending and return.
void JobResultListener::finish(std::expected<JobResultEvent, QString> result) {
    if (!m_pending) return;
    if (m_timer) m_timer->stop();
    // Taken out before the waiter is resumed: the resumed code may call start again straight away,
    // and with the old wait still in place it would be refused.
    const std::shared_ptr<Wait> wait = std::exchange(m_pending, nullptr);
    wait->result = std::move(result);
    // The waiter runs inside this call, so a caller must expect its effects as soon as finish
    // returns.
    if (wait->waiter) std::exchange(wait->waiter, nullptr).resume();
}

JobController::JobController(FfiRef bundle) : m_bundle(std::move(bundle)) {
    FFI *b = m_bundle.data();
    m_jobResultListener = std::make_unique<JobResultListener>(b ? b->context().timers : nullptr);
    // The spacing of the one-way dialog counts from construction, so a tip in the first three
    // seconds opens none.
    m_lastMsgBoxTime = nowMs();
}

// loadLastJobTask holds this flag weakly and takes its expiry as the sign that the controller is
// gone.
JobController::~JobController() { *m_alive = false; }

qint64 JobController::nowMs() const {
    // The session's context may supply its own clock; the system time stands in when it does not.
    if (FFI *b = m_bundle.data(); b && b->context().nowMs) return b->context().nowMs();
    return QDateTime::currentMSecsSinceEpoch();
}

// Gives the row of the first job with this id, or -1. The row holds just until the table changes,
// so callers look it up anew for each event.
int JobController::getJob(int id) const {
    const QList<JobProgress> &jobs = m_jobTable.value();
    for (qsizetype i = 0; i < jobs.size(); ++i)
        if (jobs[i].id == id) return static_cast<int>(i);
    return -1;
}

// Works without a session too: the shared process-wide counter then hands out its local numbers.
int JobController::nextId() {
    FFI *b = m_bundle.data();
    return JobID::of(b ? b->context().registry : nullptr).next(b ? b->context().hub : nullptr);
}

// Appends without looking for the same id, so a caller that can receive a job twice has to check
// first.
std::optional<int> JobController::addJob(JobProgress job) {
    m_jobTable.update([&](QList<JobProgress> &jobs) { jobs.append(job); });
    return job.id;
}

int JobController::addTransferJob(const Entry &entry, bool isRemote, bool isRemoteDropDownload) {
    JobProgress job;
    job.type = JobType::transfer;
    job.fileName = lastComponent(entry.path);
    job.jobName = entry.path;
    job.totalSize = entry.size;
    // A transfer counts as running from the moment it is listed, whereas deletions start out
    // waiting.
    job.state = JobState::inProgress;
    job.id = nextId();
    job.isRemote = isRemote;
    job.isRemoteDropDownload = isRemoteDropDownload;
    addJob(job);
    return job.id;
}

int JobController::addDeleteFileJob(const Entry &entry, bool isRemote) {
    JobProgress job;
    job.type = JobType::deleteFile;
    job.fileName = lastComponent(entry.path);
    job.jobName = entry.path;
    job.totalSize = entry.size;
    job.state = JobState::none;
    job.id = nextId();
    job.isRemote = isRemote;
    addJob(job);
    return job.id;
}

int JobController::addDeleteDirJob(const Entry &entry, bool isRemote, int fileCount) {
    JobProgress job;
    job.type = JobType::deleteDir;
    job.fileName = lastComponent(entry.path);
    job.jobName = entry.path;
    job.totalSize = entry.size;
    job.state = JobState::none;
    job.id = nextId();
    job.isRemote = isRemote;
    // jobDone compares file numbers with this count to recognise the last file of the folder.
    job.fileCount = fileCount;
    addJob(job);
    return job.id;
}

// Without a state the job becomes an error with the text "cancel", which display shows as
// cancelled for a single file. A given state replaces the error state, and an unknown id changes
// nothing.
void JobController::updateJobStatus(int id, std::optional<int> fileNum, std::optional<JobState> state) {
    const int at = getJob(id);
    if (at < 0) return;
    m_jobTable.update([&](QList<JobProgress> &jobs) {
        JobProgress &job = jobs[at];
        job.fileNumValid = true;
        if (fileNum) job.fileNum = *fileNum;
        job.err = QStringLiteral("cancel");
        job.state = JobState::error;
        if (state) job.state = *state;
    });
}

// Asks the core to cancel and leaves the table alone; updateJobStatus is what marks the row.
QCoro::Task<> JobController::cancelJob(int id) {
    FFI *b = m_bundle.data();
    if (!b) co_return;
    const auto cancelled = co_await b->context().hub->ffiBind().sessionCancelJob(b->sessionId(), id);
    if (!cancelled) qCDebug(lcSession).noquote() << QStringLiteral("Failed to cancel job %1: ").arg(id) + cancelled.error().message;
}

void JobController::resumeJob(int id) {
    const int at = getJob(id);
    if (at < 0) {
        qCDebug(lcSession).noquote() << QStringLiteral("jobId %1 is not exists").arg(id);
        return;
    }
    // A copy, so nothing refers into the table while the core is being called.
    const JobProgress job = m_jobTable.value()[at];
    if (FFI *b = m_bundle.data()) {
        auto resumed = b->context().hub->ffiBind().sessionResumeJob(b->sessionId(), job.id, job.isRemote);
        Q_UNUSED(resumed);  // the core answers through the job events
    }
    // Shown as running at once, without waiting for the core's reply.
    m_jobTable.update([&](QList<JobProgress> &jobs) { jobs[at].state = JobState::inProgress; });
}

void JobController::tryUpdateJobProgress(SessionEvent event) {
    const auto id = parseInt(memberText(event, "id"));
    const auto fileNum = parseInt(memberText(event, "file_num"));
    const auto speed = parseDouble(memberText(event, "speed"));
    const auto finished = parseInteger(memberText(event, "finished_size"));
    // All four values must be readable or the whole event is dropped, so a row never mixes new
    // numbers with old ones. The job's state is left as it is.
    if (!id || !fileNum || !speed || !finished) {
        qCDebug(lcSession).noquote() << "Failed to tryUpdateJobProgress, evt: " + eventText(event);
        return;
    }
    const int at = getJob(*id);
    if (at < 0) return;
    m_jobTable.update([&](QList<JobProgress> &jobs) {
        JobProgress &job = jobs[at];
        job.fileNum = *fileNum;
        job.speed = *speed;
        job.finishedSize = *finished;
        job.fileNumValid = true;
    });
}

// Finishes a job, or one file of a folder deletion, and tells the caller whether the file list
// should be read again.
QCoro::Task<std::optional<bool>> JobController::jobDone(SessionEvent event) {
    // Comes before the row is looked up, because the resumed waiter may change the table and move
    // rows.
    m_jobResultListener->complete(event);
    const int id = parseInt(memberText(event, "id")).value_or(-1);
    const int at = getJob(id);
    // A job that is not listed still asks for a refresh, since something on the disk may have
    // changed.
    if (at < 0) co_return true;
    bool refresh = true;
    bool notify = true;
    // Changed silently, as an outdated event must not reach the observers; the refresh below
    // announces the rest.
    m_jobTable.updateSilently([&](QList<JobProgress> &jobs) {
        JobProgress &job = jobs[at];
        job.fileNumValid = true;
        switch (job.type) {
        case JobType::deleteFile: job.state = JobState::done; break;
        case JobType::deleteDir: {
            const auto text = memberText(event, "file_num");
            // A missing number counts as the first file, while an unreadable one leaves the
            // progress as it was.
            const auto fileNum = text ? parseInt(text) : std::optional<int>(0);
            if (!fileNum) break;
            // An event behind the number already reached is ignored: nothing is announced and the
            // result stays true.
            if (*fileNum < job.fileNum) {
                notify = false;
                return;
            }
            job.fileNum = *fileNum;
            // Numbers start at zero, so with 3 files the job is done at number 2. A folder with no
            // files is done at its first event, as 0 is not below -1.
            if (*fileNum >= job.fileCount - 1) job.state = JobState::done;
            break;
        }
        case JobType::transfer: {
            const auto text = memberText(event, "file_num");
            // With no number the position and speed are reset; otherwise the last file and the
            // reported speed are kept. The job is done in both cases.
            if (!text) {
                job.fileNum = 0;
                job.speed = 0;
            } else {
                if (const auto fileNum = parseInt(text)) job.fileNum = *fileNum;
                job.speed = parseDouble(memberText(event, "speed")).value_or(0);
            }
            job.state = JobState::done;
            break;
        }
        }
        // While files of the folder are left no refresh is asked for, which spares reading the
        // list after each one.
        if (job.type == JobType::deleteDir) refresh = job.state == JobState::done;
    });
    if (notify) m_jobTable.refresh();
    co_return refresh;
}

void JobController::jobError(SessionEvent event) {
    const QString err = memberText(event, "err").value_or(QString());
    const auto id = parseInt(memberText(event, "id"));
    if (!id) {
        qCDebug(lcSession).noquote() << "jobError: no job id in " + eventText(event);
        return;
    }
    const int at = getJob(*id);
    if (at >= 0) {
        bool notify = true;
        const auto fileNum = parseInt(memberText(event, "file_num"));
        m_jobTable.updateSilently([&](QList<JobProgress> &jobs) {
            JobProgress &job = jobs[at];
            job.state = JobState::error;
            job.err = err;
            job.fileNumValid = true;
            switch (job.type) {
            case JobType::transfer:
                if (!fileNum) {
                    notify = false;
                    return;
                }
                job.fileNum = *fileNum;
                // A skipped file is no failure: the job is stored as done with its full size, and
                // the kept error text lets display say that it was skipped.
                if (err == QLatin1String("skipped")) {
                    job.state = JobState::done;
                    job.finishedSize = job.totalSize;
                }
                break;
            case JobType::deleteDir:
                // Deletions pass their error to the listener, so code waiting for the result of a
                // deletion goes on instead of running into the time-out.
                m_jobResultListener->complete(event);
                if (!fileNum) {
                    notify = false;
                    return;
                }
                job.fileNum = *fileNum;
                break;
            case JobType::deleteFile: m_jobResultListener->complete(event); break;
            }
        });
        if (!notify) {
            qCDebug(lcSession).noquote() << "jobError: no file number in " + eventText(event);
            return;
        }
        m_jobTable.refresh();
    }
    FFI *b = m_bundle.data();
    // One refused transfer can bring many errors, so the dialog opens again just after more than
    // three seconds. The time moves on when a dialog opens: with one shown at 0 ms, an error at
    // 2000 ms is passed over and one at 3500 ms shows the next.
    if (err == kOneWayTip && b && nowMs() - m_lastMsgBoxTime > kMsgBoxSpacingMs) {
        m_lastMsgBoxTime = nowMs();
        b->window().msgBox(b->dialogManager(), b->sessionId(), QStringLiteral("custom-nocancel"), QStringLiteral("Error"), kOneWayTip,
                           QString());
    }
    qCDebug(lcSession).noquote() << "jobError " + eventText(event);
}

void JobController::addDirectDownloadJob(SessionEvent event) {
    const auto id = parseInt(memberText(event, "id"));
    const auto total = parseInteger(memberText(event, "total_size"));
    const auto count = parseInt(memberText(event, "file_count"));
    if (!id || !total || !count) {
        qCDebug(lcSession).noquote() << "Failed to add direct download job: " + eventText(event) + ", error: not a number";
        return;
    }
    // The id comes with the event instead of from nextId, so a repeated event is recognised by it
    // and adds no second row.
    if (getJob(*id) >= 0) return;
    JobProgress job;
    job.type = JobType::transfer;
    job.state = JobState::inProgress;
    job.id = *id;
    job.isRemote = true;
    job.isDirectDownload = true;
    job.fileName = job.jobName = memberText(event, "root_name").value_or(QString());
    job.totalSize = *total;
    job.fileCount = *count;
    addJob(job);
}

void JobController::updateFolderFiles(SessionEvent event) {
    // The folder's figures arrive as JSON text inside the event. Missing or broken text gives a
    // value that is no object and is turned away by the next test.
    const auto info = parseBoundedJsonOrDiscarded<nlohmann::ordered_json>(memberText(event, "info").value_or(QString()).toStdString());
    if (!info.is_object() || !info.contains("id") || !info["id"].is_number_integer()) {
        qCDebug(lcSession).noquote() << "update folder files: unreadable " + eventText(event);
        return;
    }
    const int at = getJob(info["id"].get<int>());
    const auto entries = info.find("num_entries");
    const auto total = info.find("total_size");
    // Count and size are taken together or not at all, so the row stays consistent.
    if (at >= 0 && entries != info.end() && entries->is_number_integer() && total != info.end() && total->is_number()) {
        const double size = total->get<double>();
        // Casting a double beyond the range of the integer is undefined. The limit lies just under
        // the 64-bit maximum of about 9.22e18, and anything outside it becomes 0.
        const qint64 whole =
            std::isfinite(size) && size >= 0 && size < 9.0e18 ? static_cast<qint64>(size) : 0;  // clamped: the peer picks it
        const qint64 count = entries->get<qint64>();
        m_jobTable.update([&](QList<JobProgress> &jobs) {
            // A negative count becomes 0 and one too large the highest int.
            jobs[at].fileCount = static_cast<int>(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
            jobs[at].totalSize = whole;
        });
    }
    qCDebug(lcSession).noquote() << "update folder files: " + QString::fromStdString(info.dump());
}

void JobController::loadLastJob(SessionEvent event) {
    // The task runs on by itself. It is static and gets the session and the alive flag separately,
    // so it can tell after a wait whether both still exist.
    auto task = loadLastJobTask(m_bundle, m_alive, this, std::move(event));
    Q_UNUSED(task);
}

QCoro::Task<> JobController::loadLastJobTask(FfiRef bundle, std::weak_ptr<bool> alive, JobController *self, SessionEvent event) {
    qCDebug(lcSession).noquote() << "load last job: " + eventText(event);
    const auto value = parseBoundedJsonOrDiscarded<nlohmann::ordered_json>(memberText(event, "value").value_or(QString()).toStdString());
    const auto text = [&](const char *name) {
        const auto it = value.find(name);
        return it != value.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    // Both paths have to be present, even if one of them is no text and is read as empty.
    if (!value.is_object() || !value.contains("remote") || !value.contains("to")) {
        qCDebug(lcSession).noquote() << "load last job: unreadable value";
        co_return;
    }
    const QString remote = text("remote");
    const QString to = text("to");
    const bool showHidden = value.value("show_hidden", false) == true;
    const int fileNum = value.contains("file_num") && value["file_num"].is_number_integer()
                            ? static_cast<int>(std::clamp<qint64>(value["file_num"].get<qint64>(), 0, std::numeric_limits<int>::max()))
                            : 0;
    const bool isRemote = value.value("is_remote", false) == true;
    bool autoStart = value.contains("auto_start") && value["auto_start"] == true;
    int id = 0;
    // An automatic start keeps the id that was given, provided it fits an int. Otherwise the job
    // is treated as one to be resumed by hand, with a fresh id and a paused row.
    if (autoStart && value.contains("id") && value["id"].is_number_integer() &&
        parseInt(QString::fromStdString(value["id"].dump())))
        id = value["id"].get<int>();
    else {
        autoStart = false;
        id = self->nextId();
    }
    // The direction swaps the roles of the two paths: a remote job reads from "remote" and writes
    // to "to", a local one reads from "to" and writes to "remote".
    const QString source = isRemote ? remote : to;
    const QString other = isRemote ? to : remote;
    if (!autoStart) {
        JobProgress job;
        job.type = JobType::transfer;
        job.state = JobState::paused;
        job.id = id;
        job.isRemote = isRemote;
        job.fileNum = fileNum;
        job.jobName = source;
        job.fileName = lastComponent(source);
        job.destination = other;
        job.includeHidden = showHidden;
        // The same job reloaded again (a reconnection) is listed, and handed to the core,
        // once; a job that differs in anything it holds (its destination, its file number,
        // its hidden files) is another job. The id is fresh with every reload.
        const auto sameJob = [&job](JobProgress listed) {
            // Works on its own copy, so giving it the new id for the comparison leaves the listed
            // job untouched.
            listed.id = job.id;
            return listed == job;
        };
        if (std::ranges::any_of(self->m_jobTable.value(), sameJob)) {
            qCDebug(lcSession).noquote() << "load last job: already listed: " + source;
            co_return;
        }
        // Listed before the core hears of it, so that events with this id find their row.
        self->addJob(job);
    }
    FFI *b = bundle.data();
    if (!b) co_return;
    const auto added = co_await b->context().hub->ffiBind().sessionAddJob(b->sessionId(), id, source, other, fileNum, showHidden, isRemote);
    // Session or controller may be gone after the wait, so both are tested before the session is
    // used again.
    if (!bundle || alive.expired()) co_return;
    if (!added) qCDebug(lcSession).noquote() << "load last job: " + added.error().toString();
    // Resumed after the core has answered the add, because it has to know the id first.
    if (autoStart) {
        const auto resumed = co_await bundle->context().hub->ffiBind().sessionResumeJob(bundle->sessionId(), id, isRemote);
        if (!resumed) qCDebug(lcSession).noquote() << "load last job: " + resumed.error().toString();
    }
}

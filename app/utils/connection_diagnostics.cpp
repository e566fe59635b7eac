/*
 * Keeps a journal of connection events as JSON lines, one file per timeline, in a folder that only
 * this user can enter. An event is turned into text on the calling thread and handed to an
 * executor, by default a thread of the timeline's own that does the slow disk work. That side
 * alone opens and checks the folder, sweeps old files, rotates, appends and flushes. A completion
 * then goes back to the application's thread, where the count of waiting lines goes down and
 * failures are reported, so the counters need no lock as long as events come from that thread.
 */
#include "app/utils/connection_diagnostics.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDiagnostics, "app.diagnostics")

namespace {

using OrderedJson = nlohmann::ordered_json;

// A field with any other name is left out of the record without a word. None of these names is
// also a key that recordLine sets itself, so a caller's field can't overwrite "peer" or "stage";
// keep it so when adding one.
constexpr const char *kAllowedFields[] = {"duration_ms", "status", "ready",   "registered", "automatic",
                                          "attempt",     "result", "has_cert", "in_list",   "phase"};
// The sweep in prepare knows the journal's files by this start and end. Rotated files, named like
// "velto-ui-diag-X.jsonl.1.jsonl", match as well and age out with the rest.
constexpr char kPrefix[] = "velto-ui-diag-";
constexpr char kSuffix[] = ".jsonl";
constexpr char kFailureMessage[] = "Velto connection diagnostics: write failed\n";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

bool allowed(const std::string &name) {
    for (const char *field : kAllowedFields)
        if (name == field) return true;
    return false;
}

// A value in its usual text form, cut to its first characters (whole code points).
std::string fieldText(const OrderedJson &value) {
    // A string is taken without quotes and anything else as its JSON text, so true becomes "true"
    // and 12 becomes "12". The replace handler matters: without it dump throws on text that is not
    // valid UTF-8.
    const std::string text = value.is_string() ? value.get<std::string>()
                                               : value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    const QList<uint> points = QString::fromStdString(text).toUcs4();
    if (points.size() <= DiagnosticTimeline::kMaxFieldChars) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), DiagnosticTimeline::kMaxFieldChars)
        .toStdString();
}

// Reads errno, so it has to come straight after the call that failed, before a close or another
// system call can change it.
QString systemError(const char *doing, const QString &what) {
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(doing), what, QString::fromLocal8Bit(std::strerror(errno)));
}

// Closes the descriptor with its scope.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same number twice, and by then the number may belong to another open
    // file.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Makes `name` under `parent` (0700) unless it is there, and opens it: it must be a folder,
// not a link, this user's own and writable by no one else. A folder of this user's that
// others may only read or enter is closed to them; one that others may write is refused,
// since what they put in it is theirs.
std::expected<int, QString> openOwnFolder(int parent, const QString &path, const QByteArray &name) {
    // An existing entry is no error here, whatever it is; the checks after the open decide whether
    // it will do.
    if (::mkdirat(parent, name.constData(), kFolderMode) != 0 && errno != EEXIST) return std::unexpected(systemError("mkdir", path));
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) return std::unexpected(QStringLiteral("%1 is not this user's own folder").arg(path));
        return std::unexpected(systemError("open", path));
    }
    // The open descriptor is examined, not the path, so what was checked is what gets used even if
    // the name is given to something else meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return std::unexpected(QStringLiteral("%1 is not this user's own folder").arg(path));
    }
    // Has to come before the chmod below: a folder at 0775 is refused, while one at 0755 passes
    // here and is then tightened to 0700.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return std::unexpected(QStringLiteral("%1 is open to other users").arg(path));
    }
    if ((st.st_mode & 07777) != kFolderMode && ::fchmod(fd, kFolderMode) != 0) {
        const QString error = systemError("chmod", path);
        ::close(fd);
        return std::unexpected(error);
    }
    // The caller owns the descriptor from here on and has to close it.
    return fd;
}

// The journal's folder and the one that holds it, both checked as above: the holder is
// the name a shared temporary folder gives this user, which another user may take first.
std::expected<int, QString> openJournalFolder(const QString &folder) {
    // For "/tmp/Velto-1000/diagnostics" the holder is "/tmp/Velto-1000". What lies above the
    // holder is made if absent but not checked. The last folder is opened relative to the holder's
    // descriptor, so renaming the holder in between can't lead the journal elsewhere.
    const QFileInfo info(folder);
    const QString holder = info.absolutePath();
    const QFileInfo holderInfo(holder);
    if (!QDir().mkpath(holderInfo.absolutePath()))
        return std::unexpected(QStringLiteral("cannot create %1").arg(holderInfo.absolutePath()));
    const auto above = openOwnFolder(AT_FDCWD, holder, QFile::encodeName(holder));
    if (!above) return above;
    const Fd held(*above);
    return openOwnFolder(held.get(), folder, QFile::encodeName(info.fileName()));
}

std::unique_ptr<DiagnosticTimeline> &processTimeline() {
    // The one journal of this window's process, as the window's other top-level objects are.
    static std::unique_ptr<DiagnosticTimeline> timeline;
    return timeline;
}

}  // namespace

DiagnosticTimeline::DiagnosticTimeline(QString folder, Executor executor, Completion completion)
    : m_folder(std::move(folder)), m_executor(std::move(executor)), m_completion(std::move(completion)) {
    m_inUse = m_folder;
    m_clock.start();
    // Start time and process number together, such as "1700000000000-4321"; the number alone may
    // come round again in a later process. It also forms the file name.
    m_runId = QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('-') +
              QString::number(QCoreApplication::applicationPid());
    // The default runs `done` from the event loop of the application's thread. A completion passed
    // in instead has to bring it to the thread that calls `event`, since `done` changes the
    // counters without a lock.
    if (!m_completion)
        m_completion = [](std::function<void()> done) {
            if (QCoreApplication *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, std::move(done), Qt::QueuedConnection);
        };
    if (!m_executor) {
        // Started in the constructor's body, when the mutex, the queue and the condition it uses
        // are already built.
        m_writer = std::thread([this] { runWriter(); });
        m_executor = [this](std::function<void()> write) {
            {
                const std::lock_guard lock(m_mutex);
                m_writes.push_back(std::move(write));
            }
            m_wake.notify_one();
        };
    }
}

DiagnosticTimeline::~DiagnosticTimeline() {
    // No thread of its own means an executor was passed in. The writes it was given hold a bare
    // `this`, so it must be finished with them before the timeline goes.
    if (!m_writer.joinable()) return;
    {
        const std::lock_guard lock(m_mutex);
        // Set under the mutex so that the writer can't test the condition, miss this change and
        // then sleep through the wake-up. The lock is let go before the join, as the writer needs
        // it to end.
        m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

void DiagnosticTimeline::runWriter() {
    for (;;) {
        std::function<void()> write;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_writes.empty(); });
            // The lines already queued are written before the writer ends.
            if (m_writes.empty()) return;
            // Moved out under the lock but run after it is released, so `event` never waits for
            // the disk just to queue a line.
            write = std::move(m_writes.front());
            m_writes.pop_front();
        }
        write();
    }
}

// Cuts at the earliest of the three marks, then keeps only ASCII letters, digits and hyphens: "123
// 456@host/x?key=1" becomes "123456". A peer that starts with a mark gives an empty text. The
// length limit counts the characters kept, not those read.
QString DiagnosticTimeline::peerId(const QString &peer) {
    qsizetype end = peer.size();
    for (const QChar stop : {QLatin1Char('@'), QLatin1Char('?'), QLatin1Char('/')}) {
        const qsizetype at = peer.indexOf(stop);
        if (at >= 0 && at < end) end = at;
    }
    QString reduced;
    for (const QChar c : peer.left(end)) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
        if (keep) reduced.append(c);
        if (reduced.size() == kMaxPeerChars) break;
    }
    return reduced;
}

QString DiagnosticTimeline::recordLine(const QString &stage, const DiagnosticFields &fields, const QString &peer,
                                       int dropped) const {
    OrderedJson record = OrderedJson::object();
    record["schema"] = 1;
    record["epoch_ms"] = QDateTime::currentMSecsSinceEpoch();
    record["process_ms"] = m_clock.elapsed();
    record["pid"] = QCoreApplication::applicationPid();
    record["run"] = m_runId.toStdString();
    record["role"] = "controller_ui";
    record["peer"] = peerId(peer).toStdString();
    record["stage"] = stage.toStdString();
    record["dropped"] = dropped;
    if (fields.is_object())
        for (const auto &[name, value] : fields.items())
            if (allowed(name)) record[name] = fieldText(value);
    // Dumped without indentation, and a line break inside a value is escaped, so one record is
    // exactly one line.
    return QString::fromStdString(record.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)) + QLatin1Char('\n');
}

void DiagnosticTimeline::event(const QString &stage, const DiagnosticFields &fields, const QString &peer) {
    Counters &counters = *m_state;
    // With the queue full the event is only counted. If three are refused, the next accepted
    // record says "dropped": 3 and the count starts again from zero.
    if (counters.queued >= kMaxQueued) {
        ++counters.dropped;
        return;
    }
    QString line = recordLine(stage, fields, peer, counters.dropped);
    counters.dropped = 0;
    // Counted before the hand-over, because an executor and completion that run at once take it
    // off again before m_executor returns.
    ++counters.queued;
    // The write uses `this`, but the completion may run after the timeline is gone, so it holds
    // only a weak reference to the counters and does nothing to them if they have gone too.
    m_executor([this, line = std::move(line), state = std::weak_ptr<Counters>(m_state), completion = m_completion] {
        const bool failed = !_write(line).has_value();
        // Taken out on the writing side, where openFolder sets it, so the note is passed on once
        // and the other thread never touches m_note.
        std::optional<QString> note = std::exchange(m_note, std::nullopt);
        completion([state, failed, note = std::move(note)] {
            // Logged here, on the thread of `event`, not on the writer's.
            if (note) qCWarning(lcDiagnostics).noquote() << *note;
            const std::shared_ptr<Counters> counters = state.lock();
            if (!counters) return;
            --counters->queued;
            // One message per timeline, however many writes fail; a later success does not arm it
            // again.
            if (failed && !counters->failureReported) {
                counters->failureReported = true;
                std::fputs(kFailureMessage, stderr);
            }
        });
    });
}

QString DiagnosticTimeline::currentFileName() const { return QLatin1String(kPrefix) + m_runId + QLatin1String(kSuffix); }

std::expected<int, QString> DiagnosticTimeline::openFolder() {
    auto opened = openJournalFolder(m_inUse);
    // Any failure of the first folder leads to the fallback, and the move is made once: after it
    // m_inUse equals m_fallback, so a further failure is returned as it is.
    if (opened || m_fallback.isEmpty() || m_inUse == m_fallback) return opened;
    // Someone else holds the name (the temporary folder is everyone's): the journal goes
    // on in a place only this user can write, rather than stopping for good.
    m_note = QStringLiteral("Velto connection diagnostics: %1; the journal goes to %2 instead").arg(opened.error(), m_fallback);
    m_inUse = m_fallback;
    // Makes the next step of _write sweep the new folder, and the size count starts anew with the
    // file there.
    m_currentFile.reset();
    m_currentSize = 0;
    return openJournalFolder(m_inUse);
}

std::expected<void, QString> DiagnosticTimeline::prepare(int folder) {
    // closedir also closes the descriptor that fdopendir was given, so the listing gets a
    // duplicate and the caller's stays open for the write.
    const int listed = ::dup(folder);
    if (listed < 0) return std::unexpected(systemError("dup", m_inUse));
    DIR *dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return std::unexpected(systemError("list", m_inUse));
    }
    const std::time_t oldest = std::time(nullptr) - kMaxAgeSeconds;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
        struct stat st {};
        // An error on one file leaves it be.
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_mtime < oldest) ::unlinkat(folder, name.c_str(), 0);
    }
    ::closedir(dir);
    return {};
}

std::expected<void, QString> DiagnosticTimeline::_write(const QString &line) {
    // Opened and checked again for every line, so a folder deleted while the program runs is made
    // anew.
    const auto opened = openFolder();
    if (!opened) return std::unexpected(opened.error());
    const Fd folder(*opened);
    if (!m_currentFile) {
        if (auto prepared = prepare(folder.get()); !prepared) return prepared;
        m_currentFile = currentFileName();
    }
    const QByteArray bytes = line.toUtf8();
    const std::string current = QFile::encodeName(*m_currentFile).toStdString();
    // With a limit of 1000 and 950 bytes written, a line of 50 still fits and one of 51 rotates
    // first. A line longer than the limit is not cut; it is written whole after a rotation.
    if (m_currentSize + bytes.size() > m_sizeLimit) {
        const std::string first = current + ".1.jsonl";
        const std::string second = current + ".2.jsonl";
        // Goes from the oldest file to the newest, so each name is free before the next file moves
        // into it. A file that is not there is normal in the first rotations. The size returns to
        // zero only when all three steps succeed; otherwise the next write tries again.
        if (::unlinkat(folder.get(), second.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(systemError("remove", m_inUse));
        if (::renameat(folder.get(), first.c_str(), folder.get(), second.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(systemError("rename", m_inUse));
        if (::renameat(folder.get(), current.c_str(), folder.get(), first.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(systemError("rename", m_inUse));
        m_currentSize = 0;
    }
    const Fd file(::openat(folder.get(), current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (file.get() < 0) return std::unexpected(systemError("open", *m_currentFile));
    struct stat st {};
    // A second link would be a name someone else gave this user's file, outside the folder.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink > 1)
        return std::unexpected(QStringLiteral("%1 is not this user's own file").arg(*m_currentFile));
    const char *at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // A write may take only part: of 200 bytes, 120 may go now and the other 80 in the next
        // round. An interrupted call is simply repeated.
        const ssize_t wrote = ::write(file.get(), at, static_cast<size_t>(left));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(systemError("write", *m_currentFile));
        }
        at += wrote;
        left -= wrote;
    }
    if (::fdatasync(file.get()) != 0) return std::unexpected(systemError("flush", *m_currentFile));
    m_currentSize += bytes.size();
    return {};
}

void ConnectionDiagnostics::event(const QString &stage, const DiagnosticFields &fields, const QString &peer) {
    timeline().event(stage, fields, peer);
}

// Made on first use and without a lock, so it is for one thread. The fallback is set before any
// event is sent, since the writer reads it unguarded.
DiagnosticTimeline &ConnectionDiagnostics::timeline() {
    std::unique_ptr<DiagnosticTimeline> &timeline = processTimeline();
    if (!timeline) {
        timeline = std::make_unique<DiagnosticTimeline>(defaultFolder());
        timeline->setFallbackFolder(fallbackFolder());
    }
    return *timeline;
}

QString ConnectionDiagnostics::defaultFolder() {
    // An empty LOCALAPPDATA would put the journal at the root of the file system.
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty()) return local + QStringLiteral("/Velto/diagnostics");
    // The temporary folder is shared: a "Velto" folder another user made first would
    // refuse this user's journal for good, so the folder carries this user's number.
    return QDir::tempPath() + QStringLiteral("/Velto-%1/diagnostics").arg(::geteuid());
}

// An empty result tells openFolder that there is no second place to try.
QString ConnectionDiagnostics::fallbackFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return {};
    return runtime + QStringLiteral("/Velto/diagnostics");
}

// The old timeline is destroyed here, which waits until its own writer has written the lines still
// queued; references from `timeline()` to it end with it. After a null, the next event makes a
// default one.
void ConnectionDiagnostics::replaceTimeline(std::unique_ptr<DiagnosticTimeline> timeline) {
    processTimeline() = std::move(timeline);
}

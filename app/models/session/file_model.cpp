/*
 * Drives the two sides of a file transfer session, the local folder and the peer's, and turns user
 * actions into requests to the core. A controller opens a folder through the shared fetcher; local
 * listings come back from the call itself, while the peer's arrive later as events that the model
 * routes to the coroutine waiting under that path or job id. Removals and renames ask the user
 * first, and overwrite questions from the core pass through an event loop that carries a
 * remembered answer from one file to the next. Because a tab can close during a wait, coroutines
 * hold a weak_ptr to an alive flag and look at it, and at the bundle, before they touch members
 * again. Startup runs the local side to its end before the remote one, and closing sets its flag
 * before it dismisses dialogs.
 */
#include "app/models/session/file_model.h"

#include "app/models/session/model.h"
#include "app/utils/json_depth.h"
#include "app/utils/ui_timer.h"

#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>
#include <coroutine>
#include <limits>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace {

// Kept by encodeURIComponent besides letters, digits and - _ . ~.
const QByteArray kUriComponentExtra = QByteArrayLiteral("!*'()");
// Pause in FileController::onReady between applying the options and reading the saved folder.
constexpr int kReadyWaitMs = 100;
// How long onReady gives the first open to show a folder before it falls back to the home.
constexpr int kHomeFallbackWaitMs = 1000;
// A peer older than this is not asked for its empty folders when sendFiles copies from it.
const QString kEmptyDirsVersion = QStringLiteral("1.3.3");

// Reads a member as text whatever its JSON type: the string "true" and the boolean true both give
// "true", and the number 3 gives "3". Callers can therefore compare or convert without caring how
// the event was built. An absent member and a null one both give nullopt.
std::optional<QString> memberText(const SessionEvent &event, const char *name) {
    const auto it = event.find(name);
    if (it == event.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// The window's translation, or the text as it is in a bundle without one.
std::function<QString(const QString &)> translator(FFI *b) {
    if (b && b->context().translate) return b->context().translate;
    return [](const QString &t) { return t; };
}

// The file model's overwrite loop ticks on the window's timers, so tests drive it.
class UiLoopTimer : public LoopTimer {
public:
    explicit UiLoopTimer(UiTimers &timers) : m_timer(timers.make()) {}
    void start(std::chrono::milliseconds period, std::function<void()> onTick) override {
        m_timer->start(static_cast<int>(period.count()), true, std::move(onTick));
    }
    void cancel() override { m_timer->stop(); }

private:
    std::unique_ptr<UiTimer> m_timer;
};

// Encodes one name so that it stays one path component: "a b/c" becomes "a%20b%2Fc". Encode
// components singly and join them afterwards, or the separators are encoded too.
QString uriComponent(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text, kUriComponentExtra)); }

// Brings two spellings of a folder to one form: with isWindows, "C:\Users\" and "c:/users" both
// become "c:/users". The result is for comparing and not for opening, since a lone "/" becomes
// empty.
QString normalisedForCompare(QString path, bool isWindows) {
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    return isWindows ? path.toLower() : path;
}

// Whether `path` names something strictly inside the folder `root`, without a "." or ".."
// step that could lead out of it again.
bool liesInside(const QString &root, const QString &path, bool isWindows) {
    const auto parts = PathUtil::relativeComponents(root, path, isWindows);
    // An empty list would be the root itself, which does not count as inside it.
    return parts && !parts->isEmpty() &&
           std::ranges::all_of(*parts, [isWindows](const QString &part) { return PathUtil::safeComponent(part, isWindows); });
}

// Keeps the letter case, unlike normalisedForCompare, because its result supplies names for the
// destination. A root of "/" becomes empty, and the prefix test that appends "/" still matches
// "/a".
QString stripTrailingSlashes(QString path) {
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

}  // namespace

QString remoteDropDownloadsTarget(const QString &name) { return kRemoteDropDownloadsPrefix + uriComponent(name); }

// Gives the components of `dir` below the dropped folder, led by that folder's name. With root
// "/u/docs" and name "docs", "/u/docs/a/b" gives docs, a, b, and the root itself gives just docs.
QStringList _remoteDropComponentsForLocalPath(const QString &root, const QString &rootName, const QString &dir) {
    const QString r = stripTrailingSlashes(root);
    const QString d = stripTrailingSlashes(dir);
    QString relative;
    if (d == r) {
        relative.clear();
    } else if (d.startsWith(r + QLatin1Char('/'))) {
        // Skips the root and the slash after it: for "/u/docs" and "/u/docs/a" that is 8
        // characters, which leaves "a".
        relative = d.mid(r.size() + 1);
    } else {
        // A folder that is not below the root is reduced to its last component, so none of its
        // other parents reach the destination. If that component is the root's own name, it stands
        // for the root.
        const QString last = d.section(QLatin1Char('/'), -1);
        relative = last == rootName ? QString() : last;
    }
    QStringList components{rootName};
    // Splitting an empty string still yields one empty piece; dropping blanks keeps the root's
    // result at a single component.
    for (const QString &piece : relative.split(QLatin1Char('/')))
        if (!piece.trimmed().isEmpty()) components << piece;
    return components;
}

// One pending read: its answer or failure, and the coroutine waiting for it.
template <class T>
struct FileFetcher::Pending {
    // Empty until the read ends. The inner expected then tells an answer from a failure or
    // time-out.
    std::optional<std::expected<T, QString>> result;
    // Null while no coroutine is suspended on this read, which includes the time when its request
    // is still being sent.
    std::coroutine_handle<> waiter;
    std::unique_ptr<UiTimer> timer;

    // Ends the read once; a later answer or time-out finds a result and does nothing. The result
    // must be stored before the waiter is resumed, because await_resume moves it out. If nobody
    // waits yet, the result simply stays, and await_ready then lets the coroutine go on without
    // suspending.
    void finish(std::expected<T, QString> value) {
        if (result) return;
        result = std::move(value);
        if (timer) timer->stop();
        // resume() runs the waiting coroutine inside this call, up to its next suspension. The
        // handle is cleared first so that it cannot be resumed twice, and callers take the read
        // out of its map beforehand.
        if (waiter) std::exchange(waiter, nullptr).resume();
    }
    struct Awaiter {
        // Shares ownership, since the map's entry is erased before the waiter is resumed and the
        // result still has to be there.
        std::shared_ptr<Pending> pending;
        bool await_ready() const noexcept { return pending->result.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
        // Moves the result out, so a read can be awaited one time.
        std::expected<T, QString> await_resume() const { return std::move(*pending->result); }
    };
};

namespace {

// Registers a read under its key with its time-out; the error when one is already there.
template <class Key, class T>
std::expected<std::shared_ptr<FileFetcher::Pending<T>>, QString> registerRead(
    std::map<Key, std::shared_ptr<FileFetcher::Pending<T>>> &tasks, const Key &key, UiTimers &timers, const QString &duplicate,
    const QString &timeout) {
    // Answers are matched by key alone, so two waiting reads under one key could not be told
    // apart.
    if (tasks.contains(key)) return std::unexpected(duplicate);
    auto pending = std::make_shared<FileFetcher::Pending<T>>();
    tasks[key] = pending;
    pending->timer = timers.make();
    // The read owns this timer and the timer owns the callback, so a shared_ptr captured here
    // would form a cycle. The weak_ptr lets the read go as soon as the map and the waiter release
    // it.
    pending->timer->start(FileFetcher::kReadTimeoutMs, false, [&tasks, key, weak = std::weak_ptr(pending), timeout] {
        // Holds the read for the whole callback: erasing the map entry could otherwise destroy it,
        // together with the timer whose callback is running.
        const auto held = weak.lock();
        if (!held) return;
        const auto it = tasks.find(key);
        // The key may belong to a newer read by now, so the entry is erased just when it is still
        // this one. Erasing comes before finish() so that the resumed waiter can register the same
        // key again.
        if (it != tasks.end() && it->second == held) tasks.erase(it);
        held->finish(std::unexpected(timeout));
    });
    return pending;
}

// Hands an answer to the read waiting under its key. Returns false when there is none, as with an
// answer that comes after the time-out.
template <class Key, class T>
bool finishRead(std::map<Key, std::shared_ptr<FileFetcher::Pending<T>>> &tasks, const Key &key, T value) {
    const auto it = tasks.find(key);
    if (it == tasks.end()) return false;
    const auto pending = it->second;
    // Must come before finish(), which resumes the waiter at once: if that coroutine reads the
    // same key again, registerRead would refuse it as a duplicate.
    tasks.erase(it);
    pending->finish(std::move(value));
    return true;
}

// Takes back a registration whose request could not be sent. The waiter is not finished here
// because the caller is that waiter and returns the error itself. Comparing the pointers spares a
// newer read under the same key.
template <class Key, class T>
void forgetRead(std::map<Key, std::shared_ptr<FileFetcher::Pending<T>>> &tasks, const Key &key,
                const std::shared_ptr<FileFetcher::Pending<T>> &pending) {
    const auto it = tasks.find(key);
    if (it != tasks.end() && it->second == pending) tasks.erase(it);
}

}  // namespace

FileFetcher::FileFetcher(FfiRef bundle, UiTimers *timers) : m_bundle(std::move(bundle)), m_timers(timers) {
    // Timers passed in stay owned by the caller and have to outlive the fetcher, since each read
    // makes its time-out from them. Without any, the fetcher owns a set of its own.
    if (!m_timers) {
        m_ownTimers = std::make_unique<QtUiTimers>();
        m_timers = m_ownTimers.get();
    }
}

FileFetcher::~FileFetcher() {
    // Every waiter learns the end, so none stays suspended for ever.
    const QString gone = QStringLiteral("the session is closed");
    // The map is emptied before its reads are finished. finish() resumes coroutines in the middle
    // of the loop, and one that changed m_readTasks would invalidate the iteration.
    auto reads = std::exchange(m_readTasks, {});
    for (auto &[key, pending] : reads) pending->finish(std::unexpected(gone));
    auto empties = std::exchange(m_readEmptyDirsTasks, {});
    for (auto &[key, pending] : empties) pending->finish(std::unexpected(gone));
    auto recursive = std::exchange(m_readRecursiveTasks, {});
    for (auto &[key, pending] : recursive) pending->finish(std::unexpected(gone));
}

// Lists one folder. A local listing is the return value of the core's call. A remote one needs two
// steps: the request goes out here, and the listing arrives as an event that completeListing or
// completeRead matches by path. An empty path asks the peer for its home and waits under the empty
// key.
QCoro::Task<std::expected<FileDirectory, QString>> FileFetcher::fetchDirectory(QString path, bool isLocal, bool showHidden) {
    FfiRef bundle = m_bundle;
    if (!bundle) co_return std::unexpected(QStringLiteral("the session is closed"));
    auto &core = bundle->context().hub->ffiBind();
    if (isLocal) {
        const auto text = co_await core.sessionReadLocalDirSync(bundle->sessionId(), path, showHidden);
        if (!text) co_return std::unexpected(text.error().toString());
        co_return FileDirectory::fromJsonText(*text);
    }
    // Registered before the request: the core's answer may come before the call returns.
    auto pending = registerRead(m_readTasks, path, *m_timers, QStringLiteral("Failed to registerReadTask, already have same read job"),
                                QStringLiteral("Failed to read dir, timeout"));
    // Sent even when registerRead refused the key. The earlier read then takes whichever answer
    // for this path comes first, and this call returns the duplicate error below.
    const auto sent = co_await core.sessionReadRemoteDir(bundle->sessionId(), path, showHidden);
    if (!pending) co_return std::unexpected(pending.error());
    if (!sent) {
        // The session may have ended during the wait and taken the fetcher along, so the map is
        // touched while the bundle still stands.
        if (bundle) forgetRead(m_readTasks, path, *pending);
        co_return std::unexpected(sent.error().toString());
    }
    // Suspends until the answer or the time-out, or goes straight on if the answer came while the
    // request was being sent.
    co_return co_await typename Pending<FileDirectory>::Awaiter{*pending};
}

// Works as fetchDirectory does, with a map of its own, so an ordinary listing and a search for
// empty folders can wait on the same path at the same time.
QCoro::Task<std::expected<QList<FileDirectory>, QString>> FileFetcher::readEmptyDirs(QString path, bool isLocal, bool showHidden) {
    FfiRef bundle = m_bundle;
    if (!bundle) co_return std::unexpected(QStringLiteral("the session is closed"));
    auto &core = bundle->context().hub->ffiBind();
    if (isLocal) {
        const auto text = co_await core.sessionReadLocalEmptyDirsRecursiveSync(bundle->sessionId(), path, showHidden);
        if (!text) co_return std::unexpected(text.error().toString());
        co_return fileDirectoriesFromJsonText(*text);
    }
    auto pending = registerRead(m_readEmptyDirsTasks, path, *m_timers,
                                QStringLiteral("Failed to registerReadEmptyDirsTask, already have same read job"),
                                QStringLiteral("Failed to read empty dirs, timeout"));
    const auto sent = co_await core.sessionReadRemoteEmptyDirsRecursiveSync(bundle->sessionId(), path, showHidden);
    if (!pending) co_return std::unexpected(pending.error());
    if (!sent) {
        if (bundle) forgetRead(m_readEmptyDirsTasks, path, *pending);
        co_return std::unexpected(sent.error().toString());
    }
    co_return co_await typename Pending<QList<FileDirectory>>::Awaiter{*pending};
}

// Lists everything below a folder before it is removed. Unlike fetchDirectory it has no shortcut
// for the local side: both sides answer by event, so the key is the job id together with the side.
// The id must be positive, because completeListing treats any other listing as an ordinary one.
QCoro::Task<std::expected<FileDirectory, QString>> FileFetcher::fetchDirectoryRecursiveToRemove(int jobId, QString path, bool isLocal) {
    FfiRef bundle = m_bundle;
    if (!bundle) co_return std::unexpected(QStringLiteral("the session is closed"));
    const std::pair<int, bool> key{jobId, isLocal};
    auto pending = registerRead(m_readRecursiveTasks, key, *m_timers,
                                QStringLiteral("Failed to registerRemoveTask, already have same ReadRecursive job"),
                                QStringLiteral("Failed to read dir, timeout"));
    const auto sent = co_await bundle->context().hub->ffiBind().sessionReadDirToRemoveRecursive(bundle->sessionId(), jobId, path,
                                                                                               !isLocal);
    if (!pending) co_return std::unexpected(pending.error());
    if (!sent) {
        if (bundle) forgetRead(m_readRecursiveTasks, key, *pending);
        co_return std::unexpected(sent.error().toString());
    }
    co_return co_await typename Pending<FileDirectory>::Awaiter{*pending};
}

// Completes a read from the raw texts of an event. Text that cannot be parsed is logged and ends
// nothing, so the waiter runs into its time-out. Any side other than "true" counts as the peer.
void FileFetcher::tryCompleteTask(std::optional<QString> value, std::optional<QString> isLocal) {
    if (!value || !isLocal) return;
    auto directory = FileDirectory::fromJsonText(*value);
    if (!directory) {
        qCDebug(lcSession).noquote() << "tryCompleteJob err: " + directory.error();
        return;
    }
    completeListing(std::move(*directory), *isLocal == QLatin1String("true"));
}

// Routes a listing to its waiter. A positive id marks a recursive listing: id 7 from the peer ends
// the read under {7, false}. Otherwise the path is the key, so id 0 with "/srv" ends the read of
// "/srv". Returns whether a read was waiting.
bool FileFetcher::completeListing(FileDirectory listing, bool isLocal) {
    if (listing.id > 0) {
        const std::pair<int, bool> key{listing.id, isLocal};
        return finishRead(m_readRecursiveTasks, key, std::move(listing));
    }
    // Ordinary listings are read from the peer only; this Mac's come back at once.
    if (isLocal || listing.path.isEmpty()) return false;
    // Copied because the call moves the listing, path included; a reference into it would name an
    // emptied string by the time of the lookup.
    const QString path = listing.path;
    return finishRead(m_readTasks, path, std::move(listing));
}

// Ends a read under a key that differs from the listing's own path. The home is asked for with an
// empty path, and its answer carries the real one.
bool FileFetcher::completeRead(const QString &path, FileDirectory listing) { return finishRead(m_readTasks, path, std::move(listing)); }

// Completes a readEmptyDirs call of the peer's side. The side has to be present but its value is
// not used, since local reads return their result directly. Any malformed part drops the whole
// answer and leaves the waiter to its time-out.
void FileFetcher::tryCompleteEmptyDirsTask(std::optional<QString> value, std::optional<QString> isLocal) {
    if (!value || !isLocal) return;
    const auto parsed = parseBoundedJsonOrDiscarded<nlohmann::json>(value->toStdString());
    if (!parsed.is_object() || !parsed.contains("path") || !parsed["path"].is_string() || !parsed.contains("empty_dirs")) {
        qCDebug(lcSession).noquote() << "tryCompleteJob err: unreadable empty directories";
        return;
    }
    QList<FileDirectory> dirs;
    if (!parsed["empty_dirs"].is_array()) {
        qCDebug(lcSession).noquote() << "tryCompleteJob err: \"empty_dirs\" is not an array";
        return;
    }
    for (const auto &item : parsed["empty_dirs"]) {
        auto dir = FileDirectory::fromJson(item);
        // One unreadable folder rejects the list, so the caller does not take a partial list for a
        // complete one.
        if (!dir) {
            qCDebug(lcSession).noquote() << "tryCompleteJob err: " + dir.error();
            return;
        }
        dirs.append(std::move(*dir));
    }
    finishRead(m_readEmptyDirsTasks, QString::fromStdString(parsed["path"].get<std::string>()), std::move(dirs));
}

// ---------------------------------------------------------------------------------------

FileController::FileController(bool isLocal, SessionFileModel &model) : m_isLocal(isLocal), m_model(model), m_selectedItems(isLocal) {}

// Suspended coroutines of this controller hold a weak_ptr to the flag and stop at their next check
// once it has expired.
FileController::~FileController() { *m_alive = false; }

FfiRef FileController::bundle() const { return m_model.bundle(); }
FileFetcher &FileController::fileFetcher() { return m_model.fileFetcher(); }
JobController &FileController::jobController() { return m_model.jobController(); }

DirectoryData FileController::getOtherSideDirectoryData() const {
    return (m_isLocal ? m_model.remoteController() : m_model.localController()).directoryData();
}

void FileController::setHomePath(const QString &home) {
    DirectoryOptions options = m_options.value();
    options.home = home;
    m_options.setValue(options);
}

// Keeps the two sides apart among the options of one peer: "dir" becomes "local_dir" or
// "remote_dir". onReady and close() have to use the same names, or a saved setting is not found
// again.
QString FileController::peerOptionName(const char *what) const {
    return (m_isLocal ? QStringLiteral("local_") : QStringLiteral("remote_")) + QLatin1String(what);
}

// Brings one side up: options first, because openDirectory reads showHidden and isWindows, then
// the first folder, then a check that something is shown. The folder is the one passed in, else
// the saved one, else the home. The coroutine ends after the fallback wait, not when the first
// folder appears.
QCoro::Task<> FileController::onReady(std::optional<QString> initialDirectory, bool preserveSavedDirectory) {
    const std::weak_ptr<bool> alive = m_alive;
    FfiRef b = bundle();
    if (!b) co_return;
    auto &core = b->context().hub->ffiBind();
    const QUuid session = b->sessionId();
    DirectoryOptions options = m_options.value();
    if (m_isLocal) {
        const auto home = co_await core.mainGetHomeDir();
        if (alive.expired() || !b) co_return;
        // A failed read keeps whatever home the options already held.
        if (home) options.home = *home;
    }
    const auto hidden = co_await core.sessionGetPeerOption(session, peerOptionName("show_hidden"));
    if (alive.expired() || !b) co_return;
    // Any text that is not empty means on; close() writes "Y" for on and an empty string for off.
    options.showHidden = hidden && !hidden->isEmpty();
    options.isWindows = !m_isLocal && m_model.peerIsWindows();
    m_options.setValue(options);
    if (!co_await delay(m_model.timers(), kReadyWaitMs) || alive.expired() || !b) co_return;
    const auto saved = co_await core.sessionGetPeerOption(session, peerOptionName("dir"));
    if (alive.expired() || !b) co_return;
    const QString savedDirectory = saved ? *saved : QString();
    QString initial = initialDirectory ? initialDirectory->trimmed() : QString();
    // With a start folder given from outside, the user's saved folder is remembered here, and
    // close() stores it again in place of the folder this session began in.
    if (preserveSavedDirectory && !initial.isEmpty()) m_savedDirectory = savedDirectory;
    // The home is read from m_options again, since initDirAndHome may have set it during the
    // waits. For the peer it may still be empty, and opening an empty path is the request for its
    // home.
    if (initial.isEmpty()) initial = savedDirectory.isEmpty() ? m_options.value().home : savedDirectory;
    co_await openDirectory(initial);
    if (alive.expired() || !b) co_return;
    if (!co_await delay(m_model.timers(), kHomeFallbackWaitMs) || alive.expired() || !b) co_return;
    // Nothing is shown yet, for example because the saved folder is gone or its read is still
    // waiting.
    if (m_directory.value().path.isEmpty()) {
        // Started without waiting: a QCoro task runs at once and goes on after its Task object is
        // destroyed.
        auto opened = openDirectory(m_options.value().home);
        Q_UNUSED(opened);
    }
}

// Opens a folder and shows it if no other open has overtaken it. "." and ".." are handed to
// refresh and goToParentDirectory. A failed read leaves the shown folder in place. `isBack` keeps
// the step out of the history, and `selectName` asks for an entry to be selected once this folder
// is listed.
QCoro::Task<> FileController::openDirectory(QString path, bool isBack, std::optional<QString> selectName) {
    // A closing tab reads nothing more for its session.
    if (closing()) co_return;
    if (path == QLatin1String(".")) {
        co_await refresh();
        co_return;
    }
    if (path == QLatin1String("..")) {
        co_await goToParentDirectory();
        co_return;
    }
    const std::weak_ptr<bool> alive = m_alive;
    // Records the folder being left, so it has to run before the new listing replaces it.
    if (!isBack) pushHistory();
    const DirectoryOptions options = m_options.value();
    // Turns a path with a leading slash into a Windows one: "/C:" becomes "C:\". A lone "/" stays
    // as it is, because goToParentDirectory opens it from the top of a drive.
    if (options.isWindows && path.size() > 1 && path.startsWith(QLatin1Char('/'))) {
        path = path.mid(1);
        if (!path.endsWith(QLatin1Char('\\'))) path += QLatin1Char('\\');
    }
    // Bound to the path as adjusted above, so that the listing of another folder does not use up
    // the request.
    if (selectName) requestSelectName(*selectName, path);
    // Numbers the opens. m_newestOpen holds the number whose answer will be shown, which is not
    // necessarily the highest one.
    const quint64 request = ++m_openSerial;
    // The peer's folder asked for again while its read still waits: the fetcher refuses the
    // second read, so the open that waits for the answer is again the one the user sees.
    const bool duplicate = !m_isLocal && fileFetcher().readPending(path);
    if (!duplicate) {
        m_newestOpen = request;
        m_loading = true;
        // Notes which open waits for this path, so that a repeated request can find it.
        if (!m_isLocal) m_readOwners[path] = request;
    } else if (const auto owner = m_readOwners.find(path); owner != m_readOwners.end()) {
        // Hands the display back to the open that holds the waiting read. Open A as 1, B as 2,
        // then A again as 3: 3 is refused as a duplicate, m_newestOpen returns to 1, and so A's
        // answer is shown and B's is dropped.
        m_newestOpen = owner->second;
        m_loading = true;
    }
    auto listing = co_await fileFetcher().fetchDirectory(path, m_isLocal, options.showHidden);
    if (alive.expired()) co_return;
    // Removes the note just if it is still this open's, and before the returns below, so that no
    // finished read keeps an owner.
    if (const auto owner = m_readOwners.find(path); !duplicate && owner != m_readOwners.end() && owner->second == request)
        m_readOwners.erase(owner);
    // The answer of a closing tab's read fills nothing and asks for no refresh.
    if (closing()) co_return;
    // Another folder was asked for since: this older answer is not what the user sees.
    const bool latest = request == m_newestOpen;
    // An overtaken answer leaves the flag set, because the newer open is still loading.
    if (latest) m_loading = false;
    if (!listing) {
        qCDebug(lcSession).noquote() << "Failed to openDirectory " + path + ": " + listing.error();
    } else if (latest) {
        // The options are read again rather than taken from before the wait, during which they may
        // have changed.
        listing->format(m_options.value().isWindows, m_sortBy.value());
        show(std::move(*listing));
    }
    // Carries out a refresh that was asked for during the load. The flag is cleared first, since
    // refresh() comes back through this method and would otherwise find it set again.
    if (latest && std::exchange(m_refreshWanted, false)) co_await refresh();
}

void FileController::show(FileDirectory listing) {
    // The same listing read again still tells the views, once.
    m_directory.update([&](FileDirectory &shown) { shown = std::move(listing); });
}

// The folder shown. While another one loads, the refresh follows that read: a failed open
// (a file, a folder gone) then reloads the folder still shown, a successful one the new one.
QCoro::Task<> FileController::refresh() {
    if (m_loading) {
        m_refreshWanted = true;
        co_return;
    }
    co_await openDirectory(m_directory.value().path);
}

// Adds the shown folder unless it is already the last entry. refresh() reopens the same folder
// through openDirectory, so without this test each refresh would add it once more.
void FileController::pushHistory() {
    const QString path = m_directory.value().path;
    const QStringList &history = m_history.value();
    if (!history.isEmpty() && history.back() == path) return;
    m_history.update([&](QStringList &h) { h.append(path); });
}

// Goes back to the last folder that differs from the one shown. With the history /a, /b and /b on
// show, /b is taken off and skipped, and /a is opened. Entries are consumed on the way, and an
// empty history does nothing.
QCoro::Task<> FileController::goBack() {
    const std::weak_ptr<bool> alive = m_alive;
    for (;;) {
        if (m_history.value().isEmpty()) co_return;
        QString last;
        m_history.update([&](QStringList &h) { last = h.takeLast(); });
        // An empty entry was recorded before the first listing, when there was no folder to return
        // to.
        if (last.isEmpty()) co_return;
        if (last == m_directory.value().path) continue;
        // isBack is true, or the folder being left would be recorded and the next step back would
        // return to it.
        co_await openDirectory(last, true);
        co_return;
    }
}

QCoro::Task<> FileController::goToParentDirectory() {
    const bool windows = m_options.value().isWindows;
    const QString current = m_directory.value().path;
    const QString parent = PathUtil::dirname(current, windows);
    // At the top of a Windows drive the parent is the folder itself, so "/" is opened, one level
    // above. Elsewhere the root simply opens again.
    if (parent == current && windows) co_await openDirectory(QStringLiteral("/"));
    else co_await openDirectory(parent);
}

// The local home is known from onReady. The peer's is asked for afresh: the stored home is cleared
// first, because initDirAndHome takes a listing as the home just while none is set, and the empty
// path then requests it.
QCoro::Task<> FileController::goToHomeDirectory() {
    if (m_isLocal) {
        co_await openDirectory(m_options.value().home);
        co_return;
    }
    setHomePath(QString());
    co_await openDirectory(QString());
}

// The option has to change before the refresh, because openDirectory reads it when it sends the
// request. If a folder is loading, the refresh follows that load.
QCoro::Task<> FileController::toggleShowHidden() {
    DirectoryOptions options = m_options.value();
    options.showHidden = !options.showHidden;
    m_options.setValue(options);
    co_await refresh();
}

// Sorts the shown listing in place without reading it again. The sort key is kept for listings
// that arrive later.
void FileController::changeSortStyle(SortBy sort, bool ascending) {
    m_sortBy.setValue(sort);
    m_sortAscending = ascending;
    m_directory.update([&](FileDirectory &d) { d.changeSortStyle(sort, ascending); });
}

// Remembers a name for a view to collect with takePendingSelectedName. Without a directory it fits
// whichever folder asks first. A blank name is ignored and leaves an earlier request standing.
void FileController::requestSelectName(const QString &name, std::optional<QString> directory) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return;
    m_pendingSelectName = trimmed;
    m_pendingSelectDirectory = std::move(directory);
}

// Hands out the pending name once. If the request is bound to a different folder it stays pending,
// so a listing that comes in between does not lose it.
std::optional<QString> FileController::takePendingSelectedName(const QString &currentPath) {
    const bool windows = m_options.value().isWindows;
    if (m_pendingSelectDirectory &&
        normalisedForCompare(*m_pendingSelectDirectory, windows) != normalisedForCompare(currentPath, windows))
        return std::nullopt;
    m_pendingSelectDirectory.reset();
    return std::exchange(m_pendingSelectName, std::nullopt);
}

QCoro::Task<> FileController::openTemporaryDirectory(QString path) {
    // Remembers the folder shown before the first temporary one, and close() stores that. A second
    // temporary folder must not replace it, or a temporary path would be saved as the user's own.
    if (!m_savedDirectory) m_savedDirectory = m_directory.value().path;
    co_await openDirectory(path);
}

// Receives the peer's ordinary listings and decides whether one is the home. Suppose the home and
// "/srv" are both being read: the listing of "/srv" ends its own read and nothing more. The
// listing of "/home/u" then matches no read by name, so it becomes the home and ends the read
// under the empty path.
void FileController::initDirAndHome(FileDirectory listing) {
    FileFetcher &fetcher = fileFetcher();
    // A folder read by name answers its own read first. While the home's read waits too,
    // the home is still to come: the home's listing names it, not this one.
    const bool homeWaits = fetcher.readPending(QString());
    const bool ownReadWaits = fetcher.readPending(listing.path);
    // A closing tab's sides stay as the close left them: the listing only ends its read.
    if (closing() || !m_options.value().home.isEmpty() || (homeWaits && ownReadWaits)) {
        // If no read waits for this path, completeListing drops the listing.
        fetcher.completeListing(std::move(listing), false);
        return;
    }
    qCDebug(lcSession).noquote() << "init remote home: " + listing.path;
    setHomePath(listing.path);
    if (ownReadWaits) {
        fetcher.completeListing(std::move(listing), false);
        return;
    }
    // The read of the home asked for no folder by name: this listing is its answer.
    if (homeWaits) {
        fetcher.completeRead(QString(), std::move(listing));
        return;
    }
    // No open is waiting that would format and show this listing, so it is done here.
    listing.format(m_options.value().isWindows, m_sortBy.value());
    show(std::move(listing));
}

// Copies entries of this side into the folder the other side shows. The first pass requests the
// transfers; the second creates the empty folders found below the sent ones. `other` is taken by
// value, so the destination stays fixed even if the user browses on during the waits. Items of the
// wrong side are ignored.
QCoro::Task<> FileController::sendFiles(std::vector<Entry> items, bool itemsAreLocal, DirectoryData other) {
    if (itemsAreLocal != m_isLocal) co_return;
    const std::weak_ptr<bool> alive = m_alive;
    FfiRef b = bundle();
    if (!b) co_return;
    const QString toPath = other.directory.path;
    // Before the other side has listed its folder there is no folder to copy into: a
    // destination joined to nothing would be a path relative to wherever the core runs.
    if (toPath.isEmpty()) {
        qCWarning(lcSession).noquote() << "refused to send before the other side has listed its folder";
        co_return;
    }
    // Captured before the first wait, because the empty folders are later mapped relative to the
    // place the entries came from.
    const QString fromRoot = m_directory.value().path;
    const bool fromWindows = m_options.value().isWindows;
    const bool destWindows = other.options.isWindows;
    // The destination side's setting decides whether hidden files are sent along.
    const bool includeHidden = other.options.showHidden;
    const bool isRemote = !m_isLocal;
    std::vector<Entry> sent;
    for (const Entry &entry : items) {
        if (alive.expired() || !b) co_return;
        // A name from a listing becomes one component of the destination: nothing that
        // would make the copy land outside the chosen folder.
        if (!PathUtil::safeComponent(entry.name, destWindows) || entry.isDrive()) {
            qCWarning(lcSession).noquote() << "refused to send an entry whose name is no file name there: " + entry.path;
            continue;
        }
        // The job exists before the request goes out, so events that carry its id find it in the
        // table.
        const int jobId = jobController().addTransferJob(entry, isRemote);
        const QString to = PathUtil::join(toPath, entry.name, destWindows);
        qCDebug(lcSession).noquote() << "path: " + entry.path + ", toPath: " + toPath + ", to: " + to;
        const auto done = co_await b->context().hub->ffiBind().sessionSendFiles(b->sessionId(), jobId, entry.path, to, includeHidden,
                                                                                isRemote, entry.isDirectory());
        // A failed request is logged, and the loop goes on with the next entry.
        if (!done) qCDebug(lcSession).noquote() << "session_send_files: " + done.error().toString();
        sent.push_back(entry);
    }
    if (alive.expired() || !b) co_return;
    // Concerns copies from the peer, which has to list its own empty folders. When this side
    // sends, the local core does that and the peer's version does not matter.
    if (!m_isLocal && m_model.peerVersionCmp(kEmptyDirsVersion) < 0) co_return;
    for (const Entry &entry : sent) {
        if (!entry.isDirectory()) continue;
        auto empties = co_await fileFetcher().readEmptyDirs(entry.path, m_isLocal, includeHidden);
        if (alive.expired() || !b) co_return;
        if (!empties) {
            qCDebug(lcSession).noquote() << "read empty dirs: " + empties.error();
            co_return;
        }
        for (const FileDirectory &dir : *empties) {
            // The paths come from the listing side, so one that does not map into the destination
            // is refused on its own and the others go on.
            const auto mapped = PathUtil::getOtherSidePath(fromRoot, dir.path, fromWindows, toPath, destWindows);
            if (!mapped) {
                qCWarning(lcSession).noquote() << "refused an empty directory outside the sent folder: " + dir.path;
                continue;
            }
            // The folder belongs on the opposite side, hence remote exactly when the source is
            // local.
            createDirWithRemote(*mapped, m_isLocal);
        }
    }
}

// Sends local entries to a target built from a fixed prefix and encoded names, so the remote side
// need not have listed a folder. As in sendFiles, the transfers are requested first and the empty
// folders follow. Hidden files are included whatever the options say.
QCoro::Task<> FileController::sendFilesToRemoteDownloads(std::vector<Entry> items) {
    if (!m_isLocal) co_return;
    const std::weak_ptr<bool> alive = m_alive;
    FfiRef b = bundle();
    for (const Entry &entry : items) {
        if (alive.expired() || !b) co_return;
        const int jobId = jobController().addTransferJob(entry, false, true);
        const QString to = remoteDropDownloadsTarget(entry.name);
        qCDebug(lcSession).noquote() << "drop to remote downloads, path: " + entry.path + ", to: " + to;
        const auto done =
            co_await b->context().hub->ffiBind().sessionSendFiles(b->sessionId(), jobId, entry.path, to, true, false, entry.isDirectory());
        if (!done) qCDebug(lcSession).noquote() << "session_send_files: " + done.error().toString();
    }
    for (const Entry &entry : items) {
        if (alive.expired() || !b) co_return;
        if (!entry.isDirectory()) continue;
        auto empties = co_await fileFetcher().readEmptyDirs(entry.path, true, true);
        if (alive.expired() || !b) co_return;
        if (!empties) {
            qCDebug(lcSession).noquote() << "read empty dirs: " + empties.error();
            co_return;
        }
        for (const FileDirectory &dir : *empties) {
            const QStringList components = _remoteDropComponentsForLocalPath(entry.path, entry.name, dir.path);
            if (components.isEmpty()) continue;
            QStringList encoded;
            // Encoded one by one, then joined: the components "my docs" and "a b" give
            // "my%20docs/a%20b" after the prefix, with the slash still a separator.
            for (const QString &c : components) encoded << uriComponent(c);
            createDirWithRemote(kRemoteDropDownloadsPrefix + encoded.join(QLatin1Char('/')), true);
        }
    }
}

void FileController::createDir(const QString &path) { createDirWithRemote(path, !m_isLocal); }

// `isRemote` names the side where the folder is created, not the side of this controller:
// createDir passes its own side, the send methods the opposite one.
void FileController::createDirWithRemote(const QString &path, bool isRemote) {
    FfiRef b = bundle();
    if (!b) return;
    const int id = jobController().nextId();
    auto made = b->context().hub->ffiBind().sessionCreateDir(b->sessionId(), id, path, isRemote);
    Q_UNUSED(made);  // the core's job_done for this id refreshes both listings
}

bool FileController::closing() const { return m_model.isClosing(); }

// Keeps goBack from returning to a folder that is being removed.
void FileController::dropHistoryUnder(const QString &path) {
    m_history.update([&](QStringList &h) { h.removeIf([&](const QString &item) { return item.contains(path); }); });
}

// Removes what is left of a folder after its files. The history is trimmed first, and the request
// is not awaited.
void FileController::sendRemoveEmptyDir(const QString &path, int jobId) {
    dropHistoryUnder(path);
    if (FfiRef b = bundle()) {
        auto removed = b->context().hub->ffiBind().sessionRemoveAllEmptyDirs(b->sessionId(), jobId, path, !m_isLocal);
        Q_UNUSED(removed);
    }
}

// Removes the entries one after another, each with its own questions. When removeEntry returns
// false the remaining entries are left alone, but the listing is still refreshed, because earlier
// ones may already be gone.
QCoro::Task<> FileController::removeAction(std::vector<Entry> items, bool itemsAreLocal) {
    // A choice remembered in an earlier removal must not carry over into this one.
    m_removeCheckboxRemember = false;
    if (itemsAreLocal != m_isLocal) {
        qCDebug(lcSession).noquote() << "Failed to removeFile, wrong files";
        co_return;
    }
    const std::weak_ptr<bool> alive = m_alive;
    for (const Entry &entry : items) {
        const bool goOn = co_await removeEntry(entry);
        // A closing tab asks nothing more, and a cancelled listing ends the whole removal.
        if (alive.expired() || closing()) co_return;
        if (!goOn) break;
    }
    auto refreshed = refresh();
    Q_UNUSED(refreshed);
}

// Removes one file and waits for the core's result. Two waits are involved: the request's own
// return, and the job event that reports the outcome. Files have to go through here one at a time,
// because they share one job result listener.
QCoro::Task<std::expected<void, QString>> FileController::removeOneFile(int jobId, Entry file, int fileNum, int count, bool isDir,
                                                                         Entry dir) {
    const std::weak_ptr<bool> alive = m_alive;
    FfiRef b = bundle();
    if (!b) co_return std::unexpected(QStringLiteral("the session is closed"));
    // Waiting before the request: the core's result may come before the call returns.
    auto waiting = jobController().jobResultListener().start();
    const auto removed = co_await b->context().hub->ffiBind().sessionRemoveFile(b->sessionId(), jobId, file.path, fileNum, !m_isLocal);
    if (alive.expired() || !b) co_return std::unexpected(QStringLiteral("the session is closed"));
    if (!removed) {
        // No result will come for a request that failed. The listener is cancelled and its task
        // awaited, so that nothing is left waiting when the next file calls start().
        jobController().jobResultListener().cancel();
        co_await std::move(waiting);
        co_return std::unexpected(removed.error().toString());
    }
    const auto result = co_await std::move(waiting);
    if (alive.expired() || !b) co_return std::unexpected(QStringLiteral("the session is closed"));
    if (!result) co_return std::unexpected(result.error());
    // File numbers count from 0, so with 3 files the result numbered 2 is the last one, and the
    // folder itself goes after it.
    if (isDir && memberText(result->event, "file_num") == QString::number(count - 1)) sendRemoveEmptyDir(dir.path, jobId);
    co_return std::expected<void, QString>{};
}

// Asks about one entry and removes it. Returns true to go on with the next entry, even after a
// "no" or an error, and false to end the whole removal. A file is its own list of one; a folder is
// first listed recursively, and then each file is confirmed and removed in order.
QCoro::Task<bool> FileController::removeEntry(Entry entry) {
    const std::weak_ptr<bool> alive = m_alive;
    FfiRef b = bundle();
    if (!b) co_return false;
    // Gone, or closing: a dialog that the close dismissed answered none, which is no "no".
    const auto ended = [&] { return alive.expired() || !b || closing(); };
    const auto tr = translator(b.data());
    const int listingId = jobController().nextId();
    QString title;
    QList<Entry> files;
    if (entry.isFile()) {
        title = tr(QStringLiteral("Are you sure you want to delete this file?"));
        files = {entry};
    } else if (entry.isDirectory()) {
        title = tr(QStringLiteral("Not an empty directory"));
        // Its own box, closed by its tag: an overwrite question open meanwhile stays open.
        auto cancelled = std::make_shared<bool>(false);
        FileDialogs *loading = m_model.dialogs();
        // The flag is shared with the callback, which may still be held by the dialog after this
        // coroutine has ended.
        const QString tag = loading ? loading->showLoading(QStringLiteral("Waiting"), [cancelled] { *cancelled = true; }) : QString();
        auto listing = co_await fileFetcher().fetchDirectoryRecursiveToRemove(listingId, entry.path, m_isLocal);
        if (ended()) co_return false;
        // A failed listing closes the loading box too; the next entry goes on.
        if (loading && !tag.isEmpty()) loading->dismiss(tag);
        // Cancelling does not interrupt the read; it is noticed here, once the listing has come or
        // timed out.
        if (*cancelled) co_return false;
        if (!listing) {
            qCDebug(lcSession).noquote() << "remove error: " + listing.error();
            co_return true;
        }
        if (listing->path.isEmpty()) listing->path = entry.path;
        const bool windows = m_options.value().isWindows;
        listing->format(windows);
        // The names come from the side that listed them: only what lies inside the folder
        // is removed, whatever a listing says.
        for (Entry &file : listing->entries) {
            if (liesInside(entry.path, file.path, windows)) files.append(std::move(file));
            else qCWarning(lcSession).noquote() << "refused to remove a file outside the folder being removed: " + file.path;
        }
        // The folder had entries but none was accepted. It must not fall into the branch below,
        // which would offer it to the user as an empty folder.
        if (files.isEmpty() && !listing->entries.isEmpty()) co_return true;
        if (files.isEmpty()) {
            const int jobId = jobController().addDeleteDirJob(entry, !m_isLocal, 0);
            FileDialogs *d = m_model.dialogs();
            const FileDialogs::Answer answer =
                d ? co_await d->showRemoveDialog(tr(QStringLiteral("Are you sure you want to delete this empty directory?")), entry.name, false)
                  : FileDialogs::Answer{};
            if (ended()) co_return false;
            // After a refusal no request reaches the core, so the job is closed here.
            if (answer.ok == true) sendRemoveEmptyDir(entry.path, jobId);
            else jobController().updateJobStatus(jobId, std::nullopt, JobState::done);
            co_return true;
        }
    }
    const bool isDir = entry.isDirectory();
    // One job covers all accepted files of a folder, and the index in `files` serves as the file
    // number within it.
    const int jobId = isDir ? jobController().addDeleteDirJob(entry, !m_isLocal, static_cast<int>(files.size()))
                            : jobController().addDeleteFileJob(entry, !m_isLocal);
    const int n = static_cast<int>(files.size());
    for (int i = 0; i < n; ++i) {
        const Entry file = files[i];
        QString fileTitle = title;
        // For the second of five files this appends " (2/5)".
        if (n >= 2) fileTitle += QStringLiteral(" (%1/%2)").arg(i + 1).arg(n);
        QString content = isDir ? tr(QStringLiteral("Are you sure you want to delete the file of this directory?")) + QLatin1Char('\n') : QString();
        // For a single file the first part is empty, and trimming leaves just the path without
        // blank lines above it.
        content = (content + QStringLiteral("\n\n") + file.path).trimmed();
        FileDialogs *d = m_model.dialogs();
        const FileDialogs::Answer answer = d ? co_await d->showRemoveDialog(fileTitle, content, isDir) : FileDialogs::Answer{};
        if (ended()) co_return false;
        m_removeCheckboxRemember = answer.remember;
        if (answer.ok == true) {
            const auto removed = co_await removeOneFile(jobId, file, i, n, isDir, entry);
            if (ended()) co_return false;
            if (!removed) qCDebug(lcSession).noquote() << "remove error: " + removed.error();
        } else {
            // The core reports nothing about a file that was declined, so its number is passed to
            // the job here.
            jobController().updateJobStatus(jobId, i);
        }
        // A remembered answer settles the rest. A "no" closes the job at once. A "yes" given at
        // the second of five files (i = 1) removes numbers 2, 3 and 4 without asking, and the
        // result for number 4 then takes the folder away.
        if (m_removeCheckboxRemember) {
            if (answer.ok != true) {
                jobController().updateJobStatus(jobId, n, JobState::done);
                co_return true;
            }
            for (int j = i + 1; j < n; ++j) {
                const auto removed = co_await removeOneFile(jobId, files[j], j, n, isDir, entry);
                if (ended()) co_return false;
                if (!removed) qCDebug(lcSession).noquote() << "remove error: " + removed.error();
            }
            co_return true;
        }
    }
    co_return true;
}

// Renames one entry after a dialog that checks the name through `check`. Cancelling, an empty name
// and an unchanged name all end without a request.
QCoro::Task<> FileController::renameAction(Entry entry, bool isLocal) {
    const std::weak_ptr<bool> alive = m_alive;
    FfiRef b = bundle();
    FileDialogs *d = m_model.dialogs();
    if (!b || !d) co_return;
    const auto tr = translator(b.data());
    const bool windows = m_options.value().isWindows;
    // The dialog calls this while the coroutine is suspended, so it tests the alive flag before it
    // uses `this`. The entries are read at each call, and a listing that was refreshed meanwhile
    // counts.
    const auto check = [alive, this, entry, windows, tr](const QString &name) -> std::optional<QString> {
        if (alive.expired()) return std::nullopt;
        for (const Entry &e : m_directory.value().entries)
            if (e.name == name) return tr(QStringLiteral("Already exists"));
        if (!PathUtil::validName(name, windows))
            return tr(entry.entryType >= Entry::kDrive ? QStringLiteral("Invalid file name") : QStringLiteral("Invalid folder name"));
        return std::nullopt;
    };
    const auto name = co_await d->showRenameDialog(tr(QStringLiteral("Rename")) + QLatin1Char(' ') + entry.name, entry.name, check);
    if (alive.expired() || !b || closing() || !name || name->isEmpty() || *name == entry.name) co_return;
    const auto renamed = co_await b->context().hub->ffiBind().sessionRenameFile(b->sessionId(), jobController().nextId(), entry.path, *name,
                                                                                !isLocal);
    if (!renamed) qCDebug(lcSession).noquote() << "rename: " + renamed.error().toString();
}

// Stores the folder and the hidden-files setting under the names onReady reads, then clears this
// side. A remembered folder takes precedence over the shown one, so a temporary folder is not what
// the next session opens.
QCoro::Task<> FileController::close() {
    const std::weak_ptr<bool> alive = m_alive;
    FfiRef b = bundle();
    if (b) {
        auto &core = b->context().hub->ffiBind();
        const QString dir = m_savedDirectory ? *m_savedDirectory : m_directory.value().path;
        const auto stored = co_await core.sessionPeerOption(b->sessionId(), peerOptionName("dir"), dir);
        if (alive.expired() || !b) co_return;
        if (!stored) qCDebug(lcSession).noquote() << "close: " + stored.error().toString();
        const auto hidden = co_await core.sessionPeerOption(b->sessionId(), peerOptionName("show_hidden"),
                                                            m_options.value().showHidden ? QStringLiteral("Y") : QString());
        if (alive.expired()) co_return;
        if (!hidden) qCDebug(lcSession).noquote() << "close: " + hidden.error().toString();
    }
    m_directory.setValue({});
    m_options.setValue({});
    m_savedDirectory.reset();
}

// ---------------------------------------------------------------------------------------

namespace {

// Ties a queued overwrite question to the model that answers it. The loop fills in the remembered
// answers through onPreConsume, and the callback passes them on to overrideFileConfirm.
class FileDialogEvent : public BaseEvent<FileDialogType, std::shared_ptr<FileDialogEventData>> {
public:
    using BaseEvent::BaseEvent;
    Callback findCallback(FileDialogType) override {
        return [](std::shared_ptr<FileDialogEventData> data) -> QCoro::Task<> {
            // A question can still be queued when its model goes, so the weak flag is tested
            // before the plain owner pointer is used.
            if (data->model.expired() || !data->owner) co_return;
            co_await data->owner->overrideFileConfirm(data->event, data->overrideConfirm, data->skip);
        };
    }
};

QString answerText(std::optional<bool> answer) { return answer ? (*answer ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null"); }

}  // namespace

// Copies the loop's remembered answers into an event just before it is handled, not when it is
// queued. An answer remembered for the first file therefore reaches questions that were already
// waiting behind it.
QCoro::Task<> FileDialogEventLoop::onPreConsume(Event &event) {
    event.data->overrideConfirm = overrideConfirm;
    event.data->skip = skip;
    qCDebug(lcSession).noquote() << "FileDialogEventLoop: consuming<jobId: " + memberText(event.data->event, "id").value_or(QString()) +
                                        " overrideConfirm: " + answerText(overrideConfirm) +
                                        ", skip: " + (skip ? QStringLiteral("true") : QStringLiteral("false")) + ">";
    co_return;
}

// A remembered answer lasts as long as the queue has questions; once it is empty, the next
// conflict asks the user again.
QCoro::Task<> FileDialogEventLoop::onEventsClear() {
    overrideConfirm.reset();
    skip = false;
    co_return;
}

// The timers come first, because the fetcher and the event loop are built on them. The controllers
// receive *this before construction has finished, so their constructors may keep the reference but
// not call through it. Without a maker, m_dialogs stays null and questions go unanswered.
SessionFileModel::SessionFileModel(FfiRef bundle, DialogsMaker dialogs) : FileModel(bundle), m_bundle(bundle) {
    FFI *b = m_bundle.data();
    m_timers = b ? b->context().timers : nullptr;
    if (!m_timers) {
        m_ownTimers = std::make_unique<QtUiTimers>();
        m_timers = m_ownTimers.get();
    }
    m_fetcher = std::make_unique<FileFetcher>(bundle, m_timers);
    m_local = std::make_unique<FileController>(true, *this);
    m_remote = std::make_unique<FileController>(false, *this);
    m_evtLoop = std::make_unique<FileDialogEventLoop>([timers = m_timers] { return std::make_unique<UiLoopTimer>(*timers); });
    if (dialogs) m_dialogs = dialogs(bundle);
}

SessionFileModel::~SessionFileModel() { *m_alive = false; }

UiTimers &SessionFileModel::timers() { return *m_timers; }

QString SessionFileModel::peerVersion() const {
    FFI *b = m_bundle.data();
    return b ? b->ffiModel().peerInfo().version : QString();
}

bool SessionFileModel::peerIsWindows() const {
    FFI *b = m_bundle.data();
    return b && b->ffiModel().peerInfo().platform == QLatin1String("Windows");
}

// Negative when the peer is older than `version`, zero when equal. A session that is gone counts
// as older, and a version that cannot be read counts as 0.
qint64 SessionFileModel::peerVersionCmp(const QString &version) const {
    FFI *b = m_bundle.data();
    if (!b) return -1;
    auto &core = b->context().hub->ffiBind();
    const auto peer = core.versionToNumber(peerVersion());
    const auto other = core.versionToNumber(version);
    return (peer ? *peer : 0) - (other ? *other : 0);
}

// Starts the loop for overwrite questions once. close() clears the flag, so a later call can start
// it again.
void SessionFileModel::ensureTransferEventLoopReady() {
    if (m_transferEventLoopReady) return;
    m_transferEventLoopReady = true;
    auto started = m_evtLoop->onReady();
    Q_UNUSED(started);
}

void SessionFileModel::onReady() {
    auto task = ready();
    Q_UNUSED(task);
}

// Prepares the local side, then the remote one, then applies the requested remote folder. As
// FileController::onReady includes both of its waits, 100 ms and 1000 ms, the remote side normally
// begins more than a second after the local one.
QCoro::Task<> SessionFileModel::ready() {
    const std::weak_ptr<bool> alive = m_alive;
    ensureTransferEventLoopReady();
    // Taken out of the member, so a second onReady does not open the same folder again.
    const std::optional<QString> local = std::exchange(initialLocalDir, std::nullopt);
    co_await m_local->onReady(local, local && !local->isEmpty());
    if (alive.expired()) co_return;
    co_await m_remote->onReady();
    if (alive.expired()) co_return;
    // Read after the waits, so a folder or name set while the sides were starting is still
    // honoured.
    const std::optional<QString> remoteDir = std::exchange(initialRemoteDir, std::nullopt);
    const std::optional<QString> remoteName = std::exchange(initialRemoteSelectedName, std::nullopt);
    // With a folder, the name is bound to it; a name alone is selected in whichever folder asks
    // for it first.
    if (remoteDir && !remoteDir->isEmpty()) co_await m_remote->openDirectory(*remoteDir, false, remoteName);
    else if (remoteName && !remoteName->isEmpty()) m_remote->requestSelectName(*remoteName);
}

// Takes a listing event from the core. A positive id marks a recursive listing for a job: it ends
// the waiting read and, from the peer, also updates the job's totals. An ordinary listing goes to
// initDirAndHome if it is the peer's and is dropped if local, since those are returned by the call
// itself. The value may be JSON text or a JSON object.
void SessionFileModel::receiveFileDir(SessionEvent event) {
    const auto isLocal = memberText(event, "is_local");
    const auto value = event.find("value");
    if (!isLocal || value == event.end() || value->is_null()) return;
    // Read once, whoever waits for it.
    auto listing = value->is_string() ? FileDirectory::fromJsonUtf8(value->get_ref<const std::string &>())
                                      : FileDirectory::fromJsonUtf8(value->dump());
    const bool local = *isLocal == QLatin1String("true");
    if (!local && *isLocal != QLatin1String("false")) return;
    if (!listing) {
        if (!local) qCDebug(lcSession).noquote() << "initDirAndHome err=" + listing.error();
        qCDebug(lcSession).noquote() << "tryCompleteJob err: " + listing.error();
        return;
    }
    if (listing->id > 0) {
        // Has to precede completeListing, which moves the listing away.
        if (!local) updateJobTotals(*listing);
        m_fetcher->completeListing(std::move(*listing), local);
        return;
    }
    if (!local) m_remote->initDirAndHome(std::move(*listing));
}

void SessionFileModel::updateJobTotals(const FileDirectory &listing) {
    JobController &jobs = jobController();
    // getJob gives an index into the table; a negative one means that no job has this id.
    const int at = jobs.getJob(listing.id);
    if (at < 0) return;
    // The peer's numbers: the sum stops at the largest size rather than wrapping.
    qint64 total = 0;
    // Sizes of zero or less are left out. Once the total has reached the largest value, any
    // further size overflows again and sets it back to that value, so it stays there.
    for (const Entry &e : listing.entries)
        if (e.size > 0 && __builtin_add_overflow(total, e.size, &total)) total = std::numeric_limits<qint64>::max();
    // The list's size is wider than int and is capped before the cast.
    const int count = static_cast<int>(std::min<qsizetype>(listing.entries.size(), std::numeric_limits<int>::max()));
    jobs.jobTable().update([&](QList<JobProgress> &table) {
        table[at].totalSize = total;
        table[at].fileCount = count;
    });
    qCDebug(lcSession).noquote() << "update receive details: " + listing.path;
}

void SessionFileModel::receiveEmptyDirs(SessionEvent event) {
    m_fetcher->tryCompleteEmptyDirsTask(memberText(event, "value"), memberText(event, "is_local"));
}

void SessionFileModel::refreshAll() {
    // A coroutine outlives the call that starts it, but the captures of a lambda live in the
    // lambda object, which ends with this method. Passing the values as parameters puts them into
    // the coroutine's own frame.
    const auto run = [](std::weak_ptr<bool> alive, SessionFileModel *self) -> QCoro::Task<> {
        co_await self->m_local->refresh();
        if (alive.expired()) co_return;
        co_await self->m_remote->refresh();
    };
    auto task = run(m_alive, this);
    Q_UNUSED(task);
}

// Queues the question instead of asking at once, so that it meets the answers remembered from the
// questions before it. The event carries the weak flag next to the owner pointer, which may not
// outlast the queue.
void SessionFileModel::postOverrideFileConfirm(SessionEvent event) {
    auto data = std::make_shared<FileDialogEventData>();
    data->event = std::move(event);
    data->model = m_alive;
    data->owner = this;
    m_evtLoop->pushEvent(std::make_unique<FileDialogEvent>(FileDialogType::overwrite, std::move(data)));
}

// Asks whether to overwrite one file. The result has three meanings for overrideFileConfirm: true
// overwrites, false cancels the job, and nullopt skips the file. Without dialogs or a session it
// is nullopt, and the remember flag stays false.
QCoro::Task<std::optional<bool>> SessionFileModel::showFileConfirmDialog(QString title, QString content, bool isIdentical) {
    fileConfirmCheckboxRemember = false;
    if (!m_dialogs || !m_bundle) co_return std::nullopt;
    const std::weak_ptr<bool> alive = m_alive;
    const FileDialogs::Answer answer = co_await m_dialogs->showFileConfirmDialog(std::move(title), std::move(content), isIdentical);
    if (alive.expired()) co_return std::nullopt;
    fileConfirmCheckboxRemember = answer.remember;
    co_return answer.ok;
}

// Settles one overwrite conflict and tells the core. A remembered answer comes first, then a
// remembered skip, and the user is asked just when there is neither. If the user skips one file
// and ticks remember, the loop's skip flag is set, and the questions still queued pass through
// here without a dialog.
QCoro::Task<> SessionFileModel::overrideFileConfirm(SessionEvent event, std::optional<bool> overrideConfirm, bool skip) {
    const std::weak_ptr<bool> alive = m_alive;
    std::optional<bool> answer = overrideConfirm;
    if (!answer && !skip) {
        FFI *b = m_bundle.data();
        const auto tr = translator(b);
        answer = co_await showFileConfirmDialog(tr(QStringLiteral("Overwrite")), memberText(event, "read_path").value_or(QString()),
                                                memberText(event, "is_identical") == QLatin1String("true"));
        if (alive.expired()) co_return;
    }
    bool ok = false;
    const int id = memberText(event, "id").value_or(QString()).toInt(&ok);
    const int jobId = ok ? id : 0;
    FfiRef b = m_bundle;
    if (!b) co_return;
    // Matches an explicit false and not nullopt, so a skipped file does not cancel its transfer.
    if (answer == false) {
        co_await jobController().cancelJob(jobId);
        if (alive.expired()) co_return;
        // Looked up after the wait, because the table may have changed while the job was being
        // cancelled.
        const int at = jobController().getJob(jobId);
        if (at >= 0) jobController().jobTable().update([&](QList<JobProgress> &jobs) { jobs[at].state = JobState::done; });
        co_return;
    }
    const bool needOverride = answer == true;
    // When no dialog was shown for this file, the flag still has the value of the last one that
    // was. A remembered overwrite clears skip, and a remembered skip sets it.
    if (fileConfirmCheckboxRemember) m_evtLoop->skip = !needOverride;
    bool numberOk = false;
    const int fileNum = memberText(event, "file_num").value_or(QString()).toInt(&numberOk);
    if (!numberOk) {
        qCDebug(lcSession).noquote() << "overrideFileConfirm: no file number in " + QString::fromStdString(event.dump());
        co_return;
    }
    const bool remember = fileConfirmCheckboxRemember;
    // The core is told of the remembered choice as well, together with the job and file number it
    // applies to.
    const auto told = co_await b->context().hub->ffiBind().sessionSetConfirmOverrideFile(
        b->sessionId(), jobId, fileNum, needOverride, remember, memberText(event, "is_upload") == QLatin1String("true"));
    if (alive.expired()) co_return;
    if (!told) qCDebug(lcSession).noquote() << "overrideFileConfirm: " + told.error().toString();
    // After a remembered skip the answer is nullopt, so what later questions go by is the skip
    // flag set above.
    if (fileConfirmCheckboxRemember) m_evtLoop->overrideConfirm = answer;
}

// Sends dropped entries without drives and duplicates. Success means that the requests were handed
// over, not that the files have arrived; a request that fails for one entry is just logged.
QCoro::Task<std::expected<void, QString>> SessionFileModel::sendLocalEntriesToRemoteDownloads(QList<Entry> entries) {
    if (entries.isEmpty()) co_return std::expected<void, QString>{};
    if (!m_bundle) co_return std::unexpected(QStringLiteral("the session is closed"));
    // A drop does not depend on onReady having run, and the transfers may raise overwrite
    // questions that need the loop.
    ensureTransferEventLoopReady();
    std::vector<Entry> selection;
    for (const Entry &entry : entries)
        if (!entry.isDrive() && std::ranges::find(selection, entry) == selection.end()) selection.push_back(entry);
    const std::weak_ptr<bool> alive = m_alive;
    co_await m_local->sendFilesToRemoteDownloads(std::move(selection));
    if (alive.expired()) co_return std::unexpected(QStringLiteral("the session is closed"));
    co_return std::expected<void, QString>{};
}

QCoro::Task<> SessionFileModel::openExplorerTransferRequest(std::optional<QString> localDir, std::optional<QString> remoteDir,
                                                            std::optional<QString> remoteName) {
    const std::weak_ptr<bool> alive = m_alive;
    if (localDir && !localDir->isEmpty()) {
        // Opened as a temporary folder, so that the one the user had before is stored when the tab
        // closes.
        co_await m_local->openTemporaryDirectory(*localDir);
        if (alive.expired()) co_return;
    }
    if (remoteDir && !remoteDir->isEmpty()) co_await m_remote->openDirectory(*remoteDir, false, remoteName);
    else if (remoteName && !remoteName->isEmpty()) m_remote->requestSelectName(*remoteName);
}

// Shuts the session's file view down: questions are ended first, then each side stores its folder
// and clears itself, the local one before the remote one.
QCoro::Task<> SessionFileModel::close() {
    const std::weak_ptr<bool> alive = m_alive;
    // Must be set before the dialogs are dismissed. Dismissing wakes coroutines that wait for an
    // answer, and this flag is how they tell a closing tab from a "no".
    m_closing = true;
    auto closing = m_evtLoop->close();
    Q_UNUSED(closing);
    // Lets ensureTransferEventLoopReady start the loop again if it is called after this.
    m_transferEventLoopReady = false;
    if (FFI *b = m_bundle.data()) b->dialogManager().dismissAll();
    if (m_dialogs) m_dialogs->dismissAll();
    co_await m_local->close();
    if (alive.expired()) co_return;
    co_await m_remote->close();
}

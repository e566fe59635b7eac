/*
 * Plays the file side of a remote peer out of folders on this machine. A request picks a side, the
 * peer's or the local one, turns the path as that side writes it into a real path, does the work
 * through std::filesystem and reports back as a session event. Listings, removals and renames run
 * on the caller's thread; each copy runs on a worker of its own. Workers and callers share one
 * state under one mutex, and a condition variable wakes workers that wait for an answer or pause
 * for the transfer rate. Events are emitted with that mutex released.
 */
#include "platform/core/peer_files.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "platform/core/control.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kEventTag = 0;
constexpr int kDirectoryEntry = 0;
constexpr int kDriveEntry = 3;
constexpr int kFileEntry = 4;
// The least time between two progress events; a copy that ends sooner sends none.
constexpr std::chrono::milliseconds kProgressPeriod{100};
// Also the step in which a copy notices a cancel and keeps to its rate: at 65536 bytes a second it
// pauses one second after each full chunk.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::string_view kDropPrefix = "velto-drop-downloads:";

// The event is sent as text inside the array, so a "value" or "info" that was itself dumped is
// JSON within JSON and has to be parsed a second time.
void emit(const std::string &sessionId, const json &event) {
    control::emitSession(sessionId, json::array({kEventTag, event.dump()}));
}

// One side of a session as the stand-in reads it: the peer's folder (shown as drive C:
// to a Windows peer's user) or this machine.
struct Side {
    bool remote = false;
    bool windows = false;
    fs::path folder;     // the peer's folder; empty on the local side
    fs::path downloads;  // the peer's downloads folder
};

// The local side, and a remote one without a peer, keep an empty folder, which realPath refuses
// for a remote side. Downloads fall back to a subfolder: folder /srv/p without a "downloads" entry
// gives /srv/p/Downloads.
Side sideOf(const PeerFiles::Peer &peer, bool remote) {
    Side side;
    side.remote = remote;
    if (!remote || !peer) return side;
    side.windows = peer->value("platform", "") == "Windows";
    side.folder = peer->value("folder", "");
    const std::string downloads = peer->value("downloads", "");
    side.downloads = downloads.empty() ? (side.folder.empty() ? fs::path() : side.folder / "Downloads") : fs::path(downloads);
    return side;
}

// Refuses the names that would stay in place or step up a folder. It does not look for separators;
// renameFile tests for those itself.
bool plainComponent(const std::string &part) { return !part.empty() && part != "." && part != ".."; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// None for a broken escape, so a damaged path is refused and not half decoded. "%41" gives 4 * 16
// + 1 = 65, the letter A; "a%4" is cut short and gives none. A plus sign stays a plus sign.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// The real path behind a path of the side; none for a path the side cannot name.
std::optional<fs::path> realPath(const Side &side, const std::string &path) {
    // Paths below the downloads folder, each component percent-encoded: the prefix followed by
    // "a%20b/c" gives "a b/c" under the downloads folder, and the prefix alone gives that folder
    // itself.
    if (side.remote && path.starts_with(kDropPrefix)) {
        if (side.downloads.empty()) return std::nullopt;
        fs::path out = side.downloads;
        std::string_view rest = std::string_view(path).substr(kDropPrefix.size());
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            const auto part = percentDecoded(rest.substr(0, slash));
            // Two slashes in a row make an empty component and refuse the path; a single slash at
            // the end does not, as nothing is left to read after it.
            if (!part || !plainComponent(*part) || part->find('\0') != std::string::npos) return std::nullopt;
            out /= *part;
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        return out;
    }
    if (side.remote && side.folder.empty()) return std::nullopt;
    // These sides write real paths already. Only the empty path needs a meaning: the peer's
    // folder, or on the local side HOME, or "/" if that is unset.
    if (!side.remote || !side.windows) {
        if (path.empty()) return side.remote ? side.folder : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/");
        return fs::path(path);
    }
    // C:\a\b under the folder; nothing climbs out of it.
    std::string rest = path;
    // Both separators are accepted; from here on only the backslash has to be looked for.
    std::replace(rest.begin(), rest.end(), '/', '\\');
    if (rest.empty()) return side.folder;
    // C: is the only drive there is, in either case; D:\x names nothing.
    if (rest.size() < 2 || (rest[0] != 'C' && rest[0] != 'c') || rest[1] != ':') return std::nullopt;
    fs::path out = side.folder;
    std::size_t at = 2;
    while (at < rest.size()) {
        const std::size_t next = rest.find('\\', at);
        const std::string part = rest.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // Empty parts are skipped, so "C:\a\\b" and "C:\a\b" both give a/b under the folder, and
        // "C:" and "C:\" give the folder itself.
        if (!part.empty()) {
            if (!plainComponent(part)) return std::nullopt;
            out /= part;
        }
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return out;
}

// A real path as the side writes it.
std::string sidePath(const Side &side, const fs::path &real) {
    if (!side.remote || !side.windows) return real.string();
    // The inverse of realPath for a Windows peer: with the folder /srv/p, /srv/p/a/b becomes
    // "C:\a\b".
    const fs::path relative = real.lexically_relative(side.folder);
    std::string out = "C:\\";
    bool first = true;
    for (const fs::path &part : relative) {
        // The folder relative to itself is ".", which has to come out as plain "C:\".
        if (part == ".") continue;
        if (!first) out += '\\';
        out += part.string();
        first = false;
    }
    return out;
}

// Judges the last name only: a/.git is hidden, a/.git/config is not. A walk that wants to leave
// out the contents as well has to stop at the folder, as filesOf does.
bool hidden(const fs::path &path) { return path.filename().string().starts_with('.'); }

int64_t modifiedSeconds(const fs::directory_entry &entry) {
    std::error_code ec;
    // The file clock may count from another epoch, so the time is converted to the system clock
    // before it becomes seconds. A time that cannot be read is given as 0.
    const auto modified = entry.last_write_time(ec);
    if (ec) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(modified).time_since_epoch()).count();
}

json entryJson(const std::string &name, const fs::directory_entry &entry) {
    std::error_code ec;
    const bool directory = entry.is_directory(ec);
    // A failed file_size returns the largest value its type can hold; the test of ec below turns
    // that into 0.
    const std::uintmax_t size = directory ? 0 : entry.file_size(ec);
    return json{{"entry_type", directory ? kDirectoryEntry : kFileEntry}, {"modified_time", modifiedSeconds(entry)}, {"name", name},
                {"size", ec ? std::uintmax_t{0} : size}};
}

// One level only, in whatever order the file system yields the entries. The path is passed in as
// the user should see it, since the real one may be another. None if the folder cannot be opened.
std::optional<json> listing(const Side &side, const fs::path &real, const std::string &shownPath, bool includeHidden, int id = 0) {
    std::error_code ec;
    fs::directory_iterator it(real, ec);
    if (ec) return std::nullopt;
    json entries = json::array();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        if (!includeHidden && hidden(it->path())) continue;
        entries.push_back(entryJson(it->path().filename().string(), *it));
    }
    static_cast<void>(side);
    return json{{"id", id}, {"path", shownPath}, {"entries", entries}};
}

// Every directory under `root` (itself included) that holds nothing shown.
void collectEmptyDirs(const Side &side, const fs::path &root, bool includeHidden, json &out) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;
    bool empty = true;
    for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!includeHidden && hidden(it->path())) continue;
        // Any shown entry counts, even a sub-folder that is empty itself: if a holds only the
        // empty folder b, just a/b is reported. With hidden entries left out, a folder that holds
        // nothing but .x is reported too.
        empty = false;
        std::error_code typeError;
        // Links to folders count as content but are not followed, which keeps the walk out of
        // loops.
        if (it->is_directory(typeError) && !it->is_symlink(typeError)) collectEmptyDirs(side, it->path(), includeHidden, out);
    }
    // Added after the recursion, and in the form the side writes paths.
    if (empty) out.push_back(json{{"id", 0}, {"path", sidePath(side, root)}, {"entries", json::array()}});
}

// The files of a copy, each with its path below the copy's source.
struct FileItem {
    fs::path source;
    // Empty for the copy of a single file, which is then written to the destination itself.
    fs::path relative;
    std::uintmax_t size = 0;
};

// An index in this list is the file_num of the copy's events, hence the sort at the end: the order
// must not depend on how the file system yields entries.
std::vector<FileItem> filesOf(const fs::path &source, bool isDir, bool includeHidden) {
    std::vector<FileItem> out;
    std::error_code ec;
    if (!isDir || !fs::is_directory(source, ec)) {
        out.push_back({source, {}, fs::file_size(source, ec)});
        return out;
    }
    fs::recursive_directory_iterator it(source, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!includeHidden && hidden(it->path())) {
            // Without this the files inside a hidden folder would still be listed, as their own
            // names need not start with a dot.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        std::error_code typeError;
        // Folders are not items. The copy makes those its files need, so an empty folder does not
        // reach the destination this way.
        if (!it->is_regular_file(typeError)) continue;
        out.push_back({it->path(), it->path().lexically_relative(source), it->file_size(typeError)});
    }
    std::sort(out.begin(), out.end(), [](const FileItem &a, const FileItem &b) { return a.relative < b.relative; });
    return out;
}

bool sameContent(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    // Different sizes settle it without reading either file.
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    std::vector<char> x(kChunk), y(kChunk);
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        // The last, shorter read ends the loop by setting the stream's state, but its bytes are
        // still compared here first.
        if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
    }
    return true;
}

}  // namespace

// One copy in progress.
struct Job {
    std::string sessionId;
    int id = 0;
    bool upload = false;
    // The side written to; needed to show the destination in its own notation when asking about an
    // existing file.
    Side target;
    fs::path source;
    fs::path destination;
    bool isDir = false;
    bool includeHidden = false;
    // Index in the sorted list at which the copy begins; a negative one counts as 0.
    int startFile = 0;
    double rate = 0;  // bytes a second; 0 copies at full speed
    // What App answered to the question about the current file.
    std::optional<bool> answer;
    // The answer App asked to keep. It settles each later file that already exists, whether it was
    // yes or no.
    std::optional<bool> remembered;
    // Set under the state's mutex and not taken back; the worker looks at it after each chunk and
    // while it waits.
    bool cancelled = false;
};

// A job App added without starting it (a job of an earlier session).
struct AddedJob {
    // Waits here until resumeJob takes it out, cancel drops it or everything is stopped.
    std::string path, to;
    int fileNum = 0;
    bool includeHidden = false;
};

// A directory read a test holds back: answered when the test releases it.
struct HeldRead {
    std::string sessionId;
    PeerFiles::Peer peer;
    std::string path;
    bool includeHidden = false;
};

// Its mutex guards the members below and the answer, remembered and cancelled fields of running
// jobs. Workers use this object through a plain pointer, so it must not go away before stopAll has
// joined them.
struct PeerFiles::State {
    std::mutex mutex;
    // Notified after an answer, a cancel or a stop; the waiting worker checks which of them
    // concerns it.
    std::condition_variable changed;
    // Keyed by session and id, as two sessions may use the same id.
    std::map<std::pair<std::string, int>, std::shared_ptr<Job>> jobs;
    std::map<std::pair<std::string, int>, AddedJob> added;
    // Sessions whose directory reads are put into held instead of being answered.
    std::set<std::string> holding;
    std::vector<HeldRead> held;
    // A finished worker stays in the list until a full stop joins it.
    std::vector<std::thread> workers;
    std::set<std::string> fileTransfers;
    int pushed = 0;
    bool stopping = false;

    // Copies the job's files; runs on the job's worker.
    void run(const std::shared_ptr<Job> &job, std::vector<FileItem> files) {
        const auto fail = [&](int fileNum, const std::string &err) {
            emit(job->sessionId, json{{"name", "job_error"}, {"id", std::to_string(job->id)}, {"err", err}, {"file_num", std::to_string(fileNum)}});
        };
        if (job->isDir) {
            std::uintmax_t total = 0;
            for (const FileItem &f : files) total += f.size;
            emit(job->sessionId, json{{"name", "update_folder_files"},
                                      {"info", json{{"id", job->id}, {"num_entries", files.size()}, {"total_size", static_cast<double>(total)}}.dump()}});
        }
        std::uintmax_t finished = 0;
        // Counted from the start of the copy, so the first progress event comes after a full
        // period.
        auto lastProgress = Clock::now();
        const auto started = Clock::now();
        // The file_num of the closing event; a file that was skipped counts as well, and it stays
        // 0 if there was nothing to copy.
        int last = 0;
        for (std::size_t i = static_cast<std::size_t>(std::max(job->startFile, 0)); i < files.size(); ++i) {
            const FileItem &file = files[i];
            const int fileNum = static_cast<int>(i);
            last = fileNum;
            const fs::path target = file.relative.empty() ? job->destination : job->destination / file.relative;
            std::error_code ec;
            if (fs::exists(target, ec)) {
                std::optional<bool> overwrite;
                {
                    // confirmOverride writes this field from another thread, so it is read under
                    // the mutex.
                    std::unique_lock lock(mutex);
                    overwrite = job->remembered;
                }
                if (!overwrite) {
                    // Asked before the mutex is taken. An answer that arrives before the wait
                    // begins is not lost, because the wait looks at the field first and only then
                    // sleeps.
                    emit(job->sessionId, json{{"name", "override_file_confirm"}, {"id", std::to_string(job->id)}, {"file_num", std::to_string(fileNum)},
                                              {"read_path", sidePath(job->target, target)}, {"is_upload", job->upload ? "true" : "false"},
                                              {"is_identical", sameContent(file.source, target) ? "true" : "false"}});
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return job->answer || job->cancelled || stopping; });
                    if (job->cancelled || stopping) return;
                    // The answer is taken out, so the next existing file asks again unless the
                    // choice was remembered.
                    overwrite = std::exchange(job->answer, std::nullopt);
                }
                // A no skips only this file; the job goes on with the next one.
                if (!*overwrite) continue;
            }
            // Its error is not looked at: if the folder is missing, opening the target fails just
            // below and ends the job with an error.
            fs::create_directories(target.parent_path(), ec);
            std::ifstream in(file.source, std::ios::binary);
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            if (!in || !out) {
                fail(fileNum, fmt::format("cannot copy {} to {}", file.source.string(), target.string()));
                return;
            }
            std::vector<char> buffer(kChunk);
            while (in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                const std::streamsize n = in.gcount();
                if (n <= 0) break;
                out.write(buffer.data(), n);
                finished += static_cast<std::uintmax_t>(n);
                std::unique_lock lock(mutex);
                if (job->rate > 0) {
                    // The pause that makes this chunk match the rate: 65536 bytes at 131072 bytes
                    // a second wait half a second. Waiting on the condition instead of sleeping
                    // lets a cancel end the pause at once.
                    const auto pause = std::chrono::duration<double>(static_cast<double>(n) / job->rate);
                    changed.wait_for(lock, pause, [&] { return job->cancelled || stopping; });
                }
                // A cancelled or stopped copy ends without a closing event.
                if (job->cancelled || stopping) return;
                if (Clock::now() - lastProgress >= kProgressPeriod) {
                    lastProgress = Clock::now();
                    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
                    // Released before emitting, so that sending the event does not hold up the
                    // other calls.
                    lock.unlock();
                    // The speed is an average since the start, with time spent waiting for answers
                    // included. finished_size adds up the bytes of all files copied so far, not
                    // just of this one.
                    emit(job->sessionId, json{{"name", "job_progress"}, {"id", std::to_string(job->id)}, {"file_num", std::to_string(fileNum)},
                                              {"speed", fmt::format("{:.1f}", seconds > 0 ? static_cast<double>(finished) / seconds : 0.0)},
                                              {"finished_size", std::to_string(finished)}});
                }
            }
            if (!out) {
                fail(fileNum, fmt::format("cannot write {}", target.string()));
                return;
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        emit(job->sessionId, json{{"name", "job_done"}, {"id", std::to_string(job->id)}, {"file_num", std::to_string(last)},
                                  {"speed", fmt::format("{:.1f}", seconds > 0 ? static_cast<double>(finished) / seconds : 0.0)}});
    }

    void start(std::shared_ptr<Job> job) {
        // Walked on the caller's thread and before the mutex is taken, so a large tree does not
        // block other sessions' calls.
        std::vector<FileItem> files = filesOf(job->source, job->isDir, job->includeHidden);
        std::lock_guard lock(mutex);
        // stopAll has already taken the list of threads to join; one started now would be missed.
        if (stopping) return;
        jobs[{job->sessionId, job->id}] = job;
        workers.emplace_back([this, job, files = std::move(files)]() mutable {
            run(job, std::move(files));
            std::lock_guard done(mutex);
            const auto it = jobs.find({job->sessionId, job->id});
            // The entry may by now belong to a newer job with the same id, which has to stay.
            if (it != jobs.end() && it->second == job) jobs.erase(it);
        });
    }

    // With a session, marks its jobs as cancelled and returns without waiting for them. Without
    // one, ends everything, waits for the workers and leaves the state ready for use again.
    void stopAll(const std::optional<std::string> &sessionId) {
        std::vector<std::thread> ending;
        {
            std::lock_guard lock(mutex);
            for (auto &[key, job] : jobs)
                if (!sessionId || key.first == *sessionId) job->cancelled = true;
            // A closed session's held reads are never answered.
            if (sessionId) {
                holding.erase(*sessionId);
                std::erase_if(held, [&](const HeldRead &read) { return read.sessionId == *sessionId; });
            }
            if (!sessionId) {
                stopping = true;
                // Moved out so that the joins run without the mutex: a worker needs it to finish,
                // and joining while holding it would wait forever.
                ending = std::move(workers);
                workers.clear();
            }
        }
        changed.notify_all();
        for (std::thread &worker : ending) worker.join();
        if (!sessionId) {
            // Only after the joins: until then the workers have to see stopping as true.
            std::lock_guard lock(mutex);
            jobs.clear();
            added.clear();
            fileTransfers.clear();
            holding.clear();
            held.clear();
            stopping = false;
        }
    }
};

// Made on first use. At process exit its destructor stops the copies and joins their threads.
PeerFiles &PeerFiles::instance() {
    static PeerFiles files;
    return files;
}

PeerFiles::PeerFiles() : m_state(std::make_shared<State>()) {}

PeerFiles::~PeerFiles() { m_state->stopAll(std::nullopt); }

void PeerFiles::reset() { m_state->stopAll(std::nullopt); }

void PeerFiles::closeSession(const std::string &sessionId) { m_state->stopAll(sessionId); }

// Has to come before greet, which pushes a file only into a session marked here.
void PeerFiles::markFileTransfer(const std::string &sessionId) {
    std::lock_guard lock(m_state->mutex);
    m_state->fileTransfers.insert(sessionId);
}

// Lets the peer start a download on its own: if its description names a "push_download" file, that
// file is copied from its folder to the local downloads. Nothing is sent if the folder or the file
// is missing.
void PeerFiles::greet(const std::string &sessionId, const Peer &peer) {
    if (!peer || !peer->contains("push_download")) return;
    const Side source = sideOf(peer, true);
    if (source.folder.empty()) return;
    int id = 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->fileTransfers.contains(sessionId)) return;
        // Far above App's own ids, as a peer's own numbering is.
        id = 1'000'000 + ++m_state->pushed;
    }
    const fs::path file = source.folder / peer->value("push_download", "");
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return;
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/tmp";
    const std::string downloads = peer->value("local_downloads", home + "/Downloads");
    // Sent before the job starts, so App knows the id before the first event of the copy carries
    // it.
    emit(sessionId, json{{"name", "direct_file_transfer_started"}, {"id", std::to_string(id)}, {"root_name", file.filename().string()},
                         {"total_size", std::to_string(size)}, {"file_count", "1"}});
    auto job = std::make_shared<Job>();
    job->sessionId = sessionId;
    job->id = id;
    // The copy is written locally, so a question about an existing file shows the real path.
    job->target = sideOf(peer, false);
    job->source = file;
    job->destination = fs::path(downloads) / file.filename();
    job->rate = peer->value("transfer_rate", 0.0);
    m_state->start(std::move(job));
}

void PeerFiles::readRemoteDir(const std::string &sessionId, const Peer &peer, const std::string &path, bool includeHidden) {
    {
        std::lock_guard lock(m_state->mutex);
        // Test and insertion share one lock, so a read cannot slip between them when holding is
        // switched.
        if (m_state->holding.contains(sessionId)) {
            m_state->held.push_back(HeldRead{sessionId, peer, path, includeHidden});
            return;
        }
    }
    answerRead(sessionId, peer, path, includeHidden);
}

// Ending the hold affects later reads only; those already held wait on for releaseRead.
void PeerFiles::holdReads(const std::string &sessionId, bool hold) {
    std::lock_guard lock(m_state->mutex);
    if (hold) m_state->holding.insert(sessionId);
    else m_state->holding.erase(sessionId);
}

// In order of arrival; a path that was asked for twice is listed twice.
std::vector<std::string> PeerFiles::heldReads(const std::string &sessionId) const {
    std::lock_guard lock(m_state->mutex);
    std::vector<std::string> paths;
    for (const HeldRead &read : m_state->held)
        if (read.sessionId == sessionId) paths.push_back(read.path);
    return paths;
}

// Answers one held read per call, the oldest if several match, whether or not the session is still
// holding. False if there is none.
bool PeerFiles::releaseRead(const std::string &sessionId, const std::string &path) {
    HeldRead read;
    {
        std::lock_guard lock(m_state->mutex);
        const auto it = std::ranges::find_if(m_state->held, [&](const HeldRead &r) { return r.sessionId == sessionId && r.path == path; });
        if (it == m_state->held.end()) return false;
        // Taken out of the list under the lock but answered after it, as answering reads the disk
        // and emits.
        read = std::move(*it);
        m_state->held.erase(it);
    }
    answerRead(read.sessionId, read.peer, read.path, read.includeHidden);
    return true;
}

void PeerFiles::answerRead(const std::string &sessionId, const Peer &peer, const std::string &path, bool includeHidden) {
    const Side side = sideOf(peer, true);
    std::optional<json> value;
    // Above the drives of a Windows peer there is no folder to read, so the list holds its one
    // drive, C:.
    if (side.windows && (path == "/" || path == "\\")) {
        value = json{{"id", 0}, {"path", path}, {"entries", json::array({json{{"entry_type", kDriveEntry}, {"modified_time", 0}, {"name", "C:"}, {"size", 0}}})}};
    } else if (const auto real = realPath(side, path)) {
        // A path that was given is repeated unchanged, so App can match the answer to its request.
        // For the empty path the answer names the folder it stood for, such as "C:\".
        value = listing(side, *real, path.empty() ? sidePath(side, *real) : path, includeHidden);
    }
    // An unreadable folder gets no answer, as a peer that cannot read it sends none.
    if (value) emit(sessionId, json{{"name", "file_dir"}, {"value", value->dump()}, {"is_local", "false"}});
}

void PeerFiles::readRemoteEmptyDirs(const std::string &sessionId, const Peer &peer, const std::string &path, bool includeHidden) {
    const Side side = sideOf(peer, true);
    json dirs = json::array();
    // Unlike a directory read, this one is answered even if the path cannot be resolved, with an
    // empty list.
    if (const auto real = realPath(side, path)) collectEmptyDirs(side, *real, includeHidden, dirs);
    emit(sessionId, json{{"name", "empty_dirs"}, {"value", json{{"path", path}, {"empty_dirs", dirs}}.dump()}, {"is_local", "false"}});
}

// Returns the list as text to the caller instead of emitting it. The default Side is the local
// one, so the paths in it are real.
std::string PeerFiles::localEmptyDirs(const std::string &path, bool includeHidden) {
    json dirs = json::array();
    collectEmptyDirs(Side{}, fs::path(path), includeHidden, dirs);
    return dirs.dump();
}

// Lists all files below the folder as one flat list, which carries the action's id in place of 0.
// A path the side cannot name gets no event.
void PeerFiles::readDirToRemove(const std::string &sessionId, const Peer &peer, int actId, const std::string &path, bool isRemote,
                                bool showHidden) {
    const Side side = sideOf(peer, isRemote);
    const auto real = realPath(side, path);
    if (!real) return;
    json entries = json::array();
    std::error_code ec;
    fs::recursive_directory_iterator it(*real, ec), end;
    std::vector<fs::directory_entry> files;
    for (; !ec && it != end; it.increment(ec)) {
        if (!showHidden && hidden(it->path())) continue;
        std::error_code typeError;
        // The walk does not enter linked folders; the link itself is listed, also when it points
        // to a folder.
        if (it->is_regular_file(typeError) || it->is_symlink(typeError)) files.push_back(*it);
    }
    // Sorted by path so that the same tree gives the same order each time.
    std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.path() < b.path(); });
    for (const fs::directory_entry &file : files) {
        // Names are relative to the folder asked for: for C:\docs the file a/b.txt below it is
        // listed as "a\b.txt".
        std::string name = file.path().lexically_relative(*real).string();
        if (side.windows) std::replace(name.begin(), name.end(), '/', '\\');
        entries.push_back(entryJson(name, file));
    }
    const json value{{"id", actId}, {"path", path}, {"entries", entries}};
    emit(sessionId, json{{"name", "file_dir"}, {"value", value.dump()}, {"is_local", isRemote ? "false" : "true"}});
}

void PeerFiles::sendFiles(const std::string &sessionId, const Peer &peer, int actId, const std::string &path, const std::string &to,
                          bool includeHidden, bool isRemote, bool isDir) {
    const Side source = sideOf(peer, isRemote);
    // Source and target are opposite sides: isRemote means a download from the peer, otherwise it
    // is an upload.
    const Side target = sideOf(peer, !isRemote);
    const auto from = realPath(source, path);
    const auto into = realPath(target, to);
    // Both ends are resolved before a job exists, so a bad path is reported here and leaves
    // nothing to cancel.
    if (!from || !into) {
        emit(sessionId, json{{"name", "job_error"}, {"id", std::to_string(actId)}, {"err", "no such path"}, {"file_num", "0"}});
        return;
    }
    auto job = std::make_shared<Job>();
    job->sessionId = sessionId;
    job->id = actId;
    job->upload = !isRemote;
    job->target = target;
    job->source = *from;
    // The full path of the copy, not the folder to put it in: a single file is written to exactly
    // this path.
    job->destination = *into;
    job->isDir = isDir;
    job->includeHidden = includeHidden;
    // Taken from the peer for both directions; without a value the copy runs at full speed.
    job->rate = peer ? peer->value("transfer_rate", 0.0) : 0.0;
    m_state->start(std::move(job));
}

// The file number is not used: the answer goes to the file the job is asking about. An answer for
// a job that has ended is dropped.
void PeerFiles::confirmOverride(const std::string &sessionId, int actId, int, bool needOverride, bool remember) {
    {
        std::lock_guard lock(m_state->mutex);
        const auto it = m_state->jobs.find({sessionId, actId});
        if (it == m_state->jobs.end()) return;
        it->second->answer = needOverride;
        // A remembered no is kept just like a yes, and the later existing files are then skipped
        // without a question.
        if (remember) it->second->remembered = needOverride;
    }
    m_state->changed.notify_all();
}

// Covers a running job as well as one that was only added; an id that is neither is ignored. The
// worker ends at its next check, possibly after this returns.
void PeerFiles::cancel(const std::string &sessionId, int actId) {
    {
        std::lock_guard lock(m_state->mutex);
        const auto it = m_state->jobs.find({sessionId, actId});
        if (it != m_state->jobs.end()) it->second->cancelled = true;
        m_state->added.erase({sessionId, actId});
    }
    m_state->changed.notify_all();
}

void PeerFiles::addJob(const std::string &sessionId, int actId, const std::string &path, const std::string &to, int fileNum,
                       bool includeHidden, bool) {
    std::lock_guard lock(m_state->mutex);
    // Adding the same id again replaces the earlier entry. The direction is not stored; resumeJob
    // gets it from its caller.
    m_state->added[{sessionId, actId}] = AddedJob{path, to, fileNum, includeHidden};
}

void PeerFiles::resumeJob(const std::string &sessionId, const Peer &peer, int actId, bool isRemote) {
    AddedJob added;
    {
        std::lock_guard lock(m_state->mutex);
        const auto it = m_state->added.find({sessionId, actId});
        if (it == m_state->added.end()) return;
        // Read and erased under one lock, so a second resume of the same id finds nothing and
        // starts no second copy.
        added = it->second;
        m_state->added.erase(it);
    }
    const Side source = sideOf(peer, isRemote);
    const auto from = realPath(source, added.path);
    std::error_code ec;
    // Decided from what is on disk now. For a path that cannot be named it is false, and sendFiles
    // reports the error.
    const bool isDir = from && fs::is_directory(*from, ec);
    sendFiles(sessionId, peer, actId, added.path, added.to, added.includeHidden, isRemote, isDir);
}

void PeerFiles::createDir(const std::string &sessionId, const Peer &peer, int actId, const std::string &path, bool isRemote) {
    const auto real = realPath(sideOf(peer, isRemote), path);
    std::error_code ec;
    // Makes missing parents too. Its result is not used, because it is false for a folder that
    // already exists, which counts as done here; only ec tells of a failure.
    if (real) fs::create_directories(*real, ec);
    if (!real || ec)
        emit(sessionId, json{{"name", "job_error"}, {"id", std::to_string(actId)}, {"err", real ? ec.message() : "no such path"}, {"file_num", "0"}});
    else
        emit(sessionId, json{{"name", "job_done"}, {"id", std::to_string(actId)}, {"file_num", "0"}});
}

void PeerFiles::removeFile(const std::string &sessionId, const Peer &peer, int actId, const std::string &path, int fileNum, bool isRemote) {
    const auto real = realPath(sideOf(peer, isRemote), path);
    std::error_code ec;
    // A file that is not there gives false without an error code, and is then reported as "cannot
    // remove".
    const bool removed = real && fs::remove(*real, ec) && !ec;
    if (removed)
        emit(sessionId, json{{"name", "job_done"}, {"id", std::to_string(actId)}, {"file_num", std::to_string(fileNum)}});
    else
        emit(sessionId, json{{"name", "job_error"}, {"id", std::to_string(actId)}, {"err", ec ? ec.message() : "cannot remove"},
                             {"file_num", std::to_string(fileNum)}});
}

void PeerFiles::removeAllEmptyDirs(const std::string &sessionId, const Peer &peer, int actId, const std::string &path, bool isRemote) {
    const Side side = sideOf(peer, isRemote);
    const auto real = realPath(side, path);
    if (!real) return;
    // Deepest first, so a folder whose sub-folders were all empty goes too.
    for (;;) {
        json dirs = json::array();
        // Hidden entries count as content, so a folder that holds a hidden file is kept. The local
        // Side makes the listed paths real ones, which the removal below needs; the peer's own
        // would read C:\...
        collectEmptyDirs(Side{}, *real, true, dirs);
        if (dirs.empty()) break;
        bool any = false;
        for (const json &dir : dirs) {
            std::error_code ec;
            // The removal stands first so that it runs for each folder; behind the || it would be
            // skipped once one had succeeded.
            any = fs::remove(dir["path"].get<std::string>(), ec) || any;
        }
        // With a/b/c nested and otherwise empty, the passes remove c, then b, then a. If a pass
        // removes nothing, the next would find the same folders, so the loop ends.
        if (!any) break;
    }
    emit(sessionId, json{{"name", "job_done"}, {"id", std::to_string(actId)}});
}

void PeerFiles::renameFile(const std::string &sessionId, const Peer &peer, int actId, const std::string &path, const std::string &newName,
                           bool isRemote) {
    const auto real = realPath(sideOf(peer, isRemote), path);
    std::error_code ec;
    // The new name must be a single component, which keeps the entry in the folder it is in.
    const bool plain = plainComponent(newName) && newName.find('/') == std::string::npos && newName.find('\0') == std::string::npos;
    if (real && plain) fs::rename(*real, real->parent_path() / newName, ec);
    // A refused name or path leaves ec clear, and the event then says "cannot rename"; otherwise
    // it carries the system's message.
    if (!real || !plain || ec)
        emit(sessionId, json{{"name", "job_error"}, {"id", std::to_string(actId)}, {"err", ec ? ec.message() : "cannot rename"}, {"file_num", "0"}});
    else
        emit(sessionId, json{{"name", "job_done"}, {"id", std::to_string(actId)}, {"file_num", "0"}});
}

}  // namespace core

// The journal of the support agent's direct-connection steps: one JSON object per line in
// "velto-ui-diag-<run>.jsonl" files under LOCALAPPDATA, "Velto", "diagnostics" (else
// under the system's temporary folder, "Velto-<user number>", "diagnostics"). `event` only builds the record and queues it; a writer
// thread of the timeline appends the lines in order, rotates a run's file at 2 MiB
// (keeping two earlier parts) and prunes journals older than 7 days. The temporary
// folder may be shared, so the journal's folders are this user's own, 0700, never a link,
// and its files are opened without following links, append only, 0600, with no second
// link; anything else fails the write. The folder that holds the journal's folder is
// checked the same way (this user's own, writable by no one else); when it is not, the
// journal moves to the fallback folder, if one is set, with a log line. Counters belong to
// the UI thread that calls `event`.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The fields of an event, in the caller's order: names to JSON values.
using DiagnosticFields = nlohmann::ordered_json;

class DiagnosticTimeline {
public:
    static constexpr std::int64_t kSizeLimit = 2 * 1024 * 1024;
    static constexpr int kMaxQueued = 512;
    static constexpr int kMaxFieldChars = 128;
    static constexpr int kMaxPeerChars = 80;
    static constexpr std::int64_t kMaxAgeSeconds = 7 * 24 * 3600;

    // Runs a write away from the caller; writes handed over must run one at a time in
    // order. None: the timeline's own writer thread. Tests pass one they run by hand.
    using Executor = std::function<void(std::function<void()> write)>;
    // Hands a completion back to the thread of `event`. None: that thread's Qt event loop.
    using Completion = std::function<void(std::function<void()> done)>;

    explicit DiagnosticTimeline(QString folder, Executor executor = {}, Completion completion = {});
    ~DiagnosticTimeline();
    DiagnosticTimeline(const DiagnosticTimeline &) = delete;
    DiagnosticTimeline &operator=(const DiagnosticTimeline &) = delete;

    // Builds the record now and queues its line; refused (and counted) while 512 wait.
    void event(const QString &stage, const DiagnosticFields &fields = DiagnosticFields::object(), const QString &peer = {});
    // The text before the first "@", "?" or "/", only ASCII letters, digits and "-", at most 80.
    static QString peerId(const QString &peer);
    // Appends one line to the run's file and flushes it; on the writer's side only.
    std::expected<void, QString> _write(const QString &line);
    // The line `event` would queue, built alone (the benchmark compares the two).
    QString recordLine(const QString &stage, const DiagnosticFields &fields, const QString &peer, int dropped) const;

    const QString &folder() const { return m_folder; }
    const QString &runId() const { return m_runId; }
    // "velto-ui-diag-" + the run ID + ".jsonl".
    QString currentFileName() const;
    void setSizeLimit(std::int64_t bytes) { m_sizeLimit = bytes; }
    // Where the journal goes when the folder or the one holding it is refused; empty: none.
    // Set before the first event.
    void setFallbackFolder(QString folder) { m_fallback = std::move(folder); }
    int queued() const { return m_state->queued; }
    int dropped() const { return m_state->dropped; }
    bool failureReported() const { return m_state->failureReported; }

private:
    struct Counters {
        int queued = 0;
        int dropped = 0;
        bool failureReported = false;
    };
    void runWriter();
    std::expected<int, QString> openFolder();
    std::expected<void, QString> prepare(int folder);

    QString m_folder;
    std::int64_t m_sizeLimit = kSizeLimit;
    QElapsedTimer m_clock;
    QString m_runId;
    Executor m_executor;
    Completion m_completion;
    // Shared with completions still on their way back after the timeline went.
    std::shared_ptr<Counters> m_state = std::make_shared<Counters>();
    QString m_fallback;
    // The writer's side: touched only by the write running.
    QString m_inUse;
    std::optional<QString> m_note;  // the move to the fallback, for the next completion to log
    std::optional<QString> m_currentFile;
    std::int64_t m_currentSize = 0;
    // The own writer thread and its queue.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_writes;
    bool m_stopping = false;
    std::thread m_writer;
};

// The window's journal: `timeline` is made at its first use over the folder of the
// environment (LOCALAPPDATA, else the temporary folder) and lives as long as the process.
class ConnectionDiagnostics {
public:
    static void event(const QString &stage, const DiagnosticFields &fields = DiagnosticFields::object(), const QString &peer = {});
    static DiagnosticTimeline &timeline();
    // The folder `timeline` is made over: LOCALAPPDATA + "/Velto/diagnostics", else the
    // temporary folder + "/Velto-<effective user ID>/diagnostics".
    static QString defaultFolder();
    // The timeline's fallback: XDG_RUNTIME_DIR + "/Velto/diagnostics" (a folder only this
    // user may write), empty without it.
    static QString fallbackFolder();
    // Replaces the process's timeline (tests; none: made again at the next use).
    static void replaceTimeline(std::unique_ptr<DiagnosticTimeline> timeline);
};

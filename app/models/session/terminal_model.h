// One remote terminal of a terminal session (`TerminalModel`), and the sharing of one
// terminal session by every terminal tab of a peer in a window (`TerminalConnectionManager`).
//
// The model owns the terminal's emulator: what the emulator produces (keys, pastes, mouse
// reports, answers to the peer's queries) goes to the peer, what the peer sends goes into
// the emulator, and the peer's terminal keeps the emulator's size. Everything the
// emulator produces, before and after the peer confirmed the terminal, leaves through one
// queue, sent one text after another, so that typed text never overtakes text typed
// before the terminal opened. UI thread only.
#pragma once

#include "app/models/session/model.h"
#include "app/models/session/terminal_emulator.h"
#include "app/models/session/terminal_output_turns.h"
#include "app/utils/ui_timer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class TerminalModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kOpenTimeoutMs = 5000;
    static constexpr int kCloseTimeoutMs = 3000;
    // Characters kept for the peer while the terminal is not opened; what comes beyond
    // is dropped, so that a terminal that never opens does not grow without end.
    static constexpr qsizetype kInputBufferLimit = 1 << 20;
    // A send the core has not answered within this is given up, with a log line, and the
    // next one goes: a core that holds one answer holds no keys behind it for good.
    static constexpr int kSendTimeoutMs = 3000;
    // What waits to be sent once the terminal is open, in characters and in texts (each
    // key, answer and mouse report is one): what the emulator produces beyond either is
    // dropped, with a log line, so that a core that answers slowly (or a peer that floods
    // the emulator with queries) does not grow the queue without end.
    static constexpr qsizetype kSendQueueLimit = 1 << 20;
    static constexpr std::size_t kSendQueueTexts = 4096;
    // The peer's output waits here for the emulator, which the window's turns
    // (`TerminalOutputTurns`) feed a slice at a time for a share of each turn of the event
    // loop, so that keys (a Ctrl+C above all) and paints go through whatever the peer prints.
    // A peer that prints faster than the screen follows loses the oldest of what waits,
    // as it would scroll past unread anyway: beyond what the screen would take about two
    // seconds to show (drawn at what the last slices cost, in the part of the window's time
    // the emulators get), and beyond this many bytes whatever they cost (more than its
    // scroll-back shows).
    static constexpr qsizetype kPendingOutputLimit = qsizetype{4} << 20;
    static constexpr qint64 kDrawBoundNs = 2'000'000'000;
    // A slice's most bytes. A slice also ends before more of the bytes after which libvterm
    // may rework the whole screen (ESC, which begins every sequence that fills, clears,
    // scrolls or switches it, and a line feed, which scrolls it at the bottom) than make
    // kSliceCells cells of such work on this screen (libvterm fills a cell in 15 to 45 ns:
    // a few milliseconds, however dear the sequences); and before what the last slices cost
    // says would take longer than the turn gives it.
    static constexpr qsizetype kOutputSlice = 4 * 1024;
    static constexpr qsizetype kSliceCells = qsizetype{1} << 17;

    // The bundle is not owned: once it is gone, the model sends nothing. The emulator keeps
    // `scrollback` lines.
    TerminalModel(FfiRef bundle, int terminalId, QObject *parent = nullptr, int scrollback = TerminalEmulator::kScrollbackLines);
    ~TerminalModel() override;

    int terminalId() const { return m_terminalId; }
    FFI *bundle() const { return m_bundle.data(); }
    TerminalEmulator &terminal() { return *m_terminal; }
    bool terminalOpened() const { return m_terminalOpened; }
    // Whether the core was ever asked to open this terminal.
    bool openAsked() const { return m_openAsked; }
    // Texts typed while not opened, waiting for the "opened" response. The emulator's
    // answers to queries in the peer's output of that time are not kept: they answer a
    // shell that is gone or not there yet.
    const std::deque<QString> &inputBuffer() const { return m_inputBuffer; }
    // Bytes of the peer's output (and of the model's notes behind it) not yet in the emulator.
    qsizetype pendingOutput() const { return m_pendingBytes; }
    // What drawing them would take the emulator at what the last slices cost; 0 before any
    // was measured.
    qint64 waitingDrawNs() const;
    // Bytes of what waited that went into the emulator so far.
    qint64 outputFed() const { return m_outputFed; }

    // Set by the terminal page: columns, rows, cell width and cell height of each valid resize.
    std::function<void(int, int, int, int)> onResizeExternal;

    // Asks the core to open this terminal at the emulator's size (nothing while opened).
    // The error text of the call when it failed or timed out, else none.
    QCoro::Task<std::optional<QString>> openTerminal();
    // Asks the core to end this terminal (nothing while not opened); the model is then
    // not opened, whatever the answer.
    QCoro::Task<> closeTerminal();
    void handleTerminalResponse(const SessionEvent &event);
    // Dismisses the bundle's dialogs (the "Connecting..." wait).
    void closeDialogs();

    // The event's "terminal_id" as an int or a decimal text; 0 otherwise.
    static int getTerminalIdFromEvt(const SessionEvent &event);
    // The event's "success" as a bool or a text equal to "true" in any case; false otherwise.
    static bool getSuccessFromEvt(const SessionEvent &event);

    bool disposed = false;
    // Once: the model stops sending and forgets what it still had to send.
    void dispose();

signals:
    // The open state changed, or the text buffered before the opening went out.
    void changed();

private:
    friend class TerminalOutputTurns;
    struct Outgoing {
        QString data;
        bool buffered = false;  // typed before the terminal opened
        bool lastBuffered = false;
    };

    void handleInput(const QString &data);
    void handleResize(int columns, int rows, int cellWidth, int cellHeight);
    void handleOpened(const SessionEvent &event);
    void handleData(const SessionEvent &event);
    void handleClosed(const SessionEvent &event);
    void handleError(const SessionEvent &event);
    // A note of the model's own, after what the peer printed before it.
    void writeNote(const QString &text);
    void takeOutput(QByteArray bytes);
    bool outputWaiting() const { return !disposed && m_pendingBytes > 0; }
    // For the window's turns: one slice of what waits into the emulator, cut for about
    // `targetNs` and at most `mostBytes`, from the clock's reading `startNs`; the bytes it
    // took and the clock's reading after it.
    struct Fed {
        qsizetype bytes = 0;
        qint64 endNs = 0;
    };
    Fed feedSlice(qint64 targetNs, qsizetype mostBytes, qint64 startNs, const std::function<qint64()> &now);
    qsizetype sliceSize(const QByteArray &bytes, qsizetype at, qint64 targetNs, qsizetype mostBytes) const;
    void noteCost(qint64 ns, qsizetype bytes);
    // Drops the oldest of what waits beyond what the emulator draws in kDrawBoundNs or
    // beyond kPendingOutputLimit.
    void boundWaiting();
    TerminalOutputTurns &turns();
    void enqueue(Outgoing outgoing);
    UiTimers &timers();
    static QCoro::Task<> sendQueue(QPointer<TerminalModel> self);
    static QCoro::Task<> sendResize(QPointer<TerminalModel> self, int rows, int columns);
    static QCoro::Task<> restoreSessions(QPointer<TerminalModel> self, QString peerId, nlohmann::ordered_json sessions);

    FfiRef m_bundle;
    int m_terminalId;
    std::unique_ptr<TerminalEmulator> m_terminal;
    bool m_terminalOpened = false;
    bool m_openAsked = false;
    // Rows and columns the last open asked for; the peer's terminal has that size until
    // a resize after its "opened".
    std::optional<std::pair<int, int>> m_openSize;
    bool m_writingPeerOutput = false;
    std::deque<QString> m_inputBuffer;
    qsizetype m_inputBuffered = 0;
    std::deque<Outgoing> m_queue;
    qsizetype m_queuedChars = 0;
    qint64 m_droppedTexts = 0;  // since the queue last had room
    struct Pending {
        QByteArray bytes;  // whole UTF-8
        bool whileNotOpened = false;  // the emulator's answers to it reach no shell
    };
    std::deque<Pending> m_pending;  // oldest first
    qsizetype m_pendingFront = 0;   // bytes of the first already fed
    qsizetype m_pendingBytes = 0;
    bool m_feedingWhileNotOpened = false;
    qint64 m_droppedOutput = 0;  // since the waiting output last ran out
    qint64 m_outputFed = 0;
    // After a drop the emulator's parser is sent back to its ground state before the next
    // slice, so that a sequence cut by the drop does not join with what comes after it.
    bool m_restartParser = false;
    // What slices cost, in nanoseconds: per byte of the last ones, risen at once to a dearer
    // slice and falling back slowly, for cutting the next; and the time and bytes of the last
    // ones since the output last ran out, taken together (each older slice counting less),
    // for what waits.
    double m_sliceNsPerByte = 0;
    double m_costNs = 0;
    double m_costBytes = 0;
    QPointer<TerminalOutputTurns> m_turns;
    std::unique_ptr<TerminalOutputTurns> m_ownTurns;  // with no window's registry
    bool m_sending = false;
    std::unique_ptr<QtUiTimers> m_ownTimers;
};

// The terminal sessions of a window's peers: every terminal page of a peer shares its
// session, counted per page; the last page's release closes it. Kept in the window's
// registry, so that sharing never crosses windows.
class TerminalConnectionManager {
public:
    // The bundle of the peer's terminal session, started now when there is none or the
    // recorded one is closed (then the count restarts at 1), with one more reference.
    // The connection settings are used only when a session starts.
    static std::shared_ptr<FFI> getConnection(const SessionContext &context, const QString &peerId,
                                              std::optional<QString> password, std::optional<bool> isSharedPassword,
                                              std::optional<bool> forceRelay, std::optional<QString> connToken);
    // Drops one reference; the last one closes the session and forgets it.
    static void releaseConnection(DependencyRegistry &registry, const QString &peerId);
    // The recorded bundle, closed or not; null when none.
    static FFI *getExistingConnection(const DependencyRegistry &registry, const QString &peerId);
    static bool hasConnection(const DependencyRegistry &registry, const QString &peerId);
    static int getTerminalCount(const DependencyRegistry &registry, const QString &peerId);
    // "terminal_" and the peer ID: where the window's registry holds the peer's bundle.
    static QString registryTag(const QString &peerId);
};

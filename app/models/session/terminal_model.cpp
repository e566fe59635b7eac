/*
 * Joins one remote terminal's TerminalEmulator to the core calls of its session, and shares one
 * session among the terminals of a peer. Typed text and the emulator's answers pass through
 * handleInput into one queue, which sendQueue empties one call at a time; before the peer's
 * "opened" event typed text is buffered and answers are dropped. Peer output goes the other way,
 * from handleData through takeOutput to feedSlice, in slices whose size and backlog follow the
 * measured drawing cost. Coroutines that touch the model after an await check a QPointer first, as
 * it may be gone. The last part counts users per peer in the window's registry and closes the
 * session at the last release.
 */
#include "app/models/session/terminal_model.h"

#include "app/consts/window_identity.h"
#include "app/models/session/ffi_model.h"
#include "app/utils/alive.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <algorithm>
#include <coroutine>
#include <limits>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace {

using Json = nlohmann::ordered_json;

const QString kPrefix = QStringLiteral("[TerminalModel] ");
// These texts are also the failures timedCall returns, and openTerminal tells a time-out from
// other errors by comparing with this one. The seconds are written out here, apart from the
// constants that set the waits, so both must change together.
const QString kOpenTimedOut = QStringLiteral("sessionOpenTerminal timed out after 5 seconds");
const QString kCloseTimedOut = QStringLiteral("sessionCloseTerminal timed out after 3 seconds");
const QString kSendTimedOut = QStringLiteral("sessionSendTerminalInput timed out after 3 seconds");

void log(const QString &text) { qCDebug(lcSession).noquote() << kPrefix + text; }

// CAN: ends whatever sequence libvterm is in the middle of.
constexpr char kCancel = '\x18';
// A slice's cost is measured from this long on; and how much of the last slices' cost each
// new one keeps, for cutting slices and for what waits.
constexpr qint64 kLeastMeasuredNs = 50'000;
constexpr double kSliceCostKept = 0.75;
// Sums that keep 15/16 settle at sixteen times a steady slice: slices of 1 ms and 1000 bytes tend
// to 16 ms and 16000 bytes. The ratio stays the cost per byte, while a single odd slice moves it
// little.
constexpr double kCostKept = 15.0 / 16.0;
// However slow the paints, what waits is never cut below what the emulator draws in a
// tenth of the bound.
constexpr double kLeastDrawShare = 0.1;

// True for the bytes 10xxxxxx that follow the first of a UTF-8 character. In C3 A9, A9 masks to 80
// and is one, C3 masks to C0 and starts the character; cuts are moved until they stand before such
// a start.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// One of these bytes can cost far more than a printed character: ESC may begin a sequence that
// clears or moves the screen, and the line feeds may scroll it. sliceSize therefore counts them
// apart from the bytes.
bool mayReworkScreen(char c) { return c == '\x1b' || c == '\n' || c == '\v' || c == '\f'; }

// For log lines: a string goes without its JSON quotes, any other value as its JSON text.
QString jsonText(const SessionEvent &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

QString typeName(const SessionEvent &value) { return QString::fromLatin1(value.type_name()); }

// A member that must be a text when present: none when absent, an error when of another type.
std::expected<std::optional<QString>, QString> optionalText(const SessionEvent &event, const char *key) {
    const auto it = event.find(key);
    // A JSON null counts as absent, so callers see one kind of "none" and keep the error for a
    // member of a wrong type, at which they drop the event.
    if (it == event.end() || it->is_null()) return std::optional<QString>();
    if (!it->is_string()) return std::unexpected(QStringLiteral("\"%1\" is a %2").arg(QLatin1String(key), typeName(*it)));
    return std::optional<QString>(QString::fromStdString(it->get<std::string>()));
}

// A core call raced against a time-out on the window's timers: whichever ends first.
struct TimedCall {
    // Either result or timedOut is set, by whichever side ends first; the other side finds done()
    // true and leaves without touching anything.
    std::optional<bridge::Result<void>> result;
    bool timedOut = false;
    std::coroutine_handle<> waiter;
    std::unique_ptr<UiTimer> timer;

    bool done() const { return result.has_value() || timedOut; }
    void finish() {
        if (timer) timer->stop();
        // The handle is cleared before it is resumed, so it cannot be resumed twice. When the call
        // ended before timedCall came to its await there is no waiter yet, and await_ready then
        // lets timedCall go straight on.
        if (waiter) std::exchange(waiter, nullptr).resume();
    }
    struct Awaiter {
        std::shared_ptr<TimedCall> call;
        bool await_ready() const noexcept { return call->done(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { call->waiter = h; }
        void await_resume() const noexcept {}
    };
};

// Waits for the core call to its end even after the time-out, which does not cancel it; a result
// that comes late is thrown away. Holding the shared TimedCall keeps it alive for that check.
QCoro::Task<> runTimed(std::shared_ptr<TimedCall> call, QCoro::Task<bridge::Result<void>> task) {
    auto result = co_await std::move(task);
    if (call->done()) co_return;
    call->result = std::move(result);
    call->finish();
}

// The call's error, the time-out's text, or none when it completed.
QCoro::Task<std::optional<QString>> timedCall(UiTimers &timers, int ms, QString timeoutText, QCoro::Task<bridge::Result<void>> task) {
    auto call = std::make_shared<TimedCall>();
    call->timer = timers.make();
    // The call owns the timer and the timer its callback, so a strong pointer here would keep both
    // alive for good. Locking it also holds the call while finish() resumes the waiter.
    call->timer->start(ms, false, [weak = std::weak_ptr(call)] {
        const auto held = weak.lock();
        if (!held || held->done()) return;
        held->timedOut = true;
        held->finish();
    });
    // The task starts at once and runs on when its Task object goes; its frame keeps its own share
    // of the call.
    auto running = runTimed(call, std::move(task));
    Q_UNUSED(running);
    co_await TimedCall::Awaiter{call};
    if (call->timedOut) co_return timeoutText;
    if (!*call->result) co_return call->result->error().toString();
    co_return std::nullopt;
}

}  // namespace

TerminalModel::TerminalModel(FfiRef bundle, int terminalId, QObject *parent, int scrollback)
    : QObject(parent),
      m_bundle(std::move(bundle)),
      m_terminalId(terminalId),
      m_terminal(std::make_unique<TerminalEmulator>(TerminalEmulator::kDefaultColumns, TerminalEmulator::kDefaultRows, scrollback)) {
    // Both hooks capture the bare model, so they may run only while it lives; the destructor takes
    // them off. Whatever the emulator sends, keys and pastes as well as answers to the peer's
    // queries, comes through the one onOutput, and handleInput tells them apart by
    // m_writingPeerOutput.
    m_terminal->onOutput = [this](const QString &data) { handleInput(data); };
    m_terminal->onResize = [this](int columns, int rows, int cellWidth, int cellHeight) {
        handleResize(columns, rows, cellWidth, cellHeight);
    };
}

TerminalModel::~TerminalModel() {
    m_terminal->onOutput = nullptr;
    m_terminal->onResize = nullptr;
}

// Prefers the timers of the session's context and falls back to timers of its own, made at the
// first need, when the session is gone or has none.
UiTimers &TerminalModel::timers() {
    if (FFI *b = m_bundle.data(); b && b->context().timers) return *b->context().timers;
    if (!m_ownTimers) m_ownTimers = std::make_unique<QtUiTimers>();
    return *m_ownTimers;
}

void TerminalModel::handleInput(const QString &data) {
    if (disposed) return;
    // An answer is sent only when the output that asked for it arrived while the terminal was
    // open. Output can wait in m_pending across the opening, so m_terminalOpened alone would let
    // an answer to an earlier query through as if it had been typed.
    if (m_terminalOpened && !(m_writingPeerOutput && m_feedingWhileNotOpened)) {
        enqueue({data, false, false});
        return;
    }
    // Output is being written, so this text is the emulator's answer and not the user's. Buffered,
    // it would reach the peer's program later as stray input.
    if (m_writingPeerOutput) {
        log(QStringLiteral("Terminal not opened, dropping the answer to the peer's query"));
        return;
    }
    // A text that does not fit is dropped whole, while a shorter one after it may still be taken.
    // Sizes are in UTF-16 units of QString, not in bytes.
    if (m_inputBuffered + data.size() > kInputBufferLimit) {
        log(QStringLiteral("Terminal not opened yet, input buffer full: dropping input"));
        return;
    }
    log(QStringLiteral("Terminal not opened yet, buffering input"));
    m_inputBuffered += data.size();
    m_inputBuffer.push_back(data);
}

// Adds a text to the send queue and starts sendQueue when none is running. Texts from the buffer
// skip the bounds, since handleInput limited them already, but they still count towards the bounds
// for what follows.
void TerminalModel::enqueue(Outgoing outgoing) {
    // Texts typed before the opening are bounded where they were kept.
    if (!outgoing.buffered &&
        (m_queue.size() >= kSendQueueTexts || m_queuedChars + outgoing.data.size() > kSendQueueLimit)) {
        // Only the first drop of a run is logged; the number is logged with the next text that is
        // accepted, so a flood of input does not flood the log.
        if (m_droppedTexts++ == 0) log(QStringLiteral("Too much input waits to be sent: dropping input"));
        return;
    }
    if (m_droppedTexts > 0) {
        log(QStringLiteral("Input waits to be sent again; texts dropped: %1").arg(m_droppedTexts));
        m_droppedTexts = 0;
    }
    m_queuedChars += outgoing.data.size();
    m_queue.push_back(std::move(outgoing));
    if (m_sending) return;
    // Set before the coroutine starts, because it runs at once up to its first wait. An enqueue
    // from within that stretch must only append, or two senders would take from the queue and
    // texts could overtake each other.
    m_sending = true;
    auto sending = sendQueue(QPointer<TerminalModel>(this));
    Q_UNUSED(sending);
}

// Sends the queue in order, one call at a time, each waiting for the one before to end or time
// out. The model comes as a QPointer held in the coroutine's frame, as it may be deleted during
// any wait; a failed text is logged and the next one still goes.
QCoro::Task<> TerminalModel::sendQueue(QPointer<TerminalModel> self) {
    while (self && !self->m_queue.empty()) {
        FFI *b = self->m_bundle.data();
        if (!b || self->disposed) {
            self->m_queue.clear();
            self->m_queuedChars = 0;
            break;
        }
        const Outgoing next = std::move(self->m_queue.front());
        self->m_queue.pop_front();
        // The text under way no longer counts towards the bounds: they limit only what still waits
        // behind it.
        self->m_queuedChars -= next.data.size();
        auto call = b->context().hub->ffiBind().sessionSendTerminalInput(b->sessionId(), self->m_terminalId, next.data);
        const auto failure = co_await timedCall(self->timers(), kSendTimeoutMs, kSendTimedOut, std::move(call));
        if (!self) co_return;
        if (failure)
            log((next.buffered ? QStringLiteral("Error sending buffered input: ") : QStringLiteral("Error sending terminal input: ")) +
                *failure);
        // With buffered texts the opening is announced here, after the last of them was sent or
        // failed; handleOpened announces it itself only when there were none.
        if (next.lastBuffered) emit self->changed();
    }
    if (self) self->m_sending = false;
}

// Asks the core to open the terminal and returns an error text, or none. None does not mean it is
// open: m_terminalOpened is set by the peer's "opened" event, which may come later. A model
// already open or disposed also returns none, without a call.
QCoro::Task<std::optional<QString>> TerminalModel::openTerminal() {
    if (m_terminalOpened || disposed) co_return std::nullopt;
    FFI *b = m_bundle.data();
    if (!b) co_return QStringLiteral("the session is gone");
    m_openAsked = true;
    const int rows = m_terminal->rows() < 1 ? TerminalEmulator::kDefaultRows : m_terminal->rows();
    const int columns = m_terminal->columns() < 1 ? TerminalEmulator::kDefaultColumns : m_terminal->columns();
    // Kept as rows, then columns, for handleOpened to compare with the size the view has set by
    // then.
    m_openSize = std::pair(rows, columns);
    log(QStringLiteral("Opening terminal %1, sessionId: %2, size: %3x%4")
            .arg(m_terminalId)
            .arg(b->sessionId().toString(QUuid::WithoutBraces))
            .arg(columns)
            .arg(rows));
    const QPointer<TerminalModel> self(this);
    auto call = b->context().hub->ffiBind().sessionOpenTerminal(b->sessionId(), m_terminalId, static_cast<uint32_t>(rows),
                                                                 static_cast<uint32_t>(columns));
    const auto failure = co_await timedCall(timers(), kOpenTimeoutMs, kOpenTimedOut, std::move(call));
    // The model may have been deleted during the wait, so the failure is returned without touching
    // a member.
    if (!self) co_return failure;
    if (!failure) {
        log(QStringLiteral("sessionOpenTerminal called successfully"));
        co_return std::nullopt;
    }
    log(QStringLiteral("Error calling sessionOpenTerminal: ") + *failure);
    // Only a time-out is written on the screen; other failures are left to the caller, who gets
    // the text in both cases.
    if (*failure == kOpenTimedOut && !disposed) writeNote(QStringLiteral("Failed to open terminal: Connection timeout\r\n"));
    co_return failure;
}

QCoro::Task<> TerminalModel::closeTerminal() {
    if (!m_terminalOpened) co_return;
    FFI *b = m_bundle.data();
    const QPointer<TerminalModel> self(this);
    if (b) {
        auto call = b->context().hub->ffiBind().sessionCloseTerminal(b->sessionId(), m_terminalId);
        const auto failure = co_await timedCall(timers(), kCloseTimeoutMs, kCloseTimedOut, std::move(call));
        if (!self) co_return;
        if (!failure) log(QStringLiteral("sessionCloseTerminal called successfully"));
        else log(QStringLiteral("Error calling sessionCloseTerminal: ") + *failure);
    }
    // The terminal counts as closed whatever the call brought, an error or a time-out included,
    // and also when the session is already gone and no call could be made.
    m_terminalOpened = false;
    emit changed();
}

// Reads the id from an integer or a decimal string such as "12". Anything else gives 0, so an
// event without a readable id is taken by the terminal with id 0 and ignored by the others.
int TerminalModel::getTerminalIdFromEvt(const SessionEvent &event) {
    const auto it = event.find("terminal_id");
    if (it == event.end()) {
        log(QStringLiteral("Event does not contain terminal_id"));
        return 0;
    }
    if (it->is_number_integer()) {
        // The range is checked before narrowing: 4294967297 cut to 32 bits would be 1 and hit
        // another terminal. Unsigned values are compared as unsigned, since one above the signed
        // 64-bit range would turn negative.
        const bool fits = it->is_number_unsigned() ? it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int>::max())
                                                   : it->get<int64_t>() >= std::numeric_limits<int>::min() &&
                                                         it->get<int64_t>() <= std::numeric_limits<int>::max();
        if (fits) return static_cast<int>(it->get<int64_t>());
    } else if (it->is_string()) {
        bool ok = false;
        const int id = QString::fromStdString(it->get<std::string>()).toInt(&ok, 10);
        if (ok) return id;
        log(QStringLiteral("Failed to parse terminal_id as integer: %1. Expected a numeric string.").arg(jsonText(*it)));
        return 0;
    }
    log(QStringLiteral("Unexpected terminal_id type: %1, value: %2. Expected int or String.").arg(typeName(*it), jsonText(*it)));
    return 0;
}

// Takes a boolean or the word "true" in any letter case. A missing member, another word or another
// type counts as failure, so the terminal is not marked open on an unclear answer.
bool TerminalModel::getSuccessFromEvt(const SessionEvent &event) {
    const auto it = event.find("success");
    if (it == event.end()) {
        log(QStringLiteral("Event does not contain success"));
        return false;
    }
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return QString::fromStdString(it->get<std::string>()).toLower() == QLatin1String("true");
    log(QStringLiteral("Unexpected success type: %1, value: %2. Expected bool or String.").arg(typeName(*it), jsonText(*it)));
    return false;
}

// Entry for the peer's terminal events. The id is checked before the type, so an event for another
// terminal goes no further; one with a missing, non-text or unknown type does nothing.
void TerminalModel::handleTerminalResponse(const SessionEvent &event) {
    if (disposed || !event.is_object()) return;
    const auto type = optionalText(event, "type");
    const int id = getTerminalIdFromEvt(event);
    if (id != m_terminalId) {
        log(QStringLiteral("Ignoring event for terminal %1 (not mine)").arg(id));
        return;
    }
    if (!type || !*type) return;
    if (**type == QLatin1String("opened")) handleOpened(event);
    else if (**type == QLatin1String("data")) handleData(event);
    else if (**type == QLatin1String("closed")) handleClosed(event);
    else if (**type == QLatin1String("error")) handleError(event);
}

void TerminalModel::handleOpened(const SessionEvent &event) {
    const auto message = optionalText(event, "message");
    const auto serviceId = optionalText(event, "service_id");
    if (!message || !serviceId) return;
    const bool success = getSuccessFromEvt(event);
    log(QStringLiteral("Terminal opened response: success=%1, message=%2, service_id=%3")
            .arg(success ? QStringLiteral("true") : QStringLiteral("false"), message->value_or(QString()),
                 serviceId->value_or(QStringLiteral("null"))));
    if (!success) {
        writeNote(QStringLiteral("Failed to open terminal: ") + message->value_or(QString()) + QStringLiteral("\r\n"));
        return;
    }
    m_terminalOpened = true;
    // The view laid the emulator out while the open was on its way, and resizes reach
    // the peer only from now on: without this one its terminal keeps the open's size.
    const std::pair size(m_terminal->rows(), m_terminal->columns());
    // For example, asked for with 24 rows and 80 columns and laid out since as 40 by 120, the
    // terminal is sent 40 and 120 now. Both pairs hold rows first.
    if (m_openSize && *m_openSize != size) {
        auto resizing = sendResize(QPointer<TerminalModel>(this), size.first, size.second);
        Q_UNUSED(resizing);
    }
    m_openSize.reset();
    // The buffered texts go first, then whatever is produced from now on, in one queue.
    m_inputBuffered = 0;
    // The buffer is emptied before the first enqueue, which may start sending at once. The last
    // text carries the mark that makes sendQueue emit changed(): of three, only the third.
    std::deque<QString> buffered = std::exchange(m_inputBuffer, {});
    if (buffered.empty()) {
        emit changed();
    } else {
        for (std::size_t i = 0; i < buffered.size(); ++i) enqueue({std::move(buffered[i]), true, i + 1 == buffered.size()});
    }

    const auto persistent = event.find("persistent_sessions");
    if (persistent == event.end() || !persistent->is_array() || persistent->empty()) return;
    FFI *b = m_bundle.data();
    if (!b || !thisWindowId() || !b->context().invokeWindowMethod) return;
    // The sessions are copied, as the event is only borrowed and may be gone while the coroutine
    // still waits.
    auto restoring = restoreSessions(QPointer<TerminalModel>(this), b->id(), Json(*persistent));
    Q_UNUSED(restoring);
}

// Hands the peer's other persistent sessions to the window. Everything from the model is read
// before the wait and nothing after it, so no second check of self is needed.
QCoro::Task<> TerminalModel::restoreSessions(QPointer<TerminalModel> self, QString peerId, Json sessions) {
    FFI *b = self ? self->m_bundle.data() : nullptr;
    const auto window = thisWindowId();
    if (!b || !window) co_return;
    // The peer whose terminals these are: the window reopens them there, not on
    // whichever tab happens to be selected.
    Json argument{{"persistent_sessions", std::move(sessions)}, {"id", peerId.toStdString()}};
    const auto answer = co_await b->context().invokeWindowMethod(*window, QStringLiteral("restore_terminal_sessions"),
                                                                  QString::fromStdString(argument.dump()));
    Q_UNUSED(answer);
}

void TerminalModel::handleData(const SessionEvent &event) {
    const auto it = event.find("data");
    if (it == event.end() || it->is_null()) return;
    // Malformed sequences are shown as replacement characters, each event on its own.
    const auto whole = [](QByteArray bytes) { return QByteArrayView(bytes).isValidUtf8() ? bytes : QString::fromUtf8(bytes).toUtf8(); };
    QByteArray bytes;
    if (it->is_string()) {
        QByteArray raw = QByteArray::fromStdString(it->get<std::string>());
        // Decoding is strict, and a string that fails it is taken as the output itself: "ls -l"
        // holds a space, which Base64 does not allow, so its own bytes are shown. raw is only read
        // here and is still whole for that case.
        auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
        bytes = whole(decoded ? std::move(*decoded) : std::move(raw));
    } else if (it->is_array()) {
        QByteArray list;
        list.reserve(static_cast<qsizetype>(it->size()));
        for (const auto &value : *it) {
            // One value outside 0 to 255 drops the whole event, since nothing is handed on before
            // the list is complete.
            if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > 255) {
                log(QStringLiteral("Failed to process terminal data: a byte value is %1").arg(jsonText(value)));
                return;
            }
            list.append(static_cast<char>(value.get<int>()));
        }
        bytes = whole(std::move(list));
    } else {
        log(QStringLiteral("Unknown data type: ") + typeName(*it));
        return;
    }
    takeOutput(std::move(bytes));
}

// Shows a text of the model's own. While output waits, the note joins the queue behind it, or it
// would appear above lines that came before it; with nothing waiting it is written directly.
void TerminalModel::writeNote(const QString &text) {
    if (m_pendingBytes > 0) {
        takeOutput(text.toUtf8());
        return;
    }
    if (std::exchange(m_restartParser, false)) m_terminal->writeUtf8(&kCancel, 1);
    m_terminal->write(text);
}

// Finds the turns this terminal draws in: those of the window's registry, shared with its other
// terminals, or its own when there is no registry. The first result is kept, so the model stays
// with the same turns.
TerminalOutputTurns &TerminalModel::turns() {
    if (m_turns) return *m_turns;
    if (FFI *b = m_bundle.data(); b && b->context().registry) {
        m_turns = &TerminalOutputTurns::of(*b->context().registry);
    } else {
        if (!m_ownTurns) m_ownTurns = std::make_unique<TerminalOutputTurns>();
        m_turns = m_ownTurns.get();
    }
    return *m_turns;
}

// Queues output for feedSlice and wakes the turns. Whether the terminal is open is noted at
// arrival, because handleInput needs the state of that moment and not the one at the time of
// writing.
void TerminalModel::takeOutput(QByteArray bytes) {
    if (disposed || bytes.isEmpty()) return;
    m_pendingBytes += bytes.size();
    m_pending.push_back({std::move(bytes), !m_terminalOpened});
    boundWaiting();
    // boundWaiting may have dropped everything just queued, as its cut can run on to the end of a
    // character; then there is nothing to wake for.
    if (m_pendingBytes > 0) turns().wake(*this);
}

// Estimates how long the waiting bytes take to draw: 1,000,000 bytes at a measured 2 ms for
// 100,000 come to 20 ms. Zero means that nothing waits or that nothing has been measured yet.
qint64 TerminalModel::waitingDrawNs() const {
    if (m_costBytes <= 0) return 0;
    return static_cast<qint64>(static_cast<double>(m_pendingBytes) * m_costNs / m_costBytes);
}

// Drops the oldest waiting output beyond the smaller of two bounds: a fixed number of bytes, and
// what can be drawn within kDrawBoundNs at the measured cost. Runs when output arrives and after
// each slice, as either can change the result.
void TerminalModel::boundWaiting() {
    qsizetype keep = kPendingOutputLimit;
    if (m_costNs > 0) {
        // What the screen shows in kDrawBoundNs: the emulator draws only in its part of the window's time.
        const double share = std::clamp(turns().drawShare(), kLeastDrawShare, 1.0);
        // At 100 ns per byte and half of the window's time, each second of the bound holds
        // 1,000,000,000 × 0.5 / 100 = 5,000,000 bytes.
        const double drawable = static_cast<double>(kDrawBoundNs) * share * m_costBytes / m_costNs;
        // Compared as doubles before the cast, since a tiny cost gives a figure too large for an
        // integer. At least one byte is kept.
        if (drawable < static_cast<double>(keep)) keep = std::max<qsizetype>(1, static_cast<qsizetype>(drawable));
    }
    if (m_pendingBytes <= keep) return;
    if (m_droppedOutput == 0)
        log(QStringLiteral("Output comes faster than the screen takes it: dropping the oldest beyond %1 MiB or %2 s of drawing waiting")
                .arg(kPendingOutputLimit >> 20)
                .arg(kDrawBoundNs / 1'000'000'000));
    // Whole outputs first, then the start of the oldest left, up to a character's start.
    qsizetype excess = m_pendingBytes - keep;
    // m_pendingFront bytes of the oldest output are already written and do not count. With 100
    // bytes, 30 of them written, and an excess of 200, the cut is at 100, 70 are dropped and 130
    // remain for the next output; with an excess of 50 the cut is at 80. Moving the cut to a
    // character's start may take the excess below zero, which ends the loop too.
    while (excess > 0 && !m_pending.empty()) {
        const QByteArray &oldest = m_pending.front().bytes;
        qsizetype cut = std::min(oldest.size(), m_pendingFront + excess);
        while (cut < oldest.size() && isContinuation(oldest[cut])) ++cut;
        const qsizetype dropped = cut - m_pendingFront;
        excess -= dropped;
        m_droppedOutput += dropped;
        m_pendingBytes -= dropped;
        m_pendingFront = cut;
        if (m_pendingFront == oldest.size()) {
            m_pending.pop_front();
            m_pendingFront = 0;
        }
    }
    // The gap may have swallowed the end of an escape sequence whose start was written already.
    // The next write sends CAN first, or the parser would read the following text as part of that
    // sequence.
    m_restartParser = true;
}

// Chooses how many bytes from "at" go into the next write: no more than is left, the fixed slice,
// mostBytes and what fits in the target time, then fewer when many bytes may rework the screen.
// The result is at least one, so each slice moves the queue on.
qsizetype TerminalModel::sliceSize(const QByteArray &bytes, qsizetype at, qint64 targetNs, qsizetype mostBytes) const {
    const qsizetype left = bytes.size() - at;
    qsizetype most = std::min({left, kOutputSlice, mostBytes});
    // Compared as doubles: after many cheap slices the cost per byte falls towards nothing,
    // and what fits in the target then lies past any integer.
    if (m_sliceNsPerByte > 0) {
        // With 2 ms to spend and 100 ns per byte, 20,000 bytes fit.
        const double fits = static_cast<double>(targetNs) / m_sliceNsPerByte;
        if (fits < static_cast<double>(most)) most = std::max<qsizetype>(1, static_cast<qsizetype>(fits));
    }
    const qsizetype cells = std::max<qsizetype>(1, qsizetype{m_terminal->rows()} * m_terminal->columns());
    // The larger the screen, the dearer each scroll or clear: twice the cells allow half as many
    // such bytes, but at least one, or a slice could not get past an ESC at its start.
    const qsizetype screenWide = std::max<qsizetype>(1, kSliceCells / cells);
    const char *from = bytes.constData() + at;
    qsizetype size = 0;
    qsizetype wide = 0;
    for (; size < most; ++size)
        if (mayReworkScreen(from[size]) && ++wide > screenWide) break;
    // On whole characters: back to the start of the one cut, or on to the end of the first.
    while (size > 0 && size < left && isContinuation(from[size])) --size;
    // Reached when the limit is smaller than the first character. For E2 82 AC and a limit of 1,
    // the step back gives 0 and this loop goes on to 3, so the character is written whole in one
    // write, at whose end libvterm would otherwise cut it off.
    if (size == 0)
        for (size = 1; size < left && isContinuation(from[size]);) ++size;
    return size;
}

// Writes one slice of the oldest output and returns its size and end time. Something must be
// waiting. The queue and its counts are brought up to date before the write, because the emulator
// calls back during it and a listener may add output, dispose of the model or delete it.
TerminalModel::Fed TerminalModel::feedSlice(qint64 targetNs, qsizetype mostBytes, qint64 startNs, const std::function<qint64()> &now) {
    const QByteArray front = m_pending.front().bytes;  // shared, not copied: kept alive while written
    const bool whileNotOpened = m_pending.front().whileNotOpened;
    const qsizetype at = m_pendingFront;
    const qsizetype size = sliceSize(front, at, targetNs, mostBytes);
    m_pendingFront += size;
    m_pendingBytes -= size;
    m_outputFed += size;
    if (m_pendingFront == front.size()) {
        m_pending.pop_front();
        m_pendingFront = 0;
    }
    const QPointer<TerminalModel> self(this);
    m_writingPeerOutput = true;
    // Tells handleInput, called from within the write, that the answers belong to output from
    // before the opening.
    m_feedingWhileNotOpened = whileNotOpened;
    if (std::exchange(m_restartParser, false)) m_terminal->writeUtf8(&kCancel, 1);
    m_terminal->writeUtf8(front.constData() + at, static_cast<std::size_t>(size));
    // Taken right after the write and kept in a local, so the caller gets its figures even when
    // the model was deleted meanwhile; from here on members may be used only if self still stands.
    const Fed fed{size, now()};
    if (!self) return fed;
    m_writingPeerOutput = false;
    m_feedingWhileNotOpened = false;
    if (disposed) return fed;
    // First the cost, then the bound: the slice just measured may show that what waits is now too
    // much.
    noteCost(fed.endNs - startNs, size);
    boundWaiting();
    if (m_pendingBytes > 0) return fed;
    if (m_droppedOutput > 0) {
        log(QStringLiteral("The screen caught up with the output; %1 bytes of it were dropped").arg(m_droppedOutput));
        m_droppedOutput = 0;
    }
    // What comes next may cost otherwise (a file shown after a flood of sequences): what
    // waits is judged by its own slices, not dropped for what the last output cost.
    m_costNs = 0;
    // The two sums are reset together, and zero means "not measured" to boundWaiting and
    // waitingDrawNs. m_sliceNsPerByte stays, so the next slice is still cut by the last known
    // cost.
    m_costBytes = 0;
    return fed;
}

// Learns from one slice in two ways: m_sliceNsPerByte reacts quickly and sizes the next slice,
// while the two decaying sums change slowly and judge the whole backlog.
void TerminalModel::noteCost(qint64 ns, qsizetype bytes) {
    if (bytes <= 0) return;
    // A slice this cheap tells the write's own cost more than its bytes': it only lets the
    // next slices grow back, as a cheaper one does.
    if (ns < kLeastMeasuredNs) {
        m_sliceNsPerByte *= kSliceCostKept;
        return;
    }
    const double perByte = static_cast<double>(ns) / static_cast<double>(bytes);
    // A dearer slice counts at once, a cheaper one only step by step: after 400 ns per byte,
    // slices at 100 give 300, 225, about 169, 127 and then 100. A short cheap stretch thus does
    // not make the next slice far too long.
    m_sliceNsPerByte = std::max(perByte, m_sliceNsPerByte * kSliceCostKept);
    m_costNs = m_costNs * kCostKept + static_cast<double>(ns);
    m_costBytes = m_costBytes * kCostKept + static_cast<double>(bytes);
}

void TerminalModel::handleClosed(const SessionEvent &event) {
    qint64 exitCode = 0;
    if (const auto it = event.find("exit_code"); it != event.end() && !it->is_null()) {
        // A code that is not an integer drops the whole event, and the terminal stays marked as
        // open. An absent or null code is shown as 0.
        if (!it->is_number_integer()) return;
        // An unsigned code above the signed 64-bit range is held at its maximum instead of turning
        // negative.
        exitCode = it->is_number_unsigned() ? static_cast<qint64>(std::min<uint64_t>(it->get<uint64_t>(), std::numeric_limits<qint64>::max()))
                                            : it->get<int64_t>();
    }
    writeNote(QStringLiteral("\r\nTerminal closed with exit code: %1\r\n").arg(exitCode));
    m_terminalOpened = false;
    emit changed();
}

// Shows the error and changes nothing else: a terminal that was open stays open. A missing message
// gets a default text, one that is not a text drops the event.
void TerminalModel::handleError(const SessionEvent &event) {
    const auto message = optionalText(event, "message");
    if (!message) return;
    writeNote(QStringLiteral("\r\nTerminal error: ") + message->value_or(QStringLiteral("Unknown error")) + QStringLiteral("\r\n"));
}

void TerminalModel::handleResize(int columns, int rows, int cellWidth, int cellHeight) {
    const QString figures = QStringLiteral("%1x%2 (pixel: %3x%4)").arg(columns).arg(rows).arg(cellWidth).arg(cellHeight);
    // The emulator passes on sizes below 1 as the view gave them, and this is where they stop,
    // before the cast to unsigned in sendResize would turn -1 into a huge size.
    if (columns < 1 || rows < 1 || cellWidth < 1 || cellHeight < 1) {
        log(QStringLiteral("Invalid terminal dimensions: ") + figures);
        return;
    }
    log(QStringLiteral("Terminal resized to ") + figures);
    if (onResizeExternal) onResizeExternal(columns, rows, cellWidth, cellHeight);
    // The outside listener has been told by now in either case, but the peer only hears of sizes
    // while the terminal is open. A change before that is made up for in handleOpened.
    if (!m_terminalOpened || disposed) return;
    auto resizing = sendResize(QPointer<TerminalModel>(this), rows, columns);
    Q_UNUSED(resizing);
}

// Takes rows before columns, the reverse of handleResize. There is no time-out; a failure is only
// logged, and the model is not touched after the wait.
QCoro::Task<> TerminalModel::sendResize(QPointer<TerminalModel> self, int rows, int columns) {
    FFI *b = self ? self->m_bundle.data() : nullptr;
    if (!b) co_return;
    const auto resized = co_await b->context().hub->ffiBind().sessionResizeTerminal(b->sessionId(), self->m_terminalId,
                                                                                      static_cast<uint32_t>(rows), static_cast<uint32_t>(columns));
    if (!resized) log(QStringLiteral("Error resizing terminal: ") + resized.error().toString());
}

// Dismisses all dialogs of the session, not only those this terminal caused.
void TerminalModel::closeDialogs() {
    if (FFI *b = m_bundle.data()) b->dialogManager().dismissAll();
}

// Stops the model for good and may be called twice. It drops what waits in both directions but
// does not close the terminal at the peer; that is closeTerminal's part. A send or a slice under
// way sees the flag when it comes back and does no more.
void TerminalModel::dispose() {
    if (disposed) return;
    disposed = true;
    m_queue.clear();
    m_queuedChars = 0;
    m_inputBuffer.clear();
    m_inputBuffered = 0;
    m_pending.clear();
    m_pendingFront = 0;
    m_pendingBytes = 0;
    onResizeExternal = nullptr;
}

// ---------------------------------------------------------------------------

namespace {

// The window's terminal sessions, in its registry.
struct TerminalConnections {
    // Both maps are keyed by peer id, and their entries are made and erased together. The count is
    // how many getConnection calls have yet to be matched by a release.
    std::map<QString, std::shared_ptr<FFI>> connections;
    std::map<QString, int> refCounts;
};

// A session as it closes: kept until its close has run.
struct ClosingTerminalBundle {
    std::shared_ptr<FFI> ffi;
};

// Makes the record at first use. The read-only queries go through existing() instead, which leaves
// the registry as it is and gives null when there is none.
TerminalConnections &connectionsOf(DependencyRegistry &registry) {
    if (auto found = registry.find<TerminalConnections>()) return **found;
    return *registry.put(std::make_shared<TerminalConnections>());
}

const TerminalConnections *existing(const DependencyRegistry &registry) {
    const auto found = registry.find<TerminalConnections>();
    return found ? *found : nullptr;
}

void logManager(const QString &text) { qCDebug(lcSession).noquote() << QStringLiteral("[TerminalConnectionManager] ") + text; }

// Closes a session no terminal uses any more. The registry holds it meanwhile, under its session
// id and not the peer's, so a new session to the same peer can open and even close without
// replacing it.
QCoro::Task<> closeTerminalBundle(std::shared_ptr<FFI> bundle, DependencyRegistry *registry) {
    // Taken before the shared pointer is moved into the registry, after which bundle is empty.
    const QPointer<FFI> ffi(bundle.get());
    const QString tag = bundle->sessionId().toString(QUuid::WithoutBraces);
    registry->put(std::make_shared<ClosingTerminalBundle>(ClosingTerminalBundle{std::move(bundle)}), tag);
    const Alive alive(ffi, registry);
    co_await ffi->close();
    if (!alive) co_return;  // the window went, and its registry with it
    ffi->dialogManager().dismissAll();
    // Comes last: it gives up the registry's hold, which may be the last one, and the session may
    // be destroyed with it.
    registry->remove<ClosingTerminalBundle>(tag);
}

}  // namespace

QString TerminalConnectionManager::registryTag(const QString &peerId) { return QStringLiteral("terminal_") + peerId; }

// Returns the peer's session and counts one more user; each call needs a releaseConnection. The
// password, the relay choice and the token serve only when a session is started: with an open one
// for the peer they are ignored. The context must have a registry.
std::shared_ptr<FFI> TerminalConnectionManager::getConnection(const SessionContext &context, const QString &peerId,
                                                              std::optional<QString> password, std::optional<bool> isSharedPassword,
                                                              std::optional<bool> forceRelay, std::optional<QString> connToken) {
    TerminalConnections &all = connectionsOf(*context.registry);
    const auto it = all.connections.find(peerId);
    // A session that has closed is not reused: a new one takes its place in the map, with its
    // count starting at 1.
    if (it == all.connections.end() || it->second->closed()) {
        logManager(QStringLiteral("Creating new terminal connection for peer ") + peerId);
        auto bundle = std::make_shared<FFI>(context);
        SessionStart start;
        start.password = std::move(password);
        start.isSharedPassword = isSharedPassword;
        start.forceRelay = forceRelay;
        start.connToken = std::move(connToken);
        start.isTerminal = true;
        bundle->start(peerId, std::move(start));
        all.connections[peerId] = bundle;
        all.refCounts[peerId] = 1;
        registerSession(*context.registry, registryTag(peerId), bundle);
        logManager(QStringLiteral("New connection created. Total connections: %1").arg(all.connections.size()));
        return bundle;
    }
    const int count = ++all.refCounts[peerId];
    logManager(QStringLiteral("Reusing existing connection for peer %1. Reference count: %2").arg(peerId).arg(count));
    return it->second;
}

// Gives back one use of the peer's session, and the last one closes it. For a peer without a
// session it does nothing beyond logging.
void TerminalConnectionManager::releaseConnection(DependencyRegistry &registry, const QString &peerId) {
    TerminalConnections &all = connectionsOf(registry);
    const auto count = all.refCounts.find(peerId);
    const int current = count == all.refCounts.end() ? 0 : count->second;
    logManager(QStringLiteral("Releasing connection for peer %1. Current ref count: %2").arg(peerId).arg(current));
    if (current > 1) {
        count->second = current - 1;
        logManager(QStringLiteral("Connection still in use. New ref count: %1").arg(current - 1));
        return;
    }
    const auto it = all.connections.find(peerId);
    if (it == all.connections.end()) return;
    logManager(QStringLiteral("Closing connection for peer %1 (last reference)").arg(peerId));
    // The session is moved out and its entries are erased before the close starts, so a
    // getConnection during the close makes a new session and does not pick up the one going away.
    std::shared_ptr<FFI> bundle = std::move(it->second);
    all.connections.erase(it);
    all.refCounts.erase(peerId);
    unregisterSession(registry, registryTag(peerId));
    auto closing = closeTerminalBundle(std::move(bundle), &registry);
    Q_UNUSED(closing);
}

// The pointer does not own the session, and that session may already be closed; hasConnection also
// checks for that.
FFI *TerminalConnectionManager::getExistingConnection(const DependencyRegistry &registry, const QString &peerId) {
    const TerminalConnections *all = existing(registry);
    if (!all) return nullptr;
    const auto it = all->connections.find(peerId);
    return it == all->connections.end() ? nullptr : it->second.get();
}

bool TerminalConnectionManager::hasConnection(const DependencyRegistry &registry, const QString &peerId) {
    const FFI *bundle = getExistingConnection(registry, peerId);
    return bundle && !bundle->closed();
}

int TerminalConnectionManager::getTerminalCount(const DependencyRegistry &registry, const QString &peerId) {
    const TerminalConnections *all = existing(registry);
    if (!all) return 0;
    const auto it = all->refCounts.find(peerId);
    return it == all->refCounts.end() ? 0 : it->second;
}

/*
 * Runs real shells in pseudo-terminals as the terminals of a simulated peer and turns their output
 * into "terminal_response" events. Opening a terminal picks up the session's running shell, then a
 * kept one of the same peer, and only then starts a new one with its own reader thread. That
 * thread alone reads the terminal, closes it, reaps the shell and deletes its home; the other
 * calls only write to it, resize it or ask it to end. One mutex in the shared state guards the
 * list of shells and who shows them, and a second in each shell guards its descriptor. A shell
 * ended on request sends no "closed" event.
 */
#include "platform/core/peer_terminals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/core/control.h"
#include "platform/core/png.h"

namespace core {
namespace {

using json = nlohmann::json;

constexpr int kEventTag = 0;
// The most one read takes. The limit below is checked before a read, so a count just under it can
// still grow by about one chunk.
constexpr std::size_t kReadChunk = 16 * 1024;
// What a kept shell may print while no session shows it; older output is dropped.
constexpr std::size_t kKeptOutputLimit = 256 * 1024;
// A shell's output on its way to App and not yet taken there: past it the shell's terminal
// is not read until App takes some, so the shell waits on its writes, as a connection's
// window makes a peer's shell wait, and a Ctrl+C meets it at once.
constexpr std::size_t kOnItsWayLimit = 1 << 20;
// How long input waits for a full terminal to take more; the wait starts afresh after each write
// that gets through.
constexpr int kWriteWaitMs = 1000;
// With the step below, a hung-up shell gets 100 waits of 10 ms, about a second, to go before it is
// killed.
constexpr int kHangUpWaits = 100;
constexpr auto kHangUpStep = std::chrono::milliseconds(10);
constexpr uint32_t kMaxSize = 1000;

// For events that need no receipt: what goes out here, a reopened terminal's kept output included,
// is not counted in onItsWay.
void emitResponse(const std::string &sessionId, json event) {
    event["name"] = "terminal_response";
    control::emitSession(sessionId, json::array({kEventTag, event.dump()}));
}

// The length of the longest start of `bytes` that ends on a whole UTF-8 sequence.
std::size_t wholeUtf8(const std::string &bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(4, size); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        std::size_t length = 1;
        if ((byte & 0xE0) == 0xC0) length = 2;
        else if ((byte & 0xF0) == 0xE0) length = 3;
        else if ((byte & 0xF8) == 0xF0) length = 4;
        return length > back ? size - back : size;
    }
    return size;  // only continuation bytes: malformed, sent as they are
}

std::string shellPath() {
    for (const char *candidate : {"/bin/bash", "/usr/bin/bash"})
        if (::access(candidate, X_OK) == 0) return candidate;
    // Taken without a check; if it cannot be run, the child's exec fails and the terminal closes
    // with code 127.
    return "/bin/sh";
}

// One shell and its terminal, shared by the list, its reader thread, receipts still to come and
// calls in progress. State::mutex guards the session, the output fields and the flags.
struct Shell {
    std::string peerId;
    int32_t id = 0;
    std::string sessionId;  // empty while kept without a session
    pid_t pid = -1;
    int master = -1;
    // Poll cannot wait on a condition variable, so endShell writes a byte to the second end to
    // stop a reader that waits on the first.
    int wake[2] = {-1, -1};
    std::string home;
    std::string keptOutput;
    std::string tail;  // the start of a UTF-8 sequence whose rest has not come yet
    std::size_t onItsWay = 0;  // bytes posted to App and not yet taken
    bool heldBack = false;     // not read until App takes some
    // Set once and never cleared. From then on no lookup finds the shell, though it stays in the
    // list until its reader has cleaned up.
    bool ending = false;
    // Held while master is written to, resized or closed, so the descriptor cannot be closed, and
    // its number reused, in the middle of a write. Where both locks are needed this one is taken
    // before State::mutex.
    std::mutex writing;
};

}  // namespace

struct PeerTerminals::State {
    mutable std::mutex mutex;
    std::condition_variable readersDone;
    // A shell's output was taken, or a shell ends or loses its session.
    std::condition_variable outputMoved;
    std::vector<std::shared_ptr<Shell>> shells;
    // Detached reader threads that have not finished; reset waits for this to reach zero.
    int readers = 0;

    // The caller holds the mutex. Ending shells are passed over, so a terminal number can be
    // opened again at once while its old shell is still being hung up.
    std::shared_ptr<Shell> attached(const std::string &sessionId, int32_t id) const {
        for (const auto &shell : shells)
            if (!shell->ending && shell->sessionId == sessionId && shell->id == id) return shell;
        return nullptr;
    }
};

namespace {

// Only asks the reader to stop, and the caller holds the state's mutex. Both signals are needed:
// the notification reaches a reader held back by the output limit, the byte one that sits in poll.
// A second call does nothing.
void endShell(PeerTerminals::State &state, Shell &shell) {
    if (shell.ending) return;
    shell.ending = true;
    state.outputMoved.notify_all();
    const char one = 1;
    const ssize_t woke = ::write(shell.wake[1], &one, 1);
    static_cast<void>(woke);
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shells' own convention: a shell killed by signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Reads the shell's output until it ends or is ended, then reaps it and cleans up.
void readShell(std::shared_ptr<PeerTerminals::State> state, std::shared_ptr<Shell> shell) {
    std::string buffer(kReadChunk, '\0');
    bool exited = false;
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            // A shell without a session is read whatever its count, since its output goes into the
            // bounded keptOutput and not to App.
            const auto mayRead = [&] { return shell->ending || shell->sessionId.empty() || shell->onItsWay < kOnItsWayLimit; };
            if (!mayRead()) {
                shell->heldBack = true;
                // Wakes a caller of heldBack that waits for this very flag.
                state->outputMoved.notify_all();
                state->outputMoved.wait(lock, mayRead);
                shell->heldBack = false;
            }
        }
        pollfd fds[2] = {{shell->master, POLLIN, 0}, {shell->wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            exited = true;
            break;
        }
        // Looked at before the output, so a shell that was asked to end is left at once even if it
        // still prints. exited stays false on this path.
        if (fds[1].revents != 0) break;
        if (fds[0].revents == 0) continue;
        const ssize_t got = ::read(shell->master, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            exited = true;  // EIO once the shell and everything on its terminal are gone
            break;
        }
        std::string session;
        std::string whole;
        {
            std::lock_guard lock(state->mutex);
            // The shell may have been ended between the poll and this lock; what was just read is
            // then dropped.
            if (shell->ending) break;
            std::string bytes = std::move(shell->tail) + std::string(buffer.data(), static_cast<std::size_t>(got));
            const std::size_t cut = wholeUtf8(bytes);
            shell->tail = bytes.substr(cut);
            bytes.resize(cut);
            if (shell->sessionId.empty()) {
                shell->keptOutput += bytes;
                if (shell->keptOutput.size() > kKeptOutputLimit)
                    shell->keptOutput.erase(0, shell->keptOutput.size() - kKeptOutputLimit);
            } else if (!bytes.empty()) {
                // The session is copied and the bytes counted under the lock, but the event goes
                // out after it is released: the receipt takes the same mutex and would deadlock if
                // it ran during the call.
                session = shell->sessionId;
                whole = std::move(bytes);
                shell->onItsWay += whole.size();
            }
        }
        if (!session.empty()) {
            json event{{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", shell->id}, {"data", base64(whole)}};
            // The receipt holds its own references to state and shell, so it may come after the
            // shell has left the list. It gives back the size of the raw bytes, not of the base64
            // text.
            control::emitSessionWithReceipt(session, json::array({kEventTag, event.dump()}), [state, shell, size = whole.size()] {
                std::lock_guard lock(state->mutex);
                shell->onItsWay -= size;
                state->outputMoved.notify_all();
            });
        }
    }

    std::string session;
    {
        // Waits for an input or resize in progress. Those let go of the state's mutex before they
        // take this lock, so the order here cannot deadlock with them.
        std::lock_guard writing(shell->writing);
        std::lock_guard lock(state->mutex);
        // Empty when the shell was ended on request or is kept without a session; in both cases no
        // "closed" event follows.
        if (!shell->ending) session = shell->sessionId;
        shell->ending = true;
        ::close(shell->master);
        shell->master = -1;
    }
    // Closing the master hangs the terminal up; a shell that stays is made to go.
    ::kill(-shell->pid, SIGHUP);
    int status = 0;
    pid_t reaped = 0;
    for (int i = 0; i < kHangUpWaits && reaped == 0; ++i) {
        // Zero means the shell still runs. An error gives -1, which also ends the loop and is
        // reported as exit code -1.
        reaped = ::waitpid(shell->pid, &status, WNOHANG);
        if (reaped == 0) std::this_thread::sleep_for(kHangUpStep);
    }
    if (reaped == 0) {
        ::kill(-shell->pid, SIGKILL);
        ::kill(shell->pid, SIGKILL);
        reaped = ::waitpid(shell->pid, &status, 0);
    }
    if (exited && !session.empty())
        emitResponse(session, json{{"type", "closed"}, {"terminal_id", shell->id}, {"exit_code", reaped > 0 ? exitCodeOf(status) : -1}});
    ::close(shell->wake[0]);
    ::close(shell->wake[1]);
    std::error_code ignored;
    std::filesystem::remove_all(shell->home, ignored);

    // Comes last because reset may return as soon as the count is zero, and by then the process,
    // the descriptors and the home must be gone.
    std::lock_guard lock(state->mutex);
    std::erase(state->shells, shell);
    --state->readers;
    state->readersDone.notify_all();
}

// A shell in a new pseudo-terminal, or the reason there is none.
std::string startShell(Shell &shell, uint32_t rows, uint32_t columns) {
    // A writable array, since mkdtemp puts the real name in place of the X's.
    char home[] = "/tmp/velto-peer-home-XXXXXX";
    if (!::mkdtemp(home)) return std::string("cannot make the terminal's home: ") + std::strerror(errno);
    shell.home = home;
    if (::pipe2(shell.wake, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);

    const std::string path = shellPath();
    const bool bash = path.ends_with("bash");
    // Everything the child needs is made before the fork: after it only exec follows.
    std::vector<std::string> environment{"HOME=" + shell.home, "PATH=/usr/local/bin:/usr/bin:/bin", "TERM=xterm-256color",
                                         "LANG=C.UTF-8",       "SHELL=" + path,                     "PS1=peer:\\w\\$ "};
    // These pointers lead into the strings above, so neither vector of strings may change before
    // the exec.
    std::vector<char *> envp;
    for (std::string &entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = bash ? std::vector<std::string>{"bash", "--noprofile", "--norc", "-i"}
                                              : std::vector<std::string>{"sh", "-i"};
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    winsize size{};
    // Keeps the size between 1 and 1000, which also fits the field: 0 rows become 1, and 70000
    // become 1000 where a bare cast would wrap to 4464.
    size.ws_row = static_cast<unsigned short>(std::clamp<uint32_t>(rows, 1, kMaxSize));
    size.ws_col = static_cast<unsigned short>(std::clamp<uint32_t>(columns, 1, kMaxSize));
    int master = -1;
    // The child leads a session and process group of its own, which is why readShell can signal
    // the whole group through the negative pid.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return std::string("cannot start a shell: ") + std::strerror(errno);
    if (pid == 0) {
        ::close_range(3, ~0U, 0);
        // Skips the five characters of "HOME=", so that entry has to stay first in the
        // environment. A failure here ends the child with 126, seen later as the exit code of a
        // "closed" event.
        if (::chdir(envp[0] + 5) != 0) ::_exit(126);
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    shell.pid = pid;
    shell.master = master;
    return {};
}

}  // namespace

PeerTerminals &PeerTerminals::instance() {
    static PeerTerminals terminals;
    return terminals;
}

PeerTerminals::PeerTerminals() : m_state(std::make_shared<State>()) {}

PeerTerminals::~PeerTerminals() { reset(); }

void PeerTerminals::reset() {
    std::unique_lock lock(m_state->mutex);
    for (const auto &shell : m_state->shells) endShell(*m_state, *shell);
    // The wait releases the mutex, which the readers need to finish. They are detached, so this
    // count is the only way to know they are done.
    m_state->readersDone.wait(lock, [&] { return m_state->readers == 0; });
    m_state->shells.clear();
}

void PeerTerminals::open(const std::string &sessionId, const std::string &peerId, int32_t terminalId, uint32_t rows, uint32_t columns) {
    std::shared_ptr<Shell> shell;
    json persistent = json::array();
    std::string keptOutput;
    {
        std::lock_guard lock(m_state->mutex);
        // A terminal already open in this session is not started twice: it is resized and answered
        // with success and an empty persistent list.
        shell = m_state->attached(sessionId, terminalId);
        if (!shell) {
            // The peer's terminals that outlived their session, this one included when kept.
            std::vector<int32_t> ids;
            for (const auto &kept : m_state->shells)
                if (!kept->ending && kept->sessionId.empty() && kept->peerId == peerId) {
                    ids.push_back(kept->id);
                    if (kept->id == terminalId) shell = kept;
                }
            std::sort(ids.begin(), ids.end());
            persistent = ids;
            if (shell) {
                shell->sessionId = sessionId;
                keptOutput = std::exchange(shell->keptOutput, {});
            }
        }
    }
    if (shell) {
        // Called with the mutex released, because resize locks it again.
        resize(sessionId, terminalId, rows, columns);
    } else {
        shell = std::make_shared<Shell>();
        shell->peerId = peerId;
        shell->id = terminalId;
        shell->sessionId = sessionId;
        const std::string problem = startShell(*shell, rows, columns);
        if (!problem.empty()) {
            // No reader was started for this shell, so whatever startShell had made by the time it
            // failed is cleaned up here.
            for (int fd : shell->wake)
                if (fd >= 0) ::close(fd);
            std::error_code ignored;
            if (!shell->home.empty()) std::filesystem::remove_all(shell->home, ignored);
            emitResponse(sessionId, json{{"type", "opened"}, {"terminal_id", terminalId}, {"success", false}, {"message", problem}});
            return;
        }
        std::lock_guard lock(m_state->mutex);
        m_state->shells.push_back(shell);
        // Counted under the same lock that adds the shell, before the thread exists, so reset
        // cannot see a listed shell whose reader is not counted.
        ++m_state->readers;
        std::thread(readShell, m_state, shell).detach();
    }
    emitResponse(sessionId, json{{"type", "opened"},
                                 {"terminal_id", terminalId},
                                 {"success", true},
                                 {"message", ""},
                                 {"service_id", "terminal-" + peerId + "-" + std::to_string(terminalId)},
                                 {"persistent_sessions", persistent}});
    // Sent after "opened", so the client knows the terminal before its earlier output arrives.
    if (!keptOutput.empty())
        emitResponse(sessionId, json{{"type", "data"}, {"terminal_id", terminalId}, {"data", base64(keptOutput)}});
}

void PeerTerminals::input(const std::string &sessionId, int32_t terminalId, const std::string &data) {
    std::shared_ptr<Shell> shell;
    {
        std::lock_guard lock(m_state->mutex);
        shell = m_state->attached(sessionId, terminalId);
    }
    if (!shell) return;
    // Keeps two inputs from mixing. The state's mutex is not held here, so a write that waits for
    // a full terminal does not stop the other shells.
    std::lock_guard writing(shell->writing);
    std::size_t done = 0;
    // The reader may have closed the terminal between the lookup and this lock; master is then -1
    // and the input is dropped.
    while (done < data.size() && shell->master >= 0) {
        const ssize_t wrote = ::write(shell->master, data.data() + done, data.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && errno == EAGAIN) {
            // A shell that reads nothing for a second loses the rest, as a full line would.
            pollfd out{shell->master, POLLOUT, 0};
            if (::poll(&out, 1, kWriteWaitMs) > 0) continue;
        }
        break;
    }
}

void PeerTerminals::resize(const std::string &sessionId, int32_t terminalId, uint32_t rows, uint32_t columns) {
    std::shared_ptr<Shell> shell;
    {
        std::lock_guard lock(m_state->mutex);
        shell = m_state->attached(sessionId, terminalId);
    }
    if (!shell) return;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(std::clamp<uint32_t>(rows, 1, kMaxSize));
    size.ws_col = static_cast<unsigned short>(std::clamp<uint32_t>(columns, 1, kMaxSize));
    std::lock_guard writing(shell->writing);
    if (shell->master >= 0) ::ioctl(shell->master, TIOCSWINSZ, &size);
}

void PeerTerminals::close(const std::string &sessionId, int32_t terminalId) {
    std::lock_guard lock(m_state->mutex);
    if (const auto shell = m_state->attached(sessionId, terminalId)) endShell(*m_state, *shell);
}

void PeerTerminals::closeSession(const std::string &sessionId, bool keep) {
    std::lock_guard lock(m_state->mutex);
    for (const auto &shell : m_state->shells) {
        if (shell->ending || shell->sessionId != sessionId) continue;
        // The shell runs on without a session, and its reader gathers the output until open
        // attaches it again.
        if (keep) shell->sessionId.clear();
        else endShell(*m_state, *shell);
    }
    // A reader held back by the limit may go on once its shell has no session, but it has to be
    // woken to see that.
    m_state->outputMoved.notify_all();
}

std::vector<int32_t> PeerTerminals::kept(const std::string &peerId) const {
    std::lock_guard lock(m_state->mutex);
    std::vector<int32_t> ids;
    for (const auto &shell : m_state->shells)
        if (!shell->ending && shell->sessionId.empty() && shell->peerId == peerId) ids.push_back(shell->id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool PeerTerminals::heldBack(const std::string &sessionId, int32_t terminalId, std::chrono::milliseconds bound) const {
    std::unique_lock lock(m_state->mutex);
    // The shell is looked up anew at each wake, so one that is opened during the wait counts too.
    // Returns false if the bound passes first.
    return m_state->outputMoved.wait_for(lock, bound, [&] {
        const auto shell = m_state->attached(sessionId, terminalId);
        return shell && shell->heldBack;
    });
}

std::size_t PeerTerminals::onItsWay(const std::string &sessionId, int32_t terminalId) const {
    std::lock_guard lock(m_state->mutex);
    const auto shell = m_state->attached(sessionId, terminalId);
    // An unknown or ending terminal gives 0, the same as one whose output has all been taken.
    return shell ? shell->onItsWay : 0;
}

namespace control {
std::vector<int32_t> peerKeptTerminals(const std::string &peerId) { return PeerTerminals::instance().kept(peerId); }
bool peerTerminalHeldBack(const std::string &sessionId, int32_t terminalId, int boundMs) {
    return PeerTerminals::instance().heldBack(sessionId, terminalId, std::chrono::milliseconds(boundMs));
}
std::size_t peerTerminalOnItsWay(const std::string &sessionId, int32_t terminalId) {
    return PeerTerminals::instance().onItsWay(sessionId, terminalId);
}
}  // namespace control

}  // namespace core

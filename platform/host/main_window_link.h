// The connection manager is a process that the core starts from the main window's
// process, outside the window tree, so the window channel does not reach it. This is its
// one route to the main window: every root window process serves window method calls on
// a socket named after its process id, in a directory only its user can enter, and
// admits only the processes it started itself; a process calls the window of the process
// that started it. Nothing of it travels on a command line or in the environment. Only
// method calls cross it: no window control, no window creation.
#pragma once

#include <QObject>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/host/local_window.h"

namespace host {

class FrameChannel;

// Calls that arrive on the socket come from outside the window tree.
inline constexpr std::int64_t kOutsideWindowTree = -1;

// Where the socket of the root window process `pid` lies.
std::string mainWindowSocketPath(std::int64_t pid);
// Removes the sockets of root window processes that no longer run (a killed process leaves
// its socket behind); a listening process sweeps before it binds its own.
void sweepStaleWindowSockets();

class MainWindowLink : public QObject {
public:
    // Serves the calls for `local`, the process's window 0; a socket that cannot be made is
    // logged, and then nobody reaches this window from outside.
    explicit MainWindowLink(LocalWindow &local, QObject *parent = nullptr);
    ~MainWindowLink() override;

    bool isServing() const { return m_listener >= 0; }
    // A window method of the window that started this process; answered later, once. The
    // calls still unanswered when the link ends are answered with an error.
    void call(std::string method, Json argument, ReplyFn done);

private:
    std::expected<void, std::string> listen();
    void accept();
    void onCallerFrame(FrameChannel *caller, Json frame);
    void dropCaller(FrameChannel *caller);

    LocalWindow &m_local;
    int m_listener = -1;
    std::string m_path;
    std::pair<std::uint64_t, std::uint64_t> m_bound;  // the socket's device and inode
    std::map<FrameChannel *, bool> m_callers;   // each is a child of the link
    std::map<FrameChannel *, ReplyFn> m_calls;  // this process's own calls, one channel each
};

}  // namespace host

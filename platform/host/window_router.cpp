/*
 * Starts a process for each new window and carries requests and replies between those processes
 * and the root's own window, which has id 0. Requests from send() and from a child's channel meet
 * in route(), which answers them itself, hands them to m_local or forwards them under a serial of
 * the target's own. The reply finds its callback through that serial. dropChild() takes a window
 * out of m_children and fails its open calls, while m_ending keeps processes that still run.
 */
#include "platform/host/window_router.h"

#include <QProcess>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/host/frame_channel.h"

namespace host {

namespace {

// A child ends as soon as its channel closes; these only bound a child that hangs.
constexpr int kChildEndTimeoutMs = 5000;
constexpr int kKillTimeoutMs = 2000;

std::string notOpen(std::int64_t id) { return "window " + std::to_string(id) + " is not open"; }

}  // namespace

// The router is the QObject parent of both pointers, so destroying a Child deletes neither of
// them.
struct WindowRouter::Child {
    QProcess *process = nullptr;      // child of the router
    FrameChannel *channel = nullptr;  // child of the router; deleted later, it may be on the stack
    // Callbacks of requests sent to this child, by serial. The child numbers its own requests
    // separately, so equal serials in the two directions do not clash.
    std::map<std::uint64_t, ReplyFn> waiting;
    std::uint64_t nextSerial = 1;
};

WindowRouter::WindowRouter(QString program, QStringList flags, LocalWindow &local, QObject *parent)
    : QObject(parent), m_program(std::move(program)), m_flags(std::move(flags)), m_local(local) {}

WindowRouter::~WindowRouter() {
    // Includes processes already dropped from m_children that have not finished yet. The channels
    // are closed before any waiting starts, so the children end side by side.
    std::vector<QProcess *> processes = m_ending;
    for (auto &[id, child] : m_children) {
        child->channel->close();  // the child sees its channel end and ends itself
        processes.push_back(child->process);
    }
    for (QProcess *process : processes) {
        // waitForFinished() would otherwise emit finished() into the handlers from createWindow(),
        // in a router that is being destroyed.
        QObject::disconnect(process, nullptr, this, nullptr);
        if (process->state() == QProcess::NotRunning) continue;
        // A child that does not react to its channel closing costs at most 5000 + 2000 ms here.
        if (!process->waitForFinished(kChildEndTimeoutMs)) {
            process->kill();
            process->waitForFinished(kKillTimeoutMs);
        }
    }
}

void WindowRouter::send(Request request, ReplyFn done) {
    request.from = 0;
    route(std::move(request), std::move(done));
}

std::vector<std::int64_t> WindowRouter::openWindowIds() const {
    std::vector<std::int64_t> ids;
    for (const auto &[id, child] : m_children) ids.push_back(id);
    return ids;
}

// Creation and sub_window_ids are answered here whatever the target is. The callback may run
// before this returns, or much later when a child replies.
void WindowRouter::route(Request request, ReplyFn done) {
    if (request.kind == RequestKind::Create) return createWindow(request.argument, std::move(done));
    if (request.kind == RequestKind::Control && request.name == "sub_window_ids") {
        Json ids = Json::array();
        for (const std::int64_t id : openWindowIds()) ids.push_back(id);
        return done(std::move(ids));
    }
    if (request.target == 0) return m_local.handle(request, std::move(done));
    const auto it = m_children.find(request.target);
    if (it == m_children.end()) return done(std::unexpected(notOpen(request.target)));
    Child &child = *it->second;
    // If window 1 asks window 2 under its own serial 7, and window 2's counter stands at 3, the
    // request goes out as 3 and the reply to 3 returns to window 1 as 7.
    const std::uint64_t serial = child.nextSerial++;
    child.waiting.emplace(serial, std::move(done));
    child.channel->send(requestFrame(serial, request));
}

void WindowRouter::createWindow(const Json &argument, ReplyFn done) {
    if (!argument.is_string()) return done(std::unexpected(std::string("create: the argument must be text")));
    // ends[0] stays with the router's channel, ends[1] goes to the child.
    int ends[2];
    // Close-on-exec, so no other child inherits this pair; the modifier below lets the
    // one child it belongs to keep its end across exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return done(std::unexpected(std::string("create: socketpair: ") + std::strerror(errno)));
    const std::int64_t id = m_nextId++;
    const int childEnd = ends[1];

    auto child = std::make_unique<Child>();
    // The callbacks hold the id, not the Child, so one that comes after the window was dropped
    // just finds no entry.
    child->channel = new FrameChannel(
        ends[0], [this, id](Json frame) { onChildFrame(id, std::move(frame)); },
        [this, id](const std::string &) { dropChild(id, "window " + std::to_string(id) + " closed before it replied"); },
        this);
    child->process = new QProcess(this);
    QProcess *process = child->process;
    process->setProgram(m_program);
    process->setArguments(m_flags + QStringList{QStringLiteral("--window-channel"), QString::number(childEnd)});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Runs in the child between fork and exec, where only async-signal-safe calls such as fcntl()
    // are allowed. Setting the flags to 0 clears close-on-exec.
    process->setChildProcessModifier([childEnd] { ::fcntl(childEnd, F_SETFD, 0); });

    auto answer = std::make_shared<ReplyFn>(std::move(done));  // answered once: started or failed
    // The caller gets the id once the process runs, which says nothing yet about the App in it
    // having made a window.
    connect(process, &QProcess::started, this, [answer, id] {
        if (*answer) std::exchange(*answer, nullptr)(Json(id));
    });
    connect(process, &QProcess::errorOccurred, this, [this, answer, id, process](QProcess::ProcessError error) {
        // Qt emits no finished() after a failed start, so this case cleans up here. Other errors
        // are left to the finished handler.
        if (error != QProcess::FailedToStart) return;
        const std::string reason = "window " + std::to_string(id) + " failed to start: " + process->errorString().toStdString();
        dropChild(id, reason);
        std::erase(m_ending, process);
        process->deleteLater();
        if (*answer) std::exchange(*answer, nullptr)(std::unexpected(reason));
    });
    connect(process, &QProcess::finished, this, [this, id, process] {
        dropChild(id, "window " + std::to_string(id) + " ended before it replied");
        // Removed before the deletion, so the destructor does not wait on a deleted process.
        std::erase(m_ending, process);
        process->deleteLater();
        if (m_onEnded) m_onEnded(id);
    });

    // Written before the process exists: the socket holds it, and it is the first frame the child
    // reads. The entry must be in m_children before start(), which can report a failure at once.
    child->channel->send(startFrame({id, argument.get<std::string>()}));
    m_children.emplace(id, std::move(child));
    process->start();
    ::close(childEnd);  // the child has its copy now
}

void WindowRouter::onChildFrame(std::int64_t id, Json json) {
    const auto it = m_children.find(id);
    if (it == m_children.end()) return;
    auto frame = decodeFrame(json);
    if (!frame) {
        qWarning("host: window %lld sent a bad frame: %s", static_cast<long long>(id), frame.error().c_str());
        return;
    }
    const std::uint64_t serial = frame->serial;
    if (frame->type == Frame::Type::Request) {
        Request request = std::move(frame->request);
        request.from = id;  // a child cannot speak for another window
        // The reply may come after the asking window has gone, so the window is looked up again
        // and the reply dropped if it is missing.
        route(std::move(request), [this, id, serial](Reply reply) {
            const auto from = m_children.find(id);
            if (from != m_children.end()) from->second->channel->send(replyFrame(serial, reply));
        });
        return;
    }
    if (frame->type == Frame::Type::Reply) {
        auto &waiting = it->second->waiting;
        const auto call = waiting.find(serial);
        if (call == waiting.end()) return;
        // Moved out and erased before the call, because the callback may send new requests or drop
        // this child, which would invalidate the iterator.
        ReplyFn done = std::move(call->second);
        waiting.erase(call);
        done(std::move(frame->reply));
    }
}

// The channel's end and the process's end both lead here, in either order. The first call gives
// the reason; later ones find no entry and return.
void WindowRouter::dropChild(std::int64_t id, const std::string &reason) {
    const auto it = m_children.find(id);
    if (it == m_children.end()) return;
    // Taken out of the map before the callbacks run, so a callback that calls this window again is
    // told it is not open and adds nothing to the map being walked.
    std::unique_ptr<Child> child = std::move(it->second);
    m_children.erase(it);
    child->channel->close();
    child->channel->deleteLater();
    if (child->process->state() != QProcess::NotRunning) m_ending.push_back(child->process);
    for (auto &[serial, done] : child->waiting) done(std::unexpected(reason));
}

}  // namespace host

/*
 * Carries window method calls between a root window process and the processes it started, over a
 * Unix socket named after the root's process id. On the serving side, listen checks the directory,
 * clears stale sockets and binds; accept then admits callers, and onCallerFrame hands their
 * requests to the local window and sends the answers back under the caller's serial. On the
 * calling side, call opens one channel per request to the parent process and keeps the answer in
 * m_calls until a reply, a bad frame or the channel's end settles it. Both sides require the same
 * private directory first.
 */
#include "platform/host/main_window_link.h"

#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <csignal>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/host/frame_channel.h"

namespace host {

namespace {

std::string directoryPath() { return "/tmp/harbinet-host-" + std::to_string(::geteuid()); }

// The directory exists, is no link, belongs to this user and admits nobody else; made so
// when missing. A directory someone else made or opened is refused, not repaired.
std::expected<void, std::string> privateDirectory() {
    const std::string dir = directoryPath();
    // A directory that is already there is no failure yet; the checks below decide whether it will
    // do.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(dir + ": " + std::strerror(errno));
    struct stat info {};
    // lstat looks at the name itself, so a symbolic link fails the directory test even if it
    // points at a proper directory.
    if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(dir + ": " + std::strerror(errno));
    // The mask 077 covers the group's and others' bits: mode 0700 leaves 0 and passes, 0750 leaves
    // 050 and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return std::unexpected(dir + " is not a directory of this user alone");
    return {};
}

std::expected<sockaddr_un, std::string> addressOf(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, because the copy below also takes the terminating zero.
    if (path.size() >= sizeof address.sun_path) return std::unexpected(path + ": the path is too long for a socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// The parent of a process, from the fourth field of its stat line (the name before it is
// in parentheses and may hold anything, so the fields count from the last ')').
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // For "42 (a) b) S 7 ..." the last ')' leaves " S 7 ...", which reads as state S and parent 7;
    // the first one would have left " b) S 7 ...".
    const auto end = line.rfind(')');
    if (end == std::string::npos) return -1;
    char state = 0;
    long parent = -1;
    if (std::sscanf(line.c_str() + end + 1, " %c %ld", &state, &parent) != 2) return -1;
    return static_cast<pid_t>(parent);
}

// Only this user's processes that this process started may call its window.
bool admitted(int descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    // A failed parentOf gives -1, which equals no process id, so a caller that cannot be looked up
    // is refused. Only direct children pass; a child's own child has another parent.
    return peer.uid == ::geteuid() && parentOf(peer.pid) == ::getpid();
}

}  // namespace

std::string mainWindowSocketPath(std::int64_t pid) { return directoryPath() + "/window-" + std::to_string(pid); }

void sweepStaleWindowSockets() {
    if (!privateDirectory()) return;
    const std::string dir = directoryPath();
    DIR *listing = ::opendir(dir.c_str());
    if (!listing) return;
    constexpr std::string_view kPrefix = "window-";
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        // At least one digit is needed for front() below, and at most nine keep the number within
        // 999999999, which fits a pid_t and cannot make stol throw.
        if (!name.starts_with(kPrefix) || name.size() == kPrefix.size() || name.size() > kPrefix.size() + 9) continue;
        const std::string_view digits = name.substr(kPrefix.size());
        // mainWindowSocketPath writes no leading zeros, so such a name is not one of ours. This
        // also rules out 0, which kill would take as the caller's whole process group.
        if (digits.find_first_not_of("0123456789") != std::string_view::npos || digits.front() == '0') continue;
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
        // Only a process that is gone frees its name; one that runs as another user is alive.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        const std::string path = dir + "/" + std::string(name);
        struct stat info {};
        // Only a socket of this user is removed; a plain file or a link with a fitting name stays.
        if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid()) ::unlink(path.c_str());
    }
    ::closedir(listing);
}

MainWindowLink::MainWindowLink(LocalWindow &local, QObject *parent) : QObject(parent), m_local(local) {
    if (const auto listening = listen(); !listening) {
        qWarning("host: the main window cannot be reached from outside its windows: %s", listening.error().c_str());
        // listen can fail after the socket was made. Setting -1 afterwards makes isServing false
        // and keeps the destructor from closing the descriptor again or unlinking the path.
        if (m_listener >= 0) ::close(m_listener);
        m_listener = -1;
    }
}

std::expected<void, std::string> MainWindowLink::listen() {
    if (const auto dir = privateDirectory(); !dir) return std::unexpected(dir.error());
    sweepStaleWindowSockets();
    m_path = mainWindowSocketPath(::getpid());
    const auto address = addressOf(m_path);
    if (!address) return std::unexpected(address.error());
    // Non-blocking, because accept() takes callers until none is left; on a blocking listener that
    // last round would stall the Qt thread.
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listener < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    ::unlink(m_path.c_str());  // named after this process: whatever lies there is stale
    if (::bind(m_listener, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0 || ::listen(m_listener, 8) != 0)
        return std::unexpected(m_path + ": " + std::strerror(errno));
    struct stat bound {};
    // Remembers which file was bound, so that the destructor can tell its own socket from a later
    // one under the same name.
    if (::lstat(m_path.c_str(), &bound) == 0) m_bound = {bound.st_dev, bound.st_ino};
    auto *notifier = new QSocketNotifier(m_listener, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { accept(); });
    return {};
}

MainWindowLink::~MainWindowLink() {
    if (m_listener >= 0) {
        ::close(m_listener);
        // Another root of this process (a test's next window) may have bound the name since.
        struct stat now {};
        if (::lstat(m_path.c_str(), &now) == 0 && std::pair<std::uint64_t, std::uint64_t>(now.st_dev, now.st_ino) == m_bound) ::unlink(m_path.c_str());
    }
    // The map is emptied before the channels close, so a dropCaller that comes in meanwhile finds
    // nothing and cannot change the map under the loop.
    for (auto &[caller, unused] : std::exchange(m_callers, {})) caller->close();
    // Taken out first for the same reason: finish no longer finds these channels, so each call
    // gets just the one answer given here.
    auto calls = std::exchange(m_calls, {});
    for (auto &[channel, done] : calls) {
        channel->close();
        done(std::unexpected(std::string("the window ended before the main window answered")));
    }
}

void MainWindowLink::accept() {
    for (;;) {
        const int descriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) return;  // none waiting any more
        if (!admitted(descriptor)) {
            qWarning("host: refused a caller of the main window that this process did not start");
            ::close(descriptor);
            continue;
        }
        // The handlers name the channel, which exists only once they are given.
        auto self = std::make_shared<FrameChannel *>(nullptr);
        auto *caller = new FrameChannel(
            descriptor, [this, self](Json frame) { onCallerFrame(*self, std::move(frame)); },
            [this, self](const std::string &) { dropCaller(*self); }, this);
        *self = caller;
        // A channel that did not open never enters m_callers, so it is disposed of here and not
        // through dropCaller.
        if (!caller->isOpen()) {
            caller->deleteLater();
            continue;
        }
        m_callers.emplace(caller, true);
    }
}

void MainWindowLink::onCallerFrame(FrameChannel *caller, Json json) {
    auto frame = decodeFrame(json);
    // A frame that cannot be decoded or is no request ends the connection; a request of the wrong
    // kind, below, only gets an error and the caller may go on.
    if (!frame || frame->type != Frame::Type::Request) return dropCaller(caller);
    Request request = std::move(frame->request);
    const std::uint64_t serial = frame->serial;
    if (request.kind != RequestKind::Invoke) {
        caller->send(replyFrame(serial, std::unexpected(std::string("only window method calls reach the main window"))));
        return;
    }
    // Whatever target and sender the caller wrote are overwritten, so App sees every such call as
    // coming from outside the tree.
    request.target = 0;
    request.from = kOutsideWindowTree;
    // App may answer long after the caller has gone; the pointer turns null once the channel is
    // deleted, and the late answer is dropped.
    QPointer<FrameChannel> alive(caller);
    m_local.handle(request, [alive, serial](Reply reply) {
        if (alive) alive->send(replyFrame(serial, reply));
    });
}

void MainWindowLink::dropCaller(FrameChannel *caller) {
    // A second drop of the same channel erases nothing and returns, so it is closed and scheduled
    // for deletion here once.
    if (!m_callers.erase(caller)) return;
    caller->close();
    caller->deleteLater();  // it may be on the stack
}

void MainWindowLink::call(std::string method, Json argument, ReplyFn done) {
    const auto dir = privateDirectory();
    if (!dir) return done(std::unexpected(dir.error()));
    // The parent's id names the socket: a parent with id 4321 is reached at "window-4321" in the
    // shared directory.
    const auto address = addressOf(mainWindowSocketPath(::getppid()));
    if (!address) return done(std::unexpected(address.error()));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return done(std::unexpected(std::string("socket: ") + std::strerror(errno)));
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0) {
        const std::string why = std::strerror(errno);
        ::close(descriptor);
        return done(std::unexpected("no main window started this window (" + why + ")"));
    }
    // Answered by the first reply or by the channel's end, whichever comes first.
    auto finish = [this](FrameChannel *channel, Reply reply) {
        const auto it = m_calls.find(channel);
        if (it == m_calls.end()) return;
        ReplyFn answer = std::move(it->second);
        // Removed before the answer runs, so a later reply or end of the same channel finds no
        // entry and is ignored.
        m_calls.erase(it);
        channel->close();
        channel->deleteLater();
        answer(std::move(reply));
    };
    auto self = std::make_shared<FrameChannel *>(nullptr);
    auto *channel = new FrameChannel(
        descriptor,
        [finish, self](Json json) {
            auto frame = decodeFrame(json);
            if (!frame) return finish(*self, std::unexpected("the main window sent a bad frame: " + frame.error()));
            // A frame of another type is passed over and the call goes on waiting.
            if (frame->type == Frame::Type::Reply) finish(*self, std::move(frame->reply));
        },
        [finish, self](const std::string &reason) { finish(*self, std::unexpected("the main window did not answer: " + reason)); },
        this);
    *self = channel;
    // Registered before the isOpen check, because finish answers only channels it finds in the
    // map.
    m_calls.emplace(channel, std::move(done));
    if (!channel->isOpen()) return finish(channel, std::unexpected(std::string("the main window's socket could not be used")));
    // Serial 1 is enough, since each channel carries a single request.
    channel->send(requestFrame(1, {RequestKind::Invoke, 0, kOutsideWindowTree, std::move(method), std::move(argument)}));
}

}  // namespace host

/*
 * Forwards loopback TCP ports to another host and port, using one detached thread for each
 * listener and one for each accepted connection. listen() binds the port and starts accepting(),
 * which hands each client socket to carry(); that connects onward and copies bytes both ways. The
 * threads share State, whose mutex guards the listener list and the thread count, and a Listener
 * that lives until its last thread lets go of it. Ending a listener writes one byte to its wake
 * pipe that is never read, so polls watching the pipe keep seeing it readable.
 */
#include "platform/core/peer_tunnels.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace core {
namespace {

constexpr int kBacklog = 16;
constexpr std::size_t kChunk = 16 * 1024;
// Applies to each resolved address in turn: a host with two silent addresses can take 10 seconds
// to fail.
constexpr int kConnectWaitMs = 5000;
constexpr int kMaxPort = 65535;

void warn(const std::string &text) { std::fprintf(stderr, "core: simulated peer: %s\n", text.c_str()); }

struct Listener {
    std::string sessionId;
    int32_t port = 0;
    std::string host;
    int32_t remotePort = 0;
    int fd = -1;
    std::array<int, 2> wake{-1, -1};  // readable once the listener ends, for all its connections
    bool ending = false;
    bool accepting = true;  // its accept loop runs and holds the listening socket

    // Runs when the last shared_ptr goes, so the pipe outlasts the connections polling it. It also
    // cleans up after the early failures in listen(), where some descriptors may still be -1.
    ~Listener() {
        for (int f : {fd, wake[0], wake[1]})
            if (f >= 0) ::close(f);
    }
};

// Callers hold State::mutex, which guards `ending`. The flag makes a second call do nothing, so
// the pipe gets at most one byte and the write cannot block.
void endListener(Listener &listener) {
    if (listener.ending) return;
    listener.ending = true;
    const char one = 1;
    const ssize_t woke = ::write(listener.wake[1], &one, 1);
    static_cast<void>(woke);
}

// A connection to host:port within the wait, or -1.
int connectTo(const std::string &host, int32_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int connected = -1;
    for (addrinfo *a = found; a && connected < 0; a = a->ai_next) {
        // Non-blocking, so that poll can bound the wait for the connection. The socket stays that
        // way for carry() and writeAll(), which count on EAGAIN.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int done = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (done != 0 && errno == EINPROGRESS) {
            pollfd out{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            // A refused connection also makes the socket writable; only SO_ERROR tells it from an
            // established one.
            if (::poll(&out, 1, kConnectWaitMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                done = 0;
        }
        if (done == 0) connected = fd;
        else ::close(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}

// Writes everything unless the listener ends first.
bool writeAll(int fd, const char *data, std::size_t size, int wake) {
    std::size_t sent = 0;
    while (sent < size) {
        // Without MSG_NOSIGNAL, writing to a socket whose other end is gone would raise SIGPIPE
        // and by default end the process.
        const ssize_t wrote = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && errno == EAGAIN) {
            // The send buffer is full: wait for room, or for the listener's end, which would
            // otherwise go unnoticed while the receiver does not read.
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) > 0 && fds[1].revents == 0) continue;
        }
        return false;
    }
    return true;
}

// Carries bytes both ways, each direction ending on its own, until both have.
void carry(std::shared_ptr<Listener> listener, int client) {
    const int upstream = connectTo(listener->host, listener->remotePort);
    if (upstream < 0) {
        warn("a tunnel cannot reach " + listener->host + ":" + std::to_string(listener->remotePort));
        ::close(client);
        return;
    }
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    const int ends[2] = {client, upstream};
    bool open[2] = {true, true};
    std::vector<char> buffer(kChunk);
    while (open[0] || open[1]) {
        // A side that has ended is no longer polled for input, because end of stream counts as
        // readable and would wake the loop at once each time.
        pollfd fds[3] = {{ends[0], static_cast<short>(open[0] ? POLLIN : 0), 0},
                         {ends[1], static_cast<short>(open[1] ? POLLIN : 0), 0},
                         {listener->wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents != 0) break;
        bool failed = false;
        for (int side = 0; side < 2 && !failed; ++side) {
            if (!open[side] || fds[side].revents == 0) continue;
            const ssize_t got = ::recv(ends[side], buffer.data(), buffer.size(), 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                // Only this direction ends, and the other socket is told so. A client that sends
                // its request and shuts its writing side sets open[0] to false, while the reply
                // still flows through open[1].
                open[side] = false;
                ::shutdown(ends[1 - side], SHUT_WR);
                continue;
            }
            // One thread serves both directions, so while a slow receiver holds up this write
            // nothing is read from either side.
            failed = !writeAll(ends[1 - side], buffer.data(), static_cast<std::size_t>(got), listener->wake[0]);
        }
        if (failed) break;
    }
    ::close(client);
    ::close(upstream);
}

}  // namespace

struct PeerTunnels::State {
    std::mutex mutex;
    std::condition_variable threadsDone;
    std::vector<std::shared_ptr<Listener>> listeners;
    // Accept loops and connections together, including those of listeners already taken off the
    // list.
    int threads = 0;

    void finished() {
        std::lock_guard lock(mutex);
        --threads;
        threadsDone.notify_all();
    }
};

namespace {

void accepting(std::shared_ptr<PeerTunnels::State> state, std::shared_ptr<Listener> listener) {
    for (;;) {
        pollfd fds[2] = {{listener->fd, POLLIN, 0}, {listener->wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        const int client = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        {
            std::lock_guard lock(state->mutex);
            // Counted here and not in the new thread: this loop could otherwise end and bring the
            // count to zero before that thread had run, and reset() would return too early.
            ++state->threads;
        }
        std::thread([state, listener, client] {
            carry(listener, client);
            state->finished();
        }).detach();
    }
    // The port is free again once this returns: a tunnel listening anew may bind it.
    std::lock_guard lock(state->mutex);
    ::close(listener->fd);
    // Keeps ~Listener from closing the same number again, which may by then belong to another
    // descriptor.
    listener->fd = -1;
    // This is what stop() waits for, so it is set only after the socket is closed.
    listener->accepting = false;
    --state->threads;
    state->threadsDone.notify_all();
}

}  // namespace

PeerTunnels &PeerTunnels::instance() {
    static PeerTunnels tunnels;
    return tunnels;
}

PeerTunnels::PeerTunnels() : m_state(std::make_shared<State>()) {}

PeerTunnels::~PeerTunnels() { reset(); }

// The wait releases the mutex, which the ending threads need to count themselves out. A connection
// still in connectTo() does not watch the wake pipe, so this can last until its attempts finish.
void PeerTunnels::reset() {
    std::unique_lock lock(m_state->mutex);
    for (const auto &listener : m_state->listeners) endListener(*listener);
    m_state->listeners.clear();
    m_state->threadsDone.wait(lock, [&] { return m_state->threads == 0; });
}

bool PeerTunnels::listen(const std::string &sessionId, int32_t localPort, const std::string &remoteHost, int32_t remotePort) {
    if (localPort < 1 || localPort > kMaxPort || remotePort < 1 || remotePort > kMaxPort || remoteHost.empty()) return false;
    // Must come before the lock below, since stop() takes the same mutex. Only this session's
    // listener is replaced; if another session holds the port, bind fails and the result is false.
    stop(sessionId, localPort);
    auto listener = std::make_shared<Listener>();
    listener->sessionId = sessionId;
    listener->port = localPort;
    listener->host = remoteHost;
    listener->remotePort = remotePort;
    listener->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener->fd < 0 || ::pipe2(listener->wake.data(), O_CLOEXEC) != 0) return false;
    // Lets the port be bound again while earlier connections on it linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(listener->fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(localPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener->fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(listener->fd, kBacklog) != 0) {
        warn("a tunnel cannot listen on 127.0.0.1:" + std::to_string(localPort) + ": " + std::strerror(errno));
        return false;
    }
    std::lock_guard lock(m_state->mutex);
    m_state->listeners.push_back(listener);
    // Raised before the thread starts, under the same lock as the list entry, because accepting()
    // lowers it on its way out.
    ++m_state->threads;
    std::thread(accepting, m_state, listener).detach();
    return true;
}

void PeerTunnels::stop(const std::string &sessionId, int32_t localPort) {
    std::unique_lock lock(m_state->mutex);
    // Keeps the listeners reachable after they leave the list, so that the wait can watch their
    // `accepting` flags. Connections they carried may still be winding down when this returns.
    std::vector<std::shared_ptr<Listener>> stopped;
    std::erase_if(m_state->listeners, [&](const std::shared_ptr<Listener> &listener) {
        if (listener->sessionId != sessionId || listener->port != localPort) return false;
        endListener(*listener);
        stopped.push_back(listener);
        return true;
    });
    m_state->threadsDone.wait(lock, [&] {
        return std::none_of(stopped.begin(), stopped.end(), [](const auto &listener) { return listener->accepting; });
    });
}

bool PeerTunnels::listening(const std::string &sessionId, int32_t localPort) const {
    std::lock_guard lock(m_state->mutex);
    return std::any_of(m_state->listeners.begin(), m_state->listeners.end(), [&](const std::shared_ptr<Listener> &listener) {
        return listener->sessionId == sessionId && listener->port == localPort && !listener->ending;
    });
}

// Unlike stop(), this does not wait: the ports become free a little later, when the accept loops
// have seen the wake byte.
void PeerTunnels::closeSession(const std::string &sessionId) {
    std::lock_guard lock(m_state->mutex);
    std::erase_if(m_state->listeners, [&](const std::shared_ptr<Listener> &listener) {
        if (listener->sessionId != sessionId) return false;
        endListener(*listener);
        return true;
    });
}

namespace control {
bool peerTunnelListening(const std::string &sessionId, int32_t localPort) {
    return PeerTunnels::instance().listening(sessionId, localPort);
}
}  // namespace control

}  // namespace core

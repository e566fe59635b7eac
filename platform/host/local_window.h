// The requests that end at this window process: window method calls, answered by App's
// handler, and window control commands on the process's own window. On the Qt thread.
#pragma once

#include <cstdint>
#include <map>

#include "platform/host/window_control.h"
#include "platform/host/window_message.h"

namespace host {

class LocalWindow {
public:
    // App answers a call later through `reply` with the same call id.
    using MethodHandler = std::function<void(std::uint64_t callId, std::int64_t from, const std::string &method,
                                             const Json &argument)>;

    explicit LocalWindow(WindowControl &control) : m_control(control) {}

    void handle(const Request &request, ReplyFn done);
    // An empty handler makes every call reply null.
    void setMethodHandler(MethodHandler handler) { m_handler = std::move(handler); }
    // A second answer to the same call, or one to an unknown call, is dropped.
    void reply(std::uint64_t callId, Reply reply);

private:
    WindowControl &m_control;
    MethodHandler m_handler;
    std::map<std::uint64_t, ReplyFn> m_calls;
    std::uint64_t m_nextCall = 1;
};

// Where this window's own requests go: the root routes them, a child hands them to the root.
class WindowNode {
public:
    virtual ~WindowNode() = default;
    virtual void send(Request request, ReplyFn done) = 0;
};

}  // namespace host

// Receive ports of the UI runtime: native code posts messages to a port's 64-bit number
// from any thread; they are handled on the Qt thread that opened the port, one by one,
// in the order in which they were posted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/runtime/native_message.h"

class QObject;

namespace runtime {

enum class PortMode {
    OneShot,  // closes itself before its first message is handled; later messages are dropped
    Stream,   // stays open until closed
};

using PortHandler = std::function<void(Value)>;

struct PortState;

// The ports of one UI runtime instance (one App window, so one process). The C post
// function handed to native code reaches the process's registry; tests make their own.
class PortRegistry {
public:
    PortRegistry() = default;
    PortRegistry(const PortRegistry &) = delete;
    PortRegistry &operator=(const PortRegistry &) = delete;

    static PortRegistry &instance();
    // The post function for native code; it posts to `instance()`.
    static NativePostFn postFunction();

    // Copies the message (external typed data is taken over) and queues it to the port's
    // thread. False for an unknown or closed port; the message then stays the caller's.
    bool post(int64_t port, const NativeMessage &message);
    bool isOpen(int64_t port) const;
    // Forgets a port: later posts to its number return false.
    void close(int64_t port);

private:
    friend class ReceivePort;
    int64_t open(std::shared_ptr<PortState> state);

    mutable std::mutex m_mutex;
    std::unordered_map<int64_t, std::shared_ptr<PortState>> m_ports;
    int64_t m_next = 0x10000;  // port numbers are never reused
};

class ReceivePort {
public:
    ReceivePort(PortMode mode, std::string label, PortHandler handler,
                PortRegistry &registry = PortRegistry::instance());
    ~ReceivePort();
    ReceivePort(const ReceivePort &) = delete;
    ReceivePort &operator=(const ReceivePort &) = delete;

    int64_t nativePort() const { return m_port; }
    const std::string &label() const;
    // After close no message reaches the handler and posts return false.
    void close();
    bool isClosed() const;

private:
    PortRegistry &m_registry;
    std::shared_ptr<PortState> m_state;
    int64_t m_port;
};

}  // namespace runtime

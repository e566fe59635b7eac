#include "platform/runtime/ports.h"

#include <QObject>
#include <QPointer>
#include <atomic>

namespace runtime {

struct PortState {
    PortMode mode;
    std::string label;
    PortHandler handler;
    QPointer<QObject> context;  // lives on the port's thread; queued deliveries target it
    std::atomic<bool> closed{false};
    int64_t port = 0;
    PortRegistry *registry = nullptr;
};

namespace {

// Native code calls this through a bare pointer: nothing may unwind into it.
bool postToProcess(int64_t port, NativeMessage *message) noexcept {
    try {
        return message && PortRegistry::instance().post(port, *message);
    } catch (...) {
        return false;
    }
}

void deliver(const std::shared_ptr<PortState> &state, Value value) {
    if (state->closed.load()) return;  // closed while queued: dropped, external data released
    if (state->mode == PortMode::OneShot) {
        // Closing before the handler runs is what makes a one-shot port answer once.
        state->closed = true;
        state->registry->close(state->port);
    }
    state->handler(std::move(value));
}

}  // namespace

PortRegistry &PortRegistry::instance() {
    static PortRegistry registry;
    return registry;
}

NativePostFn PortRegistry::postFunction() { return &postToProcess; }

bool PortRegistry::post(int64_t port, const NativeMessage &message) {
    std::lock_guard lock(m_mutex);
    const auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second->closed.load() || !it->second->context) return false;
    std::shared_ptr<PortState> state = it->second;
    auto value = std::make_shared<Value>(takeMessage(message));
    // Posted under the lock so the port cannot be torn down between lookup and queueing.
    return QMetaObject::invokeMethod(
        state->context.data(), [state, value] { deliver(state, std::move(*value)); }, Qt::QueuedConnection);
}

bool PortRegistry::isOpen(int64_t port) const {
    std::lock_guard lock(m_mutex);
    return m_ports.contains(port);
}

int64_t PortRegistry::open(std::shared_ptr<PortState> state) {
    std::lock_guard lock(m_mutex);
    const int64_t port = m_next++;
    state->port = port;
    state->registry = this;
    m_ports.emplace(port, std::move(state));
    return port;
}

void PortRegistry::close(int64_t port) {
    std::lock_guard lock(m_mutex);
    m_ports.erase(port);
}

ReceivePort::ReceivePort(PortMode mode, std::string label, PortHandler handler, PortRegistry &registry)
    : m_registry(registry), m_state(std::make_shared<PortState>()) {
    m_state->mode = mode;
    m_state->label = std::move(label);
    m_state->handler = std::move(handler);
    m_state->context = new QObject;
    m_port = m_registry.open(m_state);
}

ReceivePort::~ReceivePort() {
    close();
    // The handler may be running on this very object when the owner drops the port.
    if (m_state->context) m_state->context->deleteLater();
}

const std::string &ReceivePort::label() const { return m_state->label; }

void ReceivePort::close() {
    m_state->closed = true;
    m_registry.close(m_port);
}

bool ReceivePort::isClosed() const { return m_state->closed.load(); }

}  // namespace runtime

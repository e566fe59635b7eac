// A single-subscription stream of core items: nothing is called until `listen`, items
// arrive from the UI thread's event loop in the order the core library posted them.
// Owned by its listener; dropping it stops the stream and closes its port.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/generated_bridge/bridge_types.h"
#include "app/generated_bridge/decoders.h"

namespace runtime {
class ReceivePort;
}

namespace bridge {

class PortBook;

namespace detail {

// The type-free part of a stream: its port, the listener's callbacks and its state.
class StreamCore : public std::enable_shared_from_this<StreamCore> {
public:
    // Decodes one item and hands it to the listener; the error ends the stream.
    using Deliver = std::function<std::optional<BridgeError>(const runtime::Value &)>;

    // Either `call` starts the operation on a port, or `failure` is the stream's only event.
    StreamCore(TaskMeta meta, std::shared_ptr<PortBook> ports, std::function<void(int64_t)> call,
               std::optional<BridgeError> failure);
    ~StreamCore();

    bool listen(Deliver onItem, std::function<void(BridgeError)> onError, std::function<void()> onDone);
    void cancel() { m_cancelled = true; }
    QString portLabel() const { return m_label; }
    int64_t nativePort() const;

private:
    void handle(runtime::Value message);
    void finish(std::optional<BridgeError> error);

    TaskMeta m_meta;
    std::shared_ptr<PortBook> m_ports;
    std::function<void(int64_t)> m_call;
    std::optional<BridgeError> m_failure;
    std::shared_ptr<runtime::ReceivePort> m_port;
    QString m_label;
    bool m_listened = false;
    bool m_cancelled = false;
    bool m_ended = false;
    Deliver m_onItem;
    std::function<void(BridgeError)> m_onError;
    std::function<void()> m_onDone;
};

}  // namespace detail

template <class T> class BridgeStream {
public:
    BridgeStream() = default;
    BridgeStream(std::shared_ptr<detail::StreamCore> core, Decoder<T> decode) : m_core(std::move(core)), m_decode(decode) {}
    BridgeStream(BridgeStream &&other) noexcept = default;
    BridgeStream &operator=(BridgeStream &&other) noexcept {
        if (this != &other) {
            cancel();
            m_core = std::move(other.m_core);
            m_decode = other.m_decode;
        }
        return *this;
    }
    ~BridgeStream() { cancel(); }

    // Opens the port and calls the core entry. An error (from the core library, an item
    // of the wrong kind, or an entry that is missing) reaches onError and ends the
    // stream; every end reaches onDone. A second listen is refused with false.
    bool listen(std::function<void(T)> onItem, std::function<void(BridgeError)> onError = {},
                std::function<void()> onDone = {}) {
        if (!m_core) return false;
        auto deliver = [decode = m_decode, onItem = std::move(onItem)](const runtime::Value &raw) -> std::optional<BridgeError> {
            auto item = decode(raw);
            if (!item) return item.error();
            if (onItem) onItem(std::move(*item));
            return std::nullopt;
        };
        return m_core->listen(std::move(deliver), std::move(onError), std::move(onDone));
    }

    // Stops delivery. The stream notices at its next message, which is dropped, and then
    // closes its port, so the core library's later posts are refused.
    void cancel() {
        if (m_core) m_core->cancel();
    }

    // The port's label, the operation and its running number in this window ("session_start_1").
    QString portLabel() const { return m_core ? m_core->portLabel() : QString(); }
    int64_t nativePort() const { return m_core ? m_core->nativePort() : 0; }

private:
    std::shared_ptr<detail::StreamCore> m_core;
    Decoder<T> m_decode = nullptr;
};

}  // namespace bridge

// The platform layer: encodes App values into buffers from the core library's
// allocators and runs the three call kinds (async, sync, stream). The facade's methods
// are one line each over it:
//
//   auto arg0 = m_platform->encodeString(key);
//   return m_platform->executeNormal(kMeta, &decodeString, std::move(arg0));
//
// Owned by the facade; UI thread only. Its destructor closes every port still open, so
// the core library's later posts are refused; async calls still pending complete with
// an error as it does.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "app/generated_bridge/bridge_stream.h"
#include "app/generated_bridge/bridge_types.h"
#include "app/generated_bridge/decoders.h"
#include "app/generated_bridge/wire.h"

namespace runtime {
class ReceivePort;
}

namespace bridge {

// The ports one window opened for its calls, and the running number of each stream
// operation in that window.
class PortBook {
public:
    int nextStreamNumber(std::string_view operation);
    // onClosed runs when closeAll closes the port, after every port is closed.
    void track(const std::shared_ptr<runtime::ReceivePort> &port, std::function<void()> onClosed = {});
    void closeAll();

private:
    struct Tracked {
        std::weak_ptr<runtime::ReceivePort> port;
        std::function<void()> onClosed;
    };
    std::unordered_map<std::string, int> m_streamNumbers;
    std::vector<Tracked> m_ports;
};

namespace detail {

// The one-shot port of an async call, awaited by the call's coroutine.
class PendingReply {
public:
    static std::shared_ptr<PendingReply> open(PortBook &ports, std::string_view label);

    int64_t nativePort() const;

    // What the call's coroutine awaits: the reply message, or an error when the port
    // closed before one came (the window's bridge went away). A handle, not the reply
    // itself: the awaiter may be copied on its way to co_await.
    struct Awaiter {
        PendingReply *reply;
        bool await_ready() const noexcept { return reply->m_message.has_value() || reply->m_abandoned; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { reply->m_waiter = waiter; }
        Result<runtime::Value> await_resume();
    };
    Awaiter arrival() { return {this}; }

private:
    void arrive(runtime::Value message);
    // The port closed unanswered: the waiter resumes with an error instead of never.
    void abandon();

    std::string m_label;
    std::shared_ptr<runtime::ReceivePort> m_port;
    std::optional<runtime::Value> m_message;
    bool m_abandoned = false;
    std::coroutine_handle<> m_waiter;
};

// The value of [0, value]; [1, code, message, details] as an FfiException; [2] as the
// close-stream signal; anything else as "Unsupported message, action=... raw=...".
Result<runtime::Value> readReply(runtime::Value message);
// [value, ok] of a sync result, checked for kinds the runtime knows; EXECUTE_SYNC when not ok.
Result<runtime::Value> readSyncReturn(const NativeMessage *result);
BridgeError syncAbort(TaskMeta meta, const QString &why);
QString named(TaskMeta meta, const QString &why);

// Scalars pass as they are; encoded buffers pass their pointer once checked.
template <class A> struct ArgTraits {
    using Native = A;
    static std::optional<QString> error(const A &) { return std::nullopt; }
    static A native(const A &a) { return a; }
};
template <class P> struct ArgTraits<Encoded<P>> {
    using Native = P;
    static std::optional<QString> error(const Encoded<P> &e) { return e ? std::nullopt : std::optional(e.error()); }
    // Called only as the entry is called: from here on the buffer is the core library's.
    static P native(Encoded<P> &e) { return e->hand(); }
};

template <class T> QCoro::Task<Result<T>> failedTask(BridgeError error) { co_return std::unexpected(std::move(error)); }

template <class T> QCoro::Task<Result<T>> awaitReply(std::shared_ptr<PendingReply> reply, Decoder<T> decode) {
    Result<runtime::Value> message = co_await reply->arrival();
    if (!message) co_return std::unexpected(message.error());
    auto value = readReply(std::move(*message));
    if (!value) co_return std::unexpected(value.error());
    co_return decode(*value);
}

}  // namespace detail

class HarbinetImplPlatform {
public:
    explicit HarbinetImplPlatform(HarbinetImplWire wire);
    ~HarbinetImplPlatform();
    HarbinetImplPlatform(const HarbinetImplPlatform &) = delete;
    HarbinetImplPlatform &operator=(const HarbinetImplPlatform &) = delete;

    HarbinetImplWire &wire() { return m_wire; }
    // Runs when the platform goes away, after its ports are closed.
    void setOnDestroy(std::function<void()> onDestroy) { m_onDestroy = std::move(onDestroy); }

    // String: UTF-8 without terminator. String or null: a null pointer for null.
    Encoded<wire_uint_8_list *> encodeString(const QString &text);
    Encoded<wire_uint_8_list *> encodeOptString(const std::optional<QString> &text);
    Encoded<wire_uint_8_list *> encodeBytes(const QByteArray &bytes);
    // The UUID's 16 bytes in the order of its text form.
    Encoded<wire_uint_8_list *> encodeSessionId(const SessionId &id);
    Encoded<wire_StringList *> encodeStringList(const QStringList &texts);
    Encoded<wire_int_32_list *> encodeInt32List(const QList<int32_t> &values);

    // Async: the entry is called now with a one-shot port; the task completes with the
    // first message on it. A missing entry or a failed argument completes it at once.
    template <class T, class... Args> QCoro::Task<Result<T>> executeNormal(TaskMeta meta, Decoder<T> decode, Args... args) {
        auto entry = prepare<void(int64_t, typename detail::ArgTraits<Args>::Native...)>(meta, args...);
        if (!entry) return detail::failedTask<T>(entry.error());
        auto reply = detail::PendingReply::open(*m_ports, meta.debugName);
        (*entry)(reply->nativePort(), detail::ArgTraits<Args>::native(args)...);
        return detail::awaitReply<T>(std::move(reply), decode);
    }

    // Sync: every failure is an FfiException ("EXECUTE_SYNC" when the core library said
    // so, else "EXECUTE_SYNC_ABORT"); the result is freed exactly once, decoded or not.
    template <class T, class... Args> Result<T> executeSync(TaskMeta meta, Decoder<T> decode, Args... args) {
        auto entry = prepare<WireSyncReturn(typename detail::ArgTraits<Args>::Native...)>(meta, args...);
        if (!entry) return std::unexpected(detail::syncAbort(meta, entry.error().message));
        auto release = m_wire.function<void(WireSyncReturn)>("free_WireSyncReturn");
        if (!release) return std::unexpected(detail::syncAbort(meta, detail::named(meta, release.error())));
        WireSyncReturn raw = (*entry)(detail::ArgTraits<Args>::native(args)...);
        auto value = detail::readSyncReturn(raw);
        Result<T> result = value ? decode(*value) : std::unexpected(value.error());
        if (!result && !result.error().isFfi()) result = std::unexpected(detail::syncAbort(meta, result.error().message));
        if (raw) (*release)(raw);
        return result;
    }

    // Stream: nothing is called until the caller listens.
    template <class T, class... Args> BridgeStream<T> executeStream(TaskMeta meta, Decoder<T> decode, Args... args) {
        auto entry = prepare<void(int64_t, typename detail::ArgTraits<Args>::Native...)>(meta, args...);
        std::function<void(int64_t)> call;
        std::optional<BridgeError> failure;
        if (entry) {
            // The buffers stay App's until the stream is listened to, and are freed with
            // the stream if it never is.
            auto owned = std::make_shared<std::tuple<Args...>>(std::move(args)...);
            call = [fn = *entry, owned](int64_t port) {
                std::apply([&](auto &...arg) { fn(port, detail::ArgTraits<std::decay_t<decltype(arg)>>::native(arg)...); }, *owned);
            };
        } else {
            failure = entry.error();
        }
        return BridgeStream<T>(std::make_shared<detail::StreamCore>(meta, m_ports, std::move(call), std::move(failure)),
                               decode);
    }

private:
    // Checks the encoded arguments and finds the operation's entry; errors name the operation.
    template <class Fn, class... Args> Result<Fn *> prepare(TaskMeta meta, const Args &...args) {
        std::optional<QString> argError;
        ((argError = argError ? argError : detail::ArgTraits<Args>::error(args)), ...);
        if (argError) return std::unexpected(BridgeError::plain(detail::named(meta, *argError)));
        auto fn = m_wire.function<Fn>("wire_" + std::string(meta.debugName));
        if (!fn) return std::unexpected(BridgeError::plain(detail::named(meta, fn.error())));
        return *fn;
    }

    HarbinetImplWire m_wire;
    std::shared_ptr<PortBook> m_ports = std::make_shared<PortBook>();
    std::function<void()> m_onDestroy;
};

}  // namespace bridge

/*
 * Carries calls and answers between the facade and the core library: it encodes arguments into
 * core buffers and turns replies into values or errors. A one-answer call waits on a PendingReply,
 * whose port message resumes the waiting coroutine; a stream runs through StreamCore, which passes
 * messages via readReply to the listener until an end or an error. Sync results take
 * readSyncReturn instead. Ports are registered with the PortBook, so the platform's destructor can
 * close the open ones and wake waiting callers before it gives up the instance.
 */
#include "app/generated_bridge/platform.h"

#include <QCoreApplication>
#include <cstring>

#include "platform/runtime/ports.h"

namespace bridge {

// Gives the count before this stream, kept per operation, so two operations number their streams
// independently.
int PortBook::nextStreamNumber(std::string_view operation) { return m_streamNumbers[std::string(operation)]++; }

void PortBook::track(const std::shared_ptr<runtime::ReceivePort> &port, std::function<void()> onClosed) {
    // The book holds ports weakly; entries whose port is gone are dropped here, so the list does
    // not grow with finished calls.
    std::erase_if(m_ports, [](const Tracked &tracked) { return tracked.port.expired(); });
    m_ports.push_back({port, std::move(onClosed)});
}

void PortBook::closeAll() {
    // Taking the list out first keeps these loops unaffected when a resumed caller tracks a new
    // port.
    std::vector<Tracked> closing = std::exchange(m_ports, {});
    for (const Tracked &tracked : closing)
        if (auto port = tracked.port.lock()) port->close();
    // Only once every port is closed: a resumed caller may open new ones.
    for (Tracked &tracked : closing)
        if (tracked.onClosed) tracked.onClosed();
}

namespace detail {

// The reply owns its port, so the port's handler and the book's callback hold the reply weakly; a
// strong pointer in the handler would form a cycle and keep both alive.
std::shared_ptr<PendingReply> PendingReply::open(PortBook &ports, std::string_view label) {
    std::shared_ptr<PendingReply> reply(new PendingReply);
    std::weak_ptr<PendingReply> weak = reply;
    reply->m_label = std::string(label);
    reply->m_port = std::make_shared<runtime::ReceivePort>(runtime::PortMode::OneShot, std::string(label),
                                                           [weak](runtime::Value message) {
                                                               if (auto self = weak.lock()) self->arrive(std::move(message));
                                                           });
    ports.track(reply->m_port, [weak] {
        if (auto self = weak.lock()) self->abandon();
    });
    return reply;
}

int64_t PendingReply::nativePort() const { return m_port->nativePort(); }

void PendingReply::arrive(runtime::Value message) {
    if (m_abandoned) return;
    // Stored before the resume because await_resume reads it. The handle is cleared before it is
    // resumed, so a waiter wakes only once.
    m_message = std::move(message);
    if (m_waiter) std::exchange(m_waiter, {}).resume();
}

void PendingReply::abandon() {
    // An answer that already arrived wins; otherwise the waiter wakes without a message and
    // await_resume returns the closed-port error.
    if (m_message || m_abandoned) return;
    m_abandoned = true;
    if (m_waiter) std::exchange(m_waiter, {}).resume();
}

Result<runtime::Value> PendingReply::Awaiter::await_resume() {
    if (reply->m_message) return std::move(*reply->m_message);
    return std::unexpected(BridgeError::plain(
        QStringLiteral("%1: the port closed before an answer").arg(QString::fromStdString(reply->m_label))));
}

namespace {

QString text(const runtime::Value &value) {
    return value.is<std::string>() ? QString::fromStdString(value.as<std::string>()) : valueText(value);
}

// For [9] the text ends in action=9 raw=[9]; a message that is no list, or an empty one, shows
// action=null.
BridgeError unsupported(const runtime::Value &message) {
    const bool hasAction = message.is<runtime::Array>() && !message.as<runtime::Array>().empty();
    return BridgeError::plain(QStringLiteral("Unsupported message, action=%1 raw=%2")
                                  .arg(hasAction ? valueText(message.as<runtime::Array>()[0]) : QStringLiteral("null"),
                                       valueText(message)));
}

constexpr int32_t kNoMessage = -1;  // a null element where a message belongs

std::optional<int32_t> invalidKind(const NativeMessage *message) {
    if (!message) return kNoMessage;
    if (message->kind < kNativeNull || message->kind > kNativeExternalTypedData) return message->kind;
    if (message->kind != kNativeArray) return std::nullopt;
    for (intptr_t i = 0; i < message->value.as_array.length; ++i)
        if (auto kind = invalidKind(message->value.as_array.values[i])) return kind;
    return std::nullopt;
}

// First element of an async reply: [0, value], [1, code, message] with optional details, or [2]
// for the end.
constexpr int64_t kSuccess = 0;
constexpr int64_t kFailure = 1;
constexpr int64_t kClosed = 2;

}  // namespace

Result<runtime::Value> readReply(runtime::Value message) {
    if (!message.is<runtime::Array>() || message.as<runtime::Array>().empty()) return std::unexpected(unsupported(message));
    runtime::Array &items = std::get<runtime::Array>(message.v);
    const runtime::Value &action = items[0];
    const std::optional<int64_t> code = action.is<int32_t>()   ? std::optional<int64_t>(action.as<int32_t>())
                                        : action.is<int64_t>() ? std::optional(action.as<int64_t>())
                                                               : std::nullopt;
    // A reply too short for its action, such as [0], falls through to the unsupported error. Items
    // are moved only on a path that returns, so the message is still whole for that text.
    if (code == kSuccess && items.size() >= 2) return std::move(items[1]);
    if (code == kFailure && items.size() >= 3)
        return std::unexpected(
            BridgeError::ffi(text(items[1]), text(items[2]), items.size() > 3 ? items[3] : runtime::Value{}));
    if (code == kClosed) return std::unexpected(BridgeError::streamClosed());
    return std::unexpected(unsupported(message));
}

// The kinds are checked before takeMessage converts the tree. ["hi", true] then gives hi, and
// ["boom", false] gives an Ffi error with code EXECUTE_SYNC and message boom.
Result<runtime::Value> readSyncReturn(const NativeMessage *result) {
    if (!result) return std::unexpected(BridgeError::plain(QStringLiteral("the entry returned no result")));
    if (auto kind = invalidKind(result))
        return std::unexpected(BridgeError::plain(QStringLiteral("Can't read invalid data type %1").arg(*kind)));
    runtime::Value value = runtime::takeMessage(*result);
    if (!value.is<runtime::Array>() || value.as<runtime::Array>().size() != 2 ||
        !value.as<runtime::Array>()[1].is<bool>())
        return std::unexpected(BridgeError::plain(QStringLiteral("a sync result is [value, ok], not %1").arg(valueText(value))));
    runtime::Array &pair = std::get<runtime::Array>(value.v);
    if (!pair[1].as<bool>()) return std::unexpected(BridgeError::ffi(QStringLiteral("EXECUTE_SYNC"), text(pair[0])));
    return std::move(pair[0]);
}

// There is no stack to carry: the details say which call failed.
BridgeError syncAbort(TaskMeta meta, const QString &why) {
    return BridgeError::ffi(QStringLiteral("EXECUTE_SYNC_ABORT"), why,
                            runtime::Value{"sync call of " + std::string(meta.debugName)});
}

QString named(TaskMeta meta, const QString &why) {
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(meta.debugName.data(), static_cast<qsizetype>(meta.debugName.size())), why);
}

StreamCore::StreamCore(TaskMeta meta, std::shared_ptr<PortBook> ports, std::function<void(int64_t)> call,
                       std::optional<BridgeError> failure)
    : m_meta(meta), m_ports(std::move(ports)), m_call(std::move(call)), m_failure(std::move(failure)) {}

StreamCore::~StreamCore() {
    if (m_port) m_port->close();
}

int64_t StreamCore::nativePort() const { return m_port ? m_port->nativePort() : 0; }

bool StreamCore::listen(Deliver onItem, std::function<void(BridgeError)> onError, std::function<void()> onDone) {
    if (m_listened) return false;
    m_listened = true;
    m_onItem = std::move(onItem);
    m_onError = std::move(onError);
    m_onDone = std::move(onDone);
    // No port is opened for a stream that failed beforehand, so its label stays empty and
    // nativePort stays 0.
    if (m_failure) {
        // Like every other event, the failure arrives from the event loop, not inside listen.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = weak_from_this()] {
                if (auto self = weak.lock(); self && !self->m_cancelled) self->finish(std::move(self->m_failure));
            },
            Qt::QueuedConnection);
        return true;
    }
    const std::string name(m_meta.debugName);
    m_label = QStringLiteral("%1_%2").arg(QString::fromStdString(name)).arg(m_ports->nextStreamNumber(name));
    m_port = std::make_shared<runtime::ReceivePort>(runtime::PortMode::Stream, m_label.toStdString(),
                                                    [weak = weak_from_this()](runtime::Value message) {
                                                        if (auto self = weak.lock()) self->handle(std::move(message));
                                                    });
    // The port must exist and be tracked before the call, since the core library may post as soon
    // as it has the number. The exchange empties m_call, so its captures are released once the
    // call returns.
    m_ports->track(m_port);
    std::exchange(m_call, {})(m_port->nativePort());
    return true;
}

void StreamCore::handle(runtime::Value message) {
    // The item callback may drop the last outside owner of this stream; this reference keeps the
    // members valid until handle returns.
    auto keep = shared_from_this();
    if (m_ended) return;
    if (m_cancelled) {
        // The listener left: drop this message and refuse the core library's next posts.
        m_ended = true;
        m_port->close();
        return;
    }
    auto value = readReply(std::move(message));
    if (value) {
        if (auto error = m_onItem(*value)) finish(std::move(error));
        return;
    }
    // The core library's closing message is a normal end: onDone runs without onError.
    if (value.error().kind == BridgeError::Kind::StreamClosed) finish(std::nullopt);
    else finish(value.error());
}

void StreamCore::finish(std::optional<BridgeError> error) {
    if (m_ended) return;
    m_ended = true;
    if (m_port) m_port->close();
    // Moved into locals because a callback may drop the stream or call back into it. An error is
    // reported before onDone.
    auto onError = std::move(m_onError);
    auto onDone = std::move(m_onDone);
    if (error && onError) onError(std::move(*error));
    if (onDone) onDone();
}

}  // namespace detail

HarbinetImplPlatform::HarbinetImplPlatform(HarbinetImplWire wire) : m_wire(std::move(wire)) {}

HarbinetImplPlatform::~HarbinetImplPlatform() {
    // Closing the ports comes before the hook, so a caller woken here still finds the instance
    // taken and cannot start a second bridge.
    m_ports->closeAll();
    if (m_onDestroy) m_onDestroy();
}

// No terminator is added. Empty input still asks for a buffer of length 0, which differs from the
// null that encodeOptString uses for an absent text.
Encoded<wire_uint_8_list *> HarbinetImplPlatform::encodeBytes(const QByteArray &bytes) {
    auto list = m_wire.newUint8List(static_cast<std::size_t>(bytes.size()));
    if (list && !bytes.isEmpty()) std::memcpy((*list)->ptr, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return list;
}

Encoded<wire_uint_8_list *> HarbinetImplPlatform::encodeString(const QString &text) { return encodeBytes(text.toUtf8()); }

Encoded<wire_uint_8_list *> HarbinetImplPlatform::encodeOptString(const std::optional<QString> &text) {
    if (!text) return nullptr;
    return encodeString(*text);
}

// Sends the UUID as 16 raw bytes, most significant first, not as text.
Encoded<wire_uint_8_list *> HarbinetImplPlatform::encodeSessionId(const SessionId &id) { return encodeBytes(id.toRfc4122()); }

Encoded<wire_StringList *> HarbinetImplPlatform::encodeStringList(const QStringList &texts) {
    auto list = m_wire.newStringList(static_cast<std::size_t>(texts.size()));
    if (!list) return list;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        auto item = encodeString(texts[i]);
        if (!item) return std::unexpected(item.error());  // the list frees the texts it holds
        (*list)->ptr[i] = item->hand();
    }
    return list;
}

Encoded<wire_int_32_list *> HarbinetImplPlatform::encodeInt32List(const QList<int32_t> &values) {
    auto list = m_wire.newInt32List(static_cast<std::size_t>(values.size()));
    // The list's length counts integers while memcpy counts bytes: 3 values copy 12 bytes.
    if (list && !values.isEmpty())
        std::memcpy((*list)->ptr, values.constData(), static_cast<std::size_t>(values.size()) * sizeof(int32_t));
    return list;
}

}  // namespace bridge

/*
 * Binds the core library for one window, then carries each JSON event of the window's stream to
 * the handlers registered under its name. init runs bindCore, whose steps build on each other: the
 * frame function, the facade, the event stream, then the device and start-up calls. An event goes
 * through handleGlobalEvent and handleWith to runHandler, and reaches the fall-back callback when
 * no handler took it. The hub may be destroyed during a wait, so its coroutines check a QPointer
 * before they touch a member again, or work on copies. Failures travel as error values and end in
 * the log.
 */
#include "app/models/native_model.h"

#include "app/models/handled_at_once.h"
#include "app/utils/json_depth.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>
#include <cstdlib>
#include <cstring>

#include "app/consts/window_identity.h"
#include "app/generated_bridge/harbinet_impl.h"
#include "platform/runtime/ports.h"

Q_LOGGING_CATEGORY(lcFfi, "app.ffi")

namespace {

constexpr qsizetype kLoggedTextLimit = 200;  // event texts come from the core: cap what is logged

// An empty path becomes an error, so that bindCore can log why the folder is missing.
std::expected<QString, QString> systemDocumentsFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) return std::unexpected(QStringLiteral("the system names no documents folder"));
    return folder;
}

// The order follows HubDeviceInfo: the computer name first, then the system ID.
HubDeviceInfo systemDeviceInfo() {
    return {QSysInfo::machineHostName(), QString::fromLatin1(QSysInfo::machineUniqueId())};
}

// A text of exactly 200 characters is shown whole; one of 250 shows its first 200 followed by
// "...", inside the quotes.
QString quoted(const QString &text) {
    return QLatin1Char('"') + (text.size() > kLoggedTextLimit ? text.left(kLoggedTextLimit) + QStringLiteral("...") : text) +
           QLatin1Char('"');
}

// Handlers may throw (a JSON member of the wrong type does); the hub treats that as an error.
// `event` lives in the frame of the hub's coroutine that awaits this one.
QCoro::Task<HandlerResult> runHandler(EventHandler handler, const nlohmann::ordered_json &event) {
    // The call and the wait both stand inside the try, so a handler that throws before it returns
    // its task is caught as well as one that throws later. An empty handler throws
    // std::bad_function_call and ends up here too.
    try {
        co_return co_await handler(event);
    } catch (const std::exception &e) {
        co_return std::unexpected(QString::fromUtf8(e.what()));
    }
}

}  // namespace

// The result is taken by value, so it lives in this coroutine's own frame and a temporary may be
// passed.
QCoro::Task<HandlerResult> handledAtOnce(HandlerResult result) { co_return result; }

// The unbound facade is built up front, so ffiBind() has something to return before init and after
// a bind that failed early.
PlatformFFI::PlatformFFI(HubHost host, QObject *parent)
    : QObject(parent), m_host(std::move(host)),
      m_unbound(bridge::unboundHarbinetImpl(QStringLiteral("the core bridge is not bound (init has not run, or failed before it bound it)"))) {}

PlatformFFI::~PlatformFFI() = default;

QCoro::Task<> PlatformFFI::init(QString appType) {
    QPointer<PlatformFFI> self(this);
    // Set before bindCore, which dereferences it and picks the window's stream name and
    // main-window steps by it.
    m_appType = appType;
    qCDebug(lcFfi).noquote() << QStringLiteral("initializing FFI %1").arg(appType);
    auto bound = co_await bindCore();
    // The hub is checked first, but the error text belongs to this frame, so logging it needs no
    // member.
    if (!self || bound) co_return;
    qCDebug(lcFfi).noquote() << QStringLiteral("initialize failed: %1").arg(bound.error());
}

// Each wait is followed by a check of `self` before m_ffiBind is used again. A step that fails
// after the facade is built leaves the facade in place, so ffiBind() then returns the real one
// although init logged a failure.
QCoro::Task<std::expected<void, QString>> PlatformFFI::bindCore() {
    QPointer<PlatformFFI> self(this);
    const QString gone = QStringLiteral("the window went away");
    const QString appType = *m_appType;

    auto frameEntry = m_host.symbols("session_get_rgba");
    if (!frameEntry) co_return std::unexpected(QStringLiteral("session_get_rgba: %1").arg(frameEntry.error()));
    // getRgba calls this entry directly and not through the facade, so its signature must match
    // the core's exported function.
    m_frameEntry = reinterpret_cast<FrameEntry>(*frameEntry);

    // A missing folder does not stop the start: m_documentsFolder stays as it was, empty on a
    // first init, and is handed to mainInit like that.
    auto folder = m_host.documentsFolder ? m_host.documentsFolder() : systemDocumentsFolder();
    if (folder) m_documentsFolder = *folder;
    else qCDebug(lcFfi).noquote() << QStringLiteral("Failed to get documents directory: %1").arg(folder.error());

    auto facade = bridge::createHarbinetImpl(m_host.symbols, m_host.post ? m_host.post : runtime::PortRegistry::postFunction());
    if (!facade) co_return std::unexpected(facade.error());
    m_ffiBind = std::move(*facade);

    if (isMain()) {
        // Not awaited; only an error the facade raised at once (no entry) stops init.
        auto server = m_ffiBind->mainStartIpcUrlServer();
        // A task that is ready has its outcome already, so this wait does not suspend. One still
        // running is passed over and its later result is not looked at.
        if (server.isReady()) {
            auto started = co_await server;
            if (!self) co_return std::unexpected(gone);
            if (!started) co_return std::unexpected(started.error().toString());
        }
    }

    // Opened ahead of the calls below, so that an event raised while they run already has a
    // listener.
    startListenEvent();

    const HubDeviceInfo device = m_host.deviceInfo ? m_host.deviceInfo() : systemDeviceInfo();
    qCDebug(lcFfi).noquote() << QStringLiteral("_appType:%1,info1-id:%2,info2-name:%3,dir:%4")
                                    .arg(appType, device.systemId, device.computerName, m_documentsFolder);

    if (thisDesktopType() == DesktopType::cm) {
        auto done = co_await m_ffiBind->cmInit();
        if (!self) co_return std::unexpected(gone);
        if (!done) co_return std::unexpected(done.error().toString());
    }
    auto done = co_await m_ffiBind->mainDeviceId(device.systemId);
    if (!self) co_return std::unexpected(gone);
    if (!done) co_return std::unexpected(done.error().toString());
    done = co_await m_ffiBind->mainDeviceName(device.computerName);
    if (!self) co_return std::unexpected(gone);
    if (!done) co_return std::unexpected(done.error().toString());
    done = co_await m_ffiBind->mainSetHomeDir();
    if (!self) co_return std::unexpected(gone);
    if (!done) co_return std::unexpected(done.error().toString());
    // Comes after the device ID, device name and home folder calls; a failure in one of those
    // returns before this call is made.
    done = co_await m_ffiBind->mainInit(m_documentsFolder);
    if (!self) co_return std::unexpected(gone);
    if (!done) co_return std::unexpected(done.error().toString());
    co_return std::expected<void, QString>();
}

void PlatformFFI::startListenEvent() {
    // Every remote window has a stream of its own, named after its window number.
    QString name = *m_appType;
    // Window 3 of type "remote" listens on "remote,3"; a main window, or a remote one without a
    // number, uses the plain type.
    if (name == QStringLiteral("remote") && thisWindowId()) name += QStringLiteral(",%1").arg(*thisWindowId());
    m_globalStream = m_ffiBind->startGlobalEventStream(name);
    // The text is moved into the coroutine's own parameter, since the task returned here is
    // dropped and the handler may outlast this callback.
    m_globalStream.listen([this](QString text) { handleGlobalEvent(std::move(text)); },
                          [](const bridge::BridgeError &error) {
                              qCWarning(lcFfi).noquote() << QStringLiteral("global event stream failed: %1").arg(error.toString());
                          });
}

// Started per item and not awaited: a later event may run while this one's handler waits.
QCoro::Task<> PlatformFFI::handleGlobalEvent(QString text) {
    QPointer<PlatformFFI> self(this);
    // What a plug-in wrote reaches this text as the core passes it on: read with the bound,
    // since every later copy or comparison of a value recurses once per level.
    const auto read = parseBoundedJson(text.toStdString());
    // Valid JSON that is no object, such as a list or a number, is dropped here too, because the
    // name is looked up as a member.
    if (!read || !read->is_object()) {
        qCDebug(lcFfi).noquote() << QStringLiteral("json.decode fail(): %1 is %2")
                                        .arg(quoted(text), read ? QStringLiteral("not a JSON object") : read.error());
        co_return;
    }
    // Refers into `read`, which stays in this frame until the last handler has ended; that is what
    // lets handlers take the event by reference.
    const nlohmann::ordered_json &event = *read;
    auto handled = co_await handleWith(event);
    if (!self) co_return;
    // A failed handler ends the event: the fall-back callback does not get it.
    if (!handled) {
        qCDebug(lcFfi).noquote() << QStringLiteral("json.decode fail(): %1").arg(handled.error());
        co_return;
    }
    // False means that the event had no text name or that its name has no handlers; just then does
    // the fall-back run.
    if (*handled || !m_eventCallback) co_return;
    // runHandler takes the callback by value, so setEventCallback may replace it during this wait.
    auto fallback = co_await runHandler(m_eventCallback, event);
    if (!self) co_return;
    if (!fallback) qCDebug(lcFfi).noquote() << QStringLiteral("json.decode fail(): %1").arg(fallback.error());
}

bool PlatformFFI::registerEventHandler(QString eventName, QString handlerName, EventHandler handler, bool replace) {
    qCDebug(lcFfi).noquote() << QStringLiteral("registerEventHandler %1 %2").arg(eventName, handlerName);
    // Creates an empty list for a new event name; handleWith treats an empty list like an unknown
    // name.
    Handlers &handlers = m_eventHandlers[eventName];
    for (auto &[name, existing] : handlers) {
        if (name != handlerName) continue;
        if (!replace) return false;
        // Assigned in place to keep the handler's position in the calling order. A dispatch
        // already under way goes on with its own copy of the old one.
        existing = std::move(handler);
        return true;
    }
    handlers.emplace_back(std::move(handlerName), std::move(handler));
    return true;
}

void PlatformFFI::unregisterEventHandler(const QString &eventName, const QString &handlerName) {
    qCDebug(lcFfi).noquote() << QStringLiteral("unregisterEventHandler %1 %2").arg(eventName, handlerName);
    const auto it = m_eventHandlers.find(eventName);
    if (it == m_eventHandlers.end()) return;
    // The event's entry stays even when its list becomes empty, and its events then go to the
    // fall-back again. A dispatch already under way may still call the removed handler from its
    // copy.
    std::erase_if(it->second, [&](const auto &entry) { return entry.first == handlerName; });
}

// Takes the event by value so that this frame keeps it alive while handleWith and the handlers
// hold references to it.
QCoro::Task<std::expected<bool, QString>> PlatformFFI::tryHandle(nlohmann::ordered_json event) {
    co_return co_await handleWith(event);
}

// `event` lives in the frame of the coroutine that awaits this one.
QCoro::Task<std::expected<bool, QString>> PlatformFFI::handleWith(const nlohmann::ordered_json &event) {
    const auto name = event.find("name");
    // An event without a text name is not an error; it counts as not handled.
    if (name == event.end() || !name->is_string()) co_return false;
    const auto it = m_eventHandlers.find(QString::fromStdString(name->get<std::string>()));
    if (it == m_eventHandlers.end() || it->second.empty()) co_return false;
    // Copies: handlers may (un)register, or the hub go, while an earlier one is awaited.
    const QString eventName = it->first;
    const Handlers handlers = it->second;
    for (const auto &[handlerName, handler] : handlers) {
        auto ran = co_await runHandler(handler, event);
        // The first error ends the loop, so the order of registration decides which handlers still
        // run. The loop uses locals alone and therefore needs no check that the hub is alive.
        if (!ran) co_return std::unexpected(QStringLiteral("handler %1 of %2: %3").arg(handlerName, eventName, ran.error()));
    }
    co_return true;
}

// `size` sets the length of the view and is not compared with the frame, as the core's function
// returns a bare pointer. The caller has to pass the frame's byte count, which getRgbaSize asks
// the core for.
std::optional<std::span<const uint8_t>> PlatformFFI::getRgba(bridge::SessionId sessionId, int display, std::size_t size) {
    if (!m_frameEntry) return std::nullopt;
    const QByteArray id = sessionId.toString(QUuid::WithoutBraces).toUtf8();
    // Allocated with the system allocator for the core library's C side, freed right after.
    std::unique_ptr<char, decltype(&std::free)> text(static_cast<char *>(std::malloc(static_cast<std::size_t>(id.size()) + 1)),
                                                     &std::free);
    if (!text) return std::nullopt;
    // The ID without braces has 36 characters; the extra byte copies the terminating zero that
    // QByteArray keeps, 37 bytes in all.
    std::memcpy(text.get(), id.constData(), static_cast<std::size_t>(id.size()) + 1);
    const uint8_t *frame = m_frameEntry(text.get(), static_cast<int32_t>(display));
    text.reset();
    if (!frame) return std::nullopt;
    return std::span<const uint8_t>(frame, size);
}

// Goes through ffiBind(), so before init it gives an error, where getRgba gives no value.
bridge::Result<uint64_t> PlatformFFI::getRgbaSize(bridge::SessionId sessionId, uint64_t display) {
    return ffiBind().sessionGetRgbaSize(sessionId, display);
}

bridge::Result<void> PlatformFFI::nextRgba(bridge::SessionId sessionId, uint64_t display) {
    return ffiBind().sessionNextRgba(sessionId, display);
}

bridge::Result<void> PlatformFFI::registerGpuTexture(bridge::SessionId sessionId, uint64_t display, uint64_t ptr) {
    return ffiBind().sessionRegisterGpuTexture(sessionId, display, ptr);
}

bridge::Result<void> PlatformFFI::registerPixelbufferTexture(bridge::SessionId sessionId, uint64_t display, uint64_t ptr) {
    return ffiBind().sessionRegisterPixelbufferTexture(sessionId, display, ptr);
}

bridge::Result<QString> PlatformFFI::translate(const QString &name) { return ffiBind().translate(name); }

QCoro::Task<QString> PlatformFFI::getVersion() { co_return QCoreApplication::applicationVersion(); }

QCoro::Task<bool> PlatformFFI::invokeMethod(QString, QVariant) { co_return false; }

// The window's event hub: binds the core library for the window, dispatches the JSON
// events of the window's global stream by name to registered handlers (or to one
// fall-back callback), reads frames in place and offers translation. One per window,
// reached through platformFFI(); UI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>
#include <span>
#include <utility>
#include <vector>

#include "app/generated_bridge/bridge_generated.h"
#include "app/generated_bridge/wire.h"
#include "platform/runtime/native_message.h"

struct HubDeviceInfo {
    QString computerName;
    QString systemId;  // the system GUID; empty when the host gives none
};

// What the hub asks of the host application. Which window it runs in (its number and
// kind) comes from the window identity that start-up sets before it calls init.
struct HubHost {
    bridge::SymbolLookup symbols = bridge::processSymbols();
    NativePostFn post = nullptr;  // null: the UI runtime's own post function
    std::function<std::expected<QString, QString>()> documentsFolder;  // null: the system's
    std::function<HubDeviceInfo()> deviceInfo;                          // null: the system's
};

// A global event's handler; an error (or an exception) stops the event's later handlers.
using HandlerResult = std::expected<void, QString>;
// The event is the hub's, held until every handler of it has ended; a handler that keeps
// a part of it past its own end copies that part.
using EventHandler = std::function<QCoro::Task<HandlerResult>(const nlohmann::ordered_json &event)>;

class PlatformFFI : public QObject {
    Q_OBJECT
public:
    explicit PlatformFFI(HubHost host = {}, QObject *parent = nullptr);
    ~PlatformFFI() override;

    void setHost(HubHost host) { m_host = std::move(host); }

    // Binds the core library for the window and opens its global stream, in a fixed
    // order; a failing step ends it with the log line "initialize failed: ". Never fails.
    QCoro::Task<> init(QString appType);

    // The window's facade. Before init has built it, or when init failed before it
    // could, every call fails with an error naming its operation.
    bridge::HarbinetImpl &ffiBind() { return m_ffiBind ? *m_ffiBind : *m_unbound; }
    std::optional<QString> appType() const { return m_appType; }
    bool isMain() const { return m_appType == QStringLiteral("main"); }
    QString documentsFolder() const { return m_documentsFolder; }
    QString homeFolder() const { return m_homeFolder; }

    // False when the handler name is taken for that event and replace is false: the
    // first handler stays. A replaced handler keeps its place in the order.
    bool registerEventHandler(QString eventName, QString handlerName, EventHandler handler, bool replace = false);
    void unregisterEventHandler(const QString &eventName, const QString &handlerName);
    // True when the event's name has handlers and all of them ran, one after another.
    QCoro::Task<std::expected<bool, QString>> tryHandle(nlohmann::ordered_json event);
    // Receives every global event no handler took.
    void setEventCallback(EventHandler callback) { m_eventCallback = std::move(callback); }

    // A view of `size` bytes over the display's current frame in the core library's
    // memory, valid until nextRgba for that session and display; none when there is none.
    std::optional<std::span<const uint8_t>> getRgba(bridge::SessionId sessionId, int display, std::size_t size);
    bridge::Result<uint64_t> getRgbaSize(bridge::SessionId sessionId, uint64_t display);
    bridge::Result<void> nextRgba(bridge::SessionId sessionId, uint64_t display);
    // ptr 0 withdraws the display's texture.
    bridge::Result<void> registerGpuTexture(bridge::SessionId sessionId, uint64_t display, uint64_t ptr);
    bridge::Result<void> registerPixelbufferTexture(bridge::SessionId sessionId, uint64_t display, uint64_t ptr);
    // Through the core library, always in Korean; whatever it answers, even the name itself.
    bridge::Result<QString> translate(const QString &name);
    QCoro::Task<QString> getVersion();
    // No platform methods exist on this platform: always false.
    QCoro::Task<bool> invokeMethod(QString method, QVariant arguments = {});

private:
    QCoro::Task<std::expected<bool, QString>> handleWith(const nlohmann::ordered_json &event);
    using FrameEntry = const uint8_t *(*)(const char *sessionId, int32_t display);
    using Handlers = std::vector<std::pair<QString, EventHandler>>;

    QCoro::Task<std::expected<void, QString>> bindCore();
    void startListenEvent();
    QCoro::Task<> handleGlobalEvent(QString text);

    HubHost m_host;
    QString m_documentsFolder;
    QString m_homeFolder;  // stays empty on this platform
    std::map<QString, Handlers> m_eventHandlers;
    std::unique_ptr<bridge::HarbinetImpl> m_ffiBind;
    std::unique_ptr<bridge::HarbinetImpl> m_unbound;
    std::optional<QString> m_appType;
    EventHandler m_eventCallback;
    FrameEntry m_frameEntry = nullptr;
    bridge::BridgeStream<QString> m_globalStream;
};

// Written by hand in the generator's form; see bridge_generated.h.
#include "app/generated_bridge/bridge_generated.h"

#include "app/generated_bridge/decoders.h"
#include "app/generated_bridge/platform.h"

namespace bridge {

namespace {

// Each call is described by its name and the names of its arguments, in the order in which the
// method below passes the values. Renaming, adding or reordering an argument means changing both
// places. A call without arguments has an empty list.
constexpr TaskMeta kCmInit{"cm_init", {}};
constexpr std::string_view kMainDeviceIdArgs[] = {"id"};
constexpr TaskMeta kMainDeviceId{"main_device_id", kMainDeviceIdArgs};
constexpr std::string_view kMainDeviceNameArgs[] = {"name"};
constexpr TaskMeta kMainDeviceName{"main_device_name", kMainDeviceNameArgs};
constexpr std::string_view kMainInitArgs[] = {"appDir", "customClientConfig"};
constexpr TaskMeta kMainInit{"main_init", kMainInitArgs};
constexpr std::string_view kMainSetHomeDirArgs[] = {"home"};
constexpr TaskMeta kMainSetHomeDir{"main_set_home_dir", kMainSetHomeDirArgs};
constexpr TaskMeta kMainStartIpcUrlServer{"main_start_ipc_url_server", {}};
// Shared by two calls that take the same arguments, so a change here affects both.
constexpr std::string_view kSessionDisplayArgs[] = {"sessionId", "display"};
constexpr TaskMeta kSessionGetRgbaSize{"session_get_rgba_size", kSessionDisplayArgs};
constexpr TaskMeta kSessionNextRgba{"session_next_rgba", kSessionDisplayArgs};
// Used by both texture calls, whose methods must keep passing session, display and pointer in this
// order.
constexpr std::string_view kSessionTextureArgs[] = {"sessionId", "display", "ptr"};
constexpr TaskMeta kSessionRegisterGpuTexture{"session_register_gpu_texture", kSessionTextureArgs};
constexpr TaskMeta kSessionRegisterPixelbufferTexture{"session_register_pixelbuffer_texture", kSessionTextureArgs};
constexpr std::string_view kSessionStartArgs[] = {"sessionId", "id"};
constexpr TaskMeta kSessionStart{"session_start", kSessionStartArgs};
constexpr std::string_view kStartGlobalEventStreamArgs[] = {"appType"};
constexpr TaskMeta kStartGlobalEventStream{"start_global_event_stream", kStartGlobalEventStreamArgs};
constexpr std::string_view kTranslateArgs[] = {"name", "locale"};
constexpr TaskMeta kTranslate{"translate", kTranslateArgs};

}  // namespace

// Takes over the platform, which must not be null: every method goes through it without a check.
HarbinetImplImpl::HarbinetImplImpl(std::unique_ptr<HarbinetImplPlatform> platform) : m_platform(std::move(platform)) {}

// Defined here, where the platform's type is complete, because destroying the unique_ptr needs the
// full type.
HarbinetImplImpl::~HarbinetImplImpl() = default;

// Not a coroutine itself: it hands back the task that executeNormal returns, and the caller awaits
// that. decodeUnit stands for a reply without a value, so the Result tells only success or
// failure.
QCoro::Task<Result<void>> HarbinetImplImpl::cmInit() { return m_platform->executeNormal(kCmInit, &decodeUnit); }

// The pattern of the calls with arguments: strings are encoded by the platform before the call
// starts, then moved into it, so arg0 must not be used afterwards.
QCoro::Task<Result<void>> HarbinetImplImpl::mainDeviceId(QString id) {
    auto arg0 = m_platform->encodeString(id);
    return m_platform->executeNormal(kMainDeviceId, &decodeUnit, std::move(arg0));
}

QCoro::Task<Result<void>> HarbinetImplImpl::mainDeviceName(QString name) {
    auto arg0 = m_platform->encodeString(name);
    return m_platform->executeNormal(kMainDeviceName, &decodeUnit, std::move(arg0));
}

// Both arguments are strings, so swapping them would still compile; the order has to follow
// kMainInitArgs.
QCoro::Task<Result<void>> HarbinetImplImpl::mainInit(QString appDir, QString customClientConfig) {
    auto arg0 = m_platform->encodeString(appDir);
    auto arg1 = m_platform->encodeString(customClientConfig);
    return m_platform->executeNormal(kMainInit, &decodeUnit, std::move(arg0), std::move(arg1));
}

QCoro::Task<Result<void>> HarbinetImplImpl::mainSetHomeDir(QString home) {
    auto arg0 = m_platform->encodeString(home);
    return m_platform->executeNormal(kMainSetHomeDir, &decodeUnit, std::move(arg0));
}

QCoro::Task<Result<void>> HarbinetImplImpl::mainStartIpcUrlServer() {
    return m_platform->executeNormal(kMainStartIpcUrlServer, &decodeUnit);
}

// Runs synchronously: the size or the error is there when the call returns, with nothing to await.
// The session id needs encoding, while the display number is passed as it is.
Result<uint64_t> HarbinetImplImpl::sessionGetRgbaSize(SessionId sessionId, uint64_t display) {
    auto arg0 = m_platform->encodeSessionId(sessionId);
    return m_platform->executeSync(kSessionGetRgbaSize, &decodeUsize, std::move(arg0), display);
}

Result<void> HarbinetImplImpl::sessionNextRgba(SessionId sessionId, uint64_t display) {
    auto arg0 = m_platform->encodeSessionId(sessionId);
    return m_platform->executeSync(kSessionNextRgba, &decodeUnit, std::move(arg0), display);
}

// The pointer travels as a plain 64-bit number. Nothing here dereferences it or keeps what it
// points to alive, so that remains the caller's task.
Result<void> HarbinetImplImpl::sessionRegisterGpuTexture(SessionId sessionId, uint64_t display, uint64_t ptr) {
    auto arg0 = m_platform->encodeSessionId(sessionId);
    return m_platform->executeSync(kSessionRegisterGpuTexture, &decodeUnit, std::move(arg0), display, ptr);
}

Result<void> HarbinetImplImpl::sessionRegisterPixelbufferTexture(SessionId sessionId, uint64_t display, uint64_t ptr) {
    auto arg0 = m_platform->encodeSessionId(sessionId);
    return m_platform->executeSync(kSessionRegisterPixelbufferTexture, &decodeUnit, std::move(arg0), display, ptr);
}

// Returns a stream instead of a single reply, with decodeEventToUI as the decoder for what
// arrives. There is no Result around the stream, so a caller cannot check for a failed start the
// way it does with the other calls.
BridgeStream<EventToUI> HarbinetImplImpl::sessionStart(SessionId sessionId, QString id) {
    auto arg0 = m_platform->encodeSessionId(sessionId);
    auto arg1 = m_platform->encodeString(id);
    return m_platform->executeStream(kSessionStart, &decodeEventToUI, std::move(arg0), std::move(arg1));
}

// Also a stream, but of plain strings: turning their content into something more is left to the
// receiver.
BridgeStream<QString> HarbinetImplImpl::startGlobalEventStream(QString appType) {
    auto arg0 = m_platform->encodeString(appType);
    return m_platform->executeStream(kStartGlobalEventStream, &decodeString, std::move(arg0));
}

// Synchronous, so the text can be used directly where it is needed, without a coroutine. The name
// goes first and the locale second; both are strings, so the compiler would not notice a swap.
Result<QString> HarbinetImplImpl::translate(QString name, QString locale) {
    auto arg0 = m_platform->encodeString(name);
    auto arg1 = m_platform->encodeString(locale);
    return m_platform->executeSync(kTranslate, &decodeString, std::move(arg0), std::move(arg1));
}

}  // namespace bridge

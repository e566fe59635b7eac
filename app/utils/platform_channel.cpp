/*
 * Carries calls between this window process and the host program, as JSON text over the host's
 * table of C functions. Outgoing calls start in `HostBinding`, which turns the arguments into
 * text; `HostCall` suspends the coroutine until the host answers, and small helper coroutines
 * check the parsed answer and give it a C++ type. Incoming calls and events reach
 * `DesktopMultiWindow` through two static handlers, and each call is answered under its own call
 * id. Host failures and malformed answers travel as the error side of `HostResult`. When no usable
 * table was found, outgoing calls end with an error and no handlers are registered.
 */
#include "app/utils/platform_channel.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QTimer>
#include <coroutine>
#include <dlfcn.h>
#include <string>

namespace {

Q_LOGGING_CATEGORY(lcHost, "app.host")

using Json = nlohmann::ordered_json;

// The host calls App's handlers through bare C pointers: an exception must end at
// them. Returns false when `body` threw (it is logged).
template <class Body> bool atHostBoundary(const char *what, Body body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception &e) {
        qCCritical(lcHost) << what << "failed:" << e.what();
    } catch (...) {
        qCCritical(lcHost) << what << "failed: an unknown exception";
    }
    // Whatever `body` did before it threw stays done, so a caller that owes the host a reply has
    // to track that itself, as `onCall` does with `replying`.
    return false;
}

// Starts one call of the host's table when awaited and resumes the awaiting coroutine
// when the host answers; the host answers later, never inside the call.
class HostCall {
public:
    using Start = std::function<void(harbinet_host_done, void *)>;

    explicit HostCall(Start start) : m_start(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        // Stored before the call starts, because `done` resumes through it.
        m_waiter = waiter;
        if (m_start) return m_start(&HostCall::done, this);
        // Without a host the failure still arrives from the event loop, so the awaiting code sees
        // the same order of events as with a real answer and is never resumed while it is still
        // suspending.
        QTimer::singleShot(0, [this] { done(this, 0, "no host program in this process"); });
    }
    HostResult<HostJson> await_resume() {
        if (!m_ok) return std::unexpected(m_text);
        // On success the text must be JSON: `true` becomes a JSON bool, while a bare word such as
        // `abc` is discarded by the parser and becomes the error below.
        Json value = parseBoundedJsonOrDiscarded<Json>(m_text.toStdString());
        if (value.is_discarded()) return std::unexpected(QStringLiteral("the host's answer is not JSON"));
        return HostJson{std::move(value)};
    }

private:
    static void done(void *context, int ok, const char *text) noexcept {
        auto *self = static_cast<HostCall *>(context);
        atHostBoundary("a host answer", [&] {
            self->m_ok = ok != 0;
            self->m_text = QString::fromUtf8(text ? text : "");
            // Must stay the last step: this object lives in the frame of the waiting coroutine,
            // which may run to its end inside `resume()` and take the object with it.
            self->m_waiter.resume();
        });
    }

    // Also owns the argument strings captured by the `HostBinding` methods, so the `c_str()`
    // pointers given to the host stay valid until the answer has been taken.
    Start m_start;
    std::coroutine_handle<> m_waiter;
    bool m_ok = false;
    // The JSON answer when `m_ok` is set, otherwise the error message.
    QString m_text;
};

// Text that is not valid UTF-8 would make a plain `dump()` throw; with `replace` the bad bytes
// become replacement characters and the call still goes out.
std::string text(const Json &json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Values only: the caller's objects may be gone when this resumes.
QCoro::Task<HostResult<HostJson>> call(HostCall::Start start) { co_return co_await HostCall(std::move(start)); }

// An empty start is the sign for `HostCall` that there is no host, so the lambdas may use `api`
// without checking it.
HostCall::Start startIf(const HarbinetHostApi *api, HostCall::Start start) { return api ? std::move(start) : nullptr; }

// Drops the value of a successful answer: only whether the host reported success matters to these
// callers.
QCoro::Task<HostResult<void>> acted(QCoro::Task<HostResult<HostJson>> task) {
    const HostResult<HostJson> reply = co_await std::move(task);
    if (!reply) co_return std::unexpected(reply.error());
    co_return HostResult<void>();
}

// A null or numeric answer is an error, not false, so the caller can tell "no" from "not
// answered". `what` is taken by value because it is read after the suspension.
QCoro::Task<HostResult<bool>> answeredBool(QCoro::Task<HostResult<HostJson>> task, QString what) {
    const HostResult<HostJson> reply = co_await std::move(task);
    if (!reply) co_return std::unexpected(reply.error());
    if (!reply->value.is_boolean()) co_return std::unexpected(what + QStringLiteral(": the host's answer is not a bool"));
    co_return reply->value.get<bool>();
}

QCoro::Task<HostResult<qint64>> createdId(QCoro::Task<HostResult<HostJson>> task) {
    const HostResult<HostJson> reply = co_await std::move(task);
    if (!reply) co_return std::unexpected(reply.error());
    // Ids start at 1. An answer of 7 passes; 0, -1, null and 7.0 are refused, the last because
    // JSON keeps it as a floating-point number.
    if (!reply->value.is_number_integer() || reply->value.get<qint64>() <= 0)
        co_return std::unexpected(QStringLiteral("the host gave no window id"));
    co_return reply->value.get<qint64>();
}

QCoro::Task<HostResult<QList<qint64>>> windowIds(QCoro::Task<HostResult<HostJson>> task) {
    const HostResult<HostJson> reply = co_await std::move(task);
    if (!reply) co_return std::unexpected(reply.error());
    if (!reply->value.is_array()) co_return std::unexpected(QStringLiteral("the host's window ids are not a list"));
    QList<qint64> ids;
    for (const Json &id : reply->value) {
        // One bad entry fails the whole answer, so no caller works with a partial list. An empty
        // array is a valid answer and gives an empty list.
        if (!id.is_number_integer()) co_return std::unexpected(QStringLiteral("the host's window ids are not numbers"));
        ids.append(id.get<qint64>());
    }
    co_return ids;
}

QCoro::Task<HostResult<QRectF>> frameOf(QCoro::Task<HostResult<HostJson>> task) {
    const HostResult<HostJson> reply = co_await std::move(task);
    if (!reply) co_return std::unexpected(reply.error());
    const char *keys[] = {"left", "top", "width", "height"};
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const Json &frame = reply->value;
        // The checks run in this order because `contains` must come before `[]`: reading a missing
        // key of a const JSON object is undefined.
        if (!frame.is_object() || !frame.contains(keys[i]) || !frame[keys[i]].is_number())
            co_return std::unexpected(QStringLiteral("the host's frame is not {left, top, width, height}"));
        v[i] = frame[keys[i]].get<double>();
    }
    // The third and fourth values are a size, not a corner: left 10, top 20, width 1280, height
    // 720 gives a right edge of 1290 and a bottom edge of 740.
    co_return QRectF(v[0], v[1], v[2], v[3]);
}

// Answers a call to this window with what the handler gives, even when the window's
// objects are gone by then: the caller is waiting.
QCoro::Task<> replyWhenDone(const HarbinetHostApi *api, uint64_t callId, QCoro::Task<HostResult<HostJson>> handling) {
    // Only the parameters, held in this coroutine's own frame, are used after this wait, so the
    // reply needs nothing from `DesktopMultiWindow`.
    const HostResult<HostJson> reply = co_await std::move(handling);
    if (reply) api->reply_window_method(callId, 1, text(reply->value).c_str());
    else api->reply_window_method(callId, 0, reply.error().toUtf8().constData());
}

}  // namespace

HostBinding HostBinding::fromProcess() {
    using Find = const HarbinetHostApi *(*)();
    // Looks the function up among the symbols already loaded in the process, so this code starts
    // without the host too; `find` is then null.
    const auto find = reinterpret_cast<Find>(dlsym(RTLD_DEFAULT, "harbinet_host_api"));
    const HarbinetHostApi *api = find ? find() : nullptr;
    if (!api) qCWarning(lcHost) << "no host program in this process: windows and host methods will fail";
    // The version must match exactly, since another layout of the table could put different
    // functions behind the same members. A mismatch is treated like a missing host.
    if (api && api->version != HARBINET_HOST_API_VERSION) {
        qCWarning(lcHost) << "the host's table is version" << api->version << "not" << HARBINET_HOST_API_VERSION;
        api = nullptr;
    }
    return HostBinding(api);
}

QCoro::Task<HostResult<HostJson>> HostBinding::createWindow(QString argument) const {
    // The lambda gets a copy of the table pointer instead of `this`, so a pending call does not
    // depend on this `HostBinding` staying alive.
    const HarbinetHostApi *api = m_api;
    return call(startIf(api, [api, argument = argument.toStdString()](harbinet_host_done done, void *context) {
        api->create_window(argument.c_str(), done, context);
    }));
}

QCoro::Task<HostResult<HostJson>> HostBinding::invokeWindowMethod(qint64 windowId, QString method, Json argument) const {
    const HarbinetHostApi *api = m_api;
    // Method and argument are converted to owned strings here, before the call starts; the
    // caller's objects are not needed afterwards.
    return call(startIf(api, [api, windowId, method = method.toStdString(), argument = text(argument)](
                                 harbinet_host_done done, void *context) {
        api->invoke_window_method(windowId, method.c_str(), argument.c_str(), done, context);
    }));
}

QCoro::Task<HostResult<HostJson>> HostBinding::controlWindow(qint64 windowId, QString command, Json argument) const {
    const HarbinetHostApi *api = m_api;
    return call(startIf(api, [api, windowId, command = command.toStdString(), argument = text(argument)](
                                 harbinet_host_done done, void *context) {
        api->control_window(windowId, command.c_str(), argument.c_str(), done, context);
    }));
}

QCoro::Task<HostResult<HostJson>> HostBinding::invokeHostMethod(QString channel, QString method, Json argument) const {
    const HarbinetHostApi *api = m_api;
    return call(startIf(api, [api, channel = channel.toStdString(), method = method.toStdString(),
                              argument = text(argument)](harbinet_host_done done, void *context) {
        api->invoke_host_method(channel.c_str(), method.c_str(), argument.c_str(), done, context);
    }));
}

HostResult<QString> HostBinding::deviceInfo(DeviceInfo what) const {
    const char *key = "";
    switch (what) {
    case DeviceInfo::ComputerName: key = "computer_name"; break;
    case DeviceInfo::SystemId: key = "system_id"; break;
    case DeviceInfo::DocumentsDir: key = "documents_dir"; break;
    case DeviceInfo::Version: key = "version"; break;
    }
    if (!m_api) return std::unexpected(QStringLiteral("no host program in this process"));
    // Answered at once, unlike the other host calls, so it can be used outside a coroutine. A null
    // answer becomes an error naming the key, such as "the host gives no version".
    const char *value = m_api->device_info(key);
    if (!value) return std::unexpected(QStringLiteral("the host gives no %1").arg(QString::fromLatin1(key)));
    return QString::fromUtf8(value);
}

QCoro::Task<HostResult<void>> WindowController::act(const char *command, Json argument) const {
    return acted(m_host.controlWindow(m_windowId, QString::fromLatin1(command), std::move(argument)));
}

QCoro::Task<HostResult<bool>> WindowController::ask(const char *command) const {
    return answeredBool(m_host.controlWindow(m_windowId, QString::fromLatin1(command), nullptr), QString::fromLatin1(command));
}

QCoro::Task<HostResult<void>> WindowController::setPreventClose(bool prevent) const {
    // A braced list of name and value pairs becomes a JSON object, so `true` is sent as
    // `{"prevent":true}`.
    return act("set_prevent_close", {{"prevent", prevent}});
}

QCoro::Task<HostResult<void>> WindowController::setFrame(QRectF frame) const {
    return act("set_frame", {{"left", frame.left()}, {"top", frame.top()}, {"width", frame.width()}, {"height", frame.height()}});
}

QCoro::Task<HostResult<void>> WindowController::setTitle(QString title) const {
    return act("set_title", {{"title", title.toStdString()}});
}

QCoro::Task<HostResult<void>> WindowController::setAlwaysOnTop(bool on) const { return act("set_always_on_top", {{"on", on}}); }

QCoro::Task<HostResult<void>> WindowController::setFullscreen(bool on) const { return act("set_full_screen", {{"on", on}}); }

QCoro::Task<HostResult<QRectF>> WindowController::getFrame() const {
    return frameOf(m_host.controlWindow(m_windowId, QStringLiteral("get_frame"), nullptr));
}

DesktopMultiWindow::DesktopMultiWindow(HostBinding host, QObject *parent) : QObject(parent), m_host(host) {
    if (!m_host.isBound()) return;
    // The host keeps `this` as a bare pointer, which is why the destructor has to unregister both
    // handlers.
    m_host.api()->set_window_method_handler(&DesktopMultiWindow::onCall, this);
    m_host.api()->set_window_event_handler(&DesktopMultiWindow::onEvent, this);
}

DesktopMultiWindow::~DesktopMultiWindow() {
    if (!m_host.isBound()) return;
    m_host.api()->set_window_method_handler(nullptr, nullptr);
    m_host.api()->set_window_event_handler(nullptr, nullptr);
}

QCoro::Task<HostResult<qint64>> DesktopMultiWindow::createWindow(QString argument) const {
    return createdId(m_host.createWindow(std::move(argument)));
}

QCoro::Task<HostResult<QList<qint64>>> DesktopMultiWindow::getAllSubWindowIds() const {
    // The 0 stands where a window id goes and cannot clash with a created window, as `createdId`
    // refuses ids below 1.
    return windowIds(m_host.controlWindow(0, QStringLiteral("sub_window_ids"), nullptr));
}

void DesktopMultiWindow::onCall(void *context, uint64_t callId, int64_t from, const char *method, const char *argumentJson) noexcept {
    auto *self = static_cast<DesktopMultiWindow *>(context);
    const HarbinetHostApi *api = self->m_host.api();
    bool replying = false;
    const bool handled = atHostBoundary("a window method call", [&] {
        // Calls can arrive between construction and the setting of a handler; they succeed with
        // null, so the caller is not left waiting.
        if (!self->m_handler) return api->reply_window_method(callId, 1, "null");
        // A missing argument is read as JSON null, not as a malformed one.
        Json argument = parseBoundedJsonOrDiscarded<Json>(argumentJson ? argumentJson : "null");
        if (argument.is_discarded()) return api->reply_window_method(callId, 0, "the argument is not JSON");
        QCoro::Task<HostResult<HostJson>> handling = self->m_handler({from, QString::fromUtf8(method), std::move(argument)});
        // Set before `replyWhenDone` starts, because that may already reply before it returns; an
        // exception after this point must not lead to a second reply below.
        replying = true;  // from here on the reply is replyWhenDone's
        replyWhenDone(api, callId, std::move(handling));
    });
    // The caller waits for exactly one reply, also when the handler could not start.
    if (!handled && !replying) api->reply_window_method(callId, 0, "the window could not handle the call");
}

void DesktopMultiWindow::onEvent(void *context, const char *event) noexcept {
    // Directly connected slots run inside this `emit`, so an exception from one of them is also
    // caught here and does not reach the host.
    atHostBoundary("a window event", [&] { emit static_cast<DesktopMultiWindow *>(context)->windowEvent(QString::fromUtf8(event)); });
}

HarbinetPlatformChannel &HarbinetPlatformChannel::windowUtil() {
    // The host is looked up on the first use only, and the outcome, including "no host", holds for
    // the rest of the process.
    static HarbinetPlatformChannel instance(HostBinding::fromProcess());  // _windowUtil: one per window process
    return instance;
}

QCoro::Task<> HarbinetPlatformChannel::changeSystemWindowTheme(SystemWindowTheme theme) const {
    // Built before the first co_await: GCC 12 cannot keep a braced list across one.
    Json argument = Json::object();
    argument["themeName"] = theme == SystemWindowTheme::dark ? "dark" : "light";
    const HostResult<HostJson> reply = co_await m_hostMethodChannel.invokeMethod(QStringLiteral("setWindowTheme"), std::move(argument));
    // The caller gets no result, so the log is the only trace of a failure.
    if (!reply) qCWarning(lcHost) << "setWindowTheme failed:" << reply.error();
}

QCoro::Task<bool> HarbinetPlatformChannel::bumpMouse(int dx, int dy) const {
    Json argument = Json::object();
    argument["dx"] = dx;
    argument["dy"] = dy;
    const HostResult<HostJson> reply = co_await m_hostMethodChannel.invokeMethod(QStringLiteral("bumpMouse"), std::move(argument));
    // False covers three cases: the call failed, the answer was not a bool, or the host said
    // false. The order matters, as `reply->value` may only be read on success.
    co_return reply && reply->value.is_boolean() && reply->value.get<bool>();
}

QCoro::Task<> HarbinetPlatformChannel::terminate() const {
    const HostResult<HostJson> reply = co_await m_hostMethodChannel.invokeMethod(QStringLiteral("terminate"));
    if (!reply) qCWarning(lcHost) << "terminate failed:" << reply.error();
}

QCoro::Task<HostResult<HostJson>> HarbinetPlatformChannel::callMainWindow(QString method, Json argument) const {
    // The real method and argument travel wrapped inside one host method: `{"method": ...,
    // "argument": ...}`. The result is the host's answer to `callMainWindow`, passed on unchecked.
    Json call = Json::object();
    call["method"] = method.toStdString();
    call["argument"] = std::move(argument);
    return m_hostMethodChannel.invokeMethod(QStringLiteral("callMainWindow"), std::move(call));
}

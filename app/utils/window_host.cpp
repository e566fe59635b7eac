/*
 * Turns the host's untyped window commands into calls with typed results. Each awaits
 * WindowHost::control, passes a host error on unchanged and otherwise reduces the JSON reply to
 * nothing, a bool or a frame. The host pointer is used unchecked, so it must not be null.
 */
#include "app/utils/window_host.h"

namespace {

using Json = nlohmann::ordered_json;

// Built outside the coroutines: GCC 12 cannot brace-initialise JSON inside one.
Json frameJson(QRectF frame) {
    return {{"left", frame.x()}, {"top", frame.y()}, {"width", frame.width()}, {"height", frame.height()}};
}

// Gives 0 for a member that is missing or not a number: the answer {"left":10} becomes QRectF(10,
// 0, 0, 0) in windowFrame.
double number(const Json &value, const char *key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_number() ? it->get<double>() : 0;
}

}  // namespace

Json jsonMember(const char *key, Json value) {
    Json object = Json::object();
    object[key] = std::move(value);
    return object;
}

QCoro::Task<HostResult<void>> windowAct(WindowHost *host, qint64 windowId, QString command, Json argument) {
    HostResult<HostJson> reply = co_await host->control(windowId, command, std::move(argument));
    if (!reply) co_return std::unexpected(reply.error());
    // Whatever value a successful reply carries is dropped.
    co_return HostResult<void>();
}

QCoro::Task<HostResult<bool>> windowAsk(WindowHost *host, qint64 windowId, QString command) {
    HostResult<HostJson> reply = co_await host->control(windowId, command, nullptr);
    if (!reply) co_return std::unexpected(reply.error());
    // Checked first because get<bool>() throws on other JSON types; an answer of 1 or null ends as
    // an error that names the command.
    if (!reply->value.is_boolean()) co_return std::unexpected(command + QStringLiteral(": the host's answer is not a bool"));
    co_return reply->value.get<bool>();
}

QCoro::Task<HostResult<void>> windowSetFrame(WindowHost *host, qint64 windowId, QRectF frame) {
    co_return co_await windowAct(host, windowId, QStringLiteral("set_frame"),
                                 frameJson(frame));
}

QCoro::Task<HostResult<QRectF>> windowFrame(WindowHost *host, qint64 windowId) {
    HostResult<HostJson> reply = co_await host->control(windowId, QStringLiteral("get_frame"), nullptr);
    if (!reply) co_return std::unexpected(reply.error());
    if (!reply->value.is_object()) co_return std::unexpected(QStringLiteral("get_frame: the host's answer is not a frame"));
    const Json &f = reply->value;
    co_return QRectF(number(f, "left"), number(f, "top"), number(f, "width"), number(f, "height"));
}

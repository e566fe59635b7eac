/*
 * Builds the result window's widget tree and wires it to window messages in both directions. An
 * action of the view runs through sendCommand to the owner window and comes back as a reply or an
 * error text; a payload sent to this window goes through answerCall into the view. Both paths meet
 * in the view's payload, which names the peer and the owner that the next command addresses.
 */
#include "app/startup/log_analysis_startup.h"

#include "app/desktop/views/log_analysis_result_window.h"
#include "app/desktop/views/remote_log_analysis.h"
#include "app/utils/json_depth.h"
#include "app/utils/window_host.h"

#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {

using Json = nlohmann::ordered_json;

const QSize kLogAnalysisSize{600, 680};
const QString kApplicationTitle = QStringLiteral("Velto · 로그 분석 결과");

// What the window's calls need, living as long as its root.
struct ResultWindowParts : QObject {
    ResultWindowParts(HostBinding host, UiTimers *given, QObject *parent)
        : QObject(parent), windows(host, this), hostWindows(windows, host),
          ownTimers(given ? nullptr : std::make_unique<QtUiTimers>()), timers(given ? *given : *ownTimers) {}
    // The order of these members matters: hostWindows is built from windows, and timers refers to
    // *ownTimers when no timers were given, so ownTimers must be constructed before it.
    DesktopMultiWindow windows;
    HostWindows hostWindows;
    std::unique_ptr<UiTimers> ownTimers;
    UiTimers &timers;
};

QCoro::Task<std::expected<LogAnalysisReply, QString>> sendCommand(WindowHost *host, UiTimers *timers, QPointer<LogAnalysisResultContent> content,
                                                      QString action, std::optional<int> profileId) {
    if (!content) co_return std::unexpected(QStringLiteral("the window closed"));
    // The command and the owner's ID are taken from this reference before the wait; the view may
    // be gone after it.
    const Json &payload = content->payload();
    Json command = Json::object();
    command["peerId"] = payload.contains("peerId") ? payload["peerId"] : Json("");
    command["action"] = action.toStdString();
    if (profileId) command["profileId"] = *profileId;
    const auto owner = payload.find("ownerWindowId");
    // A missing or non-integer ownerWindowId gives 0, so the command then goes to window 0.
    const qint64 ownerId = owner != payload.end() && owner->is_number_integer() ? owner->get<qint64>() : 0;
    const auto reply = co_await callWithin(host, timers, ownerId, QStringLiteral("logAnalysis.command"), Json(command.dump()),
                                           kLogAnalysisCommandMs);
    // The answer is unpacked in layers: no reply at all, a reply that holds an error, then a value
    // that must be an object.
    if (!reply) co_return std::unexpected(QStringLiteral("no answer in time"));
    if (!*reply) co_return std::unexpected(reply->error());
    if (!(*reply)->value.is_object()) co_return std::unexpected(QStringLiteral("the answer is not a record"));
    co_return LogAnalysisReply{(*reply)->value};
}

QCoro::Task<HostResult<HostJson>> answerCall(QPointer<LogAnalysisResultContent> content, WindowMethodCall call) {
    if (call.method != QLatin1String("logAnalysisResult.update")) co_return HostJson{};
    // The payload may come as JSON text or as a value. Text that does not parse is no object, so
    // it is answered with false and the view keeps its former payload.
    const Json payload = call.argument.is_string() ? parseBoundedJsonOrDiscarded<Json>(call.argument.get<std::string>()) : call.argument;
    if (!content || !payload.is_object()) co_return HostJson{false};
    content->setPayload(payload);
    co_return HostJson{true};
}

QCoro::Task<> closeOwnWindow(HostBinding host, qint64 windowId, QPointer<QWidget> root) {
    const auto closed = co_await WindowController(host, windowId).close();
    // If the host's close fails, Qt closes the root instead, unless it went during the wait.
    if (!closed && root) root->close();
}

}  // namespace

QWidget *runLogAnalysisResultWindow(qint64 windowId, HostBinding host, UiTimers *timers) {
    QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("logAnalysisResultWindow"));
    root->setWindowTitle(kApplicationTitle);
    auto *parts = new ResultWindowParts(host, timers, root);
    QPointer<QWidget> guardedRoot(root);
    auto close = [host, windowId, guardedRoot] { auto closing = closeOwnWindow(host, windowId, guardedRoot); Q_UNUSED(closing); };
    // The view takes the command in its constructor, yet the command reads the view, so it
    // captures this shared slot, filled once the view exists.
    auto content = std::make_shared<QPointer<LogAnalysisResultContent>>();
    WindowHost *hostWindows = &parts->hostWindows;
    UiTimers *windowTimers = &parts->timers;
    LogAnalysisCommand command = [hostWindows, windowTimers, content](QString action, std::optional<int> profileId) {
        return sendCommand(hostWindows, windowTimers, *content, std::move(action), profileId);
    };
    auto *view = new LogAnalysisResultContent(std::move(command), close, parts->timers, root);
    *content = view;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    parts->windows.setMethodHandler([guarded = QPointer<LogAnalysisResultContent>(view)](WindowMethodCall call) {
        return answerCall(guarded, std::move(call));
    });
    root->resize(kLogAnalysisSize);
    root->show();
    return root;
}

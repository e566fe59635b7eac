/*
 * Fallback bodies for the window's virtual methods, used wherever a subclass overrides none. Apart
 * from makeDialogs, each one logs its own name and ignores its arguments. Those with a result
 * answer false or an error, so a caller takes its "not done" path. Callbacks passed in are dropped
 * without being run.
 */
#include "app/models/session/session_window.h"

namespace {

// The dialogs of a window that shows none: nothing is ever open.
class NoDialogs : public SessionDialogs {
public:
    void dismissByTag(const QString &) override {}
    void dismissAll() override {}
    // Agrees with the empty dismissals above: a caller that checks a tag after asking for a box
    // finds it closed.
    bool existing(const QString &) const override { return false; }
};

constexpr const char *kWindow = "SessionWindow";

}  // namespace

// Each call makes a new object that the caller owns. It is never null, so it can be bound to the
// SessionDialogs references taken below.
std::unique_ptr<SessionDialogs> SessionWindow::makeDialogs() { return std::make_unique<NoDialogs>(); }

void SessionWindow::showWaitingForImage(SessionDialogs &, const QString &, const QString &, const QString &, const QString &,
                                        std::function<void()>) {
    logNotBuilt(kWindow, "showWaitingForImage");
}

void SessionWindow::closeConnection(const std::optional<QString> &) { logNotBuilt(kWindow, "closeConnection"); }

bool SessionWindow::setClipboardText(const QString &) {
    logNotBuilt(kWindow, "setClipboardText");
    // The same answer as a refusing clipboard, so no caller reports a copy that did not happen.
    return false;
}

void SessionWindow::showToast(const QString &, const QString &, int) { logNotBuilt(kWindow, "showToast"); }

void SessionWindow::showWindowsSessionsDialog(FFI &, const QString &, const QString &, QUuid, const QString &) {
    logNotBuilt(kWindow, "showWindowsSessionsDialog");
}

void SessionWindow::showMsgBox(FFI &, SessionMsgBox) { logNotBuilt(kWindow, "showMsgBox"); }

void SessionWindow::showPrompt(FFI &, SessionPrompt) { logNotBuilt(kWindow, "showPrompt"); }

void SessionWindow::showLoading(FFI &, const QString &, std::function<void()>) { logNotBuilt(kWindow, "showLoading"); }

// Nothing is awaited and QCoro tasks start at once, so the task is already complete when the
// caller gets it.
QCoro::Task<bool> SessionWindow::showEndOfConnectionNote(FFI &, QString, QString, QString) {
    logNotBuilt(kWindow, "showEndOfConnectionNote");
    co_return false;
}

void SessionWindow::showPrivacyModeSetup(FFI &, bool, std::function<void()>) { logNotBuilt(kWindow, "showPrivacyModeSetup"); }

QCoro::Task<std::expected<SessionHttpAnswer, QString>> SessionWindow::authorizedGet(QString, QUrlQuery) {
    logNotBuilt(kWindow, "authorizedGet");
    // The error side keeps a caller from reading a default answer, with status 0, as a server's
    // reply.
    co_return std::unexpected(QStringLiteral("no network in this window"));
}

void SessionWindow::msgBox(SessionDialogs &, QUuid, const QString &, const QString &, const QString &, const QString &) {
    logNotBuilt(kWindow, "msgBox");
}

QCoro::Task<> SessionWindow::handlePrinterRequest(FFI &, SessionEvent, QUuid) {
    logNotBuilt(kWindow, "handlePrinterRequest");
    // Without this statement the body would be no coroutine and would end without returning a
    // task.
    co_return;
}

QCoro::Task<> SessionWindow::handleScreenshot(FFI &, SessionEvent, QUuid) {
    logNotBuilt(kWindow, "handleScreenshot");
    co_return;
}

bool SessionWindow::handleUriLink(const QString &) {
    logNotBuilt(kWindow, "handleUriLink");
    return false;
}

void SessionWindow::closeAllSubWindowsAndThis() { logNotBuilt(kWindow, "closeAllSubWindowsAndThis"); }

void SessionWindow::windowOnTop() { logNotBuilt(kWindow, "windowOnTop"); }

// The strings come by value, so an override that suspends keeps its own copies in the coroutine
// frame.
QCoro::Task<> SessionWindow::newFileTransfer(QString, std::optional<QString>, std::optional<QString>, std::optional<QString>,
                                             std::optional<QString>) {
    logNotBuilt(kWindow, "newFileTransfer");
    co_return;
}

void SessionWindow::handlePluginManagerEvent(const SessionEvent &) { logNotBuilt(kWindow, "handlePluginManagerEvent"); }

void SessionWindow::handlePluginEvent(const SessionEvent &, std::function<void(SessionEvent)>) {
    logNotBuilt(kWindow, "handlePluginEvent");
}

void SessionWindow::handlePluginReloading(const SessionEvent &) { logNotBuilt(kWindow, "handlePluginReloading"); }

void SessionWindow::handlePluginOption(const SessionEvent &) { logNotBuilt(kWindow, "handlePluginOption"); }

// Every key reads as false, even an option that is on by default elsewhere.
bool SessionWindow::localBoolOption(const QString &) {
    logNotBuilt(kWindow, "localBoolOption");
    return false;
}

/*
 * Fills one set of services with pointers to the window's parts and callbacks into them, then
 * hands it to a new support view. The user's name and the ids are passed as pointers, so the
 * window and its account must live as long as the view uses them.
 */
#include "app/startup/custom_remote_window.h"

#include "app/account/user_model.h"
#include "app/account/views/login_dialogs.h"
#include "app/common/remote_support/support_service.h"
#include "app/common/views/custom_remote/custom_remote.h"
#include "app/common/views/toast.h"
#include "app/models/session/model.h"
#include "app/models/session/server_model.h"
#include "app/startup/window_account.h"
#include "app/startup/window_context.h"
#include "app/utils/connection_diagnostics.h"
#include "contract/auto_connect_pass.h"

#include <QLabel>

namespace {

// Turns the core's error into its text, so the caller gets either the id or a plain message.
QCoro::Task<std::expected<QString, QString>> lastRemoteId(PlatformFFI *hub) {
    const auto last = co_await hub->ffiBind().mainGetLastRemoteId();
    if (!last) co_return std::unexpected(last.error().toString());
    co_return *last;
}

}  // namespace

QWidget *makeCustomRemoteView(WindowContext &w, QWidget *parent) {
    WindowAccount *account = w.account.get();
    FFI *global = w.globalFFI();
    // The services below dereference the account, its user and the global bundle; when one of them
    // is missing, an empty label takes the view's place.
    if (!account || !account->user || !global) return new QLabel(parent);
    CustomRemoteServices s;
    s.core = &w.core;
    s.timers = &w.timers;
    s.dialogs = &w.dialogs;
    s.userName = &account->user->accountName;
    s.userPkid = &account->user->accountPkid;
    s.ownId = &global->serverModel().serverId;
    s.remoteConnected = &w.state.remoteConnectedPeerId();
    s.adminAddress = supportAdminAddress();
    s.serviceAddress = supportServiceAddress();
    s.request = [net = &w.accountNet](SupportRequest request) { return supportRequest(*net, std::move(request)); };
    s.diagnostics = [](const QString &stage, const DiagnosticFields &fields, const QString &peer) {
        ConnectionDiagnostics::event(stage, fields, peer);
    };
    s.recoverUnauthorized = [user = account->user] { return user->recoverUnauthorized(); };
    LoginContext *login = &account->login;
    s.loginDialog = [login] {
        // The dialog's task is started and let go; the caller does not wait for the login.
        auto asking = loginDialog(*login);
        Q_UNUSED(asking);
    };
    s.showToast = [ui = &w.ui](const QString &text) { showToast(*ui, text); };
    s.connect = [window = &w](const QString &id, const QString &password) {
        ConnectRequest request;
        request.password = password;
        request.forceRelay = true;
        // The window is the context of the callback, which drops the result: the view hears
        // nothing from here about how the connection went.
        QCoro::connect(window->connector.connect(window->rootWindow(), id, request), window, [](const auto &) {});
    };
    s.windowOnTop = [handler = &w.handler] { return handler->windowOnTop(); };
    s.lastRemoteId = [hub = &w.hub] { return lastRemoteId(hub); };
    s.autoConnectPass = QString::fromLatin1(autoConnectPass());
    return new CustomRemoteView(std::move(s), parent);
}

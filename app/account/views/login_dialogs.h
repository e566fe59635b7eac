// The dialogs through which a user logs in to the account server and out: the login
// dialog (user name and password, and the server's sign-in options that run in the
// browser), the verification-code and second-factor dialogs, and the logout
// confirmation. All requests go through the window's user model; the dialogs are shown
// by the window's dialog manager. UI thread only.
#pragma once

#include "app/account/user_model.h"
#include "app/common/views/overlay_dialog_manager.h"

#include <QPointer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The model and the dialogs go with their window, which may end while a dialog's request
// is still out: each step checks them after every wait.
struct LoginContext {
    QPointer<UserModel> model{};
    QPointer<OverlayDialogManager> dialogs{};
    // Opens the address in the browser; false when it could not.
    std::function<bool(const QUrl &)> openUrl{};
};

// true after a login through the dialog; false after cancelling or after a
// verification-code login; none when it closed for the second-factor dialog.
QCoro::Task<std::optional<bool>> loginDialog(LoginContext ctx);
// true when verified, none when cancelled.
QCoro::Task<std::optional<bool>> verificationCodeDialog(LoginContext ctx, std::optional<UserPayload> user,
                                                        std::optional<QString> secret, bool emailKind);
QCoro::Task<std::optional<bool>> velto2faVerifyDialog(LoginContext ctx, QString key, QList<nlohmann::json> ways,
                                                      std::optional<QString> message);
// The logout runs on after the dialog closed.
void logOutConfirmDialog(LoginContext ctx);

// The account web page's password tab, on the default account host.
QUrl accountPasswordLoginUrl();
QCoro::Task<> openAccountPasswordChange(LoginContext ctx);

// "Continue with" names: GitHub and GitLab as their makers write them, else the name
// with its first letter in upper case.
QString signInOptionDisplayName(const QString &name);
// The icon of a sign-in option without its own: ":/assets/auth-<name>.svg" for the known
// names, else ":/assets/auth-default.svg".
QString signInOptionIconPath(const QString &name);

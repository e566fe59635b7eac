// The dialogs a session shows while it is being established: the connection password,
// the remote OS login, the second factor, waiting for the remote side to accept, the
// remote elevation prompt and the choice among the peer's Windows sessions. Each answers
// through one session operation of the facade. UI thread only.
#pragma once

#include "app/common/dialogs/session_dialog_context.h"

#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <optional>

// The prompt the message type asks for, as the session's message handling opens it.
struct ConnectPrompt {
    QString descriptionKey;
    bool canRememberAccount = true;
};

inline const QString kPreparedPasswordMask = QString(8, QChar(0x2022));

QCoro::Task<> enterPasswordDialog(SessionDialogWindow &window, QUuid sessionId, OverlayDialogManager &dialogManager,
                                  std::optional<QString> peerId);
QCoro::Task<> enterUserLoginDialog(SessionDialogWindow &window, QUuid sessionId, OverlayDialogManager &dialogManager,
                                   QString osAccountDescTip, bool canRememberAccount);
QCoro::Task<> enterUserLoginAndPasswordDialog(SessionDialogWindow &window, QUuid sessionId,
                                              OverlayDialogManager &dialogManager, QString osAccountDescTip,
                                              bool canRememberAccount);

QCoro::Task<> enter2FaDialog(SessionDialogWindow &window, QUuid sessionId, OverlayDialogManager &dialogManager);

void wrongPasswordDialog(SessionDialogWindow &window, QUuid sessionId, OverlayDialogManager &dialogManager,
                         QString type, QString title, QString text, std::optional<QString> peerId);
void showWaitAcceptDialog(SessionDialogWindow &window, QString type, QString title, QString text,
                          OverlayDialogManager &dialogManager);
void showOnBlockDialog(DialogSession &session, QString type, QString title, QString text);
// Shows nothing when the list does not decode or is empty.
void showWindowsSessionsDialog(SessionDialogWindow &window, QString title, QString text,
                               OverlayDialogManager &dialogManager, QUuid sessionId, QString sessionsJson);

// The dialogs that ask a Windows peer to run with administrator rights: the request (ask
// the remote user, or send an administrator's credentials), the wait for the peer's
// decision and the error after a failed elevation. In the session's dialog manager;
// UI thread only.
#pragma once

#include "app/common/dialogs/session_dialog_context.h"

#include <QString>
#include <QUuid>

QString requestElevationTag(QUuid sessionId);
QString waitUacTag(QUuid sessionId);

void showRequestElevationDialog(SessionDialogWindow &window, QUuid sessionId, OverlayDialogManager &dialogManager);
void showWaitUacDialog(QUuid sessionId, OverlayDialogManager &dialogManager, QString type);
void showElevationError(SessionDialogWindow &window, QUuid sessionId, QString type, QString title, QString text,
                        OverlayDialogManager &dialogManager);

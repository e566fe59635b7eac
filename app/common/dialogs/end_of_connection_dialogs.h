// The end-of-connection dialog that asks for the audit note and the recording note when
// a connection ends, the audit-note dialog during a session, and two confirmations.
// UI thread only.
#pragma once

#include "app/common/dialogs/session_dialog_context.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class DesktopTabController;

inline const QString kAllowAskForNote = QStringLiteral("allow-ask-for-note");
inline const QString kRecordingNoteOnEnd = QStringLiteral("recording-note-on-end");

bool allowAskForNoteAtEndOfConnection(SessionDialogWindow &window, DialogSession *session, bool checkClose);
bool allowAskForRecordingNoteAtEndOfConnection(SessionDialogWindow &window, DialogSession *session);
bool shouldShowEndOfConnectionNote(SessionDialogWindow &window, DialogSession *session, bool checkClose);

// True when the user cancelled the close; false otherwise, also when no dialog was needed
// or it was dismissed from elsewhere. Without a type it asks before a close.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(SessionDialogWindow &window, DialogSession &session,
                                                      std::optional<QString> text = std::nullopt,
                                                      std::optional<QString> title = std::nullopt,
                                                      std::optional<QString> type = std::nullopt);
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(SessionDialogWindow &window, QString tabId,
                                                             DesktopTabController &controller);
// The close handler of the remote and camera pages.
QCoro::Task<> clientClose(SessionDialogWindow &window, DialogSession &session);

void showAuditDialog(SessionDialogWindow &window, DialogSession &session);
void CommonConfirmDialog(OverlayDialogManager &dialogManager, QString text, std::function<void()> onConfirm);
QCoro::Task<> showRestartRemoteDevice(SessionDialogWindow &window, DialogPeerInfo peerInfo, QString peerId,
                                      QUuid sessionId, OverlayDialogManager &dialogManager);

// Whether the title holds a Hangul letter, as a recording's title must.
bool hasHangulLetter(const QString &text);

// The peer's answer to a screenshot request: its message, or the image, which opens in
// the editor; the editor's save writes a PNG file through the core, its copy puts the
// pixels on the clipboard through the core. UI thread only.
#pragma once

#include "app/common/dialogs/session_dialog_context.h"

#include <QUuid>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

inline const QString kScreenshotTitle = QStringLiteral("Take screenshot");
inline const QString kScreenshotEditorTag = QStringLiteral("custom-nook-nocancel-hasclose-Take screenshot-Take screenshot");
inline constexpr int kScreenshotDialogMaxWidth = 1100;
inline constexpr int kScreenshotDialogMaxHeight = 820;

// The "screenshot" event of the session (the caller has cancelled the pending timer).
QCoro::Task<> handleScreenshot(SessionDialogWindow &window, OverlayDialogManager &dialogManager, QUuid sessionId,
                               nlohmann::ordered_json event);

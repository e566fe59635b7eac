// A print job the peer sends to this computer: which local printer takes it, asked in a
// dialog of the session, with the choice that may be remembered as local options.
// UI thread only.
#pragma once

#include "app/common/dialogs/session_dialog_context.h"

#include <QString>
#include <QStringList>
#include <QUuid>

// The remembered choice, read when a job arrives.
struct PrinterOptions {
    // Empty: the default printer; "selected": the selected one; "dismiss": do not ask.
    QString action;
    QStringList printerNames;
    QString printerName;

    // Mends a remembered "selected" whose printer is gone before the dialog opens.
    static PrinterOptions load(SessionDialogWindow &window);
};

inline const QString kPrinterActionKey = QStringLiteral("printer-incomming-job-action");
inline const QString kPrinterNameKey = QStringLiteral("printer-selected-name");
inline const QString kPrinterDialogSaveKey = QStringLiteral("allow-printer-dialog-save");
inline const QString kPrinterAutoPrintKey = QStringLiteral("allow-printer-auto-print");
inline const QString kPrinterActionSelected = QStringLiteral("selected");
inline const QString kPrinterActionDismiss = QStringLiteral("dismiss");

// The machine's printers without this product's own virtual printer, named after the app.
QStringList getPrinterNames(SessionDialogWindow &window);

// Shows the dialog for the job with this ID and file; OK answers the core with the
// chosen printer (empty: the default one), Cancel answers nothing.
void showPrintJobDialog(SessionDialogWindow &window, OverlayDialogManager &dialogManager, QUuid sessionId, int jobId,
                        QString path);

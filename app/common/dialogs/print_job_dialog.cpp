/*
 * Asks which local printer takes an incoming job and keeps the answer in local options if the user
 * wants that. showPrintJobDialog loads the remembered options into a shared state, from which the
 * builder draws the radio buttons, the printer list and the checkboxes. Clicks on a radio button
 * or a row change the state and call setState to have the dialog drawn again. OK passes the
 * printer's name to the core and may store the choice, while Cancel at most stores that no
 * question is wanted. Loading can write options too, when the remembered printer no longer exists.
 */
#include "app/common/dialogs/print_job_dialog.h"

#include "app/common/dialogs/dialog_parts.h"
#include "app/models/options.h"
#include "app/common/views/dialog.h"
#include "app/utils/json_depth.h"

#include <QButtonGroup>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

constexpr int kRowHeight = 30;
constexpr int kMinRows = 3;
constexpr int kMaxRows = 8;
constexpr double kUnchosenRowOpacity = 0.5;

// What one opening of the dialog holds across its rebuilds.
struct PrintJobState {
    PrinterOptions options;
    // Empty or "selected": a remembered "dismiss" shows as the default printer.
    QString choice;
    // Kept by name, not by row, and also while the default printer is chosen, so switching back to
    // the selected printer finds the same row.
    QString highlighted;
    bool saveSettings = false;
    bool dontAskAgain = false;
};

// An option that cannot be read counts as empty, the same as one that was never set.
QString localOption(SessionDialogWindow &window, const QString &key) {
    return window.facade->mainGetLocalOption(key).value_or(QString());
}

void storeLocalOption(SessionDialogWindow &window, const QString &key, const QString &value) {
    startCall(window.facade->mainSetLocalOption(key, value), "mainSetLocalOption");
}

// Nothing waits for the write: a failure is only logged, and without helpers the value is dropped.
void storeLocalBoolOption(SessionDialogWindow &window, const QString &key, bool value) {
    if (!window.helpers) return;
    // The pending call is a parameter, not a capture, because parameters move into the coroutine's
    // frame. The lambda itself is a temporary that dies at the end of this statement, and its
    // captures would die with it.
    [](QCoro::Task<CoreResult<void>> pending) -> QCoro::Task<> {
        const auto result = co_await std::move(pending);
        if (!result) qCWarning(lcSessionDialogs).noquote() << "mainSetLocalBoolOption failed: " << result.error().message;
    }(window.helpers->mainSetLocalBoolOption(key, value));
}

QListWidget *printerList(const std::shared_ptr<PrintJobState> &state,
                         OverlayDialogManager::SetState setState) {
    auto *list = new QListWidget;
    list->setObjectName(QStringLiteral("printers"));
    list->setFixedWidth(kDialogContentMaxWidth);
    // The height follows the number of printers within limits: none gives 3 rows or 90 pixels, 5
    // give 150, and 20 give 8 rows or 240 with a scroll bar.
    const int rows = std::clamp(static_cast<int>(state->options.printerNames.size()), kMinRows, kMaxRows);
    list->setFixedHeight(rows * kRowHeight);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Qt's own selection is off because the marked row is painted below from state->highlighted,
    // which survives a rebuild.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFrameShape(QFrame::NoFrame);
    QColor accent = QColor::fromRgba(kDialogAccent);
    // While the default printer is chosen the marked row is drawn half transparent, as a sign that
    // the list has no effect.
    if (state->choice != kPrinterActionSelected) accent.setAlphaF(kUnchosenRowOpacity);
    for (const QString &name : state->options.printerNames) {
        // Printer names come from the machine: plain text items, never markup.
        auto *item = new QListWidgetItem(name, list);
        item->setSizeHint(QSize(kDialogContentMaxWidth, kRowHeight));
        if (name == state->highlighted) {
            item->setBackground(accent);
            item->setForeground(Qt::white);
        }
    }
    QObject::connect(list, &QListWidget::itemClicked, list, [state, setState](QListWidgetItem *item) {
        // Rows react only while the selected printer is the choice; otherwise a click changes
        // nothing.
        if (state->choice != kPrinterActionSelected) return;
        state->highlighted = item->text();
        setState();
    });
    return list;
}

QRadioButton *choiceButton(const WindowUi &ui, const std::shared_ptr<PrintJobState> &state, const QString &choice,
                           const QString &label, const QString &name, OverlayDialogManager::SetState setState) {
    auto *button = new QRadioButton(ui.translated(label));
    button->setObjectName(name);
    // Set before the signal is connected, so building the button does not run the handler and ask
    // for another rebuild.
    button->setChecked(state->choice == choice);
    QObject::connect(button, &QRadioButton::toggled, button, [state, choice, setState](bool on) {
        // Switching buttons emits toggled twice, off for the old one and on for the new one. Only
        // the second may change the choice, and a choice already in force needs no rebuild.
        if (!on || state->choice == choice) return;
        state->choice = choice;
        setState();
    });
    return button;
}

}  // namespace

QStringList getPrinterNames(SessionDialogWindow &window) {
    const QString text = window.facade->mainGetPrinterNames().value_or(QString());
    if (text.isEmpty()) return {};
    // For an app named "Foo" the name left out is "Foo Printer", compared exactly.
    const QString ownPrinter = (window.helpers ? window.helpers->appName() : QString()) + QStringLiteral(" Printer");
    const auto parsed = parseBoundedJson<nlohmann::json>(text.toStdString());
    // Unreadable text and JSON that is not an array give an empty list after a warning, so callers
    // see them as a machine without printers.
    if (!parsed || !parsed->is_array()) {
        const QString reason = parsed ? QStringLiteral("not a list") : parsed.error();
        qCWarning(lcSessionDialogs).noquote() << "failed to parse printer names, err: " + reason;
        return {};
    }
    QStringList names;
    for (const nlohmann::json &item : *parsed) {
        // Numbers and truth values in their JSON form, lists, maps and null as empty names.
        const QString name = item.is_string()                        ? QString::fromStdString(item.get<std::string>())
                             : item.is_number() || item.is_boolean() ? QString::fromStdString(item.dump())
                                                                     : QString();
        // The order is kept and empty names stay in: ["A", null, 7] becomes "A", "" and "7".
        if (name != ownPrinter) names.append(name);
    }
    return names;
}

PrinterOptions PrinterOptions::load(SessionDialogWindow &window) {
    PrinterOptions options;
    options.action = localOption(window, kPrinterActionKey);
    // Any other stored value counts as the default printer for this run, but the option itself is
    // not rewritten.
    if (options.action != kPrinterActionSelected && options.action != kPrinterActionDismiss) options.action.clear();
    options.printerNames = getPrinterNames(window);
    options.printerName = localOption(window, kPrinterNameKey);
    // With "selected" and "Old" stored but only "A" and "B" present, the action becomes empty and
    // the name "A", and both are written back. With no printers the name becomes empty. This needs
    // the names loaded first.
    if (options.action == kPrinterActionSelected && !options.printerNames.contains(options.printerName)) {
        options.action.clear();
        options.printerName = options.printerNames.isEmpty() ? QString() : options.printerNames.first();
        storeLocalOption(window, kPrinterActionKey, options.action);
        storeLocalOption(window, kPrinterNameKey, options.printerName);
    }
    return options;
}

void showPrintJobDialog(SessionDialogWindow &window, OverlayDialogManager &dialogManager, QUuid sessionId, int jobId,
                        QString path) {
    auto state = std::make_shared<PrintJobState>();
    state->options = PrinterOptions::load(window);
    state->choice = state->options.action == kPrinterActionSelected ? kPrinterActionSelected : QString();
    state->highlighted = state->options.printerName;
    state->saveSettings = window.helpers && window.helpers->mainGetLocalBoolOptionSync(kPrinterDialogSaveKey);
    // The lambdas hold the window and the manager by reference, so both must outlive the dialog;
    // the state is shared and lives as long as a handler needs it.
    dialogManager.show([&window, &dialogManager, state, sessionId, jobId, path](OverlayDialogManager::SetState setState,
                                                                               OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = dialogManager.ui();
        auto ok = [&window, state, sessionId, jobId, path, close] {
            // With the default printer chosen the core gets an empty name, even though a row may
            // still be marked in the list.
            const QString printer = state->choice.isEmpty() ? QString() : state->highlighted;
            startCall(window.facade->sessionPrinterResponse(sessionId, jobId, path, printer), "sessionPrinterResponse");
            // Either box is enough to store both values. For the default printer that means an
            // empty name and an empty action, which replaces an earlier "selected".
            if (state->saveSettings || state->dontAskAgain) {
                storeLocalOption(window, kPrinterNameKey, printer);
                storeLocalOption(window, kPrinterActionKey, state->choice);
            }
            // This dialog only ever turns the option on; leaving the box unticked does not turn it
            // off.
            if (state->dontAskAgain) storeLocalBoolOption(window, kPrinterAutoPrintKey, true);
            close(std::nullopt);
        };
        auto cancel = [&window, state, close] {
            // Stores "dismiss" but leaves the remembered printer name as it was.
            if (state->dontAskAgain) storeLocalOption(window, kPrinterActionKey, kPrinterActionDismiss);
            close(std::nullopt);
        };
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(descriptionLine(ui, QStringLiteral("print-incoming-job-confirm-tip")));
        auto *group = new QButtonGroup(content);
        for (QRadioButton *button :
             {choiceButton(ui, state, QString(), QStringLiteral("use-the-default-printer-tip"), QStringLiteral("defaultPrinter"), setState),
              choiceButton(ui, state, kPrinterActionSelected, QStringLiteral("use-the-selected-printer-tip"),
                           QStringLiteral("selectedPrinter"), setState)}) {
            group->addButton(button);
            column->addWidget(button);
        }
        column->addWidget(printerList(state, setState));
        // The tick is stored at once and so holds even if Cancel follows, whereas dontAskAgain
        // takes effect only in the OK and Cancel handlers. Neither calls setState, as no other
        // widget depends on them.
        QCheckBox *save = checkRow(ui, QStringLiteral("save-settings-tip"), state->saveSettings, [&window, state](bool on) {
            state->saveSettings = on;
            storeLocalBoolOption(window, kPrinterDialogSaveKey, on);
        });
        save->setObjectName(QStringLiteral("saveSettings"));
        column->addWidget(save);
        QCheckBox *dontAsk = checkRow(ui, QStringLiteral("dont-show-again-tip"), state->dontAskAgain,
                                      [state](bool on) { state->dontAskAgain = on; });
        dontAsk->setObjectName(QStringLiteral("dontShowAgain"));
        column->addWidget(dontAsk);
        return new CustomAlertDialog({.title = textTitle(ui, QStringLiteral("Incoming Print Job")),
                                      .content = content,
                                      .actions = cancelOkButtons(ui, cancel, ok),
                                      .onSubmit = ok,
                                      .onCancel = cancel});
    });
}

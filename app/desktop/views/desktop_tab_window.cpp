// The tab bar's side of its window: the window's events, the close request and the
// question before a window with several tabs closes.
#include "app/desktop/views/desktop_tab.h"

#include "app/models/options.h"
#include "app/common/translation.h"
#include "app/common/views/dialog.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/consts/window_identity.h"

#include <QCheckBox>
#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcTabWindow, "app.tabbar.window")

}  // namespace

// Starts the save and returns without waiting for the answer; no flush value counts as false.
// Dropping a QCoro task does not cancel it, so the save runs on, and a failure ends in the log.
void DesktopTab::saveFrame(std::optional<bool> flush) {
    // The connection manager and the install page keep no frame.
    const bool saves = m_controller.tabType() == DesktopTabType::main || (thisWindowType() && thisWindowId());
    if (!saves) return;
    // The window and the flag are parameters, not captures: the coroutine may still be running
    // when this lambda object is gone, and only its parameters live on in its own frame.
    auto save = [](TabWindow &window, bool flushNow) -> QCoro::Task<> {
        const auto saved = co_await window.saveFrame(flushNow);
        if (!saved) qCWarning(lcTabWindow).noquote() << "Error saving window position: " + saved.error();
    };
    auto started = save(m_window, flush.value_or(false));
    Q_UNUSED(started);
}

// Maximize clears the minimized flag, minimize clears the maximized one and unmaximize clears
// both, so no event leaves the two set together. An event name not tested here has no effect.
void DesktopTab::onWindowEvent(const QString &event) {
    if (event == QLatin1String("close")) {
        auto closing = onWindowClose();
        Q_UNUSED(closing);
    } else if (event == QLatin1String("maximize") || event == QLatin1String("unmaximize")) {
        m_state.setMinimized(false);
        m_state.setMaximized(event == QLatin1String("maximize"));
        saveFrame(std::nullopt);
        rebuild();
    } else if (event == QLatin1String("minimize")) {
        m_state.setMinimized(true);
        m_state.setMaximized(false);
    } else if (event == QLatin1String("focus") || event == QLatin1String("blur")) {
        m_state.focused().setValue(event == QLatin1String("focus"));
    } else if (event == QLatin1String("move") || event == QLatin1String("resize")) {
        saveFrame(std::nullopt);
    }
}

// Any co_await here may outlast the bar. The local copy of the shared flag stays readable after
// that, so it is tested after a wait before a member is used again; a new step that waits needs
// the same test.
QCoro::Task<> DesktopTab::onWindowClose() {
    const std::shared_ptr<bool> alive = m_alive;
    // Unlike the saves for move and resize, this one is waited for and asks for a flush. A failure
    // is logged and does not stop the close.
    const auto saved = co_await m_window.saveFrame(true);
    if (!*alive) co_return;
    if (!saved) qCWarning(lcTabWindow).noquote() << "Error saving window position: " + saved.error();
    // The main kinds are hidden without asking onWindowCloseButton, and are unregistered before
    // they are hidden.
    if (isMainWindow()) {
        co_await m_window.unregisterMainWindowIfActive();
        if (!*alive) co_return;
        const bool fullScreen = co_await m_window.isFullScreen();
        if (!*alive) co_return;
        if (fullScreen) {
            co_await m_window.leaveFullScreen();
            if (!*alive) co_return;
            co_await waitForFullScreenEnd([this] { return m_window.hide(); });
        } else {
            co_await m_window.hide();
        }
        co_return;
    }
    // The question comes before full screen is left, so a user who declines keeps the window in
    // the mode it was in. Without a callback the window closes unasked.
    if (m_options.onWindowCloseButton) {
        const bool mayClose = co_await m_options.onWindowCloseButton();
        if (!*alive || !mayClose) co_return;
    }
    const bool fullScreen = co_await m_window.isFullScreen();
    if (!*alive) co_return;
    if (fullScreen) {
        co_await m_window.leaveFullScreen();
        if (!*alive) co_return;
        m_state.setFullscreen(false, false);
        co_await waitForFullScreenEnd([this] { return closeSessionWindow(); });
    } else {
        co_await closeSessionWindow();
    }
}

// Only sets up the wait and returns; the polls and the close step run later from the scheduler.
// The step is kept in a member because it must outlive this call.
QCoro::Task<> DesktopTab::waitForFullScreenEnd(std::function<QCoro::Task<>()> closeStep) {
    // Each wait has its own generation: a second close request starts over, and the
    // close step runs once per wait even when slow answers make polls overlap.
    ++m_waitGeneration;
    m_polls = 0;
    m_waitDone = false;
    m_closeStep = std::move(closeStep);
    schedulePoll(m_waitGeneration);
    co_return;
}

void DesktopTab::schedulePoll(int generation) {
    m_scheduler(kFullScreenPoll, this, [this, generation, alive = m_alive] {
        // The alive flag must be tested first, since the other two conditions read members. A
        // newer wait or a finished one ends this chain of polls here.
        if (!*alive || generation != m_waitGeneration || m_waitDone) return;
        ++m_polls;
        auto polled = pollFullScreen(generation);
        Q_UNUSED(polled);
        // The next poll is scheduled without waiting for this one's answer. If the answer came at
        // once and ended the wait, m_waitDone is already set and the chain stops.
        if (!m_waitDone) schedulePoll(generation);
    });
}

QCoro::Task<> DesktopTab::pollFullScreen(int generation) {
    const std::shared_ptr<bool> alive = m_alive;
    const bool still = co_await m_window.isFullScreen();
    // Answers of overlapping polls can arrive late; the first one that ends the wait sets
    // m_waitDone, and the rest are dropped here.
    if (!*alive || generation != m_waitGeneration || m_waitDone) co_return;
    // Caps the wait if the window keeps reporting full screen: polls 1 to 29 go on waiting, and
    // the 30th, about 900 ms in, ends it. With the 700 ms delay below, the close step then runs
    // after about 1.6 seconds.
    if (still && m_polls <= kFullScreenPolls) co_return;
    m_waitDone = true;
    m_scheduler(kCloseAfterFullScreen, this, [this, generation, alive] {
        // A new close request within the delay replaces m_closeStep and raises the generation.
        // Without this test the old timer would run the new step too early.
        if (!*alive || generation != m_waitGeneration) return;
        auto closing = m_closeStep();
        Q_UNUSED(closing);
    });
}

// Empties the controller before hiding the window, and tells the main window only after the hide
// has completed. A window without a number tells nobody.
QCoro::Task<> DesktopTab::closeSessionWindow() {
    const std::shared_ptr<bool> alive = m_alive;
    if (m_controller.length() > 0) {
        qCDebug(lcTabWindow).noquote() << "close not empty multiwindow from taskbar";
        m_controller.clear();
    }
    co_await m_window.hide();
    if (!*alive) co_return;
    if (m_windowId) co_await m_window.tellMainWindowHidden(*m_windowId);
}

// The check box state sits in a shared pointer because the box and the OK handler both use it
// after the builder has returned. It starts checked, and only OK stores it: unticking the box and
// then cancelling changes nothing.
QCoro::Task<bool> closeConfirmDialog(OverlayDialogManager &dialogs, ShellCore &core) {
    static const QString kOption = QStringLiteral("enable-confirm-closing-tabs");  // immutable
    constexpr int kWarningIconSize = 28;
    constexpr int kWarningIconGap = 10;
    const WindowUi &ui = dialogs.ui();
    auto confirm = std::make_shared<bool>(true);
    DialogFuture answer = dialogs.show([&ui, &core, confirm](OverlayDialogManager::SetState,
                                                              OverlayDialogManager::Close close, QWidget *) -> QWidget * {
        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        auto *icon = new QLabel(title);
        icon->setPixmap(title->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(kWarningIconSize, kWarningIconSize));
        titleRow->addWidget(icon);
        titleRow->addSpacing(kWarningIconGap);
        titleRow->addWidget(new QLabel(ui.translated("Warning"), title), 1);

        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new QLabel(ui.translated("Disconnect all devices?"), content));
        auto *box = new QCheckBox(ui.translated("Confirm before closing multiple tabs"), content);
        box->setObjectName("confirm");
        box->setChecked(*confirm);
        QObject::connect(box, &QCheckBox::toggled, box, [confirm](bool on) { *confirm = on; });
        column->addWidget(box);

        auto submit = [close, confirm, &core] {
            // Not waited for: the answer must not hang on the core.
            auto stored = core.mainSetLocalOption(kOption, ::bool2option(kOption, *confirm, OptionDefaults::forClient(false)));
            Q_UNUSED(stored);
            close(QVariant(true));
        };
        auto cancel = [close] { close(std::nullopt); };
        QPushButton *cancelButton = dialogButton(ui, "Cancel", cancel, {.isOutline = true});
        cancelButton->setObjectName("cancel");
        QPushButton *okButton = dialogButton(ui, "OK", submit);
        okButton->setObjectName("ok");
        auto *dialog = new CustomAlertDialog(
            {.title = title, .content = content, .actions = {cancelButton, okButton}, .contentMaxWidth = kDialogContentMaxWidth,
             .onSubmit = submit, .onCancel = cancel});
        dialog->setObjectName("closeConfirmDialog");
        return dialog;
    });
    // An outcome that is empty at either level, or holds false, counts as a refusal. Only OK
    // closes the dialog with true.
    const DialogOutcome outcome = co_await answer;
    co_return outcome && *outcome && (*outcome)->toBool();
}

// One tab or none closes without the option being read. With 3 tabs, an option that is off allows
// the close at once, and one that is on opens the dialog.
QCoro::Task<bool> confirmClosingTabs(OverlayDialogManager &dialogs, ShellCore &core, int tabCount) {
    if (tabCount < 2) co_return true;
    const auto option = core.mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs"));
    // An option that could not be read does not skip the question: the user is asked.
    if (option && !option2bool(QStringLiteral("enable-confirm-closing-tabs"), *option)) co_return true;
    co_return co_await closeConfirmDialog(dialogs, core);
}

DesktopTabOptions sessionWindowTabOptions(OverlayDialogManager &dialogs, ShellCore &core,
                                          const DesktopTabController &controller, const QStyle &style,
                                          std::function<void()> newConnection) {
    DesktopTabOptions options;
    // The tabs are counted when the close is requested, not when the options are built. The
    // dialogs, core and controller are held by reference, so they must outlive the options.
    options.onWindowCloseButton = [&dialogs, &core, &controller] {
        return confirmClosingTabs(dialogs, core, controller.length());
    };
    // The button has no parent yet; the bar that receives these options takes it over.
    options.tail = makeActionIcon("New Connection", style.standardIcon(QStyle::SP_FileDialogNewFolder), std::move(newConnection));
    return options;
}

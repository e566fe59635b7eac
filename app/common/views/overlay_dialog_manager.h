// OverlayDialogManager: the open dialogs of a window or a session, kept under string
// tags as entries of an overlay, with the loading dialog and the mobile-actions flag.
// One per session bundle (and one for the window's own dialogs), owned by it; UI thread.
#pragma once

#include "app/common/views/overlay_host.h"
#include "app/common/views/window_ui.h"
#include "app/models/reactive.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <coroutine>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// A dialog's result: a value when its close function was given one, else none.
using DialogResult = std::optional<QVariant>;
// The result, or why the dialog could not be shown.
using DialogOutcome = std::expected<DialogResult, QString>;

// The caller's end of a dialog: its outcome, delivered once, after the dialog closed.
class DialogFuture {
public:
    DialogFuture();
    bool isReady() const { return m_state->outcome.has_value(); }
    // Only meaningful once ready.
    const DialogOutcome &outcome() const { return *m_state->outcome; }
    // Called on the window's event loop after the outcome is there, also when it already is.
    void then(std::function<void(const DialogOutcome &)> callback) const;

    // `co_await manager.show(...)` in a QCoro chain resumes on the event loop once closed.
    auto operator co_await() const {
        struct Awaiter {
            DialogFuture future;
            bool await_ready() const { return future.isReady(); }
            void await_suspend(std::coroutine_handle<> handle) const {
                future.then([handle](const DialogOutcome &) { handle.resume(); });
            }
            DialogOutcome await_resume() const { return future.outcome(); }
        };
        return Awaiter{*this};
    }

private:
    friend class Dialog;
    friend class OverlayDialogManager;
    struct State {
        std::optional<DialogOutcome> outcome{};
        std::vector<std::function<void(const DialogOutcome &)>> callbacks;
    };
    void deliver(DialogOutcome outcome) const;
    std::shared_ptr<State> m_state;
};

// One shown dialog: its overlay entry and its one-shot completion.
class Dialog {
public:
    DialogFuture future() const { return m_future; }
    QWidget *entry() const { return m_entry.data(); }
    bool completed() const { return m_future.isReady(); }
    // Delivers the result unless one was delivered, then takes the entry off the screen.
    void complete(DialogResult result);
    // As complete, with the reason the dialog ended without an answer.
    void abandon(const QString &reason);

private:
    friend class OverlayDialogManager;
    QPointer<Overlay> m_overlay;
    QPointer<QWidget> m_entry;
    DialogFuture m_future;
};

struct DialogShowOptions {
    std::optional<QString> tag{};
    bool clickMaskDismiss = false;
    bool forceGlobal = false;
    bool backDismiss = false;
    // A modal route's own barrier in place of the theme's mask.
    std::optional<QColor> barrierColor{};
};

class OverlayDialogManager : public QObject {
    Q_OBJECT
public:
    using SetState = std::function<void()>;
    using Close = std::function<void(DialogResult)>;
    // Called on each build of the dialog with the rebuild and close functions and the
    // overlay's host; returns the dialog's view, as a rule a CustomAlertDialog.
    using Builder = std::function<QWidget *(SetState, Close, QWidget *overlayHost)>;

    static constexpr QRgb kMaskLight = 0x1F000000;
    static constexpr QRgb kMaskDark = 0x73000000;
    // The barrier of a modal route: black at 45 %.
    static constexpr QRgb kModalBarrier = 0x73000000;
    static inline const QString kShowMobileActions = QStringLiteral("showMobileActions");
    // The outcome of the dialogs still open when their manager goes away.
    static inline const QString kClosedWithManager = QStringLiteral("the dialog was closed with its window");

    explicit OverlayDialogManager(const WindowUi &ui, QObject *parent = nullptr);
    // Every dialog still open ends with kClosedWithManager, so that no caller waits on.
    ~OverlayDialogManager() override;

    const WindowUi &ui() const { return m_ui; }

    DialogFuture show(Builder builder, DialogShowOptions options = {});
    // A modal route: the dialog over the window's root overlay, behind a barrier of black
    // at 45 % that a click does not dismiss.
    DialogFuture showModalRoute(Builder builder, const QString &tag);
    QString showLoading(const QString &text, std::function<void()> onCancel = {});
    void dismissByTag(const QString &tag);
    void dismissAll();
    // The open dialogs shown in `from` go on in `to`, above what it holds, in the order
    // they were shown: a page that rebuilds the layer hosting its dialogs keeps them.
    void moveDialogs(Overlay &from, Overlay &to);
    bool existing(const QString &tag) const;
    // True exactly while a dialog is open; the remote views watch it.
    const ReactiveBool &dialogOpen() const { return m_dialogOpen; }
    // The open tags in the order they were shown.
    QStringList tags() const;

    // A page that hosts its own overlay hands its key state here; dialogs go there from now on.
    void setOverlayKeyState(std::shared_ptr<OverlayKeyState> state) { m_keyState = std::move(state); }
    OverlayKeyState &overlayKeyState() const { return *m_keyState; }

    void setMobileActionsEntry(QWidget *entry) { m_mobileActionsEntry = entry; }
    const ReactiveBool &mobileActionsVisible() const { return m_mobileActionsVisible; }
    void loadMobileActionsOverlayVisible();
    void setMobileActionsOverlayVisible(bool visible, bool store = true);
    void hideMobileActionsOverlay(bool store = true);

private:
    struct Entry {
        QString tag{};
        std::shared_ptr<Dialog> dialog{};
    };
    std::vector<Entry>::iterator find(const QString &tag);
    // By value: the caller may pass the table's own entry, which this erases.
    void close(std::shared_ptr<Dialog> dialog, QString tag, DialogResult result);
    void updateDialogOpen();

    const WindowUi &m_ui{};
    std::vector<Entry> m_openDialogs;  // in the order they were shown, one per tag
    ReactiveBool m_dialogOpen{false};
    std::shared_ptr<OverlayKeyState> m_keyState;
    int m_tagCounter = 0;
    QPointer<QWidget> m_mobileActionsEntry;
    ReactiveBool m_mobileActionsVisible{true};
};

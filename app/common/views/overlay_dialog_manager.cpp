#include "app/common/views/overlay_dialog_manager.h"

#include "app/common/views/dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <exception>

namespace {

Q_LOGGING_CATEGORY(lcDialog, "app.dialog")

const QString kNoOverlay =
    QStringLiteral("[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first");

constexpr int kLoadingContentMaxWidth = 500;
constexpr int kLoadingBoxMaxWidth = 240;
constexpr int kLoadingTextPx = 15;
// The space a dialog keeps from the window's edges.
constexpr int kDialogInset = 40;

// The full-size mask of one dialog, holding the dialog's view in its centre.
class DialogMask : public QWidget {
public:
    DialogMask(QColor color, bool clickMaskDismiss, std::function<void()> dismiss)
        : m_color(color), m_clickMaskDismiss(clickMaskDismiss), m_dismiss(std::move(dismiss)) {
        setObjectName("dialogMask");
        setProperty("maskColor", color);  // what tests and screenshots check the barrier by
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(kDialogInset, kDialogInset, kDialogInset, kDialogInset);
    }

    void setBuild(std::function<void()> build) { m_build = std::move(build); }
    void rebuild() {
        if (m_build) m_build();
    }
    void setView(QWidget *view) {
        if (m_view) {
            // Often replaced from inside one of its own handlers: it goes later, but
            // leaves the tree now.
            m_view->hide();
            layout()->removeWidget(m_view);
            m_view->setParent(nullptr);
            m_view->deleteLater();
        }
        m_view = view;
        if (view) static_cast<QVBoxLayout *>(layout())->addWidget(view, 0, Qt::AlignCenter);
    }
    QWidget *view() const { return m_view; }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_color); }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    // A click that the dialog's own controls left unhandled bubbles up here; only one
    // outside the dialog counts as a click on the mask.
    void mouseReleaseEvent(QMouseEvent *event) override {
        event->accept();
        const bool inside = m_view && m_view->geometry().contains(event->position().toPoint());
        if (!inside && m_clickMaskDismiss && m_dismiss) m_dismiss();
    }

private:
    QColor m_color;
    bool m_clickMaskDismiss;
    std::function<void()> m_dismiss;
    std::function<void()> m_build;
    QPointer<QWidget> m_view;
};

}  // namespace

DialogFuture::DialogFuture() : m_state(std::make_shared<State>()) {}

void DialogFuture::then(std::function<void(const DialogOutcome &)> callback) const {
    if (!isReady()) {
        m_state->callbacks.push_back(std::move(callback));
        return;
    }
    QMetaObject::invokeMethod(
        qApp, [state = m_state, callback = std::move(callback)] { callback(*state->outcome); }, Qt::QueuedConnection);
}

void DialogFuture::deliver(DialogOutcome outcome) const {
    if (isReady()) return;
    m_state->outcome = std::move(outcome);
    auto callbacks = std::exchange(m_state->callbacks, {});
    // The awaiting callers run after the dialog has gone from the screen and the table.
    QMetaObject::invokeMethod(
        qApp,
        [state = m_state, callbacks = std::move(callbacks)] {
            for (const auto &callback : callbacks) {
                try {
                    callback(*state->outcome);
                } catch (const std::exception &error) {
                    qCWarning(lcDialog).noquote() << "Dialog complete catch error: " << error.what();
                }
            }
        },
        Qt::QueuedConnection);
}

void Dialog::complete(DialogResult result) {
    m_future.deliver(std::move(result));
    if (m_overlay && m_entry) m_overlay->remove(m_entry);
    m_entry.clear();
}

void Dialog::abandon(const QString &reason) {
    m_future.deliver(std::unexpected(reason));
    // Abandoned dialogs go with their window, which may be half torn down: no hiding.
    if (m_overlay && m_entry) m_overlay->forget(m_entry);
    m_entry.clear();
}

OverlayDialogManager::OverlayDialogManager(const WindowUi &ui, QObject *parent)
    : QObject(parent), m_ui(ui), m_keyState(std::make_shared<OverlayKeyState>(ui.rootOverlay)) {}

OverlayDialogManager::~OverlayDialogManager() {
    // The waiters resume later, on the event loop, when this manager is gone.
    const auto open = std::exchange(m_openDialogs, {});
    for (const Entry &entry : open) {
        entry.dialog->abandon(kClosedWithManager);
        if (m_ui.backActions) m_ui.backActions->remove(entry.tag);
    }
}

std::vector<OverlayDialogManager::Entry>::iterator OverlayDialogManager::find(const QString &tag) {
    return std::ranges::find_if(m_openDialogs, [&tag](const Entry &e) { return e.tag == tag; });
}

void OverlayDialogManager::updateDialogOpen() { m_dialogOpen.setValue(!m_openDialogs.empty()); }

void OverlayDialogManager::close(std::shared_ptr<Dialog> dialog, QString tag, DialogResult result) {
    if (dialog->completed()) return;  // closed already: nothing is delivered or removed twice
    const auto it = find(tag);
    // The tag may name a newer dialog by now; its entry is not this one's to remove.
    const bool ownsTag = it != m_openDialogs.end() && it->dialog == dialog;
    if (ownsTag) m_openDialogs.erase(it);
    updateDialogOpen();
    dialog->complete(std::move(result));
    if (ownsTag && m_ui.backActions) m_ui.backActions->remove(tag);
}

DialogFuture OverlayDialogManager::show(Builder builder, DialogShowOptions options) {
    Overlay *overlay = options.forceGlobal ? (m_ui.rootOverlay ? m_ui.rootOverlay->overlay() : nullptr) : m_keyState->state();
    if (!overlay) {
        DialogFuture failed;
        failed.deliver(std::unexpected(kNoOverlay));
        return failed;
    }
    const QString tag = options.tag ? *options.tag : QString::number(m_tagCounter++);
    // A second dialog under an open tag closes the first, so that one can never outlive
    // dismissAll nor take the newer dialog's entry with it when it closes.
    if (const auto it = find(tag); it != m_openDialogs.end()) close(it->dialog, tag, std::nullopt);

    auto dialog = std::make_shared<Dialog>();
    m_openDialogs.push_back({tag, dialog});
    updateDialogOpen();

    const std::weak_ptr<Dialog> weak = dialog;
    const QPointer<OverlayDialogManager> self(this);
    auto closeFn = [self, weak, tag](DialogResult result) {
        const auto alive = weak.lock();
        if (self && alive) self->close(alive, tag, std::move(result));
    };
    const QColor maskColor =
        options.barrierColor ? *options.barrierColor : QColor::fromRgba(m_ui.isDark && m_ui.isDark() ? kMaskDark : kMaskLight);
    auto *mask = new DialogMask(maskColor, options.clickMaskDismiss, [closeFn] { closeFn(std::nullopt); });
    // The mask owns this function, so it may hold the mask itself; the set-state function
    // handed out can outlive it and checks.
    // The dialog's overlay may change while it is open (moveDialogs): the build reads it.
    dialog->m_overlay = overlay;
    mask->setBuild([mask, builder = std::move(builder), closeFn, weak] {
        const auto alive = weak.lock();
        if (!alive || !alive->m_overlay) return;
        const QPointer<DialogMask> guard(mask);
        const SetState setState = [guard] {
            if (guard) guard->rebuild();
        };
        mask->setView(builder(setState, closeFn, alive->m_overlay->host()));
    });
    mask->rebuild();
    dialog->m_entry = mask;
    overlay->insert(mask);

    if (m_ui.backActions) {
        const bool backDismiss = options.backDismiss;
        m_ui.backActions->add(tag, [closeFn, backDismiss] {
            if (backDismiss) closeFn(std::nullopt);
            return true;
        });
    }
    return dialog->future();
}

DialogFuture OverlayDialogManager::showModalRoute(Builder builder, const QString &tag) {
    return show(std::move(builder), {.tag = tag, .forceGlobal = true, .barrierColor = QColor::fromRgba(kModalBarrier)});
}

QString OverlayDialogManager::showLoading(const QString &text, std::function<void()> onCancel) {
    const QString tag = QString::number(m_tagCounter++);
    const QPointer<OverlayDialogManager> self(this);
    auto cancel = [self, onCancel = std::move(onCancel)] {
        if (!self) return;
        self->dismissAll();
        if (onCancel) onCancel();
    };
    show(
        [this, text, cancel](SetState, Close, QWidget *) -> QWidget * {
            auto *content = new QWidget;
            content->setMaximumWidth(kLoadingContentMaxWidth);
            auto *box = new QWidget(content);
            box->setMaximumWidth(kLoadingBoxMaxWidth);
            auto *outer = new QVBoxLayout(content);
            outer->setContentsMargins(0, 0, 0, 0);
            outer->addWidget(box, 0, Qt::AlignHCenter);
            auto *column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            column->addSpacing(30);
            auto *progress = new QProgressBar(box);
            progress->setRange(0, 0);  // busy: no known end
            progress->setTextVisible(false);
            column->addWidget(progress, 0, Qt::AlignHCenter);
            column->addSpacing(20);
            auto *label = new QLabel(m_ui.translated(text), box);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            QFont font = label->font();
            font.setPixelSize(kLoadingTextPx);
            label->setFont(font);
            column->addWidget(label, 0, Qt::AlignHCenter);
            column->addSpacing(20);
            column->addWidget(dialogButton(m_ui, QStringLiteral("Cancel"), cancel, {}, box), 0, Qt::AlignHCenter);
            return new CustomAlertDialog({.content = content, .onCancel = cancel});
        },
        {.tag = tag});
    return tag;
}

void OverlayDialogManager::dismissByTag(const QString &tag) {
    if (const auto it = find(tag); it != m_openDialogs.end()) {
        const auto dialog = it->dialog;
        m_openDialogs.erase(it);
        dialog->complete(std::nullopt);
    }
    updateDialogOpen();
    if (m_ui.backActions) m_ui.backActions->remove(tag);
}

void OverlayDialogManager::dismissAll() {
    // Completing may run code that shows new dialogs only later (results are posted).
    const auto open = std::exchange(m_openDialogs, {});
    for (const Entry &entry : open) {
        entry.dialog->complete(std::nullopt);
        if (m_ui.backActions) m_ui.backActions->remove(entry.tag);
    }
    updateDialogOpen();
}

void OverlayDialogManager::moveDialogs(Overlay &from, Overlay &to) {
    for (const Entry &entry : m_openDialogs) {
        Dialog &dialog = *entry.dialog;
        if (dialog.m_overlay != &from || !dialog.m_entry) continue;
        from.moveEntry(dialog.m_entry, to);
        dialog.m_overlay = &to;
    }
}

bool OverlayDialogManager::existing(const QString &tag) const {
    return std::ranges::any_of(m_openDialogs, [&tag](const Entry &e) { return e.tag == tag; });
}

QStringList OverlayDialogManager::tags() const {
    QStringList list;
    for (const Entry &entry : m_openDialogs) list.append(entry.tag);
    return list;
}

void OverlayDialogManager::loadMobileActionsOverlayVisible() {
    const QString stored = m_ui.getLocalUiOption ? m_ui.getLocalUiOption(kShowMobileActions) : QString();
    m_mobileActionsVisible.setValue(stored != QStringLiteral("N"));
}

void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store) {
    if (store && m_ui.setLocalUiOption)
        m_ui.setLocalUiOption(kShowMobileActions, visible ? QStringLiteral("Y") : QStringLiteral("N"));
    m_mobileActionsVisible.setValue(visible);
}

void OverlayDialogManager::hideMobileActionsOverlay(bool store) {
    if (!m_mobileActionsEntry) return;
    m_mobileActionsEntry->hide();
    m_mobileActionsEntry->deleteLater();
    m_mobileActionsEntry.clear();
    setMobileActionsOverlayVisible(false, store);
}

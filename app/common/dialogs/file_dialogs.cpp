/*
 * Puts the file model's questions to the user through the bundle's overlay dialog manager and
 * brings back the answers. The three questions share one path: a shared state is made, a builder
 * lambda draws the dialog from it, the button handlers write the answer into the state and then
 * close, and the coroutine wakes on the future and reads the state, not the dialog's outcome. A
 * setState call has the dialog rebuilt, so whatever must outlive one set of widgets belongs in the
 * state. The loading box is not awaited; its caller gets a tag back and closes the box with it.
 */
#include "app/common/dialogs/file_dialogs.h"

#include "app/common/dialogs/dialog_parts.h"
#include "app/common/translation.h"
#include "app/common/views/dialog.h"
#include "app/common/views/session_window_ui.h"
#include "app/models/session/model.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

constexpr int kContentWidth = 400;
constexpr int kContentMinHeight = 100;
// Laid out as 0xAARRGGBB, so this is opaque red.
constexpr QRgb kWarningRed = 0xFFFF0000;
constexpr int kLoadingBoxWidth = 240;

// What a dialog leaves behind for the one that waits on it, also after a rebuild.
struct AnswerState {
    // Written as soon as the box is toggled, so it is returned with a Cancel as well as with an
    // OK.
    bool remember = false;
    // Three-valued: true is OK, false is Cancel, and empty is either Skip or a dialog that closed
    // without one of its handlers running.
    std::optional<bool> ok;
};

QLabel *plain(const QString &text, bool bold = false, QColor color = {}) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);  // paths and names come from the peer
    label->setWordWrap(true);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    // The default QColor is invalid, which leaves the label in its inherited colour; kWarningRed
    // becomes "color: #ff0000;".
    if (color.isValid()) label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return label;
}

// The "next" picture of Skip: a triangle pointing on to a bar, drawn at twice the size.
QIcon nextIcon(QColor color) {
    // Drawing coordinates are in this 24-unit square. The pixmap is 48 pixels wide and the painter
    // scales by 2, so the bar at x = 18 lands on pixel 36.
    constexpr int kCanvas = 24;
    QPixmap pixmap(kCanvas * 2, kCanvas * 2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(color);
    painter.drawPolygon(QPolygonF({QPointF(6, 6), QPointF(15, 12), QPointF(6, 18)}));
    painter.drawLine(QPointF(18, 6), QPointF(18, 18));
    // Painting has to end before the icon takes its copy of the pixmap, which must not be shared
    // while a painter is active on it.
    painter.end();
    return QIcon(pixmap);
}

QWidget *sizedContent(QWidget *content) {
    content->setFixedWidth(kContentWidth);
    content->setMinimumHeight(kContentMinHeight);
    return content;
}

// Keeps a reference to the bundle, not to the dialog manager, and looks the manager up on each
// call. With no manager the questions return at once with an empty answer and the other calls do
// nothing.
class OverlayFileDialogs : public FileDialogs {
public:
    explicit OverlayFileDialogs(FfiRef bundle) : m_bundle(std::move(bundle)) {}

    // The strings are taken by value because the coroutine stays suspended while the dialog is
    // open, long after the caller's own strings may be gone, and the builder needs them again on a
    // rebuild.
    QCoro::Task<Answer> showFileConfirmDialog(QString title, QString content, bool isIdentical) override {
        OverlayDialogManager *manager = this->manager();
        if (!manager) co_return Answer{};
        auto state = std::make_shared<AnswerState>();
        const DialogFuture future = manager->show([manager, state, title, content, isIdentical](OverlayDialogManager::SetState setState,
                                                                                                OverlayDialogManager::Close close, QWidget *) {
            const WindowUi &ui = manager->ui();
            auto *body = new QWidget;
            auto *column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(plain(translate(QStringLiteral("This file exists, skip or overwrite this file?")), true));
            column->addWidget(plain(content));
            if (isIdentical) column->addWidget(plain(translate(QStringLiteral("identical_file_tip"))));
            // The box starts from state->remember and writes back to it; without that, the rebuild
            // that setState asks for would show it unticked again.
            column->addWidget(checkRow(ui, QStringLiteral("Do this for all conflicts"), state->remember, [state, setState](bool on) {
                state->remember = on;
                setState();
            }));
            // Makes a click handler for one fixed answer: answer(std::nullopt) is Skip, which
            // leaves ok empty and closes. The state is written before close, since closing
            // completes the future and the waiting coroutine then reads the state.
            const auto answer = [state, close](std::optional<bool> ok) {
                return [state, close, ok] {
                    state->ok = ok;
                    // The value is the same for all three answers because the waiter ignores it;
                    // the real answer is in state->ok.
                    close(QVariant(true));
                };
            };
            QList<QWidget *> actions{
                dialogButton(ui, QStringLiteral("Cancel"), answer(false), {.icon = dialogIcon(DialogIcon::close, QColor(kDialogAccent)), .isOutline = true}),
                dialogButton(ui, QStringLiteral("Skip"), answer(std::nullopt), {.icon = nextIcon(QColor(kDialogAccent)), .isOutline = true}),
                dialogButton(ui, QStringLiteral("OK"), answer(true), {.icon = dialogIcon(DialogIcon::check, Qt::white)}),
            };
            // onSubmit and onCancel get the same handlers as the OK and Cancel buttons, so both
            // routes leave the same state behind.
            return new CustomAlertDialog({.title = iconTitle(ui, DialogIcon::warning, QColor(kWarningRed), title),
                                          .content = sizedContent(body),
                                          .actions = actions,
                                          .onSubmit = answer(true),
                                          .onCancel = answer(false)});
        });
        // After this wait only the shared state is used, neither the manager nor this object, so
        // the answer can still be returned if either went away meanwhile.
        const DialogOutcome outcome = co_await future;
        Q_UNUSED(outcome);  // a dialog closed by other means answers none
        co_return Answer{state->ok, state->remember};
    }

    // Works like the overwrite question but without Skip, so an empty ok here means that no button
    // handler ran. A caller must not take empty for consent to remove.
    QCoro::Task<Answer> showRemoveDialog(QString title, QString content, bool showCheckbox) override {
        OverlayDialogManager *manager = this->manager();
        if (!manager) co_return Answer{};
        auto state = std::make_shared<AnswerState>();
        const DialogFuture future = manager->show([manager, state, title, content, showCheckbox](OverlayDialogManager::SetState setState,
                                                                                                 OverlayDialogManager::Close close, QWidget *) {
            const WindowUi &ui = manager->ui();
            auto *body = new QWidget;
            auto *column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(plain(content));
            column->addSpacing(20);
            column->addWidget(plain(translate(QStringLiteral("This is irreversible!")), true, QColor(kWarningRed)));
            // Without the checkbox nothing writes remember, so the answer carries false.
            if (showCheckbox)
                column->addWidget(checkRow(ui, QStringLiteral("Do this for all conflicts"), state->remember, [state, setState](bool on) {
                    state->remember = on;
                    setState();
                }));
            const auto answer = [state, close](bool ok) {
                return [state, close, ok] {
                    state->ok = ok;
                    close(QVariant(ok));
                };
            };
            return new CustomAlertDialog({.title = iconTitle(ui, DialogIcon::warning, QColor(kWarningRed), title),
                                          .content = sizedContent(body),
                                          .actions = cancelOkButtons(ui, answer(false), answer(true)),
                                          .onSubmit = answer(true),
                                          .onCancel = answer(false)});
        });
        const DialogOutcome outcome = co_await future;
        Q_UNUSED(outcome);
        co_return Answer{state->ok, state->remember};
    }

    // Returns a name only if it was typed, differs from the old one and passed check, which gives
    // an error text to refuse a name or nothing to accept it. Cancel, an empty or unchanged name
    // and a dismissal all return nothing.
    QCoro::Task<std::optional<QString>> showRenameDialog(QString title, QString name,
                                                         std::function<std::optional<QString>(QString)> check) override {
        OverlayDialogManager *manager = this->manager();
        if (!manager) co_return std::nullopt;
        struct RenameState {
            // The typed text lives outside the field, so that submit reads the current text and a
            // rebuilt field can be bound to the same string.
            std::shared_ptr<QString> text = std::make_shared<QString>();
            QString error;
            // Set only once check has accepted the name; it is the sole source of the return
            // value.
            std::optional<QString> chosen;
        };
        auto state = std::make_shared<RenameState>();
        *state->text = name;
        const DialogFuture future = manager->show([manager, state, title, name, check](OverlayDialogManager::SetState setState,
                                                                                       OverlayDialogManager::Close close, QWidget *) {
            const WindowUi &ui = manager->ui();
            // The error text is handed over at construction, so a change to state->error shows
            // only after setState has the dialog rebuilt.
            auto *field = new DialogTextField(QString(), state->error, {});
            bindText(field->field(), state->text);
            // textEdited fires for the user's typing but not for setText, so filling a rebuilt
            // field from code does not wipe the error that caused the rebuild.
            QObject::connect(field->field(), &QLineEdit::textEdited, field, [state, setState](const QString &) {
                // Without an error there is nothing to redraw; leaving here avoids a rebuild on
                // every keystroke.
                if (state->error.isEmpty()) return;
                state->error.clear();
                setState();
            });
            const auto submit = [state, close, check, name, setState] {
                const QString typed = *state->text;
                // The comparison is exact and nothing is trimmed. With the old name "a.txt",
                // typing "" or "a.txt" closes with no result, while "A.txt" goes on to check.
                if (typed.isEmpty() || typed == name) {
                    close(std::nullopt);
                    return;
                }
                // A refused name keeps the dialog open with the message in it and chosen still
                // empty, so the user can correct the text and submit again.
                if (const auto error = check(typed)) {
                    state->error = *error;
                    setState();
                    return;
                }
                state->chosen = typed;
                close(QVariant(typed));
            };
            const auto cancel = [close] { close(std::nullopt); };
            QList<QWidget *> actions{dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}),
                                     dialogButton(ui, QStringLiteral("OK"), submit)};
            return new CustomAlertDialog({.title = textTitle(ui, title),
                                          .content = field,
                                          .actions = actions,
                                          .contentMaxWidth = kDialogContentMaxWidth,
                                          .onSubmit = submit,
                                          .onCancel = cancel});
        });
        const DialogOutcome outcome = co_await future;
        Q_UNUSED(outcome);
        co_return state->chosen;
    }

    // The manager's own loading box closes every dialog on Cancel, an overwrite question
    // of another job too; this one closes itself only.
    QString showLoading(QString text, std::function<void()> onCancel) override {
        OverlayDialogManager *manager = this->manager();
        // An empty tag tells that no box was opened; onCancel is then dropped and will not be
        // called.
        if (!manager) return {};
        // The counter is raised first, so this object's boxes are "file-loading-1",
        // "file-loading-2" and so on, and dismissing one by its tag leaves the others open.
        const QString tag = QStringLiteral("file-loading-%1").arg(++m_loadingCount);
        const QPointer<OverlayDialogManager> guard(manager);
        // The box is closed before onCancel runs, so the callback meets a dialog already
        // dismissed. The guarded pointer covers a manager destroyed in the meantime; onCancel
        // still runs then.
        const auto cancel = [guard, tag, onCancel = std::move(onCancel)] {
            if (guard) guard->dismissByTag(tag);
            if (onCancel) onCancel();
        };
        // The future is not awaited, so the caller can go on with its listing while the box is up.
        auto shown = manager->show(
            [manager, text, cancel](OverlayDialogManager::SetState, OverlayDialogManager::Close, QWidget *) -> QWidget * {
                const WindowUi &ui = manager->ui();
                auto *box = new QWidget;
                box->setMaximumWidth(kLoadingBoxWidth);
                auto *column = new QVBoxLayout(box);
                column->setContentsMargins(0, 30, 0, 0);
                column->setSpacing(20);
                auto *progress = new QProgressBar(box);
                progress->setRange(0, 0);  // no known end
                progress->setTextVisible(false);
                column->addWidget(progress, 0, Qt::AlignHCenter);
                auto *label = plain(translate(text));
                label->setAlignment(Qt::AlignCenter);
                column->addWidget(label, 0, Qt::AlignHCenter);
                column->addWidget(dialogButton(ui, QStringLiteral("Cancel"), cancel, {}, box), 0, Qt::AlignHCenter);
                // No actions are passed because the Cancel button sits in the content, under the
                // bar; onCancel shares its handler.
                return new CustomAlertDialog({.content = box, .onCancel = cancel});
            },
            {.tag = tag});
        Q_UNUSED(shown);
        return tag;
    }
    void dismiss(const QString &tag) override {
        if (OverlayDialogManager *manager = this->manager()) manager->dismissByTag(tag);
    }
    // Takes no tag, so unlike dismiss it is not limited to a box from showLoading. A question
    // closed this way wakes its coroutine with ok or chosen still empty.
    void dismissAll() override {
        if (OverlayDialogManager *manager = this->manager()) manager->dismissAll();
    }

private:
    // Both steps can give null: the bundle may be gone, or it may have no dialog manager. Callers
    // test the result each time and should not store it.
    OverlayDialogManager *manager() const {
        FFI *b = m_bundle.data();
        return b ? overlayDialogs(*b) : nullptr;
    }
    FfiRef m_bundle;
    int m_loadingCount = 0;
};

}  // namespace

std::unique_ptr<FileDialogs> makeOverlayFileDialogs(FfiRef bundle) { return std::make_unique<OverlayFileDialogs>(std::move(bundle)); }

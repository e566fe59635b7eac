/*
 * Runs the change of an ID from the card's button to the core's final answer. The button opens a
 * dialog whose submit checks the trimmed text against the rules, then starts two coroutines: one
 * sends the ID, the other polls the status and updates or closes the dialog. Builder, handlers and
 * poll share one ChangeIdState, and an empty `close` in it tells them that the dialog is gone.
 */
#include "app/desktop/pages/desktop_setting_change_id.h"

#include "app/common/views/dialog.h"
#include "app/desktop/pages/desktop_setting_controls.h"
#include "app/models/session/server_model.h"
#include "app/utils/ui_timer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcChangeId, "app.settings.changeid")

const QString kInProgress = QStringLiteral(" ");
constexpr int kMinIdLength = 6;
constexpr int kGap = 8;
constexpr int kSmallPx = 12;
constexpr int kProgressHeight = 4;

// Everything the dialog's steps share while it is open; `close` is dropped once it closed.
struct ChangeIdState {
    std::vector<std::unique_ptr<ValidationRule>> rules = changeIdRules();
    QString message;
    bool inProgress = false;
    // These pointers turn null when Qt deletes the widgets, while a suspended poll may still hold
    // the state; show() therefore tests each one.
    QPointer<QLineEdit> field;
    QPointer<QLabel> length;
    QPointer<QLabel> messageLabel;
    QPointer<QProgressBar> progress;
    QList<QPointer<QLabel>> chips;
    OverlayDialogManager::Close close;
};

// Shows the state: the chips follow the new ID, the message and the progress bar their flags.
void show(const WindowUi &ui, const ChangeIdState &s) {
    // Counter and chips use the trimmed text, as the submit does: "  abc " counts as 3/16.
    const QString newId = s.field ? s.field->text().trimmed() : QString();
    if (s.length) s.length->setText(QStringLiteral("%1/%2").arg(newId.size()).arg(kMaxIdLength));
    followRuleChips(ui, s.rules, s.chips, newId);
    if (s.messageLabel) {
        s.messageLabel->setText(s.message);
        s.messageLabel->setVisible(!s.message.isEmpty());
    }
    if (s.progress) s.progress->setVisible(s.inProgress);
}

// `newId` is taken by value because the coroutine can outlive the caller's string. A failed call
// is only logged here; what the user sees comes from pollChangeId().
QCoro::Task<> sendChangeId(bridge::HarbinetImpl *core, QString newId) {
    const auto sent = co_await core->mainChangeId(newId);
    if (!sent) qCWarning(lcChangeId).noquote() << "main_change_id failed:" << sent.error().toString();
}

// Asks for the status until it is final, with a pause between the asks and no limit on
// their number. Once the dialog or its window went, nothing of them is touched.
QCoro::Task<> pollChangeId(ChangeIdDialogs ctx, std::shared_ptr<ChangeIdState> s) {
    bridge::HarbinetImpl *core = ctx.core;
    for (;;) {
        const auto status = co_await core->mainGetAsyncStatus();
        // Repeated after each wait: the window or the dialog may have gone while the coroutine was
        // suspended, and both `ui()` and `close` are used further down.
        if (!ctx.dialogs || !s->close) co_return;
        if (status && *status == kInProgress) {
            // A single space means the change is still running. Without timers, or when the delay
            // reports false, the poll ends rather than asking again without a pause.
            if (!ctx.timers || !co_await delay(*ctx.timers, kChangeIdPollMs)) co_return;
            if (!ctx.dialogs || !s->close) co_return;
            continue;
        }
        // An empty status is success and closes the dialog. Other text is the reason for a
        // failure.
        if (status && status->isEmpty()) {
            s->close(std::nullopt);
            co_return;
        }
        const WindowUi &ui = ctx.dialogs->ui();
        // Reached with a failure text from the core, which is translated, or with a failed status
        // call, whose error is shown as it is. The dialog stays open with the bar hidden, so the
        // user can correct the ID and submit again.
        const QString reason = status ? ui.translated(*status) : status.error().toString();
        if (!status) qCWarning(lcChangeId).noquote() << "main_get_async_status failed:" << reason;
        s->inProgress = false;
        s->message = ui.translated(QStringLiteral("Prompt")) + QStringLiteral(": ") + reason;
        show(ui, *s);
        co_return;
    }
}

void submitChangeId(ChangeIdDialogs ctx, std::shared_ptr<ChangeIdState> s) {
    if (!ctx.dialogs || !ctx.core || !s->field || !s->close) return;
    const WindowUi &ui = ctx.dialogs->ui();
    qCDebug(lcChangeId) << "onSubmit";
    const QString newId = s->field->text().trimmed();
    // All the broken rules are gathered before reporting. "1ab" fails the first-letter rule and,
    // with 3 characters, the length rule, so both names are joined in the message and nothing is
    // sent.
    QStringList failed;
    for (const auto &rule : s->rules)
        if (!rule->validate(newId)) failed << rule->name(ui);
    if (!failed.isEmpty()) {
        s->message = ui.translated(QStringLiteral("Prompt")) + QStringLiteral(":  ") + failed.join(QStringLiteral(", "));
        show(ui, *s);
        return;
    }
    s->message.clear();
    s->inProgress = true;
    show(ui, *s);
    // Both coroutines are tied to the dialog manager, not to a widget of the dialog, so closing
    // the dialog does not stop the sending.
    QCoro::connect(sendChangeId(ctx.core, newId), ctx.dialogs.data(), [] {});
    QCoro::connect(pollChangeId(ctx, s), ctx.dialogs.data(), [] {});
}

QLabel *smallLabel(const char *name, const QString &style) {
    auto *label = new QLabel;
    label->setObjectName(QLatin1String(name));
    // Plain text, since the message label can show a reason that came from the core and must not
    // be read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(kSmallPx);
    label->setFont(font);
    label->setStyleSheet(style);
    return label;
}

}  // namespace

// The order matters: chips and failure messages follow it. Each rule judges one thing alone: an
// empty ID passes the character rule, whose pattern allows zero characters, and is refused by the
// other two.
std::vector<std::unique_ptr<ValidationRule>> changeIdRules() {
    std::vector<std::unique_ptr<ValidationRule>> rules;
    rules.push_back(std::make_unique<RegexValidationRule>(QStringLiteral("starts with a letter"), QStringLiteral("^[a-zA-Z]")));
    rules.push_back(std::make_unique<LengthRangeValidationRule>(kMinIdLength, kMaxIdLength));
    // Spelled out: \w would take every Unicode letter and digit.
    rules.push_back(std::make_unique<RegexValidationRule>(QStringLiteral("allowed characters"), QStringLiteral("^[a-zA-Z0-9_-]*$")));
    return rules;
}

void changeIdDialog(ChangeIdDialogs ctx) {
    if (!ctx.dialogs) return;
    // Shared ownership, because this function returns while the dialog is open; the handlers and a
    // running poll keep the state alive.
    auto s = std::make_shared<ChangeIdState>();
    DialogFuture shown = ctx.dialogs->show([ctx, s](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = ctx.dialogs->ui();
        s->close = close;
        auto *content = new QWidget;
        content->setMinimumWidth(kDialogContentMaxWidth);
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(kGap);
        auto *tip = new QLabel(ui.translated(QStringLiteral("id_change_tip")));
        tip->setObjectName(QStringLiteral("idChangeTip"));
        tip->setTextFormat(Qt::PlainText);
        tip->setWordWrap(true);
        column->addWidget(tip);
        auto *field = new DialogTextField(ui.translated(QStringLiteral("Your new ID")), QString(), {.maxLength = kMaxIdLength});
        field->setObjectName(QStringLiteral("newId"));
        auto *fieldRow = new QHBoxLayout;
        fieldRow->addWidget(field, 1);
        QLabel *length = smallLabel("idLength", QStringLiteral("color: grey;"));
        length->setWordWrap(false);
        fieldRow->addWidget(length, 0, Qt::AlignBottom);
        column->addLayout(fieldRow);
        QLabel *message = smallLabel("idMessage", QStringLiteral("color: #e53935;"));
        message->hide();
        column->addWidget(message);
        column->addWidget(ruleChips(s->rules.size(), s->chips));
        auto *progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("changeIdProgress"));
        // An equal minimum and maximum make Qt draw a busy bar without a percentage. The first
        // show() below hides it, as `inProgress` starts false.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(kProgressHeight);
        column->addWidget(progress);
        // The pointers must be set before show() is called, which skips the null ones and would
        // leave the counter and the bar in their initial look.
        s->field = field->field();
        s->length = length;
        s->messageLabel = message;
        s->progress = progress;
        show(ui, *s);
        // Weak, so that the text field's connection does not itself keep the state alive.
        const std::weak_ptr<ChangeIdState> weak = s;
        QObject::connect(field->field(), &QLineEdit::textChanged, content, [weak, ui = &ui] {
            const auto state = weak.lock();
            if (!state) return;
            // Editing makes the last failure message out of date, so it is dropped; the progress
            // flag is left as it is.
            state->message.clear();
            show(*ui, *state);
        });
        const auto submit = [ctx, s] { submitChangeId(ctx, s); };
        // The change goes on in the core; its outcome is not shown.
        const auto cancel = [s] {
            if (s->close) s->close(std::nullopt);
        };
        CustomAlertDialog *dialog = ruleCheckedDialog(ui, QStringLiteral("Change ID"), content, submit, cancel);
        dialog->setObjectName(QStringLiteral("changeIdDialog"));
        field->field()->setFocus();
        return dialog;
    });
    // Emptying `close` is the signal that ends a running poll and turns a late cancel into
    // nothing. Without it the poll would go on and could call `close` for a dialog already closed.
    shown.then([s](const DialogOutcome &) { s->close = {}; });
}

ChangeIdCard::ChangeIdCard(const SettingsServices &services, bool locked, QWidget *parent)
    : QWidget(parent), m_server(services.server), m_locked(locked) {
    // The lock is fixed for the card's lifetime: `m_locked` is set only here, so a changed lock
    // needs a new card.
    setObjectName(QStringLiteral("changeIdCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The click handler keeps this small copy and so does not depend on the `services` reference
    // after construction.
    const ChangeIdDialogs ctx{services.core, services.dialogs, services.timers};
    m_button = _Button(services, QStringLiteral("Change ID"), [ctx] { changeIdDialog(ctx); });
    m_button->setObjectName(QStringLiteral("changeId"));
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(m_button);
    line->addStretch(1);
    column->addWidget(_Card(services, QStringLiteral("ID"), {row}));
    // Only the button depends on the model: it follows each notice.
    if (m_server) connect(m_server, &ServerModel::changed, this, &ChangeIdCard::follow);
    // Sets the first state, as the model may send no notice for a long time.
    follow();
}

// A missing or destroyed server model disables the button. Any status above zero enables it when
// unlocked: 1 does, 0 or a negative value does not.
void ChangeIdCard::follow() { m_button->setEnabled(!m_locked && m_server && m_server->connectStatus() > 0); }

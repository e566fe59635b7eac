/*
 * Builds the dialogs that ask for the unlock PIN, change it and edit the IP whitelist. Each is
 * shown through the dialog manager in the context, reports a problem in a label inside the dialog
 * and stays open until its action succeeds or it is cancelled. The PIN dialogs do their work
 * directly in the submit callback. The whitelist dialog reads and stores its option in coroutines
 * that share a WhitelistState, so after each wait they must check that the window and the dialog
 * are still there before touching them.
 */
#include "app/common/views/settings_dialogs.h"

#include "app/common/views/dialog.h"
#include "app/models/options.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <arpa/inet.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

Q_LOGGING_CATEGORY(lcSettingDialogs, "app.settings.dialogs")

const QString kWhitelist = QStringLiteral("whitelist");
constexpr int kTitlePx = 18;

// The IPv4 form exactly; it has no nested repetition, so it cannot backtrack.
const QRegularExpression &ipv4Pattern() {
    static const QRegularExpression pattern(QStringLiteral(
        "^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\."
        "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)"
        "(\\/([1-9]|[1-2][0-9]|3[0-2])){0,1}$"));
    return pattern;
}

const QRegularExpression &ipv6PrefixPattern() {
    // Accepts 1 to 128 without leading zeros; 0, 064 and 129 are refused.
    static const QRegularExpression pattern(QStringLiteral("^([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])$"));
    return pattern;
}

// An IPv6 address is checked by the system's parser, not by a pattern: the usual pattern
// of groups around "::" takes texts that are no address ("12345678::1", nine groups) and
// backtracks on long ones. The dotted IPv4 tail is not part of the stored form.
bool isIpv6Entry(const QString &entry) {
    // Splits at the first slash: 2001:db8::/32 gives the address 2001:db8:: and the prefix 32. A
    // second slash ends up in the prefix part, where the pattern refuses it.
    const qsizetype slash = entry.indexOf(QLatin1Char('/'));
    const QString address = slash < 0 ? entry : entry.left(slash);
    if (slash >= 0 && !ipv6PrefixPattern().match(entry.mid(slash + 1)).hasMatch()) return false;
    if (address.isEmpty() || address.contains(QLatin1Char('.'))) return false;
    const QByteArray bytes = address.toLatin1();
    // A character that Latin-1 lacks does not survive the round trip; one that Latin-1 has but an
    // address cannot contain is left for inet_pton to refuse.
    if (QString::fromLatin1(bytes) != address) return false;  // nothing outside ASCII
    in6_addr parsed{};
    // inet_pton returns 1 only for a well-formed address.
    return inet_pton(AF_INET6, bytes.constData(), &parsed) == 1;
}

QLabel *titleLabel(const WindowUi &ui, const QString &text) {
    auto *label = new QLabel(ui.translated(text));
    QFont font = label->font();
    font.setPixelSize(kTitlePx);
    font.setBold(true);
    label->setFont(font);
    return label;
}


// Puts the buttons into one widget, so that the dialog lays them out as a single action.
QWidget *buttonRow(QList<QWidget *> buttons) {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *b : buttons) layout->addWidget(b);
    return row;
}

int maxPinLength(const SettingDialogs &ctx) {
    const auto max = ctx.core->mainMaxEncryptLen();
    // Zero stands for an unknown limit, and the PIN fields then get no counter.
    if (!max) return 0;
    // The field's limit is an int; the core's count is unsigned and may be anything.
    return static_cast<int>(std::min<uint64_t>(*max, static_cast<uint64_t>(std::numeric_limits<int>::max())));
}

// Everything the whitelist dialog's steps share while it is open.
struct WhitelistState {
    // One entry per line, unlike the stored form with commas; empty when the stored list is the
    // default.
    QString initial;
    bool fixed = false;
    QPointer<QPlainTextEdit> editor;
    QPointer<QLabel> error;
    QPointer<QProgressBar> busy;
    // Set while the dialog is built and emptied once it has ended, so an empty function tells a
    // late coroutine that the dialog is gone.
    OverlayDialogManager::Close close;
    bool saving = false;
};

// The parameters are taken by value because the caller returns while the write is still awaited,
// and references could dangle by then.
QCoro::Task<> storeWhitelist(SettingDialogs ctx, std::shared_ptr<WhitelistState> s, QString value, std::function<void()> onUpdate) {
    // Blocks a second OK or Clear during the write. It goes back to false only after a failure;
    // after a success it stays set while the dialog closes.
    s->saving = true;
    const auto written = co_await ctx.core->mainSetOption(kWhitelist, value);
    if (!written) qCWarning(lcSettingDialogs).noquote() << "storing the whitelist failed:" << written.error().toString();
    if (!ctx.dialogs || !s->close) co_return;  // the window or the dialog went meanwhile
    if (!written) {
        // The list typed stays for another try, with a word of why it is still open.
        s->saving = false;
        if (s->busy) s->busy->hide();
        if (s->error) showDialogError(s->error, ctx.dialogs->ui().translated(QStringLiteral("Failed")));
        co_return;
    }
    if (onUpdate) onUpdate();
    // Checked again because onUpdate is the caller's code and runs in between.
    if (s->close) s->close(std::nullopt);
}

void submitWhitelist(SettingDialogs ctx, std::shared_ptr<WhitelistState> s, std::function<void()> onUpdate) {
    // The widgets may already be deleted, and a write may still be running; in either case there
    // is nothing to submit.
    if (!s->editor || !s->error || s->saving) return;
    const WindowUi &ui = ctx.dialogs->ui();
    showDialogError(s->error, QString());
    if (s->busy) s->busy->show();
    const auto parsed = whitelistFromText(s->editor->toPlainText());
    if (!parsed) {
        // The parser's error is the first entry it refused, so the message shows which one to
        // correct.
        showDialogError(s->error, ui.translated(QStringLiteral("Invalid IP")) + QLatin1Char(' ') + parsed.error());
        if (s->busy) s->busy->hide();
        return;
    }
    QString value = *parsed;
    // An emptied editor means the default list, the counterpart of changeWhiteList showing the
    // default as an empty editor.
    if (value.trimmed().isEmpty()) value = ctx.helpers->defaultOptionWhitelist();
    // The task runs up to its first wait before this returns, so saving is already set when the
    // next click arrives.
    QCoro::connect(storeWhitelist(ctx, s, value, std::move(onUpdate)), ctx.dialogs.data(), [] {});
}

}  // namespace

bool isValidWhitelistEntry(const QString &entry) {
    return ipv4Pattern().match(entry).hasMatch() || isIpv6Entry(entry);
}

std::expected<QString, QString> whitelistFromText(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QString();
    static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
    // A run of separators counts as one, but trimming removes only white space. A comma at either
    // end therefore leaves an empty entry, which fails the check and refuses the text.
    const QStringList entries = trimmed.split(separators, Qt::KeepEmptyParts);
    for (const QString &entry : entries)
        if (!isValidWhitelistEntry(entry)) return std::unexpected(entry);
    return entries.join(QLatin1Char(','));
}

void checkUnlockPinDialog(SettingDialogs ctx, QString pin, std::function<void()> onUnlock) {
    if (!ctx.dialogs) return;
    ctx.dialogs->show([ctx, pin, onUnlock](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = ctx.dialogs->ui();
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto *field = new PasswordWidget(ui, {.autoFocus = true, .hintText = QStringLiteral(" "), .title = QStringLiteral("PIN")});
        field->setObjectName(QStringLiteral("pin"));
        column->addWidget(field);
        QLabel *error = dialogErrorLabel("pinError");
        column->addWidget(error);
        const QPointer<PasswordWidget> typed(field);
        const QPointer<QLabel> shown(error);
        // The submit function is copied into the button and the dialog; the shared flag makes both
        // copies see that the PIN was accepted, so onUnlock runs once.
        auto done = std::make_shared<bool>(false);
        const auto submit = [typed, shown, pin, onUnlock, close, done, ui = &ui] {
            if (!typed || *done) return;
            if (typed->field()->text().trimmed() == pin) {
                *done = true;
                if (onUnlock) onUnlock();
                close(std::nullopt);
                return;
            }
            if (shown) showDialogError(shown, ui->translated(QStringLiteral("Wrong PIN")));
        };
        const auto cancel = [close] { close(std::nullopt); };
        auto *dialog = new CustomAlertDialog(
            {.content = content,
             .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}), dialogButton(ui, QStringLiteral("OK"), submit)},
             .onSubmit = submit,
             .onCancel = cancel});
        dialog->setObjectName(QStringLiteral("checkUnlockPinDialog"));
        return dialog;
    });
}

void changeUnlockPinDialog(SettingDialogs ctx, QString pin, std::function<void()> onUpdate) {
    if (!ctx.dialogs || !ctx.core) return;
    const int maxLength = maxPinLength(ctx);
    ctx.dialogs->show([ctx, pin, onUpdate, maxLength](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = ctx.dialogs->ui();
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        // Adds one PIN field and, when the limit is known, its counter below it. It captures the
        // builder's locals by reference and may be used only while the dialog is being built.
        const auto field = [&](const QString &title, const char *name) {
            auto *f = new DialogTextField(title, QString(), {.obscureText = true, .maxLength = maxLength});
            f->setObjectName(QLatin1String(name));
            column->addWidget(f);
            if (maxLength > 0) {
                // How many characters of the allowed length are typed, under the field's right end.
                auto *counter = new QLabel;
                counter->setObjectName(QLatin1String(name) + QStringLiteral("Counter"));
                counter->setAlignment(Qt::AlignRight);
                const auto count = [counter, maxLength](const QString &text) {
                    counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(maxLength));
                };
                QObject::connect(f->field(), &QLineEdit::textChanged, counter, count);
                // Setting an empty PIN on an empty field emits no textChanged, so the counter
                // needs its first text from here.
                count(QString());
                column->addWidget(counter);
            }
            // Done after the counter is connected, so the count follows: a PIN of 4 characters
            // with a limit of 10 shows 4/10.
            f->field()->setText(pin);
            return f;
        };
        DialogTextField *first = field(QStringLiteral("PIN"), "pin");
        QLabel *firstError = dialogErrorLabel("pinError");
        column->addWidget(firstError);
        DialogTextField *second = field(ui.translated(QStringLiteral("Confirmation")), "confirmation");
        QLabel *secondError = dialogErrorLabel("confirmationError");
        column->addWidget(secondError);
        const QPointer<DialogTextField> a(first), b(second);
        const QPointer<QLabel> ea(firstError), eb(secondError);
        const auto submit = [ctx, a, b, ea, eb, onUpdate, close] {
            if (!a || !b || !ea || !eb || !ctx.dialogs) return;
            const WindowUi &ui = ctx.dialogs->ui();
            showDialogError(ea, QString());
            showDialogError(eb, QString());
            const QString typed = a->field()->text().trimmed();
            // Both texts are compared without outer spaces. Two empty fields also match, so an
            // empty PIN is passed on to the core.
            if (typed != b->field()->text().trimmed()) {
                showDialogError(eb, ui.translated(QStringLiteral("The confirmation is not identical.")));
                return;
            }
            const auto stored = ctx.core->mainSetUnlockPin(typed);
            // An empty text means the PIN was stored. A refusal from the core and a failed call
            // both end up as text under the first field, and the dialog stays open.
            const QString refusal = stored ? *stored : stored.error().toString();
            if (!refusal.isEmpty()) {
                showDialogError(ea, ui.translated(refusal));
                return;
            }
            if (onUpdate) onUpdate();
            close(std::nullopt);
        };
        const auto cancel = [close] { close(std::nullopt); };
        auto *dialog = new CustomAlertDialog(
            {.title = titleLabel(ui, QStringLiteral("Set PIN")),
             .content = content,
             .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}), dialogButton(ui, QStringLiteral("OK"), submit)},
             .onSubmit = submit,
             .onCancel = cancel});
        dialog->setObjectName(QStringLiteral("changeUnlockPinDialog"));
        first->field()->setFocus();
        return dialog;
    });
}

QCoro::Task<> changeWhiteList(SettingDialogs ctx, std::function<void()> onUpdate) {
    if (!ctx.dialogs || !ctx.core || !ctx.helpers) co_return;
    const QPointer<OverlayDialogManager> dialogs = ctx.dialogs;
    const auto stored = co_await ctx.core->mainGetOption(kWhitelist);
    // The window can close while the option is being read, which leaves this pointer null.
    if (!dialogs) co_return;
    auto s = std::make_shared<WhitelistState>();
    const QString text = stored.value_or(QString());
    // A failed read gives an empty text and so an empty editor. The copy is needed because replace
    // changes the string in place.
    if (text != ctx.helpers->defaultOptionWhitelist()) s->initial = QString(text).replace(QLatin1Char(','), QLatin1Char('\n'));
    // A fixed option opens read-only: the editor is disabled and only Cancel is offered.
    s->fixed = ctx.helpers->isOptionFixed(kWhitelist);
    DialogFuture shown = dialogs->show([ctx, s, onUpdate](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = ctx.dialogs->ui();
        s->close = close;
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto *hint = new QLabel(ui.translated(QStringLiteral("whitelist_sep")));
        hint->setWordWrap(true);
        column->addWidget(hint);
        auto *editor = new QPlainTextEdit;
        editor->setObjectName(QStringLiteral("whitelistEditor"));
        // If the dialog is built again, the text typed so far is taken from the old editor, so
        // this must come before s->editor is pointed at the new one.
        editor->setPlainText(s->editor ? s->editor->toPlainText() : s->initial);
        editor->setEnabled(!s->fixed);
        editor->setTabChangesFocus(true);
        column->addWidget(editor);
        s->editor = editor;
        QLabel *error = dialogErrorLabel("whitelistError");
        column->addWidget(error);
        s->error = error;
        auto *busy = new QProgressBar;
        // An empty range makes Qt show a moving busy bar instead of a percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->hide();
        column->addWidget(busy);
        s->busy = busy;
        const auto cancel = [s] {
            if (s->close) s->close(std::nullopt);
        };
        QList<QWidget *> actions{dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true})};
        if (!s->fixed) {
            QPushButton *clear = dialogButton(
                ui, QStringLiteral("Clear"),
                [ctx, s, onUpdate] {
                    if (s->saving) return;
                    // Clear stores the default list directly; the editor's text is neither read
                    // nor checked.
                    QCoro::connect(storeWhitelist(ctx, s, ctx.helpers->defaultOptionWhitelist(), onUpdate), ctx.dialogs.data(), [] {});
                },
                {.isOutline = true});
            clear->setObjectName(QStringLiteral("clear"));
            QPushButton *ok = dialogButton(ui, QStringLiteral("OK"), [ctx, s, onUpdate] { submitWhitelist(ctx, s, onUpdate); });
            ok->setObjectName(QStringLiteral("ok"));
            actions << clear << ok;
        }
        auto *dialog = new CustomAlertDialog({.title = titleLabel(ui, QStringLiteral("IP Whitelisting")),
                                              .content = content,
                                              .actions = {buttonRow(actions)},
                                              .onCancel = cancel});
        dialog->setObjectName(QStringLiteral("whitelistDialog"));
        editor->setFocus();
        return dialog;
    });
    co_await shown;
    // Reached once the dialog has closed, by whatever way. A write still running then finds close
    // empty and ends without touching the dialog.
    s->close = {};
}

QLabel *dialogErrorLabel(const char *name) {
    auto *label = new QLabel;
    label->setObjectName(QLatin1String(name));
    // Messages can contain text the user typed, such as a refused whitelist entry, which must not
    // be read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(kDialogErrorPx);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: #e53935;"));
    label->hide();
    return label;
}

// An empty text hides the label, which is how the dialogs clear an old error before a new try.
void showDialogError(QLabel *label, const QString &text) {
    if (!label) return;
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

/*
 * Checks, rates and stores a permanent password, and draws the radio row of the settings.
 * setPasswordDialog() builds the input fields, strength bars and rule chips around one shared
 * PasswordDialogState. An edit of the password writes its trimmed text into that state, from which
 * bars and chips are redrawn. Submitting runs the rules again, compares the confirmation and
 * starts storePassword(), a coroutine that may outlive the dialog. The state's close function
 * marks the dialog as open: it is set while the dialog is built and dropped when it closes, so
 * code that resumes later must test it.
 */
#include "app/common/views/custom_password.h"

#include "app/common/views/dialog.h"
#include "app/common/views/settings_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QRadioButton>
#include <QVBoxLayout>

#include <zxcvbn.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

Q_LOGGING_CATEGORY(lcPassword, "app.settings.password")

constexpr int kRadioLabelPx = 15;
constexpr int kRadioGap = 5;
constexpr int kBarHeight = 8;
constexpr int kGap = 8;
constexpr int kChipGap = 4;
constexpr int kTitlePx = 18;
constexpr int kMinPasswordLength = 8;
// Must equal the number of entries in kScoreSteps, since passwordStrength() divides by it to stay
// within 0 to 1.
constexpr int kScores = 4;
// The guesses at which the score rises by one, as powers of ten.
constexpr double kScoreSteps[] = {3, 6, 8, 10};

const QColor kBarGrey(0xFFBDBDBD);
const QColor kWeak(0xFFF9A825);
const QColor kMedium(0xFF1E88E5);
const QColor kStrong(0xFF43A047);
const QColor kMetText(10, 148, 113);
const QColor kMetBackground(208, 247, 237);
const QColor kUnmetText(198, 86, 157);
const QColor kUnmetBackground(247, 205, 232);

const QString kStoreFailed = QStringLiteral("암호 저장 결과를 확인하지 못했습니다. Velto 서비스를 확인해 주세요.");


QString chipStyle(bool met) {
    const QColor text = met ? kMetText : kUnmetText;
    const QColor background = met ? kMetBackground : kUnmetBackground;
    return QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px; padding: 2px 8px; }").arg(text.name(), background.name());
}

// Everything the dialog's steps share while it is open.
struct PasswordDialogState {
    // The trimmed password text that the strength bars observe and the chips are checked against.
    ReactiveText password;
    // The Qt parents own these widgets. The guarded pointers turn null when a widget is destroyed,
    // so a late resume cannot reach a dead one.
    QPointer<QLineEdit> passwordField;
    QPointer<QLineEdit> confirmationField;
    QPointer<QLabel> passwordError;
    QPointer<QLabel> confirmationError;
    QList<QPointer<QLabel>> chips;
    std::vector<std::unique_ptr<ValidationRule>> rules = permanentPasswordRules();
    // Stays 0 when there is no core or it reports no limit.
    int maxLength = 0;
    // True while a store is awaited; submitPassword() then ignores further clicks and Enter
    // presses.
    bool storing = false;
    // Empty before the dialog is built and again after it has closed.
    OverlayDialogManager::Close close;
};

void followRules(const WindowUi &ui, const PasswordDialogState &s) { followRuleChips(ui, s.rules, s.chips, s.password.value()); }

// The parameters are taken by value because they must live in the coroutine's frame across the
// co_await; references to the caller's objects could dangle by the time it resumes.
QCoro::Task<> storePassword(SetPasswordDialogs ctx, std::shared_ptr<PasswordDialogState> s, QString password,
                            std::function<void()> notEmptyCallback) {
    s->storing = true;
    // A missing store function counts as a failed store, so the user sees the error instead of a
    // dialog that closes as if it had worked.
    const bool stored = ctx.setPermanentPassword ? co_await ctx.setPermanentPassword(password) : false;
    // Reset before any of the exits below, so that after a failure the dialog, which stays open,
    // accepts another attempt.
    s->storing = false;
    if (!ctx.dialogs || !s->close) co_return;  // the window or the dialog went meanwhile
    if (!stored) {
        qCWarning(lcPassword) << "the permanent password was not stored";
        showDialogError(s->passwordError, kStoreFailed);
        co_return;
    }
    if (!password.isEmpty() && notEmptyCallback) notEmptyCallback();
    // Tested again because the callback just above may itself have closed the dialog, which
    // empties this function.
    if (s->close) s->close(std::nullopt);
}

// Validates in two stages, the rules first and the confirmation second, and shows only the first
// stage that fails. The text is read from the fields themselves, trimmed in the same way as the
// state's copy.
void submitPassword(SetPasswordDialogs ctx, std::shared_ptr<PasswordDialogState> s, std::function<void()> notEmptyCallback) {
    if (!ctx.dialogs || !s->passwordField || !s->confirmationField || s->storing) return;
    const WindowUi &ui = ctx.dialogs->ui();
    showDialogError(s->passwordError, QString());
    showDialogError(s->confirmationError, QString());
    const QString password = s->passwordField->text().trimmed();
    const QString prompt = ui.translated(QStringLiteral("Prompt")) + QStringLiteral(": ");
    // An empty password skips the rules. With an empty confirmation it passes the comparison as
    // well and is handed to the store as an empty string.
    if (!password.isEmpty()) {
        // Collects every failed rule rather than stopping at the first: "abc" lacks a digit, an
        // uppercase letter and the length, so the message lists those three names after the
        // prompt.
        QStringList failed;
        for (const auto &rule : s->rules)
            if (!rule->validate(password)) failed << rule->name(ui);
        if (!failed.isEmpty()) {
            showDialogError(s->passwordError, prompt + failed.join(QStringLiteral(", ")));
            return;
        }
    }
    if (s->confirmationField->text().trimmed() != password) {
        showDialogError(s->confirmationError, prompt + ui.translated(QStringLiteral("The confirmation is not identical.")));
        return;
    }
    // A QCoro task runs at once up to its first suspension, so the storing flag is set before this
    // call returns. The window's dialog manager is only the context of the empty continuation; its
    // destruction does not stop the coroutine, hence the checks after the await.
    QCoro::connect(storePassword(ctx, s, password, std::move(notEmptyCallback)), ctx.dialogs.data(), [] {});
}

}  // namespace

_Radio::_Radio(const WindowUi &ui, const QString &groupValue, const QString &label, std::function<void(const QString &)> onChanged,
               QString value, QWidget *parent)
    : QWidget(parent), m_value(std::move(value)), m_onChanged(std::move(onChanged)) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kIndent, 0, 0, 0);
    row->setSpacing(kRadioGap);
    m_button = new QRadioButton(this);
    // Without exclusion a click always toggles the button, which the click handler counts on when
    // it toggles it back.
    m_button->setAutoExclusive(false);
    m_button->setChecked(groupValue == m_value);
    m_button->setEnabled(static_cast<bool>(m_onChanged));
    auto *text = new QLabel(ui.translated(label), this);
    text->setTextFormat(Qt::PlainText);
    QFont font = text->font();
    font.setPixelSize(kRadioLabelPx);
    text->setFont(font);
    text->setEnabled(static_cast<bool>(m_onChanged));
    row->addWidget(m_button);
    row->addWidget(text);
    row->addStretch(1);
    if (m_onChanged)
        connect(m_button, &QRadioButton::clicked, this, [this] {
            // The group's value decides what shows; the click only reports.
            const QSignalBlocker quiet(m_button);
            // Qt has already toggled the button when clicked arrives, so this restores the state
            // from before the click, with signals blocked to keep the reversal silent. The new
            // selection shows once the caller applies the reported value.
            m_button->setChecked(!m_button->isChecked());
            m_onChanged(m_value);
        });
}

void _Radio::mouseReleaseEvent(QMouseEvent *event) {
    QWidget::mouseReleaseEvent(event);
    // Serves clicks on the label and the empty part of the row. A click that the button handles is
    // not passed on to its parent, so it is reported once. A release outside the row after
    // dragging away does not count.
    if (m_onChanged && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onChanged(m_value);
}

QString DigitValidationRule::name(const WindowUi &ui) const { return ui.translated(QStringLiteral("digit")); }
// Only ASCII digits count, so a password whose only digits are from another script does not meet
// the rule.
bool DigitValidationRule::validate(const QString &text) const {
    return std::ranges::any_of(text, [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

QString UppercaseValidationRule::name(const WindowUi &ui) const { return ui.translated(QStringLiteral("uppercase")); }
bool UppercaseValidationRule::validate(const QString &text) const {
    // Whole code points are needed: a letter outside the basic plane is two UTF-16 units, and
    // neither half has a case of its own.
    const QList<uint> points = text.toUcs4();
    // Uppercase means unchanged by toUpper but changed by toLower. 'A' qualifies, while '1' and
    // Hangul syllables, which have no case, are unchanged by both and fail this rule and the
    // lowercase one alike.
    return std::ranges::any_of(points, [](uint c) { return QChar::toUpper(char32_t(c)) == c && QChar::toLower(char32_t(c)) != c; });
}

QString LowercaseValidationRule::name(const WindowUi &ui) const { return ui.translated(QStringLiteral("lowercase")); }
bool LowercaseValidationRule::validate(const QString &text) const {
    const QList<uint> points = text.toUcs4();
    // The mirror of the uppercase test: 'a' is unchanged by toLower and changed by toUpper.
    return std::ranges::any_of(points, [](uint c) { return QChar::toLower(char32_t(c)) == c && QChar::toUpper(char32_t(c)) != c; });
}

QString MinCharactersValidationRule::name(const WindowUi &ui) const {
    // The number is part of the translation key: a minimum of 8 looks up "length>=8", so another
    // minimum needs its own entry.
    return ui.translated(QStringLiteral("length>=") + QString::number(m_min));
}
// Counts UTF-16 units, so a character outside the basic plane counts as two.
bool MinCharactersValidationRule::validate(const QString &text) const { return text.size() >= m_min; }

RegexValidationRule::RegexValidationRule(QString name, QString pattern) : m_name(std::move(name)), m_pattern(pattern) {}
QString RegexValidationRule::name(const WindowUi &ui) const { return ui.translated(m_name); }
bool RegexValidationRule::validate(const QString &text) const { return !text.isEmpty() && m_pattern.match(text).hasMatch(); }

QString LengthRangeValidationRule::name(const WindowUi &ui) const {
    // Translated before the bounds are filled in, so one entry serves all ranges and a translation
    // must keep both placeholders. Bounds of 6 and 20 give "length 6 to 20" in the untranslated
    // text.
    return ui.translated(QStringLiteral("length %min% to %max%"))
        .replace(QLatin1String("%min%"), QString::number(m_min))
        .replace(QLatin1String("%max%"), QString::number(m_max));
}
bool LengthRangeValidationRule::validate(const QString &text) const { return text.size() >= m_min && text.size() <= m_max; }

std::vector<std::unique_ptr<ValidationRule>> permanentPasswordRules() {
    std::vector<std::unique_ptr<ValidationRule>> rules;
    rules.push_back(std::make_unique<DigitValidationRule>());
    rules.push_back(std::make_unique<UppercaseValidationRule>());
    rules.push_back(std::make_unique<LowercaseValidationRule>());
    rules.push_back(std::make_unique<MinCharactersValidationRule>(kMinPasswordLength));
    return rules;
}

// Counts how many steps the estimate reaches. An entropy of 30 bits is about 9.03 decimal digits
// of guesses, which reaches 3, 6 and 8 but not 10, so the score is 3 and the result 0.75.
double passwordStrength(const QString &password) {
    if (password.isEmpty()) return 0;
    const QByteArray text = password.toUtf8();
    const double bits = ZxcvbnMatch(text.constData(), nullptr, nullptr);
    if (std::isnan(bits) || bits <= 0) return 0;
    // log10 of the guesses 2^bits.
    const double digits = bits * std::log10(2.0);
    int score = 0;
    for (const double step : kScoreSteps)
        if (digits >= step) ++score;
    return double(score) / kScores;
}

PasswordStrengthIndicator::PasswordStrengthIndicator(const WindowUi &ui, ReactiveText *password, QWidget *parent)
    : QWidget(parent), m_ui(ui), m_password(password) {
    setObjectName(QStringLiteral("passwordStrength"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
        auto *bar = new QWidget(this);
        bar->setFixedHeight(kBarHeight);
        bar->setAttribute(Qt::WA_StyledBackground);
        row->addWidget(bar, 1);
        m_bars << bar;
    }
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("strengthLabel"));
    row->addWidget(m_label);
    // The password may be null; the widget then stays in its empty state.
    if (m_password) connect(m_password, &ReactiveBase::changed, this, &PasswordStrengthIndicator::rebuild);
    rebuild();
}

// Reads back the property that rebuild() stores beside each style sheet, so callers need not parse
// style text.
QList<QColor> PasswordStrengthIndicator::barColors() const {
    QList<QColor> colours;
    for (QWidget *bar : m_bars) colours << bar->property("barColor").value<QColor>();
    return colours;
}

// Recomputes everything from the observed text. Strength moves in quarters, so 0 and 0.25 are
// weak, 0.5 is medium, and 0.75 and 1 are strong. Empty text is split off first because a very
// guessable password also rates 0, yet must show "Weak" and one lit bar.
void PasswordStrengthIndicator::rebuild() {
    const QString text = m_password ? m_password->value() : QString();
    if (text.isEmpty()) {
        m_level = Level::none;
    } else {
        const double strength = passwordStrength(text);
        m_level = strength < kWeakBelow ? Level::weak : strength < kMediumBelow ? Level::medium : Level::strong;
    }
    const QColor level = m_level == Level::weak ? kWeak : m_level == Level::medium ? kMedium : kStrong;
    // Also serves as the index into the names below, so the order of levels and names must match.
    const int lit = m_level == Level::none ? 0 : m_level == Level::weak ? 1 : m_level == Level::medium ? 2 : 3;
    for (int i = 0; i < m_bars.size(); ++i) {
        const QColor colour = i < lit ? level : kBarGrey;
        m_bars[i]->setProperty("barColor", colour);
        m_bars[i]->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(colour.name()));
    }
    static const char *const names[] = {"", "Weak", "Medium", "Strong"};
    m_label->setText(m_level == Level::none ? QString() : m_ui.translated(QLatin1String(names[lit])));
    m_label->setVisible(m_level != Level::none);
    layout()->setSpacing(kGap);
}

// Returns the row without a parent, so the caller must place it in a layout or own it. The chips
// are blank until followRuleChips() names them, and those listed from an earlier call are
// forgotten.
QWidget *ruleChips(std::size_t count, QList<QPointer<QLabel>> &chips) {
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(kChipGap);
    chips.clear();
    for (std::size_t i = 0; i < count; ++i) {
        auto *chip = new QLabel(row);
        chip->setObjectName(QStringLiteral("rule"));
        chip->setTextFormat(Qt::PlainText);
        line->addWidget(chip);
        chips << chip;
    }
    line->addStretch(1);
    return row;
}

void followRuleChips(const WindowUi &ui, const std::vector<std::unique_ptr<ValidationRule>> &rules, const QList<QPointer<QLabel>> &chips,
                     const QString &text) {
    // Chips and rules are paired by index; the shorter list ends the loop, and a chip already
    // destroyed is skipped.
    for (std::size_t i = 0; i < rules.size() && i < static_cast<std::size_t>(chips.size()); ++i) {
        QLabel *chip = chips[static_cast<qsizetype>(i)];
        if (!chip) continue;
        const bool met = !text.isEmpty() && rules[i]->validate(text);
        chip->setText(rules[i]->name(ui));
        chip->setStyleSheet(chipStyle(met));
        chip->setProperty("met", met);
    }
}

// The buttons and the dialog's own submit and cancel hooks receive the same two callbacks, so
// mouse and keyboard take one path. A submit callback must therefore tolerate being called twice
// in a row.
CustomAlertDialog *ruleCheckedDialog(const WindowUi &ui, const QString &title, QWidget *content, std::function<void()> submit,
                                     std::function<void()> cancel) {
    auto *heading = new QLabel(ui.translated(title));
    QFont font = heading->font();
    font.setPixelSize(kTitlePx);
    font.setBold(true);
    heading->setFont(font);
    QPushButton *ok = dialogButton(ui, QStringLiteral("OK"), submit);
    ok->setObjectName(QStringLiteral("ok"));
    QPushButton *no = dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true});
    no->setObjectName(QStringLiteral("cancel"));
    return new CustomAlertDialog({.title = heading, .content = content, .actions = {no, ok}, .onSubmit = submit, .onCancel = cancel});
}

void setPasswordDialog(SetPasswordDialogs ctx, std::function<void()> notEmptyCallback) {
    if (!ctx.dialogs) return;
    auto s = std::make_shared<PasswordDialogState>();
    if (ctx.core) {
        const auto max = ctx.core->mainMaxEncryptLen();
        // The field's limit is an int; the core's count is unsigned and may be anything.
        if (max) s->maxLength = static_cast<int>(std::min<uint64_t>(*max, static_cast<uint64_t>(std::numeric_limits<int>::max())));
    }
    // The builder holds the state by shared pointer, and so do the submit and cancel callbacks
    // made in it; this keeps the state alive while the dialog can still use it.
    DialogFuture shown = ctx.dialogs->show([ctx, s, notEmptyCallback](OverlayDialogManager::SetState, OverlayDialogManager::Close close,
                                                                       QWidget *) {
        const WindowUi &ui = ctx.dialogs->ui();
        s->close = close;
        auto *content = new QWidget;
        content->setMinimumWidth(kDialogContentMaxWidth);
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(kGap);
        const auto field = [&](const QString &title, const char *name) {
            auto *f = new DialogTextField(ui.translated(title), QString(), {.obscureText = true, .maxLength = s->maxLength});
            f->setObjectName(QLatin1String(name));
            f->field()->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
            column->addWidget(f);
            return f;
        };
        DialogTextField *password = field(QStringLiteral("Password"), "password");
        QLabel *passwordError = dialogErrorLabel("passwordError");
        column->addWidget(passwordError);
        // The indicator keeps a guarded pointer to text inside the state, so it does not matter
        // which of the two is destroyed first.
        column->addWidget(new PasswordStrengthIndicator(ui, &s->password, content));
        DialogTextField *confirmation = field(QStringLiteral("Confirmation"), "confirmation");
        QLabel *confirmationError = dialogErrorLabel("confirmationError");
        column->addWidget(confirmationError);
        column->addWidget(ruleChips(s->rules.size(), s->chips));
        s->passwordField = password->field();
        s->confirmationField = confirmation->field();
        s->passwordError = passwordError;
        s->confirmationError = confirmationError;
        // Run once before any edit, so the chips have their names and unmet colours when the
        // dialog opens.
        followRules(ui, *s);
        // The edit handlers hold the state weakly, so these connections do not prolong its life.
        // The address of the window's interface object is captured, because the local reference
        // ends with this builder.
        const std::weak_ptr<PasswordDialogState> weak = s;
        QObject::connect(password->field(), &QLineEdit::textChanged, content, [weak, ui = &ui](const QString &text) {
            const auto state = weak.lock();
            if (!state) return;
            // Set before followRules(), which reads the new value from the state.
            state->password.setValue(text.trimmed());
            showDialogError(state->passwordError, QString());
            followRules(*ui, *state);
        });
        QObject::connect(confirmation->field(), &QLineEdit::textChanged, content, [weak] {
            if (const auto state = weak.lock()) showDialogError(state->confirmationError, QString());
        });
        const auto submit = [ctx, s, notEmptyCallback] { submitPassword(ctx, s, notEmptyCallback); };
        const auto cancel = [s] {
            // Cancelling during a store closes the dialog but does not stop the store;
            // storePassword() then finds the close function gone and ends without touching the
            // dialog.
            if (s->close) s->close(std::nullopt);
        };
        CustomAlertDialog *dialog = ruleCheckedDialog(ui, QStringLiteral("Set Password"), content, submit, cancel);
        dialog->setObjectName(QStringLiteral("setPasswordDialog"));
        password->field()->setFocus();
        return dialog;
    });
    // The state goes with the dialog: its close function is dropped once it closed.
    shown.then([s](const DialogOutcome &) { s->close = {}; });
}

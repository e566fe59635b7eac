/*
 * Turns each edit of a code input into an error, a ready callback or neither. The base class trims
 * the text, drops edits that leave the trimmed text unchanged, and then runs in this order: the
 * options' onChanged, the subclass's handleChange() and the changed signal. handleChange() judges
 * length and characters, and sets or clears the field's own error or calls ready(). That error and
 * the dialog's are stored apart and meet in showError(), which picks the one to show.
 */
#include "app/common/views/code_fields.h"

#include "app/common/views/dialog.h"

#include <QLabel>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kFocusDelayMs = 50;
constexpr QRgb kErrorColor = 0xFFE04F5F;

// Accepts ASCII digits only, so digits of other scripts fail. An empty text passes, which is why
// isReady() also checks the length and why emptying the field is not an error.
bool digitsOnly(const QString &text) {
    return std::ranges::all_of(text, [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

}  // namespace

DialogVerificationCodeField::DialogVerificationCodeField(const WindowUi &ui, DialogTextField *text, Options options,
                                                         QWidget *parent)
    : QWidget(parent), m_ui(ui), m_text(text), m_error(new QLabel(this)), m_options(std::move(options)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text->setParent(this);
    layout->addWidget(m_text);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setObjectName(QStringLiteral("codeError"));
    QPalette palette = m_error->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(kErrorColor));
    m_error->setPalette(palette);
    m_error->hide();
    layout->addWidget(m_error);
    connect(field(), &QLineEdit::textChanged, this, [this] {
        const QString trimmed = field()->text().trimmed();
        if (trimmed == m_last) return;
        // Stored before the callbacks run, so an edit made by one of them is compared with the
        // text being handled now. Typing a space after "12" trims to "12" again and has already
        // returned above.
        m_last = trimmed;
        if (m_options.onChanged) m_options.onChanged();
        handleChange(trimmed);
        emit changed();
    });
}

DialogVerificationCodeField::~DialogVerificationCodeField() {
    // The timer's callback uses this object, so it must not fire once destruction has begun.
    if (m_focusTimer) m_focusTimer->stop();
}

QLineEdit *DialogVerificationCodeField::field() const { return m_text->field(); }

QString DialogVerificationCodeField::text() const { return field()->text().trimmed(); }

void DialogVerificationCodeField::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The timer is kept after it has fired, so showing the field again does not take the focus a
    // second time.
    if (m_focusTimer || !m_ui.timers) return;
    m_focusTimer = m_ui.timers->make();
    m_focusTimer->start(kFocusDelayMs, false, [this] { field()->setFocus(Qt::OtherFocusReason); });
}

void DialogVerificationCodeField::setErrorText(std::optional<QString> error) {
    m_dialogError = std::move(error);
    showError();
}

void DialogVerificationCodeField::setOwnError(std::optional<QString> error) {
    m_ownError = std::move(error);
    showError();
}

// isVisibleTo() asks whether the label would show together with this widget, so an error is
// reported even while the window itself is not on screen.
QString DialogVerificationCodeField::shownError() const { return m_error->isVisibleTo(this) ? m_error->text() : QString(); }

void DialogVerificationCodeField::showError() {
    // A dialog error that is set but empty still wins over the field's own; the label is then
    // hidden.
    const std::optional<QString> &shown = m_dialogError ? m_dialogError : m_ownError;
    m_error->setText(shown.value_or(QString()));
    m_error->setVisible(shown.has_value() && !shown->isEmpty());
}

Dialog2FaField::Dialog2FaField(const WindowUi &ui, const QString &title, Options options, QWidget *parent)
    : DialogVerificationCodeField(
          ui,
          new DialogTextField(ui.translated(title.isEmpty() ? QStringLiteral("2FA code") : title), QString(),
                              {.keyboardType = Qt::ImhDigitsOnly,
                               // Only digits can be typed or pasted.
                               .inputFormatter = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")))}),
          std::move(options), parent) {}

bool Dialog2FaField::isAllDigits() const { return digitsOnly(text()); }

bool Dialog2FaField::isReady() const { return text().size() == kVerificationCodeLength && isAllDigits(); }

void Dialog2FaField::handleChange(const QString &trimmed) {
    const QString wrong = m_ui.translated(QStringLiteral("2FA code must be 6 digits."));
    // For example, "12345" clears an earlier error and waits, "123456" calls ready(), and
    // "1234567" or "12a" sets the error.
    if (trimmed.size() > kVerificationCodeLength) {
        setOwnError(wrong);
    } else if (digitsOnly(trimmed)) {
        if (trimmed.size() == kVerificationCodeLength) ready();
        else if (ownError()) setOwnError(std::nullopt);
    } else {
        setOwnError(wrong);
    }
}

DialogEmailCodeField::DialogEmailCodeField(const WindowUi &ui, Options options, QWidget *parent)
    : DialogVerificationCodeField(ui,
                                  new DialogTextField(ui.translated(QStringLiteral("Verification code")), QString(),
                                                      {.helperText = ui.translated(QStringLiteral("verification_tip")),
                                                       .keyboardType = Qt::ImhSensitiveData | Qt::ImhNoPredictiveText}),
                                  std::move(options), parent) {}

void DialogEmailCodeField::handleChange(const QString &trimmed) {
    // Length is the sole test here: letters and signs are accepted, and six UTF-16 units complete
    // the code.
    if (trimmed.size() > kVerificationCodeLength)
        setOwnError(m_ui.translated(QStringLiteral("Email verification code must be 6 characters.")));
    else if (trimmed.size() == kVerificationCodeLength) ready();
    else if (ownError()) setOwnError(std::nullopt);
}

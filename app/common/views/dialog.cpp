/*
 * Builds the parts that dialogs are put together from: a frame that stacks title, content and
 * actions, styled buttons, and text and password fields. The frame watches keys through an
 * application-wide event filter that lives from its constructor to its destructor, and turns
 * Escape, Enter and Tab into cancel, submit and focus moves. Buttons run the callback they were
 * given and are disabled without one, a rule the countdown button borrows by copying from a
 * temporary dialogButton(). The password field wraps the plain text field and switches the echo
 * mode of its line edit. The countdown and the password focus delay use timers made by WindowUi,
 * which are stopped before their owner goes or its last callback runs.
 */
#include "app/common/views/dialog.h"

#include "app/common/theme.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr QRgb kAccent = MyTheme::kAccent;
constexpr QRgb kErrorText = 0xFFE04F5F;
constexpr QMargins kTitlePadding = MyTheme::kDialogTitlePadding;
constexpr QMargins kContentPadding = MyTheme::kDialogContentPadding;
constexpr QMargins kActionsPadding = MyTheme::kDialogActionsPadding;
constexpr QMargins kButtonPadding = MyTheme::kDialogButtonPadding;
// The content's bottom margin depends on what follows it: 20 above a row of actions, 24 when the
// content ends the dialog. These replace the bottom value of kContentPadding.
constexpr int kContentBottomWithActions = 20;
constexpr int kContentBottomAlone = 24;
constexpr int kButtonSpacing = 8;
constexpr int kCountDownTickMs = 1000;
constexpr int kPasswordFocusDelayMs = 50;
constexpr int kHelperMaxLines = 8;
constexpr int kIconSize = 18;

// The ancestor counts as its own descendant. A null object, or one that is not a widget, gives
// false, and so does a child that is a window of its own, because isAncestorOf() stays within one
// window.
bool isDescendant(const QWidget *ancestor, const QObject *object) {
    const auto *widget = qobject_cast<const QWidget *>(object);
    return widget && (widget == ancestor || ancestor->isAncestorOf(widget));
}

// The pixmap is 36 by 36 and the painter is scaled by 2, so callers draw in an 18 by 18 space: a
// point at (14, 8) lands on pixel (28, 16). The extra pixels keep the icon sharp on dense screens.
QIcon paintedIcon(const std::function<void(QPainter &)> &paint) {
    QPixmap pixmap(kIconSize * 2, kIconSize * 2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    paint(painter);
    return QIcon(pixmap);
}

QIcon lockIcon(QColor color) {
    return paintedIcon([color](QPainter &p) {
        p.setPen(QPen(color, 1.6));
        p.drawRoundedRect(QRectF(4, 8, 10, 8), 1.5, 1.5);
        // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is a half turn, here the
        // upper half. Its ends lie at y = 3 + 9 / 2 = 7.5, just above the body's top edge at 8.
        p.drawArc(QRectF(5.5, 3, 7, 9), 0, 180 * 16);
    });
}

}  // namespace

QIcon eyeIcon(QColor color, bool crossed) {
    return paintedIcon([color, crossed](QPainter &p) {
        p.setPen(QPen(color, 1.6));
        p.drawEllipse(QRectF(2, 5, 14, 8));
        // Set after the outline is drawn, so that only the pupil is filled.
        p.setBrush(color);
        p.drawEllipse(QRectF(7, 7, 4, 4));
        if (crossed) p.drawLine(QPointF(3, 15), QPointF(15, 3));
    });
}

// Title, content and actions are optional widgets that the layouts reparent, so they are deleted
// with the dialog. Only the two callbacks are moved out of options; the rest is still read below.
CustomAlertDialog::CustomAlertDialog(Options options, QWidget *parent)
    : QFrame(parent), m_onSubmit(std::move(options.onSubmit)), m_onCancel(std::move(options.onCancel)) {
    setObjectName(QStringLiteral("customAlertDialog"));
    setFrameShape(QFrame::StyledPanel);
    // Lets the dialog itself hold the focus, which showEvent() relies on when no control inside
    // has taken it. Without focus inside the dialog no key would pass the test in eventFilter().
    setFocusPolicy(Qt::StrongFocus);
    // By its class: a dialog named for its callers keeps the frame's background.
    setStyleSheet(QStringLiteral("CustomAlertDialog { background: palette(window); border-radius: 8px; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (options.title) {
        auto *titleBox = new QWidget(this);
        auto *titleLayout = new QVBoxLayout(titleBox);
        titleLayout->setContentsMargins(options.titlePadding.value_or(kTitlePadding));
        titleLayout->addWidget(options.title);
        layout->addWidget(titleBox);
    }
    auto *contentBox = new QWidget(this);
    auto *contentLayout = new QVBoxLayout(contentBox);
    QMargins contentPadding = kContentPadding;
    contentPadding.setBottom(options.actions.isEmpty() ? kContentBottomAlone : kContentBottomWithActions);
    contentLayout->setContentsMargins(contentPadding);
    if (options.content) {
        options.content->setMaximumWidth(options.contentMaxWidth);
        contentLayout->addWidget(options.content);
    }
    // Added even without content, so the padding between title and actions remains.
    layout->addWidget(contentBox);
    if (!options.actions.isEmpty()) {
        auto *actionsBox = new QWidget(this);
        auto *actionsLayout = new QHBoxLayout(actionsBox);
        actionsLayout->setContentsMargins(kActionsPadding);
        actionsLayout->setSpacing(kButtonSpacing);
        // The stretch comes first and takes the spare width, which pushes the actions to the end
        // of the row.
        actionsLayout->addStretch();
        for (QWidget *action : options.actions) actionsLayout->addWidget(action);
        layout->addWidget(actionsBox);
    }
    // Keys are taken before the focused control sees them, as the dialog's focus scope would.
    qApp->installEventFilter(this);
}

CustomAlertDialog::~CustomAlertDialog() { qApp->removeEventFilter(this); }

void CustomAlertDialog::showEvent(QShowEvent *event) {
    QFrame::showEvent(event);
    // Focus is asked for on the first show only; hiding and showing the dialog again leaves it
    // where it is.
    if (m_focusRequested) return;
    m_focusRequested = true;
    // Asked once the dialog is on screen; a control inside that took the focus keeps it.
    QTimer::singleShot(0, this, [this] {
        if (!isDescendant(this, QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
    });
}

// The filter sees the events of the whole application, so it has to let through everything except
// keys aimed at this dialog or its children. With several dialogs open, each one handles only its
// own keys.
bool CustomAlertDialog::eventFilter(QObject *watched, QEvent *event) {
    const auto type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && isDescendant(this, watched))
        return handleKey(static_cast<QKeyEvent *>(event));
    return QFrame::eventFilter(watched, event);
}

// Returning true consumes the key, so the focused control never gets it. Callbacks run on the
// press alone, but the matching release is consumed as well. No member is read after a callback
// returns, which matters if the callback closes the dialog.
bool CustomAlertDialog::handleKey(QKeyEvent *event) {
    const bool down = event->type() == QEvent::KeyPress;
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape is consumed even when there is no cancel callback.
        if (down && m_onCancel) m_onCancel();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Once Tab has been used, the user is taken to be choosing a control, so Enter goes to the
        // focused one instead of submitting. Without a submit callback it is passed on as well.
        if (!m_onSubmit || m_tabPressed) return false;
        if (down) m_onSubmit();
        return true;
    // Shift+Tab arrives as Qt::Key_Backtab, so it takes the default branch and does not set
    // m_tabPressed.
    case Qt::Key_Tab:
        if (down) {
            m_tabPressed = true;
            focusNext();
        }
        return true;
    default:
        return false;
    }
}

// Walks Qt's focus chain, a ring through all widgets of the window, until it finds a usable
// control inside this dialog. From the last button it passes over widgets outside the dialog and
// wraps round to the first field. Back at the start with nothing found, the focus stays where it
// was.
void CustomAlertDialog::focusNext() {
    QWidget *start = QApplication::focusWidget();
    if (!isDescendant(this, start)) start = this;
    for (QWidget *next = start->nextInFocusChain(); next && next != start; next = next->nextInFocusChain()) {
        // The mask accepts any policy that includes tabbing, such as StrongFocus, but not
        // ClickFocus. Visibility is judged relative to the dialog, so a control hidden inside it
        // is skipped.
        if (next != this && isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus) && next->isEnabled() &&
            next->isVisibleTo(this)) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

QPushButton *dialogButton(const WindowUi &ui, const QString &text, std::function<void()> onPressed,
                          const DialogButtonOptions &options, QWidget *parent) {
    auto *button = new QPushButton(ui.translated(text), parent);
    button->setObjectName(options.isOutline ? QStringLiteral("dialogButtonOutline") : QStringLiteral("dialogButton"));
    if (!options.icon.isNull()) button->setIcon(options.icon);
    const QString accent = QColor(kAccent).name();
    // Only the top and left values of kButtonPadding are used, as the vertical and horizontal
    // padding; two values in a style sheet cover all four sides.
    const QString own =
        options.isOutline
            ? QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 4px; padding: %2px %3px; color: %1; "
                             "background: transparent; } QPushButton:disabled { color: gray; border-color: gray; }")
                  .arg(accent)
                  .arg(kButtonPadding.top())
                  .arg(kButtonPadding.left())
            : QStringLiteral("QPushButton { border: none; border-radius: 4px; padding: %2px %3px; color: white; "
                             "background: %1; } QPushButton:disabled { background: lightgray; color: gray; }")
                  .arg(accent)
                  .arg(kButtonPadding.top())
                  .arg(kButtonPadding.left());
    // The caller's style sheet comes last, so its rules win over equally specific ones from here.
    button->setStyleSheet(own + options.styleSheet);
    // An empty callback gives a disabled button, which is how a caller shows an action that cannot
    // be taken now.
    button->setEnabled(static_cast<bool>(onPressed));
    if (onPressed) QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

CountDownButton::CountDownButton(const WindowUi &ui, QString text, int seconds, std::function<void()> onPressed,
                                 bool autoPress, QWidget *parent)
    : QPushButton(parent), m_text(ui.translated(text)), m_remaining(seconds), m_onPressed(std::move(onPressed)),
      m_autoPress(autoPress), m_timer(ui.timers->make()) {
    // Takes the outlined dialog button's look and enabled rule.
    std::unique_ptr<QPushButton> model(dialogButton(ui, QString(), m_onPressed, {.isOutline = true}));
    // The model lives only until the constructor ends, so its name, style and enabled state are
    // copied. Its empty text does not matter, because relabel() sets this button's own.
    setObjectName(model->objectName());
    setStyleSheet(model->styleSheet());
    setEnabled(model->isEnabled());
    if (m_onPressed) connect(this, &QPushButton::clicked, this, [this] { m_onPressed(); });
    relabel();
    m_timer->start(kCountDownTickMs, true, [this] { tick(); });
}

// Runs once per second. Starting from 2, the label goes to 1 and then 0, and the third tick stops
// the timer and presses, so zero stays visible for a full second. The timer is stopped before the
// callback, which may remove the button.
void CountDownButton::tick() {
    if (m_remaining > 0) {
        --m_remaining;
        relabel();
        return;
    }
    m_timer->stop();
    if (m_autoPress && m_onPressed) m_onPressed();
}

void CountDownButton::relabel() { setText(QStringLiteral("%1 (%2s)").arg(m_text).arg(m_remaining)); }

DialogTextField::DialogTextField(QString title, QString errorText, Options options, QWidget *parent)
    : QWidget(parent), m_field(new QLineEdit(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    if (!title.isEmpty()) {
        auto *label = new QLabel(title, this);
        // Plain text keeps Qt from reading markup in the string; the helper and error labels are
        // set the same way.
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    m_field->setPlaceholderText(options.hintText);
    if (options.obscureText) {
        m_field->setEchoMode(QLineEdit::Password);
        m_field->setStyleSheet(QStringLiteral("lineedit-password-character: %1;").arg(QChar(0x2022).unicode()));
        // setInputMethodHints() replaces the whole set, so the keyboard type is combined with the
        // flags that ask an input method to hide and not predict the text.
        m_field->setInputMethodHints(options.keyboardType | Qt::ImhHiddenText | Qt::ImhNoPredictiveText);
    } else {
        m_field->setInputMethodHints(options.keyboardType);
    }
    if (!options.prefixIcon.isNull()) m_field->addAction(options.prefixIcon, QLineEdit::LeadingPosition);
    if (options.suffixAction) {
        // The field takes over the action, and the validator below, so both are deleted with it
        // and the caller must not keep them longer.
        options.suffixAction->setParent(m_field);
        m_field->addAction(options.suffixAction, QLineEdit::TrailingPosition);
    }
    if (options.inputFormatter) {
        options.inputFormatter->setParent(m_field);
        m_field->setValidator(options.inputFormatter);
    }
    // Zero or a negative length leaves QLineEdit's own limit in place.
    if (options.maxLength > 0) m_field->setMaxLength(options.maxLength);
    m_field->setEnabled(options.enabled);
    layout->addWidget(m_field);
    if (!options.helperText.isEmpty()) {
        auto *helper = new QLabel(options.helperText, this);
        helper->setTextFormat(Qt::PlainText);
        helper->setWordWrap(true);
        // Caps the helper at eight lines of its font: a line spacing of 16 gives 128 pixels, and
        // longer text is cut off.
        helper->setMaximumHeight(helper->fontMetrics().lineSpacing() * kHelperMaxLines);
        layout->addWidget(helper);
    }
    if (!errorText.isEmpty()) {
        m_error = new QLabel(errorText, this);
        m_error->setTextFormat(Qt::PlainText);
        m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_error->setAlignment(Qt::AlignLeft);
        m_error->setContentsMargins(12, 8, 0, 0);
        m_error->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(QColor(kErrorText).name()));
        layout->addWidget(m_error);
    }
    // The field asks for the focus when it is built.
    QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(Qt::OtherFocusReason); });
}

PasswordWidget::PasswordWidget(const WindowUi &ui, Options options, QWidget *parent) : QWidget(parent) {
    // A disabled field gets no toggle, and the null action makes DialogTextField leave out the
    // trailing icon. An enabled one hands the action to the line edit, which becomes its parent.
    if (options.enabled) m_toggle = new QAction(this);
    m_text = new DialogTextField(
        ui.translated(options.title.isEmpty() ? QStringLiteral("Password") : options.title), options.errorText,
        {.hintText = ui.translated(options.hintText.isEmpty() ? QStringLiteral("Enter your password") : options.hintText),
         .obscureText = true,
         .prefixIcon = lockIcon(palette().color(QPalette::WindowText)),
         .suffixAction = m_toggle,
         .enabled = options.enabled},
        this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
    if (m_toggle) {
        connect(m_toggle, &QAction::triggered, this, [this] {
            m_visible = !m_visible;
            applyVisibility();
        });
    }
    // Needed once at the start too, because the toggle has no icon until this call.
    applyVisibility();
    if (options.autoFocus && options.enabled) {
        // DialogTextField already asks for the focus as soon as events run; this second request
        // comes 50 ms later, so it can win over focus changes made in between.
        m_focusTimer = ui.timers->make();
        m_focusTimer->start(kPasswordFocusDelayMs, false, [this] { field()->setFocus(Qt::OtherFocusReason); });
    }
}

PasswordWidget::~PasswordWidget() {
    // The pending callback holds this, so it must not fire after the widget is gone. field() can
    // still be used here, since child widgets are deleted only after this body has run.
    if (m_focusTimer) m_focusTimer->stop();
    if (field()->hasFocus()) field()->clearFocus();
}

void PasswordWidget::applyVisibility() {
    field()->setEchoMode(m_visible ? QLineEdit::Normal : QLineEdit::Password);
    // The icon shows the present state: crossed while the password is hidden, plain while it can
    // be read.
    if (m_toggle) m_toggle->setIcon(eyeIcon(QColor(kAccent), !m_visible));
}

/*
 * Builds a label row with an eye button and a field row with refresh and edit buttons, then keeps
 * both in step with a reactive text. Clicks, new options and password changes only alter
 * m_options, m_password or m_revealed and then call refresh(), which derives the look of the
 * widgets from those three. The password reads in clear only while available() holds and the eye
 * has been clicked since the last reset.
 */
#include "app/desktop/home/host_password.h"

#include "app/desktop/home/home_icons.h"
#include "app/desktop/views/animated_rotation_widget.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kLabelPixelSize = 14;
constexpr int kFieldPixelSize = 15;
constexpr int kEyeIconSize = 18;
constexpr int kEyeBox = 28;
constexpr int kRefreshIconSize = 22;
constexpr int kEditBox = 30;
constexpr int kFieldTopPadding = 14;
constexpr int kFieldBottomPadding = 10;
constexpr int kRefreshTop = 4;
constexpr int kRefreshRight = 8;
constexpr double kLabelOpacity = 0.5;

const QString kGenerating = QStringLiteral("Generating ...");
const QString kNoPassword = QStringLiteral("-");

}  // namespace

// Keeps a reference to ui and a pointer to the controller, and refresh() goes on using ui, so ui
// must outlive this widget.
HostPassword::HostPassword(const WindowUi &ui, ReactiveText &passwordController, Options options, QWidget *parent)
    : QWidget(parent), m_ui(ui), m_controller(&passwordController), m_options(std::move(options)) {
    setObjectName(QStringLiteral("hostPassword"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *first = new QHBoxLayout;
    m_label = new QLabel(m_ui.translated(QStringLiteral("One-time Password")), this);
    m_label->setTextFormat(Qt::PlainText);
    QFont labelFont = m_label->font();
    labelFont.setPixelSize(kLabelPixelSize);
    m_label->setFont(labelFont);
    first->addWidget(m_label, 1);
    m_eye = new QToolButton(this);
    m_eye->setObjectName(QStringLiteral("passwordEye"));
    m_eye->setFixedSize(kEyeBox, kEyeBox);
    m_eye->setIconSize(QSize(kEyeIconSize, kEyeIconSize));
    m_eye->setAutoRaise(true);
    connect(m_eye, &QToolButton::clicked, this, [this] {
        if (!available()) return;
        m_revealed = !m_revealed;
        refresh();
    });
    first->addWidget(m_eye);
    column->addLayout(first);

    auto *second = new QHBoxLayout;
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("passwordText"));
    m_field->setReadOnly(true);
    m_field->setFrame(false);
    QFont fieldFont = m_field->font();
    fieldFont.setPixelSize(kFieldPixelSize);
    m_field->setFont(fieldFont);
    // The filter sees the field's events before the field does, which lets eventFilter take the
    // double-click.
    m_field->installEventFilter(this);
    second->addWidget(m_field, 1);
    auto *icon = new HomeIconView(kRefreshIconSize);
    m_refreshIcon = icon;
    m_refresh = new AnimatedRotationWidget(
        [this] {
            if (!available()) return;
            // Hidden before the host is called, so a replacement password that arrives during
            // onRefresh cannot appear in clear.
            m_revealed = false;
            refresh();
            if (m_options.onRefresh) m_options.onRefresh();
        },
        icon, this);
    m_refresh->setObjectName(QStringLiteral("passwordRefresh"));
    m_refresh->setToolTip(m_ui.translated(QStringLiteral("Refresh Password")));
    m_refresh->setFixedSize(kRefreshIconSize, kRefreshIconSize);
    auto *refreshBox = new QVBoxLayout;
    refreshBox->setContentsMargins(0, kRefreshTop, kRefreshRight, 0);
    refreshBox->addWidget(m_refresh);
    refreshBox->addStretch();
    second->addLayout(refreshBox);
    m_edit = new QToolButton(this);
    m_edit->setObjectName(QStringLiteral("passwordEdit"));
    m_edit->setFixedSize(kEditBox, kEditBox);
    m_edit->setIconSize(QSize(kRefreshIconSize, kRefreshIconSize));
    m_edit->setAutoRaise(true);
    m_edit->setToolTip(m_ui.translated(QStringLiteral("Change Password")));
    connect(m_edit, &QToolButton::clicked, this, [this] {
        if (m_options.onChangePassword) m_options.onChangePassword();
    });
    second->addWidget(m_edit, 0, Qt::AlignTop);
    column->addLayout(second);

    // Has to come last: it ends in refresh(), which uses the label, field, buttons and icon
    // created above.
    setPasswordController(passwordController);
}

// Moves the view to another reactive text. The old connection is dropped first, or changes to the
// former text would still call passwordChanged; on the first call there is none and disconnect
// does nothing. Unlike passwordChanged, this hides the password even if both texts are equal.
void HostPassword::setPasswordController(ReactiveText &controller) {
    disconnect(m_listening);
    m_controller = &controller;
    m_listening = connect(&controller, &ReactiveBase::changed, this, &HostPassword::passwordChanged);
    // A copy of the shown text, kept so that passwordChanged can tell a real change from a
    // repeated notification.
    m_password = controller.value();
    m_revealed = false;
    refresh();
}

void HostPassword::setOptions(Options options) {
    m_options = std::move(options);
    refresh();
}

bool HostPassword::hasPassword() const {
    // Placeholders do not count as passwords: an empty text, "-" and the translated generating
    // message all give false, which disables the eye and refresh buttons.
    return !m_password.isEmpty() && m_password != kNoPassword && m_password != m_ui.translated(kGenerating);
}

bool HostPassword::available() const { return m_options.active && m_options.oneTimePasswordInUse && hasPassword(); }

void HostPassword::passwordChanged() {
    // A notification with the same text returns here, so a password the owner has revealed stays
    // revealed.
    if (m_controller->value() == m_password) return;
    // A new one-time password is always hidden first.
    m_password = m_controller->value();
    m_revealed = false;
    refresh();
}

void HostPassword::refresh() {
    // Clears the flag itself, not just the display. Otherwise a password revealed before the
    // options turned inactive would be in clear again as soon as they turned active.
    if (!available()) m_revealed = false;
    const bool clear = shownInClear();
    const QPalette pal = palette();
    const QColor title = pal.color(QPalette::Active, QPalette::WindowText);
    const QColor disabled = pal.color(QPalette::Disabled, QPalette::WindowText);
    QColor label = title;
    label.setAlphaF(kLabelOpacity);
    // HexArgb keeps the alpha in the style sheet: black at half opacity becomes #80000000, while a
    // plain name() would drop it.
    m_label->setStyleSheet(QStringLiteral("color: %1;").arg(label.name(QColor::HexArgb)));

    m_field->setText(m_password);
    // Bullets are for real passwords only. A placeholder such as "-" uses the normal echo mode, so
    // it stays readable although shownInClear() is false.
    m_field->setEchoMode(hasPassword() && !clear ? QLineEdit::Password : QLineEdit::Normal);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; padding-top: %1px; padding-bottom: %2px; color: %3; }")
                               .arg(kFieldTopPadding)
                               .arg(kFieldBottomPadding)
                               .arg((m_options.active ? title : disabled).name()));
    // Selection only while the password reads in clear.
    m_field->setFocusPolicy(clear ? Qt::ClickFocus : Qt::NoFocus);
    // Drops a selection made while the text was in clear, so it does not carry over to the
    // bullets.
    if (!clear) m_field->deselect();

    // Two separate conditions: without a one-time password in use the eye and refresh buttons
    // disappear, while an inactive host or a placeholder only disables them.
    m_eye->setVisible(m_options.oneTimePasswordInUse);
    m_eye->setEnabled(available());
    m_eye->setToolTip(m_ui.translated(clear ? QStringLiteral("Hide password") : QStringLiteral("Show password")));
    m_eye->setIcon(QIcon(homeIcon(clear ? HomeIcon::eyeOpen : HomeIcon::eyeCrossed, kEyeIconSize, title)));

    m_refresh->setVisible(m_options.oneTimePasswordInUse);
    m_refresh->setEnabled(available());
    // The cast relies on the constructor having stored a HomeIconView in m_refreshIcon; keep the
    // two in step.
    static_cast<HomeIconView *>(m_refreshIcon)->setPixmap(homeIcon(HomeIcon::refresh, kRefreshIconSize, available() ? title : disabled));

    // Depends on the callback alone, so the edit button stays usable while the password is
    // unavailable.
    m_edit->setVisible(static_cast<bool>(m_options.onChangePassword));
    m_edit->setIcon(QIcon(homeIcon(HomeIcon::edit, kRefreshIconSize, title)));
}

// Copies the password on a double-click in the field, but only while it is in clear. The event is
// consumed in either case, so QLineEdit never gets to select a word with it.
bool HostPassword::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_field && event->type() == QEvent::MouseButtonDblClick) {
        if (shownInClear()) {
            QGuiApplication::clipboard()->setText(m_password);
            if (m_options.onCopied) m_options.onCopied();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

/*
 * Builds small widget trees and hands each back as a new widget under the given parent. Where a
 * builder has nothing to show it returns an empty box instead of null, so a caller can add the
 * result to a layout unchecked. The error banner and the network-error view follow reactive values
 * through their changed signal, while the preset-password warning fills itself in when the core
 * answers. The core and the reactive values are held by reference and must outlive the views that
 * use them.
 */
#include "app/common/widgets.h"

#include "app/common/formatting.h"
#include "app/common/translation.h"

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QSvgWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcWidgets, "app.common")

constexpr QRgb kBannerIcon = 0xFFF95151;
const QSize kLogoBox{300, 60};

QLabel *plainLabel(const QString &text, QWidget *parent = nullptr) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // texts from servers must never be read as markup
    return label;
}

// A failed read gives an empty string, which matches neither "Y" nor "N": loadPowered then shows
// its line, and the preset-password warning stays away.
QString readBuildinOption(ShellCore &core, const QString &key) {
    const auto value = core.mainGetBuildinOption(key);
    if (value) return *value;
    qCWarning(lcWidgets).noquote() << "main_get_buildin_option(" << key << ") failed: " << value.error().message;
    return {};
}

// A label that runs a callback when clicked.
class ClickableLabel : public QLabel {
public:
    ClickableLabel(const QString &text, std::function<void()> onClick, QWidget *parent)
        : QLabel(text, parent), m_onClick(std::move(onClick)) {
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // The release must fall inside the label, so dragging off it before letting go cancels the
        // click. The base handler still runs after the callback, so the callback must not delete
        // this label on the spot.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick) m_onClick();
        QLabel::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onClick;
};

QWidget *emptyBox(QWidget *parent, QSize size = {0, 0}) {
    auto *box = new QWidget(parent);
    box->setFixedSize(size);
    return box;
}

}  // namespace

ErrorBanner::ErrorBanner(ShellCore &core, std::function<void()> onClose, const ReactiveText &error,
                         const ReactiveBool &loading, QWidget *parent)
    : QWidget(parent), m_core(core), m_onClose(std::move(onClose)), m_error(error), m_loading(loading) {
    // The banner is the receiver of both connections, so they end with it. The signal only tells
    // of later changes, hence the direct rebuild for the values as they are now.
    connect(&m_error, &ReactiveBase::changed, this, &ErrorBanner::rebuild);
    connect(&m_loading, &ReactiveBase::changed, this, &ErrorBanner::rebuild);
    rebuild();
}

void ErrorBanner::rebuild() {
    // A widget refuses a second layout, so the old one goes before a new one is made. Deleting it
    // leaves the child widgets alive; the loop removes those.
    delete layout();
    // Later, not now: the close button's own click may be what emptied the error.
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        // Detached at once, so that another rebuild before the deferred deletion does not find the
        // same child again.
        child->setParent(nullptr);
        child->deleteLater();
    }
    // Loading hides even a standing error: loading with "timeout" shows nothing, and the text
    // appears when loading turns false.
    const bool shown = !m_loading.value() && !m_error.value().isEmpty();
    setVisible(shown);
    if (!shown) return;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 14);
    auto *strip = new QWidget(this);
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, MyTheme::color(this).errorBannerBackground);
    strip->setPalette(palette);
    outer->addWidget(strip, 0, Qt::AlignCenter);

    auto *row = new QHBoxLayout(strip);
    auto *info = new QLabel(strip);
    QPixmap icon = style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16);
    info->setPixmap(svgColor(QColor::fromRgba(kBannerIcon))->apply(icon));
    info->setContentsMargins(4, 4, 4, 4);
    row->addWidget(info);
    const QString text = translate(m_error.value(), m_core);
    auto *message = plainLabel(text, strip);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    message->setToolTip(text);
    message->setContentsMargins(0, 2, 0, 2);
    row->addWidget(message, 1);
    auto *close = new QToolButton(strip);
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setAutoRaise(true);
    close->setContentsMargins(5, 0, 5, 0);
    // The click hides nothing by itself. The banner goes when the callback empties the error,
    // whose changed signal runs rebuild while this click is still being handled.
    connect(close, &QToolButton::clicked, this, [this] {
        if (m_onClose) m_onClose();
    });
    row->addWidget(close);
}

QWidget *buildErrorBanner(ShellCore &core, std::function<void()> onClose, const ReactiveText &error,
                          const ReactiveBool &loading, QWidget *parent) {
    return new ErrorBanner(core, std::move(onClose), error, loading, parent);
}

QWidget *netWorkErrorWidget(ShellCore &core, const ReactiveText &networkError, std::function<void()> refreshCurrentUser,
                            QWidget *parent) {
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    column->setAlignment(Qt::AlignCenter);
    column->addWidget(plainLabel(translate(QStringLiteral("network_error_tip"), core), view), 0, Qt::AlignHCenter);
    auto *retry = new QPushButton(translate(QStringLiteral("Retry"), core), view);
    QObject::connect(retry, &QPushButton::clicked, view, [refresh = std::move(refreshCurrentUser)] {
        if (refresh) refresh();  // never awaited: the error text below follows the model
    });
    column->addSpacing(16);
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *error = plainLabel(networkError.value(), view);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = error->font();
    font.setPointSize(11);
    error->setFont(font);
    error->setStyleSheet(QStringLiteral("color: red;"));
    // The label is the context object, so the connection ends with it and the lambda cannot reach
    // a deleted label. The captured reference is to the sender itself, which exists whenever it
    // signals.
    QObject::connect(&networkError, &ReactiveBase::changed, error,
                     [error, &networkError] { error->setText(networkError.value()); });
    column->addWidget(error, 0, Qt::AlignHCenter);
    return view;
}

QWidget *loadPowered(ShellCore &core, const QUrl &website, int marginTop, QWidget *parent) {
    // The comparison is exact: only a capital "Y" gives the empty box, any other value shows the
    // line.
    if (readBuildinOption(core, QStringLiteral("hide-powered-by-me")) == QLatin1String("Y")) return emptyBox(parent);
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, marginTop, 0, 0);
    auto *label = new ClickableLabel(translate(QStringLiteral("powered_by_me"), core),
                                     [website] { QDesktopServices::openUrl(website); }, holder);
    QFont font = MyTheme::lightTheme().bodySmall.font;
    font.setPixelSize(9);
    font.setUnderline(true);
    label->setFont(font);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // clipped, never wrapped
    auto *faded = new QGraphicsOpacityEffect(label);
    faded->setOpacity(0.5);
    // The label takes ownership of the effect, which draws it at half strength.
    label->setGraphicsEffect(faded);
    layout->addWidget(label);
    return holder;
}

QWidget *loadLogo(QWidget *parent, QSize box) {
    const QPixmap logo(QStringLiteral(":/assets/logo.png"));
    // A missing or unreadable resource gives a null pixmap; the view is then a zero-size box
    // without the margins.
    if (logo.isNull()) return emptyBox(parent);
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(12, 12, 12, 0);
    auto *image = new QLabel(holder);
    // The default QSize counts as empty, as does a box with a side of 0, and both select kLogoBox.
    // The proportions stay and small logos grow: 600 by 60 becomes 300 by 30, and 100 by 20
    // becomes 300 by 60.
    image->setPixmap(logo.scaled(box.isEmpty() ? kLogoBox : box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(image);
    return holder;
}

QWidget *loadIcon(int size, QWidget *parent) {
    const QPixmap icon(QStringLiteral(":/assets/icon.png"));
    // The PNG is preferred; without it the SVG is drawn at the same fixed size.
    if (icon.isNull()) {
        auto *vector = new QSvgWidget(QStringLiteral(":/assets/icon.svg"), parent);
        vector->setFixedSize(size, size);
        return vector;
    }
    auto *image = new QLabel(parent);
    image->setPixmap(icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The label is square even when the picture is not: a 64 by 32 icon at size 32 is scaled to 32
    // by 16 inside a 32 by 32 label.
    image->setFixedSize(size, size);
    return image;
}

QString platformImagePath(const QString &platform) {
    // The starting value covers each platform not matched below. Matching is exact and
    // case-sensitive, so "Linux" gives ":/assets/linux.svg" but "linux" gives ":/assets/win.svg".
    QString shortName = QStringLiteral("win");
    if (platform == QLatin1String("Mac OS")) shortName = QStringLiteral("mac");
    else if (platform == QLatin1String("Linux")) shortName = QStringLiteral("linux");
    else if (platform == QLatin1String("Android")) shortName = QStringLiteral("android");
    return QStringLiteral(":/assets/") + shortName + QStringLiteral(".svg");
}

QWidget *getPlatformImage(const QString &platform, int size, QWidget *parent) {
    // An unknown platform keeps its place with a blank of the same size; platformImagePath would
    // turn the empty name into the Windows picture.
    if (platform.isEmpty()) return emptyBox(parent, {size, size});
    auto *image = new QSvgWidget(platformImagePath(platform), parent);
    image->setFixedSize(size, size);
    return image;
}

QWidget *buildPresetPasswordWarning(ShellCore &core, QWidget *parent) {
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *waiting = new QProgressBar(holder);
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    waiting->setRange(0, 0);
    layout->addWidget(waiting);

    // Captures nothing on purpose: captures live in the lambda object, which is gone once this
    // function returns, while parameters are kept in the coroutine's own frame.
    auto show = [](ShellCore &c, QPointer<QWidget> self) -> QCoro::Task<> {
        const auto preset = co_await c.isPresetPassword();
        // The holder may have been deleted during the wait; the QPointer is then null.
        if (!self) co_return;
        // Removes the progress bar. The layout is no QWidget, so the search passes over it and it
        // can take the new content.
        qDeleteAll(self->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        QLayout *box = self->layout();
        if (!preset) {
            box->addWidget(plainLabel(QStringLiteral("Error: ") + preset.error().message, self));
            co_return;
        }
        // Two conditions must hold: a preset password is in use and the option is exactly "N".
        // Otherwise the holder stays as an empty widget.
        if (!*preset || readBuildinOption(c, QStringLiteral("remove-preset-password-warning")) != QLatin1String("N"))
            co_return;
        auto *warning = new QWidget(self);
        warning->setStyleSheet(QStringLiteral("background: yellow;"));
        auto *column = new QVBoxLayout(warning);
        column->setContentsMargins(8, 8, 8, 8);
        auto *title = plainLabel(translate(QStringLiteral("Security Alert"), c), warning);
        title->setStyleSheet(QStringLiteral("color: red; font-size: 18pt; font-weight: bold;"));
        column->addWidget(title);
        column->addSpacing(8);
        auto *text = plainLabel(translate(QStringLiteral("preset_password_warning"), c), warning);
        text->setStyleSheet(QStringLiteral("color: red;"));
        text->setWordWrap(true);
        column->addWidget(text);
        box->addWidget(warning);
    };
    auto started = show(core, QPointer<QWidget>(holder));
    Q_UNUSED(started);
    return holder;
}

QWidget *preventMouseKeyBuilder(bool block, QWidget *child) {
    child->setAttribute(Qt::WA_TransparentForMouseEvents, block);
    if (block) {
        child->setFocusPolicy(Qt::NoFocus);
        // A focus policy is not inherited, so each descendant has to be taken out of the tab order
        // itself.
        for (QWidget *inner : child->findChildren<QWidget *>()) {
            inner->setAttribute(Qt::WA_TransparentForMouseEvents, true);
            inner->setFocusPolicy(Qt::NoFocus);
        }
    }
    return child;
}

QRadioButton *getRadio(const QString &title, const QString &value, const QString &groupValue,
                       std::function<void(const QString &)> onChanged, bool dense, QWidget *parent) {
    auto *radio = new QRadioButton(title, parent);
    radio->setLayoutDirection(Qt::RightToLeft);  // the control at the trailing end
    // Auto-exclusive buttons would uncheck siblings under the same parent. Here groupValue alone
    // decides the initial state, and unchecking the other buttons is left to the receiver of
    // onChanged.
    radio->setAutoExclusive(false);
    radio->setChecked(value == groupValue);
    if (dense) radio->setContentsMargins(0, 0, 0, 0);
    // The clicked signal comes from a click and not from setChecked, so the call inside does not
    // run this handler again.
    QObject::connect(radio, &QRadioButton::clicked, radio, [radio, value, onChanged = std::move(onChanged)] {
        radio->setChecked(true);  // choosing the chosen value again does not clear it
        if (onChanged) onChanged(value);
    });
    return radio;
}

void updateTextAndPreserveSelection(QLineEdit &field, const QString &text) {
    // Read before setText, which drops the selection. With "b" selected in "abc", setting "hello"
    // selects all five characters; an empty new text leaves nothing selected.
    const bool hadSelection = field.hasSelectedText();
    field.setText(text);
    field.deselect();
    if (hadSelection) field.setSelection(0, static_cast<int>(text.size()));
}

namespace widgets_detail {
// Lives here so that the futureBuilder template in the header can log to this file's category.
void futureFailed(const QString &error) { qCDebug(lcWidgets).noquote() << error; }
}  // namespace widgets_detail

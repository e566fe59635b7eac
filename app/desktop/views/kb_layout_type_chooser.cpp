/*
 * Asks which of two keyboard types the local machine has when the peer runs macOS and this side is
 * Windows or Linux, and keeps the answer in the core. The stored type is first read into a shared
 * KBLayoutType, and the dialog opens only if that is neither of the two. A click on a choice goes
 * through a setter that writes the type, reads it back and puts what was kept into the shared
 * value. The radios and pictures follow that value's change signal, so both choices stay in step.
 * Choosing does not close the dialog; its Close button or a cancel does.
 */
#include "app/desktop/views/kb_layout_type_chooser.h"

#include "app/common/platform.h"
#include "app/common/views/dialog.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/models/native_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcKbLayout, "app.kb_layout")

namespace {

constexpr int kTitleGap = 4;

// Adding the content to the button's layout makes the button its parent, so the caller gives up
// ownership and may pass a widget without a parent.
QPushButton *flatButton(QWidget *content, QWidget *parent) {
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // The button takes the presses; what it shows only draws.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    return button;
}

}  // namespace

// Whatever is neither Windows nor Linux, natively or in a browser, counts as macOS, and for that
// no keyboard question is asked.
QString localPlatformForKbLayout() {
    if constexpr (isWindows || isWebOnWindows) return kPlatformWindows;
    if constexpr (isLinux || isWebOnLinux) return kPlatformLinux;
    return kPlatformMacOs;
}

// An empty result means there is nothing to ask. A macOS peer with a Linux machine here gives
// Linux; a Windows peer, or macOS on both sides, gives the empty string.
QString getLocalPlatformForKBLayoutType(const QString &peerPlatform, const QString &localPlatform) {
    if (peerPlatform != kPlatformMacOs) return {};
    if (localPlatform == kPlatformWindows || localPlatform == kPlatformLinux) return localPlatform;
    return {};
}

namespace {

// Both parameters are taken by value because they must last while the core answers. The hub is not
// used after the wait, so one test at the start is enough.
QCoro::Task<> writeKbLayout(QPointer<PlatformFFI> hub, QString type) {
    if (!hub) co_return;
    auto written = co_await hub->ffiBind().setLocalKbLayoutType(type);
    if (!written) qCWarning(lcKbLayout).noquote() << "set_local_kb_layout_type failed: " + written.error().toString();
}

// The store is a parameter: it lives in this frame while the core answers.
QCoro::Task<bool> chooseKbLayout(QPointer<KBLayoutType> current, KbLayoutStore store, QString type) {
    co_await store.write(type);
    // The shared value may have gone while the write was under way; the choice then counts as not
    // kept.
    if (!current) co_return false;
    // What the core kept is the answer, whatever was asked.
    current->setValue(store.read());
    // If the write failed and the core still holds the other type, the shared value shows that
    // other type and the answer is false.
    co_return type == current->value();
}

}  // namespace

// The two functions may outlive the hub, so they hold a guarded pointer: once it is gone, a read
// gives an empty string and a write ends without doing anything. Failures are logged, not passed
// on to the caller.
KbLayoutStore kbLayoutStoreOf(PlatformFFI &hub) {
    QPointer<PlatformFFI> guard(&hub);
    return {
        .read = [guard]() -> QString {
            if (!guard) return {};
            auto read = guard->ffiBind().getLocalKbLayoutType();
            if (!read) qCWarning(lcKbLayout).noquote() << "get_local_kb_layout_type failed: " + read.error().toString();
            return read.value_or(QString());
        },
        .write = [guard](QString type) { return writeKbLayout(guard, std::move(type)); },
    };
}

void showKBLayoutTypeChooserIfNeeded(const QString &peerPlatform, OverlayDialogManager &dialogManager, KBLayoutType &current,
                                     KbLayoutStore store, const QString &localPlatform) {
    const QString local = getLocalPlatformForKBLayoutType(peerPlatform, localPlatform);
    if (local.isEmpty()) return;
    // The shared value is refreshed even when no dialog follows, so its listeners get the stored
    // type. This read must also come before the store is moved away below.
    current.setValue(store.read());
    if (current.value() == kKbLayoutIso || current.value() == kKbLayoutNotIso) return;
    showKBLayoutTypeChooser(local, dialogManager, current, std::move(store));
}

// The widgets keep a plain reference to the current value, so it must outlive the dialog. The
// setter holds a guarded pointer instead, because a write can end after the dialog has closed.
void showKBLayoutTypeChooser(const QString &localPlatform, OverlayDialogManager &dialogManager, KBLayoutType &current,
                             KbLayoutStore store) {
    const WindowUi &ui = dialogManager.ui();
    QPointer<KBLayoutType> guard(&current);
    KBLayoutTypeChooser::Setter setter = [guard, store](QString type) { return chooseKbLayout(guard, store, std::move(type)); };
    dialogManager.show([&ui, &current, setter, localPlatform](OverlayDialogManager::SetState, OverlayDialogManager::Close close,
                                                                 QWidget *) -> QWidget * {
        auto *title = new QLabel(ui.translated(QStringLiteral("Select local keyboard type")) + QStringLiteral(" (") + localPlatform +
                                 QLatin1Char(')'));
        title->setTextFormat(Qt::PlainText);
        title->setContentsMargins(0, 0, 0, kTitleGap);
        auto dismiss = [close] { close(std::nullopt); };
        return new CustomAlertDialog({
            .title = title,
            .content = new KBLayoutTypeChooser(current, setter),
            .actions = {dialogButton(ui, QStringLiteral("Close"), dismiss)},
            .contentMaxWidth = kDialogContentMaxWidth,
            .onCancel = dismiss,
        });
    });
}

KBLayoutTypeChooser::KBLayoutTypeChooser(KBLayoutType &current, Setter setter, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("KBLayoutTypeChooser"));
    setFixedSize(kWidth, kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch();
    row->addWidget(new KBChooser(kKbLayoutIso, kChoiceWidth, current, setter, this));
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(kDividerWidth);
    row->addWidget(divider);
    row->addWidget(new KBChooser(kKbLayoutNotIso, kChoiceWidth, current, setter, this));
    row->addStretch();
}

// The body reads m_type, since the parameter has already been moved from.
KBChooser::KBChooser(QString type, int width, KBLayoutType &current, KBLayoutTypeChooser::Setter setter, QWidget *parent)
    : QWidget(parent), m_type(std::move(type)), m_current(current), m_setter(std::move(setter)) {
    setObjectName(m_type);
    setFixedWidth(width);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QPushButton *picture = flatButton(new KBImage(m_type, width, current), this);
    connect(picture, &QPushButton::clicked, this, &KBChooser::choose);
    column->addWidget(picture);

    auto *labelRow = new QWidget;
    auto *row = new QHBoxLayout(labelRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_radio = new QRadioButton(labelRow);
    row->addWidget(m_radio);
    auto *label = new QLabel(m_type, labelRow);
    label->setTextFormat(Qt::PlainText);
    row->addWidget(label);
    row->addStretch();
    // A click on the radio reaches the button around it, which runs the same change.
    QPushButton *labelButton = flatButton(labelRow, this);
    connect(labelButton, &QPushButton::clicked, this, &KBChooser::choose);
    column->addWidget(labelButton);

    // The signal reports only later changes, so the direct call below sets the radio's first
    // state.
    connect(&m_current, &ReactiveBase::changed, this, &KBChooser::rebuild);
    rebuild();
}

void KBChooser::choose() {
    // Until the core answers, the radio shows what the current type is.
    rebuild();
    auto started = change();
    Q_UNUSED(started);
}

// The dialog may close while the core answers. The type and the setter are therefore copied into
// this coroutine's frame, and members are used again only after the guard has been tested.
QCoro::Task<> KBChooser::change() {
    QPointer<KBChooser> self(this);
    const QString type = m_type;
    auto setter = m_setter;
    const bool kept = co_await setter(type);
    if (!self) co_return;
    if (kept) m_current.setValue(type);
    // Runs after a refusal too, so the radio goes back to what the current value says.
    rebuild();
}

void KBChooser::rebuild() {
    // Its own group per choice: checked exactly while it is the current type.
    m_radio->setAutoExclusive(false);
    // Both radios are blank while the value is neither type, as it can be when the dialog opens.
    m_radio->setChecked(m_current.value() == m_type);
}

// The picture is twice as wide as it is high, with the border added on every side: an imageWidth
// of 150 gives a widget of 150 by 75 plus two borders each way.
KBImage::KBImage(QString type, int width, KBLayoutType &current, QWidget *parent)
    : QWidget(parent), m_type(std::move(type)), m_width(width), m_current(current) {
    const int imageWidth = m_width - kImageInset;
    setFixedSize(imageWidth + 2 * kBorder, imageWidth / 2 + 2 * kBorder);
    connect(&m_current, &ReactiveBase::changed, this, qOverload<>(&QWidget::update));
}

// Any type other than kKbLayoutIso gets the second picture.
QString KBImage::picturePath(const QString &type) {
    return QStringLiteral(":/assets/") + (type == kKbLayoutIso ? QStringLiteral("kb_layout_iso") : QStringLiteral("kb_layout_not_iso")) +
           QStringLiteral(".svg");
}

void KBImage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen draws centred on its path, so the path lies half a border inside the widget to keep
    // the stroke from being cut off. With a border of 2, the path is 1 pixel in, the stroke covers
    // pixels 0 to 2 and the picture starts at 2.
    const QRectF frame = QRectF(rect()).adjusted(kBorder / 2.0, kBorder / 2.0, -kBorder / 2.0, -kBorder / 2.0);
    QSvgRenderer picture(picturePath(m_type));
    picture.render(&painter, QRectF(rect()).adjusted(kBorder, kBorder, -kBorder, -kBorder));
    // An unselected choice draws the same outline in a transparent colour, so selecting it moves
    // nothing.
    painter.setPen(QPen(highlighted() ? QColor::fromRgba(kSelectedBorder) : QColor(Qt::transparent), kBorder));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, kRadius, kRadius);
}

/*
 * Builds the rows, cards, buttons and lock bar that settings tabs are put together from, and runs
 * the tab frame that holds them. A check-box row reads its option while it is constructed; a click
 * goes through changed() into the write() coroutine, which stores the value, reads it back and
 * shows the result. A tab builds into a fresh content widget and swaps it for the old one.
 * Rebuilds go through runQueuedOnce(), so the handler that asked has returned before its control
 * is replaced. Rows and tabs keep SettingsServices by reference, so that object must outlive them.
 */
#include "app/desktop/pages/desktop_setting_controls.h"

#include "app/models/options.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcSettingControls, "app.settings")

constexpr int kLabelPx = 15;
constexpr int kSubGap = 10;
constexpr int kTabMarginBottom = 15;

}  // namespace

// `dialogs` is a QPointer and turns null when the manager is destroyed. The static default keeps
// the returned reference valid then, so tr() can be called without a window.
const WindowUi &SettingsServices::ui() const {
    static const WindowUi kNoWindow{};
    return dialogs ? dialogs->ui() : kNoWindow;
}

SettingDialogs SettingsServices::dialogContext() const { return SettingDialogs{core, helpers, dialogs}; }

_OptionCheckBox::_OptionCheckBox(const SettingsServices &services, const QString &label, QString key, OptionCheckBoxOptions options,
                                 QWidget *parent)
    : QWidget(parent), m_services(services), m_key(std::move(key)), m_options(std::move(options)) {
    setObjectName(m_key);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_box = new QCheckBox(this);
    m_box->setObjectName(QStringLiteral("box"));
    m_label = new QLabel(services.tr(label), this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    QFont font = m_label->font();
    font.setPixelSize(kLabelPx);
    m_label->setFont(font);
    row->addWidget(m_box);
    row->addWidget(m_label, 1);
    bool value = read();
    // A fixed option makes the row inert through m_active, but its label is not greyed: the label
    // below follows `enabled` alone.
    const bool fixed = m_services.helpers && m_services.helpers->isOptionFixed(m_key);
    if (m_options.reverse) value = !value;
    bool enabled = m_options.enabled;
    // Applied after the negation, so a fake value is shown as given: `reverse` with a fake value
    // of true still gives a checked box.
    if (m_options.fakeValue) {
        value = *m_options.fakeValue;
        enabled = false;
    }
    m_active = enabled && !fixed;
    m_box->setChecked(value);
    m_box->setEnabled(m_active);
    m_label->setEnabled(enabled);
    // clicked() comes from the user and not from setChecked(), so filling in the box from code
    // starts no write.
    connect(m_box, &QCheckBox::clicked, this, [this](bool checked) { changed(checked); });
}

// The getter given in the options wins over the helpers; with neither, the option reads as false.
bool _OptionCheckBox::read() const {
    if (m_options.optGetter) return m_options.optGetter();
    if (!m_services.helpers) return false;
    return m_options.isServer ? m_services.helpers->mainGetBoolOptionSync(m_key) : m_services.helpers->mainGetLocalBoolOptionSync(m_key);
}

// The box handles clicks on itself, so this sees those on the label and the space around it.
// Letting go outside the row cancels the click. setChecked() emits no clicked(), so changed() has
// to be called by hand.
void _OptionCheckBox::mouseReleaseEvent(QMouseEvent *event) {
    QWidget::mouseReleaseEvent(event);
    if (!m_active || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    m_box->setChecked(!m_box->isChecked());
    changed(m_box->isChecked());
}

void _OptionCheckBox::changed(bool value) {
    if (!m_active) return;
    QCoro::connect(write(value), this, [] {});
}

QCoro::Task<> _OptionCheckBox::write(bool value) {
    // The row can be deleted while the write is awaited. The key is copied for the log line after
    // the wait, and no member is touched again until `self` has been checked.
    const QPointer<_OptionCheckBox> self(this);
    const QString key = m_key;
    // With `reverse`, checking the box stores false and clearing it stores true.
    const bool stored = m_options.reverse ? !value : value;
    if (m_options.optSetter) {
        co_await m_options.optSetter(key, stored);
    } else if (m_services.helpers) {
        const auto written = m_options.isServer ? co_await m_services.helpers->mainSetBoolOption(key, stored)
                                                : co_await m_services.helpers->mainSetLocalBoolOption(key, stored);
        if (!written) qCWarning(lcSettingControls).noquote() << "writing" << key << "failed:" << written.error().message;
    }
    if (!self) co_return;
    // The stored value decides what is shown, so after a failed write the box goes back to what is
    // still in force.
    const bool fresh = read();
    {
        const QSignalBlocker quiet(m_box);
        m_box->setChecked(m_options.reverse ? !fresh : fresh);
    }
    // The callback gets the option's value, not the box's: with `reverse`, a checked box reports
    // false.
    if (m_options.update) m_options.update(fresh);
}

QFrame *_Card(const SettingsServices &services, const QString &title, const QList<QWidget *> &children, QWidget *parent) {
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("card"));
    // The untranslated title stays readable here whatever the language of the heading.
    card->setProperty("title", title);
    card->setMaximumWidth(kCardMaxWidth);
    card->setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    auto *heading = new QLabel(services.tr(title), card);
    heading->setObjectName(QStringLiteral("cardTitle"));
    QFont font = heading->font();
    font.setPixelSize(kCardTitlePx);
    heading->setFont(font);
    column->addWidget(heading);
    // Null children are skipped, so a caller can pass an optional row as it is. Adding a child to
    // the layout makes the card its parent.
    for (QWidget *child : children)
        if (child) column->addWidget(child);
    return card;
}

QPushButton *_Button(const SettingsServices &services, const QString &label, std::function<void()> onPressed,
                     const ButtonOptions &options, QWidget *parent) {
    auto *button = new QPushButton(services.tr(label), parent);
    // A button without a handler is disabled even when the options enable it.
    button->setEnabled(options.enabled && onPressed);
    if (!options.style.isEmpty()) button->setStyleSheet(options.style);
    if (!options.tip.isEmpty()) button->setToolTip(services.tr(options.tip));
    if (options.enabled && onPressed) QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

QWidget *_SubLabeledWidget(const SettingsServices &services, const QString &label, QWidget *child, bool enabled, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(kSubRowIndent, 0, 0, 0);
    layout->setSpacing(kSubGap);
    auto *text = new QLabel(services.tr(label) + QStringLiteral(": "), row);
    text->setObjectName(QStringLiteral("subLabel"));
    // Only the label follows `enabled`; the child keeps the state its caller gave it.
    text->setEnabled(enabled);
    QFont font = text->font();
    font.setPixelSize(kLabelPx);
    text->setFont(font);
    layout->addWidget(text);
    if (child) layout->addWidget(child);
    layout->addStretch(1);
    return row;
}

QIcon securityIcon(const QColor &colour) {
    constexpr int kSize = 40;  // drawn at twice the shown size
    QPixmap picture(kSize, kSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 4));
    // Angles are in sixteenths of a degree: 180 * 16 is the upper half of the ellipse. Its box
    // spans x 11 to 29 with its middle at y 14, where the two legs start; they end at y 18, the
    // top of the body.
    painter.drawArc(QRectF(11, 4, 18, 20), 0, 180 * 16);
    painter.drawLine(QPointF(11, 14), QPointF(11, 18));
    painter.drawLine(QPointF(29, 14), QPointF(29, 18));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(6, 18, 28, 19), 4, 4);
    return QIcon(picture);
}

// The services are taken by value, so the copy lives in the coroutine while the permission is
// awaited. On the PIN path the coroutine ends at once and the dialog takes over `onUnlock`.
QCoro::Task<> unlockSettings(SettingsServices services, std::function<void()> onUnlock) {
    if (!services.core) co_return;
    const QString pin = services.core->mainGetUnlockPin().value_or(QString());
    if (!pin.isEmpty()) {
        checkUnlockPinDialog(services.dialogContext(), pin, std::move(onUnlock));
        co_return;
    }
    if (!services.helpers) co_return;
    const bool granted = co_await services.helpers->callMainCheckSuperUserPermission();
    // A refusal leaves the tab locked without a word.
    if (granted && onUnlock) onUnlock();
}

QWidget *_lock(const SettingsServices &services, bool locked, const QString &label, std::function<void()> onUnlock, QWidget *parent) {
    if (!locked) return nullptr;
    auto *button = new QPushButton(services.tr(label));
    button->setObjectName(QStringLiteral("unlock"));
    button->setIcon(securityIcon(button->palette().color(QPalette::ButtonText)));
    // Only the address is kept, so the services must outlive the button; each click copies them
    // afresh into the coroutine.
    const SettingsServices *owner = &services;
    QObject::connect(button, &QPushButton::clicked, button, [owner, onUnlock, button] {
        QCoro::connect(unlockSettings(*owner, onUnlock), button, [] {});
    });
    QFrame *card = _Card(services, QString(), {button}, parent);
    card->setObjectName(QStringLiteral("lockBar"));
    // _Card() makes a heading even for an empty title; hidden, it takes no room above the button.
    card->findChild<QLabel *>(QStringLiteral("cardTitle"))->hide();
    return card;
}

SettingsTab::SettingsTab(const SettingsServices &services, QWidget *parent) : QScrollArea(parent), m_services(services) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}

void SettingsTab::buildNow() {
    // Read before the swap, since new content changes the scroll range. On the first build it is
    // 0.
    const int scrolled = verticalScrollBar()->value();
    beforeRebuild();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("settingsTabContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kTabMarginBottom);
    build(column);
    column->addStretch(1);
    // takeWidget() hands over ownership, so the old column must be deleted here. deleteLater()
    // leaves it alive until control is back in the event loop.
    if (QWidget *old = takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    setWidget(content);
    // The new column is laid out first; then the old place is taken up again.
    QTimer::singleShot(0, this, [this, scrolled] { verticalScrollBar()->setValue(scrolled); });
}

// `queued` must be a member of `owner`, because the queued call refers to it. Qt drops that call
// if the owner is destroyed first. The flag is cleared before `step` runs, so a step may queue the
// next one.
void runQueuedOnce(QObject *owner, bool &queued, std::function<void()> step) {
    if (queued) return;
    queued = true;
    QMetaObject::invokeMethod(
        owner,
        [&queued, step = std::move(step)] {
            queued = false;  // a member of the owner, which lives while its queued call can run
            step();
        },
        Qt::QueuedConnection);
}

void SettingsTab::rebuild() {
    runQueuedOnce(this, m_rebuildQueued, [this] { buildNow(); });
}

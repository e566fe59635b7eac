/*
 * Turns menu entries into widgets and ties their presses to actions or to asynchronous reads and
 * writes of a switch value. buildMenuItems asks each entry for its items, and the result goes to a
 * PopupMenu in place or to showMenu as a route. A switch keeps its value in a shared ReactiveBool:
 * the coroutines write it, and its changed signal redraws the check box. Handlers on the built
 * widgets own their entry, while the coroutines hold it only weakly, so an entry must be owned by
 * a shared_ptr before it is built or written.
 */
#include "app/desktop/views/popup_menu.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kMenuTextPx = 14;
constexpr QMargins kActionPadding{12, 0, 12, 0};
constexpr double kActionsDividerHeight = 3;
constexpr double kActionsElevation = 8;

QFont menuFont(const QWidget *context) {
    QFont font = context ? context->font() : QFont();
    font.setPixelSize(kMenuTextPx);
    font.setWeight(QFont::Normal);
    return font;
}

// HexArgb keeps the alpha in the sheet: opaque black with the 14 px text gives "color: #ff000000;
// font-size: 14px;".
QString colorSheet(const MenuTextStyle &style) {
    return QStringLiteral("color: %1; font-size: %2px;").arg(style.color.name(QColor::HexArgb)).arg(kMenuTextPx);
}

// The flat button inside an item, optionally of a fixed width.
QPushButton *entryButton(const MenuConfig &config, QWidget *parent) {
    auto *button = new LayoutButton(parent);
    button->setFlat(true);
    button->setObjectName(QStringLiteral("menuEntryButton"));
    // The rule names the button's object name, so it does not spread to the label and check box
    // placed inside the button.
    button->setStyleSheet(QStringLiteral("#menuEntryButton { border: none; text-align: left; padding: 0; }"));
    button->setFixedHeight(kMenuItemHeight);
    // The fraction is cut off: a width of 180.7 gives 180.
    if (config.boxWidth) button->setFixedWidth(static_cast<int>(*config.boxWidth));
    return button;
}

// The getter is taken by value, so the callable and its captures live in the coroutine's frame
// until the answer comes. The weak reference lets the entry go in the meantime.
QCoro::Task<> readSwitchValue(std::weak_ptr<MenuEntryBase> weak, MenuEntrySwitch::Getter getter) {
    const bool value = co_await getter();
    const auto entry = std::static_pointer_cast<MenuEntrySwitchBase>(weak.lock());
    if (!entry) co_return;  // the menu went while the core was answering
    entry->curOption().setValue(value);
}

QCoro::Task<> writeSwitchValue(std::weak_ptr<MenuEntryBase> weak, MenuEntrySwitch::Setter setter,
                               MenuEntrySwitch::Getter getter, bool value) {
    co_await setter(value);
    // With the entry gone there is nobody to show a value to, so the getter is not asked again.
    if (weak.expired()) co_return;
    if (getter) {
        // The box shows what the getter reports after the write, not what was asked.
        const bool now = co_await getter();
        const auto entry = std::static_pointer_cast<MenuEntrySwitchBase>(weak.lock());
        if (entry) entry->curOption().setValue(now);
        co_return;
    }
    // Without a getter the requested value is stored, but only once the setter has finished.
    if (const auto entry = std::static_pointer_cast<MenuEntrySwitchBase>(weak.lock())) entry->curOption().setValue(value);
}

}  // namespace

MenuTextStyle MenuEntryBase::enabledStyle(const QWidget *context) {
    // A null context falls back on the default palette, as menuFont does for the font; a label
    // rebuilt after its context went relies on this.
    const QPalette palette = context ? context->palette() : QPalette();
    return {menuFont(context), palette.color(QPalette::WindowText)};
}

MenuTextStyle MenuEntryBase::disabledStyle(const QWidget *context) { return {menuFont(context), QColor(Qt::gray)}; }

MenuEntryButton::MenuEntryButton(LabelBuilder childBuilder, std::function<void()> proc, QMargins padding)
    : m_childBuilder(std::move(childBuilder)), m_proc(std::move(proc)), m_padding(padding) {}

// Wraps a flat button in one menu item and lets `rebuild` fill it with the caller's label. The
// label is made anew on each change of `enabled`, because the builder gets its style only as an
// argument. Set `enabled` before building: the connection below is made to the object held at that
// moment.
QList<QWidget *> MenuEntryButton::build(const QWidget *context, const MenuConfig &config) {
    // An entry without a flag gets one that is true, since `rebuild` and the connection both
    // dereference it.
    if (!enabled) enabled = std::make_shared<ReactiveBool>(true);
    auto *holder = new QWidget;
    auto *holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    QPushButton *button = entryButton(config, holder);
    auto *content = new QHBoxLayout(button);
    content->setContentsMargins(m_padding);
    holderLayout->addWidget(button);
    // shared_from_this throws when no shared_ptr owns the entry, so one created on the stack
    // cannot be built.
    const auto self = std::static_pointer_cast<MenuEntryButton>(shared_from_this());
    const QPointer<QPushButton> guard(button);
    const auto rebuild = [self, guard, content, context = QPointer<const QWidget>(context)] {
        if (!guard) return;
        const bool on = self->enabled->value();
        guard->setEnabled(on);
        // A disabled entry leaves the press to its item, which only closes the menu.
        guard->setAttribute(Qt::WA_TransparentForMouseEvents, !on);
        // takeAt gives up the layout item but not the widget it wraps, so both are disposed of
        // here. The old label goes through deleteLater, so it stays valid for an event still being
        // handled.
        while (QLayoutItem *item = content->takeAt(0)) {
            if (QWidget *old = item->widget()) {
                old->hide();
                old->setParent(nullptr);
                old->deleteLater();
            }
            delete item;
        }
        QWidget *label = self->m_childBuilder(on ? enabledStyle(context) : disabledStyle(context));
        // Presses go to the button, not to the label inside it.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        content->addWidget(label, 0, Qt::AlignLeft | Qt::AlignVCenter);
    };
    rebuild();
    // The button is the connection's context: when it is destroyed, the connection and its hold on
    // the entry end, even if the flag lives on elsewhere.
    QObject::connect(enabled.get(), &ReactiveBool::changed, button, rebuild);
    // The menu is popped before the action runs, so a route opened by the action is not the one
    // that gets popped. When nothing can be popped, dismissCallback is skipped but the action
    // still runs.
    QObject::connect(button, &QPushButton::clicked, button, [self, guard] {
        if (self->dismissOnClicked) {
            if (MenuNavigator *navigator = MenuNavigator::of(guard); navigator && navigator->canPop()) {
                navigator->pop();
                if (self->dismissCallback) self->dismissCallback();
            }
        }
        if (self->m_proc) self->m_proc();
    });
    return {new PopupMenuItem(holder, QMargins())};
}

MenuEntrySwitchBase::MenuEntrySwitchBase(SwitchType switchType, QString text, QMargins padding)
    : m_switchType(switchType), m_text(std::move(text)), m_padding(padding) {}

void MenuEntrySwitchBase::tryPop(const QWidget *context) {
    if (!dismissOnClicked) return;
    MenuNavigator *navigator = MenuNavigator::of(context);
    // dismissCallback reports a menu that was really popped, so it is not called when there is no
    // navigator or nothing to pop.
    if (!navigator || !navigator->canPop()) return;
    navigator->pop();
    if (dismissCallback) dismissCallback();
}

QList<QWidget *> MenuEntrySwitchBase::build(const QWidget *context, const MenuConfig &config) {
    // The first build fixes the style for later builds too, unless the caller set one beforehand.
    if (!textStyle) textStyle = enabledStyle(context);
    auto *holder = new QWidget;
    auto *holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    QPushButton *button = entryButton(config, holder);
    button->setEnabled(isEnabled());
    holderLayout->addWidget(button);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(m_padding);
    auto *label = new QLabel(m_text, button);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(colorSheet(*textStyle));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label);
    row->addStretch(1);
    auto *box = new QCheckBox(button);
    box->setObjectName(QStringLiteral("menuSwitchBox"));
    box->setEnabled(isEnabled());
    box->setChecked(m_curOption->value());
    // Drawn at 0.8 of its size.
    const QSize indicator = box->style()->pixelMetric(QStyle::PM_IndicatorWidth) * QSize(1, 1) * 0.8;
    // The scaled size is rounded to whole pixels: an indicator of 13 gives 10.4, so 10 by 10.
    box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: %1px; height: %2px; }")
                           .arg(indicator.width())
                           .arg(indicator.height()));
    row->addWidget(box, 0, Qt::AlignRight | Qt::AlignVCenter);
    Q_UNUSED(m_switchType);  // every switch of this system is a check box

    const auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
    const QPointer<QCheckBox> boxGuard(box);
    // Shows a finished read or write in the box. The guard covers a box that is gone, and the
    // blocker keeps this change from being announced as a toggle.
    QObject::connect(m_curOption.get(), &ReactiveBool::changed, box, [self, boxGuard] {
        if (!boxGuard) return;
        const QSignalBlocker quiet(boxGuard.data());
        boxGuard->setChecked(self->curOption().value());
    });
    // A press on the row outside the box asks for the opposite of the entry's value, so false asks
    // for true. The box itself stays as it is until the write has stored a value.
    QObject::connect(button, &QPushButton::clicked, button, [self, button] {
        self->tryPop(button);
        self->setOption(!self->curOption().value());
    });
    // Qt has already flipped the box when clicked arrives, so `checked` is the requested state.
    // For an entry that is on, a press brings false: the box goes back to on, setOption(false)
    // starts, and the box turns off only when the entry's value does.
    QObject::connect(box, &QCheckBox::clicked, box, [self, boxGuard](bool checked) {
        if (!boxGuard) return;
        {
            // The box shows the entry's value, which the write may or may not change.
            const QSignalBlocker quiet(boxGuard.data());
            boxGuard->setChecked(self->curOption().value());
        }
        self->tryPop(boxGuard);
        self->setOption(checked);
    });
    return {new PopupMenuItem(holder, QMargins())};
}

std::shared_ptr<MenuEntrySwitch> MenuEntrySwitch::make(Getter getter, Setter setter, QString text, QMargins padding,
                                                       bool dismissOnClicked, std::shared_ptr<ReactiveBool> enabled) {
    // The constructor is private, which rules out make_shared. The read starts only after the
    // shared_ptr exists, because the coroutine needs a weak reference to it; until the getter
    // answers, the value is the initial false.
    std::shared_ptr<MenuEntrySwitch> entry(
        new MenuEntrySwitch(std::move(getter), std::move(setter), std::move(text), padding));
    entry->dismissOnClicked = dismissOnClicked;
    entry->enabled = std::move(enabled);
    if (entry->m_getter) {
        auto started = readSwitchValue(entry, entry->m_getter);
        Q_UNUSED(started);  // finishes on its own; the entry may be gone by then
    }
    return entry;
}

MenuEntrySwitch::MenuEntrySwitch(Getter getter, Setter setter, QString text, QMargins padding)
    : MenuEntrySwitchBase(SwitchType::scheckbox, std::move(text), padding), m_getter(std::move(getter)),
      m_setter(std::move(setter)) {}

void MenuEntrySwitch::setOption(std::optional<bool> value) {
    if (!value || !m_setter) return;
    // The setter and getter are copied into the coroutine, so a write already begun runs to its
    // end even if the menu closes and the entry goes.
    auto started = writeSwitchValue(weak_from_this(), m_setter, m_getter, *value);
    Q_UNUSED(started);
}

MenuEntrySwitchSync::MenuEntrySwitchSync(Setter setter, QString text, bool current, QMargins padding)
    : MenuEntrySwitchBase(SwitchType::scheckbox, std::move(text), padding), m_setter(std::move(setter)) {
    // Set before any build, so the first box is drawn with the caller's value.
    m_curOption->setValue(current);
}

void MenuEntrySwitchSync::setOption(std::optional<bool> value) {
    if (!value || !m_setter) return;
    // The null getter selects the branch that stores the requested value without reading it back.
    auto started = writeSwitchValue(weak_from_this(), m_setter, nullptr, *value);
    Q_UNUSED(started);
}

QList<QWidget *> MenuEntryDivider::build(const QWidget *, const MenuConfig &config) {
    return {new PopupMenuDivider(config.dividerHeight)};
}

// Items keep the order of the entries, and an empty list gives no items. Each build creates new
// widgets, so the same entries can be built more than once.
QList<QWidget *> buildMenuItems(const QList<std::shared_ptr<MenuEntryBase>> &entries, const QWidget *context,
                                const MenuConfig &config) {
    QList<QWidget *> items;
    for (const auto &entry : entries) items.append(entry->build(context, config));
    return items;
}

PopupMenu::PopupMenu(const QList<QWidget *> &items, QWidget *parent) : QFrame(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PopupMenuCard(items, kMenuDefaultElevation, this));
}

QList<QSize> PopupMenu::itemSizes() const {
    QList<QSize> sizes;
    // These are the current sizes, so they mean something only after the menu has been laid out.
    if (const auto *card = findChild<PopupMenuCard *>())
        for (const QWidget *item : card->items()) sizes.append(item->size());
    return sizes;
}

PopupMenuRoute *showActionsMenu(QWidget *context, const QList<std::pair<QString, std::function<void()>>> &actions,
                                QPoint pointerDown, const std::function<QString(const QString &)> &translate) {
    QList<std::shared_ptr<MenuEntryBase>> entries;
    for (const auto &[label, action] : actions) {
        // The text is captured by value below because the label builder can run again long after
        // this function has returned. Without a translator the label is shown as given.
        const QString text = translate ? translate(label) : label;
        auto entry = std::make_shared<MenuEntryButton>(
            [text](const MenuTextStyle &style) -> QWidget * {
                auto *shown = new QLabel(text);
                shown->setTextFormat(Qt::PlainText);
                shown->setFont(style.font);
                shown->setStyleSheet(colorSheet(style));
                return shown;
            },
            action, kActionPadding);
        entry->dismissOnClicked = true;
        entries.append(entry);
    }
    // The entry list ends with this function; the handlers on the built buttons keep the entries
    // alive. boxWidth stays unset, so the buttons get no fixed width.
    const QList<QWidget *> items = buildMenuItems(entries, context, {.dividerHeight = kActionsDividerHeight});
    // The point fills both pairs: a press at (40, 60) gives 40, 60, 40, 60.
    const RelativeRect position{static_cast<double>(pointerDown.x()), static_cast<double>(pointerDown.y()),
                                static_cast<double>(pointerDown.x()), static_cast<double>(pointerDown.y())};
    return showMenu(context, items, position, kActionsElevation);
}

/*
 * Turns a tree of menu records into Qt items and sends the user's choices back to the records'
 * actions. Each opening starts rebuild, which awaits the builder, empties the menu and lets fill
 * create the items; fill calls itself for submenus and leaves rows with widgets in them to
 * addControl. A new edge thickness takes another path, refreshAround, which replaces the items
 * around the slider's row while it is in use. Both paths raise m_generation before they wait and
 * give up if it has moved on. Code after a wait must first check that the menu still exists.
 */
#include "app/desktop/widgets/toolbar_menu.h"

#include "app/common/views/setting_widgets.h"
#include "app/models/session/model.h"
#include "app/desktop/widgets/toolbar_theme.h"
#include "app/models/toolbar/custom_scale.h"
#include "app/models/toolbar/toolbar_menus.h"

#include <QActionGroup>
#include <QCursor>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QToolTip>
#include <QWidgetAction>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

constexpr int kRowMargin = 12;
constexpr int kResolutionInputWidth = 42;
// Belongs with kResolutionMax: four digits hold numbers up to 9999, so a change to one needs a
// change to the other.
constexpr int kResolutionDigits = 4;
constexpr int kResolutionMax = 9999;

// setDefaultWidget gives the row to the action, so deleting the action deletes the row and
// everything in it. With a null `before` the action goes at the end.
QWidgetAction *rowAction(QMenu *menu, QWidget *row, QAction *before) {
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(row);
    menu->insertAction(before, action);
    return action;
}

// An item of the menu's text, placed before `before` (none: at the end).
QAction *textAction(QMenu *menu, const QString &text, QAction *before) {
    auto *action = new QAction(text, menu);
    menu->insertAction(before, action);
    return action;
}

// The item that shows `row`, when it is one of the menu's own.
QWidgetAction *actionShowing(QMenu *menu, const QWidget *row) {
    // A row that was deleted during a wait arrives here as null and finds no item.
    if (!row) return nullptr;
    for (QAction *action : menu->actions())
        if (auto *shown = qobject_cast<QWidgetAction *>(action); shown && shown->defaultWidget() == row) return shown;
    return nullptr;
}

constexpr int kEntryIconSize = 16;
// An entry's own help text; QAction::toolTip() falls back to the text when there is none.
constexpr const char *kHelpTextProperty = "helpText";

// QMenu has no indent of its own: the text is pushed right by blanks of the menu's font.
QString indented(const QMenu *menu, const MenuEntry &entry) {
    // The text is shortened first, so elideWidth covers the text alone and the indent comes on top
    // of it.
    const QString text = entry.elideWidth > 0 ? menu->fontMetrics().elidedText(entry.text, Qt::ElideRight, entry.elideWidth) : entry.text;
    if (entry.indent <= 0) return text;
    // At least 1, because the width is divided by it below. The division rounds down: an indent of
    // 18 with blanks 4 pixels wide gives 4 blanks, or 16 pixels.
    const int blank = std::max(1, menu->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    return QString(entry.indent / blank, QLatin1Char(' ')) + text;
}

QToolButton *stepButton(const QString &text, const QString &tooltip, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tooltip);
    button->setMinimumSize(28, 28);
    return button;
}

}  // namespace

ToolbarMenu::ToolbarMenu(FFI &bundle, UiTimers &timers, Builder build, QWidget *parent)
    : QMenu(parent), m_bundle(&bundle), m_timers(timers), m_build(std::move(build)) {
    m_tooltipTimer = m_timers.make();
    connect(this, &QMenu::hovered, this, [this](QAction *action) {
        // In the window's coordinates, as the image view hands the input model its pointer.
        QWidget *view = m_pointerView ? m_pointerView() : nullptr;
        if (m_bundle && view && view->window())
            m_bundle->inputModel().mouse().setLastMousePos(view->window()->mapFromGlobal(QCursor::pos()).toPointF());
        showTooltipLater(this, action);
    });
    connect(this, &QMenu::aboutToHide, this, [this] { hideTooltip(); });
    // When the builder has to wait, the menu opens with its former items and swaps them once the
    // new records arrive. Dropping the task object does not stop the coroutine.
    connect(this, &QMenu::aboutToShow, this, [this] {
        auto building = rebuild();
        Q_UNUSED(building);
    });
}

QCoro::Task<> ToolbarMenu::rebuild() {
    QPointer<ToolbarMenu> self(this);
    // Numbers this build so that a slower, older one cannot overwrite it. If builds 1 and 2
    // overlap and 1 ends last, it finds 2 in m_generation and leaves. The check of self must come
    // first, since m_generation is a member of the menu.
    const int generation = ++m_generation;
    MenuEntries entries = co_await m_build();
    // A later opening's records replace these.
    if (!self || generation != m_generation) co_return;
    m_entries = std::move(entries);
    clear();
    fill(this, m_entries);
    emit rebuilt();
}

// Waits for the action before refreshing, so that the builder reads the state the action left
// behind. The entry is taken by value because the menu's records may be replaced while this waits.
QCoro::Task<> ToolbarMenu::applyEdgeThickness(MenuEntry entry, int width, QPointer<QWidget> row) {
    QPointer<ToolbarMenu> self(this);
    co_await activateNumber(std::move(entry), width);
    if (!self) co_return;
    co_await refreshAround(row);
}

QCoro::Task<> ToolbarMenu::refreshAround(QPointer<QWidget> row) {
    QPointer<ToolbarMenu> self(this);
    // Shares the counter with rebuild, so a drag that yields several values refreshes the menu
    // only for the last one, and a later opening cancels the refresh as well.
    const int generation = ++m_generation;
    MenuEntries entries = co_await m_build();
    if (!self || generation != m_generation) co_return;
    // Looked up only after the wait, as the row may have been deleted in the meantime.
    QWidgetAction *kept = actionShowing(this, row);
    // Finds the first edge thickness record by its kind. Its index splits the new records: with
    // the slider third of five, place is 2, records 0 and 1 go before the row and records 3 and 4
    // after it.
    const auto at = std::ranges::find(entries, MenuEntryKind::edgeThickness, &MenuEntry::kind);
    const std::optional<qsizetype> place = at == entries.end() ? std::nullopt : std::optional(at - entries.begin());
    // Every other item goes at once; the row the user holds stays where it is, and goes
    // only after its own event when the new records have no place for it.
    for (QAction *action : actions()) {
        if (action == kept) continue;
        removeAction(action);
        // A submenu's item belongs to the submenu, so the submenu is what gets deleted, and the
        // item goes with it. Plain items and separators are children of this menu and are deleted
        // directly.
        if (QMenu *sub = action->menu<QMenu *>(); sub && sub->parent() == this) sub->deleteLater();
        else if (action->parent() == this) delete action;
    }
    // Groups are children of the menu, not of their radio items, so they would pile up with each
    // refresh. Deleted items leave their group, which makes an empty one a leftover.
    for (QActionGroup *group : findChildren<QActionGroup *>(QString(), Qt::FindDirectChildrenOnly))
        if (group->actions().isEmpty()) delete group;
    m_entries = std::move(entries);
    if (kept && place) {
        // The slider keeps the value in the user's hand, which may be ahead of the records.
        fill(this, m_entries.mid(0, *place), kept);
        fill(this, m_entries.mid(*place + 1), nullptr);
    } else {
        if (kept) {
            removeAction(kept);
            kept->deleteLater();
        }
        fill(this, m_entries, nullptr);
    }
    emit rebuilt();
}

// Drops the waiting or visible tip first, so moving along the entries starts the delay afresh for
// each one and an entry without help text just clears the old tip.
void ToolbarMenu::showTooltipLater(QMenu *menu, QAction *action) {
    hideTooltip();
    const QString help = action ? action->property(kHelpTextProperty).toString() : QString();
    if (help.isEmpty()) return;
    const QPointer<QMenu> shownIn(menu);
    const QPointer<QAction> hovered(action);
    m_tooltipTimer->start(ToolbarTheme::kTooltipDelayMs, false, [this, shownIn, hovered] {
        // The menu may have been rebuilt or the pointer moved on during the delay, so both objects
        // must still exist and the entry must still be the active one.
        if (!shownIn || !hovered || shownIn->activeAction() != hovered) return;
        m_shownTooltip = hovered->property(kHelpTextProperty).toString();
        // Above the entry, so that the entries below stay in sight.
        const QRect entry = shownIn->actionGeometry(hovered);
        // One entry height above the entry's top: an entry at y 48 that is 24 high puts the tip at
        // y 24 of the menu. Passing the entry's rectangle makes Qt hide the tip when the pointer
        // leaves it.
        const QPoint above = shownIn->mapToGlobal(entry.topLeft() - QPoint(0, entry.height()));
        QToolTip::showText(above, m_shownTooltip, shownIn, entry);
    });
}

void ToolbarMenu::hideTooltip() {
    m_tooltipTimer->stop();
    // QToolTip is shared by the whole application, so it is hidden only when this menu has put up
    // a tip itself.
    if (m_shownTooltip.isEmpty()) return;
    m_shownTooltip.clear();
    QToolTip::hideText();
}

// Radio entries that follow each other directly share one exclusive group, and an entry of another
// kind ends it: radio, radio, divider, radio makes two groups. Items of submenus are also
// connected to this menu, so run and the tooltip timer serve the whole tree.
void ToolbarMenu::fill(QMenu *menu, const MenuEntries &entries, QAction *before) {
    QActionGroup *group = nullptr;
    for (const MenuEntry &entry : entries) {
        if (entry.kind != MenuEntryKind::radio) group = nullptr;
        switch (entry.kind) {
        case MenuEntryKind::divider:
            menu->insertSeparator(before);
            break;
        case MenuEntryKind::submenu: {
            auto *sub = new QMenu(entry.text, menu);
            menu->insertMenu(before, sub);
            connect(sub, &QMenu::hovered, this, [this, sub](QAction *action) { showTooltipLater(sub, action); });
            connect(sub, &QMenu::aboutToHide, this, [this] { hideTooltip(); });
            fill(sub, entry.children, nullptr);
            break;
        }
        case MenuEntryKind::button:
        case MenuEntryKind::checkbox:
        case MenuEntryKind::radio: {
            QAction *action = textAction(menu, indented(menu, entry), before);
            action->setEnabled(entry.enabled);
            if (!entry.icon.isEmpty())
                action->setIcon(ToolbarTheme::icon(entry.icon, menu->palette().color(QPalette::Text), kEntryIconSize));
            action->setToolTip(entry.tooltip);
            action->setProperty(kHelpTextProperty, entry.tooltip);
            if (entry.kind == MenuEntryKind::checkbox) {
                action->setCheckable(true);
                action->setChecked(entry.checked.value_or(false));
            }
            if (entry.kind == MenuEntryKind::radio) {
                if (!group) group = new QActionGroup(menu);
                action->setCheckable(true);
                action->setChecked(entry.selected());
                group->addAction(action);
            }
            // The lambda keeps its own copy of the record, so it does not depend on m_entries,
            // which a rebuild replaces. The checked value has already been toggled when it
            // arrives, and it is passed on for check boxes only; a radio item sends nullopt.
            connect(action, &QAction::triggered, this, [this, entry](bool checked) {
                run(entry, entry.kind == MenuEntryKind::checkbox ? std::optional<bool>(checked) : std::nullopt);
            });
            // The pencil is an item of its own. Being inserted before the same item, it lands
            // directly below its entry, and it runs the trailing action instead of the entry's.
            if (entry.onTrailing) {
                QAction *edit = textAction(menu, QStringLiteral("    ✎"), before);
                connect(edit, &QAction::triggered, this, [this, entry] {
                    auto editing = activateTrailing(entry, m_bundle.data());
                    Q_UNUSED(editing);
                });
            }
            break;
        }
        default:
            addControl(menu, entry, before);
            break;
        }
    }
}

// Builds a row of widgets for the kinds that a plain item cannot show. The row is put into the
// menu at the very end, after its case has filled it.
void ToolbarMenu::addControl(QMenu *menu, const MenuEntry &entry, QAction *before) {
    auto *row = new QWidget(menu);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(kRowMargin, 2, kRowMargin, 2);
    switch (entry.kind) {
    case MenuEntryKind::customScale: {
        if (!m_bundle) return;
        row->setObjectName(QStringLiteral("CustomScaleRow"));
        // Lives with the row.
        auto *controls = new CustomScaleControls(*m_bundle, m_timers);
        controls->setParent(row);
        auto *minus = stepButton(QStringLiteral("−"), toolbar::tr(*m_bundle, QStringLiteral("Decrease")), row);
        auto *slider = new ValueThumbSlider(
            [](int v) {
                // The slider counts in whole steps, so the value is divided by kSliderDivisions to
                // get the 0 to 1 position the percent mapping takes.
                return QString::number(mapPosToPercent(double(v) / CustomScaleControls::kSliderDivisions)) + QLatin1Char('%');
            },
            ToolbarTheme::kActive, ToolbarTheme::kInactiveColor, row);
        slider->setRange(0, CustomScaleControls::kSliderDivisions);
        slider->setAccessibleName(QStringLiteral("Custom scale slider"));
        auto *plus = stepButton(QStringLiteral("+"), toolbar::tr(*m_bundle, QStringLiteral("Increase")), row);
        auto *value = new QLabel(row);
        layout->addWidget(minus);
        layout->addWidget(slider, 1);
        layout->addWidget(plus);
        layout->addWidget(value);
        // Copies the controls' state into the slider and the label. Signals are blocked because
        // setValue would otherwise reach onSliderChanged and come back as if the user had moved
        // the slider. Position 0.5 lands in the middle of the range.
        const auto show = [controls, slider, value] {
            const QSignalBlocker blocked(slider);
            slider->setValue(qRound(controls->position() * CustomScaleControls::kSliderDivisions));
            value->setText(QString::number(controls->scaleValue()) + QLatin1Char('%'));
        };
        connect(controls, &CustomScaleControls::changed, row, show);
        connect(slider, &QSlider::valueChanged, controls,
                [controls](int v) { controls->onSliderChanged(double(v) / CustomScaleControls::kSliderDivisions); });
        connect(minus, &QToolButton::clicked, controls, [controls] { controls->nudgeScale(-1); });
        connect(plus, &QToolButton::clicked, controls, [controls] { controls->nudgeScale(+1); });
        show();
        // Closing the menu drops a change still waiting for its 300 ms.
        connect(this, &QMenu::aboutToHide, controls, &CustomScaleControls::cancel);
        auto loading = controls->load();
        Q_UNUSED(loading);
        break;
    }
    case MenuEntryKind::edgeThickness: {
        // Every new value applies, whether it came by key, a click on the groove or a drag,
        // and the menu's other items are then built anew around this row.
        const QPointer<QWidget> held(row);
        // The row is passed on as a QPointer, so if it is gone when the refresh is ready, the menu
        // is simply filled as a whole. The double is cut to an integer, 20.7 to 20.
        auto *control = new EdgeThicknessControl(
            entry.number,
            [this, entry, held](double v) {
                auto setting = applyEdgeThickness(entry, static_cast<int>(v), held);
                Q_UNUSED(setting);
            },
            ToolbarTheme::kActive, ToolbarTheme::kInactiveColor, row);
        layout->addWidget(control, 1);
        break;
    }
    case MenuEntryKind::resolutionInput: {
        auto *choose = new QRadioButton(entry.text, row);
        choose->setChecked(entry.selected());
        auto *width = new QLineEdit(entry.inputWidth, row);
        auto *height = new QLineEdit(entry.inputHeight, row);
        for (QLineEdit *edit : {width, height}) {
            // With a validator set, returnPressed comes only for acceptable input, so Enter in an
            // empty field does nothing.
            edit->setValidator(new QIntValidator(0, kResolutionMax, edit));
            edit->setMaxLength(kResolutionDigits);
            edit->setFixedWidth(kResolutionInputWidth);
        }
        layout->addWidget(choose);
        layout->addWidget(width);
        layout->addWidget(new QLabel(QStringLiteral(" x "), row));
        layout->addWidget(height);
        // Typing only reports both texts to the record; the action waits for Enter or a click on
        // the radio button. textEdited is used because it fires for the user's edits and not for
        // setText.
        const auto edited = [entry, width, height] {
            if (entry.onInput) entry.onInput(width->text(), height->text());
        };
        connect(width, &QLineEdit::textEdited, row, edited);
        connect(height, &QLineEdit::textEdited, row, edited);
        // Widgets inside a row do not close the menu as a plain item does, so it is closed by
        // hand. `menu` is the one that holds the row, which may be a submenu.
        const auto apply = [this, entry, menu] {
            menu->close();
            run(entry, std::nullopt);
        };
        connect(choose, &QRadioButton::clicked, this, apply);
        connect(width, &QLineEdit::returnPressed, this, apply);
        connect(height, &QLineEdit::returnPressed, this, apply);
        break;
    }
    // The order of the children matters: the first becomes the minus button, followed by the
    // number, and those after it become plus buttons. With two children and the number 1 the row
    // reads − 1 +.
    case MenuEntryKind::counter: {
        for (int i = 0; i < entry.children.size(); ++i) {
            const MenuEntry &step = entry.children[i];
            auto *button = stepButton(i == 0 ? QStringLiteral("−") : QStringLiteral("+"), step.text, row);
            button->setEnabled(step.enabled);
            connect(button, &QToolButton::clicked, this, [this, step] { run(step, std::nullopt); });
            layout->addWidget(button);
            if (i == 0) layout->addWidget(new QLabel(QString::number(static_cast<int>(entry.number)), row));
        }
        break;
    }
    default:
        break;
    }
    rowAction(menu, row, before);
}

void ToolbarMenu::run(const MenuEntry &entry, std::optional<bool> checked) {
    QPointer<ToolbarMenu> self(this);
    const bool keepOpen = entry.kind == MenuEntryKind::radio && !entry.closeOnActivate;
    // Read before the action runs, so a menu that reopens comes up where it stood. This is the top
    // menu's position, also when the entry sits in a submenu.
    const QPoint at = pos();
    // Everything is passed as a parameter and nothing is captured: parameters live in the
    // coroutine's frame, while the lambda object is gone after this statement, long before a
    // waiting action resumes. Reopening goes through popup, so aboutToShow starts the rebuild.
    auto running = [](MenuEntry e, QPointer<FFI> bundle, std::optional<bool> value, QPointer<ToolbarMenu> menu, bool reopen, QPoint where) -> QCoro::Task<> {
        co_await activateEntry(std::move(e), bundle.data(), value);
        // A choice that keeps the menu open shows it again, built from the new state.
        if (reopen && menu) menu->popup(where);
    }(entry, m_bundle, checked, self, keepOpen, at);
    Q_UNUSED(running);
}

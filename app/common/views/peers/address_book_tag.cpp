/*
 * Draws a tag as a rounded chip, follows a shared selection value, and turns mouse input into a
 * tap or a menu. A left release taps, while a right release or a left long press opens the menu at
 * the pressed point. The menu's entries start coroutines that edit the tag in the current book,
 * then re-pull and save the cache. The chip keeps a reference to the context and a pointer to the
 * selection, so both must outlive it.
 */
#include "app/common/views/peers/address_book_tag.h"

#include "app/common/dialogs/session_settings_dialogs.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/window_ui.h"
#include "app/models/ab_model.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kChipRadius = 4;
constexpr int kDotSize = 8;

// The model is taken by value so that the shared pointer in the coroutine frame keeps it alive
// while the pull is suspended. The save comes after the pull so that the cache gets the state the
// pull left.
QCoro::Task<> afterTagChange(std::shared_ptr<AbModel> ab) {
    co_await ab->pullNonLegacyAfterChange();
    ab->saveCache();
}

}  // namespace

AddressBookTag::AddressBookTag(const PeerViewsContext &context, QString name, const Reactive<QStringList> &selected,
                               std::function<void()> onTap, bool showActionMenu, QWidget *parent)
    : QFrame(parent), m_context(context), m_name(std::move(name)), m_selected(&selected), m_onTap(std::move(onTap)),
      m_showActionMenu(showActionMenu) {
    setObjectName(QStringLiteral("tag"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kDotSize + 10, 3, 6, 3);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    // The untagged entry is stored under its fixed key and just its label is translated, so
    // comparisons with kUntagged hold in any language.
    m_label->setText(m_name == kUntagged ? m_context.tr(kUntagged) : m_name);
    m_label->setMaximumWidth(160);
    row->addWidget(m_label);
    connect(&selected, &ReactiveBase::changed, this, &AddressBookTag::rebuild);
    rebuild();
}

bool AddressBookTag::isSelected() const { return m_selected && m_selected->value().contains(m_name); }

void AddressBookTag::rebuild() {
    const bool selected = isSelected();
    // A selected chip is filled with the tag's colour, so it needs no dot, and the untagged entry
    // has none. With a dot the left margin is 8 + 10 = 18: the dot spans 6 to 14 and leaves 4
    // before the text. Without one it is 6.
    const bool dot = !selected && m_name != kUntagged;
    layout()->setContentsMargins(dot ? kDotSize + 10 : 6, 3, 6, 3);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, selected ? QColor(Qt::white) : this->palette().color(QPalette::WindowText));
    m_label->setPalette(palette);
    update();
}

void AddressBookTag::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is looked up at each paint rather than stored, so a repaint is enough to show a
    // changed one.
    const QColor color = QColor::fromRgba(currentAbTagColor(m_context.ab.get(), m_name));
    const bool selected = isSelected();
    painter.setBrush(selected ? color : palette().color(QPalette::Window));
    painter.drawRoundedRect(rect().adjusted(1, 1, -1, -1), kChipRadius, kChipRadius);
    if (!selected && m_name != kUntagged) {
        painter.setBrush(color);
        painter.drawEllipse(QRectF(6, (height() - kDotSize) / 2.0, kDotSize, kDotSize));
    }
}

void AddressBookTag::mousePressEvent(QMouseEvent *event) {
    const bool primary = event->button() == Qt::LeftButton;
    // The point is recorded before the long press is armed, because openMenu() reads it later,
    // when the pointer may have moved.
    if (primary || event->button() == Qt::RightButton) m_menuAt = event->globalPosition().toPoint();
    UiTimers *timers = m_context.ui ? m_context.ui->timers : nullptr;
    if (primary && offersMenu() && timers) m_longPress.press(*timers, [this] { openMenu(); });
    QFrame::mousePressEvent(event);
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent *event) {
    // The long press is ended first on each path, including a release outside the chip. If it
    // reports the press as held, the tap is skipped, so one press can't both open the menu and
    // toggle the tag.
    const bool held = m_longPress.release();
    if (held || !rect().contains(event->position().toPoint())) return;
    if (event->button() == Qt::LeftButton && m_onTap) m_onTap();
    if (event->button() == Qt::RightButton) openMenu();
}

void AddressBookTag::openMenu() {
    if (!offersMenu()) return;
    QMenu *menu = buildMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_menuAt);
}

// A chip that offers no menu still gets a QMenu, just an empty one, so callers needn't test for
// null.
QMenu *AddressBookTag::buildMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    if (!offersMenu()) return menu;
    menu->addAction(m_context.tr(QStringLiteral("Rename")), this, &AddressBookTag::rename);
    menu->addAction(m_context.tr(QStringLiteral("Change Color")), this, &AddressBookTag::changeColor);
    menu->addAction(m_context.tr(QStringLiteral("Delete")), this, [ab = m_context.ab, name = m_name] {
        if (!ab) return;
        // The coroutine starts running at the call, and dropping the returned task doesn't cancel
        // it. The model and the name are passed by value, so it doesn't need the chip to survive.
        auto deleting = deleteCurrentAbTag(ab, name);
        Q_UNUSED(deleting);
    });
    return menu;
}

void AddressBookTag::rename() {
    if (!m_context.ab || !m_context.dialogs) return;
    std::shared_ptr<AbModel> ab = m_context.ab;
    const QString old = m_name;
    const PeerViewsContext &context = m_context;
    // The validator captures the model, the old name and the context, not the chip, so it doesn't
    // depend on the chip while the dialog is open. The unchanged name passes the duplicate test,
    // which would otherwise refuse it as already present.
    auto validator = [ab, old, &context](const QString &name) -> std::optional<QString> {
        if (name.isEmpty()) return context.tr(QStringLiteral("Can not be empty"));
        if (name != old && ab->current().tags.value().contains(name)) return context.tr(QStringLiteral("Already exists"));
        return std::nullopt;
    };
    auto shown = renameDialog(*m_context.dialogs, old, [ab, old](QString name) {
        if (name == old) return;  // the same name asks nothing of the server
        auto renaming = renameCurrentAbTag(ab, old, name);
        Q_UNUSED(renaming);
    }, validator);
    Q_UNUSED(shown);
}

void AddressBookTag::changeColor() {
    if (!m_context.ab) return;
    const QColor old = QColor::fromRgba(currentAbTagColor(m_context.ab.get(), m_name));
    // The window is the parent, so the picker isn't destroyed together with the chip; it deletes
    // itself on closing.
    auto *picker = new QColorDialog(old, window());
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowTitle(m_context.tr(QStringLiteral("Change Color")));
    connect(picker, &QColorDialog::colorSelected, this, [ab = m_context.ab, name = m_name, old](const QColor &chosen) {
        if (chosen == old) return;
        auto setting = setCurrentAbTagColor(ab, name, chosen.rgba());
        Q_UNUSED(setting);
    });
    picker->open();
}

QCoro::Task<bool> renameCurrentAbTag(std::shared_ptr<AbModel> ab, QString oldName, QString newName) {
    // The book is looked up once, before the first suspension, and held by a shared pointer, so
    // switching books during the request doesn't redirect the rest of the edit. Without a current
    // book the result is false and nothing is sent.
    std::shared_ptr<BaseAb> book = ab->book(ab->currentName.value());
    if (!book) co_return false;
    const bool done = co_await book->renameTag(oldName, newName);
    co_await ab->pullNonLegacyAfterChange();
    // The selection stores names, so a renamed tag has to be replaced there too or the filter
    // would look for the old one: with a and b selected, renaming a to c gives c and b. This step
    // sits between the pull and the save, so afterTagChange() doesn't fit here.
    book->selectedTags.update([&](QStringList &tags) {
        for (QString &tag : tags)
            if (tag == oldName) tag = newName;
    });
    ab->saveCache();
    co_return done;
}

QCoro::Task<bool> setCurrentAbTagColor(std::shared_ptr<AbModel> ab, QString tag, quint32 color) {
    std::shared_ptr<BaseAb> book = ab->book(ab->currentName.value());
    if (!book) co_return false;
    // The result is that of the edit itself; the pull and the save that follow don't change it.
    const bool done = co_await book->setTagColor(tag, color);
    co_await afterTagChange(ab);
    co_return done;
}

QCoro::Task<bool> deleteCurrentAbTag(std::shared_ptr<AbModel> ab, QString tag) {
    std::shared_ptr<BaseAb> book = ab->book(ab->currentName.value());
    if (!book) co_return false;
    const bool done = co_await book->deleteTag(tag);
    co_await afterTagChange(ab);
    co_return done;
}

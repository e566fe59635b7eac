/*
 * Shows the current book on a button and, on a click, builds a popup with a search field above the
 * book entries. Names are put in order once, at construction, and each entry carries its raw name
 * beside the translated text, so filtering, Enter and clicks work on raw names. Picking a book
 * goes through choose(), which closes the popup and then reports the name from a later event loop
 * turn. The popup deletes itself on closing, and its destroyed signal clears the three pointers
 * that the other methods test or use.
 */
#include "app/common/views/peers/address_book_chooser.h"

#include "app/common/formatting.h"
#include "app/models/ab_books.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kEntryHeight = 36;
constexpr int kDividerHeight = 4;
constexpr int kListMinWidth = 200;
constexpr int kVisibleEntries = 8;
// The button's text room in the 200-wide panel, beside its arrow.
constexpr int kShownNameWidth = 140;
// Holds the raw book name on an entry, since the visible text is the translation and can't be used
// to identify the book.
constexpr int kNameRole = Qt::UserRole;

}  // namespace

AddressBookChooser::AddressBookChooser(QStringList names, QString current, std::function<QString(const QString &)> translate,
                                       QString searchHint, std::function<void(const QString &)> onChoose, QWidget *parent)
    : QPushButton(parent), m_names(ordered(std::move(names))), m_translate(std::move(translate)),
      m_searchHint(std::move(searchHint)), m_onChoose(std::move(onChoose)) {
    setObjectName(QStringLiteral("bookChooser"));
    const QString shown = m_translate(current);
    // The name is cut to the text room before the arrow is appended, so a long name can't push the
    // arrow out of view; the tooltip keeps the full name.
    setText(fontMetrics().elidedText(shown, Qt::ElideRight, kShownNameWidth) + QStringLiteral("  ▾"));
    setToolTip(plainTextToolTip(shown));
    setStyleSheet(QStringLiteral("text-align: left;"));
    connect(this, &QPushButton::clicked, this, &AddressBookChooser::openList);
}

// Removing the personal name first both tells whether it was there and drops duplicates of it, so
// it comes back once at the front. With the personal book last in "work, Alpha, personal", the
// result is personal, Alpha, work.
QStringList AddressBookChooser::ordered(QStringList names) {
    const bool personal = names.removeAll(kPersonalAbName) > 0;
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    if (personal) names.prepend(kPersonalAbName);
    return names;
}

// An empty search matches each name, so clearing the field brings the whole list back.
bool AddressBookChooser::matches(const QString &name, const QString &search) {
    return name.toLower().contains(search.toLower());
}

void AddressBookChooser::openList() {
    if (m_popup) return;
    auto *popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("bookList"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(popup);
    column->setContentsMargins(4, 4, 4, 4);
    m_search = new QLineEdit(popup);
    m_search->setObjectName(QStringLiteral("bookSearch"));
    m_search->setPlaceholderText(m_searchHint);
    column->addWidget(m_search);
    m_entries = new QListWidget(popup);
    m_entries->setFrameShape(QFrame::NoFrame);
    m_entries->setTextElideMode(Qt::ElideRight);
    // The divider is 4 high and the entries 36, so the list can't assume one size for its rows.
    m_entries->setUniformItemSizes(false);
    for (const QString &name : m_names) {
        auto *entry = new QListWidgetItem(m_translate(name), m_entries);
        entry->setData(kNameRole, name);
        entry->setToolTip(plainTextToolTip(m_translate(name)));
        entry->setSizeHint({0, kEntryHeight});
        // The divider is added just when another book follows the personal one. Having no item
        // flags makes it unselectable, and the missing ItemIsEnabled is also how the loops in this
        // class tell it from a book.
        if (name == kPersonalAbName && m_names.size() >= 2) {
            auto *divider = new QListWidgetItem(m_entries);
            divider->setFlags(Qt::NoItemFlags);
            divider->setSizeHint({0, kDividerHeight});
            divider->setData(Qt::BackgroundRole, palette().color(QPalette::Mid));
        }
    }
    column->addWidget(m_entries);
    connect(m_search, &QLineEdit::textChanged, this, &AddressBookChooser::filter);
    // Enter takes the first book still visible, skipping the divider; with no match it does
    // nothing and the list stays open.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        for (int i = 0; i < m_entries->count(); ++i) {
            QListWidgetItem *entry = m_entries->item(i);
            if (!entry->isHidden() && (entry->flags() & Qt::ItemIsEnabled)) return choose(entry->data(kNameRole).toString());
        }
    });
    connect(m_entries, &QListWidget::itemClicked, this, [this](QListWidgetItem *entry) {
        if (entry->flags() & Qt::ItemIsEnabled) choose(entry->data(kNameRole).toString());
    });
    connect(popup, &QObject::destroyed, this, [this] {
        m_popup = nullptr;
        m_search = nullptr;
        m_entries = nullptr;
    });
    m_popup = popup;
    const int rows = std::min<int>(m_names.size(), kVisibleEntries);
    // Past eight books the list scrolls instead of growing: ten books give 8 * 36 + 4 + 16 = 308
    // plus the search field's height, three give 128 plus that height.
    popup->resize(std::max(width(), kListMinWidth), m_search->sizeHint().height() + rows * kEntryHeight + kDividerHeight + 16);
    popup->move(mapToGlobal(QPoint(0, height())));
    popup->show();
    m_search->setFocus();
}

// One pass is enough because ordered() puts the personal book first and openList() puts the
// divider right behind it, so personalShown is settled before the divider is reached.
void AddressBookChooser::filter(const QString &search) {
    bool personalShown = false;
    for (int i = 0; i < m_entries->count(); ++i) {
        QListWidgetItem *entry = m_entries->item(i);
        if (!(entry->flags() & Qt::ItemIsEnabled)) {
            entry->setHidden(!personalShown);  // the divider goes with the book it follows
            continue;
        }
        const QString name = entry->data(kNameRole).toString();
        const bool shown = matches(name, search);
        entry->setHidden(!shown);
        if (name == kPersonalAbName) personalShown = shown;
    }
}

QStringList AddressBookChooser::shownNames() const {
    QStringList names;
    if (!m_entries) return names;
    for (int i = 0; i < m_entries->count(); ++i) {
        const QListWidgetItem *entry = m_entries->item(i);
        if (!entry->isHidden() && (entry->flags() & Qt::ItemIsEnabled)) names.append(entry->data(kNameRole).toString());
    }
    return names;
}

// The closure holds its own copies of the callback and the name, so it doesn't depend on members
// of a chooser that the callback may destroy. With this as the timer's context, a chooser deleted
// before the turn comes reports nothing.
void AddressBookChooser::choose(const QString &name) {
    if (m_popup) m_popup->close();
    // The choice rebuilds the view that holds this chooser: it runs once this event is over.
    QTimer::singleShot(0, this, [onChoose = m_onChoose, name] { onChoose(name); });
}

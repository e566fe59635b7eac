#include "app/desktop/pages/retained_remote_pages.h"

#include <QApplication>
#include <QVBoxLayout>

// The box of one page: the page fills it and is clipped to it. It carries the page's
// ticker mode, which its tickers follow.
class RetainedRemotePages::Entry : public QWidget {
public:
    Entry(const QString &key, QWidget *page, QWidget *parent) : QWidget(parent), m_page(page) {
        setObjectName(QStringLiteral("retained:") + key);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
    }

    QWidget *page() const { return m_page; }
    ReactiveBool tickerMode{false};

    // Lets the page go: its tab deletes it later. Until then it stays, hidden, a child of
    // the view, so that a window that goes first still takes it along.
    void release(QWidget *keeper) {
        if (m_page && m_page->parentWidget() == this) {
            m_page->hide();
            m_page->setParent(keeper);
        }
    }

private:
    QPointer<QWidget> m_page;
};

RetainedRemotePages::RetainedRemotePages(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("connection-owners"));
    // The pages' own backgrounds cover it; where none is shown the window stays black.
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
}

void RetainedRemotePages::setPages(const QList<std::pair<QString, QWidget *>> &pages) {
    QList<QString> order;
    QHash<QString, Entry *> entries;
    for (const auto &[key, page] : pages) {
        if (!page || entries.contains(key)) continue;
        Entry *entry = m_entries.value(key);
        if (entry && entry->page() != page) {
            entry->release(this);
            entry->deleteLater();
            entry = nullptr;
        }
        // A new entry starts hidden: place() shows it when it is visible.
        if (!entry) {
            entry = new Entry(key, page, this);
            entry->hide();
            entry->setEnabled(false);
        }
        m_entries.remove(key);
        entries.insert(key, entry);
        order.append(key);
    }
    for (Entry *gone : std::as_const(m_entries)) {
        gone->release(this);
        gone->deleteLater();
    }
    m_entries = std::move(entries);
    m_order = std::move(order);
    place();
}

void RetainedRemotePages::setSelectedKey(std::optional<QString> key) {
    m_selected = std::move(key);
    place();
}

void RetainedRemotePages::setRectangles(QHash<QString, QRect> rectangles) {
    m_rectangles = std::move(rectangles);
    place();
}

bool RetainedRemotePages::isShown(const QString &key) const {
    const Entry *entry = m_entries.value(key);
    return entry && entry->tickerMode.value();
}

const ReactiveBool *RetainedRemotePages::tickerMode(const QWidget *widget) {
    for (const QWidget *at = widget; at; at = at->parentWidget()) {
        const QWidget *parent = at->parentWidget();
        if (!parent || !dynamic_cast<const RetainedRemotePages *>(parent)) continue;
        if (const auto *entry = dynamic_cast<const Entry *>(at)) return &entry->tickerMode;
    }
    return nullptr;
}

void RetainedRemotePages::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place();
}

void RetainedRemotePages::place() {
    for (const QString &key : std::as_const(m_order)) {
        Entry *entry = m_entries.value(key);
        const auto rectangle = m_rectangles.constFind(key);
        const bool hasRectangle = rectangle != m_rectangles.constEnd();
        const bool visible = (m_selected && *m_selected == key) || hasRectangle;
        entry->setGeometry(hasRectangle ? *rectangle : rect());
        if (!visible) {
            // Focus inside a page that goes out of sight must not keep taking the keys.
            if (QWidget *focused = QApplication::focusWidget(); focused && entry->isAncestorOf(focused))
                focused->clearFocus();
            entry->hide();
            entry->setEnabled(false);
        } else {
            entry->setEnabled(true);
            entry->show();
            entry->raise();  // later pages lie above earlier ones, in tab order
        }
        const bool changed = entry->tickerMode.value() != visible;
        entry->tickerMode.setValue(visible);
        if (changed && onShownChanged) onShownChanged(key, visible);
    }
}

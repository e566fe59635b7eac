/*
 * Stacks entry widgets as children of a host widget, in a list that runs from bottom to top, and
 * resizes the fill entries through an event filter on the host. The list holds QPointers, so an
 * entry Qt has deleted turns null and is skipped until the next insert sweeps it out. The rest
 * picks the overlay that dialogs go to and passes the back action to the registered handlers.
 */
#include "app/common/views/overlay_host.h"

#include <QEvent>

#include <algorithm>

Overlay::Overlay(QWidget *host) : QObject(host), m_host(host) { host->installEventFilter(this); }

void Overlay::insert(QWidget *entry, OverlayPlacement placement) {
    if (!m_host) return;
    std::erase_if(m_entries, [](const auto &e) { return e.first.isNull(); });
    // setParent hides a widget even if it was visible before, so an entry that comes from another
    // overlay needs the show below as well.
    entry->setParent(m_host);
    if (placement == OverlayPlacement::fill) entry->setGeometry(m_host->rect());
    m_entries.emplace_back(entry, placement);
    entry->raise();
    entry->show();
}

bool Overlay::contains(const QWidget *entry) const {
    return std::ranges::any_of(m_entries, [entry](const auto &e) { return e.first.data() == entry; });
}

QPointer<QWidget> Overlay::take(QWidget *entry) {
    const auto it = std::ranges::find_if(m_entries, [entry](const auto &e) { return e.first.data() == entry; });
    if (it == m_entries.end()) return {};
    // Copied out before the erase, which destroys the list's own pointer.
    QPointer<QWidget> gone = it->first;
    m_entries.erase(it);
    return gone;
}

void Overlay::remove(QWidget *entry) {
    // Removal often comes from inside the entry's own click or key handler.
    if (const QPointer<QWidget> gone = take(entry)) {
        gone->hide();
        gone->deleteLater();
    }
}

void Overlay::forget(QWidget *entry) {
    if (const QPointer<QWidget> gone = take(entry)) gone->deleteLater();
}

void Overlay::moveEntry(QWidget *entry, Overlay &target) {
    const auto it = std::ranges::find_if(m_entries, [entry](const auto &e) { return e.first.data() == entry; });
    // A null entry would match a list item whose widget is already deleted, so it is turned away
    // here.
    if (it == m_entries.end() || !entry) return;
    const OverlayPlacement placement = it->second;
    m_entries.erase(it);
    target.insert(entry, placement);
}

QList<QWidget *> Overlay::entries() const {
    QList<QWidget *> list;
    for (const auto &[entry, placement] : m_entries)
        if (entry) list.append(entry.data());
    return list;
}

bool Overlay::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_host && event->type() == QEvent::Resize) {
        for (const auto &[entry, placement] : m_entries)
            if (entry && placement == OverlayPlacement::fill) entry->setGeometry(m_host->rect());
    }
    return QObject::eventFilter(watched, event);
}

Overlay *OverlayKeyState::state() const {
    if (Overlay *own = m_key.overlay()) return own;
    return m_rootKey ? m_rootKey->overlay() : nullptr;
}

void BackActionInterceptors::add(const QString &name, Interceptor interceptor) {
    // Dropping the old registration first moves the name to the end: after A, B, adding A again
    // gives B, A.
    remove(name);
    m_interceptors.emplace_back(name, std::move(interceptor));
}

void BackActionInterceptors::remove(const QString &name) {
    std::erase_if(m_interceptors, [&name](const auto &e) { return e.first == name; });
}

bool BackActionInterceptors::contains(const QString &name) const {
    return std::ranges::any_of(m_interceptors, [&name](const auto &e) { return e.first == name; });
}

bool BackActionInterceptors::dispatch() {
    // An interceptor may remove itself (closing its dialog) while it runs.
    const auto snapshot = m_interceptors;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
        if (it->second && it->second()) return true;
    return false;
}

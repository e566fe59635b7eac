// Every session page of a remote window, alive at once, so that switching tabs or panes
// never stops or restarts a session. Only the visible pages are shown: the selected one
// when the window shows one session, or each page that has a pane rectangle when it is
// split; the others stay alive but are neither painted nor hit, take no keyboard focus
// and let their tickers rest. One per remote window, built by its tab page; UI thread only.
#pragma once

#include "app/models/reactive.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class RetainedRemotePages : public QWidget {
public:
    explicit RetainedRemotePages(QWidget *parent = nullptr);

    // The pages by key (the peer ID), in tab order. The view holds them while they are
    // listed; a page no longer listed is let go, not deleted (its tab owns it).
    void setPages(const QList<std::pair<QString, QWidget *>> &pages);
    // The page shown filling the view; none while the window is split.
    void setSelectedKey(std::optional<QString> key);
    // The pane of each page shown in a split window, in this view's coordinates.
    void setRectangles(QHash<QString, QRect> rectangles);

    bool isShown(const QString &key) const;
    // Told each time a page is shown or hidden, after the change.
    std::function<void(const QString &key, bool shown)> onShownChanged;
    // True while the page that holds `widget` is shown; null for a widget in no page of
    // such a view. A page's animations and tickers run only while it is true.
    static const ReactiveBool *tickerMode(const QWidget *widget);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Entry;

    void place();

    QList<QString> m_order;
    QHash<QString, Entry *> m_entries;
    std::optional<QString> m_selected;
    QHash<QString, QRect> m_rectangles;
};

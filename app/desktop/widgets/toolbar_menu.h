// A drop-down menu of the remote toolbar: every opening asks its builder for the menu
// records anew and turns them into items (plain, check-box and radio items, submenus,
// the custom scale row, the edge-scroll width, the custom resolution inputs and the
// virtual display counter). Choosing an item runs the record's action, which re-sends
// the pointer position first; a record that keeps the menu open reopens it rebuilt.
// Owned by its button; UI thread only.
#pragma once

#include "app/models/toolbar/menu_entry.h"
#include "app/utils/ui_timer.h"

#include <QMenu>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class FFI;

class ToolbarMenu : public QMenu {
    Q_OBJECT
public:
    using Builder = std::function<QCoro::Task<MenuEntries>()>;

    ToolbarMenu(FFI &bundle, UiTimers &timers, Builder build, QWidget *parent = nullptr);

    // The view whose coordinates the pointer positions over the menu are recorded in,
    // so that an item's action re-sends where the pointer was.
    void setPointerView(std::function<QWidget *()> view) { m_pointerView = std::move(view); }
    // The help text shown above the hovered entry once it was hovered for 400 ms; empty: none.
    const QString &shownTooltip() const { return m_shownTooltip; }
    // The records of the last opening.
    const MenuEntries &entries() const { return m_entries; }
    // Builds the records and fills the menu; the menu shows them once they are in.
    QCoro::Task<> rebuild();
    // The builder of the next openings; an open menu keeps what it shows.
    void setBuilder(Builder build) { m_build = std::move(build); }

signals:
    void rebuilt();

private:
    // Items go before `before`; none: at the end.
    void fill(QMenu *menu, const MenuEntries &entries, QAction *before = nullptr);
    void addControl(QMenu *menu, const MenuEntry &entry, QAction *before);
    // A new edge-scroll width: applied, then the menu refreshed around the slider's row.
    QCoro::Task<> applyEdgeThickness(MenuEntry entry, int width, QPointer<QWidget> row);
    // The records built anew and every item but `row`'s replaced, the new items in their
    // places around it; without a place for it in the records, it goes too.
    QCoro::Task<> refreshAround(QPointer<QWidget> row);
    void run(const MenuEntry &entry, std::optional<bool> checked);
    // The entry's help text above it after 400 ms of hovering.
    void showTooltipLater(QMenu *menu, QAction *action);
    void hideTooltip();

    QPointer<FFI> m_bundle;
    UiTimers &m_timers;
    Builder m_build;
    MenuEntries m_entries;
    int m_generation = 0;
    std::function<QWidget *()> m_pointerView;
    std::unique_ptr<UiTimer> m_tooltipTimer;
    QString m_shownTooltip;
};

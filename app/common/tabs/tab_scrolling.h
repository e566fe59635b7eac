// The two controllers a tab strip and its page view are driven by: one scrolls the strip
// as a row of equal-width items, the other switches the page view. Both work before a
// view is attached and then act on it; UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVariantAnimation>

#include <chrono>
#include <optional>

class ItemScrollController {
public:
    static constexpr std::chrono::milliseconds kScrollDuration{300};

    int itemCount() const { return m_itemCount; }
    void setItemCount(int count) { m_itemCount = count; }

    void attach(QScrollBar *bar) { m_bar = bar; }
    bool hasClients() const { return !m_bar.isNull(); }
    bool canScroll() const { return m_bar && m_bar->maximum() > 0; }

    // Brings item index into view with a 300 ms ease; nothing when it is in view already.
    void scrollToItem(int index);

    // Where the strip goes to show item index, or nothing when no move is needed.
    static std::optional<double> targetFor(int index, int itemCount, double visible, double maxExtent,
                                           double offset);

private:
    QPointer<QScrollBar> m_bar;
    QPointer<QVariantAnimation> m_animation;
    int m_itemCount = 0;
};

class PageSwitcher {
public:
    void attach(QStackedWidget *view);
    bool hasClients() const { return !m_view.isNull(); }
    int page() const { return m_page; }
    // Shows the page at once, without animation; the page is kept for a view attached later.
    void jumpToPage(int index);

private:
    QPointer<QStackedWidget> m_view;
    int m_page = 0;
};

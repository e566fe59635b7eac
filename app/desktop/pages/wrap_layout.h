// A layout that wraps its items onto further rows, as chips and button rows of the
// settings tabs do. Owned by its widget; UI thread only.
#pragma once

#include <QLayout>
#include <QList>

#include <algorithm>

// Lays its items out left to right and starts a new row where the next one would pass
// the right edge; the rows are as high as their highest item.
class WrapLayout : public QLayout {
public:
    WrapLayout(QWidget *parent, int spacing) : QLayout(parent), m_gap(spacing) {}
    ~WrapLayout() override {
        while (QLayoutItem *item = WrapLayout::takeAt(0)) delete item;
    }
    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override { return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize size;
        for (const QLayoutItem *item : m_items) size = size.expandedTo(item->minimumSize());
        const QMargins m = contentsMargins();
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    // The height the items take in `rect`'s width; places them when asked to.
    int arrange(const QRect &rect, bool place) const {
        const QRect area = rect.marginsRemoved(contentsMargins());
        int x = area.x();
        int y = area.y();
        int rowHeight = 0;
        for (QLayoutItem *item : m_items) {
            if (item->isEmpty()) continue;
            const QSize hint = item->sizeHint().boundedTo(QSize(std::max(1, area.width()), QWIDGETSIZE_MAX));
            if (x > area.x() && x + hint.width() > area.x() + area.width()) {
                x = area.x();
                y += rowHeight + m_gap;
                rowHeight = 0;
            }
            if (place) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_gap;
            rowHeight = std::max(rowHeight, hint.height());
        }
        return y + rowHeight - rect.y() + contentsMargins().bottom();
    }

    QList<QLayoutItem *> m_items;
    int m_gap;
};

/*
 * Works out where a tab strip has to scroll to show one tab, animates its scroll bar there, and
 * switches the stacked page view. Both controllers hold their view through a QPointer, so a
 * destroyed view reads as none. A scroll without a bar is dropped, while a page jump is remembered
 * and applied on attach.
 */
#include "app/common/tabs/tab_scrolling.h"

#include <QEasingCurve>

#include <algorithm>

namespace {

// The CSS "ease" curve: a quick start that settles gently.
QEasingCurve easeCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
    return curve;
}

}  // namespace

std::optional<double> ItemScrollController::targetFor(int index, int itemCount, double visible, double maxExtent,
                                                      double offset) {
    // The bar's numbers alone give the width: with 200 visible, extent 300 and 5 items each is 100
    // wide, so item 3 at offset 0 has end 400 - 200 = 200 and the strip moves there.
    const double itemWidth = itemCount < 1 ? 0 : (visible + maxExtent) / itemCount;
    const double end = (index + 1) * itemWidth - visible;
    const double start = index * itemWidth;
    double target = 0;
    if (end > offset) target = end;
    else if (start < offset) target = start;
    else return std::nullopt;
    return std::clamp(target, 0.0, std::max(0.0, maxExtent));
}

void ItemScrollController::scrollToItem(int index) {
    if (!m_bar) return;
    const auto target = targetFor(index, m_itemCount, m_bar->pageStep(), m_bar->maximum(), m_bar->value());
    if (!target) return;
    // Two running animations would both keep writing to the bar.
    if (m_animation) m_animation->stop();
    auto *animation = new QVariantAnimation(m_bar);  // dies with the strip
    animation->setDuration(static_cast<int>(kScrollDuration.count()));
    animation->setEasingCurve(easeCurve());
    animation->setStartValue(static_cast<double>(m_bar->value()));
    animation->setEndValue(*target);
    QObject::connect(animation, &QVariantAnimation::valueChanged, m_bar,
                     [bar = m_bar](const QVariant &value) { bar->setValue(qRound(value.toDouble())); });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PageSwitcher::attach(QStackedWidget *view) {
    m_view = view;
    if (m_view && m_page < m_view->count()) m_view->setCurrentIndex(m_page);
}

void PageSwitcher::jumpToPage(int index) {
    m_page = index;
    if (m_view && index < m_view->count()) m_view->setCurrentIndex(index);
}

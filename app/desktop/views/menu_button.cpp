/*
 * Draws a rounded box behind an optional child widget and turns presses on it into one callback.
 * Enter and leave events set m_hovered, which picks the fill colour at the next paint and decides
 * whether a waiting tooltip may still show. The padding serves twice, as the widget's content
 * margins and in its size hint.
 */
#include "app/desktop/views/menu_button.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

MenuButton::MenuButton(std::function<void()> onPressed, QColor color, QColor hoverColor, QWidget *child,
                       QString tooltip, QMargins padding, QWidget *parent)
    : QAbstractButton(parent), m_color(color), m_hoverColor(hoverColor), m_child(child), m_padding(padding) {
    setToolTip(tooltip);
    setAttribute(Qt::WA_Hover);
    setContentsMargins(padding);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        // Presses fall through the child to the button, which would otherwise not see them.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(child);
    }
    if (onPressed) connect(this, &QAbstractButton::clicked, this, [onPressed] { onPressed(); });
}

QSize MenuButton::sizeHint() const {
    // A 20 by 20 child with a padding of 4 on each side asks for 28 by 28.
    const QSize inner = m_child ? m_child->sizeHint() : QSize();
    return inner.grownBy(m_padding);
}

void MenuButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_hovered ? m_hoverColor : m_color);
    p.drawRoundedRect(QRectF(contentsRect()), kRadius, kRadius);
}

void MenuButton::enterEvent(QEnterEvent *event) {
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void MenuButton::leaveEvent(QEvent *event) {
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

bool MenuButton::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        // The tip waits until the pointer has rested 300 ms, whatever the style's delay.
        const QPoint at = static_cast<QHelpEvent *>(event)->globalPos();
        // The button is the timer's context, so nothing fires once it is destroyed.
        QTimer::singleShot(kTooltipDelayMs, this, [this, at] {
            if (m_hovered && !toolTip().isEmpty()) QToolTip::showText(at, toolTip(), this);
        });
        // Counts as handled, so the base class does not show the tip at once.
        return true;
    }
    return QAbstractButton::event(event);
}

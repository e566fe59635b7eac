/*
 * Shows a hidden child as a rotated snapshot. A left release inside the widget reaches click(),
 * which raises the turn count, animates m_angle towards it and then runs the callback. Each
 * animation step asks for a repaint, and paintEvent() grabs the child afresh and draws it at that
 * angle.
 */
#include "app/desktop/views/animated_rotation_widget.h"

#include <QMouseEvent>
#include <QPainter>

AnimatedRotationWidget::AnimatedRotationWidget(std::function<void()> onPressed, QWidget *child, QWidget *parent)
    : QWidget(parent), m_onPressed(std::move(onPressed)), m_child(child) {
    setCursor(Qt::PointingHandCursor);
    // The child is drawn turned, from a picture of it; it takes no place of its own.
    m_child->setParent(this);
    m_child->hide();
}

QSize AnimatedRotationWidget::sizeHint() const { return m_child->sizeHint(); }

void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click();
    QWidget::mouseReleaseEvent(event);
}

void AnimatedRotationWidget::click() {
    if (isVisible()) {
        m_turns += 1;
        // Stopping ends the running spin, so two never write m_angle at once. A second click at
        // 150 degrees runs from 150 to 720.
        if (m_spin) m_spin->stop();
        auto *spin = new QVariantAnimation(this);
        spin->setDuration(kSpinMs);
        spin->setStartValue(m_angle);
        spin->setEndValue(m_turns * 360.0);
        connect(spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_angle = value.toDouble();
            update();
        });
        m_spin = spin;
        spin->start(QAbstractAnimation::DeleteWhenStopped);
    }
    if (m_onPressed) m_onPressed();
}

void AnimatedRotationWidget::paintEvent(QPaintEvent *) {
    m_child->resize(size());
    const QPixmap picture = m_child->grab();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moving the origin to the centre and back makes the picture turn about its middle.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_angle);
    painter.translate(-width() / 2.0, -height() / 2.0);
    painter.drawPixmap(0, 0, picture);
}

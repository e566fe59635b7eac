// A clickable element that spins its child once clockwise on every click (refresh
// buttons). The turns only grow; a click during a spin starts the next turn from where
// the spin is. UI thread only.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class AnimatedRotationWidget : public QWidget {
public:
    static constexpr int kSpinMs = 200;

    AnimatedRotationWidget(std::function<void()> onPressed, QWidget *child, QWidget *parent = nullptr);

    double turns() const { return m_turns; }
    // The angle drawn now, in degrees.
    double angle() const { return m_angle; }
    QSize sizeHint() const override;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void click();

    std::function<void()> m_onPressed;
    QWidget *m_child;
    double m_turns = 0;
    double m_angle = 0;
    QPointer<QVariantAnimation> m_spin;
};

// MenuButton: the small hover button of the file manager's tool bar, a child on a
// rounded box that takes the hover colour while the pointer is over it. UI thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

class MenuButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kRadius = 8;
    static constexpr int kTooltipDelayMs = 300;

    MenuButton(std::function<void()> onPressed, QColor color, QColor hoverColor, QWidget *child, QString tooltip,
               QMargins padding = {}, QWidget *parent = nullptr);
    bool hovered() const { return m_hovered; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    QColor m_color;
    QColor m_hoverColor;
    QWidget *m_child;
    QMargins m_padding;
    bool m_hovered = false;
};

// The quality monitor: a small translucent box over the session view with the six
// figures the core last reported, shown while the session's "show-quality-monitor" is
// on. Rebuilt from its model; a child of the page; UI thread only.
#pragma once

#include <QFrame>

class QualityMonitorModel;
class QGridLayout;

class QualityMonitorView : public QFrame {
public:
    static constexpr int kMaxWidth = 200;
    QualityMonitorView(QualityMonitorModel &model, QWidget *parent);
    void rebuild();

protected:
    // Keeps its place at the page's top right while the page's size changes.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    QualityMonitorModel &m_model;
    QGridLayout *m_grid;
};

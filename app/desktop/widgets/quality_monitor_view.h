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

private:
    QualityMonitorModel &m_model;
    QGridLayout *m_grid;
};

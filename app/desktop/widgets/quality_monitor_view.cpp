/*
 * Shows the quality figures of its model as a three-column grid of labels in a translucent box at
 * the top right of the parent widget. A change of the model runs a rebuild, which throws the old
 * labels away, makes new ones from the current rows, then sizes and places the box. A resize of
 * the parent runs the placing alone.
 */
#include "app/desktop/widgets/quality_monitor_view.h"

#include "app/models/session/quality_models.h"
#include "app/models/toolbar/quality_rows.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>

namespace {

// From the top and from the right of the page.
constexpr int kMargin = 10;
const QColor kBackground(33, 33, 33, 150);
const QColor kLabel(210, 210, 210);
const QColor kDelay(Qt::green);
// Label and value slots of weight 8 with a spacer of weight 1 between them.
constexpr int kSlotWeight = 8;
constexpr int kSpacerWeight = 1;

QLabel *cell(const QString &text, const QColor &color, Qt::Alignment align, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // the figures come from the peer
    label->setAlignment(align | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(color.name()));
    return label;
}

}  // namespace

QualityMonitorView::QualityMonitorView(QualityMonitorModel &model, QWidget *parent)
    : QFrame(parent), m_model(model), m_grid(new QGridLayout(this)) {
    setObjectName(QStringLiteral("QualityMonitor"));
    setMaximumWidth(kMaxWidth);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The id selector keeps this background on the box itself and off its child labels.
    setStyleSheet(QStringLiteral("#QualityMonitor{background:rgba(%1,%2,%3,%4);}")
                      .arg(kBackground.red())
                      .arg(kBackground.green())
                      .arg(kBackground.blue())
                      .arg(kBackground.alpha()));
    m_grid->setColumnStretch(0, kSlotWeight);
    m_grid->setColumnStretch(1, kSpacerWeight);
    m_grid->setColumnStretch(2, kSlotWeight);
    connect(&model, &QualityMonitorModel::changed, this, &QualityMonitorView::rebuild);
    if (parent) parent->installEventFilter(this);
    rebuild();
}

bool QualityMonitorView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QFrame::eventFilter(watched, event);
}

void QualityMonitorView::place() {
    if (!parentWidget()) return;
    // On a page 1000 wide a box of 200 starts at 1000 - 200 - 10 = 790. A page too narrow for box
    // and margin gives 0, not a negative position.
    move(std::max(0, parentWidget()->width() - width() - kMargin), kMargin);
}

void QualityMonitorView::rebuild() {
    setVisible(m_model.show());
    if (!m_model.show()) return;
    // The layout hands over its item but does not own the label in it, so both are deleted.
    while (QLayoutItem *item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    int line = 0;
    for (const QualityRow &row : qualityMonitorRows(m_model.data())) {
        m_grid->addWidget(cell(row.label, kLabel, Qt::AlignRight, this), line, 0);
        m_grid->addWidget(cell(row.value, row.highlighted ? kDelay : QColor(Qt::white), Qt::AlignLeft, this), line, 2);
        ++line;
    }
    // The new size must be in force before place(), which reads width().
    adjustSize();
    place();
}

/*
 * Builds a simple page with an enlarged bold title and, if there is a detail text, one line below
 * it. The labels belong to the returned view, which the caller owns when no parent is given.
 */
#include "app/desktop/views/titled_view.h"

#include "app/common/translation.h"

#include <QLabel>
#include <QVBoxLayout>

constexpr double kTitleScale = 1.6;

void scaleFont(QWidget *widget, double scale, bool bold) {
    QFont font = widget->font();
    // The theme sets its fonts in pixels, where the point size reads -1.
    if (font.pixelSize() > 0) font.setPixelSize(qRound(font.pixelSize() * scale));
    else font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    widget->setFont(font);
}

QWidget *titledView(const QString &title, const QString &detail, QWidget *parent) {
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    auto *label = new QLabel(translate(title), view);
    label->setObjectName("title");
    scaleFont(label, kTitleScale, true);
    // Spare height is shared 1 to 2 with the stretch below, so of 300 spare pixels 100 lie above
    // the text.
    column->addStretch(1);
    column->addWidget(label, 0, Qt::AlignHCenter);
    if (!detail.isEmpty()) {
        auto *line = new QLabel(detail, view);
        line->setObjectName("detail");
        line->setTextFormat(Qt::PlainText);  // may be a peer's ID
        column->addWidget(line, 0, Qt::AlignHCenter);
    }
    column->addStretch(2);
    return view;
}

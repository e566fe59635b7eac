/*
 * Builds a column widget with one fixed-height row for each registered entry. A row draws its own
 * feedback: the mouse handlers choose an opacity, and a changed opacity requests a repaint that
 * shades the whole row. Titles are copied into the rows, so an entry registered later appears only
 * when the column is built again.
 */
#include "app/plugin/views/home_entry.h"

#include "app/plugin/ui_manager.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QVBoxLayout>

namespace {

constexpr int kRowHeight = 25;
constexpr int kChevronSize = 12;
// Opacities out of 255, laid over the row in the text colour.
constexpr int kFeedbackAlphaHover = 20;
constexpr int kFeedbackAlphaPressed = 40;

// A right-pointing chevron, kChevronSize square.
QPixmap chevronPixmap(const QColor &color, qreal ratio) {
    // The size is in device pixels: a ratio of 2 gives 24 by 24, while the drawing below still
    // uses coordinates from 0 to 12.
    QPixmap pixmap(QSize(kChevronSize, kChevronSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal s = kChevronSize;
    painter.drawPolyline(QPolygonF({QPointF(s * 0.35, s * 0.2), QPointF(s * 0.65, s * 0.5), QPointF(s * 0.35, s * 0.8)}));
    return pixmap;
}

class HomeEntryRow : public QWidget {
public:
    HomeEntryRow(const QString &title, QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("pluginHomeEntry"));
        setFixedHeight(kRowHeight);
        setAttribute(Qt::WA_Hover);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(title, this);
        // The title comes from a plug-in; as plain text, any markup in it is shown literally.
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label, 1);
        auto *chevron = new QLabel(this);
        chevron->setPixmap(chevronPixmap(palette().color(QPalette::WindowText), devicePixelRatioF()));
        row->addWidget(chevron);
    }

protected:
    void enterEvent(QEnterEvent *) override { setFeedback(kFeedbackAlphaHover); }
    void leaveEvent(QEvent *) override { setFeedback(0); }
    void mousePressEvent(QMouseEvent *) override { setFeedback(kFeedbackAlphaPressed); }
    // A release over the row returns to the hover shade, since no new enter event follows.
    void mouseReleaseEvent(QMouseEvent *) override { setFeedback(underMouse() ? kFeedbackAlphaHover : 0); }
    void paintEvent(QPaintEvent *) override {
        if (m_alpha == 0) return;
        QPainter painter(this);
        QColor shade = palette().color(QPalette::WindowText);
        shade.setAlpha(m_alpha);
        painter.fillRect(rect(), shade);
    }

private:
    void setFeedback(int alpha) {
        // Spares a repaint when the shade stays the same.
        if (alpha == m_alpha) return;
        m_alpha = alpha;
        update();
    }
    int m_alpha = 0;
};

}  // namespace

QList<QWidget *> pluginHomeEntries(DependencyRegistry &registry, QWidget *parent) {
    const auto &entries = PluginUiManager::instance(registry).entries();
    if (entries.empty()) return {};
    // One column of the entries, aligned to the start; none while there are none.
    auto *column = new QWidget(parent);
    column->setObjectName(QStringLiteral("pluginHomeEntries"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    for (const auto &[title, entry] : entries) layout->addWidget(new HomeEntryRow(entry.title, column));
    // The list holds the column alone, however many rows it has; the rows are the column's
    // children and go with it.
    return {column};
}

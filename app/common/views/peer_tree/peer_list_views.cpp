#include "app/common/views/peer_tree/peer_list_views.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace {

constexpr int kIndent = 27;
constexpr int kHoverBar = 3;
constexpr int kRowPadding = 6;
const QString kSelected = QStringLiteral("#E3F2FD");     // blue 50
const QString kOwnDevice = QStringLiteral("#E8F5E9");    // green 50
const QString kPlain = QStringLiteral("#FFFFFF");
const QString kHoverAccent = QStringLiteral("#1E88E5");  // blue 600
const QString kHoverTint = QStringLiteral("rgba(30, 136, 229, 26)");  // the accent at 10 %

}  // namespace

QLabel *peerPlainText(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

PeerListRow::PeerListRow(QList<QWidget *> cells, Actions actions, bool selected, bool ownDevice, QWidget *parent)
    : QFrame(parent), m_actions(std::move(actions)), m_selected(selected), m_ownDevice(ownDevice) {
    setObjectName(QStringLiteral("peerListRow"));
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kIndent, kRowPadding, kRowPadding, kRowPadding);
    for (QWidget *cell : cells) row->addWidget(cell, cell->property("stretch").toInt());
    restyle();
}

void PeerListRow::restyle() {
    const QString background = m_selected ? kSelected : m_ownDevice ? kOwnDevice : kPlain;
    setStyleSheet(QStringLiteral("#peerListRow { background: %1; border-left: %2px solid %3; border-bottom: 0.5px solid #E0E0E0; }")
                      .arg(m_hovered ? kHoverTint : background)
                      .arg(kHoverBar)
                      .arg(m_hovered ? kHoverAccent : QStringLiteral("transparent")));
}

void PeerListRow::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && m_actions.tap) m_actions.tap();
    QFrame::mousePressEvent(event);
}

void PeerListRow::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && m_actions.doubleTap) m_actions.doubleTap();
}

void PeerListRow::contextMenuEvent(QContextMenuEvent *event) {
    if (m_actions.secondaryTap) m_actions.secondaryTap(event->globalPos());
}

void PeerListRow::enterEvent(QEnterEvent *event) {
    if (!m_hovered) {
        m_hovered = true;
        restyle();
    }
    QFrame::enterEvent(event);
}

void PeerListRow::leaveEvent(QEvent *event) {
    if (m_hovered) {
        m_hovered = false;
        restyle();
    }
    QFrame::leaveEvent(event);
}

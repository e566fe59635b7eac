/*
 * Draws and drives the rows of the peer lists and the collapsible sections around them. A row
 * stores three flags, selected, own device and hovered, and works out its colours from them and
 * the theme at each paint, so a hover change needs just a repaint. Mouse events go to callbacks,
 * which may be empty. A section takes over its header, placeholder and rows, and leaves the
 * toggling itself to its owner.
 */
#include "app/common/views/peer_tree/peer_list_views.h"

#include "app/common/theme.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kIndent = 27;
constexpr int kHoverBar = 3;
constexpr int kRowPadding = 6;
constexpr qreal kDividerWidth = 0.5;

struct ThemeRowColors {
    QColor selected, ownDevice, plain, accent, divider;
    qreal hoverOpacity;
};
const ThemeRowColors kLightRows{QColor(0xE3F2FD) /* blue 50 */,     QColor(0xE8F5E9) /* green 50 */,
                                QColor(0xFFFFFF),                  QColor(0x1E88E5) /* blue 600 */,
                                QColor(0xE0E0E0) /* grey 300 */,   0.10};
const ThemeRowColors kDarkRows{QColor(0x0D47A1) /* blue 900 */,     QColor(0x2D4A3D),
                               QColor(0x212121) /* grey 900 */,     QColor(0x4FC3F7) /* light blue 300 */,
                               QColor(0x424242) /* grey 800 */,     0.20};

// Mixes each channel by weight and returns an opaque colour. Hovering a plain light row gives
// green 136 * 0.10 + 255 * 0.90 = 243.1, so 243.
QColor blend(const QColor &over, qreal opacity, const QColor &under) {
    const auto mix = [opacity](int top, int bottom) { return qRound(top * opacity + bottom * (1 - opacity)); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

}  // namespace

PeerListRowColors peerListRowColors(bool dark, bool selected, bool ownDevice, bool hovered) {
    const ThemeRowColors &theme = dark ? kDarkRows : kLightRows;
    // Selection goes before own device: a selected row of this device shows the selected tint.
    const QColor base = selected ? theme.selected : ownDevice ? theme.ownDevice : theme.plain;
    return {hovered ? blend(theme.accent, theme.hoverOpacity, base) : base, hovered ? theme.accent : QColor(Qt::transparent),
            theme.divider};
}

QLabel *peerPlainText(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // By default QLabel guesses the format from the text; with this, a hostname that holds HTML
    // tags shows them as typed.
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
    // A cell without the "stretch" property yields 0 here and so gets no stretch factor.
    for (QWidget *cell : cells) row->addWidget(cell, cell->property("stretch").toInt());
}

PeerListRowColors PeerListRow::colors() const {
    return peerListRowColors(MyTheme::isDark(this), m_selected, m_ownDevice, m_hovered);
}

void PeerListRow::paintEvent(QPaintEvent *) {
    const PeerListRowColors shown = colors();
    QPainter painter(this);
    painter.fillRect(rect(), shown.background);
    painter.fillRect(QRect(0, 0, kHoverBar, height()), shown.bar);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(shown.divider, kDividerWidth));
    // Half the pen width above the edge keeps the whole line inside the row: at height 40 it runs
    // at 39.75 and covers 39.5 to 40.
    painter.drawLine(QPointF(0, height() - kDividerWidth / 2), QPointF(width(), height() - kDividerWidth / 2));
}

void PeerListRow::setHovered(bool hovered) {
    if (hovered == m_hovered) return;  // only a change of the flag repaints
    m_hovered = hovered;
    update();
}

void PeerListRow::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && m_actions.tap) m_actions.tap();
    QFrame::mousePressEvent(event);
}

void PeerListRow::mouseDoubleClickEvent(QMouseEvent *event) {
    // A double click has run tap once already, at its first press. The base class is left out
    // because its handler would call mousePressEvent and so tap again.
    if (event->button() == Qt::LeftButton && m_actions.doubleTap) m_actions.doubleTap();
}

void PeerListRow::contextMenuEvent(QContextMenuEvent *event) {
    if (m_actions.secondaryTap) m_actions.secondaryTap(event->globalPos());
}

void PeerListRow::enterEvent(QEnterEvent *event) {
    setHovered(true);
    QFrame::enterEvent(event);
}

void PeerListRow::leaveEvent(QEvent *event) {
    setHovered(false);
    QFrame::leaveEvent(event);
}

QString formatPeerId(const QString &id) {
    constexpr qsizetype kGroup = 3;
    if (id.size() <= kGroup) return id;
    QStringList groups;
    // mid() stops at the end of the text, so "1234567" gives 123, 456 and 7.
    for (qsizetype at = 0; at < id.size(); at += kGroup) groups.append(id.mid(at, kGroup));
    return groups.join(QLatin1Char(' '));
}

PeerListSection::PeerListSection(QWidget *header, bool expanded, QWidget *placeholder, std::function<void()> onToggle,
                                 QWidget *parent)
    : QWidget(parent), m_header(header), m_expanded(expanded), m_onToggle(std::move(onToggle)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header->setParent(this);
    header->installEventFilter(this);
    column->addWidget(header);
    if (!placeholder) return;
    if (!expanded) {
        // A collapsed section still owns the placeholder it was given, and frees it. The public
        // constructor tests m_expanded first, so it does not look at the deleted pointer.
        delete placeholder;
        return;
    }
    m_placeholder = placeholder;
    placeholder->setParent(this);
    column->addWidget(placeholder);
}

void PeerListSection::addRow(QWidget *row) {
    row->setParent(this);
    layout()->addWidget(row);
    ++m_shownItems;
}

bool PeerListSection::eventFilter(QObject *watched, QEvent *event) {
    // The callback is copied into the timer call because running it may delete the section and
    // m_onToggle with it; the section as context cancels the call if it goes earlier.
    if (watched == m_header && event->type() == QEvent::MouseButtonRelease && m_onToggle) {
        // After the event: the owner builds the section anew, which deletes this header.
        QTimer::singleShot(0, this, [toggle = m_onToggle] { toggle(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

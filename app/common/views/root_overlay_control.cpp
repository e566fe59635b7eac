/*
 * Keeps a separate widget, the follower, lying over this fixed-size box while the follower itself
 * lives in the root overlay. The constructor inserts it there hidden; showing the box puts event
 * filters on it and its ancestors, and follow() then places the follower again when one of them
 * moves, resizes, shows, hides or changes parent. Without an overlay the follower is a plain child
 * at (0, 0).
 */
#include "app/common/views/root_overlay_control.h"

#include <QEvent>
#include <QVBoxLayout>

RootOverlayControl::RootOverlayControl(OverlayKey &rootOverlay, QSize size, QWidget *child, QWidget *parent)
    : QWidget(parent), m_rootOverlay(rootOverlay) {
    setFixedSize(size);
    auto *follower = new QWidget;
    follower->setObjectName(QStringLiteral("rootOverlayFollower"));
    follower->setAttribute(Qt::WA_TranslucentBackground);
    follower->setFixedSize(size);
    auto *layout = new QVBoxLayout(follower);
    layout->setContentsMargins(0, 0, 0, 0);
    child->setParent(follower);
    layout->addWidget(child);
    m_follower = follower;
    if (Overlay *overlay = m_rootOverlay.overlay()) {
        overlay->insert(follower, OverlayPlacement::placed);
    } else {
        follower->setParent(this);  // no root overlay: the control stays in place
    }
    follower->hide();
}

RootOverlayControl::~RootOverlayControl() {
    if (!m_follower) return;
    // A follower still in the overlay is taken out through it, one left elsewhere is deleted here,
    // and one that is this control's own child goes with the base destructor.
    if (Overlay *overlay = m_rootOverlay.overlay(); overlay && overlay->contains(m_follower)) overlay->remove(m_follower);
    else if (m_follower->parent() != this) delete m_follower.data();
}

void RootOverlayControl::watchAncestors() {
    // The old filters come off first, as the chain of parents may have changed; ancestors already
    // deleted read as null and are skipped.
    for (const auto &watched : m_watched)
        if (watched) watched->removeEventFilter(this);
    m_watched.clear();
    for (QWidget *w = this; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.append(w);
    }
}

void RootOverlayControl::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    watchAncestors();
    follow();
}

void RootOverlayControl::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Not painted while its place is not laid out.
    if (m_follower && m_follower->parent() != this) m_follower->hide();
}

bool RootOverlayControl::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        follow();
        if (event->type() == QEvent::ParentChange && watched == this) watchAncestors();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void RootOverlayControl::follow() {
    if (!m_follower) return;
    QWidget *host = m_follower->parentWidget();
    if (host == this) {
        m_follower->move(0, 0);
        m_follower->setVisible(isVisible());
        return;
    }
    if (!host || !isVisible()) {
        m_follower->hide();
        return;
    }
    // By way of global coordinates, as the two have different parents: a box at (500, 40) over a
    // host at (100, 10) puts the follower at (400, 30).
    m_follower->move(host->mapFromGlobal(mapToGlobal(QPoint(0, 0))));
    m_follower->show();
    m_follower->raise();
}

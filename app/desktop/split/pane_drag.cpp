/*
 * Carries a peer, or one display of it, by mouse from a tab or pane onto an empty pane of the same
 * window, without the system's drag and drop. A RemotePaneDragSource filters its widget's mouse
 * events and, past the start distance, calls begin, move and finish on the shared
 * RemoteWindowDragScope. The scope holds the single running drag, moves the feedback card and asks
 * the registered RemotePaneDropTargets which of them lies under the pointer and accepts.
 * canDropPeer and dropPeer hold the layout's rules for a drop, and the end of the file reads drag
 * offers that come as JSON.
 */
#include "app/desktop/split/pane_drag.h"

#include "app/desktop/split/split_look.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kFeedbackIconSize = 18;
constexpr int kFeedbackRadius = 8;
// The shadow follows from this: 6 gives a blur radius of 12 and a downward offset of 3.
constexpr double kFeedbackElevation = 6;
// In the order left, top, right, bottom.
constexpr QMargins kFeedbackPadding{10, 6, 12, 6};
constexpr int kFeedbackGap = 8;

QFrame *feedbackCard(const RemotePaneDragData &data, QWidget *view) {
    auto *card = new QFrame(view);
    card->setObjectName(QStringLiteral("pane-drag-feedback"));
    // The card travels with the pointer and would otherwise get the mouse events meant for what
    // lies below it.
    card->setAttribute(Qt::WA_TransparentForMouseEvents);
    card->setAutoFillBackground(true);
    card->setStyleSheet(QStringLiteral("#pane-drag-feedback { background: %1; border-radius: %2px; }")
                            .arg(SplitLook::surface(view).name())
                            .arg(kFeedbackRadius));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(kFeedbackElevation * 2);
    shadow->setOffset(0, kFeedbackElevation / 2);
    card->setGraphicsEffect(shadow);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(kFeedbackPadding);
    row->setSpacing(kFeedbackGap);
    auto *icon = new QLabel(card);
    icon->setPixmap(SplitLook::icon(QStringLiteral("desktop"), SplitLook::primary(view), kFeedbackIconSize)
                        .pixmap(kFeedbackIconSize, kFeedbackIconSize));
    row->addWidget(icon);
    auto *text = new QLabel(paneDragFeedbackText(data), card);
    text->setObjectName(QStringLiteral("pane-drag-feedback-text"));
    text->setTextFormat(Qt::PlainText);
    row->addWidget(text);
    // The card is in no layout of the view, so nothing else gives it a size before it is shown.
    card->adjustSize();
    return card;
}

}  // namespace

// Displays count from 0 but are shown from 1: peer "123" with display 0 gives "123 · 모니터 1 · 빈 화면에
// 놓기", and without a display the middle part is left out. The number is filled in before the peer
// id is joined on, so a "%1" within an id stays as it is.
QString paneDragFeedbackText(const RemotePaneDragData &data) {
    QString text = data.peerId;
    if (data.display) text += QStringLiteral(" · 모니터 %1").arg(*data.display + 1);
    return text + QStringLiteral(" · 빈 화면에 놓기");
}

RemoteWindowDragScope::RemoteWindowDragScope(QWidget *view) : QObject(view), m_view(view) {}

RemoteWindowDragScope::~RemoteWindowDragScope() {
    // The card is a child of the view, not of the scope, so it has to be removed here. If the view
    // has deleted it already, the guarded pointer is null.
    if (m_feedback) delete m_feedback.data();
}

bool RemoteWindowDragScope::begin(const RemotePaneDragData &data, QPointF globalPosition, QPoint anchor) {
    // One drag at a time: a second begin is refused and leaves the running drag as it is. The
    // source must then not count itself as dragging.
    if (m_data || !m_view) return false;
    m_data = data;
    m_anchor = anchor;
    m_feedback = feedbackCard(data, m_view);
    m_feedback->show();
    m_feedback->raise();
    move(globalPosition);
    return true;
}

void RemoteWindowDragScope::move(QPointF globalPosition) {
    if (!m_data) return;
    // The anchor is the press position within the source widget, so the card hangs from the
    // pointer by it: with the pointer at (300, 200) in the view and an anchor of (20, 10), the
    // card's corner goes to (280, 190).
    if (m_feedback && m_view) m_feedback->move(m_view->mapFromGlobal(globalPosition).toPoint() - m_anchor);
    RemotePaneDropTarget *target = targetAt(globalPosition);
    // A target that would refuse the data counts as no target, so it never lights up.
    setHovered(target && target->canAccept(*m_data) ? target : nullptr);
}

bool RemoteWindowDragScope::finish(QPointF globalPosition, bool cancelled) {
    if (!m_data) return false;
    // The data is copied and the drag cleared before anything else is called. Whatever the drop
    // sets off, a repeated finish or a late move finds no drag and does nothing.
    const RemotePaneDragData data = *m_data;
    m_data.reset();
    setHovered(nullptr);
    if (m_feedback) m_feedback->deleteLater();
    m_feedback = nullptr;
    if (cancelled) return false;
    // Asked again at the release: the layout may have changed while the drag hovered.
    RemotePaneDropTarget *target = targetAt(globalPosition);
    if (!target || !target->canAccept(data)) return false;
    // True means that a target was given the data. Whether the layout then changed is not reported
    // here.
    target->accept(data);
    return true;
}

void RemoteWindowDragScope::addTarget(RemotePaneDropTarget *target) { m_targets.emplace_back(target); }

void RemoteWindowDragScope::removeTarget(RemotePaneDropTarget *target) {
    // Entries whose target is already gone are cleared out in the same pass.
    std::erase_if(m_targets, [target](const QPointer<RemotePaneDropTarget> &t) { return !t || t == target; });
    // Only forgotten, without setHovering(false): the target calls this from its destructor.
    if (m_hovered == target) m_hovered = nullptr;
}

// Targets are asked in the order they were added, so where two overlap the earlier one gets the
// drop.
RemotePaneDropTarget *RemoteWindowDragScope::targetAt(QPointF globalPosition) const {
    for (const QPointer<RemotePaneDropTarget> &target : m_targets)
        if (target && target->contains(globalPosition)) return target;
    return nullptr;
}

void RemoteWindowDragScope::setHovered(RemotePaneDropTarget *target) {
    // Runs on each mouse move; leaving early spares the target from showing and raising its layer
    // again and again.
    if (m_hovered == target) return;
    if (m_hovered) m_hovered->setHovering(false);
    m_hovered = target;
    if (m_hovered) m_hovered->setHovering(true);
}

RemotePaneDragSource::RemotePaneDragSource(RemoteWindowDragScope &scope, QWidget *child, Options options)
    : QObject(child), m_scope(&scope), m_child(child), m_options(std::move(options)) {
    child->installEventFilter(this);
}

RemotePaneDragSource::~RemotePaneDragSource() {
    // A widget that goes mid-drag gets no release: the drag ends as cancelled.
    if (m_dragging) endDrag({}, true);
}

// Takes effect with the next drag; a running one keeps the copy that begin was given.
void RemotePaneDragSource::setData(QString peerId, std::optional<int> display) {
    m_options.peerId = std::move(peerId);
    m_options.display = display;
}

bool RemotePaneDragSource::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_child) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // The second press of a double click arrives as this event and not as a press, and a drag may
    // start from it too.
    case QEvent::MouseButtonDblClick: return pressed(static_cast<QMouseEvent &>(*event));
    case QEvent::MouseMove: return moved(static_cast<QMouseEvent &>(*event));
    case QEvent::MouseButtonRelease: return released(static_cast<QMouseEvent &>(*event));
    case QEvent::Hide:
        if (m_dragging) endDrag({}, true);
        m_pressAt.reset();
        return false;
    default: return false;
    }
}

bool RemotePaneDragSource::pressed(QMouseEvent &event) {
    if (m_dragging) return true;  // another button during the drag: the drag's own
    // Only the primary button alone may start a drag; any other press forgets the last.
    m_pressAt.reset();
    // `buttons` holds all buttons down, so left together with right starts nothing.
    if (event.buttons() != Qt::LeftButton || !m_options.enabled) return false;
    // Kept in global coordinates, so the distance stays right even if the widget moves under the
    // pointer. The press is passed on, and a plain click still reaches the widget.
    m_pressAt = event.globalPosition();
    m_anchor = event.position().toPoint();
    return false;
}

bool RemotePaneDragSource::moved(QMouseEvent &event) {
    if (m_dragging) {
        if (m_scope) m_scope->move(event.globalPosition());
        return true;
    }
    // The button may have been released without this filter seeing it, so the state in the move
    // event decides too.
    if (!m_pressAt || !(event.buttons() & Qt::LeftButton)) return false;
    const QPointF delta = event.globalPosition() - *m_pressAt;
    // Without an affinity any direction counts, as the straight distance; with one, only the part
    // along it. For a delta of (3, 12), a vertical affinity gives 12 along and 3 across, a
    // horizontal one the reverse.
    const double along = !m_options.affinity                      ? std::hypot(delta.x(), delta.y())
                         : *m_options.affinity == Qt::Vertical ? std::abs(delta.y())
                                                                 : std::abs(delta.x());
    const double across = !m_options.affinity                      ? 0
                          : *m_options.affinity == Qt::Vertical ? std::abs(delta.x())
                                                                  : std::abs(delta.y());
    const int slop = QApplication::startDragDistance();
    if (along < slop) {
        // A movement across the affinity is some other gesture (a tab moved along the
        // bar): this press starts no drag.
        if (across >= slop) m_pressAt.reset();
        return false;
    }
    const QPointF start = *m_pressAt;
    // Forgotten before the attempt, so that a refused begin is not tried again on each further
    // move; it takes a new press.
    m_pressAt.reset();
    if (!m_options.enabled || !m_scope) return false;
    // The drag begins at the press point, where the anchor was measured, and the move below brings
    // it to the present position.
    if (!m_scope->begin({m_options.peerId, m_options.display}, start, m_anchor)) return false;
    // Set before the callback. If that hides the widget, the Hide event ends the drag, and the
    // move that follows finds no data.
    m_dragging = true;
    if (m_options.onDragStarted) m_options.onDragStarted();
    m_scope->move(event.globalPosition());
    return true;
}

bool RemotePaneDragSource::released(QMouseEvent &event) {
    if (!m_dragging) {
        if (event.buttons() == Qt::NoButton) m_pressAt.reset();
        return false;
    }
    // Another button's release is swallowed and the drag goes on until the left one is let go.
    if (event.button() != Qt::LeftButton) return true;
    endDrag(event.globalPosition(), false);
    return true;
}

void RemotePaneDragSource::endDrag(QPointF globalPosition, bool cancelled) {
    // Cleared before finish, because the drop may hide or delete the widget; neither the Hide
    // event nor the destructor then ends the drag a second time.
    m_dragging = false;
    if (!m_scope) return;
    // The result is not used: onDragEnded is told alike for a drop, a refusal and a cancelled
    // drag.
    m_scope->finish(globalPosition, cancelled);
    // One step later: the drop's own changes are done before the end is told. The scope
    // outlives the widget, which the drop itself may rebuild away.
    if (m_options.onDragEnded) QMetaObject::invokeMethod(m_scope, m_options.onDragEnded, Qt::QueuedConnection);
}

namespace {

// The drop highlight: the primary colour faintly over the surface, framed, with its text.
class DropHighlight : public QWidget {
public:
    explicit DropHighlight(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("pane-drop-highlight"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        const QColor primary = SplitLook::primary(this);
        // The blended colour covers the whole pane, and its content does not show through unless
        // the colours themselves let it.
        painter.fillRect(rect(), SplitLook::blend(SplitLook::surface(this), primary,
                                                  RemotePaneDropTarget::kHighlightOpacity));
        const int border = RemotePaneDropTarget::kHighlightBorder;
        QPen pen(primary, border);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        // The pen is centred on the line, so the frame is drawn half its width inside the edge; a
        // border of 2 is inset by 1. Otherwise the outer half would be cut off.
        painter.drawRect(QRectF(rect()).adjusted(border / 2.0, border / 2.0, -border / 2.0, -border / 2.0));
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.setPen(SplitLook::foreground(this));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

public:
    static QString text() { return QStringLiteral("여기에 화면 놓기"); }
};

}  // namespace

RemotePaneDropTarget::RemotePaneDropTarget(RemoteWindowDragScope &scope, QWidget *pane,
                                           std::function<bool(const RemotePaneDragData &)> canAccept,
                                           std::function<void(const RemotePaneDragData &)> onAccept,
                                           bool alwaysHighlight)
    : QObject(pane), m_scope(&scope), m_pane(pane), m_layer(new DropHighlight(pane)),
      m_canAccept(std::move(canAccept)), m_onAccept(std::move(onAccept)), m_alwaysHighlight(alwaysHighlight) {
    m_pane->installEventFilter(this);
    // The layer is in no layout. It gets its size here and, from then on, at each resize the event
    // filter sees.
    m_layer->setGeometry(m_pane->rect());
    showLayer();
    // Registered last, when the layer and callbacks are in place, because the scope may call any
    // of them from then on.
    scope.addTarget(this);
}

RemotePaneDropTarget::~RemotePaneDropTarget() {
    if (m_scope) m_scope->removeTarget(this);
}

bool RemotePaneDropTarget::highlighted() const { return m_alwaysHighlight || m_hovering; }

void RemotePaneDropTarget::setHovering(bool hovering) {
    m_hovering = hovering;
    showLayer();
}

void RemotePaneDropTarget::showLayer() {
    m_layer->setVisible(highlighted());
    if (highlighted()) m_layer->raise();  // above whatever the pane built since
}

bool RemotePaneDropTarget::contains(QPointF globalPosition) const {
    // Hidden panes are passed over, so a pane that keeps its old geometry while hidden catches no
    // drop.
    return m_pane->isVisible() && m_pane->rect().contains(m_pane->mapFromGlobal(globalPosition).toPoint());
}

bool RemotePaneDropTarget::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_pane && event->type() == QEvent::Resize) m_layer->setGeometry(m_pane->rect());
    // The pane still gets the event and handles its own resize.
    return false;
}

bool canDropPeer(const RemoteLayoutModel &layout, const QStringList &tabKeys, int index,
                 const RemotePaneDragData &data) {
    // The index must lie within the mode's capacity: with 4 panes 0 to 3 pass and 4 is refused.
    // This check also has to come before the slot is read below.
    if (!layout.isSplit() || index < 0 || index >= layout.capacity()) return false;
    // Only an empty slot takes a drop; a filled one is neither replaced nor swapped.
    if (layout.panes()[static_cast<std::size_t>(index)]) return false;
    if (!tabKeys.contains(data.peerId)) return false;
    // Without a display it is a whole peer being dragged, and an open tab for it is enough. With
    // one, that exact peer and display must be in a pane already.
    if (!data.display) return true;
    // A pane's display moves; it is never shown twice.
    const RemotePaneTarget dragged{data.peerId.toStdString(), *data.display};
    const std::vector<RemotePaneTarget> visible = layout.visibleTargets();
    return std::find(visible.begin(), visible.end(), dragged) != visible.end();
}

bool dropPeer(RemoteLayoutModel &layout, const QStringList &tabKeys, int index, const RemotePaneDragData &data,
              const std::function<void()> &suspendInput, const std::function<int(const QString &)> &preferredDisplay) {
    // Checked again before input is suspended, so a refused drop leaves both the input and the
    // layout untouched.
    if (!canDropPeer(layout, tabKeys, index, data)) return false;
    if (suspendInput) suspendInput();
    const std::string peer = data.peerId.toStdString();
    // A dragged pane keeps its display. For a whole peer the layout picks the target, given the
    // preferred display, or 0 when no such function was passed.
    const RemotePaneTarget target =
        data.display ? RemotePaneTarget{peer, *data.display}
                     : layout.targetForPeer(peer, preferredDisplay ? preferredDisplay(data.peerId) : 0);
    return layout.moveToEmpty(index, target);
}

// All or nothing: a missing member or one of the wrong type rejects the whole offer, and no
// defaults are filled in. Empty strings pass.
std::optional<RemoteWindowDragOffer> RemoteWindowDragOffer::fromMap(const nlohmann::ordered_json &map) {
    if (!map.is_object()) return std::nullopt;
    const auto text = [&map](const char *key) -> std::optional<QString> {
        const auto it = map.find(key);
        if (it == map.end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto token = text("token");
    const auto peer = text("peer");
    const auto session = text("session");
    const auto display = map.find("display");
    const auto paneOnly = map.find("paneOnly");
    if (!token || !peer || !session) return std::nullopt;
    // A number written as 1.0 is not an integer to the JSON library and is refused.
    if (display == map.end() || !display->is_number_integer()) return std::nullopt;
    if (paneOnly == map.end() || !paneOnly->is_boolean()) return std::nullopt;
    // Read in the wider type so that the range can be checked before the cast: 2147483648 is
    // refused here instead of turning into a negative int.
    const auto number = display->get<long long>();
    if (number < 0 || number > std::numeric_limits<int>::max()) return std::nullopt;
    return RemoteWindowDragOffer{*token, *peer, static_cast<int>(number), *session, paneOnly->get<bool>()};
}

bool receiveWindowPane(const nlohmann::ordered_json &offer) {
    // Reading it is all: this window never takes a pane from another.
    (void)RemoteWindowDragOffer::fromMap(offer);
    return false;
}

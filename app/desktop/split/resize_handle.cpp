/*
 * Turns the gaps of a split layout into draggable handles, and drags on them back into layout
 * sizes. resizeHandleSpecs works out from the pane rectangles where handles belong, and relayout
 * matches those specs by id with the widgets it already has. A handle reports a drag through its
 * callbacks; onMove calls the layout's resize, and the layout's listener leads back to relayout,
 * which can move the handle under the running drag. Release, hiding and disposal all stop a drag
 * through ResizeHandle::end, so onEnd follows each onStart once.
 */
#include "app/desktop/split/resize_handle.h"

#include "app/desktop/split/split_look.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointingDevice>
#include <QRegion>

#include <cmath>

namespace {

// The square where a column divider crosses a row divider.
constexpr double kCrossingSize = 16;

// Rounds the edges, not the width and height, so two rectangles that share an edge still meet at
// the same pixel. Left 100.4 and width 6.4 give edges 100 and 107, hence width 7, where rounding
// the width alone would give 6. A size never comes out negative.
QRect widgetRect(const LayoutRect &rect) {
    const int left = static_cast<int>(std::lround(rect.left));
    const int top = static_cast<int>(std::lround(rect.top));
    const int right = static_cast<int>(std::lround(rect.right()));
    const int bottom = static_cast<int>(std::lround(rect.bottom()));
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

}  // namespace

// These names are part of the handle ids, by which relayout recognises a handle it already has.
QString axisName(ResizeAxis axis) {
    switch (axis) {
    case ResizeAxis::rows: return QStringLiteral("rows");
    case ResizeAxis::both: return QStringLiteral("both");
    case ResizeAxis::columns: break;
    }
    return QStringLiteral("columns");
}

QString toString(ResizeAxis axis) { return QStringLiteral("_ResizeAxis.") + axisName(axis); }

QString resizeHandleToolTip(ResizeAxis axis) {
    const QString direction = axis == ResizeAxis::both      ? QStringLiteral("가로·세로")
                              : axis == ResizeAxis::columns ? QStringLiteral("좌우")
                                                            : QStringLiteral("상하");
    return direction + QStringLiteral(" 크기 조절 · 더블클릭으로 균등 분할");
}

// Both indexes are written as soon as one of them is not 0: the crossing of column divider 0 and
// row divider 1 is "split-resize-both-0-1". Within one layout the axis and the two indexes keep
// ids distinct.
QString ResizeHandleSpec::id() const {
    QString text = QStringLiteral("split-resize-") + axisName(axis);
    if (column != 0 || row != 0) text += QStringLiteral("-%1-%2").arg(column).arg(row);
    return text;
}

std::vector<ResizeHandleSpec> resizeHandleSpecs(const RemoteLayoutModel &layout, LayoutSize size) {
    std::vector<ResizeHandleSpec> specs;
    if (!layout.isSplit()) return specs;
    const std::vector<LayoutRect> rects = layout.paneRects(size);
    const int columnCount = columns(layout.mode());
    const int rowCount = rows(layout.mode());
    // The gaps as the rectangles have them: narrower than kPaneGap in a small workspace.
    const double columnGap = layout.hasColumns() ? rects[1].left - rects[0].right() : 0;
    // The rectangles run row by row, so index columnCount is the first pane of the second row.
    const double rowGap = layout.hasRows() ? rects[static_cast<std::size_t>(columnCount)].top - rects[0].bottom() : 0;
    std::vector<double> xs;
    std::vector<double> ys;
    // One divider follows each column but the last, at the middle of its gap. With panes at 0 to
    // 397 and 403 to 800 the gap is 6 and the divider's centre is 400; the strip below then starts
    // at 397 and is 6 wide.
    for (int i = 0; i + 1 < columnCount; ++i) xs.push_back(rects[static_cast<std::size_t>(i)].right() + columnGap / 2);
    for (int j = 0; j + 1 < rowCount; ++j)
        ys.push_back(rects[static_cast<std::size_t>(j * columnCount)].bottom() + rowGap / 2);

    for (int i = 0; i < static_cast<int>(xs.size()); ++i) {
        const double x = xs[static_cast<std::size_t>(i)];
        specs.push_back({ResizeAxis::columns, i, 0, {x - columnGap / 2, 0, columnGap, size.height}, {x, 0}});
    }
    for (int j = 0; j < static_cast<int>(ys.size()); ++j) {
        const double y = ys[static_cast<std::size_t>(j)];
        specs.push_back({ResizeAxis::rows, 0, j, {0, y - rowGap / 2, size.width, rowGap}, {0, y}});
    }
    // Crossings exist only when there are dividers both ways. They come last because relayout
    // raises handles in this order. A centre of (400, 300) gives a 16 by 16 square from (392,
    // 292).
    for (int i = 0; i < static_cast<int>(xs.size()); ++i) {
        for (int j = 0; j < static_cast<int>(ys.size()); ++j) {
            const LayoutPoint centre{xs[static_cast<std::size_t>(i)], ys[static_cast<std::size_t>(j)]};
            const double half = kCrossingSize / 2;
            specs.push_back(
                {ResizeAxis::both, i, j, {centre.x - half, centre.y - half, kCrossingSize, kCrossingSize}, centre});
        }
    }
    return specs;
}

ResizeHandle::ResizeHandle(ResizeAxis axis, Actions actions, QWidget *parent)
    : QWidget(parent), m_axis(axis), m_actions(std::move(actions)) {
    setCursor(axis == ResizeAxis::both      ? Qt::SizeAllCursor
              : axis == ResizeAxis::columns ? Qt::SizeHorCursor
                                            : Qt::SizeVerCursor);
    setToolTip(resizeHandleToolTip(axis));
    setAttribute(Qt::WA_Hover);
}

ResizeHandle::~ResizeHandle() { dispose(); }

// The flag is set first, so nothing that onEnd triggers can start another drag here. A second call
// finds no pointer and does not report the end again.
void ResizeHandle::dispose() {
    m_disposed = true;
    if (m_pointer) end();
}

// The highlight stays during a drag even when the pointer has left the narrow strip.
QColor ResizeHandle::gripColor() const {
    return m_hovered || dragging() ? SplitLook::primary(this) : SplitLook::divider(this);
}

// The grip lies along its divider: 3 by 28 for a column divider, 28 by 3 for a row divider.
QSize ResizeHandle::gripSize() const {
    switch (m_axis) {
    case ResizeAxis::both: return {kCrossingGrip, kCrossingGrip};
    case ResizeAxis::columns: return {kStripGripThickness, kStripGripLength};
    case ResizeAxis::rows: break;
    }
    return {kStripGripLength, kStripGripThickness};
}

void ResizeHandle::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), SplitLook::surface(this));
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF grip = gripSize();
    const QRectF box(QPointF(width() / 2.0 - grip.width() / 2, height() / 2.0 - grip.height() / 2), grip);
    QPainterPath path;
    path.addRoundedRect(box, kGripRadius, kGripRadius);
    painter.fillPath(path, gripColor());
}

void ResizeHandle::enterEvent(QEnterEvent *event) {
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void ResizeHandle::leaveEvent(QEvent *event) {
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

ResizeHandle::Pointer ResizeHandle::pointerOf(QMouseEvent &event) {
    return {event.pointingDevice(), event.pointCount() > 0 ? event.point(0).id() : 0};
}

bool ResizeHandle::start(QMouseEvent &event) {
    // Only the primary button alone starts a drag, and only one drag runs at a time.
    if (m_disposed || m_pointer || event.buttons() != Qt::LeftButton) return false;
    m_pointerStart = event.globalPosition();
    // relayout keeps changing m_position while the drag moves the divider, so the drag measures
    // from this copy; adding the whole distance to the current position would count earlier moves
    // again.
    m_positionAtStart = m_position;
    m_pointer = pointerOf(event);
    update();
    if (m_actions.onStart) m_actions.onStart();
    return true;
}

// The pointer is cleared before onEnd runs, so a hide or dispose caused by the callback does not
// end the same drag twice.
void ResizeHandle::end() {
    m_pointer.reset();
    update();
    if (m_actions.onEnd) m_actions.onEnd();
}

// Accepted even when no drag starts, so that the press does not travel on to the parent widget.
void ResizeHandle::mousePressEvent(QMouseEvent *event) {
    start(*event);
    event->accept();
}

void ResizeHandle::mouseMoveEvent(QMouseEvent *event) {
    event->accept();
    if (!m_pointer || pointerOf(*event) != *m_pointer) return;
    // Absolute positions from the drag's start: however many moves arrive, the divider
    // ends where the pointer is.
    const QPointF moved = event->globalPosition() - m_pointerStart;
    // A divider at 400 pressed at global x 1000 reports 430 once the pointer is at 1030. Both
    // coordinates are always reported; the onMove made in makeHandle drops the one its axis does
    // not use.
    if (m_actions.onMove) m_actions.onMove({m_positionAtStart.x + moved.x(), m_positionAtStart.y + moved.y()});
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    if (m_pointer && pointerOf(*event) == *m_pointer) end();
}

void ResizeHandle::mouseDoubleClickEvent(QMouseEvent *event) {
    // The second press of a double click is a press as well.
    start(*event);
    event->accept();
    if (!m_disposed && m_actions.onReset) m_actions.onReset();
}

void ResizeHandle::hideEvent(QHideEvent *event) {
    // A hidden handle gets no release: the drag ends as if cancelled.
    if (m_pointer) end();
    QWidget::hideEvent(event);
}

RemoteSplitResizeHandles::RemoteSplitResizeHandles(RemoteLayoutModel &layout, std::function<void()> onSuspendInput,
                                                   std::function<void()> onResumeInput, QWidget *layer)
    : QObject(layer), m_layout(layout), m_onSuspendInput(std::move(onSuspendInput)),
      m_onResumeInput(std::move(onResumeInput)), m_layer(layer) {
    setObjectName(QStringLiteral("split-resize-handles"));
    m_listener = m_layout.addListener([this] { relayout(); });
    m_layer->installEventFilter(this);
    relayout();
}

// The listener goes first, so a layout change made while a drag ends cannot call relayout on a
// dying object. The handles belong to the layer and can outlive this object, while their onMove
// and onReset capture it; a disposed handle calls neither.
RemoteSplitResizeHandles::~RemoteSplitResizeHandles() {
    m_layout.removeListener(m_listener);
    // Input comes back while the callbacks still live; the layer deletes the handles.
    for (Entry &entry : m_entries)
        if (entry.handle) entry.handle->dispose();
}

// Only watches: returning false lets the layer handle the event as usual.
bool RemoteSplitResizeHandles::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_layer && event->type() == QEvent::Resize) relayout();
    return false;
}

QList<ResizeHandle *> RemoteSplitResizeHandles::handles() const {
    QList<ResizeHandle *> list;
    for (const Entry &entry : m_entries)
        if (entry.handle) list.push_back(entry.handle);
    return list;
}

ResizeHandle *RemoteSplitResizeHandles::handle(const QString &id) const {
    for (const Entry &entry : m_entries)
        if (entry.spec.id() == id) return entry.handle;
    return nullptr;
}

LayoutSize RemoteSplitResizeHandles::workspaceSize() const {
    return {double(m_layer->width()), double(m_layer->height())};
}

// The axis and indexes are copied into locals because the callbacks outlive the spec, which
// belongs to a vector local to relayout. Position and geometry are left to relayout, which sets
// them for new and kept handles alike.
ResizeHandle *RemoteSplitResizeHandles::makeHandle(const ResizeHandleSpec &spec) {
    const ResizeAxis axis = spec.axis;
    const int column = spec.column;
    const int row = spec.row;
    ResizeHandle::Actions actions{
        .onStart = m_onSuspendInput,
        .onEnd = m_onResumeInput,
        .onMove =
            [this, axis, column, row](LayoutPoint p) {
                // The coordinate across the handle's axis is passed as nullopt: column strip 0
                // dragged to (430, 12) asks for x 430 and no y, while a crossing passes both.
                m_layout.resize(workspaceSize(), column, axis == ResizeAxis::rows ? std::nullopt : std::optional(p.x),
                                axis == ResizeAxis::columns ? std::nullopt : std::optional(p.y), row);
            },
        .onReset = [this, axis] { m_layout.resetSizes(axis != ResizeAxis::rows, axis != ResizeAxis::columns); },
    };
    auto *handle = new ResizeHandle(axis, std::move(actions), m_layer);
    handle->setObjectName(spec.id());
    return handle;
}

// Reuses a handle whose id is still wanted, creates the missing ones, then retires the rest.
// Replacing them all would destroy the handle being dragged and end its drag at the first move.
void RemoteSplitResizeHandles::relayout() {
    const std::vector<ResizeHandleSpec> specs = resizeHandleSpecs(m_layout, workspaceSize());
    std::vector<Entry> kept;
    kept.reserve(specs.size());
    for (const ResizeHandleSpec &spec : specs) {
        const QString id = spec.id();
        auto same = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&id](const Entry &entry) { return entry.handle && entry.spec.id() == id; });
        QPointer<ResizeHandle> handle;
        if (same != m_entries.end()) {
            handle = same->handle;
            // Emptying the old entry marks the handle as taken, so the last loop retires only
            // those without a spec.
            same->handle = nullptr;
        } else {
            handle = makeHandle(spec);
        }
        handle->setPosition(spec.position);
        handle->setGeometry(widgetRect(spec.rect));
        // A child widget created after its parent was shown stays hidden until it is shown itself.
        handle->show();
        handle->raise();  // later handles above earlier ones: the crossings take the pointer
        kept.push_back({spec, handle});
    }
    // A handle that went may be the one whose drag is being handled right now.
    for (Entry &entry : m_entries) {
        if (!entry.handle) continue;
        // Disposing before hiding gives input back at once and refuses new drags until the
        // deferred deletion happens.
        entry.handle->dispose();
        entry.handle->hide();
        entry.handle->deleteLater();
    }
    m_entries = std::move(kept);
}

/*
 * Puts the whiteboard on screen in two widgets: a board that takes the pointer's strokes, and a
 * window that lets input through and shows a peer's strokes. The first hands presses, moves and
 * releases to its controller, and the controller's changes come back through refresh(), which sets
 * visibility, toolbar and repaint. The second reacts to its receiver in the same way. Both keep
 * pictures of the finished strokes, which must follow the list before they are painted. Without
 * compositing, the second is also cut to a mask worked out from those pictures.
 */
#include "app/desktop/whiteboard/whiteboard_overlay.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kToolbarLeft = 10;
constexpr int kToolbarTop = 60;
constexpr int kToolbarHeightMargin = 120;
constexpr int kButtonSize = 32;
constexpr int kIconSize = 20;
// Widths are doubles and are matched within this distance. The buttons offer 2, 4 and 8, so no
// more than one can be marked, and a width of 3 marks none.
constexpr double kWidthMatch = 0.5;
constexpr QRgb kSelected = 0xFF2196F3;

enum class BoardIcon { pen, highlighter, eraser, undo, clear, close };

// Icons drawn here, as no artwork is given.
QIcon boardIcon(BoardIcon kind) {
    // The pixmap has twice the icon's size and the painter is scaled by 2, so the shapes are given
    // in icon units from 0 to 20 and stay sharp on dense screens.
    QPixmap pixmap(kIconSize * 2, kIconSize * 2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (kind) {
    case BoardIcon::pen: p.drawLine(QPointF(4, 16), QPointF(16, 4)); break;
    case BoardIcon::highlighter:
        p.setPen(QPen(QColor(255, 235, 59), 5, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(4, 15), QPointF(16, 5));
        break;
    case BoardIcon::eraser: p.drawRoundedRect(QRectF(4, 7, 12, 7), 2, 2); break;
    case BoardIcon::undo:
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: this one
        // starts at the top and runs 240 degrees clockwise.
        p.drawArc(QRectF(5, 5, 11, 10), 90 * 16, -240 * 16);
        p.drawPolyline(QPolygonF{{4, 4}, {7, 6}, {5, 9}});
        break;
    case BoardIcon::clear:
        p.drawRect(QRectF(4, 4, 12, 12));
        p.drawLine(QPointF(7, 7), QPointF(13, 13));
        p.drawLine(QPointF(13, 7), QPointF(7, 13));
        break;
    case BoardIcon::close:
        p.drawLine(QPointF(5, 5), QPointF(15, 15));
        p.drawLine(QPointF(15, 5), QPointF(5, 15));
        break;
    }
    return QIcon(pixmap);
}

// A white dot of the diameter, on a pixmap of twice the icon size drawn at half scale.
QIcon dotIcon(int diameter) {
    // For 6 the pixmap is 40 wide and the dot 12, shown as 6 of 20. For 24 the pixmap grows to 48,
    // which the dot fills, and the button shrinks it to the icon's size.
    const int side = std::max(kIconSize, diameter) * 2;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The two last arguments are radii, so the diameter given here draws a dot twice as wide, to
    // match the doubled pixmap.
    p.drawEllipse(QPointF(side / 2.0, side / 2.0), diameter, diameter);
    return QIcon(pixmap);
}

QToolButton *boardButton(QWidget *parent, const QString &tooltip, const QString &name) {
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setAutoRaise(true);
    return button;
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,60);"));
    return line;
}

}  // namespace

WhiteboardOverlay::WhiteboardOverlay(WhiteboardController &controller, GeometryUpdate geometry, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_geometry(std::move(geometry)) {
    setObjectName(QStringLiteral("whiteboardOverlay"));
    // Qt then leaves the background unfilled, so the page below the overlay shows wherever no
    // stroke is painted.
    setAttribute(Qt::WA_NoSystemBackground);
    buildToolbar();
    // One slot serves all these values: refresh() reads everything from the controller again, so
    // it does not matter which of them changed.
    for (ReactiveBase *source : std::initializer_list<ReactiveBase *>{&controller.enabled, &controller.tool, &controller.color,
                                                                     &controller.strokeWidth, &controller.currentPoints,
                                                                     &controller.completedStrokes, &controller.fadeTime})
        connect(source, &ReactiveBase::changed, this, &WhiteboardOverlay::refresh);
    // The signals report later changes only, so the first state is applied here; a board that is
    // off starts hidden.
    refresh();
}

// The result points into the controller's own lists and is meant for one paint; it must not be
// kept until the strokes change.
WhiteboardPainter WhiteboardOverlay::painter() const {
    return {&m_controller.completedStrokes.value(), m_controller.fadeTime.value(), &m_controller.currentPoints.value(),
            m_controller.color.value(), m_controller.strokeWidth.value(), m_controller.tool.value()};
}

void WhiteboardOverlay::buildToolbar() {
    m_toolbar = new QFrame(this);
    m_toolbar->setObjectName(QStringLiteral("whiteboardToolbar"));
    m_toolbar->setStyleSheet(QStringLiteral("#whiteboardToolbar { background: rgba(0,0,0,204); border-radius: 8px; }"
                                            "QToolButton { border-radius: 6px; }"));
    auto *outer = new QVBoxLayout(m_toolbar);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(m_toolbar);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    auto add = [&](QToolButton *button, std::function<void()> action) {
        connect(button, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
        column->addWidget(button);
    };
    const std::tuple<WhiteboardTool, BoardIcon, const char *, const char *> tools[] = {
        {WhiteboardTool::pen, BoardIcon::pen, "펜", "pen"},
        {WhiteboardTool::highlighter, BoardIcon::highlighter, "형광펜", "highlighter"},
        {WhiteboardTool::eraser, BoardIcon::eraser, "지우개", "eraser"}};
    for (const auto &[tool, icon, tip, name] : tools) {
        QToolButton *button = boardButton(content, QString::fromUtf8(tip), QString::fromLatin1(name));
        button->setIcon(boardIcon(icon));
        // The tool is copied into the action, as the table is local to this function and the click
        // comes after it has gone.
        add(button, [this, t = tool] { m_controller.setTool(t); });
        m_tools.emplace_back(button, tool);
    }
    column->addWidget(divider(content));
    for (std::size_t i = 0; i < WhiteboardController::kPalette.size(); ++i) {
        const QColor c = WhiteboardController::kPalette[i];
        QToolButton *button = boardButton(content, QStringLiteral("색상"), QStringLiteral("color%1").arg(i));
        add(button, [this, c] {
            m_controller.setColor(c);
            // A colour means nothing to the eraser, so picking one goes back to the pen; the
            // highlighter stays chosen.
            if (m_controller.tool.value() == WhiteboardTool::eraser) m_controller.setTool(WhiteboardTool::pen);
        });
        m_colors.emplace_back(button, c);
    }
    column->addWidget(divider(content));
    // The second number is the size of the button's dot, three times the stroke's width: 2 gives
    // 6, 4 gives 12, 8 gives 24.
    const std::tuple<double, int, const char *, const char *> widths[] = {
        {2, 6, "가늘게", "thin"}, {4, 12, "보통", "normal"}, {8, 24, "굵게", "thick"}};
    for (const auto &[width, dot, tip, name] : widths) {
        QToolButton *button = boardButton(content, QString::fromUtf8(tip), QString::fromLatin1(name));
        button->setIcon(dotIcon(dot));
        add(button, [this, w = width] { m_controller.setStrokeWidth(w); });
        m_widths.emplace_back(button, width);
    }
    column->addWidget(divider(content));
    const std::tuple<BoardIcon, const char *, const char *, std::function<void()>> actions[] = {
        {BoardIcon::undo, "실행 취소", "undo", [this] { m_controller.undo(); }},
        {BoardIcon::clear, "전체 지우기", "clearAll", [this] { m_controller.clear(); }},
        {BoardIcon::close, "화이트보드 닫기", "closeWhiteboard", [this] { m_controller.toggle(); }}};
    for (const auto &[icon, tip, name, action] : actions) {
        QToolButton *button = boardButton(content, QString::fromUtf8(tip), QString::fromLatin1(name));
        button->setIcon(boardIcon(icon));
        add(button, action);
    }
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

void WhiteboardOverlay::refresh() {
    const bool on = m_controller.enabled.value();
    // Read before setVisible(), so that the geometry is asked for when the board appears and not
    // at each fade tick. While a parent is hidden isVisible() stays false, and each refresh asks
    // again.
    const bool wasVisible = isVisible();
    setVisible(on);
    if (!on) return;
    // Keeps the board above its sibling widgets, which could otherwise cover it and take the
    // pointer.
    raise();
    if (!wasVisible && m_geometry) m_geometry(m_controller, size());
    const QString selected = QStringLiteral("background: %1;").arg(QColor::fromRgba(kSelected).name());
    for (auto &[button, tool] : m_tools) button->setStyleSheet(m_controller.tool.value() == tool ? selected : QString());
    for (auto &[button, c] : m_colors)
        button->setStyleSheet(QStringLiteral("background: %1; border: %2px solid %3;")
                                  .arg(c.name())
                                  .arg(m_controller.color.value() == c ? 3 : 1)
                                  .arg(m_controller.color.value() == c ? QColor::fromRgba(kSelected).name() : QStringLiteral("#555")));
    for (auto &[button, width] : m_widths)
        button->setStyleSheet(std::abs(m_controller.strokeWidth.value() - width) < kWidthMatch
                                  ? QStringLiteral("background: rgba(33,150,243,80); border: 1px solid %1;").arg(QColor::fromRgba(kSelected).name())
                                  : QString());
    layoutToolbar();
    update();
}

void WhiteboardOverlay::layoutToolbar() {
    const QWidget *host = window();
    // Measured on the whole window: at 600 pixels high the toolbar may take 480, and past that its
    // column scrolls. In a very low window one button's height is left.
    const int maxHeight = std::max(kButtonSize, (host ? host->height() : height()) - kToolbarHeightMargin);
    const QSize hint = m_toolbar->sizeHint();
    m_toolbar->setGeometry(kToolbarLeft, kToolbarTop, hint.width() + kIconSize / 2, std::min(hint.height(), maxHeight));
}

void WhiteboardOverlay::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Points are turned into shares of the remote display, so the controller needs the new
    // geometry before the next stroke.
    if (m_geometry) m_geometry(m_controller, size());
    layoutToolbar();
}

void WhiteboardOverlay::paintEvent(QPaintEvent *event) {
    // The pictures are made for one size. After a resize a new set is started, and follow() then
    // fills it from the strokes still alive.
    if (!m_pictures || m_pictures->bounds() != rect()) m_pictures = std::make_unique<WhiteboardPictures>(rect());
    m_pictures->follow(m_controller.completedStrokes.value());
    WhiteboardPainter board = painter();
    board.pictures = m_pictures.get();
    QPainter p(this);
    board.paint(p, size(), event->rect());
}

void WhiteboardOverlay::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    // Marks the stroke as begun by the left button, so that moves with another button or with none
    // add no points.
    m_drawing = true;
    // The canvas may have moved (zoom, scroll) since the last layout.
    if (m_geometry) m_geometry(m_controller, size());
    // Comes after the geometry update above, as the first point must be measured against where the
    // canvas is now.
    m_controller.startStroke(event->position());
}

void WhiteboardOverlay::mouseMoveEvent(QMouseEvent *event) {
    if (m_drawing) m_controller.addPoint(event->position());
}

void WhiteboardOverlay::mouseReleaseEvent(QMouseEvent *event) {
    // Another button let go during a stroke does not end it.
    if (!m_drawing || event->button() != Qt::LeftButton) return;
    m_drawing = false;
    // The place of the release is not added; the stroke ends at the last move.
    m_controller.endStroke();
}

// The flags keep the window on top while clicks and focus go to whatever lies under it, so the
// user of this device can work on.
WhiteboardReceiverOverlay::WhiteboardReceiverOverlay(WhiteboardReceiverController &receiver, QWidget *parent,
                                                     bool screenComposited)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                          Qt::WindowDoesNotAcceptFocus),
      m_receiver(receiver), m_composited(screenComposited) {
    setObjectName(QStringLiteral("whiteboardReceiverOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // Must come before the pictures and the mask are made, as both take their bounds from
        // size(). The receiver gets the same size, so a share of 0.5 falls on the middle of the
        // window.
        setGeometry(screen->geometry());
        m_receiver.setTargetSize(screen->geometry().size());
    }
    m_pictures = std::make_unique<WhiteboardPictures>(QRect(QPoint(), size()));
    // The mask exists exactly when the screen does not composite, and paintEvent chooses its way
    // of drawing by it.
    if (!m_composited) m_mask = std::make_unique<WhiteboardMask>(QRect(QPoint(), size()));
    connect(&receiver.completedStrokes, &ReactiveBase::changed, this, [this] {
        // Strokes come and go: each that came is painted once, and the cut follows where
        // the pictures changed (the fade's ticks change no shape).
        const QRegion changed = m_pictures->follow(m_receiver.completedStrokes.value());
        // The order matters: the mask reads the pictures just brought up to date, and refresh()
        // below looks at the new mask to decide whether to show the window.
        if (m_mask) {
            m_mask->follow(*m_pictures, changed);
            setMask(m_mask->region());
        }
        update(changed);
        refresh();
    });
    connect(&receiver.enabled, &ReactiveBase::changed, this, &WhiteboardReceiverOverlay::refresh);
    // Without compositing the strokes keep their strength until they go: a tick changes
    // nothing drawn, and painting again at each would hold up the window.
    if (m_composited) connect(&receiver.fadeTime, &ReactiveBase::changed, this, &WhiteboardReceiverOverlay::refresh);
}

WhiteboardReceiverOverlay::~WhiteboardReceiverOverlay() = default;

WhiteboardPainter WhiteboardReceiverOverlay::painter() const {
    WhiteboardPainter painter;
    painter.strokes = &m_receiver.completedStrokes.value();
    // The age of the strokes is measured at the last tick, so repaints between two ticks give the
    // same picture.
    painter.paintingTime = m_receiver.fadeTime.value();
    painter.fade = m_composited;
    painter.pictures = m_pictures.get();
    return painter;
}

// An eraser alone leaves the list filled but the mask empty, so without compositing the window
// stays hidden until something is painted.
void WhiteboardReceiverOverlay::refresh() {
    // An empty mask would be none, which shows the whole layer.
    setVisible(!m_receiver.completedStrokes.value().empty() && (m_composited || !mask().isEmpty()));
    // Only where strokes paint does the fade change anything.
    if (m_composited) update(m_pictures->extent());
}

void WhiteboardReceiverOverlay::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    if (m_mask) {
        // Source copies the pixels with their alpha instead of blending them, so what stood there
        // before is replaced. The layer is already finished, so just the exposed part is copied.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(event->rect().topLeft(), m_mask->layer(), event->rect());
        return;
    }
    painter().paint(p, size(), event->rect());
}

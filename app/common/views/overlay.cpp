/*
 * Places floating panels above a session view, lets the user drag them and remembers where they
 * were left. PanSurface and CustomAppBar turn mouse moves into distances for Draggable::onPan,
 * which clamps the result, records it in a DraggableKeyPosition and moves the widget. Showing a
 * panel or resizing its host goes through relayout instead, which reads that same position back. A
 * position needs load before its updates are written out; until then they change memory only.
 * BlockableOverlay stacks the view under a middle layer that takes mouse input according to the
 * shared BlockableOverlayState.
 */
#include "app/common/views/overlay.h"

#include "app/common/theme.h"
#include "app/common/views/overlay_host.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr double kMinMobileScale = 0.85;
constexpr double kMobileBottomOffset = 125;
constexpr double kMobileIconSize = 24;
constexpr QRgb kAccent = MyTheme::kAccent;
constexpr int kAccentAlpha = 0xB0;
constexpr QRgb kCloseIconColor = 0xFF263541;
constexpr int kCloseIconSize = 18;
constexpr int kCloseButtonSize = 32;

enum class Glyph { back, home, dots, down, close };

// The pixmap is twice the icon size for sharper lines, and the scale fits 24 grid units to it:
// size 24 gives 48 pixels and a factor of 2, so grid point 12 falls on pixel 24, the centre.
QIcon glyphIcon(Glyph glyph, QColor color, int size) {
    QPixmap pixmap(size * 2, size * 2);
    // A new pixmap starts with undefined pixels, so it has to be cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 12.0, size / 12.0);  // drawn on a 24 by 24 grid
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (glyph) {
    case Glyph::back:
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
        break;
    case Glyph::home:
        p.drawPolyline(QPolygonF({QPointF(4, 11), QPointF(12, 4), QPointF(20, 11)}));
        p.drawPolyline(QPolygonF({QPointF(6, 10), QPointF(6, 20), QPointF(18, 20), QPointF(18, 10)}));
        break;
    case Glyph::dots:
        // The other glyphs are strokes only; without a brush the dots would be small rings.
        p.setBrush(color);
        for (double x : {5.0, 12.0, 19.0}) p.drawEllipse(QPointF(x, 12), 1.5, 1.5);
        break;
    case Glyph::down:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawPolyline(QPolygonF({QPointF(6, 13), QPointF(12, 19), QPointF(18, 13)}));
        break;
    case Glyph::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    }
    return QIcon(pixmap);
}

// Drags its panel as a whole; presses on its buttons stay with the buttons.
class PanSurface : public QWidget {
public:
    PanSurface(Draggable::PanHandler onPan, QWidget *parent) : QWidget(parent), m_onPan(std::move(onPan)) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = QColor::fromRgba(kAccent);
        fill.setAlpha(kAccentAlpha);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        // A radius of half the height rounds both ends into half circles at whatever scale the
        // panel has.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    // Screen coordinates, because the panel moves under the pointer and widget coordinates would
    // shift with it.
    void mousePressEvent(QMouseEvent *event) override { m_last = event->globalPosition(); }
    void mouseMoveEvent(QMouseEvent *event) override {
        const QPointF now = event->globalPosition();
        // The distance since the previous event, not since the press: onPan adds it to a position
        // that already holds the earlier moves.
        if (m_onPan) m_onPan(now - m_last);
        m_last = now;
    }

private:
    Draggable::PanHandler m_onPan;
    QPointF m_last;
};

}  // namespace

DraggableKeyPosition::DraggableKeyPosition(QString key, const WindowUi &ui) : m_key(std::move(key)), m_ui(ui) {}

QString DraggableKeyPosition::format(QPointF position) {
    // Shortest text that reads back as the same double: 12 becomes "12.0", 40.5 stays "40.5", and
    // a number with an exponent is left alone. QString::number ignores the locale, so a decimal
    // comma can't clash with the separator.
    const auto number = [](double value) {
        QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
        return text;
    };
    return number(position.x()) + QLatin1Char(',') + number(position.y());
}

// Accepts exactly two finite numbers: "12.0,40.5" gives a point, while "1,2,3" and "," give none.
std::optional<QPointF> DraggableKeyPosition::parse(const QString &stored) {
    if (stored.isEmpty()) return std::nullopt;
    const QStringList parts = stored.split(QLatin1Char(','));
    if (parts.size() != 2) return std::nullopt;
    bool okX = false;
    bool okY = false;
    const double x = parts[0].toDouble(&okX);
    const double y = parts[1].toDouble(&okY);
    // "nan" or "inf" would make every later clamp a no-op and lose the panel.
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return QPointF(x, y);
}

// A missing option reader, an empty value or unreadable text all end as kInvalid, which tells the
// panels to choose their starting place. The write timer is made here, so an update before load is
// not stored.
void DraggableKeyPosition::load() {
    const QString stored = m_ui.getLocalUiOption ? m_ui.getLocalUiOption(m_key) : QString();
    m_position = parse(stored).value_or(kInvalid);
    m_storeTrigger = m_ui.timers ? m_ui.timers->make() : nullptr;
}

// The new position counts at once for whoever reads it; only the write waits. store formats
// m_position when the timer fires, so it picks up the latest value.
void DraggableKeyPosition::update(QPointF position) {
    m_position = position;
    // A drag is a burst of moves: only its last position is written.
    if (m_storeTrigger) m_storeTrigger->start(kStoreDelayMs, false, [this] { store(); });
}

void DraggableKeyPosition::store() {
    if (m_ui.setLocalUiOption) m_ui.setLocalUiOption(m_key, format(m_position));
}

// The right and bottom limits come first and zero last, so a panel too big for the window keeps
// its top-left corner visible. In an 800 by 600 window a 200 by 45 panel at (700, 580) goes to x
// 600 and y 600 - 28 - 45 = 527. An invalid position would end at (0, 0), so callers must settle
// it beforehand.
void DraggableKeyPosition::tryAdjust(double w, double h, double s, QSizeF window) {
    double x = m_position.x();
    double y = m_position.y();
    if (x + w * s > window.width()) x = window.width() - w * s;
    if (y + h * s > window.height() - kBottomFree) y = window.height() - kBottomFree - h * s;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    // A panel already inside causes no update and therefore no needless write on each resize.
    if (x != m_position.x() || y != m_position.y()) update(QPointF(x, y));
}

Draggable::Draggable(Settings settings, ContentBuilder builder, QWidget *parent)
    : QWidget(parent), m_settings(std::move(settings)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The builder runs inside this constructor, so it can't rely on anything a derived class sets
    // up afterwards. m_settings is already filled in by then.
    m_content = builder(this, [this](QPointF delta) { onPan(delta); });
    if (m_content) layout->addWidget(m_content);
    setPanelSize(m_settings.width, m_settings.height);
}

void Draggable::setPanelSize(double width, double height) {
    m_settings.width = width;
    m_settings.height = height;
    setFixedSize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

QSizeF Draggable::windowSize() const { return parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(size()); }

// The parent can differ from one show to the next, so the resize filter follows it, leaving the
// old host first. Otherwise a resize of the former host would still place this panel.
void Draggable::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (parentWidget() != m_watchedHost) {
        if (m_watchedHost) m_watchedHost->removeEventFilter(this);
        m_watchedHost = parentWidget();
        if (m_watchedHost) m_watchedHost->installEventFilter(this);
    }
    relayout();
}

// Only listens: the event is passed on, so the host still handles its own resize.
bool Draggable::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_watchedHost && event->type() == QEvent::Resize) relayout();
    return QWidget::eventFilter(watched, event);
}

// The order matters: prepare may give an unplaced panel its first position, the keyboard check may
// lift it, and the clamp works on the result. The position is read only after all three, since
// each can change it.
void Draggable::relayout() {
    if (!m_settings.position) return;
    const QSizeF window = windowSize();
    if (m_settings.prepare) m_settings.prepare(*this, window);
    if (m_settings.checkKeyboard) {
        const QInputMethod *input = QGuiApplication::inputMethod();
        keyboardCheck(input && input->isVisible() ? input->keyboardRectangle().height() : 0);
    }
    // Scale 1 because the stored width and height are already scaled.
    if (m_settings.checkScreenSize) m_settings.position->tryAdjust(m_settings.width, m_settings.height, 1, window);
    const QPointF at = m_settings.position->position();
    move(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y())));
    raise();
}

// Keeps the whole panel inside the window but, unlike tryAdjust, lets it into the bottom strip: in
// a 600 high window a 45 high panel can be dragged down to y 555.
void Draggable::onPan(QPointF delta) {
    if (!m_settings.position) return;
    const QSizeF window = windowSize();
    const QPointF at = m_settings.position->position();
    double x = at.x() + delta.x();
    // Movement beyond the edge is dropped, not saved up. With a width of 200 in an 800 wide
    // window, x 590 plus 30 stops at 600, and a following move of -10 brings it straight back to
    // 590.
    if (x + m_settings.width > window.width()) x = window.width() - m_settings.width;
    else if (x < 0) x = 0;
    double y = at.y() + delta.y();
    if (y + m_settings.height > window.height()) y = window.height() - m_settings.height;
    else if (y < 0) y = 0;
    // Moves the widget directly instead of calling relayout, so prepare and the keyboard check
    // don't interfere with a drag.
    m_settings.position->update(QPointF(x, y));
    move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    if (m_settings.chatModel) m_settings.chatModel->setChatWindowPosition(QPointF(x, y));
}

// Works by comparing with the previous call. The call that first sees the keyboard only notes the
// panel's y; later calls lift the panel if it is covered, and the call where the inset returns to
// 0 restores that y. With a window height of 800, inset 300, panel height 400 and y 200, the sum
// of 900 exceeds 800, so y becomes 100.
void Draggable::keyboardCheck(double bottomInset) {
    if (!m_settings.position) return;
    const bool shown = bottomInset != 0;
    const QPointF at = m_settings.position->position();
    if (!m_keyboardVisible && shown) m_savedY = at.y();
    // Only y is restored; a sideways drag made while the keyboard was up is kept.
    if (m_lastInset > 0 && bottomInset == 0) m_settings.position->update(QPointF(at.x(), m_savedY));
    const double windowHeight = windowSize().height();
    const QPointF now = m_settings.position->position();
    if (m_keyboardVisible && shown && windowHeight < bottomInset + m_settings.height + now.y())
        m_settings.position->update(QPointF(now.x(), windowHeight - (bottomInset + m_settings.height)));
    // Recorded last, because the tests above need the values of the previous call.
    m_keyboardVisible = shown;
    m_lastInset = bottomInset;
}

CustomAppBar::CustomAppBar(Draggable::PanHandler onPan, QWidget *content, QWidget *parent)
    : QWidget(parent), m_onPan(std::move(onPan)) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Created even without content: DraggableChatWindow passes none and fills this layout itself,
    // casting it to QHBoxLayout.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) layout->addWidget(content);
}

void CustomAppBar::mousePressEvent(QMouseEvent *event) { m_last = event->globalPosition(); }

void CustomAppBar::mouseMoveEvent(QMouseEvent *event) {
    const QPointF now = event->globalPosition();
    if (m_onPan) m_onPan(now - m_last);
    m_last = now;
}

DraggableDivider::DraggableDivider(std::function<void(double)> onMove, QMargins inset, QWidget *parent)
    : QWidget(parent), m_onMove(std::move(onMove)), m_inset(inset) {
    setCursor(Qt::SizeHorCursor);
    // The insets widen the area that can be grabbed, not the line: 3 left and 3 right make a 7
    // pixel widget around a 1 pixel line.
    setFixedWidth(1 + inset.left() + inset.right());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void DraggableDivider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRect line = rect().marginsRemoved(m_inset);
    p.fillRect(QRect(line.left(), line.top(), 1, line.height()), palette().color(QPalette::Mid));
}

void DraggableDivider::mousePressEvent(QMouseEvent *event) { m_last = event->globalPosition(); }

void DraggableDivider::mouseMoveEvent(QMouseEvent *event) {
    // Counted on the screen: the divider itself moves as its columns are resized.
    const QPointF now = event->globalPosition();
    if (m_onMove) m_onMove(now.x() - m_last.x());
    m_last = now;
}

// A canvas scale of 0.5 gives 1.0; 0.4 gives 0.8, which is raised to 0.85, as is an unknown scale
// passed as 0.
double mobileActionsScale(double canvasScale) { return std::max(kMinMobileScale, canvasScale * 2); }

// The base gets the size already scaled. The builder holds copies of the scale and actions, so the
// caller's own may go away, but the position is kept by pointer and must outlive the panel.
DraggableMobileActions::DraggableMobileActions(double scale, DraggableKeyPosition &position, MobileActions actions,
                                               QWidget *parent)
    : Draggable({.position = &position, .width = kWidth * scale, .height = kHeight * scale},
                [scale, actions](QWidget *panel, PanHandler onPan) -> QWidget * {
                    auto *surface = new PanSurface(std::move(onPan), panel);
                    surface->setObjectName(QStringLiteral("mobileActions"));
                    auto *row = new QHBoxLayout(surface);
                    row->setContentsMargins(0, 0, 0, 0);
                    const int iconSize = static_cast<int>(std::lround(kMobileIconSize * scale));
                    const auto addButton = [&](Glyph glyph, const char *name, const std::function<void()> &action) {
                        auto *button = new QToolButton(surface);
                        button->setObjectName(QLatin1String(name));
                        button->setAutoRaise(true);
                        button->setIcon(glyphIcon(glyph, Qt::white, iconSize));
                        button->setIconSize(QSize(iconSize, iconSize));
                        // An action that isn't set leaves its button visible but without effect.
                        if (action) QObject::connect(button, &QToolButton::clicked, button, [action] { action(); });
                        // One stretch before each item and one after the last spread the buttons
                        // and the separator evenly across the panel.
                        row->addStretch();
                        row->addWidget(button);
                    };
                    addButton(Glyph::back, "back", actions.back);
                    addButton(Glyph::home, "home", actions.home);
                    addButton(Glyph::dots, "recentApps", actions.recentApps);
                    auto *separator = new QFrame(surface);
                    separator->setFrameShape(QFrame::VLine);
                    separator->setStyleSheet(QStringLiteral("color: white;"));
                    row->addStretch();
                    row->addWidget(separator);
                    addButton(Glyph::down, "hide", actions.hide);
                    row->addStretch();
                    return surface;
                },
                parent) {}

Draggable *makeMobileActionsOverlayEntry(std::function<void()> hideAction, std::function<double()> canvasScale,
                                         MobileActions actions, DraggableKeyPosition &position) {
    // Read once, when the panel is built; a later change of the canvas scale does not resize an
    // existing panel.
    const double s = mobileActionsScale(canvasScale ? canvasScale() : 0);
    actions.hide = std::move(hideAction);
    auto *panel = new DraggableMobileActions(s, position, std::move(actions));
    // The panel's own placing runs first on every build of the entry.
    auto prepare = [s, &position](Draggable &, QSizeF window) {
        if (position.isInvalid()) {
            // First placing: an 800 by 600 window at scale 1 gives x (800 - 200) / 2 = 300 and y
            // 600 - 125 = 475.
            position.update(QPointF((window.width() - DraggableMobileActions::kWidth * s) / 2,
                                    window.height() - kMobileBottomOffset * s));
        } else {
            // Takes the unscaled size because tryAdjust multiplies by s itself. This is the
            // panel's only clamp on relayout, as its settings leave checkScreenSize off.
            position.tryAdjust(DraggableMobileActions::kWidth, DraggableMobileActions::kHeight, s, window);
        }
    };
    panel->setPrepare(std::move(prepare));
    return panel;
}

// The window options, chat model and position are held by reference and must outlive the window.
// The header is rebuilt whenever the model reports a change; the chat page is made once.
DraggableChatWindow::DraggableChatWindow(const WindowUi &ui, QPointF chatInitPos, double width, double height,
                                         ChatWindowModel &chatModel, DraggableKeyPosition &position, QWidget *parent)
    : Draggable(
          {.checkKeyboard = true, .checkScreenSize = true, .position = &position, .width = width, .height = height,
           .chatModel = &chatModel},
          [&ui, &chatModel](QWidget *panel, PanHandler onPan) -> QWidget * {
              auto *frame = new QFrame(panel);
              frame->setObjectName(QStringLiteral("chatWindow"));
              frame->setStyleSheet(QStringLiteral("#chatWindow { border: 1px solid palette(mid); border-radius: 8px; "
                                                  "background: palette(window); }"));
              auto *column = new QVBoxLayout(frame);
              column->setContentsMargins(0, 0, 0, 0);
              column->setSpacing(0);
              auto *header = new CustomAppBar(std::move(onPan), nullptr, frame);
              auto *headerLayout = static_cast<QHBoxLayout *>(header->layout());
              const auto rebuildHeader = [&ui, &chatModel, header, headerLayout] {
                  // takeAt hands over the layout item but not its widget, so each is disposed of
                  // separately; it returns null once the layout is empty.
                  while (QLayoutItem *item = headerLayout->takeAt(0)) {
                      if (QWidget *old = item->widget()) {
                          old->hide();
                          old->setParent(nullptr);
                          // Deleted later because the model's change may come from a click inside
                          // the old header, whose widgets are then still handling the event.
                          old->deleteLater();
                      }
                      delete item;
                  }
                  const QString firstName = chatModel.currentUserFirstName();
                  auto *close = new QToolButton;
                  close->setObjectName(QStringLiteral("chatClose"));
                  close->setIcon(glyphIcon(Glyph::close, QColor::fromRgba(kCloseIconColor), kCloseIconSize));
                  close->setIconSize(QSize(kCloseIconSize, kCloseIconSize));
                  close->setFixedSize(kCloseButtonSize, kCloseButtonSize);
                  close->setAutoRaise(true);
                  close->setToolTip(ui.translated(QStringLiteral("Close")));
                  QObject::connect(close, &QToolButton::clicked, close, [&chatModel] { chatModel.hideChatWindowOverlay(); });
                  const QString title = firstName.isEmpty() ? ui.translated(QStringLiteral("Chat")) : firstName;
                  headerLayout->addWidget(chatModel.makeChatHeader(title, chatModel.currentUserId(), close, header));
              };
              rebuildHeader();
              // With the header as context the connection ends when it is destroyed, so the
              // captured header and layout pointers are not used afterwards.
              QObject::connect(&chatModel, &ChatWindowModel::changed, header, rebuildHeader);
              column->addWidget(header);
              column->addWidget(chatModel.makeChatPage(frame), 1);
              return frame;
          },
          parent) {
    // Must happen before the first show, whose relayout would otherwise clamp the invalid position
    // to the corner. A remembered position wins over the initial one.
    if (position.isInvalid()) position.update(chatInitPos);
}

void BlockableOverlayState::setMiddleBlocked(bool value) {
    if (value == m_middleBlocked) return;
    // Set before the listeners run, since MiddleLayer::sync reads the state rather than the value
    // passed to it. Setting the same value again notifies nobody.
    m_middleBlocked = value;
    const auto listeners = m_listeners;  // a listener may add another
    for (const auto &listener : listeners) listener(value);
}

// Listeners stay for the life of the state, so each must cope with its own target being gone.
void BlockableOverlayState::addMiddleBlockedListener(std::function<void(bool)> listener) {
    m_listeners.push_back(std::move(listener));
}

// The state must already be owned by a shared_ptr, or shared_from_this throws. Until this has run,
// a press on the blocked layer is swallowed but doesn't unblock it.
void BlockableOverlayState::applyFfi(OverlayDialogManager &dialogManager,
                                     std::function<void(std::shared_ptr<BlockableOverlayState>)> setChatOverlayState) {
    dialogManager.setOverlayKeyState(shared_from_this());
    if (setChatOverlayState) setChatOverlayState(shared_from_this());
    // A weak reference, because the function is stored in the state itself and a shared one would
    // keep it alive forever.
    m_onMiddleBlocked = [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->setMiddleBlocked(false);
    };
}

namespace {

// Takes the pointer only while blocked; a press then runs the state's action.
class MiddleLayer : public QWidget {
public:
    explicit MiddleLayer(std::weak_ptr<BlockableOverlayState> state) : m_state(std::move(state)) { sync(); }
    void sync() {
        const auto state = m_state.lock();
        // While transparent to the mouse, presses reach the view beneath; a state that no longer
        // exists counts as not blocked.
        setAttribute(Qt::WA_TransparentForMouseEvents, !state || !state->middleBlocked());
    }

protected:
    void mousePressEvent(QMouseEvent *event) override {
        event->accept();
        // After applyFfi this clears the block, which calls sync through the listener, so the next
        // press goes to the view.
        if (const auto state = m_state.lock()) state->runOnMiddleBlocked();
    }

private:
    std::weak_ptr<BlockableOverlayState> m_state;
};

}  // namespace

// The state must not be null. Insertion order is stacking order, so the middle layer covers the
// view but not the panels and dialogs inserted later.
BlockableOverlay::BlockableOverlay(QWidget *underlying, std::shared_ptr<BlockableOverlayState> state, QWidget *parent)
    : QWidget(parent), m_state(std::move(state)), m_overlay(new Overlay(this)) {
    m_state->key().mount(m_overlay);
    m_overlay->insert(underlying);
    auto *middle = new MiddleLayer(m_state);
    middle->setObjectName(QStringLiteral("middleLayer"));
    m_middle = middle;
    m_overlay->insert(middle);
    // The state is shared and may outlive this widget, while its listener can't be removed; the
    // guard turns late calls into no-ops.
    const QPointer<MiddleLayer> guard(middle);
    m_state->addMiddleBlockedListener([guard](bool) {
        if (guard) guard->sync();
    });
}

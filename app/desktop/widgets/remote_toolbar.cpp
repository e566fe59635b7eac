/*
 * Builds the session's toolbar: a row of buttons above a small handle bar, laid over the top of
 * the page and masked so that the image beside them still gets the pointer. Signals from the
 * models and reactive values lead to rebuild(); those that alter the row's entries mark the row
 * dirty first, and the row is remade once it is shown expanded. rebuild() then renews the handle
 * bar and ends in place(), which does the geometry. Presses and menu builders reach the session
 * through guarded pointers, since it may end before they run. A button whose menu is open is
 * carried from the old row into the new one.
 */
#include "app/desktop/widgets/remote_toolbar.h"

#include "app/common/dialogs/dialog_parts.h"
#include "app/common/views/session_window_ui.h"
#include "app/models/shared_state/shared_state.h"
#include "app/desktop/widgets/quality_monitor_view.h"
#include "app/desktop/widgets/toolbar_dialogs.h"
#include "app/desktop/widgets/toolbar_menu.h"
#include "app/desktop/widgets/toolbar_theme.h"
#include "app/common/views/toast.h"
#include "app/models/session/model.h"
#include "app/models/session/quality_models.h"
#include "app/models/session/whiteboard.h"
#include "app/models/state_model.h"
#include "app/models/toolbar/audio_input.h"
#include "app/models/toolbar/control_actions.h"
#include "app/models/toolbar/resolutions.h"
#include "app/models/toolbar/toolbar_menus.h"
#include "app/utils/alive.h"

#include <QCoreApplication>
#include <QDir>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QToolButton>
#include <QWheelEvent>
#include <QtMath>

namespace {

using namespace ToolbarTheme;

constexpr int kShadowBlur = 6;
// The places the missing-tool message names, as the tool's own installation has them.
const QString kKalvorynInstalledPath = QStringLiteral("C:\\Program Files\\Velto\\tools\\Kalvoryn.exe");
const QString kKalvorynBuildPath = QStringLiteral("(빌드 포함: res\\windows_install_extra\\tools\\Kalvoryn.exe)");
constexpr int kMonitorBoxWidth = 22;
constexpr int kIconInset = 4;
// Sound input names wider than this are cut in the voice call's menu.
constexpr int kDeviceNameWidth = 250;
// Wheel angle (eighths of a degree) to pixels of the row's sideways scroll.
constexpr int kWheelStepDivisor = 4;
// The chat opens this far below its button.
constexpr int kChatBelowButton = 12;
constexpr int kMonitorNumberSize = 12;
// The handle bar's next-monitor switch: its label on a screen of the bar's icon size.
constexpr int kNextMonitorBoxHeight = 20;
constexpr int kAllMonitorsLabelSize = 9;
constexpr int kMonitorLabelSize = 10;
const QColor kMapHighlight{0, 0, 0, 97};  // black at 38 %
const QString kLogAnalysisKey = QStringLiteral("로그 분석");

// A screen icon with a display's label on its face.
struct ScreenLabel {
    // Logical pixels; labelledScreen() multiplies them by the pixel ratio for the pixmap itself.
    QSize box;
    // Side of the square icon, centred in `box`.
    int iconSize;
    QColor screen;
    QColor label;
    // Set as a pixel size, so the label keeps its proportion to the icon whatever the font
    // resolution of the screen.
    int fontSize;
    QFont::Weight weight;
};

// Draws in logical coordinates on a pixmap of device pixels: at a ratio of 2 a box of 22 x 20 gets
// 44 x 40 pixels, while the painter still works in 22 x 20. Without the ratio set on the pixmap
// the drawing would fill a quarter of it.
QIcon labelledScreen(const QString &label, const ScreenLabel &look, qreal pixelRatio) {
    QPixmap pixmap(look.box * pixelRatio);
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect screen((look.box.width() - look.iconSize) / 2, (look.box.height() - look.iconSize) / 2, look.iconSize, look.iconSize);
    icon(QStringLiteral("screen"), look.screen, look.iconSize).paint(&painter, screen);
    QFont font = painter.font();
    font.setPixelSize(look.fontSize);
    font.setWeight(look.weight);
    painter.setFont(font);
    painter.setPen(look.label);
    // The screen's face is its upper part; the stand takes the rest.
    painter.drawText(QRect(screen.topLeft(), QSize(look.iconSize, look.iconSize * 3 / 4)), Qt::AlignCenter, label);
    return QIcon(pixmap);
}

// Takes the number as it is to be read, counted from 1; addMonitors() adds one to the display's
// index.
QIcon numberedScreen(int number, QColor numberColor, qreal pixelRatio) {
    return labelledScreen(QString::number(number),
                          ScreenLabel{QSize(kIconSize, kIconSize), kIconSize, Qt::white, numberColor, kMonitorNumberSize, QFont::Bold},
                          pixelRatio);
}

QString trKey(FFI &b, const char *key) { return toolbar::tr(b, QString::fromLatin1(key)); }

QAbstractButton *handleSwitch(QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIconSize(QSize(kHandleIconSize, kHandleIconSize));
    button->setStyleSheet(QStringLiteral("QToolButton{border:none;padding:0;}QToolButton:hover{background:rgba(44,140,255,38);}"));
    return button;
}


// A permission counts as granted unless the peer's entry says false.
bool permitted(FFI &bundle, const QString &key) {
    const auto &permissions = bundle.ffiModel().permissions();
    const auto it = permissions.find(key);
    return it == permissions.end() || it->second;
}

// A toast of the session's window; the key is translated unless it is a message of our own.
void sessionToast(FFI &bundle, const QString &text, bool translate = true) {
    bundle.window().showToast(QString(), translate ? toolbar::tr(bundle, text) : text, kToastDefaultTimeoutMs);
}

// Gives null when there is no registry or nothing is stored for this peer, so the caller must test
// the result. Presses call it anew instead of keeping the pointer from the time the row was made.
WhiteboardController *whiteboardOf(FFI &bundle, const QString &peerId) {
    if (!bundle.context().registry) return nullptr;
    const auto found = bundle.context().registry->find<WhiteboardController>(peerId);
    return found ? *found : nullptr;
}

// Starting the tool on the peer is not part of this system: once every check passes, the
// press names, in four lines, where the tool is looked for.
QString kalvorynMessage(FFI &bundle) {
    // The first check that fails picks the message. The peer's info comes before the rest because
    // the permissions and platform additions say nothing useful until the peer has described
    // itself.
    if (!bundle.ffiModel().peerInfo().isSet.value()) return toolbar::tr(bundle, QStringLiteral("Connecting..."));
    if (!permitted(bundle, QStringLiteral("file"))) return toolbar::tr(bundle, QStringLiteral("No permission of file transfer"));
    const auto &additions = bundle.ffiModel().peerInfo().platformAdditions;
    const auto launch = additions.is_object() ? additions.find("kalvoryn_launch_v1") : additions.end();
    // Additions that are not an object, a missing key and any value but a plain true all count as
    // no support. The test against end() has to stand before the dereference.
    if (!additions.is_object() || launch == additions.end() || *launch != true)
        return QStringLiteral("피원격 PC의 Velto를 Kalvoryn 바로 실행 지원 버전으로 업데이트해주세요.");
    if (!permitted(bundle, QStringLiteral("keyboard"))) return QStringLiteral("Kalvoryn 실행에는 원격 제어 권한이 필요합니다.");
    // The three places go in through one arg() call, which fills all the markers in a single pass:
    // a path that happened to contain "%2" would not be filled in again, as it would be with
    // chained calls.
    return QStringLiteral("Kalvoryn.exe가 없습니다. 아래 중 한 곳에 두세요.\n· %1\\\n· %2\n%3")
        .arg(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tools")), kKalvorynInstalledPath,
             kKalvorynBuildPath);
}



// The guarded pointer is taken by value so that the coroutine's frame holds its own copy; a
// reference to the caller's could dangle once the first wait returns control.
QCoro::Task<> endVoiceCall(QPointer<FFI> bundle) {
    if (!bundle) co_return;
    const auto closed = co_await bundle->context().hub->ffiBind().sessionCloseVoiceCall(bundle->sessionId());
    Q_UNUSED(closed);
}

// The running call's submenu: its sound input, one entry a device, then "End call".
QCoro::Task<MenuEntries> voiceCallEntries(FFI &bundle) {
    const QPointer<FFI> self(&bundle);
    bridge::HarbinetImpl &core = bundle.context().hub->ffiBind();
    const AudioInput::Translate translate = bundle.context().translate;
    const AudioInputFlags flags{.isCm = false, .isVoiceCall = true};
    const AudioDevices info = co_await AudioInput::getDevicesInfo(core, translate, flags);
    // The session may have ended while the devices were being listed. `bundle` is a plain
    // reference and may then dangle, so this test comes before its next use.
    if (!self) co_return MenuEntries{};
    MenuEntries entries;
    for (const QString &device : info.devices) {
        // The entry outlives this coroutine's frame, so `translate` and `flags` go in by copy;
        // `core` refers to the hub's object, not to anything in the frame.
        MenuEntry entry = radioEntry(device, device, info.current, [&core, translate, flags](QString chosen) {
            return AudioInput::setDevice(core, translate, std::move(chosen), flags);
        });
        entry.elideWidth = kDeviceNameWidth;
        entries.append(entry);
    }
    // With no device found the menu is "End call" alone, without a divider above it.
    if (!entries.isEmpty()) entries.append(dividerEntry());
    entries.append(buttonEntry(toolbar::tr(bundle, QStringLiteral("End call")), [self] { return endVoiceCall(self); }));
    co_return entries;
}

QCoro::Task<> requestVoiceCall(QPointer<FFI> bundle) {
    if (!bundle) co_return;
    const auto requested = co_await bundle->context().hub->ffiBind().sessionRequestVoiceCall(bundle->sessionId());
    Q_UNUSED(requested);
}

// The chat menu's "Text chat": the chat overlay opens below the chat button while it is shown.
QCoro::Task<> openTextChat(QPointer<FFI> bundle, std::shared_ptr<QPointer<ToolbarButton>> button) {
    if (!bundle) co_return;
    std::optional<QPointF> at;
    // The button is read when the entry is chosen, as the row may have been remade or folded since
    // the menu was built. The point is measured from the button's top left in window coordinates:
    // a button at (300, 0) gives (300, 12). With no visible button `at` stays empty and the
    // overlay is toggled without a position.
    if (ToolbarButton *shown = button->data(); shown && shown->isVisible())
        at = QPointF(shown->mapTo(shown->window(), QPoint(0, kChatBelowButton)));
    // The key is switched first, so that the overlay is toggled with this peer's conversation
    // already the current one.
    bundle->chatModel().changeCurrentKey(bundle->id(), ChatModel::clientModeID);
    bundle->chatModel().toggleChatOverlay(at);
}

// `button` is a shared cell, still empty when addChat() makes the builder and filled by the time
// an entry is pressed.
MenuEntries chatEntries(FFI &bundle, std::shared_ptr<QPointer<ToolbarButton>> button) {
    const QPointer<FFI> self(&bundle);
    MenuEntries entries;
    entries.push_back(buttonEntry(toolbar::tr(bundle, QStringLiteral("Text chat")), [self, button] { return openTextChat(self, button); }));
    entries.push_back(buttonEntry(toolbar::tr(bundle, QStringLiteral("Voice call")), [self] { return requestVoiceCall(self); }));
    return entries;
}

}  // namespace

ToolbarButton::ToolbarButton(QString tooltipKey, QString shownTooltip, QWidget *parent)
    : QAbstractButton(parent), m_key(std::move(tooltipKey)), m_tileWidth(kButtonSize) {
    setToolTip(shownTooltip);
    // The untranslated key doubles as the object name, by which RemoteToolbar::button() finds the
    // button in any language.
    setObjectName(m_key);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void ToolbarButton::setLook(const QIcon &icon, QColor color, QColor hover) {
    setIcon(icon);
    m_color = color;
    m_hover = hover;
    update();
}

// Meant for one call a button: each call adds another connection to the press, so a second one
// would pop the menu up twice. That is why addMenuButton() gives a kept button's menu a new
// builder rather than a new menu. The menu opens with its corner at the button's bottom left.
void ToolbarButton::setMenu(ToolbarMenu *menu) {
    m_menu = menu;
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_menu) m_menu->popup(mapToGlobal(QPoint(0, height())));
    });
}

// Used for the monitor map, whose picture is as wide as its displays need. It also drops the inset
// around the icon, and fixes the widget's size again because sizeHint() follows the tile's width.
void ToolbarButton::setTileWidth(int width) {
    m_tileWidth = width;
    m_iconFills = true;
    setFixedSize(sizeHint());
}

// The margins belong to the widget, which is how the tiles stand apart although the row's layout
// has no spacing. The pointer over a margin therefore still counts as over the button.
QSize ToolbarButton::sizeHint() const { return {m_tileWidth + 2 * kMarginH, kButtonSize + 2 * kMarginV}; }

QRect ToolbarButton::tileRect() const { return {kMarginH, kMarginV, m_tileWidth, kButtonSize}; }

bool ToolbarButton::event(QEvent *event) {
    // A plain button's tile shows the translated tooltip, its margins the tooltip's key as
    // it stands; a button that opens a menu has the translated one only.
    if (event->type() == QEvent::ToolTip && !m_menu) {
        const auto *help = static_cast<QHelpEvent *>(event);
        QToolTip::showText(help->globalPos(), tileRect().contains(help->pos()) ? toolTip() : m_key, this);
        // Reports the event as handled; passed on, the base class would show its own tooltip in
        // place of this one.
        return true;
    }
    return QAbstractButton::event(event);
}

void ToolbarButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect tile = tileRect();
    QPainterPath path;
    path.addRoundedRect(tile, kTileRadius, kTileRadius);
    // A disabled button does not react to hover and shows its normal colour at half opacity. The
    // icon is painted the same either way.
    QColor fill = m_hovered && isEnabled() ? m_hover : m_color;
    if (!isEnabled()) fill.setAlphaF(0.5);
    painter.fillPath(path, fill);
    icon().paint(&painter, m_iconFills ? tile : tile.adjusted(kIconInset, kIconInset, -kIconInset, -kIconInset));
}

void ToolbarButton::enterEvent(QEnterEvent *event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ToolbarButton::leaveEvent(QEvent *event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Without services from the caller the toolbar makes its own and m_services refers to them.
// Members are initialised in the order the class declares them, so m_ownServices must stay
// declared before m_services, m_state before m_frame, and m_services before m_adjustor, or a
// member would be built from one not yet set.
RemoteToolbar::RemoteToolbar(FFI &bundle, const QString &peerId, std::shared_ptr<ToolbarState> state, ToolbarServices *services,
                             UiTimers &timers, QWidget *page)
    : QWidget(page), m_bundle(&bundle), m_peerId(peerId), m_state(std::move(state)),
      m_ownServices(services ? nullptr : std::make_unique<DialogToolbarServices>()), m_services(services ? *services : *m_ownServices),
      m_timers(timers), m_frame(std::make_unique<ToolbarFrame>(m_state, bundle.context().hub->ffiBind(), bundle.sessionId(), timers)),
      m_resolutions(std::make_shared<ResolutionsMenuState>()), m_adjustor(std::make_shared<ScreenAdjustor>(bundle, m_services)) {
    setObjectName(QStringLiteral("RemoteToolbar"));
    // When the caller passed services, m_ownServices is empty, the cast gives null and nothing is
    // set.
    if (auto *own = dynamic_cast<DialogToolbarServices *>(m_ownServices.get())) own->view = page;
    setAttribute(Qt::WA_TranslucentBackground);

    m_row = new QFrame(this);
    m_row->setObjectName(QStringLiteral("RemoteToolbarRow"));
    m_row->setStyleSheet(QStringLiteral("#RemoteToolbarRow{background:%1;border:1px solid %2;border-radius:%3px;}")
                             .arg(menuBarBackground().name(), borderColor().name())
                             .arg(kRowRadius));
    // The buttons do not handle the wheel, so its events rise to the row, where eventFilter()
    // turns them into sideways scrolling.
    m_row->installEventFilter(this);
    auto *rowLayout = new QHBoxLayout(m_row);
    rowLayout->setContentsMargins(kRowSpace, 0, kRowSpace, 0);
    rowLayout->setSpacing(0);
    auto *shadow = new QGraphicsDropShadowEffect(m_row);
    shadow->setBlurRadius(kShadowBlur);
    shadow->setOffset(0, 1);
    shadow->setColor(shadowColor());
    m_row->setGraphicsEffect(shadow);

    m_handle = new QFrame(this);
    m_handle->setObjectName(QStringLiteral("RemoteToolbarHandle"));
    m_handle->setStyleSheet(QStringLiteral("#RemoteToolbarHandle{background:%1;border:1px solid %2;border-bottom-left-radius:%3px;"
                                           "border-bottom-right-radius:%3px;}")
                                .arg(menuBarBackground().name(), borderColor().name())
                                .arg(kHandleRadius));
    m_handle->setFixedHeight(kHandleHeight);
    auto *handleLayout = new QHBoxLayout(m_handle);
    handleLayout->setContentsMargins(2, 0, 2, 0);
    handleLayout->setSpacing(0);
    auto *grip = new QLabel(m_handle);
    grip->setPixmap(icon(QStringLiteral("drag_indicator"), dividerColor().darker(200), kHandleIconSize).pixmap(kHandleIconSize));
    grip->setCursor(Qt::SizeHorCursor);
    grip->installEventFilter(this);
    m_dragHandle = grip;
    m_nextMonitor = handleSwitch(m_handle);
    m_nextMonitor->setObjectName(QStringLiteral("NextMonitor"));
    m_nextMonitor->setToolTip(trKey(bundle, "Switch to next monitor"));
    m_nextMonitor->setFixedWidth(kMonitorBoxWidth);
    // This icon is the whole box drawn by labelledScreen(), label included, so it replaces the
    // square size set in handleSwitch().
    m_nextMonitor->setIconSize(QSize(kMonitorBoxWidth, kNextMonitorBoxHeight));
    m_fullscreen = handleSwitch(m_handle);
    m_fullscreen->setObjectName(QStringLiteral("FullscreenSwitch"));
    m_collapse = handleSwitch(m_handle);
    m_collapse->setObjectName(QStringLiteral("CollapseSwitch"));
    for (QWidget *w : std::initializer_list<QWidget *>{grip, m_nextMonitor, m_fullscreen, m_collapse}) handleLayout->addWidget(w);

    // The handle's switches are made once and live as long as the toolbar, so they are connected
    // here; the row's buttons are connected anew each time rebuildRow() makes them.
    connect(m_nextMonitor, &QAbstractButton::clicked, this, [this] {
        if (m_bundle) switchToNextMonitor(*m_bundle, m_services);
    });
    connect(m_fullscreen, &QAbstractButton::clicked, this, [this] {
        if (m_bundle) m_services.setFullscreen(*m_bundle, !m_services.isFullscreen(*m_bundle));
        // The fullscreen value is watched further down only if the context has a global state, so
        // the press asks for the new icon itself.
        rebuild();
    });
    connect(m_collapse, &QAbstractButton::clicked, this, [this] {
        if (!m_bundle) return;
        // Nothing is redrawn here: the row folds or unfolds when m_state->collapse signals its
        // change.
        auto switching = m_state->switchCollapse(m_bundle->context().hub->ffiBind(), m_bundle->sessionId());
        Q_UNUSED(switching);
    });

    // These change whether and where the toolbar shows, not which buttons it has, so they leave
    // the row clean. Marking it dirty here would remake every button at each of these signals,
    // among them the start and end of a drag.
    for (ReactiveBase *value : std::initializer_list<ReactiveBase *>{&m_state->collapse, &m_state->hide, &m_state->initialised,
                                                                     &m_frame->fraction(), &m_frame->dragging()})
        connect(value, &ReactiveBase::changed, this, &RemoteToolbar::rebuild);
    // The pin button's key, icon and colours all differ with the state, so the row has to be
    // remade.
    connect(&m_state->pin, &ReactiveBase::changed, this, [this] {
        m_rowDirty = true;
        rebuild();
    });
    // The row's entries depend on the peer: rebuilt when it describes itself anew.
    const auto rowChanged = [this] {
        m_rowDirty = true;
        rebuild();
    };
    connect(&bundle.ffiModel(), &FfiModel::changed, this, rowChanged);
    connect(&bundle.ffiModel().peerInfo(), &ReactiveBase::changed, this, rowChanged);
    connect(&bundle.recordingModel(), &RecordingModel::changed, this, rowChanged);
    connect(&bundle.chatModel().voiceCallStatus, &ReactiveBase::changed, this, rowChanged);
    // By the page's peer: the bundle learns its peer only once the session starts, after this.
    if (WhiteboardController *board = whiteboardOf(bundle, m_peerId)) connect(&board->enabled, &ReactiveBase::changed, this, rowChanged);
    if (auto privacy = PrivacyModeState::find(*bundle.context().registry, m_peerId)) connect(*privacy, &ReactiveBase::changed, this, rowChanged);
    if (auto display = CurrentDisplayState::find(*bundle.context().registry, m_peerId)) connect(*display, &ReactiveBase::changed, this, rowChanged);
    // Fullscreen shows on the handle's switch alone, so the row is not marked dirty.
    if (StateGlobal *global = bundle.context().state) connect(&global->fullscreen(), &ReactiveBase::changed, this, &RemoteToolbar::rebuild);
    if (OverlayDialogManager *dialogs = overlayDialogs(bundle)) connect(&dialogs->mobileActionsVisible(), &ReactiveBase::changed, this, rowChanged);
    page->installEventFilter(this);

    // Put off to the event loop so that the caller can finish first: attachRemoteToolbar() calls
    // watchImage() right after this constructor. With the toolbar as the timer's context, the call
    // is dropped if the toolbar is gone by then.
    QTimer::singleShot(0, this, [this] {
        auto starting = m_frame->start();
        Q_UNUSED(starting);
    });
    // Settles the first state; until m_state->initialised is true this does no more than hide the
    // toolbar.
    rebuild();
}

// Defined here, where the types held by the unique_ptr members are complete, as deleting them
// requires.
RemoteToolbar::~RemoteToolbar() = default;

// A second call moves the watch to the new image. The old image keeps the filter, but
// eventFilter() compares with m_image and no longer reacts to it.
void RemoteToolbar::watchImage(QWidget *image) {
    m_image = image;
    image->installEventFilter(this);
}

// Gives null when the row has no such button. Some keys change with the state, so ask for the
// current one: while the toolbar is pinned the pin button is found as "Unpin Toolbar", not "Pin
// Toolbar".
ToolbarButton *RemoteToolbar::button(const QString &tooltipKey) const { return m_row->findChild<ToolbarButton *>(tooltipKey); }

bool RemoteToolbar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parent() && event->type() == QEvent::Resize) place();
    if (watched == m_row && event->type() == QEvent::Wheel) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        // A touchpad's pixel delta is used as it is. A plain wheel gives an angle instead: the
        // usual notch of 120 becomes 120 / 4 = 30 px.
        const QPoint step = wheel->pixelDelta().isNull() ? wheel->angleDelta() / kWheelStepDivisor : wheel->pixelDelta();
        // Either direction of the wheel moves the row sideways.
        m_rowScroll -= step.x() != 0 ? step.x() : step.y();
        // place() clamps the new scroll, so turning on past either end stores nothing up, and a
        // row that fits stays at 0.
        place();
        return true;
    }
    // The handle also gets polish, enter and leave events: only mouse events are read as such.
    if (auto *mouse = dynamic_cast<QMouseEvent *>(event); watched == m_dragHandle && mouse != nullptr) {
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            // Global, because the grip moves with the bar: a position relative to the grip would
            // shift with every step of the drag itself.
            m_dragStart = mouse->globalPosition().toPoint();
            m_dragDx = 0;
            m_frame->startDrag();
            return true;
        }
        if (event->type() == QEvent::MouseMove && m_frame->dragging().value()) {
            // The bar itself is the dragged copy: it follows the pointer sideways.
            m_dragDx = mouse->globalPosition().x() - m_dragStart.x();
            place();
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && m_frame->dragging().value()) {
            const double dx = mouse->globalPosition().x() - m_dragStart.x();
            // While dragging is on, place() adds this distance to the stored fraction. It now goes
            // to endDrag() instead; left set, it could be counted twice when the new fraction
            // triggers a redraw.
            m_dragDx = 0;
            // The two widths are those from which place() works out the bar's free travel, so the
            // drop can be turned back into a fraction on the same scale.
            auto dropping = m_frame->endDrag(dx, parentWidget()->width(), m_handle->width());
            Q_UNUSED(dropping);
            return true;
        }
    }
    // Only the image's own enter and leave are image hover: the pointer resting on the
    // row over the image must keep the toolbar shown.
    if (watched == m_image && m_image) {
        if (event->type() == QEvent::Enter) m_frame->onImageHover(true);
        if (event->type() == QEvent::Leave) m_frame->onImageHover(false);
    }
    // The page's resize and the image's enter and leave are merely observed: they come through
    // here and reach their own widgets as usual.
    return QWidget::eventFilter(watched, event);
}

ToolbarButton *RemoteToolbar::addButton(const QString &key, const QString &iconName, QColor color, QColor hover) {
    return addButton(key, icon(iconName, Qt::white), color, hover, m_bundle ? toolbar::tr(*m_bundle, key) : key);
}

ToolbarButton *RemoteToolbar::addButton(const QString &key, const QIcon &look, QColor color, QColor hover, const QString &tooltip) {
    auto *b = new ToolbarButton(key, tooltip, m_row);
    b->setLook(look, color, hover);
    m_row->layout()->addWidget(b);
    // The row may already be shown: a new child is not shown with it.
    b->show();
    return b;
}

ToolbarButton *RemoteToolbar::addMenuButton(const QString &key, const QString &iconName, std::function<QCoro::Task<MenuEntries>()> build) {
    return addMenuButton(key, icon(iconName, Qt::white), std::move(build));
}

ToolbarButton *RemoteToolbar::addMenuButton(const QString &key, const QIcon &look, std::function<QCoro::Task<MenuEntries>()> build) {
    // The button whose menu is open stays, and its menu open, in its place in the new row.
    if (ToolbarButton *kept = m_openMenuButton.data(); kept && kept->tooltipKey() == key) {
        // Emptying the marker tells the end of rebuildRow() that the kept button has found its
        // place; one still marked there is removed.
        m_openMenuButton = nullptr;
        // Look and builder are both renewed, as either may differ from the last row's: the monitor
        // button's icon follows the map, and the chat's builder comes with a new button cell.
        kept->setLook(look, kActive, kActiveHover);
        kept->menu()->setBuilder(std::move(build));
        m_row->layout()->addWidget(kept);
        return kept;
    }
    ToolbarButton *b = addButton(key, look, kActive, kActiveHover, m_bundle ? toolbar::tr(*m_bundle, key) : key);
    auto *menu = new ToolbarMenu(*m_bundle, m_timers, std::move(build), b);
    // The image is looked up when the menu asks for it: this may run inside the constructor,
    // before watchImage() has set it, and the image may also be destroyed later on.
    menu->setPointerView([this]() -> QWidget * { return m_image.data(); });
    b->setMenu(menu);
    return b;
}

// Needs a live m_bundle, which rebuild() checks before calling. The order of the calls below is
// the order of the buttons in the row.
void RemoteToolbar::rebuildRow() {
    // Cleared before the work, so that a change signalled while the row is being made marks it
    // dirty again instead of being wiped out at the end.
    m_rowDirty = false;
    // A button may be the one whose press rebuilds the row: it goes once its press is done.
    // One whose menu is open is kept for the new row (a recording that starts while the
    // user looks at a menu must not close it).
    for (auto *old : m_row->findChildren<ToolbarButton *>(Qt::FindDirectChildrenOnly)) {
        // This takes the button out of the layout without deleting it, so a kept one can be
        // appended again at its new position.
        m_row->layout()->removeWidget(old);
        // One button at most is kept, the first found with a visible menu.
        if (!m_openMenuButton && old->menu() && old->menu()->isVisible()) {
            m_openMenuButton = old;
            continue;
        }
        // Deletion waits for the event loop, so until then the old button must neither be seen nor
        // be found by name ahead of its successor.
        old->hide();
        old->setObjectName(QString());
        old->deleteLater();
    }
    FFI &b = *m_bundle;
    QPointer<FFI> self(&b);
    ToolbarServices *s = &m_services;
    const bool remote = toolbar::isRemoteDesktop(b);
    const bool pinned = m_state->pin.value();

    ToolbarButton *pin = addButton(pinned ? QStringLiteral("Unpin Toolbar") : QStringLiteral("Pin Toolbar"),
                                   pinned ? QStringLiteral("pinned") : QStringLiteral("unpinned"), pinned ? kActive : kInactiveColor,
                                   pinned ? kActiveHover : kHoverInactiveColor);
    connect(pin, &QAbstractButton::clicked, this, [this] {
        if (!m_bundle) return;
        auto switching = m_state->switchPin(m_bundle->context().hub->ffiBind());
        Q_UNUSED(switching);
    });
    if (b.ffiModel().isPeerAndroid()) {
        const QPointer<OverlayDialogManager> dialogs(overlayDialogs(b));
        // The press sets the opposite of what the button showed when it was made. The constructor
        // watches this value, so a change made elsewhere marks the row for remaking.
        const bool shown = dialogs && dialogs->mobileActionsVisible().value();
        ToolbarButton *mobile = addButton(QStringLiteral("Mobile Actions"), QStringLiteral("actions_mobile"), shown ? kActive : kInactiveColor,
                                          shown ? kActiveHover : kHoverInactiveColor);
        connect(mobile, &QAbstractButton::clicked, this, [dialogs, shown] {
            if (dialogs) dialogs->setMobileActionsOverlayVisible(!shown);
        });
    }
    ToolbarButton *refresh = addButton(QStringLiteral("Refresh"), QStringLiteral("refresh"), kActive, kActiveHover);
    connect(refresh, &QAbstractButton::clicked, this, [self] {
        if (!self) return;
        auto refreshing = sessionRefreshVideo(*self->context().hub, self->sessionId(), self->ffiModel().peerInfo());
        Q_UNUSED(refreshing);
    });
    // The choice of monitors is offered for a peer with two displays or more, and not while a
    // privacy mode is on. rebuild() tests the same for the handle's next-monitor switch, so the
    // two conditions must be changed together.
    if (toolbar::privacyModeState(b).isEmpty() && b.ffiModel().peerInfo().displaysCount.value() > 1) addMonitors();
    // The builder can run long after the row was made; if the session has ended by then it gives
    // an empty list. entriesNow() fits a list that is ready at once to the task a builder has to
    // return.
    addMenuButton(QStringLiteral("Control Actions"), QStringLiteral("actions"),
                  [self, s] { return entriesNow(self ? toolbarControls(*self, *s) : MenuEntries{}); });
    if (remote) {
        ToolbarButton *transfer = addButton(QStringLiteral("Transfer file"), QStringLiteral("transfer"), kActive, kActiveHover);
        connect(transfer, &QAbstractButton::clicked, this, [self, s] {
            if (!self) return;
            // Tested at the press, not when the row is made, so the user gets a reason instead of
            // a missing button. Peer info comes first: permitted() treats an unknown permission as
            // granted.
            if (!self->ffiModel().peerInfo().isSet.value()) return sessionToast(*self, QStringLiteral("Connecting..."));
            if (!permitted(*self, QStringLiteral("file"))) return sessionToast(*self, QStringLiteral("No permission of file transfer"));
            const auto token = self->context().hub->ffiBind().sessionGetConnToken(self->sessionId());
            // A missing token is passed on as an empty optional, and the connection is still asked
            // for.
            auto connecting = s->connect(*self, ConnectKind::fileTransfer, token ? *token : std::nullopt);
            Q_UNUSED(connecting);
        });
    }
    addMenuButton(QStringLiteral("Display Settings"), QStringLiteral("display"), [this] { return displaySettingsMenu(); });
    if (remote && b.ffiModel().keyboard())
        addMenuButton(QStringLiteral("Keyboard Settings"), QStringLiteral("keyboard_mouse"),
                      [self, s] { return self ? keyboardMenu(*self, *s) : entriesNow({}); });
    addChat();
    // All statuses are listed without a default, so a compiler that checks switches over enums can
    // point here when one is added. A call not started or still incoming gets no button.
    switch (b.chatModel().voiceCallStatus.value()) {
    case VoiceCallStatus::waitingForResponse: {
        ToolbarButton *waiting = addButton(QStringLiteral("Waiting"), QStringLiteral("call_wait"), kRed, kRedHover);
        connect(waiting, &QAbstractButton::clicked, this, [self] {
            // Withdraws the unanswered request through the same core call that ends a running
            // call.
            if (self) startCall(self->context().hub->ffiBind().sessionCloseVoiceCall(self->sessionId()), "sessionCloseVoiceCall");
        });
        break;
    }
    case VoiceCallStatus::connected:
        addMenuButton(QStringLiteral("Voice call"), QStringLiteral("voice"), [self] { return self ? voiceCallEntries(*self) : entriesNow({}); });
        break;
    case VoiceCallStatus::notStarted:
    case VoiceCallStatus::incoming: break;
    }
    RecordingModel &recording = b.recordingModel();
    // A recording already running keeps its stop button even when the peer takes the permission
    // away.
    if (recording.recording() || permitted(b, QStringLiteral("recording"))) {
        const bool on = recording.recording();
        ToolbarButton *record = addButton(on ? QStringLiteral("Stop session recording") : QStringLiteral("Start session recording"),
                                          QStringLiteral("record"), on ? kRed : kActive, on ? kRedHover : kActiveHover);
        connect(record, &QAbstractButton::clicked, this, [self] {
            if (!self) return;
            auto toggling = self->recordingModel().toggle();
            Q_UNUSED(toggling);
        });
    }
    ToolbarButton *kalvoryn = addButton(QStringLiteral("Kalvoryn"), QStringLiteral("chip"), kActive, kActiveHover);
    connect(kalvoryn, &QAbstractButton::clicked, this, [self] {
        // The message is already in its final wording, so the toast must not send it through
        // translation again.
        if (self) sessionToast(*self, kalvorynMessage(*self), false);
    });
    if (remote) addLogAnalysis();
    if (WhiteboardController *board = whiteboardOf(b, m_peerId)) {
        const bool on = board->enabled.value();
        ToolbarButton *whiteboard = addButton(on ? QStringLiteral("화이트보드 끄기") : QStringLiteral("화이트보드"), QStringLiteral("whiteboard"),
                                              on ? kRed : kActive, on ? kRedHover : kActiveHover);
        connect(whiteboard, &QAbstractButton::clicked, this, [self, peer = m_peerId] {
            if (!self) return;
            if (WhiteboardController *found = whiteboardOf(*self, peer)) found->toggle();
        });
    }
    ToolbarButton *close = addButton(QStringLiteral("Close"), QStringLiteral("close"), kRed, kRedHover);
    connect(close, &QAbstractButton::clicked, this, [self, s] {
        if (!self) return;
        // The lambda captures nothing and takes what it needs as parameters. Those are copied into
        // the coroutine's frame, while captures live in the lambda object, a temporary that is
        // gone once the first wait hands control back.
        [](QPointer<FFI> bundle, ToolbarServices *services) -> QCoro::Task<> {
            const bool cancelled = co_await services->closeCancelledByNote(*bundle);
            // The session may have ended during the wait, so the bundle is tested again; a close
            // reported as cancelled leaves the connection open.
            if (bundle && !cancelled) bundle->window().closeConnection(bundle->id());
        }(self, s);
    });
    // The open menu's entry is no longer in the row: it goes, and its menu closes.
    if (ToolbarButton *gone = m_openMenuButton.data()) {
        // Reached when no addMenuButton() call asked for the kept button's key, for instance when
        // a voice call ends while its menu is open and the new row has no "Voice call" entry.
        m_openMenuButton = nullptr;
        gone->hide();
        gone->setObjectName(QString());
        gone->deleteLater();
    }
}

// A row rebuild may delete this menu, and the toolbar may end, while the host or the core answers.
QCoro::Task<MenuEntries> RemoteToolbar::displaySettingsMenu() {
    const QPointer<RemoteToolbar> self(this);
    const QPointer<FFI> bundle = m_bundle;
    if (!bundle) co_return MenuEntries{};
    // Held by a shared pointer of its own, so the adjustor outlasts the waits on its coroutines
    // even if the toolbar ends meanwhile.
    const std::shared_ptr<ScreenAdjustor> adjustor = m_adjustor;
    // Must be tested after a wait and before the next use of a member or of *bundle, as is done
    // below; keep to this when adding another wait.
    const Alive alive(self, bundle);
    // The screen that holds the window is read again at every opening.
    co_await adjustor->updateScreen();
    if (!alive) co_return MenuEntries{};
    DisplayMenuParts parts;
    parts.adjustWindow = co_await adjustor->adjustWindowEntries();
    if (!alive) co_return MenuEntries{};
    parts.resolutions = resolutionsMenu(*bundle, m_resolutions, m_services, m_adjustor);
    co_return co_await displayMenu(*bundle, m_services, parts);
}

void RemoteToolbar::addMonitors() {
    FFI &b = *m_bundle;
    QPointer<FFI> self(&b);
    ToolbarServices *s = &m_services;
    const qreal ratio = devicePixelRatioF();
    const int current = toolbar::currentDisplay(b);
    const PeerInfo &info = b.ffiModel().peerInfo();
    const auto map = monitorMap(info.displays, b.ffiModel().globalDisplaysRect(), current);
    // There are two forms: one button with a menu of monitors, or, when showMonitorsToolbar() says
    // so, a button in the row for each entry of the list.
    if (!showMonitorsToolbar(b)) {
        ToolbarButton *menu = addMenuButton(QStringLiteral("Select Monitor"),
                                            map ? QIcon(monitorMapPixmap(*map, kMapHighlight, ratio)) : icon(QStringLiteral("screen"), Qt::white),
                                            [self, s] { return entriesNow(self ? monitorMenu(*self, *s) : MenuEntries{}); });
        // Rounded up just as monitorMapPixmap() does for its picture, so the two match: a map 57.2
        // wide gives a tile and a pixmap of 58 each.
        if (map) menu->setTileWidth(qCeil(map->size.width()));
        return;
    }
    // The buttons stand in the row itself, without tooltips; a choice sends no pointer position.
    for (const MenuEntry &entry : monitorList(b, *s, false)) {
        const int index = entry.value.toInt();
        const bool on = entry.selected();
        const bool all = index == PeerInfo::kAllDisplays;
        // Indexes count from 0 and labels from 1, so display 0 is drawn as "1". The entry for all
        // displays shows the map when there is one.
        QIcon look = all && map ? QIcon(monitorMapPixmap(*map, kActive, ratio)) : numberedScreen(index + 1, on ? kActive : kInactiveColor, ratio);
        ToolbarButton *button = addButton(QStringLiteral("monitor %1").arg(index), look, on ? kActive : kInactiveColor,
                                          on ? kActiveHover : kHoverInactiveColor, QString());
        if (all && map) button->setTileWidth(qCeil(map->size.width()));
        connect(button, &QAbstractButton::clicked, this, [self, s, index] {
            if (self) chooseMonitor(*self, *s, index, false);
        });
    }
}

void RemoteToolbar::addChat() {
    QPointer<FFI> self(&*m_bundle);
    // The chat's builder needs the very button that addMenuButton() has yet to return, so it gets
    // a shared cell that is filled by the assignment below. The guarded pointer in it turns null
    // once that button is deleted.
    auto button = std::make_shared<QPointer<ToolbarButton>>();
    *button = addMenuButton(QStringLiteral("Chat"), QStringLiteral("chat"),
                            [self, button] { return entriesNow(self ? chatEntries(*self, button) : MenuEntries{}); });
}

void RemoteToolbar::addLogAnalysis() {
    ToolbarButton *button = addButton(kLogAnalysisKey, QStringLiteral("analytics"), kActive, kActiveHover);
    // The flag lives in the toolbar because the button does not last: a row made while the
    // analysis runs gets a new button, which has to start out disabled too.
    button->setEnabled(!m_logAnalysisBusy);
    QPointer<RemoteToolbar> toolbar(this);
    connect(button, &QAbstractButton::clicked, this, [toolbar] {
        if (!toolbar || !toolbar->m_bundle || toolbar->m_logAnalysisBusy) return;
        // As with the close button, the guarded pointer is a parameter and not a capture, so that
        // it survives in the coroutine's frame across the wait.
        [](QPointer<RemoteToolbar> bar) -> QCoro::Task<> {
            bar->m_logAnalysisBusy = true;
            bar->m_rowDirty = true;
            // Shows the disabled state before the wait begins. This retires the button whose press
            // is still being handled, which is why rebuildRow() uses deleteLater().
            bar->rebuild();
            const auto shown = co_await bar->m_services.showRemoteLogAnalysis(*bar->m_bundle);
            // The toolbar may have been destroyed during the wait, so nothing of it is touched
            // before this test.
            if (!bar) co_return;
            bar->m_logAnalysisBusy = false;
            bar->m_rowDirty = true;
            bar->rebuild();
            if (!shown && bar->m_bundle) {
                QString error = shown.error();
                // Drops the technical prefix from what the user reads: "Exception: Timeout"
                // becomes "Timeout".
                if (error.startsWith(QLatin1String("Exception: "))) error.remove(0, QStringLiteral("Exception: ").size());
                sessionToast(*bar->m_bundle, error, false);
            }
        }(toolbar);
    });
}

// The picture has the full height whatever the map's own: a map 20 high in the 32 is moved down by
// (32 - 20) / 2 = 6. The current display is filled with `highlight` and numbered in white, the
// others the other way round, dark on white.
QPixmap monitorMapPixmap(const MonitorMap &map, QColor highlight, qreal pixelRatio) {
    const QSize size(qCeil(map.size.width()), qCeil(MonitorMap::kHeight));
    QPixmap pixmap(size * pixelRatio);
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred over the area 32 high.
    painter.translate(0, (MonitorMap::kHeight - map.size.height()) / 2);
    for (const MonitorMapBox &box : map.boxes) {
        painter.setPen(QPen(Qt::gray, 1));
        painter.setBrush(box.current ? highlight : QColor(Qt::white));
        painter.drawRect(box.rect);
        QFont font = painter.font();
        // A pixel size has to be above zero: a box whose font size is 0.4 rounds to 0 and is
        // raised to 1.
        font.setPixelSize(std::max(1, qRound(box.fontSize)));
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.setPen(box.current ? QColor(Qt::white) : kInactiveColor);
        painter.drawText(box.rect, Qt::AlignCenter, QString::number(box.number));
    }
    return pixmap;
}

// May be called at any time and as often as wanted; it does nothing once the session is gone.
void RemoteToolbar::rebuild() {
    if (!m_bundle) return;
    const bool shown = m_state->initialised.value() && !m_state->hide.value();
    setVisible(shown);
    if (!shown) return;
    const bool expanded = !m_state->collapse.value();
    // A hidden or collapsed toolbar leaves the flag set, so any number of changes meanwhile cost
    // one remake when the row is next shown.
    if (expanded && m_rowDirty) rebuildRow();
    m_row->setVisible(expanded);
    // Every drawing of the expanded toolbar restarts the automatic collapse.
    if (expanded && !m_frame->dragging().value()) m_frame->triggerAutoHide();

    FFI &b = *m_bundle;
    const bool monitors = toolbar::privacyModeState(b).isEmpty() && b.ffiModel().peerInfo().displaysCount.value() > 1;
    m_nextMonitor->setVisible(monitors);
    const QString label = currentMonitorLabel(b);
    m_nextMonitor->setIcon(labelledScreen(label,
                                          ScreenLabel{QSize(kMonitorBoxWidth, kNextMonitorBoxHeight), kHandleIconSize, kActive, kInactiveColor,
                                                      label == QStringLiteral("∗") ? kAllMonitorsLabelSize : kMonitorLabelSize, QFont::ExtraBold},
                                          devicePixelRatioF()));
    // The label exists merely as pixels in the icon, so assistive tools get it from here.
    m_nextMonitor->setAccessibleName(label);
    const bool full = m_services.isFullscreen(b);
    m_fullscreen->setIcon(icon(full ? QStringLiteral("fullscreen_exit") : QStringLiteral("fullscreen"), kActive, kHandleIconSize));
    m_fullscreen->setToolTip(trKey(b, full ? "Exit Fullscreen" : "Fullscreen"));
    m_collapse->setIcon(icon(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), kActive, kHandleIconSize));
    m_collapse->setToolTip(trKey(b, expanded ? "Hide Toolbar" : "Show Toolbar"));
    // Comes last because the steps above can change the sizes of the row and the handle.
    place();
}

void RemoteToolbar::place() {
    QWidget *page = parentWidget();
    if (!page) return;
    m_row->adjustSize();
    m_handle->adjustSize();
    const int width = page->width();
    const int rowWidth = std::min(m_row->sizeHint().width(), width);
    const bool expanded = !m_state->collapse.value();
    // A collapsed row counts as 0 high, which brings the handle up to the page's top edge.
    const int rowHeight = expanded ? m_row->sizeHint().height() : 0;
    setGeometry(0, 0, width, rowHeight + kHandleHeight);
    // A row wider than the page scrolls sideways under the wheel.
    const int rowFull = m_row->sizeHint().width();
    // A row of 1200 on a page of 1000 can scroll from 0 to 200, and at 150 it starts at x = -150.
    // A row that fits has its scroll reset to 0 and is centred: 600 on 1000 starts at 200.
    m_rowScroll = std::clamp(m_rowScroll, 0, std::max(0, rowFull - width));
    m_row->setGeometry(rowFull > width ? -m_rowScroll : (width - rowWidth) / 2, 0, rowFull > width ? rowFull : rowWidth, rowHeight);
    const int handleWidth = m_handle->sizeHint().width();
    const double fraction = std::clamp(m_frame->fraction().value(), 0.0, 1.0);
    const double dragged = m_frame->dragging().value() ? m_dragDx : 0;
    // The fraction is of the free travel, not of the page: with a page of 1000 and a handle of
    // 100, 0.5 gives 0.5 * 900 = 450, and a drag of 500 from there stops at 900. The inner max
    // keeps the upper bound from falling below 0 on a page narrower than the handle, which
    // std::clamp does not allow.
    const double left = std::clamp(fraction * (width - handleWidth) + dragged, 0.0, std::max(0.0, double(width - handleWidth)));
    m_handle->setGeometry(static_cast<int>(left), rowHeight, handleWidth, kHandleHeight);
    // Only the row and the bar take the pointer; the image beside them keeps it.
    QRegion shape(m_handle->geometry());
    if (expanded) shape += m_row->geometry();
    setMask(shape);
    // No raise here: the page stacks the toolbar between its waiting layer and the
    // blockers above it.
}

// Gives null, with nothing created, when the context has no timers. Otherwise the page, as their
// parent, owns both the quality monitor and the toolbar, so the caller must not delete the
// returned pointer on its own account while others still use it. The null services make the
// toolbar create its own.
RemoteToolbar *attachRemoteToolbar(QWidget &page, QWidget &image, FFI &bundle, const QString &peerId, std::shared_ptr<ToolbarState> state) {
    UiTimers *timers = bundle.context().timers;
    if (!timers) return nullptr;
    new QualityMonitorView(bundle.qualityMonitorModel(), &page);
    auto *bar = new RemoteToolbar(bundle, peerId, std::move(state), nullptr, *timers, &page);
    bar->watchImage(&image);
    return bar;
}

/*
 * Converts pointer events over a remote image into mouse JSON in the peer's coordinates and sends
 * it to the core. The image handlers split an event into button maps; handleMouse then has
 * processEventToPeer check who controls the pointer and handlePointerDevicePos map the position,
 * and adds the held modifiers before sending. A drag may leave into another remote window, whose
 * coordinates are fetched once on the drag's first move. The tap, move and scroll coroutines
 * bypass this path and send their values directly. The last button set and last position carry
 * state from one event to the next.
 */
#include "app/models/session/input_mouse.h"

#include "app/consts/window_identity.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/native_model.h"
#include "app/models/session/canvas_model.h"
#include "app/models/session/cursor_model.h"
#include "app/models/session/input_model.h"
#include "app/models/session/model.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

using Json = nlohmann::ordered_json;

namespace {

const QString kMouseDown = QStringLiteral("mousedown");
const QString kMouseUp = QStringLiteral("mouseup");
const QString kMouseMove = QStringLiteral("mousemove");
const QString kDown = QStringLiteral("down");
const QString kUp = QStringLiteral("up");
const QString kWindows = QStringLiteral("Windows");
// Below this the peer's mobile back is a right click.
const QString kMobileBackVersion = QStringLiteral("1.3.8");
// Near an edge of a shrunken image, the last remote pixel is still reached.
constexpr double kShrunkEdgeReach = 3;

// The order here is also the order in which several buttons are pressed or released.
constexpr std::pair<int, const char *> kButtonNames[] = {
    {PointerButton::left, "left"}, {PointerButton::right, "right"}, {PointerButton::wheel, "wheel"},
    {PointerButton::back, "back"}, {PointerButton::forward, "forward"}};

// The one button these bits name; the empty text for none or several.
QString buttonName(int bits) {
    // Matches a whole value, not a contained bit: 4 gives "wheel", while 5, left plus wheel, gives
    // the empty text.
    for (const auto &[bit, name] : kButtonNames)
        if (bits == bit) return QString::fromLatin1(name);
    return {};
}

QString typeOf(const Json &map) { return map.contains("type") && map["type"].is_string() ? QString::fromStdString(map["type"].get<std::string>()) : QString(); }

Json eventMap(int buttons, const QString &type) {
    Json map = Json::object();
    map["buttons"] = buttons;
    map["type"] = type.toStdString();
    return map;
}

// The mouse event maps of one image event. A button set that changes during a move is
// sent per bit, releases before presses, so one event can release one button and press
// another.
std::vector<Json> mouseEventMaps(int &lastButtons, int bits, const QString &type) {
    std::vector<Json> maps;
    // With 1 (left) held before and 2 (right) now, released is 1 and pressed is 2: a mouseup for 1
    // is followed by a mousedown for 2. No plain move is sent for such an event.
    if (type == kMouseMove && bits != lastButtons) {
        const int released = lastButtons & ~bits;
        const int pressed = bits & ~lastButtons;
        for (const auto &[bit, name] : kButtonNames)
            if (released & bit) maps.push_back(eventMap(bit, kMouseUp));
        for (const auto &[bit, name] : kButtonNames)
            if (pressed & bit) maps.push_back(eventMap(bit, kMouseDown));
    } else {
        // A release that leaves no button down reports 0, so the previous set names what went up:
        // last 1 and now 0 gives a mouseup with 1. A move with unchanged buttons carries the held
        // set.
        maps.push_back(eventMap(type != kMouseMove && bits != 0 ? bits : lastButtons, type));
    }
    // Stored last, because both branches compare against or send the previous set.
    lastButtons = bits;
    return maps;
}

}  // namespace

QString pointerKindText(PointerKind kind) {
    switch (kind) {
    case PointerKind::mouse: return QStringLiteral("PointerDeviceKind.mouse");
    case PointerKind::touch: return QStringLiteral("PointerDeviceKind.touch");
    case PointerKind::trackpad: return QStringLiteral("PointerDeviceKind.trackpad");
    case PointerKind::stylus: return QStringLiteral("PointerDeviceKind.stylus");
    case PointerKind::unknown: break;
    }
    return QStringLiteral("PointerDeviceKind.unknown");
}

QString mouseButtonsName(MouseButtons button) {
    switch (button) {
    case MouseButtons::left: return QStringLiteral("left");
    case MouseButtons::right: return QStringLiteral("right");
    case MouseButtons::wheel: return QStringLiteral("wheel");
    case MouseButtons::back: return QStringLiteral("back");
    }
    return {};
}

QString mouseButtonsText(MouseButtons button) { return QStringLiteral("MouseButtons.") + mouseButtonsName(button); }

MouseInput::MouseInput(InputModel &input, FfiRef bundle, InputWindow window)
    : m_input(input), m_bundle(bundle), m_window(std::move(window)), m_sessionId(bundle ? bundle->sessionId() : QUuid()) {}

// View-only blocks pointer events unless the user's own cursor is to be shown.
bool MouseInput::imageGate() const { return !(m_input.isViewOnly() && !m_input.showMyCursor()); }

void MouseInput::onPointDownImage(const ImagePointerEvent &event) {
    qCDebug(lcSession).noquote() << QStringLiteral("onPointDownImage ") + pointerKindText(event.kind);
    m_input.trackpad().stopFling();
    // Arms the fetch for the drag's first move. A pane with its own mapping doesn't use the other
    // windows' coordinates.
    if (!paneToRemote) m_fetchOtherWindows = true;
    m_otherWindows.clear();
    m_windowFrame.reset();
    // Makes a fetch still running for an earlier drag drop its result. This and the clearing above
    // come before the gate, so a press that isn't sent also ends the old drag's state.
    ++m_otherWindowsGeneration;
    if (!imageGate() || m_input.isViewCamera()) return;
    // A touch or other non-mouse press turns mouse mode off, and mouse presses, moves and releases
    // are then ignored until a mouse hover turns it on again.
    if (event.kind != PointerKind::mouse) m_physicalMouse.setValue(false);
    if (!m_physicalMouse.value()) return;
    for (Json &map : mouseEventMaps(m_lastButtons, event.buttons, kMouseDown)) handleMouse(std::move(map), event.position, {});
}

void MouseInput::onPointUpImage(const ImagePointerEvent &event) {
    // Disarms the fetch when the press ended without a move.
    m_fetchOtherWindows = false;
    if (!imageGate() || m_input.isViewCamera()) return;
    if (event.kind != PointerKind::mouse || !m_physicalMouse.value()) return;
    for (Json &map : mouseEventMaps(m_lastButtons, event.buttons, kMouseUp)) handleMouse(std::move(map), event.position, {});
}

void MouseInput::onPointMoveImage(const ImagePointerEvent &event) {
    if (!imageGate() || m_input.isViewCamera()) return;
    if (event.kind != PointerKind::mouse) return;
    // Clearing the flag first limits the fetch to one per press.
    if (m_fetchOtherWindows) {
        m_fetchOtherWindows = false;
        fetchOtherWindowsAfterEvent();
    }
    if (!m_physicalMouse.value()) return;
    for (Json &map : mouseEventMaps(m_lastButtons, event.buttons, kMouseMove))
        handleMouse(std::move(map), event.position, {.edgeScroll = m_input.useEdgeScroll()});
}

void MouseInput::onPointHoverImage(const ImagePointerEvent &event) {
    m_input.trackpad().stopFling();
    if (!imageGate()) return;
    if (event.kind != PointerKind::mouse) return;
    // A hovering mouse proves that a real mouse is in use. Camera views aren't tested here;
    // processEventToPeer() turns their events away.
    m_physicalMouse.setValue(true);
    for (Json &map : mouseEventMaps(m_lastButtons, event.buttons, kMouseMove))
        handleMouse(std::move(map), event.position, {.edgeScroll = m_input.useEdgeScroll()});
}

void MouseInput::fetchOtherWindowsAfterEvent() {
    const int generation = m_otherWindowsGeneration;
    // Runs once control is back in the event loop, so the current move is handled first. With this
    // object as context, the call is dropped if the object is destroyed before then.
    QTimer::singleShot(0, this, [this, generation] {
        // The inner lambda captures nothing and takes its data as parameters. Parameters are
        // copied into the coroutine's frame, whereas captures would die with the closure at the
        // end of this statement, while the coroutine may still be suspended.
        auto fetched = [](QPointer<MouseInput> self, int drag, InputWindow window) -> QCoro::Task<> {
            QList<RemoteWindowCoords> list;
            const auto frame = co_await fillRemoteCoordsAndGetCurFrame(&list, std::move(window));
            // A press since then started a drag of its own.
            if (!self || self->m_otherWindowsGeneration != drag) co_return;
            // List and frame are stored together because the offsets in the list are relative to
            // this very frame.
            self->m_otherWindows = std::move(list);
            self->m_windowFrame = frame;
        }(QPointer<MouseInput>(this), generation, m_window);
        Q_UNUSED(fetched);
    });
}

std::optional<Json> MouseInput::handleMouse(Json event, QPointF position, MouseOptions options) {
    if (!pointerEnabled) return std::nullopt;
    // No result means the event was rejected and nothing was sent. The returned map lacks the
    // modifiers, since modify() works on a copy.
    auto map = processEventToPeer(std::move(event), position, options);
    if (!map) return std::nullopt;
    sendMouseJson(m_input.keyboard().modify(*map));
    return map;
}

void MouseInput::sendMouseJson(const Json &map) {
    if (!m_bundle) return;
    auto sent = m_bundle->context().hub->ffiBind().sessionSendMouse(m_sessionId, QString::fromStdString(map.dump()));
    Q_UNUSED(sent);
}

std::optional<Json> MouseInput::processEventToPeer(Json event, QPointF position, MouseOptions options) {
    if (m_input.isViewCamera()) return std::nullopt;
    const double x = position.x();
    // Positions above the window count as its top row; x may stay negative.
    const double y = std::max(0.0, position.y());
    // Comes before the type is examined, so the last position is recorded for each event that gets
    // this far.
    if (!passPeerControlProtection(x, y)) return std::nullopt;
    const QString given = typeOf(event);
    QString type;
    if (given == kMouseDown) {
        type = kDown;
    } else if (given == kMouseUp) {
        type = kUp;
    } else if (given == kMouseMove) {
        // The type stays empty for a move; that empty text is both what is sent and what marks a
        // move further down.
        m_movedSinceEnter = true;
    } else {
        return std::nullopt;
    }
    event["type"] = type.toStdString();
    // Presses are sent with "0" for x and y, so the peer must learn the position from a move
    // beforehand. The nested event is itself a move and can't enter this branch again.
    if (type == kDown && !m_movedSinceEnter) {
        m_lastMousePos = {x, y};
        refreshMousePos();
    }
    const int buttons = event["buttons"].is_number_integer() ? event["buttons"].get<int>() : 0;
    const bool isMove = type.isEmpty();
    // For a press or release the mapped point just decides whether the event goes out.
    const auto p = handlePointerDevicePos(PointerKind::mouse, x, y, isMove, type, buttons, options);
    if (!p) return std::nullopt;
    // Cuts towards zero, so 12.9 becomes "12" and -0.5 becomes "0".
    event["x"] = isMove ? std::to_string(static_cast<long long>(std::trunc(p->x()))) : std::string("0");
    event["y"] = isMove ? std::to_string(static_cast<long long>(std::trunc(p->y()))) : std::string("0");
    event["buttons"] = buttonName(buttons).toStdString();
    return event;
}

std::optional<QPointF> MouseInput::handlePointerDevicePos(PointerKind kind, double x, double y, bool isMove, const QString &type,
                                                          int buttons, MouseOptions options) {
    if (!pointerEnabled) return std::nullopt;
    if (paneToRemote) {
        // A release or a drag move may lie outside the pane, so that a drag can continue and end
        // beyond it.
        const bool allowOutside = type == kUp || (isMove && buttons != 0);
        return paneToRemote(QPointF(x, y), allowOutside);
    }
    if (!m_bundle) return std::nullopt;
    RemoteCanvasModel *model = m_input.canvas();
    CanvasCoords c;
    if (model) {
        c = CanvasCoords::fromCanvasModel(*model);
    } else {
        const CanvasModel &plain = m_bundle->canvasModel();
        c.x = plain.x();
        c.y = plain.y();
        c.scale = plain.scale();
    }
    const auto displays = m_bundle->ffiModel().displaysRect();
    std::optional<QRectF> rect = displays ? std::optional<QRectF>(QRectF(*displays)) : std::nullopt;

    // The frame and the positions are both the window's logical pixels.
    if (isMove && !m_otherWindows.isEmpty() && m_windowFrame) {
        // The right and bottom borders count as inside, so another window is searched for only
        // when the pointer is truly beyond this one.
        const bool inside = x >= 0 && x <= m_windowFrame->width() && y >= 0 && y <= m_windowFrame->height();
        if (!inside) {
            if (const auto other = findRemoteCoords(m_otherWindows, x, y)) {
                c = other->canvas;
                rect = other->remoteRect;
                // With the other window's left edge 1300 pixels right of this one's, x = 1310
                // becomes 10 there. Clearing isMove in this function keeps this window's canvas
                // from scrolling or following a pointer that is over another window; the caller
                // still sends a move.
                isMove = false;
                x -= other->relativeOffset.x();
                y -= other->relativeOffset.y();
            }
        }
    }
    if (model) {
        // Shifts from the window's corner to the corner of the canvas area.
        x -= model->leftToEdge();
        y -= model->topToEdge();
        if (isMove) {
            // Edge scrolling takes precedence over moving the canvas. The coordinates in c were
            // taken before this step, so the mapping below uses the canvas as it stood then.
            if (options.edgeScroll) {
                auto scrolled = model->edgeScrollMouse(x, y);
                Q_UNUSED(scrolled);
            } else if (options.moveCanvas) {
                model->moveDesktopMouse(x, y);
            }
            model->updateLocalCursor();
        }
    }
    if (!rect) return std::nullopt;
    const double s = c.scale;
    // Written as !(s > 0) so that NaN is rejected along with zero and negative scales; the
    // divisions below depend on it.
    if (!(s > 0) || !std::isfinite(s)) return std::nullopt;  // no image to map onto
    const double w = c.size.width();
    const double h = c.size.height();
    double dx = 0;
    double dy = 0;
    // Here the image's offset is simply removed: x = 500 with c.x = 100 and a scale of 0.5 gives
    // 400 / 0.5 = 800.
    if (c.scrollStyle == ScrollStyle::scrollauto) {
        dx = x - c.x;
        dy = y - c.y;
    } else {
        // With scroll bars, scrollX is a fraction of the scaled image's width: 0.25 of 2000 adds
        // 500. An image narrower than the view is centred, so its margin comes off: a view of 1000
        // and an image of 800 give 100.
        const double rw = rect->width() * s;
        dx = x + rw * c.scrollX - (w > rw ? (w - rw) / 2 : 0);
        const double rh = rect->height() * s;
        dy = y + rh * c.scrollY - (h > rh ? (h - rh) / 2 : 0);
    }
    dx /= s;
    dy /= s;
    // One local pixel covers 1/s remote ones. At scale 0.25 a view 480 wide shows 1920 pixels; x =
    // 479 maps to 1916, and adding 1 / 0.25 - 1 = 3 reaches column 1919.
    if (s < 1) {
        if (w - x < kShrunkEdgeReach) dx += 1 / s - 1;
        if (h - y < kShrunkEdgeReach) dy += 1 / s - 1;
    }
    // The displays' rectangle need not start at zero, so its origin is added. This must precede
    // the edge step, which compares with the same rectangle.
    dx += rect->left();
    dy += rect->top();
    if (options.onExit) {
        const QPointF edge = setNearestEdge(*rect, dx, dy);
        dx = edge.x();
        dy = edge.y();
    }
    return getPointInRemoteRect(true, m_input.peerPlatform(), kind, type, *rect, buttons, dx, dy);
}

std::optional<QPointF> MouseInput::getPointInRemoteRect(bool desktop, const std::optional<QString> &peerPlatform, PointerKind kind,
                                                        const QString &type, const QRectF &rect, int buttons, double x, double y) {
    // A Windows peer takes the pixel just past its right and bottom edges too.
    const double beyond = peerPlatform == kWindows ? 0 : 1;
    const double minX = rect.left();
    // A display 1920 wide at 0 ends at 1919, or at 1920 for a Windows peer.
    const double maxX = rect.left() + rect.width() - beyond;
    const double minY = rect.top();
    const double maxY = rect.top() + rect.height() - beyond;
    // Pulls a value back to the edge when it overshoots by at most kEdgeSnapPixels. Anything
    // further out stays unchanged and fails the range tests below.
    const auto snap = [](double v, double lo, double hi) {
        if (v >= lo - kEdgeSnapPixels && v < lo) return lo;
        if (v > hi && v <= hi + kEdgeSnapPixels) return hi;
        return v;
    };
    x = snap(x, minX, maxX);
    y = snap(y, minY, maxY);
    const bool xIn = x >= minX && x <= maxX;
    const bool yIn = y >= minY && y <= maxY;
    if (desktop) {
        // Just the mouse is held to the rectangle here; other pointer kinds pass with their
        // position as it is.
        if (kind == PointerKind::mouse && !(xIn && yIn)) {
            // The release of a drag that ended outside must still reach the peer.
            if (type == kUp && buttons == PointerButton::left) return QPointF(x, y);
            return std::nullopt;
        }
        return QPointF(x, y);
    }
    // Rejected when both axes are outside; with one axis outside, that one is clamped.
    if (!xIn && !yIn) return std::nullopt;
    // std::clamp needs its upper bound not below the lower. A rectangle of zero width at 0 has
    // maxX = -1, which std::max lifts to 0.
    return QPointF(std::clamp(x, minX, std::max(minX, maxX)), std::clamp(y, minY, std::max(minY, maxY)));
}

QPointF MouseInput::setNearestEdge(const QRectF &rect, double x, double y) {
    const double left = rect.left();
    const double top = rect.top();
    const double right = rect.left() + rect.width() - 1;
    const double bottom = rect.top() + rect.height() - 1;
    const double toLeft = std::abs(x - left);
    const double toRight = std::abs(right - x);
    const double toTop = std::abs(y - top);
    const double toBottom = std::abs(bottom - y);
    const auto smallest = [](double d, std::initializer_list<double> others) {
        return std::all_of(others.begin(), others.end(), [d](double o) { return d < o; });
    };
    // In a 1920 x 1080 rectangle at the origin, (1900, 500) is 19 from the right edge and further
    // from the others, so x becomes 1919 and y stays. The comparison is strict: at (1909, 1069)
    // right and bottom are both 10 away, and the point is returned unchanged.
    if (smallest(toLeft, {toRight, toTop, toBottom})) x = left;
    if (smallest(toRight, {toLeft, toTop, toBottom})) x = right;
    if (smallest(toTop, {toLeft, toRight, toBottom})) y = top;
    if (smallest(toBottom, {toLeft, toRight, toTop})) y = bottom;
    return {x, y};
}

bool MouseInput::passPeerControlProtection(double x, double y) {
    RemoteCursorModel *c = m_input.cursor();
    if (c && c->isPeerControlProtected()) {
        // The position is still followed while the peer is protected, so a later jump is measured
        // from where the pointer really is.
        m_lastMousePos = {x, y};
        return false;
    }
    if (c && !c->gotMouseControl()) {
        // Without control, the pointer must move more than kTakeControlJump on one axis between
        // two successive events. The reference point moves along with each event, so slow movement
        // doesn't add up to a jump.
        if (std::abs(x - m_lastMousePos.x()) <= kTakeControlJump && std::abs(y - m_lastMousePos.y()) <= kTakeControlJump) {
            m_lastMousePos = {x, y};
            return false;
        }
        c->setGotMouseControl(true);
    }
    m_lastMousePos = {x, y};
    return true;
}

// Goes straight to handleMouse() with no buttons, so the remembered button set is untouched.
void MouseInput::refreshMousePos() { handleMouse(eventMap(0, kMouseMove), m_lastMousePos, {.edgeScroll = m_input.useEdgeScroll()}); }

void MouseInput::tryMoveEdgeOnExit(QPointF position) { handleMouse(eventMap(0, kMouseMove), position, {.onExit = true}); }

std::optional<RemoteWindowCoords> MouseInput::findRemoteCoords(const QList<RemoteWindowCoords> &list, double x, double y) {
    for (const RemoteWindowCoords &c : list) {
        const QPointF at = c.relativeOffset;
        // Borders are inclusive, and where windows overlap the first in the list wins.
        if (x >= at.x() && x <= at.x() + c.windowRect.width() && y >= at.y() && y <= at.y() + c.windowRect.height()) return c;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QRectF>> MouseInput::fillRemoteCoordsAndGetCurFrame(QList<RemoteWindowCoords> *list, InputWindow window) {
    // Both functions are required: without the own frame no relative offset can be computed.
    if (!window.otherRemoteWindowCoords || !window.frame) co_return std::nullopt;
    const auto others = co_await window.otherRemoteWindowCoords();
    const auto frame = co_await window.frame();
    // Returns before anything is appended, so a missing frame leaves the list as the caller passed
    // it.
    if (!frame) {
        qCDebug(lcSession).noquote() << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(thisWindowId().value_or(0));
        co_return std::nullopt;
    }
    if (others)
        for (RemoteWindowCoords c : *others) {
            // Another window at left 1400 and this frame at left 100 give an offset of 1300, the
            // origin findRemoteCoords() tests against.
            c.relativeOffset = {c.windowRect.left() - frame->left(), c.windowRect.top() - frame->top()};
            list->append(std::move(c));
        }
    co_return frame;
}

QCoro::Task<> MouseInput::sendMouse(QString type, MouseButtons button) {
    QPointer<MouseInput> self(this);
    if (m_input.isViewCamera() || !m_input.keyboardPerm() || !m_bundle) co_return;
    Json map = Json::object();
    map["type"] = type.toStdString();
    // Carries no position, so the button acts where the peer's pointer already is. The type is
    // expected in its sent form, "down" or "up".
    map["buttons"] = mouseButtonsName(button).toStdString();
    co_await m_bundle->context().hub->ffiBind().sessionSendMouse(m_sessionId, QString::fromStdString(m_input.keyboard().modify(std::move(map)).dump()));
}

QCoro::Task<> MouseInput::tap(MouseButtons button) {
    QPointer<MouseInput> self(this);
    // Awaited before the release is sent, which keeps the two in order.
    co_await sendMouse(kDown, button);
    if (!self) co_return;
    co_await sendMouse(kUp, button);
}

QCoro::Task<> MouseInput::moveMouse(double x, double y) {
    if (m_input.isViewCamera() || !pointerEnabled || !m_input.keyboardPerm() || !m_bundle) co_return;
    Json map = Json::object();
    // The values are taken as the peer's own coordinates and are merely cut to whole numbers, with
    // no canvas mapping.
    map["x"] = std::to_string(static_cast<long long>(std::trunc(x)));
    map["y"] = std::to_string(static_cast<long long>(std::trunc(y)));
    co_await m_bundle->context().hub->ffiBind().sessionSendMouse(m_sessionId, QString::fromStdString(m_input.keyboard().modify(std::move(map)).dump()));
}

QCoro::Task<> MouseInput::scroll(int amount) {
    if (m_input.isViewCamera() || !m_bundle) co_return;
    Json map = Json::object();
    map["id"] = m_bundle->id().toStdString();
    map["type"] = "wheel";
    map["y"] = std::to_string(amount);
    co_await m_bundle->context().hub->ffiBind().sessionSendMouse(m_sessionId, QString::fromStdString(m_input.keyboard().modify(std::move(map)).dump()));
}

QCoro::Task<> MouseInput::onMobileBack() {
    bool older = false;
    if (m_bundle) {
        bridge::HarbinetImpl &core = m_bundle->context().hub->ffiBind();
        const auto peer = core.versionToNumber(m_bundle->ffiModel().peerInfo().version);
        const auto known = core.versionToNumber(kMobileBackVersion);
        // Compares converted numbers, since as text "1.3.10" would sort before "1.3.8". If either
        // version can't be converted, the peer counts as current and gets the back button.
        older = peer && known && *peer < *known;
    }
    co_await tap(older ? MouseButtons::right : MouseButtons::back);
}

QCoro::Task<> MouseInput::onMobileHome() { co_await tap(MouseButtons::wheel); }

QCoro::Task<> MouseInput::onMobileApps() {
    QPointer<MouseInput> self(this);
    co_await sendMouse(kDown, MouseButtons::wheel);
    if (!self) co_return;
    // Holding the wheel button for kMobileAppsPressMs sets this apart from onMobileHome(), which
    // sends the same button as a plain tap.
    if (!co_await delay(m_input.timers(), kMobileAppsPressMs)) co_return;
    if (!self) co_return;
    co_await sendMouse(kUp, MouseButtons::wheel);
}

void MouseInput::releaseButtons() {
    for (const auto &[bit, name] : kButtonNames) {
        if (!(m_lastButtons & bit)) continue;
        Json map = Json::object();
        // Already in the sent form, because this message skips processEventToPeer() and its
        // position and control checks. Each held button gets a release of its own.
        map["type"] = "up";
        map["buttons"] = name;
        sendMouseJson(m_input.keyboard().modify(std::move(map)));
    }
    // Without this, the next move would find the buttons missing and send their releases a second
    // time.
    m_lastButtons = 0;
}

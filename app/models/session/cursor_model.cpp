/*
 * Tracks the peer's mouse cursor in one session: its position in the peer's coordinates, who holds
 * control, and the cached images it is drawn from. Local input goes through the canvas conversion
 * and the visible and display bounds before it is stored and passed to moveMouse, while positions
 * the peer sends are stored directly. Image events fill two caches under the same id;
 * updateLastCursorId sets the current id and updateCurrentCursor then switches the image, so an id
 * may arrive before its image. The bundle can go before the model, so code that needs it checks it
 * first.
 */
#include "app/models/session/cursor_model.h"

#include "app/models/shared_state/shared_state.h"
#include "app/models/session/canvas_model.h"
#include "app/models/session/image_model.h"
#include "app/models/session/input_model.h"
#include "app/models/session/model.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace {

constexpr qint64 kStartProtectionPastMs = 3000LL * 1000;  // long before: no protection at start
constexpr int kMaxColour = 255;

std::optional<double> decimalMember(const SessionEvent &event, const char *key) {
    const auto text = textMember(event, key);
    if (!text) return std::nullopt;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int> integerMember(const SessionEvent &event, const char *key) {
    const auto text = textMember(event, key);
    if (!text) return std::nullopt;
    bool ok = false;
    const int value = text->trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool inside(const QRectF &rect, QPointF p) {
    return p.x() >= rect.left() && p.x() <= rect.right() && p.y() >= rect.top() && p.y() <= rect.bottom();
}

// The peer's pixels as bytes, when the list holds exactly `expected` values of 0 to 255.
std::optional<std::vector<uint8_t>> colourBytes(const std::string &text, std::size_t expected, QString &why) {
    const auto list = parseBoundedJsonOrDiscarded<nlohmann::json>(text);
    if (list.is_discarded() || !list.is_array()) {
        why = QStringLiteral("colors is not a JSON list");
        return std::nullopt;
    }
    // The count is compared before reserve, so the allocation is bounded by the size the caller
    // has checked: at most 512 x 512 x 4 = 1,048,576 bytes.
    if (list.size() != expected) {
        why = QStringLiteral("%1 colour bytes, the size needs %2").arg(list.size()).arg(expected);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(expected);
    for (const auto &v : list) {
        // The type test comes first because get throws on a value that is no number. An unsigned
        // value too large for long long turns negative and is refused too.
        if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > kMaxColour) {
            why = QStringLiteral("a colour byte is not 0 to 255");
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(v.get<int>()));
    }
    return bytes;
}

}  // namespace

RemoteCursorModel::RemoteCursorModel(FfiRef bundle, WindowCursors &cursors, std::function<QSizeF()> logicalWindowSize)
    : m_bundle(bundle), m_cursors(cursors), m_logicalWindowSize(std::move(logicalWindowSize)) {
    // Three million milliseconds back is far beyond the 1000 ms of protection, so
    // isPeerControlProtected gives false until updateCursorPosition records activity by the peer.
    m_lastPeerMouseTime = nowMs() - kStartProtectionPastMs;
}

RemoteCursorModel::~RemoteCursorModel() = default;

qint64 RemoteCursorModel::nowMs() const {
    if (m_bundle && m_bundle->context().nowMs) return m_bundle->context().nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

RemoteCanvasModel *RemoteCursorModel::canvasModel() const {
    return m_bundle ? dynamic_cast<RemoteCanvasModel *>(&m_bundle->canvasModel()) : nullptr;
}

RemoteCursorModel::Canvas RemoteCursorModel::canvas() const {
    if (!m_bundle) return {};
    const CanvasModel &c = m_bundle->canvasModel();
    return {c.x(), c.y(), c.scale()};
}

double RemoteCursorModel::scale() const { return canvas().scale; }

double RemoteCursorModel::devicePixelRatio() const {
    const RemoteCanvasModel *c = canvasModel();
    return c ? c->devicePixelRatio() : 1.0;
}

std::optional<QRect> RemoteCursorModel::displayRect() const {
    if (!m_bundle) return std::nullopt;
    return m_bundle->ffiModel().displaysRect();
}

bool RemoteCursorModel::isPeerControlProtected() const { return nowMs() - m_lastPeerMouseTime < kPeerControlProtectionMs; }

// Undoes the canvas's shift and scale, then adds the shown display's origin. With canvas x 100,
// scale 0.5 and origin 1920, local x 300 becomes (300 - 100) / 0.5 + 1920 = 2320.
QPointF RemoteCursorModel::toRemote(QPointF local, double adjustY) const {
    const Canvas c = canvas();
    return {(local.x() - c.x) / c.scale + m_displayOriginX, (local.y() - c.y - adjustY) / c.scale + m_displayOriginY};
}

// The view's corners taken through the same conversion as toRemote, without adjustY. With origin
// 0, canvas x -100, scale 0.5 and a view 800 wide, it spans 200 to 1800 in the peer's coordinates.
QRectF RemoteCursorModel::getVisibleRect() const {
    const RemoteCanvasModel *canvasView = canvasModel();
    const QSizeF size = canvasView ? canvasView->getSize() : (m_logicalWindowSize ? m_logicalWindowSize() : QSizeF());
    const Canvas c = canvas();
    const double left = m_displayOriginX - c.x / c.scale;
    const double top = m_displayOriginY - c.y / c.scale;
    return {QPointF(left, top), QPointF(left + size.width() / c.scale, top + size.height() / c.scale)};
}

std::optional<QPointF> RemoteCursorModel::getRemotePosInRect(QPointF local) const {
    const RemoteCanvasModel *c = canvasModel();
    const QPointF p = toRemote(local, c ? c->getAdjustY() : 0);
    if (!inside(getVisibleRect(), p)) return std::nullopt;
    // A rectangle's right edge is its last pixel plus one: the edge itself still counts.
    if (const auto r = displayRect(); r && !inside(QRectF(*r), p)) return std::nullopt;
    return p;
}

// A point outside the visible area or the display changes nothing and gives false. Listeners hear
// of the new position before the wait on moveMouse, so painting doesn't depend on the send.
QCoro::Task<bool> RemoteCursorModel::move(double x, double y) {
    QPointer<RemoteCursorModel> self(this);
    const auto p = getRemotePosInRect({x, y});
    if (!p) co_return false;
    m_x = p->x();
    m_y = p->y();
    emit changed();
    if (FFI *b = m_bundle.data()) co_await b->inputModel().mouse().moveMouse(m_x, m_y);
    co_return true;
}

QCoro::Task<> RemoteCursorModel::updatePan(QPointF delta, QPointF local) {
    QPointer<RemoteCursorModel> self(this);
    // The frame and the finger are both in the window's logical pixels, as the mouse's
    // hand-over compares them.
    if (FFI *b = m_bundle.data(); b && !m_remoteWindowCoords.isEmpty() && m_windowRect) {
        const bool inThisWindow =
            local.x() >= 0 && local.x() <= m_windowRect->width() && local.y() >= 0 && local.y() <= m_windowRect->height();
        if (!inThisWindow) {
            // The target is worked out from the other window's own canvas and cursor offset, so
            // this model's position stays as it was. With no window found, the pan goes on below
            // and is clamped to this display.
            if (const auto other = MouseInput::findRemoteCoords(m_remoteWindowCoords, local.x(), local.y())) {
                const double x = (local.x() - other->relativeOffset.x()) / other->canvas.scale + other->cursor.offset.x();
                const double y = (local.y() - other->relativeOffset.y()) / other->canvas.scale + other->cursor.offset.y();
                co_await b->inputModel().mouse().moveMouse(x, y);
                if (!self) co_return;
                emit changed();
                co_return;
            }
        }
    }
    const auto display = displayRect();
    if (!display) co_return;
    const double s = scale();
    // Each coordinate is clamped on its own; a point outside on both axes moves nothing.
    auto clampInto = [](QPointF p, const QRectF &r) -> std::optional<QPointF> {
        // On a 1920 x 1080 display at 0,0 the point (2000, 500) becomes (1920, 500), so the cursor
        // slides along the edge, while (2000, 1200) gives none.
        const bool outX = p.x() < r.left() || p.x() > r.right();
        const bool outY = p.y() < r.top() || p.y() > r.bottom();
        if (outX && outY) return std::nullopt;
        return QPointF(std::clamp(p.x(), r.left(), r.right()), std::clamp(p.y(), r.top(), r.bottom()));
    };
    // A finger movement of 30 at scale 0.5 moves the cursor by 60. The result must pass the
    // display and then the visible area before m_x and m_y change.
    const auto onDisplay = clampInto(QPointF(m_x + delta.x() / s, m_y + delta.y() / s), QRectF(*display));
    if (!onDisplay) co_return;
    const auto visible = clampInto(*onDisplay, getVisibleRect());
    if (!visible) co_return;
    m_x = visible->x();
    m_y = visible->y();
    if (FFI *b = m_bundle.data()) co_await b->inputModel().mouse().moveMouse(m_x, m_y);
    if (!self) co_return;
    emit changed();
}

void RemoteCursorModel::trySetRemoteWindowCoords() {
    const int generation = ++m_windowCoordsGeneration;
    QMetaObject::invokeMethod(this, [this, generation] {
        // The model and generation are passed as parameters because a coroutine copies those into
        // its frame; captures would live in the temporary lambda, which is gone once the statement
        // ends. The queued call itself is dropped if the model is destroyed first.
        auto fetched = [](QPointer<RemoteCursorModel> self, int wanted) -> QCoro::Task<> {
            if (!self || !self->m_bundle) co_return;
            QList<RemoteWindowCoords> list;
            const auto frame = co_await MouseInput::fillRemoteCoordsAndGetCurFrame(&list, self->m_bundle->context().inputWindow);
            // If the pan ended during the fetch, clearRemoteWindowCoords has raised the counter,
            // say from 1 to 2, and the answer wanted for 1 must not refill the list.
            if (!self || self->m_windowCoordsGeneration != wanted) co_return;
            self->m_remoteWindowCoords = std::move(list);
            self->m_windowRect = frame;
        }(QPointer<RemoteCursorModel>(this), generation);
        Q_UNUSED(fetched);
    }, Qt::QueuedConnection);
}

void RemoteCursorModel::clearRemoteWindowCoords() {
    ++m_windowCoordsGeneration;
    m_windowRect.reset();
    m_remoteWindowCoords.clear();
}

void RemoteCursorModel::moveLocal() {
    const QPointF p = toRemote({0, 0}, 0);
    m_x = p.x();
    m_y = p.y();
    emit changed();
}

// The origin is stored first because toRemote and getVisibleRect add it, so the listeners of
// changed already convert with the new display.
void RemoteCursorModel::updateDisplayOrigin(double x, double y, bool updateCursorPos) {
    m_displayOriginX = x;
    m_displayOriginY = y;
    if (updateCursorPos) {
        // The model's cursor sits one pixel inside, the peer's mouse on the origin itself.
        m_x = x + 1;
        m_y = y + 1;
        if (FFI *b = m_bundle.data()) {
            auto moved = b->inputModel().mouse().moveMouse(x, y);
            Q_UNUSED(moved);
        }
    }
    if (RemoteCanvasModel *c = canvasModel()) c->resetOffset();
    emit changed();
}

// The first call starts the clock, so asking has an effect: first asked at 5000 ms, it gives true
// up to 6999 and false from 7000. clear() starts it afresh.
bool RemoteCursorModel::isConnIn2Secs() {
    if (!m_firstPositionTime) {
        m_firstPositionTime = nowMs();
        return true;
    }
    return nowMs() - *m_firstPositionTime < kConnectionGraceMs;
}

QCoro::Task<> RemoteCursorModel::updateCursorPosition(SessionEvent event, QString peerId) {
    // Positions that come within the grace period move the cursor but leave control as it is;
    // later ones hand control to the peer.
    if (!isConnIn2Secs()) {
        m_gotMouseControl = false;
        m_lastPeerMouseTime = nowMs();
    }
    const auto x = decimalMember(event, "x");
    const auto y = decimalMember(event, "y");
    if (!x || !y) {
        qCWarning(lcSession).noquote() << "cursor_position dropped: x or y is not a number";
        co_return;
    }
    m_x = *x;
    m_y = *y;
    if (m_bundle && m_bundle->context().registry)
        if (auto moved = RemoteCursorMovedState::find(*m_bundle->context().registry, peerId)) (*moved)->setValue(true);
    emit changed();
}

QCoro::Task<> RemoteCursorModel::initializeCursorAndCanvas() {
    // The stored "canvas" record is not read back: the cursor starts at the shown display.
    const auto r = displayRect();
    updateDisplayOrigin(r ? r->left() : 0, r ? r->top() : 0, true);
    co_return;
}

void RemoteCursorModel::clear() {
    m_x = kNoPosition;
    m_image.reset();
    m_firstPositionTime.reset();
    m_gotMouseControl = true;
    disposeImages();
    releaseRegisteredCursors();
    m_currentCursorId.reset();
    m_cursorDataCache.clear();
    m_cursorOrder.clear();
}

void RemoteCursorModel::updateLastCursorId(SessionEvent event) {
    if (!m_bundle) return;
    if (const auto id = textMember(event, "id")) m_id = *id;
}

// The pointer leads into the map's node: it holds through other insertions but dangles once
// keepWithinBound or clear erases the entry, so fetch it anew after a wait.
CursorData *RemoteCursorModel::currentCursorData() {
    if (!m_currentCursorId) return nullptr;
    const auto it = m_cursorDataCache.find(*m_currentCursorId);
    return it == m_cursorDataCache.end() ? nullptr : &it->second;
}

QCoro::Task<> RemoteCursorModel::updateCursorData(SessionEvent event) {
    const QString id = textMember(event, "id").value_or(QString());
    const auto hotx = decimalMember(event, "hotx");
    const auto hoty = decimalMember(event, "hoty");
    const auto width = integerMember(event, "width");
    const auto height = integerMember(event, "height");
    // The peer chooses the id, so the log takes at most 512 characters of it. Giving both texts to
    // one arg call keeps a "%2" within the id from being replaced.
    const auto refuse = [&id](const QString &why) {
        qCWarning(lcSession).noquote() << QStringLiteral("cursor_data %1 dropped: %2").arg(id.left(kMaxCursorSide), why);
    };
    if (!hotx || !hoty || !width || !height) {
        refuse(QStringLiteral("hotx, hoty, width or height is not a number"));
        co_return;
    }
    if (*width <= 0 || *height <= 0 || *width > kMaxCursorSide || *height > kMaxCursorSide) {
        refuse(QStringLiteral("size %1x%2 is outside 1 to %3").arg(*width).arg(*height).arg(kMaxCursorSide));
        co_return;
    }
    const auto colors = textMember(event, "colors");
    QString why;
    const auto bytes = colors ? colourBytes(colors->toStdString(), static_cast<std::size_t>(*width) * *height * kBytesPerPixel, why)
                              : std::nullopt;
    if (!bytes) {
        refuse(colors ? why : QStringLiteral("no colors"));
        co_return;
    }
    auto decoded = decodeImageFromPixels(*bytes, *width, *height, PixelFormat::rgba8888);
    if (!decoded) co_return;
    if (const auto png = encodePng(*decoded)) {
        const QImage raster = decoded->convertToFormat(QImage::Format_RGBA8888);
        m_cursorDataCache.insert_or_assign(id, CursorData{m_peerId, id, raster, 1.0, *png, *hotx, *hoty, *hotx, *hoty, *width, *height});
        m_imageCache.insert_or_assign(id, CachedCursorImage{*decoded, *hotx, *hoty});
        keepWithinBound(id);
    }
    // Runs whichever id the image had: when the current id came before its image, this is where
    // the image takes effect.
    updateCurrentCursor();
}

// Moving the id to the back makes the front the least recently sent. With 64 kept, a 65th drops
// the front, or the second when the front is the current id. The dropped id's entries in both
// caches and its registered keys go with it.
void RemoteCursorModel::keepWithinBound(const QString &id) {
    std::erase(m_cursorOrder, id);
    m_cursorOrder.push_back(id);
    while (m_cursorOrder.size() > kMaxCursorIds) {
        const auto oldest = std::ranges::find_if(m_cursorOrder, [this](const QString &kept) { return kept != m_id; });
        if (oldest == m_cursorOrder.end()) return;
        m_imageCache.erase(*oldest);
        m_cursorDataCache.erase(*oldest);
        if (const auto keys = m_keysOfId.find(*oldest); keys != m_keysOfId.end()) {
            for (const QString &key : keys->second) {
                if (!m_registeredKeys.erase(key)) continue;
                m_cursors.custom().deleteCursor(key);
            }
            m_keysOfId.erase(keys);
        }
        m_cursorOrder.erase(oldest);
    }
}

// The caches are looked up apart because disposeImages empties just one: the current record can be
// set while the image is missing. Then the last image stays in place, nothing is emitted and the
// result is false.
bool RemoteCursorModel::updateCurrentCursor() {
    m_currentCursorId = m_cursorDataCache.contains(m_id) ? std::optional<QString>(m_id) : std::nullopt;
    const auto it = m_imageCache.find(m_id);
    if (it == m_imageCache.end()) return false;
    m_image = it->second.image;
    m_hotx = it->second.hotx;
    m_hoty = it->second.hoty;
    emit changed();
    return true;
}

void RemoteCursorModel::updateCursorId() {
    if (updateCurrentCursor()) return;
    qCWarning(lcSession).noquote() << QStringLiteral("WARNING: updateCursorId %1, cache is %2. without notifyListeners()")
                                          .arg(m_id.left(kMaxCursorSide),
                                               currentCursorData() ? QStringLiteral("not null") : QStringLiteral("null"));
}

// The records stay usable for making system cursors, so their ids keep their place in the order
// and still count towards the bound; ids without a record are dropped from it.
void RemoteCursorModel::disposeImages() {
    m_imageCache.clear();
    std::erase_if(m_cursorOrder, [this](const QString &id) { return !m_cursorDataCache.contains(id); });
}

void RemoteCursorModel::releaseRegisteredCursors() {
    // This model's own registrations only: a key another tab shows keeps its cursor. The
    // keys go with their registrations: the built-in cursors' keys are shared and counted,
    // so a key kept here would be released again by the next clear, taking the cursor
    // from a tab that still shows it, and would never be registered again for this one.
    for (const QString &key : std::set<QString>(m_registeredKeys)) {
        qCDebug(lcSession).noquote() << "deleting cursor with key " + key;
        m_cursors.custom().deleteCursor(key);
    }
    m_registeredKeys.clear();
    m_keysOfId.clear();
}

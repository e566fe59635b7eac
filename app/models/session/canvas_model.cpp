/*
 * Keeps where and how large the remote image is drawn in a window: offset, scale, scroll fractions
 * and edge scrolling. updateViewStyle reads the stored style, measures the window, derives scale
 * and centred offset, and hands over to tryUpdateScrollStyle. For edge scrolling, rearmEdgeScroll
 * arms the state, edgeScrollMouse makes it active and works out a step, and performEdgeScroll
 * applies it, either right after a pointer bump or from the fallback ticker. The coroutines hold a
 * QPointer to the model and test it before they use the model again after a wait.
 */
#include "app/models/session/canvas_model.h"

#include "app/models/shared_state/shared_state.h"
#include "app/models/native_model.h"
#include "app/models/session/cursor_model.h"
#include "app/models/session/model.h"
#include "app/models/state_model.h"
#include "app/utils/scale.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace {

constexpr double kHundredths = 100.0;
constexpr double kHalfStep = 0.5;

long long hundredths(double value) { return std::llround(value * kHundredths); }

double orDefault(const std::function<double()> &read, double fallback) { return read ? read() : fallback; }

// The share of the content before the viewport, with the content before and after it
// each at least 0.
double scrollFraction(double pixels, const ScrollAxis &axis) {
    const double before = std::max(0.0, pixels - axis.minScrollExtent);
    const double after = std::max(0.0, axis.maxScrollExtent - pixels);
    // With extents 0 to 600 and a viewport of 400, pixels 300 give 300 / 1000 = 0.3, and the far
    // end gives 0.6, not 1. When all three parts are 0 the result is NaN, which setScrollPercent
    // turns into 0.
    return before / (before + axis.viewportDimension + after);
}

// The steady clock never runs backwards, so a change of the system time can't produce a negative
// or huge step in tick.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

double ViewStyle::scale() const {
    // The zero tests also guard the divisions below. The smaller ratio makes the whole display
    // fit: 1600 x 900 for a display of 1920 x 1200 gives min(0.833, 0.75) = 0.75.
    if (style != kViewStyleAdaptive || width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0) return 1.0;
    return std::min(width / displayWidth, height / displayHeight);
}

// Window sizes count as equal when they round to the same hundredth, so a tiny layout difference
// does not make updateViewStyle compute the view again.
bool ViewStyle::operator==(const ViewStyle &other) const {
    return style == other.style && hundredths(width) == hundredths(other.width) &&
           hundredths(height) == hundredths(other.height) && displayWidth == other.displayWidth &&
           displayHeight == other.displayHeight;
}

// Must use the same fields and rounding as operator==, or equal styles could get different hashes.
std::size_t qHash(const ViewStyle &s, std::size_t seed) {
    return qHashMulti(seed, s.style, hundredths(s.width), hundredths(s.height), s.displayWidth, s.displayHeight);
}

QString scrollStyleValue(ScrollStyle style) {
    switch (style) {
    case ScrollStyle::scrollbar: return QStringLiteral("scrollbar");
    case ScrollStyle::scrollauto: return QStringLiteral("scrollauto");
    case ScrollStyle::scrolledge: return QStringLiteral("scrolledge");
    }
    return {};
}

QString scrollStyleText(ScrollStyle style) { return QStringLiteral("ScrollStyle.") + scrollStyleValue(style); }

// Compares with the texts of scrollStyleValue, so both directions share one spelling. A new style
// has to be added to this list as well, or its text is refused.
std::expected<ScrollStyle, QString> scrollStyleFromString(const QString &text) {
    for (ScrollStyle style : {ScrollStyle::scrollbar, ScrollStyle::scrollauto, ScrollStyle::scrolledge})
        if (scrollStyleValue(style) == text) return style;
    return std::unexpected(QStringLiteral("Unknown ScrollStyle string value: '%1'").arg(text));
}

QString edgeScrollStateText(EdgeScrollState state) {
    switch (state) {
    case EdgeScrollState::inactive: return QStringLiteral("EdgeScrollState.inactive");
    case EdgeScrollState::armed: return QStringLiteral("EdgeScrollState.armed");
    case EdgeScrollState::active: return QStringLiteral("EdgeScrollState.active");
    }
    return {};
}

double ScrollAxis::fraction() const { return scrollFraction(pixels, *this); }

// Keeps only a reference to the canvas, which owns this object and so must outlive it.
EdgeScrollFallbackState::EdgeScrollFallbackState(RemoteCanvasModel &canvas, std::unique_ptr<UiTimer> ticker,
                                                 std::function<qint64()> nowMs)
    : m_canvas(canvas), m_ticker(std::move(ticker)), m_nowMs(std::move(nowMs)) {}

// A running ticker keeps its time base, so repeated calls while the pointer moves in the band only
// take effect through the step set beforehand.
void EdgeScrollFallbackState::start() {
    if (m_ticker->isActive()) return;
    m_firstTick = true;
    m_startedAt = m_nowMs();
    m_ticker->start(kTickMs, true, [this] { tick(); });
}

void EdgeScrollFallbackState::stop() { m_ticker->stop(); }

// The first tick only records the time. Later ones scale the step by the time passed, so the speed
// does not depend on punctual ticks: after kFrameMs the content moves kShareOfStepPerFrame of the
// step, after twice that time double the amount.
void EdgeScrollFallbackState::tick() {
    const qint64 elapsed = m_nowMs() - m_startedAt;
    if (m_firstTick) {
        m_firstTick = false;
        m_previous = elapsed;
        return;
    }
    const double factor = static_cast<double>(elapsed - m_previous) * kShareOfStepPerFrame / kFrameMs;
    m_previous = elapsed;
    m_canvas.performEdgeScroll(m_step * factor);
}

// Works without a bundle too: the session id is then null, and the steady clock and a Qt timer
// drive the ticker. A context that brings its own clock or timers replaces them.
RemoteCanvasModel::RemoteCanvasModel(FfiRef bundle, CanvasWindow window)
    : m_bundle(bundle), m_window(std::move(window)), m_sessionId(bundle ? bundle->sessionId() : QUuid()) {
    std::function<qint64()> nowMs = steadyMs;
    if (bundle && bundle->context().nowMs) nowMs = bundle->context().nowMs;
    std::unique_ptr<UiTimer> ticker = bundle && bundle->context().timers ? bundle->context().timers->make() : QtUiTimers().make();
    m_fallback = std::make_unique<EdgeScrollFallbackState>(*this, std::move(ticker), std::move(nowMs));
}

RemoteCanvasModel::~RemoteCanvasModel() = default;

double RemoteCanvasModel::leftToEdge() const {
    const StateGlobal *state = m_bundle ? m_bundle->context().state : nullptr;
    return state ? state->windowBorderWidth().value() : StateGlobal::kWindowBorderWidth;
}

// The window border lies above the tab bar's height as well, hence the sum.
double RemoteCanvasModel::topToEdge() const {
    const StateGlobal *state = m_bundle ? m_bundle->context().state : nullptr;
    return (state ? state->tabBarHeight() : StateGlobal::kTabBarHeight) + leftToEdge();
}

// A default QSizeF is -1 by -1, so the floor at 0 covers a missing size callback as well as a
// window smaller than its edges. Other methods here read 0 as not laid out.
QSizeF RemoteCanvasModel::getSize() const {
    const QSizeF window = m_window.logicalSize ? m_window.logicalSize() : QSizeF();
    return {std::max(0.0, window.width() - leftToEdge() - rightToEdge()),
            std::max(0.0, window.height() - topToEdge() - bottomToEdge())};
}

QSizeF RemoteCanvasModel::updateSize() {
    m_size = getSize();
    return m_size;
}

std::optional<QRect> RemoteCanvasModel::displaysRect() const {
    if (!m_bundle) return std::nullopt;
    return m_bundle->ffiModel().displaysRect();
}

int RemoteCanvasModel::getDisplayWidth() const {
    const auto rect = displaysRect();
    return rect ? rect->width() : kNoDisplayWidth;
}

int RemoteCanvasModel::getDisplayHeight() const {
    const auto rect = displaysRect();
    return rect ? rect->height() : kNoDisplayHeight;
}

QCoro::Task<> RemoteCanvasModel::updateViewStyle(bool refreshMousePos) {
    QPointer<RemoteCanvasModel> self(this);
    FfiRef bundle = m_bundle;
    if (!bundle) co_return;
    const auto read = co_await bundle->context().hub->ffiBind().sessionGetViewStyle(m_sessionId);
    if (!self || !bundle) co_return;
    // A failed read or an absent style leaves the present view untouched.
    if (!read || !*read) co_return;
    const QString style = **read;

    updateSize();
    const int dw = getDisplayWidth();
    const int dh = getDisplayHeight();
    const ViewStyle next{style, m_size.width(), m_size.height(), dw, dh};
    // The custom percent is no part of ViewStyle, so equal styles prove nothing for custom and
    // only the others may stop here.
    if (next == m_viewStyle && style != kViewStyleCustom) co_return;
    if (style != m_viewStyle.style) setScrollPercent(0, 0);
    m_viewStyle = next;
    // This is 1.0 for every style but adaptive; the original and custom styles get their scale
    // below.
    m_scale = next.scale();
    if (style == kViewStyleCustom) {
        // Re-read every time: picking custom again applies a percent changed meanwhile.
        const auto percent = co_await bundle->context().hub->ffiBind().sessionGetUiOption(m_sessionId, kCustomScalePercentOption);
        if (!self || !bundle) co_return;
        if (percent) {
            m_scale = percentToScale(parseCustomScalePercent(*percent));
        } else {
            qCWarning(lcSession).noquote() << "Error in getSessionCustomScale: " + percent.error().toString();
            m_scale = 1.0;
        }
    }
    m_devicePixelRatio = orDefault(m_window.devicePixelRatio, 1.0);
    // Sizes are logical, so dividing by the pixel ratio maps remote pixels to physical ones: at
    // ratio 2 the original style gets 0.5, and a custom scale of 1.5 becomes 0.75.
    if (style == kViewStyleOriginal) m_scale = 1.0 / m_devicePixelRatio;
    else if (style == kViewStyleCustom && m_scale != 0) m_scale /= m_devicePixelRatio;
    // Centres the image. The offset turns negative when the image is larger than the view: 800 for
    // a display of 1000 at scale 1 gives -100, which counts as overflow.
    m_x = (m_size.width() - dw * m_scale) / 2;
    m_y = (m_size.height() - dh * m_scale) / 2;
    m_imageOverflow.setValue(m_x < 0 || m_y < 0);
    emit changed();
    if (refreshMousePos) bundle->inputModel().mouse().refreshMousePos();
    // Passing the style spares a second read, and a delay of 0 skips the wait.
    co_await tryUpdateScrollStyle(0, style);
}

// Centres with the size stored by the last updateSize and the present scale; the window is not
// measured again.
void RemoteCanvasModel::resetOffset() {
    m_x = (m_size.width() - getDisplayWidth() * m_scale) / 2;
    m_y = (m_size.height() - getDisplayHeight() * m_scale) / 2;
    emit changed();
}

void RemoteCanvasModel::update(double x, double y, double scale) {
    m_x = x;
    m_y = y;
    m_scale = scale;
    emit changed();
}

void RemoteCanvasModel::panX(double dx) {
    m_x += dx;
    emit changed();
}

void RemoteCanvasModel::panY(double dy) {
    m_y += dy;
    emit changed();
}

void RemoteCanvasModel::moveDesktopMouse(double x, double y) {
    const double width = m_size.width();
    const double height = m_size.height();
    // Not laid out yet (the size is still unknown): nothing to move under the pointer.
    if (width <= 0 || height <= 0) return;
    const double sw = getDisplayWidth() * m_scale;
    const double sh = getDisplayHeight() * m_scale;
    // Puts the image point at the same share of the image as the pointer has of the view. With a
    // view of 800, an image of 1600 and x at 200, the offset should be 200 - 1600 * 0.25 = -200;
    // from -400 that makes dx 200. An axis on which the image fits does not move.
    const double dx = sw > width ? std::trunc(x - sw * (x / width) - m_x) : 0;
    const double dy = sh > height ? std::trunc(y - sh * (y / height) - m_y) : 0;
    // A NaN added to the offset would survive all later additions, so the move is dropped instead.
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        qCDebug(lcSession).noquote() << QStringLiteral("moveDesktopMouse not finite: x %1, y %2, offset %3, %4, scale %5, display %6x%7, view %8x%9")
                                            .arg(x).arg(y).arg(m_x).arg(m_y).arg(m_scale)
                                            .arg(getDisplayWidth()).arg(getDisplayHeight()).arg(width).arg(height);
        return;
    }
    m_x += dx;
    m_y += dy;
    if (dx != 0 || dy != 0) emit changed();
}

QCoro::Task<> RemoteCanvasModel::updateScrollStyle() {
    QPointer<RemoteCanvasModel> self(this);
    if (!m_bundle) co_return;
    const auto read = co_await m_bundle->context().hub->ffiBind().sessionGetScrollStyle(m_sessionId);
    if (!self) co_return;
    // Stands when the read fails or nothing is stored; only an unknown text keeps the previous
    // style.
    ScrollStyle style = ScrollStyle::scrollauto;
    if (read && *read) {
        const auto parsed = scrollStyleFromString(**read);
        if (!parsed) {
            // The style stays, and the first-image steps after this one still run.
            qCWarning(lcSession).noquote() << "updateScrollStyle:" << parsed.error();
            co_return;
        }
        style = *parsed;
    }
    m_scrollStyle = style;
    if (style != ScrollStyle::scrollauto) setScrollPercent(0, 0);
    emit changed();
}

// Recomputes the scroll fractions after a change of view or display. It matters only for the
// styles that scroll by the axes, so scrollauto ends at once.
QCoro::Task<> RemoteCanvasModel::tryUpdateScrollStyle(int delayMs, std::optional<QString> style) {
    QPointer<RemoteCanvasModel> self(this);
    if (m_scrollStyle == ScrollStyle::scrollauto || !m_bundle) co_return;
    if (!style) {
        const auto read = co_await m_bundle->context().hub->ffiBind().sessionGetViewStyle(m_sessionId);
        if (!self || !m_bundle) co_return;
        if (read && *read) style = **read;
    }
    // An empty optional equals no value, so a style that could not be read ends here too.
    if (style != kViewStyleOriginal && style != kViewStyleCustom) co_return;
    // The fractions stay at 0 during the delay and are then taken from the axes, whose extents may
    // have changed by that time.
    setScrollPercent(0, 0);
    if (UiTimers *timers = m_bundle->context().timers; delayMs > 0 && timers) {
        if (!co_await delay(*timers, delayMs) || !self) co_return;
    }
    updateScrollPercent();
}

// A QCoro task starts at once and runs on after its handle is dropped, so nobody waits for this
// one; the QPointer inside covers a model destroyed during the delay.
void RemoteCanvasModel::tryUpdateScrollStyle() {
    auto tried = tryUpdateScrollStyle(kDisplayChangeScrollDelayMs);
    Q_UNUSED(tried);
}

// An axis that is not attached counts as 0.
void RemoteCanvasModel::updateScrollPercent() {
    setScrollPercent(m_horizontal ? m_horizontal->fraction() : 0, m_vertical ? m_vertical->fraction() : 0);
}

void RemoteCanvasModel::setScrollPercent(double fx, double fy) {
    m_scrollX = std::isfinite(fx) ? fx : 0;
    m_scrollY = std::isfinite(fy) ? fy : 0;
}

void RemoteCanvasModel::pushScrollPositionToUI(double px, double py) {
    if (m_horizontal) m_horizontal->jumpTo(px);
    if (m_vertical) m_vertical->jumpTo(py);
}

QPointF RemoteCanvasModel::scrollPosition() const {
    return {m_horizontal ? m_horizontal->pixels : 0, m_vertical ? m_vertical->pixels : 0};
}

QPointF RemoteCanvasModel::scrollMaximum() const {
    return {m_horizontal ? m_horizontal->maxScrollExtent : 0, m_vertical ? m_vertical->maxScrollExtent : 0};
}

std::pair<QPointF, QPointF> RemoteCanvasModel::getScrollInfo() const { return {scrollPosition(), scrollMaximum()}; }

QCoro::Task<> RemoteCanvasModel::initializeEdgeScrollEdgeThickness() {
    QPointer<RemoteCanvasModel> self(this);
    if (!m_bundle) co_return;
    const auto read = co_await m_bundle->context().hub->ffiBind().sessionGetEdgeScrollEdgeThickness(m_sessionId);
    if (!self) co_return;
    if (read && *read) m_edgeThickness = **read;
}

void RemoteCanvasModel::updateEdgeScrollEdgeThickness(int thickness) {
    m_edgeThickness = thickness;
    emit changed();
}

// Scrolls while the pointer is in the band of m_edgeThickness along a view edge. The step is the
// depth of the pointer in the band, cut to what is left to scroll. A successful pointer bump
// scrolls once per call; otherwise the ticker repeats the step until a call yields none or it is
// cancelled.
QCoro::Task<> RemoteCanvasModel::edgeScrollMouse(double x, double y) {
    QPointer<RemoteCanvasModel> self(this);
    const double width = m_size.width();
    const double height = m_size.height();
    if (m_edgeState == EdgeScrollState::inactive || width <= 0 || height <= 0 || (!m_horizontal && !m_vertical)) co_return;
    const double t = m_edgeThickness;
    if (m_edgeState == EdgeScrollState::armed) {
        // After arming, the pointer has to be seen inside the bands once, so coming in across an
        // edge does not scroll. With a width of 1000 and a thickness of 100, that means x from 100
        // to 900.
        const bool inner = x >= t && x <= width - t && y >= t && y <= height - t;
        if (!inner) co_return;
        m_edgeState = EdgeScrollState::active;
    }
    // Negative towards the start, positive towards the end: with thickness 100 and extent 1000, 30
    // gives -70, 950 gives 50, and 500 gives 0.
    const auto bandStep = [t](double v, double extent) {
        if (v < t) return v - t;
        if (v >= extent - t) return v - (extent - t);
        return 0.0;
    };
    // At position 40 a step of -70 shrinks to -40. The inner max keeps the bounds in order, which
    // std::clamp requires. A missing axis has position and maximum 0 and so gets no step.
    const auto clampStep = [](double step, double position, double maximum) {
        return std::clamp(step, -position, std::max(-position, maximum - position));
    };
    const QPointF position = scrollPosition();
    const QPointF maximum = scrollMaximum();
    const QPointF step(clampStep(bandStep(x, width), position.x(), maximum.x()),
                       clampStep(bandStep(y, height), position.y(), maximum.y()));
    // Reached between the bands and also when the content is already at its end, so the ticker
    // does not run on without effect.
    if (step.isNull()) {
        m_fallback->stop();
        co_return;
    }
    // The pointer goes against the scroll, half a pixel further so it leaves the band's edge.
    const auto pointer = [](double v) {
        // An axis without a step must not get the extra half pixel, or the pointer would drift on
        // it.
        if (v == 0) return 0;
        const double against = -v;
        // A step of 50 becomes -50.5, which lround takes away from zero to -51.
        return static_cast<int>(std::lround(against + (against > 0 ? kHalfStep : -kHalfStep)));
    };
    // The pointer is moved first and the content follows only if that worked, so both shift
    // together.
    if (m_bumpMouseAvailable) {
        const bool bumped = co_await bumpMouse(pointer(step.x()), pointer(step.y()));
        if (!self) co_return;
        if (bumped) {
            performEdgeScroll(step);
            co_return;
        }
    }
    if (m_bumpMouseAvailable) qCInfo(lcSession) << "bump_mouse refused: edge scrolling goes on with the ticker";
    // One refusal is enough: while this is false, later calls go straight to the ticker.
    m_bumpMouseAvailable = false;
    m_fallback->setStep(step);
    m_fallback->start();
}

QCoro::Task<bool> RemoteCanvasModel::bumpMouse(int dx, int dy) {
    if (!m_bundle || !m_bundle->context().callMainWindow) co_return false;
    // The copy lives in the coroutine frame, so the function stays valid during the wait even if
    // the bundle goes away.
    auto call = m_bundle->context().callMainWindow;
    nlohmann::ordered_json argument = nlohmann::ordered_json::object();
    argument["dx"] = dx;
    argument["dy"] = dy;
    const MainWindowReply reply = co_await call(QStringLiteral("bump_mouse"), std::move(argument));
    // Everything but a plain true counts as refused. The type test comes first because get<bool>
    // throws on other types.
    co_return reply.ok && reply.result.is_boolean() && reply.result.get<bool>();
}

// Limits the target again, since the ticker repeats a step that was cut for an earlier position:
// 590 plus 50 with a maximum of 600 stops at 600. The fractions come from the target itself, so
// they are right before the axes have jumped.
void RemoteCanvasModel::performEdgeScroll(QPointF step) {
    const QPointF maximum = scrollMaximum();
    const QPointF target = scrollPosition() + step;
    const QPointF next(std::clamp(target.x(), 0.0, std::max(0.0, maximum.x())),
                       std::clamp(target.y(), 0.0, std::max(0.0, maximum.y())));
    setScrollPercent(m_horizontal ? scrollFraction(next.x(), *m_horizontal) : 0,
                     m_vertical ? scrollFraction(next.y(), *m_vertical) : 0);
    pushScrollPositionToUI(next.x(), next.y());
    emit changed();
}

void RemoteCanvasModel::disableEdgeScroll() {
    m_edgeState = EdgeScrollState::inactive;
    cancelEdgeScroll();
}

// Stops the ticker but leaves the state, so the next edgeScrollMouse may start it again;
// disableEdgeScroll prevents that until rearmEdgeScroll.
void RemoteCanvasModel::cancelEdgeScroll() { m_fallback->stop(); }

void RemoteCanvasModel::rearmEdgeScroll() { m_edgeState = EdgeScrollState::armed; }

// Does nothing when no state is registered for this id.
void RemoteCanvasModel::setRemoteCursorMoved(bool value) {
    if (!m_bundle || !m_bundle->context().registry) return;
    if (auto state = RemoteCursorMovedState::find(*m_bundle->context().registry, m_id)) (*state)->setValue(value);
}

// Clears the flag only while keyboard() holds; activateLocalCursor clears it regardless.
void RemoteCanvasModel::updateLocalCursor() {
    if (m_bundle && m_bundle->ffiModel().keyboard()) setRemoteCursorMoved(false);
}

void RemoteCanvasModel::activateLocalCursor() { setRemoteCursorMoved(false); }

bool RemoteCanvasModel::cursorEmbedded() const {
    if (!m_bundle) return false;
    return m_bundle->ffiModel().peerInfo().cursorEmbedded();
}

double RemoteCanvasModel::getAdjustY() const {
    if (!m_bundle) return 0;
    // Any other kind of cursor model has no key help tools to make room for and gives 0.
    const auto *cursor = dynamic_cast<const RemoteCursorModel *>(&m_bundle->cursorModel());
    if (!cursor || !cursor->keyHelpToolsVisible || !cursor->keyHelpToolsRect) return 0;
    // The part of the tools that reaches below the top padding: a bottom of 120 with a padding of
    // 40 gives 80.
    return std::max(0.0, cursor->keyHelpToolsRect->bottom() - orDefault(m_window.topPadding, 0));
}

// With the default style back, updateViewStyle compares with that and not with the style used
// before. The stored size stays, and changed is not emitted.
void RemoteCanvasModel::clear() {
    m_x = 0;
    m_y = 0;
    m_scale = 1.0;
    m_viewStyle = defaultViewStyle;
}

/*
 * Loads, changes and stores a remote tab's toolbar flags, and works the automatic collapse and the
 * handle bar's place. Constructing a frame reads the pin and the drag bounds at once; start() then
 * awaits the stored place and, through init(), the session's two flags. The switch methods change
 * the shown flag first and await the core afterwards, logging a failure. A frame can be destroyed
 * while one of its coroutines waits, so these check a QPointer before they touch members again.
 */
#include "app/models/toolbar/toolbar_state.h"

#include "app/generated_bridge/bridge_generated.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace {

Q_LOGGING_CATEGORY(lcToolbarState, "app.toolbar.state")

using Json = nlohmann::ordered_json;

// A finite number, or none: "nan" and "inf" parse as numbers but place nothing.
std::optional<double> finiteNumber(const QString &text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

QString decimalText(double value) {
    // Seventeen significant digits read back as the same double. 'g' writes 1.0 as "1", which
    // becomes "1.0" below; "1e+20" stays as it is.
    QString text = QString::number(value, 'g', 17);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

}  // namespace

void ToolbarState::loadPin(bridge::HarbinetImpl &core) {
    if (pinLoaded) return;
    // Set before the read, so an unreadable option is not tried again and a second frame on the
    // same state cannot overwrite a pin switched since.
    pinLoaded = true;
    const auto text = core.getLocalUiOption(kPinOption);
    if (!text || text->isEmpty()) return;
    const Json decoded = parseBoundedJsonOrDiscarded<Json>(text->toStdString());
    if (decoded.is_discarded()) {
        qCDebug(lcToolbarState).noquote() << "Failed to decode toolbar state " + QStringLiteral("not JSON");
        return;
    }
    if (!decoded.is_object()) return;
    const auto member = decoded.find("pin");
    if (member == decoded.end() || member->is_null()) return;
    if (!member->is_boolean()) {
        qCDebug(lcToolbarState).noquote() << "Failed to decode toolbar state " + QStringLiteral("pin is not a bool");
        return;
    }
    pin.setValue(member->get<bool>());
}

QCoro::Task<> ToolbarState::init(bridge::HarbinetImpl &core, QUuid sessionId) {
    // `reading` covers the time when the requests are out but `initialised` is still false;
    // without it a second call would send both again.
    if (initialised.value() || reading) co_return;
    reading = true;
    // A flag the user switched while the read was under way keeps the user's value.
    const bool collapseBefore = collapse.value();
    const bool hideBefore = hide.value();
    // Both requests are made before either answer is awaited.
    auto collapsed = core.sessionGetToggleOption(sessionId, kCollapseOption);
    auto hidden = core.sessionGetToggleOption(sessionId, kHideOption);
    const auto c = co_await std::move(collapsed);
    const auto h = co_await std::move(hidden);
    // A failed read or an absent value counts as false. Example: collapse was false and the user
    // switched it to true meanwhile; the two now differ, so a stored false is dropped.
    if (collapse.value() == collapseBefore) collapse.setValue(c && c->value_or(false));
    if (hide.value() == hideBefore) hide.setValue(h && h->value_or(false));
    if (!c || !h) qCDebug(lcToolbarState).noquote() << "toolbar options not read: " + (c ? h.error() : c.error()).toString();
    reading = false;
    initialised.setValue(true);
}

QCoro::Task<> ToolbarState::switchPin(bridge::HarbinetImpl &core) {
    pin.setValue(!pin.value());
    // Stored as {"pin":true} or {"pin":false}, the object form that loadPin() reads.
    Json stored = Json::object();
    stored["pin"] = pin.value();
    const auto saved = co_await core.setLocalUiOption(kPinOption, QString::fromStdString(stored.dump()));
    if (!saved) qCDebug(lcToolbarState).noquote() << "toolbar pin not saved: " + saved.error().toString();
}

QCoro::Task<> ToolbarState::switchCollapse(bridge::HarbinetImpl &core, QUuid sessionId) {
    collapse.setValue(!collapse.value());
    // The core is asked to toggle and is not given the value. If that fails, the shown flag keeps
    // its new value.
    const auto done = co_await core.sessionToggleOption(sessionId, kCollapseOption);
    if (!done) qCDebug(lcToolbarState).noquote() << "collapse_toolbar not toggled: " + done.error().toString();
}

QCoro::Task<> ToolbarState::switchHide(bridge::HarbinetImpl &core, QUuid sessionId) {
    hide.setValue(!hide.value());
    const auto done = co_await core.sessionToggleOption(sessionId, kHideOption);
    if (!done) qCDebug(lcToolbarState).noquote() << "hide-toolbar not toggled: " + done.error().toString();
}

ToolbarFrame::ToolbarFrame(std::shared_ptr<ToolbarState> state, bridge::HarbinetImpl &core, QUuid sessionId, UiTimers &timers)
    : m_state(std::move(state)), m_core(core), m_sessionId(sessionId), m_hideTimer(timers.make()) {
    m_state->loadPin(core);
    loadBounds();
}

void ToolbarFrame::loadBounds() {
    const auto read = [this](const QString &key, double fallback) {
        const auto text = m_core.mainGetLocalOption(key);
        if (const auto value = text ? finiteNumber(*text) : std::nullopt) return *value;
        // A missing or unusable option is replaced by its fallback, "0.0" or "1.0"; the fallback
        // applies whether or not the write succeeds.
        auto written = m_core.mainSetLocalOption(key, decimalText(fallback));
        Q_UNUSED(written);
        return fallback;
    };
    // A number outside 0 to 1 is pulled in, say -0.2 to 0.0, but not written back.
    double left = std::clamp(read(kDragLeftOption, 0.0), 0.0, 1.0);
    double right = std::clamp(read(kDragRightOption, 1.0), 0.0, 1.0);
    // Bounds given the wrong way round still bound the same range.
    if (left > right) std::swap(left, right);
    // From here left <= right holds, which std::clamp in endDrag() requires.
    m_bounds = DragBounds{left, right};
}

QCoro::Task<> ToolbarFrame::start() {
    QPointer<ToolbarFrame> self(this);
    const auto stored = co_await m_core.sessionGetOption(m_sessionId, kFractionOption);
    if (!self) co_return;
    // A failed read and an absent option both give "0.5"; text that is no finite number falls to
    // kDefaultFraction.
    const QString text = stored ? stored->value_or(QStringLiteral("0.5")) : QStringLiteral("0.5");
    m_fraction.setValue(finiteNumber(text).value_or(kDefaultFraction));
    // This copy keeps the state alive until init() ends, even if the frame goes first.
    std::shared_ptr<ToolbarState> state = m_state;
    co_await state->init(m_core, m_sessionId);
}

void ToolbarFrame::triggerAutoHide() { m_hideTimer->start(kAutoHideMs, false, [this] { hideCheck(); }); }

void ToolbarFrame::pauseAutoHide() { m_hideTimer->stop(); }

void ToolbarFrame::onImageHover(bool entered) {
    // Leaving does not stop the countdown; hideCheck() looks at this flag when the time is up.
    m_pointerOverImage = entered;
    if (entered) triggerAutoHide();
}

void ToolbarFrame::hideCheck() {
    if (m_state->pin.value()) return;
    // Only the shown state: "collapse_toolbar" keeps what the user chose.
    if (!m_state->collapse.value() && m_pointerOverImage && !m_dragging.value()) m_state->collapse.setValue(true);
}

QCoro::Task<> ToolbarFrame::endDrag(double dx, double viewWidth, double barWidth) {
    QPointer<ToolbarFrame> self(this);
    const double free = viewWidth - barWidth;
    // The place is a share of the free width: in a view of 1000 with a bar of 200, dx 80 gives 80
    // / 800 = 0.1, so 0.5 becomes 0.6.
    const double moved = dx / free;
    // A bar as wide as the view has no room to move: nothing is stored.
    if (!(free > 0) || !std::isfinite(moved)) {
        m_dragging.setValue(false);
        co_return;
    }
    const double fraction = std::clamp(m_fraction.value() + moved, m_bounds.left, m_bounds.right);
    m_fraction.setValue(fraction);
    // Dragging stays true until the store answers, which also keeps hideCheck() from collapsing
    // the bar meanwhile.
    const auto stored = co_await m_core.sessionPeerOption(m_sessionId, kFractionOption, QString::number(fraction, 'g', 17));
    if (!stored) qCDebug(lcToolbarState).noquote() << "toolbar place not stored: " + stored.error().toString();
    if (self) m_dragging.setValue(false);
}

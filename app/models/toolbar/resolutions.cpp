/*
 * Builds the resolution submenu, carries out a choice from it and then fits the window to the new
 * size. Radio entries go through resolutionChosen, which works out a width and height, while the
 * original and fit-local buttons call changeResolution directly. That sends the request, waits,
 * and hands over to ScreenAdjustor if the display took the size. ScreenAdjustor answers that a
 * window can be adjusted only after updateScreen has stored a screen. Session, toolbar and
 * adjustor may end during a wait, so they are held weakly and checked again after it.
 */
#include "app/models/toolbar/resolutions.h"

#include "app/models/session/canvas_model.h"
#include "app/models/session/model.h"
#include "app/models/state_model.h"
#include "app/models/toolbar/toolbar_menus.h"
#include "app/utils/alive.h"
#include "app/utils/json_depth.h"
#include "app/utils/ui_timer.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcResolution, "app.resolution")

using Json = nlohmann::ordered_json;
// Serves as the custom entry's radio value and as the remembered group value; it cannot equal a
// size text, which starts with a number.
const QString kCustom = QStringLiteral("custom");

// This form is both the radio value and what resolutionChosen splits at the "x", so the two must
// change together.
QString sizeText(int w, int h) { return QString::number(w) + QLatin1Char('x') + QString::number(h); }

// The scaled rectangle's integer size; 0 x 0 without one.
std::pair<int, int> scaledSize(FFI &b) {
    const auto rect = scaledRect(b);
    if (!rect) return {0, 0};
    // The casts cut off fractions: a width of 1367 at scale 2 is 683.5 and becomes 683.
    return {static_cast<int>(rect->width()), static_cast<int>(rect->height())};
}

// For a virtual display the local size is returned without looking at the peer's list; otherwise
// the list must contain exactly that size. No local size means no fit.
std::optional<Resolution> bestFit(FFI &b, const ResolutionsMenuState &state) {
    if (!state.localResolution) return std::nullopt;
    if (b.ffiModel().isVirtualDisplayResolution()) return state.localResolution;
    for (const Resolution &r : b.ffiModel().peerInfo().resolutions)
        if (r == *state.localResolution) return r;
    return std::nullopt;
}

// Also true when there is no best fit, which keeps the fit-local button out of the menu when it
// would have nothing to request.
bool remoteFitsLocal(FFI &b, const ResolutionsMenuState &state) {
    const auto best = bestFit(b, state);
    if (!best) return true;
    const auto [w, h] = scaledSize(b);
    return best->width == w && best->height == h;
}

// Empty, non-numeric or overflowing text gives none. Zero and negative numbers do parse, so the
// caller has to test the range.
std::optional<int> parseSide(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const int value = text->toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Reads a rectangle given by its edges, not by a size: l 10 and r 110 make a width of 100. An
// absent edge counts as 0, an absent rectangle gives none.
std::optional<QRectF> rectMember(const Json &json, const char *key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_object()) return std::nullopt;
    const auto side = [&](const char *name) { return it->value(name, 0.0); };
    return QRectF(QPointF(side("l"), side("t")), QPointF(side("r"), side("b")));
}

}  // namespace

std::optional<QRectF> scaledRect(FFI &b) {
    const auto rect = b.ffiModel().displaysRect();
    if (!rect) return std::nullopt;
    const PeerInfo &info = b.ffiModel().peerInfo();
    // The lower bound of 1 rules out dividing by zero and enlarging the size. A 3840 wide display
    // at scale 2 gives 1920; left and top stay unscaled.
    const double scale = std::max(1.0, info.scaleOfDisplay(info.currentDisplay));
    return QRectF(rect->left(), rect->top(), rect->width() / scale, rect->height() / scale);
}

void readLocalResolution(FFI &b, ResolutionsMenuState &state) {
    if (state.localResolutionRead) return;
    // Set before the read, so a failed read is not repeated for this state and the local size
    // simply stays unknown.
    state.localResolutionRead = true;
    state.localResolution.reset();
    const auto text = b.context().hub->ffiBind().mainGetMainDisplay();
    if (!text || text->isEmpty()) return;
    const Json decoded = parseBoundedJsonOrDiscarded<Json>(text->toStdString());
    if (!decoded.is_object()) {
        qCDebug(lcResolution).noquote() << "Failed to decode " + *text + ", " + (decoded.is_discarded() ? "not JSON" : "not an object");
        return;
    }
    const auto w = intMember(decoded, "w");
    const auto h = intMember(decoded, "h");
    // Both sides are required; half a size is dropped.
    if (w && h) state.localResolution = Resolution{static_cast<int>(*w), static_cast<int>(*h)};
}

namespace {

QCoro::Task<> resolutionChoice(QPointer<FFI> bundle, std::shared_ptr<ResolutionsMenuState> state, std::weak_ptr<ScreenAdjustor> adjustor,
                               QString value) {
    // The session may have ended between building the menu and the click, so the pointer is tested
    // before it is turned into a reference.
    if (bundle) co_await resolutionChosen(*bundle, std::move(state), std::move(adjustor), std::move(value));
}

QCoro::Task<> resolutionChange(QPointer<FFI> bundle, std::weak_ptr<ScreenAdjustor> adjustor, int width, int height) {
    if (bundle) co_await changeResolution(*bundle, std::move(adjustor), width, height);
}

}  // namespace

// Lists the special choices first (original, local, custom), then a divider and the peer's sizes.
// The entries' actions capture guarded or shared pointers by value, because they can run after
// this function has returned.
MenuEntries resolutionsMenu(FFI &b, std::shared_ptr<ResolutionsMenuState> state, ToolbarServices &services,
                            std::shared_ptr<ScreenAdjustor> adjustor) {
    Q_UNUSED(services);
    const FfiModel &model = b.ffiModel();
    const PeerInfo &info = model.peerInfo();
    const bool virtualDisplay = model.isVirtualDisplayResolution();
    // A single listed size leaves nothing to choose, unless the display is virtual and takes a
    // typed size. With all displays shown there is no one display to change.
    if (!model.keyboard() || !(virtualDisplay || info.resolutions.size() > 1) || info.currentDisplay == PeerInfo::kAllDisplays) return {};
    readLocalResolution(b, *state);
    QPointer<FFI> self(&b);

    const auto [w, h] = scaledSize(b);
    // The radio whose text equals the current size appears selected. Only a remembered "custom"
    // overrides this; another remembered value is ignored in favour of the actual size.
    QString group = sizeText(w, h);
    if (b.context().state) {
        const auto remembered = b.context().state->getLastResolutionGroupValue(b.id(), info.currentDisplay);
        if (remembered && *remembered == kCustom) group = kCustom;
    }
    // The entries hold the adjustor weakly: it goes with its toolbar.
    const std::weak_ptr<ScreenAdjustor> weakAdjustor = adjustor;
    const auto choose = [self, state, weakAdjustor](QString value) { return resolutionChoice(self, state, weakAdjustor, std::move(value)); };
    const auto change = [self, weakAdjustor](int width, int height) -> std::function<QCoro::Task<>()> {
        return [self, weakAdjustor, width, height] { return resolutionChange(self, weakAdjustor, width, height); };
    };

    MenuEntries entries;
    // Offered only when an original size is known and the display is not already using it.
    const bool showOriginal = model.isOriginalResolutionSet() && !model.isOriginalResolution();
    bool originalShown = false;
    if (showOriginal) {
        if (const auto d = info.tryGetDisplayIfNotAllDisplay()) {
            const Resolution original{d->originalWidth, d->originalHeight};
            // The original size must also be among those the peer lists.
            if (info.resolutions.contains(original)) {
                entries.push_back(buttonEntry(toolbar::tr(b, QStringLiteral("resolution_original_tip")) + QLatin1Char(' ') +
                                                  sizeText(original.width, original.height),
                                              change(original.width, original.height)));
                originalShown = true;
            }
        }
    }
    // Relies on readLocalResolution having run above.
    const bool showFitLocal = !remoteFitsLocal(b, *state);
    if (showFitLocal) {
        const Resolution local = state->localResolution.value_or(Resolution{});
        const auto best = bestFit(b, *state);
        entries.push_back(buttonEntry(toolbar::tr(b, QStringLiteral("resolution_fit_local_tip")) + QLatin1Char(' ') +
                                          sizeText(local.width, local.height),
                                      best ? change(best->width, best->height) : std::function<QCoro::Task<>()>{}));
    }
    if (virtualDisplay) {
        // The first showing fills the inputs with the current size; later openings keep what was
        // typed. A size of 0 becomes an empty text.
        if (!state->customWidth) state->customWidth = w ? QString::number(w) : QString();
        if (!state->customHeight) state->customHeight = h ? QString::number(h) : QString();
        MenuEntry custom = radioEntry(toolbar::tr(b, QStringLiteral("resolution_custom_tip")) + QLatin1Char(' '), kCustom, group, choose);
        // Changing the kind afterwards keeps the radio's value, group and action, so activating
        // the row calls `choose` with "custom".
        custom.kind = MenuEntryKind::resolutionInput;
        custom.inputWidth = *state->customWidth;
        custom.inputHeight = *state->customHeight;
        // Edits go into the shared state, where resolutionChosen reads them; the entry's own texts
        // are just a copy for display.
        custom.onInput = [state](QString width, QString height) {
            state->customWidth = std::move(width);
            state->customHeight = std::move(height);
        };
        entries.push_back(custom);
    }
    Q_UNUSED(originalShown);
    if (showOriginal || showFitLocal || virtualDisplay) entries.push_back(dividerEntry());
    for (const Resolution &r : info.resolutions)
        entries.push_back(radioEntry(sizeText(r.width, r.height), sizeText(r.width, r.height), group, choose));
    return {submenuEntry(toolbar::tr(b, QStringLiteral("Resolution")), entries)};
}

QCoro::Task<> resolutionChosen(FFI &b, std::shared_ptr<ResolutionsMenuState> state, std::weak_ptr<ScreenAdjustor> adjustor,
                               QString value) {
    const int display = b.ffiModel().peerInfo().currentDisplay;
    if (display == PeerInfo::kAllDisplays) co_return;
    // Stored before the size is examined, so the choice is remembered even when no change follows.
    if (b.context().state) b.context().state->setLastResolutionGroupValue(b.id(), display, value);
    std::optional<int> width;
    std::optional<int> height;
    if (value == kCustom) {
        width = parseSide(state->customWidth);
        height = parseSide(state->customHeight);
        // A display of no width or height is no size the peer can take.
        if ((width && *width <= 0) || (height && *height <= 0)) {
            qCWarning(lcResolution).noquote() << "custom resolution refused: " + state->customWidth.value_or(QString()) + "x" +
                                                     state->customHeight.value_or(QString());
            co_return;
        }
    } else {
        const QStringList parts = value.split(QLatin1Char('x'));
        // "1920x1080" splits into 1920 and 1080. Any other number of parts leaves both sides
        // empty, and the check below ends the call.
        if (parts.size() == 2) {
            width = parseSide(parts[0]);
            height = parseSide(parts[1]);
        }
    }
    if (!width || !height) co_return;
    const auto [w, h] = scaledSize(b);
    // The display already has this size, so neither a request nor the wait for fitting is needed.
    if (*width == w && *height == h) co_return;
    co_await changeResolution(b, std::move(adjustor), *width, *height);
}

// The reference is used only up to the first wait; after it the session is reached through `self`,
// which becomes null if the session ends.
QCoro::Task<> changeResolution(FFI &b, std::weak_ptr<ScreenAdjustor> adjustor, int width, int height) {
    const QPointer<FFI> self(&b);
    const int display = b.ffiModel().peerInfo().currentDisplay;
    if (display == PeerInfo::kAllDisplays) co_return;
    const QUuid sid = b.sessionId();
    const auto done = co_await b.context().hub->ffiBind().sessionChangeResolution(sid, display, width, height);
    // A failed request is only logged. The size comparison after the delay decides whether the
    // window is touched.
    if (!done) qCDebug(lcResolution).noquote() << "session_change_resolution failed: " + done.error().toString();
    if (!self || !self->context().timers) co_return;
    if (!co_await delay(*self->context().timers, ScreenAdjustor::kCheckDelayMs)) co_return;
    // The toolbar that holds the adjustor may have ended meanwhile, and its services with
    // it: the weak adjustor is the guard of this wait.
    const std::shared_ptr<ScreenAdjustor> fitting = adjustor.lock();
    if (!self || !fitting) co_return;
    const auto rect = self->ffiModel().displaysRect();
    // The display may have kept its size or taken another; the window is fitted only to the size
    // that was asked for.
    if (!rect || rect->width() != width || rect->height() != height) co_return;
    // `fitting` keeps the adjustor alive during these waits but not the session, hence the second
    // look at `self`.
    if (!co_await fitting->isWindowCanBeAdjusted() || !self) co_return;
    co_await fitting->doAdjustWindow({});
}

QCoro::Task<> ScreenAdjustor::updateScreen() {
    if (!m_bundle || !m_bundle->context().callMainWindow) co_return;
    const Alive alive(this);
    const auto answer = co_await m_bundle->context().callMainWindow(QStringLiteral("get_window_info"), Json::object());
    if (!alive) co_return;
    // Cleared before the answer is examined, so a failed or malformed one leaves no screen instead
    // of an outdated one.
    m_screen.reset();
    // The result is a string that itself holds JSON, so it is parsed a second time below.
    if (!answer.ok || !answer.result.is_string()) co_return;
    const std::string text = answer.result.get<std::string>();
    if (text.empty()) co_return;
    const Json decoded = parseBoundedJsonOrDiscarded<Json>(text);
    if (!decoded.is_object()) co_return;
    const auto frame = rectMember(decoded, "frame");
    const auto visible = rectMember(decoded, "visibleFrame");
    if (!frame || !visible) co_return;
    m_screen = ScreenGeometry{*frame, *visible, decoded.value("scaleFactor", 1.0)};
}

// Says yes only for the "original" view style, a single remote tab, a known screen and enough room
// for the unscaled display with its edges. It does not fetch the screen itself but uses the one
// updateScreen last stored.
QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjusted() {
    if (!m_bundle) co_return false;
    const QPointer<FFI> b = m_bundle;
    const Alive alive(this, b, &m_services);
    const QUuid sid = b->sessionId();
    const auto style = co_await b->context().hub->ffiBind().sessionGetViewStyle(sid);
    if (!alive || !style || style->value_or(QString()) != QLatin1String("original")) co_return false;
    if (m_services.remoteTabCount(*b) != 1 || !m_screen) co_return false;
    // In full screen the whole frame is available, otherwise only the visible part.
    const QRectF available = m_services.isFullscreen(*b) ? m_screen->frame : m_screen->visibleFrame;
    auto *canvas = dynamic_cast<RemoteCanvasModel *>(&b->canvasModel());
    if (!canvas) co_return false;
    const double border = StateGlobal::kWindowBorderWidth;
    const double neededWidth = border + canvas->getDisplayWidth() + canvas->rightToEdge();
    const double neededHeight = canvas->topToEdge() + canvas->getDisplayHeight() + canvas->bottomToEdge();
    // The comparison is strict: a screen exactly as wide or high as needed gives false.
    co_return available.width() > neededWidth && available.height() > neededHeight;
}

namespace {

// "Adjust Window": the adjustor goes with its toolbar, which may end while the host answers.
QCoro::Task<> adjustWindowChosen(std::weak_ptr<ScreenAdjustor> adjustor) {
    // The locked pointer lives until the end of the statement and so keeps the adjustor alive
    // through the wait.
    if (const std::shared_ptr<ScreenAdjustor> fitting = adjustor.lock()) co_await fitting->doAdjustWindow({});
}

}  // namespace

QCoro::Task<MenuEntries> ScreenAdjustor::adjustWindowEntries() {
    if (!m_bundle) co_return MenuEntries{};
    const Alive alive(this, m_bundle);
    if (!co_await isWindowCanBeAdjusted() || !alive) co_return MenuEntries{};
    // Works only while a shared_ptr owns the adjustor; otherwise the lock fails and the button
    // does nothing.
    const std::weak_ptr<ScreenAdjustor> self = weak_from_this();
    co_return MenuEntries{buttonEntry(toolbar::tr(*m_bundle, QStringLiteral("Adjust Window")), [self] { return adjustWindowChosen(self); }),
                          dividerEntry()};
}

// Resizes the window so that the display at its current canvas scale fits with its edges. Screen,
// frame and view are read anew, and the work stops if the adjustor, session or services end during
// a wait.
QCoro::Task<> ScreenAdjustor::doAdjustWindow(QSizeF view) {
    const QPointer<FFI> b = m_bundle;
    const Alive alive(this, b, &m_services);
    if (!alive) co_return;
    co_await updateScreen();
    if (!alive || !m_screen) co_return;
    // Comes before the frame is read, since the sums below build on the frame of an ordinary
    // window.
    m_services.setFullscreen(*b, false);
    const auto frame = co_await m_services.windowFrame(*b);
    if (!alive || !frame) co_return;
    // The callers here pass an empty size, which means the current view.
    if (view.isEmpty()) view = m_services.viewSize(*b);
    auto *canvas = dynamic_cast<RemoteCanvasModel *>(&b->canvasModel());
    if (!canvas) co_return;
    const double s = m_screen->scaleFactor;
    // The part of the frame outside the view, in the frame's units: a frame of 1300 around a view
    // of 640 at scale factor 2 leaves 1300 - 1280 = 20.
    const double overheadW = frame->width() - view.width() * s;
    const double overheadH = frame->height() - view.height() * s;
    const double k = canvas->scale();
    const double border = StateGlobal::kWindowBorderWidth;
    // Logical sizes are scaled first and the overhead, already in frame units, is added last. An
    // 800 wide display at k 1 with 10 of border and edge, s 2 and overhead 20 needs 810 * 2 + 20 =
    // 1640.
    const QSizeF needed((canvas->getDisplayWidth() * k + border + canvas->rightToEdge()) * s + overheadW,
                        (canvas->getDisplayHeight() * k + canvas->topToEdge() + canvas->bottomToEdge()) * s + overheadH);
    const QRectF bounds = m_services.isFullscreen(*b) ? m_screen->frame : m_screen->visibleFrame;
    const QRectF adjusted = adjustedWindowFrame(*frame, needed, bounds);
    co_await m_services.setWindowFrame(*b, adjusted);
    // The window now has a size of its own, so the maximized state is cleared, provided the
    // session survived the last wait.
    if (alive && b->context().state) b->context().state->setMaximized(false);
}

QRectF adjustedWindowFrame(QRectF old, QSizeF needed, QRectF bounds) {
    // Keeps the centre in place: left 100 and width 800 with a needed width of 1000 give 100 - 100
    // = 0.
    double left = old.left() + (old.width() - needed.width()) / 2;
    double top = old.top() + (old.height() - needed.height()) / 2;
    left = std::max(left, bounds.left());
    top = std::max(top, bounds.top());
    // Runs after the left and top limits and so wins over them. A width of 2000 in bounds from 0
    // to 1920 ends at left -80, with its right edge on the bound.
    if (left + needed.width() > bounds.right()) left = bounds.right() - needed.width();
    if (top + needed.height() > bounds.bottom()) top = bounds.bottom() - needed.height();
    return QRectF(QPointF(left, top), needed);
}

/*
 * Gives the toolbar's menus their default link to the window around a session. Calls about
 * displays and the window's frame go through the bundle context's screen placement; without one,
 * the two display calls fall back to the core's display list or a request to the main window,
 * while the frame calls only log. Dialogs, the clipboard and new connections have no default
 * action: they log their name and finish at once with a neutral result. No method keeps state
 * here, as each reads the context afresh.
 */
#include "app/models/toolbar/toolbar_services.h"

#include "app/models/shared_state/shared_state.h"
#include "app/models/session/model.h"
#include "app/models/session/screen_placement.h"
#include "app/models/state_model.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcServices, "app.toolbar.services")

void notBuilt(const char *call) { qCDebug(lcServices).noquote() << QStringLiteral("ToolbarServices not built: ") + QLatin1String(call); }

using Json = nlohmann::ordered_json;

}  // namespace

QCoro::Task<std::vector<QRectF>> ToolbarServices::screenRectList(FFI &bundle) {
    std::vector<QRectF> out;
    if (ScreenPlacement *placement = bundle.context().placement) {
        // The wait happens once, before the first iteration; the loop itself never suspends.
        for (const ScreenRect &r : co_await placement->getScreenRectList()) out.push_back(r.toRect());
        co_return out;
    }
    const auto text = bundle.context().hub->ffiBind().mainGetDisplays();
    if (!text || text->isEmpty()) co_return out;
    // A discarded parse result is not an array, so unreadable text and JSON of another shape both
    // end in the branch below with an empty list.
    const Json list = parseBoundedJsonOrDiscarded<Json>(text->toStdString());
    if (!list.is_array()) {
        qCDebug(lcServices).noquote() << "Failed to parse displays: " + QStringLiteral("not a JSON list");
        co_return out;
    }
    for (const Json &item : list) {
        // The first entry that is not an object ends the reading but keeps what came before: an
        // object, a number and another object give one rectangle. A missing key counts as 0.
        if (!item.is_object()) break;
        out.emplace_back(item.value("x", 0.0), item.value("y", 0.0), item.value("w", 0.0), item.value("h", 0.0));
    }
    co_return out;
}

// The leading :: selects the free function of the same name; without it the lookup would stop at
// this member, which takes other arguments.
void ToolbarServices::openMonitorInTheSameTab(FFI &bundle, int index, bool updateCursorPos) {
    ::openMonitorInTheSameTab(index, bundle, bundle.ffiModel().peerInfo(), updateCursorPos);
}

void ToolbarServices::openMonitorInNewTabOrWindow(FFI &bundle, int index) {
    if (ScreenPlacement *placement = bundle.context().placement) {
        placement->openMonitorInNewTabOrWindow(index, bundle.id(), bundle.ffiModel().peerInfo());
        return;
    }
    if (!bundle.context().callMainWindow) return;
    Json request = Json::object();
    // Without a window state the request carries window id 0.
    request["window_id"] = bundle.context().state ? bundle.context().state->windowId() : 0;
    request["peer_id"] = bundle.id().toStdString();
    request["display"] = index;
    request["display_count"] = bundle.ffiModel().peerInfo().displays.size();
    request["window_type"] = static_cast<int>(bundle.connType());
    // The request travels as one JSON string holding the dumped object, not as a nested object.
    // The result is not examined, so a failure goes unreported here.
    auto sent = bundle.context().callMainWindow(QStringLiteral("open_monitor_session"), Json(request.dump()));
    Q_UNUSED(sent);
}

QCoro::Task<> ToolbarServices::customImageQualityDialog(FFI &) {
    notBuilt("customImageQualityDialog");
    co_return;
}
QCoro::Task<> ToolbarServices::restartRemoteDevice(FFI &) {
    notBuilt("restartRemoteDevice");
    co_return;
}
QCoro::Task<> ToolbarServices::switchSides(FFI &) {
    notBuilt("switchSides");
    co_return;
}
QCoro::Task<> ToolbarServices::osPasswordDialog(FFI &, bool, std::optional<QString>, std::function<void()> done) {
    notBuilt("osPasswordDialog");
    // Runs even though no dialog was shown, so a caller relying on it still continues. The test
    // matters because calling an empty std::function throws.
    if (done) done();
    co_return;
}
QCoro::Task<> ToolbarServices::osAccountDialog(FFI &) {
    notBuilt("osAccountDialog");
    co_return;
}
QCoro::Task<> ToolbarServices::trackpadSpeedDialog(FFI &) {
    notBuilt("trackpadSpeedDialog");
    co_return;
}
QCoro::Task<> ToolbarServices::requestElevationDialog(FFI &) {
    notBuilt("requestElevationDialog");
    co_return;
}
QCoro::Task<> ToolbarServices::auditNoteDialog(FFI &) {
    notBuilt("auditNoteDialog");
    co_return;
}
QCoro::Task<bool> ToolbarServices::closeCancelledByNote(FFI &) {
    notBuilt("closeCancelledByNote");
    // False means not cancelled, so the toolbar's close goes ahead.
    co_return false;
}
QCoro::Task<bool> ToolbarServices::loginDialog(FFI &) {
    notBuilt("loginDialog");
    co_return false;
}
QString ToolbarServices::localPlatformForKbLayoutType(FFI &) { return {}; }
QString ToolbarServices::kbLayoutType(FFI &) { return {}; }
void ToolbarServices::showKbLayoutTypeChooser(FFI &, QString) { notBuilt("showKbLayoutTypeChooser"); }
std::optional<QString> ToolbarServices::clipboardText() {
    notBuilt("clipboardText");
    return std::nullopt;
}
QCoro::Task<> ToolbarServices::connect(FFI &, ConnectKind, std::optional<QString>) {
    notBuilt("connect");
    co_return;
}
void ToolbarServices::setFullscreen(FFI &bundle, bool value) {
    if (StateGlobal *state = bundle.context().state) state->setFullscreen(value);
}
bool ToolbarServices::isFullscreen(FFI &bundle) const {
    const StateGlobal *state = bundle.context().state;
    // Without a window state this reports false, matching setFullscreen, which then does nothing.
    return state && state->fullscreen().value();
}
QCoro::Task<std::optional<QRectF>> ToolbarServices::windowFrame(FFI &bundle) {
    ScreenPlacement *placement = bundle.context().placement;
    if (!placement) {
        notBuilt("windowFrame");
        co_return std::nullopt;
    }
    const auto frame = co_await placement->ownFrame();
    // A failed read is logged and becomes nullopt, so callers cannot tell it from a missing
    // placement.
    if (!frame) {
        qCDebug(lcServices).noquote() << "Failed to read the window's frame: " + frame.error();
        co_return std::nullopt;
    }
    co_return *frame;
}
QCoro::Task<> ToolbarServices::setWindowFrame(FFI &bundle, QRectF frame) {
    ScreenPlacement *placement = bundle.context().placement;
    if (!placement) {
        notBuilt("setWindowFrame");
        co_return;
    }
    const auto set = co_await placement->setOwnFrame(frame);
    if (!set) qCDebug(lcServices).noquote() << "Failed to set the window's frame: " + set.error();
}
// A default QSizeF is -1 by -1, which isEmpty() reports as empty.
QSizeF ToolbarServices::viewSize(FFI &) const { return {}; }
QCoro::Task<std::expected<void, QString>> ToolbarServices::showRemoteLogAnalysis(FFI &) {
    notBuilt("showRemoteLogAnalysis");
    // A default-constructed expected holds success, so the caller receives no error text.
    co_return std::expected<void, QString>();
}
int ToolbarServices::remoteTabCount(FFI &bundle) const {
    // The registry must be set, as it is dereferenced unchecked; a count not found in it reads as
    // 0 tabs.
    const auto count = RemoteCountState::find(*bundle.context().registry);
    return count ? (*count)->value() : 0;
}

/*
 * Builds the entries of a session's toolbar menus and holds the actions behind them. A builder
 * reads the current options from the core, the peer info and the shared states, and returns
 * MenuEntries whose callbacks start the free coroutines in this code. An action typically writes
 * to the core first, then refreshes the model or shared state that depends on it. The session may
 * close during any co_await, so code that goes on using it holds a QPointer and checks it again
 * after waiting. An entry with an empty callback is a disabled one. displayMenu joins the builders
 * into one menu, in display order.
 */
#include "app/models/toolbar/toolbar_menus.h"

#include "app/models/shared_state/shared_state.h"
#include "app/models/session/canvas_model.h"
#include "app/models/session/model.h"
#include "app/models/toolbar/control_actions.h"
#include "app/utils/alive.h"
#include "app/utils/json_depth.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>

namespace {

Q_LOGGING_CATEGORY(lcToolbar, "app.toolbar")

using Json = nlohmann::ordered_json;
using bridge::HarbinetImpl;

const QString kOriginal = QStringLiteral("original");
const QString kCustom = QStringLiteral("custom");
const QString kScrollEdge = QStringLiteral("scrolledge");
const QString kYes = QStringLiteral("Y");
const QString kNo = QStringLiteral("N");
// The lowest peer version that gets the file copy, true color and follow-cursor entries.
const QString kMinFeatureVersion = QStringLiteral("1.2.4");

HarbinetImpl &core(FFI &b) { return b.context().hub->ffiBind(); }

// An optional text answer of the core; absent and failed read as empty.
template <class R>
QString textOr(const R &answer) {
    if (!answer) return {};
    return answer->value_or(QString());
}

// A failed read counts as off, so the checkbox it feeds is shown unchecked.
bool toggleSync(FFI &b, const QString &key) {
    const auto value = core(b).sessionGetToggleOptionSync(b.sessionId(), key);
    return value && *value;
}

// Flips the session's bool option; a failure is only logged.
QCoro::Task<> toggle(FFI &b, QString key) {
    // The session is not touched after this wait, so a plain reference is enough here; callers
    // must check their own guard once toggle returns.
    const auto done = co_await core(b).sessionToggleOption(b.sessionId(), key);
    if (!done) qCDebug(lcToolbar).noquote() << "session_toggle_option " + key + " failed: " + done.error().toString();
}

// Logging is all that happens on failure, so a caller goes on to its refresh step even when the
// write was refused.
template <class R>
void logFailure(const R &result, const char *operation) {
    if (!result) qCDebug(lcToolbar).noquote() << QString::fromLatin1(operation) + " failed: " + result.error().toString();
}

// The additions come from the peer, so the type is checked before get<bool>(), which throws on a
// mismatch. A missing key, 1 or "true" all read as false.
bool platformAdditionTrue(FFI &b, const char *key) {
    const Json &additions = b.ffiModel().peerInfo().platformAdditions;
    const auto it = additions.find(key);
    return it != additions.end() && it->is_boolean() && it->get<bool>();
}

// Null when the session's canvas is of another type, so callers must test the result.
RemoteCanvasModel *remoteCanvas(FFI &b) { return dynamic_cast<RemoteCanvasModel *>(&b.canvasModel()); }

template <class T>
T *sharedState(FFI &b) {
    // Looked up by type and session id; null means that nothing is registered for this session.
    auto found = T::find(*b.context().registry, b.id());
    return found ? *found : nullptr;
}

// Sets the shared state when it is registered.
template <class T, class V>
void setShared(FFI &b, V value) {
    if (T *state = sharedState<T>(b)) state->setValue(value);
}

// Asks the core for the value after a toggle instead of assuming the flip worked, so what callers
// publish is what the core holds. A failed or absent answer reads as off.
QCoro::Task<bool> toggleRead(FFI &b, QString key) {
    const auto value = co_await core(b).sessionGetToggleOption(b.sessionId(), key);
    co_return value && value->value_or(false);
}

}  // namespace

// One object per registry, made on first use. nowMs matters for that first call alone: it sets the
// last change to kHourMs before it, and later calls return the existing object with its time
// untouched.
PrivacyModeToggleTime &PrivacyModeToggleTime::of(DependencyRegistry &registry, qint64 nowMs) {
    if (auto found = registry.find<PrivacyModeToggleTime>()) return **found;
    auto made = std::make_shared<PrivacyModeToggleTime>();
    // "Long ago": no change has been made from this window yet.
    made->m_lastMs = nowMs - kHourMs;
    registry.put(made);
    return *made;
}

namespace toolbar {

QString tr(FFI &b, const QString &text) { return b.context().translate ? b.context().translate(text) : text; }

bool isRemoteDesktop(FFI &b) { return b.connType() == ConnType::defaultConn; }

// A permission the peer has not mentioned is granted; only an explicit false takes an entry away.
bool permitted(FFI &b, const QString &key) {
    const auto &permissions = b.ffiModel().permissions();
    const auto it = permissions.find(key);
    return it == permissions.end() || it->second;
}

// If either version can't be converted the peer counts as too old and the entry is left out. An
// equal version passes.
bool peerVersionAtLeast(FFI &b, const QString &version) {
    const auto peer = core(b).versionToNumber(b.ffiModel().peerInfo().version);
    const auto wanted = core(b).versionToNumber(version);
    return peer && wanted && *peer >= *wanted;
}

// The context may bring its own clock; the system clock is used when it has none.
qint64 nowMs(FFI &b) {
    return b.context().nowMs ? b.context().nowMs() : QDateTime::currentMSecsSinceEpoch();
}

// An empty text means that privacy mode is off, and an unregistered state reads the same way.
// Otherwise the text is compared with the implementation keys in toolbarPrivacyMode.
QString privacyModeState(FFI &b) {
    const PrivacyModeState *state = sharedState<PrivacyModeState>(b);
    return state ? state->value() : QString();
}

int currentDisplay(FFI &b) { return b.ffiModel().peerInfo().currentDisplay; }

QString yesNo(bool value) { return value ? kYes : kNo; }

QCoro::Task<> setIndividualWindows(QPointer<FFI> bundle, bool value) {
    // Named before the co_await (GCC 12 destroys a temporary there twice).
    const QString stored = yesNo(value);
    if (!bundle) co_return;
    logFailure(co_await core(*bundle).sessionSetDisplaysAsIndividualWindows(bundle->sessionId(), stored),
               "session_set_displays_as_individual_windows");
}

MenuEntry individualWindowsEntry(FFI &b) {
    QPointer<FFI> self(&b);
    // The first value_or covers a failed call and the second an absent option. Both end as empty
    // text, which is not "Y", so the box is unchecked.
    const bool on = core(b).sessionGetDisplaysAsIndividualWindows(b.sessionId()).value_or(std::nullopt).value_or(QString()) == kYes;
    return checkboxEntry(tr(b, QStringLiteral("Show displays as individual windows")), on,
                         [self](bool value) { return setIndividualWindows(self, value); });
}

}  // namespace toolbar

using namespace toolbar;

// The menus' actions. Each takes its session as a guard and what it needs by value, so
// it outlives the menu entry that started it; the entry's lambda only calls it.
namespace {

QCoro::Task<> chooseViewStyle(QPointer<FFI> bundle, QString value) {
    if (!bundle) co_return;
    const auto done = co_await core(*bundle).sessionSetViewStyle(bundle->sessionId(), value);
    logFailure(done, "session_set_view_style");
    // Runs after the write has been answered, so the canvas doesn't refresh while the old style is
    // still stored.
    if (bundle) co_await bundle->canvasModel().updateViewStyle();
}

QCoro::Task<> setImageQuality(QPointer<FFI> bundle, QString value) {
    if (!bundle) co_return;
    logFailure(co_await core(*bundle).sessionSetImageQuality(bundle->sessionId(), value), "session_set_image_quality");
}

// The dialog opens at once; the quality is set beside it.
QCoro::Task<> customImageQuality(QPointer<FFI> bundle, ToolbarServices *services, QString value) {
    // A QCoro task starts running when it is called and carries on after its handle is dropped, so
    // the write goes out without holding up the dialog.
    auto setting = setImageQuality(bundle, value);
    Q_UNUSED(setting);
    // The services are borrowed through a raw pointer and must still exist when the entry is
    // chosen.
    if (bundle) co_await services->customImageQualityDialog(*bundle);
}

// The preference is stored before the change is requested, because sessionChangePreferCodec is
// given no codec: in the reverse order it would act on the previous choice.
QCoro::Task<> chooseCodec(QPointer<FFI> bundle, QString value) {
    if (!bundle) co_return;
    logFailure(co_await core(*bundle).sessionPeerOption(bundle->sessionId(), QStringLiteral("codec-preference"), value),
               "session_peer_option");
    if (!bundle) co_return;
    logFailure(co_await core(*bundle).sessionChangePreferCodec(bundle->sessionId()), "session_change_prefer_codec");
}

// Takes a reference because the session isn't used after the wait. The signature also fits the
// `after` step of toggleThen; callers check their guard just before the call.
QCoro::Task<> changePreferCodec(FFI &bundle) {
    logFailure(co_await core(bundle).sessionChangePreferCodec(bundle.sessionId()), "session_change_prefer_codec");
}

// Toggles the option, then runs `after` (may be empty).
QCoro::Task<> toggleThen(QPointer<FFI> bundle, QString key, std::function<QCoro::Task<>(FFI &)> after) {
    if (!bundle) co_return;
    co_await toggle(*bundle, key);
    // `after` is a copy held by this coroutine, so it survives the menu entry. It runs even if the
    // toggle failed, but not once the session has closed.
    if (bundle && after) co_await after(*bundle);
}

// Writes the wanted state as "Y" or "N" instead of flipping a toggle, matching the way
// toolbarDisplayToggle reads this option. The codec step then follows, as it does after a change
// of codec.
QCoro::Task<> setRegionUpdates(QPointer<FFI> bundle, bool on) {
    if (!bundle) co_return;
    logFailure(co_await core(*bundle).sessionPeerOption(bundle->sessionId(), QStringLiteral("desktop-region-updates"), yesNo(on)),
               "session_peer_option");
    if (bundle) co_await changePreferCodec(*bundle);
}

QCoro::Task<> setUseAllMyDisplays(QPointer<FFI> bundle, bool value) {
    if (!bundle) co_return;
    logFailure(co_await core(*bundle).sessionSetUseAllMyDisplaysForTheRemoteSession(bundle->sessionId(), yesNo(value)),
               "session_set_use_all_my_displays_for_the_remote_session");
}

QCoro::Task<> toggleShowRemoteCursor(QPointer<FFI> bundle) {
    if (!bundle) co_return;
    co_await toggle(*bundle, QStringLiteral("show-remote-cursor"));
    if (!bundle) co_return;
    // Read back from the core, so the shared state stays right even if the toggle failed or the
    // option had changed since the menu was built.
    const bool now = co_await toggleRead(*bundle, QStringLiteral("show-remote-cursor"));
    if (bundle) setShared<ShowRemoteCursorState>(*bundle, now);
}

// Following the cursor locks the "Show remote cursor" entry, and the lock state is set from the
// value read back. showAtBuild tells whether the cursor was shown when the menu was built, before
// following could have forced it on.
QCoro::Task<> toggleFollowRemoteCursor(QPointer<FFI> bundle, bool showAtBuild) {
    if (!bundle) co_return;
    co_await toggle(*bundle, QStringLiteral("follow-remote-cursor"));
    if (!bundle) co_return;
    const bool nowFollow = co_await toggleRead(*bundle, QStringLiteral("follow-remote-cursor"));
    if (!bundle) co_return;
    setShared<ShowRemoteCursorLockState>(*bundle, nowFollow);
    // A cursor that was already shown is left alone. If it was hidden, it is switched together
    // with following: turning following on shows it, and turning following off from the same menu
    // hides it again.
    if (showAtBuild) co_return;
    co_await toggle(*bundle, QStringLiteral("show-remote-cursor"));
    if (!bundle) co_return;
    const bool shown = co_await toggleRead(*bundle, QStringLiteral("show-remote-cursor"));
    if (bundle) setShared<ShowRemoteCursorState>(*bundle, shown);
}

QCoro::Task<> toggleIfOpen(QPointer<FFI> bundle, QString key) {
    if (bundle) co_await toggle(*bundle, key);
}

QCoro::Task<> toggleZoomCursor(QPointer<FFI> bundle) {
    if (!bundle) co_return;
    co_await toggle(*bundle, kZoomCursorOption);
    if (!bundle) co_return;
    const bool now = co_await toggleRead(*bundle, kZoomCursorOption);
    if (!bundle) co_return;
    // The zoom flag lives in a PeerBoolOption found by option name and peer id. When none is
    // registered, just the core's value changes.
    if (auto option = PeerBoolOption::find(*bundle->context().registry, kZoomCursorOption, bundle->id())) (*option)->setValue(now);
}

QCoro::Task<> plugVirtualDisplay(QPointer<FFI> bundle, std::function<void()> afterAction, int index, bool on) {
    if (!bundle) co_return;
    logFailure(co_await core(*bundle).sessionToggleVirtualDisplay(bundle->sessionId(), index, on), "session_toggle_virtual_display");
    // Runs after a failed command too, and even if the session closed during the wait, so the
    // callback must not count on either.
    if (afterAction) afterAction();
}

}  // namespace

// Each entry carries the current style as its group value, and displayMenu takes the style from
// the first one. After a failed read the group is empty and matches no entry.
QCoro::Task<MenuEntries> toolbarViewStyle(FFI &b) {
    QPointer<FFI> self(&b);
    const QString group = textOr(co_await core(b).sessionGetViewStyle(b.sessionId()));
    if (!self) co_return {};
    const auto choose = [self](QString value) { return chooseViewStyle(self, std::move(value)); };
    MenuEntries out;
    for (const auto &[text, value] : {std::pair{"Scale original", kOriginal}, std::pair{"Scale adaptive", QStringLiteral("adaptive")},
                                      std::pair{"Scale custom", kCustom}})
        out.push_back(radioEntry(tr(b, QString::fromLatin1(text)), value, group, choose));
    co_return out;
}

// The three presets just store their value. "Custom" also opens a dialog, so it needs the services
// and has an action of its own. An unreadable quality leaves all four unselected.
QCoro::Task<MenuEntries> toolbarImageQuality(FFI &b, ToolbarServices &services) {
    QPointer<FFI> self(&b);
    const QString group = textOr(co_await core(b).sessionGetImageQuality(b.sessionId()));
    if (!self) co_return {};
    const auto set = [self](QString value) { return setImageQuality(self, std::move(value)); };
    MenuEntries out;
    for (const auto &[text, value] : {std::pair{"Good image quality", "best"}, std::pair{"Balanced", "balanced"},
                                      std::pair{"Optimize reaction time", "low"}})
        out.push_back(radioEntry(tr(b, QString::fromLatin1(text)), QString::fromLatin1(value), group, set));
    ToolbarServices *s = &services;
    out.push_back(radioEntry(tr(b, QStringLiteral("Custom")), kCustom, group,
                             [self, s](QString value) { return customImageQuality(self, s, std::move(value)); }));
    co_return out;
}

// An empty result means that there is nothing to choose, and displayMenu then leaves out the codec
// submenu. Bad answers from the core end that way too, after a log line.
QCoro::Task<MenuEntries> toolbarCodec(FFI &b) {
    QPointer<FFI> self(&b);
    const auto codecs = co_await core(b).sessionAlternativeCodecs(b.sessionId());
    if (!self) co_return {};
    const QString group = textOr(co_await core(b).sessionGetOption(b.sessionId(), QStringLiteral("codec-preference")));
    if (!self) co_return {};
    const auto fail = [](const QString &error) {
        qCDebug(lcToolbar).noquote() << "Show Codec Preference err=" + error;
        return MenuEntries{};
    };
    if (!codecs) co_return fail(codecs.error().toString());
    // Malformed text gives a discarded value instead of an exception, and is turned into an empty
    // menu on the next line.
    const Json decoded = parseBoundedJsonOrDiscarded<Json>(codecs->toStdString());
    if (decoded.is_discarded()) co_return fail(QStringLiteral("not JSON"));
    if (!decoded.is_object()) co_return fail(QStringLiteral("not an object"));
    std::map<std::string, bool> can;
    // For these four a missing name means not available, but a value that is not a bool rejects
    // the whole answer: {"vp8":true,"av1":1} gives no menu at all.
    for (const char *name : {"vp8", "av1", "h264", "h265"}) {
        const auto it = decoded.find(name);
        if (it == decoded.end()) {
            can[name] = false;
            continue;
        }
        if (!it->is_boolean()) co_return fail(QStringLiteral("%1 is not a bool").arg(QLatin1String(name)));
        can[name] = it->get<bool>();
    }
    // Read more leniently than the four above: a value of the wrong type just leaves this codec
    // out. {"vp8":true,"pyrowave":1} still gives Auto, VP8 and VP9.
    const auto pyro = decoded.find("pyrowave");
    can["pyrowave"] = pyro != decoded.end() && pyro->is_boolean() && pyro->get<bool>();
    // VP9 has no flag and is not in the map. With every flag off, only Auto and VP9 would be left,
    // so no menu is offered.
    if (std::ranges::none_of(can, [](const auto &entry) { return entry.second; })) co_return MenuEntries{};

    QString autoText = tr(b, QStringLiteral("Auto"));
    const auto &format = b.qualityMonitorModel().data().codecFormat;
    // The codec in use is named only while the choice is automatic, for example "Auto (VP9)"; with
    // a fixed choice the selected row already tells it.
    if (group == QLatin1String("auto") && format) autoText += QStringLiteral(" (") + *format + QLatin1Char(')');
    const auto choose = [self](QString value) { return chooseCodec(self, std::move(value)); };
    MenuEntries out{radioEntry(autoText, QStringLiteral("auto"), group, choose)};
    struct Row {
        const char *text;
        const char *value;
        const char *flag;  // null: always there
    };
    for (const Row &row : {Row{"VP8", "vp8", "vp8"}, Row{"VP9", "vp9", nullptr}, Row{"AV1", "av1", "av1"}, Row{"H264", "h264", "h264"},
                           Row{"H265", "h265", "h265"}, Row{"PyroWave (LAN)", "pyrowave", "pyrowave"}})
        if (!row.flag || can[row.flag]) out.push_back(radioEntry(QString::fromLatin1(row.text), QString::fromLatin1(row.value), group, choose));
    co_return out;
}

// Entries are added in display order, each behind its own conditions on connection type,
// permissions, peer version and peer abilities. View-only mode keeps some entries visible but
// takes their action away.
QCoro::Task<MenuEntries> toolbarDisplayToggle(FFI &b, ToolbarServices &services) {
    QPointer<FFI> self(&b);
    const QUuid sid = b.sessionId();
    const bool remote = isRemoteDesktop(b);
    const bool viewOnly = b.ffiModel().viewOnly();
    const bool keyboard = b.ffiModel().keyboard();
    // A reference into the session's model, unlike the copied flags above it: after a co_await it
    // may be read only once self has been checked.
    const PeerInfo &info = b.ffiModel().peerInfo();
    MenuEntries out;
    // The checkbox value is ignored, since the core flips the option it holds. The key and the
    // follow-up step are captured by value because the callback outlives this builder.
    const auto toggler = [self](QString key, std::function<QCoro::Task<>(FFI &)> after) {
        return [self, key, after](bool) { return toggleThen(self, key, after); };
    };
    // Disabled while view-only.
    const auto unlessViewOnly = [viewOnly](std::function<QCoro::Task<>(bool)> action) {
        return viewOnly ? std::function<QCoro::Task<>(bool)>{} : action;
    };

    if (remote && platformAdditionTrue(b, "desktop_region_updates")) {
        const QString stored = textOr(co_await core(b).sessionGetOption(sid, QStringLiteral("desktop-region-updates")));
        if (!self) co_return {};
        out.push_back(checkboxEntry(tr(b, QStringLiteral("Send only changed screen regions")), stored == kYes,
                                    [self](bool on) { return setRegionUpdates(self, on); }));
    }
    out.push_back(checkboxEntry(tr(b, QStringLiteral("Show quality monitor")), toggleSync(b, QStringLiteral("show-quality-monitor")),
                                toggler(QStringLiteral("show-quality-monitor"), [](FFI &bundle) -> QCoro::Task<> {
                                    co_await bundle.qualityMonitorModel().checkShowQualityMonitor(bundle.sessionId());
                                })));
    if (remote && permitted(b, QStringLiteral("audio")))
        out.push_back(checkboxEntry(tr(b, QStringLiteral("Mute")), toggleSync(b, QStringLiteral("disable-audio")),
                                    toggler(QStringLiteral("disable-audio"), {})));
    // Needs support at both ends: the local core must have a file clipboard and the peer must list
    // has_file_clipboard. For the peer the presence of the key is enough; its value is not looked
    // at.
    if (remote && keyboard && permitted(b, QStringLiteral("file")) && peerVersionAtLeast(b, kMinFeatureVersion) &&
        core(b).mainHasFileClipboard().value_or(false) && info.platformAdditions.contains("has_file_clipboard"))
        out.push_back(checkboxEntry(tr(b, QStringLiteral("Enable file copy and paste")), toggleSync(b, QStringLiteral("enable-file-copy-paste")),
                                    unlessViewOnly(toggler(QStringLiteral("enable-file-copy-paste"), {}))));
    // In view-only mode the box is shown checked whatever is stored, and can't be changed.
    if (remote && keyboard && permitted(b, QStringLiteral("clipboard")))
        out.push_back(checkboxEntry(tr(b, QStringLiteral("Disable clipboard")), viewOnly || toggleSync(b, QStringLiteral("disable-clipboard")),
                                    unlessViewOnly(toggler(QStringLiteral("disable-clipboard"), {}))));
    if (remote && keyboard && !b.ffiModel().isPeerAndroid())
        out.push_back(checkboxEntry(tr(b, QStringLiteral("Lock after session end")), toggleSync(b, QStringLiteral("lock-after-session-end")),
                                    unlessViewOnly(toggler(QStringLiteral("lock-after-session-end"), {}))));
    // Offered while privacy mode is off and the peer has more than one display;
    // showMonitorsToolbar must agree as well.
    if (info.isSupportMultiUiSession && privacyModeState(b).isEmpty() && info.displaysCount.value() > 1 &&
        showMonitorsToolbar(b)) {
        out.push_back(individualWindowsEntry(b));
    }
    if (info.isSupportMultiUiSession) {
        const auto screens = co_await services.screenRectList(b);
        if (!self) co_return {};
        // With a single screen there is nothing to spread the session over, so the entry is left
        // out.
        if (screens.size() > 1) {
            const bool on = core(b).sessionGetUseAllMyDisplaysForTheRemoteSession(sid).value_or(std::nullopt).value_or(QString()) == kYes;
            out.push_back(checkboxEntry(tr(b, QStringLiteral("Use all my displays for the remote session")), on,
                                        [self](bool value) { return setUseAllMyDisplays(self, value); }));
        }
    }
    const auto &format = b.qualityMonitorModel().data().codecFormat;
    // Depends on the codec in use at this moment: with no known format, or one such as H264, the
    // entry is missing. Toggling it runs the codec step afterwards, so that the new setting is
    // taken up.
    if (peerVersionAtLeast(b, kMinFeatureVersion) && format && (*format == QLatin1String("AV1") || *format == QLatin1String("VP9")))
        out.push_back(checkboxEntry(tr(b, QStringLiteral("True color (4:4:4)")), toggleSync(b, QStringLiteral("i444")),
                                    toggler(QStringLiteral("i444"), changePreferCodec)));
    co_return out;
}

QCoro::Task<MenuEntries> toolbarCursor(FFI &b) {
    QPointer<FFI> self(&b);
    const QUuid sid = b.sessionId();
    const PeerInfo &info = b.ffiModel().peerInfo();
    const bool android = b.ffiModel().isPeerAndroid();
    RemoteCanvasModel *canvas = remoteCanvas(b);
    // A remote canvas knows best whether the cursor is part of the image; without one the peer
    // info decides. An embedded cursor leaves nothing to draw locally, so the entries for it are
    // dropped.
    const bool embedded = canvas ? canvas->cursorEmbedded() : info.cursorEmbedded();
    const bool drawnLocally = !android && !embedded && !platformAdditionTrue(b, "is_wayland");
    const bool multiUi = core(b).sessionIsMultiUiSession(sid).value_or(false);
    MenuEntries out;
    if (drawnLocally) {
        // The follow entry is not offered in these two cases, so its lock is cleared; otherwise
        // "Show remote cursor" could stay disabled with no entry left to release it. This has to
        // come before the lock is read below.
        if (info.currentDisplay == PeerInfo::kAllDisplays || multiUi) setShared<ShowRemoteCursorLockState>(b, false);
        const ShowRemoteCursorState *shown = sharedState<ShowRemoteCursorState>(b);
        const ShowRemoteCursorLockState *locked = sharedState<ShowRemoteCursorLockState>(b);
        const bool enabled = !b.ffiModel().viewOnly() && !(locked && locked->value());
        out.push_back(checkboxEntry(tr(b, QStringLiteral("Show remote cursor")), shown && shown->value(),
                                    enabled ? std::function<QCoro::Task<>(bool)>([self](bool) { return toggleShowRemoteCursor(self); })
                                            : std::function<QCoro::Task<>(bool)>{}));
    }
    if (drawnLocally && peerVersionAtLeast(b, kMinFeatureVersion) && info.displays.size() > 1 &&
        info.currentDisplay != PeerInfo::kAllDisplays && !multiUi) {
        const bool follow = toggleSync(b, QStringLiteral("follow-remote-cursor"));
        // Taken before the forced toggle below, so that the follow action still knows that the
        // user had the cursor hidden.
        const bool showAtBuild = toggleSync(b, QStringLiteral("show-remote-cursor"));
        setShared<ShowRemoteCursorLockState>(b, follow);
        if (follow && !showAtBuild) {
            // Following the remote cursor forces it on and locks that entry.
            co_await toggle(b, QStringLiteral("show-remote-cursor"));
            if (!self) co_return {};
            const bool now = co_await toggleRead(b, QStringLiteral("show-remote-cursor"));
            if (!self) co_return {};
            setShared<ShowRemoteCursorState>(b, now);
            // The first entry was built before the cursor was forced on, so it is corrected in
            // place. It is the cursor entry, because drawnLocally held above and nothing else has
            // been added yet.
            if (!out.isEmpty()) out.front().enabled = false, out.front().onToggled = {}, out.front().checked = now;
        }
        out.push_back(checkboxEntry(tr(b, QStringLiteral("Follow remote cursor")), follow,
                                    [self, showAtBuild](bool) { return toggleFollowRemoteCursor(self, showAtBuild); }));
        out.push_back(checkboxEntry(tr(b, QStringLiteral("Follow remote window focus")), toggleSync(b, QStringLiteral("follow-remote-window")),
                                    [self](bool) { return toggleIfOpen(self, QStringLiteral("follow-remote-window")); }));
    }
    const QString viewStyle = textOr(co_await core(b).sessionGetViewStyle(sid));
    if (!self) co_return {};
    // In the original style the image is not scaled, so there is no zoom to apply to the cursor. A
    // style that can't be read is empty, which is not "original", and keeps the entry.
    if (!android && viewStyle != kOriginal) {
        auto zoom = PeerBoolOption::find(*b.context().registry, kZoomCursorOption, b.id());
        out.push_back(checkboxEntry(tr(b, QStringLiteral("Zoom cursor")), zoom && (*zoom)->value(),
                                    [self](bool) { return toggleZoomCursor(self); }));
    }
    co_return out;
}

namespace {

// Gives a translation key, not the text itself; callers pass it through tr. An unknown or empty
// key falls back to the general help.
QString privacyHelp(const QString &key) {
    if (key == QLatin1String("privacy_mode_impl_mag") || key == QLatin1String("privacy_mode_impl_exclude_from_capture"))
        return QStringLiteral("privacy_mode_1_help");
    if (key == QLatin1String("privacy_mode_impl_virtual_display")) return QStringLiteral("privacy_mode_2_help");
    return QStringLiteral("privacy_mode_help");
}

// The time passed to `of` only matters if the object is being created; `set` then overwrites it
// either way.
void markPrivacyToggled(FFI &b) { PrivacyModeToggleTime::of(*b.context().registry, nowMs(b)).set(nowMs(b)); }

// The default entry refuses every display but the first or all of them.
QCoro::Task<> togglePrivacyDefault(QPointer<FFI> bundle, std::function<QCoro::Task<>(QPointer<FFI>)> toggleAction) {
    if (!bundle) co_return;
    const int display = currentDisplay(*bundle);
    // Checked when the entry is used, not when the menu is built, as the display may change in
    // between. Displays count from 0 here and from 1 in the message, so index 0 is "Display 1".
    if (display != 0 && display != PeerInfo::kAllDisplays) {
        bundle->window().msgBox(bundle->dialogManager(), bundle->sessionId(), QStringLiteral("custom-nook-nocancel-hasclose"),
                                QStringLiteral("info"), QStringLiteral("Please switch to Display 1 first"), QString());
        co_return;
    }
    co_await toggleAction(bundle);
}

// Used when the peer lists no implementations: it flips the general option instead of naming one.
// The time is recorded once the core has answered.
QCoro::Task<> togglePrivacyOption(QPointer<FFI> bundle) {
    if (!bundle) co_return;
    co_await toggle(*bundle, QStringLiteral("privacy-mode"));
    if (bundle) markPrivacyToggled(*bundle);
}

// `on` was fixed when the menu was built. The time is recorded after the answer, whether or not
// the call succeeded.
QCoro::Task<> togglePrivacyImpl(QPointer<FFI> bundle, QString key, bool on) {
    if (!bundle) co_return;
    logFailure(co_await core(*bundle).sessionTogglePrivacyMode(bundle->sessionId(), key, on), "session_toggle_privacy_mode");
    if (bundle) markPrivacyToggled(*bundle);
}

QCoro::Task<> switchPrivacyImpl(QPointer<FFI> bundle, QString key, bool value) {
    if (!bundle) co_return;
    // Recorded before the command here, so the new time is already in place while the core is
    // still switching.
    markPrivacyToggled(*bundle);
    logFailure(co_await core(*bundle).sessionTogglePrivacyMode(bundle->sessionId(), key, value), "session_toggle_privacy_mode");
}

}  // namespace

// The menu has three shapes. A peer without a list of implementations gets one entry for the
// general option, a peer with one implementation gets one entry bound to it, and with several
// there is one checkbox for each. displayMenu picks inline entry or submenu from the number
// returned.
MenuEntries toolbarPrivacyMode(FFI &b) {
    QPointer<FFI> self(&b);
    const QString state = privacyModeState(b);
    const bool viewOnly = b.ffiModel().viewOnly();
    const auto defaultEntry = [&](std::function<QCoro::Task<>(QPointer<FFI>)> toggleAction, const QString &key) {
        return checkboxEntry(tr(b, QStringLiteral("Privacy mode")), !state.isEmpty(),
                             viewOnly ? std::function<QCoro::Task<>(bool)>{}
                                      : [self, toggleAction](bool) { return togglePrivacyDefault(self, toggleAction); },
                             tr(b, privacyHelp(key)));
    };
    const Json &additions = b.ffiModel().peerInfo().platformAdditions;
    const auto impls = additions.find("supported_privacy_mode_impl");
    if (impls == additions.end() || !impls->is_array()) {
        return {defaultEntry(togglePrivacyOption, QString())};
    }
    std::vector<std::pair<QString, QString>> pairs;
    // Elements that are not a pair of strings are skipped. Further elements of a longer array are
    // ignored.
    for (const Json &pair : *impls)
        if (pair.is_array() && pair.size() >= 2 && pair[0].is_string() && pair[1].is_string())
            pairs.emplace_back(QString::fromStdString(pair[0].get<std::string>()), QString::fromStdString(pair[1].get<std::string>()));
    // A list without one usable pair gives no entry, whereas a missing list gives the general
    // toggle above.
    if (pairs.empty()) return {};
    if (pairs.size() == 1) {
        const QString key = pairs.front().first;
        // The one implementation is switched on if privacy mode was off at build time, and off
        // otherwise; the checkbox value is not used.
        const bool on = state.isEmpty();
        return {defaultEntry([key, on](QPointer<FFI> bundle) { return togglePrivacyImpl(bundle, key, on); }, key)};
    }
    // The active implementation is the one whose key equals the state. These entries go straight
    // to switchPrivacyImpl, so the display check of the default entry doesn't apply to them.
    MenuEntries out;
    for (const auto &[key, name] : pairs)
        out.push_back(checkboxEntry(tr(b, name), state == key, [self, key](bool value) { return switchPrivacyImpl(self, key, value); },
                                    tr(b, privacyHelp(key))));
    return out;
}

bool showVirtualDisplayMenu(FFI &b) {
    const PeerInfo &info = b.ffiModel().peerInfo();
    return info.platform == QLatin1String("Windows") && info.isInstalled() && (info.isHarbinetIdd() || info.isAmyuniIdd());
}

MenuEntries getVirtualDisplayMenuChildren(FFI &b, std::function<void()> afterAction) {
    if (!showVirtualDisplayMenu(b)) return {};
    QPointer<FFI> self(&b);
    const bool privacyOff = privacyModeState(b).isEmpty();
    const PeerInfo &info = b.ffiModel().peerInfo();
    const auto plug = [self, afterAction](int index, bool on) { return plugVirtualDisplay(self, afterAction, index, on); };
    // Returns an empty action, and so a disabled button, while privacy mode is on or when the
    // button has nothing to do.
    const auto pressed = [plug, privacyOff](int index, bool on, bool enabled) -> std::function<QCoro::Task<>()> {
        if (!privacyOff || !enabled) return {};
        return [plug, index, on] { return plug(index, on); };
    };
    constexpr int kMaxVirtualDisplays = 4;
    // Sent as the index together with on = false, it stands for all virtual displays at once.
    constexpr int kPlugOutAll = -1;
    constexpr int kAmyuniIndex = 0;
    MenuEntries out;
    // This driver reports which displays are plugged in, so each number from 1 to 4 gets its own
    // checkbox. The other one below reports just a count, so it gets a counter with remove and add
    // buttons.
    if (info.isHarbinetIdd()) {
        const QList<int> plugged = info.HarbinetVirtualDisplays();
        for (int n = 1; n <= kMaxVirtualDisplays; ++n)
            out.push_back(checkboxEntry(tr(b, QStringLiteral("Virtual display")) + QLatin1Char(' ') + QString::number(n), plugged.contains(n),
                                        privacyOff ? std::function<QCoro::Task<>(bool)>([plug, n](bool on) { return plug(n, on); })
                                                   : std::function<QCoro::Task<>(bool)>{}));
        out.push_back(dividerEntry());
        out.push_back(buttonEntry(tr(b, QStringLiteral("Plug out all")), pressed(kPlugOutAll, false, true)));
        return out;
    }
    const int count = info.amyuniVirtualDisplayCount();
    MenuEntry counter = makeEntry(MenuEntryKind::counter);
    counter.number = count;
    // The order matters: remove comes first, add second. With privacy mode off and a count of 0
    // only add works; at 4 only remove does; in between both do.
    counter.children = {buttonEntry(QStringLiteral("remove"), pressed(kAmyuniIndex, false, count != 0)),
                        buttonEntry(QStringLiteral("add"), pressed(kAmyuniIndex, true, count != kMaxVirtualDisplays))};
    out.push_back(counter);
    out.push_back(dividerEntry());
    out.push_back(buttonEntry(tr(b, QStringLiteral("Plug out all")), pressed(kPlugOutAll, false, count != 0)));
    return out;
}

namespace {

QCoro::Task<> chooseScrollStyle(QPointer<FFI> bundle, QString value) {
    if (!bundle) co_return;
    const QUuid sid = bundle->sessionId();
    logFailure(co_await core(*bundle).sessionSetScrollStyle(sid, value), "session_set_scroll_style");
    // Comes after the write, as in chooseViewStyle, so that the canvas picks up the new scroll
    // style.
    if (bundle) co_await bundle->canvasModel().updateScrollStyle();
}

// The edge-scroll width where the slider was let go; the menu may have gone by the answer.
QCoro::Task<> setEdgeThickness(QPointer<FFI> bundle, int width) {
    if (!bundle) co_return;
    const QUuid sid = bundle->sessionId();
    logFailure(co_await core(*bundle).sessionSetEdgeScrollEdgeThickness(sid, width), "session_set_edge_scroll_edge_thickness");
    if (!bundle) co_return;
    // The canvas gets the width directly, even if the core refused to store it. A canvas of
    // another type is left alone.
    if (RemoteCanvasModel *c = remoteCanvas(*bundle)) c->updateEdgeScrollEdgeThickness(width);
}

}  // namespace

QCoro::Task<MenuEntries> displayMenuScrollStyle(FFI &b) {
    QPointer<FFI> self(&b);
    const QUuid sid = b.sessionId();
    const QString viewStyle = textOr(co_await core(b).sessionGetViewStyle(sid));
    if (!self) co_return {};
    // Any other style, or one that could not be read, gets no scroll entries and not even the
    // closing divider.
    if (viewStyle != kOriginal && viewStyle != kCustom) co_return {};
    const QString scrollStyle = textOr(co_await core(b).sessionGetScrollStyle(sid));
    if (!self) co_return {};
    const auto thickness = co_await core(b).sessionGetEdgeScrollEdgeThickness(sid);
    if (!self) co_return {};
    RemoteCanvasModel *canvas = remoteCanvas(b);
    // The styles can be chosen only while the image is larger than its view; otherwise the entries
    // are shown but disabled.
    const bool overflow = canvas && canvas->imageOverflow().value();
    const auto choose = [self](QString value) { return chooseScrollStyle(self, std::move(value)); };
    // Going from "scrollbar" to "scrollauto" closes the menu. Choosing "scrolledge" keeps it open,
    // so the width control can appear, and while that style is active the other two keep it open
    // as well.
    const bool closes = scrollStyle != kScrollEdge;
    MenuEntries out;
    for (const auto &[text, value, close] : {std::tuple{"ScrollAuto", "scrollauto", closes}, std::tuple{"Scrollbar", "scrollbar", closes},
                                             std::tuple{"ScrollEdge", "scrolledge", false}}) {
        MenuEntry entry = radioEntry(tr(b, QString::fromLatin1(text)), QString::fromLatin1(value), scrollStyle,
                                     overflow ? std::function<QCoro::Task<>(QString)>(choose) : std::function<QCoro::Task<>(QString)>{}, close);
        out.push_back(entry);
    }
    if (scrollStyle == kScrollEdge) {
        constexpr int kDefaultThickness = 100;
        MenuEntry edge = makeEntry(MenuEntryKind::edgeThickness);
        // The default applies both when the call failed and when no width is stored.
        edge.number = thickness ? thickness->value_or(kDefaultThickness) : kDefaultThickness;
        edge.onNumber = [self](int width) { return setEdgeThickness(self, width); };
        out.push_back(edge);
    }
    out.push_back(dividerEntry());
    co_return out;
}

// The sections are fetched one after another, and the guard is checked after each wait. If the
// session or the services have gone, the entries gathered so far are dropped and the result is
// empty.
QCoro::Task<MenuEntries> displayMenu(FFI &b, ToolbarServices &services, DisplayMenuParts parts) {
    const QPointer<FFI> self(&b);
    // The services go with the toolbar, which may end while a step waits.
    const Alive alive(self, &services);
    const bool remote = isRemoteDesktop(b);
    MenuEntries out = parts.adjustWindow;

    MenuEntries styles = co_await toolbarViewStyle(b);
    if (!alive) co_return {};
    // All the style entries share one group value, so the first is enough to tell the current
    // style.
    const QString style = styles.isEmpty() ? QString() : styles.front().groupValue;
    // Choosing "custom" from another style keeps the menu open, so the scale controls show.
    for (MenuEntry &entry : styles)
        if (entry.value == kCustom && style != kCustom) entry.closeOnActivate = false;
    out += styles;
    // The scale controls take the place of the divider when the custom style is active.
    if (style != kCustom) out.push_back(dividerEntry());
    else out.push_back(makeEntry(MenuEntryKind::customScale));

    out += co_await displayMenuScrollStyle(b);
    if (!alive) co_return {};
    out.push_back(submenuEntry(tr(b, QStringLiteral("Image Quality")), co_await toolbarImageQuality(b, services)));
    if (!alive) co_return {};
    MenuEntries codecs = co_await toolbarCodec(b);
    if (!alive) co_return {};
    if (!codecs.isEmpty()) out.push_back(submenuEntry(tr(b, QStringLiteral("Codec")), std::move(codecs)));
    if (remote) out += parts.resolutions;
    // No afterAction is passed here, so plugging a display changes the peer without a further step
    // in this menu.
    if (remote && showVirtualDisplayMenu(b))
        out.push_back(submenuEntry(tr(b, QStringLiteral("Virtual display")), getVirtualDisplayMenuChildren(b)));
    if (remote) {
        MenuEntries cursor = co_await toolbarCursor(b);
        if (!alive) co_return {};
        // The divider is added only together with cursor entries, so an empty section doesn't
        // leave two dividers in a row.
        if (!cursor.isEmpty()) {
            out.push_back(dividerEntry());
            out += cursor;
        }
    }
    out.push_back(dividerEntry());
    out += co_await toolbarDisplayToggle(b, services);
    if (!alive) co_return {};
    if (remote && b.ffiModel().keyboard() && b.ffiModel().peerInfo().features.privacyMode) {
        MenuEntries privacy = toolbarPrivacyMode(b);
        // A single entry goes straight into the menu, several go into a submenu behind a divider,
        // and none adds nothing.
        if (privacy.size() == 1) out += privacy;
        else if (privacy.size() > 1) {
            out.push_back(dividerEntry());
            out.push_back(submenuEntry(tr(b, QStringLiteral("Privacy mode")), std::move(privacy)));
        }
    }
    if (remote) {
        // Plugin entries are optional: both the registry object and its items function must be
        // there. They come last, after the menu's own entries.
        if (auto plugins = b.context().registry->find<ToolbarPluginItems>(); plugins && (*plugins)->items)
            out += (*plugins)->items(b, ToolbarPluginItems::kDisplayMenuLocation);
    }
    co_return out;
}

/*
 * Builds the entries of a session's toolbar menus and runs what they start. The builders read the
 * session's permissions, platform, version and options at the moment of the call and leave out or
 * disable what does not apply. Entries keep a guarded pointer to the session, not a reference, and
 * their coroutines check it again after a wait before they use the session, because it may close
 * meanwhile. The toolbar's services are held by plain pointer and have to outlive the entries.
 * Monitor entries and the next-monitor command meet in chooseMonitor, which decides between the
 * same tab and a separate window.
 */
#include "app/models/toolbar/control_actions.h"

#include "app/models/shared_state/shared_state.h"
#include "app/models/session/model.h"
#include "app/models/state_model.h"
#include "app/models/toolbar/toolbar_menus.h"
#include "app/utils/alive.h"
#include "app/utils/ui_timer.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcControls, "app.toolbar.controls")

using namespace toolbar;
using Json = nlohmann::ordered_json;
const QString kMinSwitchSidesVersion = QStringLiteral("1.2.0");

// Needs a living session with a hub. Callers that have waited check their guard before they call
// it again.
bridge::HarbinetImpl &core(FFI &b) { return b.context().hub->ffiBind(); }

template <class R>
void logFailure(const R &result, const QString &operation) {
    if (!result) qCDebug(lcControls).noquote() << operation + " failed: " + result.error().toString();
}

// A missing key and a value that is not a boolean both count as false. The type is tested before
// the read because reading another type as bool would throw.
bool additionTrue(FFI &b, const char *key) {
    const Json &additions = b.ffiModel().peerInfo().platformAdditions;
    const auto it = additions.find(key);
    return it != additions.end() && it->is_boolean() && it->get<bool>();
}

// The edit icon's press also reaches the entry; the flag keeps the entry from sending
// the stored password then. One per window, in its registry.
struct OsPasswordEditIcon {
    bool pressed = false;
};

// The reference points into an object the registry shares, made on first use. It is good for
// immediate use; code that runs after a wait fetches it again, since the session and its registry
// may be gone.
bool &editIconPressed(FFI &b) {
    DependencyRegistry &registry = *b.context().registry;
    if (auto found = registry.find<OsPasswordEditIcon>()) return (*found)->pressed;
    auto made = std::make_shared<OsPasswordEditIcon>();
    registry.put(made);
    return made->pressed;
}

using Action = std::function<QCoro::Task<>()>;

// `run` is a parameter: it lives in this frame while it waits, whatever holds the entry.
QCoro::Task<> runOnBundle(QPointer<FFI> bundle, std::function<QCoro::Task<>(FFI &)> run) {
    // This is the only check made for `run`. It receives a bare reference, so an action that waits
    // and then needs the session must take its own QPointer first.
    if (bundle) co_await run(*bundle);
}

// Turns a function on a session into an entry's action. If the session has gone by the time the
// entry is pressed, the action ends without doing anything.
Action onBundle(FFI &b, std::function<QCoro::Task<>(FFI &)> run) {
    QPointer<FFI> self(&b);
    return [self, run] { return runOnBundle(self, run); };
}

int connTypeIndex(ConnType type) { return static_cast<int>(type); }

}  // namespace

namespace {

// The displays sessionRefreshVideo refreshes: every one while all are shown, else the shown one.
QCoro::Task<> refreshVideoAfterSwitch(QPointer<FFI> b) {
    // The indexes are copied before the first wait, so the loop does not depend on the peer info,
    // which may change or vanish with the session.
    QList<int> displays;
    const PeerInfo &info = b->ffiModel().peerInfo();
    if (info.currentDisplay == PeerInfo::kAllDisplays)
        for (int d = 0; d < info.displays.size(); ++d) displays << d;
    else displays << info.currentDisplay;
    for (const int d : displays) {
        const auto refreshed = co_await b->context().hub->ffiBind().sessionRefresh(b->sessionId(), static_cast<uint64_t>(d));
        // Checked before the result is logged or the next display is refreshed, as the next round
        // reads the session again.
        if (!b) co_return;
        if (!refreshed)
            qCDebug(lcControls).noquote() << "Failed to refresh video after secure desktop switch: " + refreshed.error().toString();
    }
}

}  // namespace

QCoro::Task<> refreshAfterSecureDesktopSwitch(FFI &b) {
    const QPointer<FFI> self(&b);
    int waited = 0;
    // The times count from the start, so each wait is the difference from the one before: times of
    // 500 and 1500 would wait 500, then 1000. The time a refresh itself takes is not subtracted.
    for (const int at : kSecureDesktopRefreshMs) {
        // The session may have closed during the refresh before.
        if (!self) co_return;
        if (at > waited) {
            if (!self->context().timers) co_return;
            // A delay that reports false ends the whole series, not just this round.
            if (!co_await delay(*self->context().timers, at - waited)) co_return;
            waited = at;
        }
        if (!self) co_return;
        // A failed refresh is logged as this switch's own and does not stop the next.
        co_await refreshVideoAfterSwitch(self);
    }
}

QCoro::Task<> takeScreenshot(FFI &b) {
    FfiModel &model = b.ffiModel();
    // One request at a time: a second press while a screenshot is pending is dropped.
    if (model.screenshotPending()) co_return;
    const int display = model.peerInfo().currentDisplay;
    // The value for all displays is not a display index, so it must not reach the cast in the
    // request below. The user gets a message instead.
    if (display == PeerInfo::kAllDisplays) {
        b.window().msgBox(b.dialogManager(), b.sessionId(), QStringLiteral("custom-nook-nocancel-hasclose-info"),
                          QStringLiteral("Take screenshot"), QStringLiteral("screenshot-merged-screen-not-supported-tip"), QString());
        co_return;
    }
    // The timer starts and the change is announced before the request is awaited, so listeners
    // need not wait for the core's answer to learn of it.
    model.startScreenshotTimer();
    emit model.changed();
    logFailure(co_await core(b).sessionTakeScreenshot(b.sessionId(), static_cast<uint64_t>(display)), QStringLiteral("session_take_screenshot"));
}

namespace {

// The control menu's actions: each takes its session as a guard and the toolbar's
// services by pointer, both checked after each wait, so it outlives the entry that ran it.
QCoro::Task<> typeOsPassword(QPointer<FFI> bundle, ToolbarServices *s) {
    if (!bundle) co_return;
    bool &pressed = editIconPressed(*bundle);
    // The press belonged to the edit icon, so it is used up here: nothing is typed, and the next
    // press on the entry works as usual.
    if (pressed) {
        pressed = false;
        co_return;
    }
    const Alive alive(bundle, s);
    const QUuid sid = bundle->sessionId();
    const auto stored = co_await core(*bundle).sessionGetOption(sid, QStringLiteral("os-password"));
    if (!alive) co_return;
    // A failed read and an option that was never set both end as an empty password, which leads to
    // the dialog and not to typing.
    const QString password = stored ? stored->value_or(QString()) : QString();
    if (!password.isEmpty()) {
        logFailure(co_await core(*bundle).sessionInputOsPassword(sid, password), QStringLiteral("session_input_os_password"));
        co_return;
    }
    // Named before the co_await: GCC 12 destroys the call's temporaries twice, and the
    // callback's copy of `bundle` with them.
    std::function<void()> done = [bundle] {
        if (bundle) editIconPressed(*bundle) = false;
    };
    std::optional<QString> none;
    co_await s->osPasswordDialog(*bundle, true, std::move(none), std::move(done));
}

QCoro::Task<> editOsPassword(QPointer<FFI> bundle, ToolbarServices *s) {
    if (!bundle) co_return;
    // Set before the first wait, so that an entry action run while the option is being read
    // already sees it.
    editIconPressed(*bundle) = true;
    const Alive alive(bundle, s);
    const auto stored = co_await core(*bundle).sessionGetOption(bundle->sessionId(), QStringLiteral("os-password"));
    if (!alive) co_return;
    QString password = stored ? stored->value_or(QString()) : QString();
    // Clears the flag when the dialog calls back. If it stayed set, the next real press on the
    // entry would be swallowed by typeOsPassword.
    std::function<void()> done = [bundle] {
        if (bundle) editIconPressed(*bundle) = false;
    };
    std::optional<QString> given = std::move(password);
    co_await s->osPasswordDialog(*bundle, false, std::move(given), std::move(done));
}

QCoro::Task<> sendClipboardKeystrokes(QPointer<FFI> bundle, ToolbarServices *s) {
    if (!bundle) co_return;
    const auto text = s->clipboardText();
    // No clipboard text and an empty one are treated alike: nothing is sent to the peer.
    if (!text || text->isEmpty()) co_return;
    logFailure(co_await core(*bundle).sessionInputString(bundle->sessionId(), *text), QStringLiteral("session_input_string"));
}

QCoro::Task<> connectWithToken(QPointer<FFI> bundle, ToolbarServices *s, ConnectKind kind) {
    if (!bundle) co_return;
    // A token that cannot be read does not stop the connection; `connect` is then called with
    // none.
    const auto read = core(*bundle).sessionGetConnToken(bundle->sessionId());
    // Named, not a conditional in the co_await: GCC 12 destroys such a temporary twice.
    std::optional<QString> token = read ? *read : std::nullopt;
    co_await s->connect(*bundle, kind, std::move(token));
}

QCoro::Task<> openAuditNote(QPointer<FFI> bundle, ToolbarServices *s) {
    if (!bundle) co_return;
    const Alive alive(bundle, s);
    // An unreadable token counts as missing, so the login dialog comes first. With a token present
    // the note opens at once.
    if (core(*bundle).mainGetLocalOption(QStringLiteral("access_token")).value_or(QString()).isEmpty()) {
        // Ends when the login was not completed, and also when the session or the services went
        // away while the dialog was open. The left side waits, so the guard has to be tested after
        // it.
        if (!co_await s->loginDialog(*bundle) || !alive) co_return;
        if (bundle->context().callMainWindow) {
            const auto refreshed = co_await bundle->context().callMainWindow(QStringLiteral("refresh_current_user"), Json::object());
            Q_UNUSED(refreshed);
            if (!alive) co_return;
        }
    }
    co_await s->auditNoteDialog(*bundle);
}

}  // namespace

// Gives a snapshot: labels and conditions are those of this call, and a later change shows only in
// a newly built menu. The order of the push_back calls is the order in the menu. Actions receive
// the session again as `x` when pressed and must not capture `b`.
MenuEntries toolbarControls(FFI &b, ToolbarServices &services) {
    const bool remote = isRemoteDesktop(b);
    const FfiModel &model = b.ffiModel();
    const PeerInfo &info = model.peerInfo();
    const bool keyboard = model.keyboard();
    const bool viewOnly = model.viewOnly();
    const QString &platform = info.platform;
    const QUuid sid = b.sessionId();
    ToolbarServices *s = &services;
    MenuEntries out;

    if (remote && keyboard && b.elevationModel().canElevate && !b.elevationModel().running)
        out.push_back(buttonEntry(tr(b, QStringLiteral("Request Elevation")), onBundle(b, [s](FFI &x) { return s->requestElevationDialog(x); })));
    if (remote && keyboard) {
        const bool headless = additionTrue(b, "headless");
        MenuEntry entry;
        if (headless) {
            entry = buttonEntry(tr(b, QStringLiteral("OS Account")), onBundle(b, [s](FFI &x) { return s->osAccountDialog(x); }));
            // On a headless peer the trailing icon does the same as the entry. Otherwise the two
            // differ: the entry types the stored password and the icon edits it.
            entry.onTrailing = entry.onPressed;
        } else {
            entry = buttonEntry(tr(b, QStringLiteral("OS Password")),
                                onBundle(b, [s](FFI &x) { return typeOsPassword(QPointer<FFI>(&x), s); }));
            entry.onTrailing = onBundle(b, [s](FFI &x) { return editOsPassword(QPointer<FFI>(&x), s); });
        }
        out.push_back(entry);
    }
    if (remote && platform != QLatin1String("Android") && keyboard)
        out.push_back(buttonEntry(tr(b, QStringLiteral("Send clipboard keystrokes")),
                                  onBundle(b, [s](FFI &x) { return sendClipboardKeystrokes(QPointer<FFI>(&x), s); })));
    if (remote) {
        // Captures `b` by reference, which is fine because the helper is used only while the menu
        // is built. The action it returns keeps just the services pointer and the kind.
        const auto connectAs = [&b, s](ConnectKind kind) {
            return onBundle(b, [s, kind](FFI &x) { return connectWithToken(QPointer<FFI>(&x), s, kind); });
        };
        out.push_back(buttonEntry(tr(b, QStringLiteral("Transfer file")), connectAs(ConnectKind::fileTransfer)));
        out.push_back(buttonEntry(tr(b, QStringLiteral("View camera")), connectAs(ConnectKind::viewCamera)));
        out.push_back(buttonEntry(tr(b, QStringLiteral("Terminal")) + QStringLiteral(" (beta)"), connectAs(ConnectKind::terminal)));
        out.push_back(buttonEntry(tr(b, QStringLiteral("TCP tunneling")), connectAs(ConnectKind::tcpTunneling)));
        // If the core cannot tell, accounts count as enabled and the note is offered.
        if (!core(b).isDisableAccount().value_or(false))
            out.push_back(buttonEntry(tr(b, QStringLiteral("Note")),
                                      onBundle(b, [s](FFI &x) { return openAuditNote(QPointer<FFI>(&x), s); })));
        out.push_back(dividerEntry());
    }
    // Needs control of the keyboard and a session that is not view-only; a peer other than Linux
    // must also report `sasEnabled`.
    if (remote && !viewOnly && keyboard && (platform == QLatin1String("Linux") || info.sasEnabled))
        out.push_back(buttonEntry(tr(b, QStringLiteral("Insert Ctrl + Alt + Del")), onBundle(b, [](FFI &x) -> QCoro::Task<> {
            // Taken before the request, because `x` may no longer exist when the answer comes. The
            // screen is refreshed after a failed request too.
            QPointer<FFI> self(&x);
            logFailure(co_await core(x).sessionCtrlAltDel(x.sessionId()), QStringLiteral("session_ctrl_alt_del"));
            if (self) co_await refreshAfterSecureDesktopSwitch(*self);
        })));
    if (remote && permitted(b, QStringLiteral("restart")) &&
        (platform == QLatin1String("Linux") || platform == QLatin1String("Windows") || platform == QLatin1String("Mac OS")))
        out.push_back(buttonEntry(tr(b, QStringLiteral("Restart remote device")), onBundle(b, [s](FFI &x) { return s->restartRemoteDevice(x); })));
    if (remote && !viewOnly && keyboard)
        out.push_back(buttonEntry(tr(b, QStringLiteral("Insert Lock")), onBundle(b, [](FFI &x) -> QCoro::Task<> {
            logFailure(co_await core(x).sessionLockScreen(x.sessionId()), QStringLiteral("session_lock_screen"));
        })));
    if (remote && keyboard && permitted(b, QStringLiteral("block_input")) && platform == QLatin1String("Windows")) {
        auto blocked = BlockInputState::find(*b.context().registry, b.id());
        // Without a stored state the input counts as not blocked, so the label offers to block it.
        const bool isBlocked = blocked && (*blocked)->value();
        out.push_back(buttonEntry(tr(b, isBlocked ? QStringLiteral("Unblock user input") : QStringLiteral("Block user input")),
                                  onBundle(b, [](FFI &x) -> QCoro::Task<> {
                                      QPointer<FFI> self(&x);
                                      // The state is read again at the press. The menu may have
                                      // been open for a while, and the option sent has to be the
                                      // opposite of the present state, not of the one the label
                                      // was made from.
                                      auto state = BlockInputState::find(*x.context().registry, x.id());
                                      const bool was = state && (*state)->value();
                                      const QString option = was ? QStringLiteral("unblock-input") : QStringLiteral("block-input");
                                      logFailure(co_await core(x).sessionToggleOption(x.sessionId(), option), QStringLiteral("session_toggle_option"));
                                      if (!self) co_return;
                                      if (auto now = BlockInputState::find(*x.context().registry, x.id())) (*now)->setValue(!was);
                                  })));
    }
    // Offered only when this is the single session to the peer of this connection type. An
    // unreadable count becomes 0 and hides the entry, just as two sessions would.
    if (remote && keyboard && platform != QLatin1String("Android") && platform != QLatin1String("Mac OS") &&
        peerVersionAtLeast(b, kMinSwitchSidesVersion) && core(b).peerGetSessionsCount(b.id(), connTypeIndex(b.connType())).value_or(0) == 1)
        out.push_back(buttonEntry(tr(b, QStringLiteral("Switch Sides")), onBundle(b, [s](FFI &x) { return s->switchSides(x); })));
    if (!info.version.isEmpty())
        out.push_back(buttonEntry(tr(b, QStringLiteral("Refresh")), onBundle(b, [](FFI &x) {
            return sessionRefreshVideo(*x.context().hub, x.sessionId(), x.ffiModel().peerInfo());
        })));
    const bool cameraOrRemote = remote || b.connType() == ConnType::viewCamera;
    // The answer can fail or hold no value; either way the entry is left out, since only the text
    // "true" counts.
    const auto supported = core(b).sessionGetCommonSync(sid, QStringLiteral("is_screenshot_supported"), QString());
    if (cameraOrRemote && supported && supported->value_or(QString()) == QLatin1String("true")) {
        const bool pending = model.screenshotPending();
        // While a screenshot is pending the entry stays in place with another label and an empty
        // action, so it can be seen but starts nothing.
        out.push_back(buttonEntry(pending ? tr(b, QStringLiteral("Taking screenshot")) + QStringLiteral(" ...") : tr(b, QStringLiteral("Take screenshot")),
                                  pending ? Action{} : onBundle(b, [](FFI &x) { return takeScreenshot(x); })));
    }
    return out;
}

namespace {

QCoro::Task<> toggleSessionOption(QPointer<FFI> bundle, QString key) {
    if (bundle) logFailure(co_await core(*bundle).sessionToggleOption(bundle->sessionId(), key), QStringLiteral("session_toggle_option"));
}

QCoro::Task<> setReverseMouseWheel(QPointer<FFI> bundle, bool on) {
    const QString value = yesNo(on);
    if (bundle)
        logFailure(co_await core(*bundle).sessionSetReverseMouseWheel(bundle->sessionId(), value),
                   QStringLiteral("session_set_reverse_mouse_wheel"));
}

}  // namespace

// Without keyboard permission there are no entries at all. In view-only mode they remain, with
// their ticks, but carry no action. keyboardMenu uses the empty result to leave out a divider.
MenuEntries toolbarKeyboardToggles(FFI &b) {
    if (!b.ffiModel().keyboard()) return {};
    QPointer<FFI> self(&b);
    const bool viewOnly = b.ffiModel().viewOnly();
    const QUuid sid = b.sessionId();
    const auto toggler = [self, viewOnly](QString key) -> std::function<QCoro::Task<>(bool)> {
        if (viewOnly) return {};
        // The new tick value is ignored: the core flips the option itself, so only the key is
        // passed on.
        return [self, key](bool) { return toggleSessionOption(self, key); };
    };
    // An option that cannot be read is shown as not ticked.
    const auto toggled = [&b, sid](const QString &key) {
        const auto value = core(b).sessionGetToggleOptionSync(sid, key);
        return value && *value;
    };
    MenuEntries out;
    if (b.ffiModel().peerInfo().platform != QLatin1String("Mac OS"))
        out.push_back(checkboxEntry(tr(b, QStringLiteral("Swap control-command key")), toggled(QStringLiteral("allow_swap_key")),
                                    toggler(QStringLiteral("allow_swap_key"))));
    QString reverse = core(b).sessionGetReverseMouseWheelSync(sid).value_or(std::nullopt).value_or(QString());
    // The session's own setting comes first; only when it is empty or unreadable does the user's
    // default decide. So a session value of "N" leaves the box unticked even if the default is
    // "Y".
    if (reverse.isEmpty()) reverse = core(b).mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel")).value_or(QString());
    out.push_back(checkboxEntry(tr(b, QStringLiteral("Reverse mouse wheel")), reverse == QLatin1String("Y"),
                                viewOnly ? std::function<QCoro::Task<>(bool)>{}
                                         : [self](bool on) { return setReverseMouseWheel(self, on); }));
    out.push_back(checkboxEntry(tr(b, QStringLiteral("swap-left-right-mouse")), toggled(QStringLiteral("swap-left-right-mouse")),
                                toggler(QStringLiteral("swap-left-right-mouse"))));
    return out;
}

namespace {

using Toggle = std::function<QCoro::Task<>(bool)>;

// Toggles `key`, reads it back (none: the value chosen) and hands the value on.
QCoro::Task<std::optional<bool>> toggleAndRead(QPointer<FFI> self, QString key, bool chosen) {
    if (!self) co_return std::nullopt;
    logFailure(co_await core(*self).sessionToggleOption(self->sessionId(), key), QStringLiteral("session_toggle_option"));
    // No value from this function means that the session ended, and the callers then stop. A
    // failed toggle is different: it is logged and the option is still read back.
    if (!self) co_return std::nullopt;
    const auto now = co_await core(*self).sessionGetToggleOption(self->sessionId(), key);
    if (!self) co_return std::nullopt;
    // The core's reading wins over the user's choice: if true was chosen but the option still
    // reads false, false is returned. The choice is used only when the read fails or holds
    // nothing.
    co_return now ? now->value_or(chosen) : chosen;
}

// The input sources the core offers, as [value, label key] pairs; none when unreadable.
QList<std::pair<QString, QString>> supportedInputSources(FFI &b) {
    const QString text = core(b).mainSupportedInputSource().value_or(QString());
    QList<std::pair<QString, QString>> out;
    if (text.isEmpty()) return out;
    const Json list = parseBoundedJsonOrDiscarded<Json>(text.toStdString());
    const auto isPair = [](const Json &p) { return p.is_array() && p.size() == 2 && p[0].is_string() && p[1].is_string(); };
    // The whole list is checked before a pair is read, so one malformed pair rejects them all and
    // the reads below cannot throw on a wrong type. Text that does not parse ends here too, as it
    // is not an array.
    if (!list.is_array() || !std::ranges::all_of(list, isPair)) {
        qCDebug(lcControls).noquote() << "Failed to decode " + text + ", " + QStringLiteral("not a list of [value, label] pairs");
        return out;
    }
    for (const Json &p : list)
        out.emplace_back(QString::fromStdString(p[0].get<std::string>()), QString::fromStdString(p[1].get<std::string>()));
    return out;
}

const QString kMinAndroidKeysVersion = QStringLiteral("1.2.7");

QCoro::Task<> setKeyboardMode(QPointer<FFI> bundle, QString value) {
    if (!bundle) co_return;
    logFailure(co_await core(*bundle).sessionSetKeyboardMode(bundle->sessionId(), value), QStringLiteral("session_set_keyboard_mode"));
    // Runs even if the core refused the mode, so that the local keyboard handling is brought up to
    // date with whatever now applies.
    if (bundle) co_await bundle->inputModel().keyboard().updateKeyboardMode();
}

QCoro::Task<> showKbLayoutChooser(FFI &bundle, ToolbarServices *s, QString platform) {
    s->showKbLayoutTypeChooser(bundle, platform);
    // Does not wait for anything; it is a coroutine so that it fits the type an entry's action
    // must have.
    co_return;
}

QCoro::Task<> chooseInputSource(QPointer<FFI> bundle, QString chosen) {
    if (!bundle || !bundle->context().state) co_return;
    // Goes through the window state and not straight to the core, because the state caches the
    // source and keyboardMenu reads it from there.
    const auto set = co_await bundle->context().state->setInputSource(bundle->sessionId(), chosen);
    if (!set) qCDebug(lcControls).noquote() << "main_set_input_source failed: " + set.error().message;
    if (!bundle) co_return;
    // The choice of modes depends on the input source, as keyboardMenu shows, so the mode is
    // checked after the change and the keyboard is updated last.
    co_await bundle->ffiModel().checkDesktopKeyboardMode();
    if (bundle) co_await bundle->inputModel().keyboard().updateKeyboardMode();
}

QCoro::Task<> toggleViewMode(QPointer<FFI> bundle, bool chosen) {
    const auto now = co_await toggleAndRead(bundle, QStringLiteral("view-only"), chosen);
    if (!bundle || !now) co_return;
    bundle->ffiModel().setViewOnly(bundle->id(), *now);
    // The cursor option is read again after the switch, so the model follows the core. If the core
    // holds no value, the model keeps the one it has.
    const auto cursor = co_await core(*bundle).sessionGetToggleOption(bundle->sessionId(), QStringLiteral("show-my-cursor"));
    if (bundle && cursor) bundle->ffiModel().setShowMyCursor(cursor->value_or(bundle->ffiModel().showMyCursor()));
}

QCoro::Task<> toggleShowMyCursor(QPointer<FFI> bundle, bool chosen) {
    const auto now = co_await toggleAndRead(bundle, QStringLiteral("show-my-cursor"), chosen);
    if (!bundle || !now) co_return;
    bundle->ffiModel().setShowMyCursor(*now);
    // Showing this side's cursor to the peer means watching, not controlling.
    if (!*now || bundle->ffiModel().viewOnly()) co_return;
    // The core flips the option, it does not set it. This is right only because the line above has
    // left when view-only was already on; otherwise the call would turn it off. Hiding the cursor
    // leaves view-only as it is.
    const auto viewing = co_await toggleAndRead(bundle, QStringLiteral("view-only"), true);
    if (bundle && viewing) bundle->ffiModel().setViewOnly(bundle->id(), *viewing);
}

QCoro::Task<> chooseMonitorEntry(QPointer<FFI> bundle, ToolbarServices *s, bool menuMode, QString value) {
    // The value is text made from a number by monitorList, either a display index counted from 0
    // or the value for all displays.
    if (bundle) chooseMonitor(*bundle, *s, value.toInt(), menuMode);
    co_return;
}

}  // namespace

QCoro::Task<MenuEntries> keyboardMenu(FFI &b, ToolbarServices &services) {
    if (!b.ffiModel().keyboard()) co_return MenuEntries{};
    QPointer<FFI> self(&b);
    const QUuid sid = b.sessionId();
    const bool viewOnly = b.ffiModel().viewOnly();
    // This is the only wait in the function. Once the guard below has passed, `b` stays valid to
    // the end, so the rest may use it directly. A mode that cannot be read is shown as "legacy".
    const QString mode = (co_await core(b).sessionGetKeyboardMode(sid)).value_or(std::nullopt).value_or(QStringLiteral("legacy"));
    if (!self) co_return MenuEntries{};
    const auto supported = [&b, sid](const QString &m) { return core(b).sessionIsKeyboardModeSupported(sid, m).value_or(false); };
    QStringList considered{QStringLiteral("legacy"), QStringLiteral("map"), QStringLiteral("translate")};
    if (b.context().state && b.context().state->getInputSource() == StateGlobal::kInputSourceUi) {
        // With this input source a single mode is offered: map if the peer supports it, else
        // legacy. If neither is supported the list keeps its three modes, and the support test
        // further down still removes those two.
        for (const QString &m : {QStringLiteral("map"), QStringLiteral("legacy")})
            if (supported(m)) {
                considered = {m};
                break;
            }
    }
    const PeerInfo &info = b.ffiModel().peerInfo();
    const bool wayland = info.platformAdditions.value("is_wayland", false) == true;
    MenuEntries out;
    const std::pair<const char *, const char *> labels[] = {{"legacy", "Legacy mode"}, {"map", "Map mode"}, {"translate", "Translate mode"}};
    for (const auto &[key, label] : labels) {
        const QString k = QString::fromLatin1(key);
        // A mode must be considered, supported by the session and, on a Wayland peer, be "map".
        // The label table fixes the order in the menu, whatever order `considered` has.
        if (!considered.contains(k) || !supported(k) || (wayland && k != QLatin1String("map"))) continue;
        QString text = tr(b, QString::fromLatin1(label));
        if (k == QLatin1String("translate")) text += QStringLiteral(" beta");
        out.push_back(radioEntry(text, k, mode, viewOnly ? std::function<QCoro::Task<>(QString)>{} : [self](QString value) { return setKeyboardMode(self, std::move(value)); }));
    }

    ToolbarServices *s = &services;
    const QString layoutPlatform = services.localPlatformForKbLayoutType(b);
    // An empty platform name means there is no keyboard type to choose, and the divider is then
    // left out with the entry.
    if (!layoutPlatform.isEmpty()) {
        out.push_back(dividerEntry());
        MenuEntry layout = buttonEntry(tr(b, QStringLiteral("Local keyboard type")) + QStringLiteral(": ") + services.kbLayoutType(b),
                                       viewOnly ? Action{} : onBundle(b, [s, layoutPlatform](FFI &x) { return showKbLayoutChooser(x, s, layoutPlatform); }));
        layout.icon = QStringLiteral("settings");
        out.push_back(layout);
    }

    const auto sources = supportedInputSources(b);
    // With one source or none there is nothing to choose, so the group is left out.
    if (sources.size() > 1) {
        out.push_back(dividerEntry());
        const QString current = b.context().state ? b.context().state->getInputSource() : QString();
        for (const auto &[value, label] : sources)
            out.push_back(radioEntry(tr(b, label), value, current, viewOnly ? std::function<QCoro::Task<>(QString)>{} : [self](QString chosen) { return chooseInputSource(self, std::move(chosen)); }));
    }

    out.push_back(dividerEntry());
    const bool keyboard = b.ffiModel().keyboard();
    // Unlike the other entries it keeps its action in view-only mode, since this is where the user
    // leaves that mode. It needs a peer of at least 1.2.0 and keyboard permission, which is read
    // again because it may have changed during the wait.
    out.push_back(checkboxEntry(tr(b, QStringLiteral("View Mode")), viewOnly,
                                keyboard && peerVersionAtLeast(b, QStringLiteral("1.2.0")) ? Toggle([self](bool chosen) { return toggleViewMode(self, chosen); })
                                                                                                           : Toggle{}));
    const QString &platform = info.platform;
    if (platform == QLatin1String("Windows") || platform == QLatin1String("Mac OS") || platform == QLatin1String("Linux")) {
        MenuEntry cursor = checkboxEntry(tr(b, QStringLiteral("Show my cursor")), b.ffiModel().showMyCursor(), [self](bool chosen) { return toggleShowMyCursor(self, chosen); });
        cursor.indent = kIndentedEntry;
        out.push_back(cursor);
    }
    out.push_back(dividerEntry());
    const MenuEntries toggles = toolbarKeyboardToggles(b);
    out += toggles;
    // The divider belongs to the toggles. Without this test an empty group would leave two
    // dividers in a row.
    if (!toggles.isEmpty()) out.push_back(dividerEntry());
    MenuEntry speed = buttonEntry(tr(b, QStringLiteral("Trackpad speed")), viewOnly ? Action{} : onBundle(b, [s](FFI &x) { return s->trackpadSpeedDialog(x); }));
    speed.indent = kIndentedEntry;
    out.push_back(speed);

    if (b.ffiModel().isPeerAndroid() && peerVersionAtLeast(b, kMinAndroidKeysVersion)) {
        out.push_back(dividerEntry());
        const std::pair<const char *, QCoro::Task<> (InputModel::*)()> keys[] = {
            {"Back", &InputModel::onMobileBack},         {"Home", &InputModel::onMobileHome},
            {"Apps", &InputModel::onMobileApps},         {"Volume up", &InputModel::onMobileVolumeUp},
            {"Volume down", &InputModel::onMobileVolumeDown}, {"Power", &InputModel::onMobilePower},
        };
        // Each action copies its member pointer, so it does not refer to the local table, which is
        // gone when the entry is pressed.
        for (const auto &[label, press] : keys)
            out.push_back(buttonEntry(tr(b, QString::fromLatin1(label)), onBundle(b, [press](FFI &x) { return (x.inputModel().*press)(); })));
    }
    co_return out;
}

MenuEntries monitorList(FFI &b, ToolbarServices &services, bool menuMode) {
    const PeerInfo &info = b.ffiModel().peerInfo();
    // Values count from 0 and labels from 1: the first display has the value "0" and the label
    // "1". `current` is made the same way, so the comparison with the values is between equal
    // forms.
    const QString current = QString::number(currentDisplay(b));
    QPointer<FFI> self(&b);
    ToolbarServices *s = &services;
    const auto choose = [self, s, menuMode](QString value) { return chooseMonitorEntry(self, s, menuMode, std::move(value)); };
    MenuEntries out;
    for (int i = 0; i < info.displays.size(); ++i) {
        MenuEntry entry = radioEntry(QString::number(i + 1), QString::number(i), current, choose, menuMode);
        if (menuMode) entry.tooltip = QLatin1Char('#') + QString::number(i + 1) + QStringLiteral(" monitor");
        out.push_back(entry);
    }
    // The entry for all displays needs a session that can show several at once and more than one
    // display to show.
    if (info.isSupportMultiUiSession && info.displays.size() > 1) {
        MenuEntry all = radioEntry(menuMode ? tr(b, QStringLiteral("all monitors")) : QString(), QString::number(PeerInfo::kAllDisplays),
                                   current, choose, menuMode);
        if (menuMode) all.tooltip = tr(b, QStringLiteral("all monitors"));
        out.push_back(all);
    }
    return out;
}

MenuEntries monitorMenu(FFI &b, ToolbarServices &services) {
    MenuEntries out = monitorList(b, services, true);
    // Without support for several displays at once, separate windows make no sense, so the divider
    // and that entry are left out.
    if (!b.ffiModel().peerInfo().isSupportMultiUiSession) return out;
    out.push_back(dividerEntry());
    out.push_back(individualWindowsEntry(b));
    return out;
}

bool showMonitorsToolbar(FFI &b) {
    return core(b).mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")).value_or(QString()) == QLatin1String("Y");
}

std::optional<MonitorMap> monitorMap(const QList<PeerDisplay> &displays, std::optional<QRect> bounds, int current) {
    if (!bounds) return std::nullopt;
    // Fitted from both sides: an arrangement far wider than high (a display 1 px high)
    // would otherwise make every peer pixel many map pixels, and the button as wide.
    const double margin = MonitorMap::kHeight * (1 - MonitorMap::kFill) / 2;
    // At least 1, so that bounds of no size cannot cause a division by zero in the scale.
    const double boundsWidth = std::max(1, bounds->width());
    const double boundsHeight = std::max(1, bounds->height());
    const double s = std::min(MonitorMap::kHeight * MonitorMap::kFill / boundsHeight, (MonitorMap::kMaxWidth - 2 * margin) / boundsWidth);
    // The area is at least one smallest box wide and high. The clamps of each box rely on this:
    // std::clamp needs its lower limit to be no greater than its upper one.
    const QRectF inner(margin, 0, std::max(boundsWidth * s, MonitorMap::kMinBox), std::max(boundsHeight * s, MonitorMap::kMinBox));
    const QRectF area = inner.translated(0, (MonitorMap::kHeight - inner.height()) / 2);
    // A box keeps its place in the arrangement but never leaves the map: a display of no
    // size, a negative one or one far off its neighbours still shows as the smallest box.
    const auto place = [](double at, double size, double from, double to) {
        // Example: in the range 0 to 100 a box of 10 wanted at 95 goes to 90. A box larger than
        // the range starts at `from`; the inner max keeps the limits in order for that case. A
        // position that is not finite also gives `from`.
        return std::isfinite(at) ? std::clamp(at, from, std::max(from, to - size)) : from;
    };
    MonitorMap map;
    map.size = QSizeF(inner.width() + 2 * margin, MonitorMap::kHeight);
    for (int i = 0; i < displays.size(); ++i) {
        const PeerDisplay &d = displays[i];
        const double scale = d.effectiveScale();
        // The display's pixels are divided by its own scale and cut to whole units before the
        // map's scale is applied: 3840 at scale 2 counts as 1920, and 1366 at 1.25 gives 1092.8,
        // cut to 1092. The result is kept between the smallest box and the whole area.
        const double w = std::clamp(std::trunc(d.width / scale) * s, MonitorMap::kMinBox, inner.width());
        const double h = std::clamp(std::trunc(d.height / scale) * s, MonitorMap::kMinBox, inner.height());
        // Positions are taken relative to the bounds' corner, so an arrangement that starts at a
        // negative coordinate still begins at the area's edge.
        const double x = place((d.x - bounds->left()) * s + area.left(), w, area.left(), area.right());
        const double y = place((d.y - bounds->top()) * s + area.top(), h, area.top(), area.bottom());
        map.boxes.push_back(MonitorMapBox{.rect = QRectF(x, y, w, h),
                                          .number = i + 1,
                                          .current = i == current,
                                          .fontSize = std::min(w, h) * MonitorMap::kFontShare});
    }
    return map;
}

void chooseMonitor(FFI &b, ToolbarServices &services, int index, bool menuMode) {
    // Choosing the display already shown does nothing, so no window or tab is opened for it.
    if (index == currentDisplay(b)) return;
    // Separate windows need both the peer's support and the session's option set to "Y". If the
    // option cannot be read, the display opens in the same tab.
    const bool individual = b.ffiModel().peerInfo().isSupportMultiUiSession &&
                            core(b).sessionGetDisplaysAsIndividualWindows(b.sessionId()).value_or(std::nullopt).value_or(QString()) ==
                                QLatin1String("Y");
    if (individual) services.openMonitorInNewTabOrWindow(b, index);
    else services.openMonitorInTheSameTab(b, index, menuMode);
}

void switchToNextMonitor(FFI &b, ToolbarServices &services) {
    const int count = b.ffiModel().peerInfo().displays.size();
    if (count <= 1) return;
    const int current = currentDisplay(b);
    // Wraps around: with 3 displays, 2 is followed by 0. From all displays it goes to the first.
    // The second remainder keeps a negative current value in range: -3 with 3 displays gives -2,
    // then 1.
    const int next = current == PeerInfo::kAllDisplays ? 0 : ((current + 1) % count + count) % count;
    chooseMonitor(b, services, next, false);
}

QString currentMonitorLabel(FFI &b) {
    const int current = currentDisplay(b);
    // Counts from 1 like the menu's labels, so index 0 reads "1"; a sign stands for all displays,
    // which have no number.
    return current == PeerInfo::kAllDisplays ? QStringLiteral("∗") : QString::number(current + 1);
}

/*
 * Remembers where windows were and puts them back. A save asks the host for the window's state,
 * keeps the record in m_saved and writes it as JSON, at once or after a delay, under the option
 * key of the window's kind; remote desktop and camera windows also write it for each peer they
 * show. A restore reads the peer's record or the kind's, corrects it against size limits and
 * screens, and applies it through the host. Host calls are awaited, and a shared flag that the
 * destructor clears lets a resumed coroutine see that the object has gone.
 */
#include "app/common/window_positions.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QPointF>
#include <QSizeF>
#include <QStringList>
#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcPositions, "app.windows")

using Json = nlohmann::ordered_json;

const QString kGone = QStringLiteral("the window closed meanwhile");

constexpr const char *kNoWindowId = "Error: windowId cannot be null when saving positions for sub window";

bool isSessionKind(WindowType type) { return type != WindowType::Main; }
bool keepsPeerPositions(WindowType type) { return type == WindowType::RemoteDesktop || type == WindowType::ViewCamera; }

QString shown(const std::optional<double> &value) { return value ? QString::number(*value) : QStringLiteral("null"); }
QString shown(const std::optional<bool> &value) {
    return value ? QString::fromLatin1(*value ? "true" : "false") : QStringLiteral("null");
}

// Tests that both are present, not their values: an offset of 0 counts as set.
bool bothSet(const std::optional<double> &a, const std::optional<double> &b) { return a && b; }

// An absent or null member is simply unset. One of the wrong type, such as "width": "800", also
// sets ok to false. Nothing here sets ok back to true, so one flag can gather the outcome of
// several calls. Whole numbers are accepted and become doubles.
template <class T>
std::optional<T> member(const Json &record, const char *key, bool &ok) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) return it->get<bool>();
    } else if (it->is_number()) {
        return it->get<double>();
    }
    ok = false;
    return std::nullopt;
}

}  // namespace

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString &text) {
    // Empty text means nothing was saved, which is normal and is not logged as a failure.
    if (text.isEmpty()) return std::nullopt;
    const auto fail = [&](const QString &error) -> std::optional<LastWindowPosition> {
        qCDebug(lcPositions).noquote() << QStringLiteral("Failed to load LastWindowPosition \"%1\" %2").arg(text, error);
        return std::nullopt;
    };
    const Json record = parseBoundedJsonOrDiscarded<Json>(text.toStdString());
    if (record.is_discarded()) return fail(QStringLiteral("not JSON"));
    if (!record.is_object()) return fail(QStringLiteral("not a JSON object"));
    bool ok = true;
    // The values go in by position, so their order must stay that of the fields: width, height,
    // the two offsets, then the two flags.
    LastWindowPosition pos{member<double>(record, "width", ok),       member<double>(record, "height", ok),
                           member<double>(record, "offsetWidth", ok), member<double>(record, "offsetHeight", ok),
                           member<bool>(record, "isMaximized", ok),   member<bool>(record, "isFullscreen", ok)};
    // One member of the wrong type rejects the whole record, while an absent one only leaves its
    // own field unset.
    if (!ok) return fail(QStringLiteral("a member has the wrong type"));
    return pos;
}

// Writes all six keys, with null for an unset value, which loadFromString reads back as unset.
Json LastWindowPosition::toJson() const {
    const auto number = [](const std::optional<double> &v) { return v ? Json(*v) : Json(nullptr); };
    const auto flag = [](const std::optional<bool> &v) { return v ? Json(*v) : Json(nullptr); };
    Json record = Json::object();
    record["width"] = number(width);
    record["height"] = number(height);
    record["offsetWidth"] = number(offsetWidth);
    record["offsetHeight"] = number(offsetHeight);
    record["isMaximized"] = flag(isMaximized);
    record["isFullscreen"] = flag(isFullscreen);
    return record;
}

QString LastWindowPosition::toString() const { return QString::fromStdString(toJson().dump()); }

QString windowFramePrefix(WindowCore &core) {
    // A failed query counts as no. Incoming-only is asked first and wins if both answers are yes.
    if (core.isIncomingOnly().value_or(false)) return QStringLiteral("wm_incoming_");
    if (core.isOutgoingOnly().value_or(false)) return QStringLiteral("wm_outgoing_");
    return QStringLiteral("wm_");
}

// Saving and restoring must both build their key here, for local and peer options alike; a changed
// prefix or type name leaves earlier records unread.
QString windowFrameKey(WindowCore &core, WindowType type) { return windowFramePrefix(core) + windowTypeName(type); }

WindowPositions::WindowPositions(WindowHost &host, WindowCore &core, UiTimers &timers, WindowState state)
    : m_host(host), m_core(core), m_timers(timers), m_state(std::move(state)) {}

// Suspended coroutines hold their own shared pointer to the flag, so they can still read it after
// this object is gone.
WindowPositions::~WindowPositions() { *m_alive = false; }

// Success does not mean that something was written: a session window without an id, an unreadable
// frame and an unchanged record all return success. Errors come only from a failed is_maximized
// call or from this object going away during a wait.
QCoro::Task<HostResult<void>> WindowPositions::saveWindowPosition(WindowType type, std::optional<qint64> windowId,
                                                                  bool flush) {
    if (isSessionKind(type) && !windowId) {
        qCDebug(lcPositions) << kNoWindowId;
        co_return HostResult<void>();
    }
    // The main window goes by id 0, both towards the host and in the keys of m_saved.
    const qint64 id = windowId.value_or(0);
    const std::shared_ptr<bool> alive = m_alive;
    const bool fullscreen = m_state.isFullscreen && m_state.isFullscreen();
    bool maximized = false;
    // An incoming-only main window is not asked and is recorded as not maximized.
    if (isSessionKind(type) || !m_core.isIncomingOnly().value_or(false)) {
        HostResult<bool> asked = co_await windowAsk(&m_host, id, QStringLiteral("is_maximized"));
        // This check comes before any use of a member, since the object may have been destroyed
        // during the wait.
        if (!*alive) co_return std::unexpected(kGone);
        if (!asked) co_return std::unexpected(asked.error());
        maximized = *asked;
    }

    LastWindowPosition record;
    if (fullscreen || maximized) {
        // The frame of a maximized or fullscreen window is not the one to reopen with.
        const QString key = windowFrameKey(m_core, type);
        if (const auto stored = LastWindowPosition::loadFromString(m_core.getLocalUiOption(key).value_or(QString()))) {
            // Offsets and sizes are taken over only as pairs: a stored width of 800 with no height
            // leaves both unset. With no stored record, only the two flags are saved.
            if (bothSet(stored->offsetWidth, stored->offsetHeight)) {
                record.offsetWidth = stored->offsetWidth;
                record.offsetHeight = stored->offsetHeight;
            }
            if (bothSet(stored->width, stored->height)) {
                record.width = stored->width;
                record.height = stored->height;
            }
        }
    } else {
        HostResult<QRectF> frame = co_await windowFrame(&m_host, id);
        if (!*alive) co_return std::unexpected(kGone);
        if (!frame) {
            qCDebug(lcPositions).noquote() << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(id);
            // An unreadable frame is no error for the caller, and the record saved earlier stays
            // as it was.
            co_return HostResult<void>();
        }
        record.width = frame->width();
        record.height = frame->height();
        record.offsetWidth = frame->x();
        record.offsetHeight = frame->y();
    }
    record.isMaximized = maximized;
    record.isFullscreen = fullscreen;

    const Key key{type, id};
    auto [it, isNew] = m_saved.try_emplace(key);
    Saved &saved = it->second;
    const bool pending = saved.pending && saved.pending->isActive();
    // A new entry counts as changed even if the record equals the default one that try_emplace has
    // just made.
    const bool changed = isNew || saved.record != record;
    // An unchanged record may still be waiting for its timer. With flush it is then written now;
    // without flush the running timer is left alone.
    if (!changed && !pending) co_return HostResult<void>();
    saved.record = record;
    if (flush) {
        // Stopped first, or the timer would write the same record a second time.
        if (saved.pending) saved.pending->stop();
        co_await write(type, windowId);
    } else if (changed) {
        if (!saved.pending) saved.pending = m_timers.make();
        // Each change starts the window's one timer anew, so a drag does not write at every step.
        // The callback carries only the type and id; write looks the record up when it runs and so
        // stores the latest one.
        saved.pending->start(kSaveDebounceMs, false, [this, type, windowId] { write(type, windowId); });
    }
    co_return HostResult<void>();
}

QCoro::Task<> WindowPositions::flushPendingPositions() {
    // The keys are collected first because a save may change m_saved while a write is awaited, and
    // no iterator into it should be held across that wait.
    std::vector<Key> due;
    for (auto &[key, saved] : m_saved)
        if (saved.pending && saved.pending->isActive()) {
            saved.pending->stop();
            due.push_back(key);
        }
    const std::shared_ptr<bool> alive = m_alive;
    for (const auto &[type, id] : due) {
        std::optional<qint64> windowId;
        // Turns the main window's id 0 back into no id; write maps it to 0 again for its lookup.
        if (type != WindowType::Main) windowId = id;
        co_await write(type, windowId);
        if (!*alive) co_return;
    }
}

QCoro::Task<> WindowPositions::write(WindowType type, std::optional<qint64> windowId) {
    const auto it = m_saved.find(Key{type, windowId.value_or(0)});
    if (it == m_saved.end()) co_return;
    // A copy, because the entry can take a newer record during the waits below.
    const LastWindowPosition record = it->second.record;
    qCDebug(lcPositions).noquote() << QStringLiteral("Saving frame: %1: %2/%3, offset:%4/%5, isMaximized:%6, isFullscreen:%7")
                                          .arg(windowId ? QString::number(*windowId) : QStringLiteral("null"))
                                          .arg(shown(record.width), shown(record.height), shown(record.offsetWidth),
                                               shown(record.offsetHeight), shown(record.isMaximized),
                                               shown(record.isFullscreen));
    const std::shared_ptr<bool> alive = m_alive;
    co_await m_core.setLocalUiOption(windowFrameKey(m_core, type), record.toString());
    if (!*alive) co_return;
    // The kind's record is stored first, then the copies for the peers; a window without an id has
    // no peer list to ask for.
    if (keepsPeerPositions(type) && windowId) co_await saveForPeers(type, *windowId, record);
}

QCoro::Task<> WindowPositions::saveForPeers(WindowType type, qint64 windowId, LastWindowPosition record) {
    const std::shared_ptr<bool> alive = m_alive;
    HostResult<HostJson> reply = co_await m_host.invokeMethod(windowId, QStringLiteral("get_remote_list"), nullptr);
    // The reply is expected to be one string of peer ids separated by commas; on anything else no
    // peer record is written.
    if (!*alive || !reply || !reply->value.is_string()) co_return;
    const QString key = windowFrameKey(m_core, type);
    // An unset flag counts as false here.
    const bool normal = !record.isMaximized.value_or(false) && !record.isFullscreen.value_or(false);
    const QStringList peers = QString::fromStdString(reply->value.get<std::string>()).split(u',', Qt::SkipEmptyParts);
    for (const QString &peerId : peers) {
        LastWindowPosition peerPos = record;
        if (!normal) {
            // Keep the peer's own normal frame; only the flags follow this window.
            const auto stored = LastWindowPosition::loadFromString(m_core.mainGetPeerUiOptionSync(peerId, key).value_or(QString()));
            if (stored) {
                // Field by field, not in pairs as in saveWindowPosition. If the window is
                // maximized and the peer has a stored 800 by 600, that size stays and isMaximized
                // becomes true; a field the peer lacks comes from the window's record.
                peerPos.width = stored->width ? stored->width : record.width;
                peerPos.height = stored->height ? stored->height : record.height;
                peerPos.offsetWidth = stored->offsetWidth ? stored->offsetWidth : record.offsetWidth;
                peerPos.offsetHeight = stored->offsetHeight ? stored->offsetHeight : record.offsetHeight;
            }
        }
        const auto written = m_core.mainSetPeerUiOptionSync(peerId, key, peerPos.toString());
        // A failure for one peer is logged and the loop goes on with the next.
        if (!written) qCWarning(lcPositions).noquote() << "Failed to save the window position of peer" << peerId << written.error();
    }
}

// Gives the stored offset back unchanged if enough of the window would be visible there, otherwise
// nothing, which makes the callers centre the window.
std::optional<QPointF> WindowPositions::fittingOffset(const LastWindowPosition &record, double width) const {
    if (!record.offsetWidth || !record.offsetHeight) return std::nullopt;
    const QList<ScreenInfo> screens = m_state.screens ? m_state.screens() : QList<ScreenInfo>();
    double left = 0, top = 0, right = kNoScreenExtent, bottom = kNoScreenExtent;
    if (!screens.isEmpty()) {
        // Starts from a real screen and not from zeros, so that screens lying wholly to one side
        // of the origin give the right bounds. The loop then widens them to the box around all
        // screens.
        const QRectF first = screens.first().visibleFrame;
        left = first.left(), top = first.top(), right = first.right(), bottom = first.bottom();
        for (const ScreenInfo &s : screens) {
            left = std::min(left, s.visibleFrame.left());
            top = std::min(top, s.visibleFrame.top());
            right = std::max(right, s.visibleFrame.right());
            bottom = std::max(bottom, s.visibleFrame.bottom());
        }
    }
    const double x = *record.offsetWidth, y = *record.offsetHeight;
    // Sideways, at least kScreenMargin of the window must stay inside the bounds: between 0 and
    // 1920 with a width of 800, x may run from kScreenMargin - 800 to 1920 - kScreenMargin.
    // Upwards there is no such allowance, since the title bar is at the top.
    if (x + kScreenMargin > right || y + kScreenMargin > bottom || left > x + width - kScreenMargin || y < top)
        return std::nullopt;
    return QPointF(x, y);
}

QCoro::Task<> WindowPositions::restoreWindowPosition(WindowType type, std::optional<qint64> windowId,
                                                     std::optional<QString> peerId, std::optional<int> display) {
    // Any non-empty value switches restoring off; a failed read counts as empty.
    if (!m_core.restoreDisabledEnv().value_or(QString()).isEmpty()) co_return;
    if (isSessionKind(type) && !windowId) {
        qCDebug(lcPositions) << kNoWindowId;
        co_return;
    }
    const QString key = windowFrameKey(m_core, type);
    std::optional<LastWindowPosition> record;
    bool fromPeer = false;
    // The peer's own record wins. If it is empty or cannot be read, the kind's record is used and
    // fromPeer stays false.
    if (keepsPeerPositions(type) && windowId && peerId) {
        const QString text = m_core.mainGetPeerUiOptionSync(*peerId, key).value_or(QString());
        if (!text.isEmpty()) {
            record = LastWindowPosition::loadFromString(text);
            fromPeer = record.has_value();
        }
    }
    if (!record) record = LastWindowPosition::loadFromString(m_core.getLocalUiOption(key).value_or(QString()));
    if (!record) {
        qCDebug(lcPositions) << "No window position saved, trying to center the window.";
        co_return;
    }
    if (keepsPeerPositions(type)) {
        // Windows that share the kind's record open in a cascade, not on top of each other.
        double shift = 0;
        // Window 2 on display 1 moves by three times kNewWindowOffset with the shared record, but
        // by one with the peer's own, where only the display counts.
        if (!fromPeer && windowId) shift += *windowId * kNewWindowOffset;
        if (display) shift += *display * kNewWindowOffset;
        if (record->offsetWidth) *record->offsetWidth += shift;
        if (record->offsetHeight) *record->offsetHeight += shift;
    }
    // A side outside the limits is replaced by its default, not clamped to the nearest limit. Each
    // side is judged alone, so a bad width does not discard a good height.
    const auto side = [](const std::optional<double> &v, double fallback) {
        return v && *v >= kMinSide && *v <= kMaxSide ? *v : fallback;
    };
    const QSizeF size(side(record->width, kDefaultWidth), side(record->height, kDefaultHeight));
    // Checked after the shift and with the corrected width, so a cascade that has run off the
    // screens ends in a centred window.
    const std::optional<QPointF> position = fittingOffset(*record, size.width());
    const bool maximized = record->isMaximized.value_or(false);
    const bool fullscreen = record->isFullscreen.value_or(false);
    qCDebug(lcPositions).noquote() << QStringLiteral("restore lpos: %1/%2, offset:%3/%4, isMaximized: %5, isFullscreen: %6")
                                          .arg(size.width())
                                          .arg(size.height())
                                          .arg(position ? QString::number(position->x()) : QStringLiteral("null"),
                                               position ? QString::number(position->y()) : QStringLiteral("null"),
                                               shown(record->isMaximized), shown(record->isFullscreen));

    if (isSessionKind(type)) {
        const qint64 id = *windowId;
        // Fullscreen wins over maximized, and the stored frame is not applied at all.
        if (fullscreen) {
            const bool thisWindow = thisWindowId() == id;
            later([this, id, thisWindow] {
                // Only the window's own process state can be switched directly; another window is
                // asked by a message to its id.
                if (thisWindow && m_state.setFullscreen) m_state.setFullscreen(true);
                else m_host.invokeMethod(id, QStringLiteral("set_fullscreen"), "true");
            });
            co_return;
        }
        // The normal frame is set before any maximizing, so the window has it to go back to.
        co_await applySessionFrame(id, position, size);
        if (maximized) later([this, id] { windowAct(&m_host, id, QStringLiteral("maximize")); });
        co_return;
    }

    const bool incomingOnly = m_core.isIncomingOnly().value_or(false);
    const bool outgoingOnly = m_core.isOutgoingOnly().value_or(false);
    const std::shared_ptr<bool> alive = m_alive;
    if (maximized) {
        co_await applyMainPosition(position);
        if (!*alive) co_return;
        // Incoming-only and outgoing-only main windows get their position back but are not
        // maximized.
        if (!incomingOnly && !outgoingOnly) co_await windowAct(&m_host, 0, QStringLiteral("maximize"));
        co_return;
    }
    // An incoming-only main window keeps its present size and is only moved.
    if (!incomingOnly) {
        const HostResult<QRectF> frame = co_await windowFrame(&m_host, 0);
        if (!*alive) co_return;
        // Size first, with the corner left in place, or at 0,0 if the frame cannot be read. The
        // position must follow, because applyMainPosition reads the current size back and keeps
        // it.
        const QRectF resized(frame ? frame->topLeft() : QPointF(), size);
        co_await windowSetFrame(&m_host, 0, resized);
        if (!*alive) co_return;
    }
    co_await applyMainPosition(position);
}

QCoro::Task<> WindowPositions::applySessionFrame(qint64 windowId, std::optional<QPointF> position, QSizeF size) {
    // The size is applied only together with a position; a window that is centred keeps the size
    // it has.
    if (!position) co_await windowAct(&m_host, windowId, QStringLiteral("center"));
    else co_await windowSetFrame(&m_host, windowId, QRectF(*position, size));
}

QCoro::Task<> WindowPositions::applyMainPosition(std::optional<QPointF> position) {
    if (!position) {
        co_await windowAct(&m_host, 0, QStringLiteral("center"));
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    // The host sets whole frames, so the present size is read to move the window without resizing
    // it. If that fails the window stays where it is.
    const HostResult<QRectF> frame = co_await windowFrame(&m_host, 0);
    if (!*alive || !frame) co_return;
    co_await windowSetFrame(&m_host, 0, QRectF(*position, frame->size()));
}

void WindowPositions::later(std::function<void()> action) {
    // Finished timers are cleared at the next call and not from their own callback, where a timer
    // would be destroying itself.
    std::erase_if(m_delayed, [](const std::unique_ptr<UiTimer> &t) { return !t->isActive(); });
    m_delayed.push_back(m_timers.make());
    m_delayed.back()->start(kDelayAfterRestoreMs, false, std::move(action));
}

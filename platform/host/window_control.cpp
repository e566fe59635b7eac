/*
 * Runs the named commands on the process's one top-level widget and reports what happens to that
 * widget through two callbacks. run() answers the commands that rest on the control's own state
 * itself and looks up the others in a table, whose entries either turn the argument into an action
 * or query the widget. window() finds the widget and attach() settles on it: the event filter
 * moves from the application to the widget, and the commands kept in m_waiting go through run()
 * again. From then on eventFilter() turns the widget's Qt events into event names, and shares
 * m_preventClose and m_closing with close().
 */
#include "platform/host/window_control.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWindow>
#include <QScreen>
#include <QWindowStateChangeEvent>

namespace host {

namespace {

using Action = std::function<void(QWidget &)>;
using Parsed = std::expected<Action, std::string>;

// The bare std::unexpected converts to Parsed as well as to Reply, so the parsers and run() build
// their errors the same way.
std::unexpected<std::string> badArgument(const char *command, const char *expected) {
    return std::unexpected(std::string(command) + ": the argument must be " + expected);
}

// The order of the tests matters: indexing a const Json by a key it lacks is undefined, so
// contains() has to come before the lookup.
bool hasBool(const Json &argument, const char *key) {
    return argument.is_object() && argument.contains(key) && argument[key].is_boolean();
}

// Wraps an action that takes no argument as a parse that succeeded; whatever argument came with
// such a command is ignored.
Parsed plain(Action action) { return action; }

// Changes one flag and keeps the others. A window that is minimized and maximized, with the
// minimized flag turned off, comes back maximized rather than at its normal size.
void setState(QWidget &w, Qt::WindowStates flag, bool on) {
    w.setWindowState(on ? (w.windowState() | flag) : (w.windowState() & ~flag));
}

// All four numbers are checked before an action exists, so a partly valid frame changes nothing.
// The order of the keys fixes the meaning of v: v[2] is the width and v[3] the height.
Parsed setFrame(const Json &a) {
    const char *keys[] = {"left", "top", "width", "height"};
    double v[4];
    for (int i = 0; i < 4; ++i) {
        if (!a.is_object() || !a.contains(keys[i]) || !a[keys[i]].is_number())
            return badArgument("set_frame", "{\"left\", \"top\", \"width\", \"height\"} of numbers");
        v[i] = a[keys[i]].get<double>();
    }
    // Tested before rounding, so a width of -0.4 is refused although it would round to 0.
    if (v[2] < 0 || v[3] < 0) return badArgument("set_frame", "a frame whose width and height are not negative");
    const QRect frame(qRound(v[0]), qRound(v[1]), qRound(v[2]), qRound(v[3]));
    // setGeometry() leaves out the title bar and borders, as does geometry() in frameOf(), so
    // set_frame and get_frame speak of the same rectangle.
    return [frame](QWidget &w) { w.setGeometry(frame); };
}

Parsed setTitle(const Json &a) {
    if (!a.is_object() || !a.contains("title") || !a["title"].is_string()) return badArgument("set_title", "{\"title\": text}");
    const QString title = QString::fromStdString(a["title"].get<std::string>());
    return [title](QWidget &w) { w.setWindowTitle(title); };
}

Parsed setAlwaysOnTop(const Json &a) {
    if (!hasBool(a, "on")) return badArgument("set_always_on_top", "{\"on\": bool}");
    const bool on = a["on"].get<bool>();
    return [on](QWidget &w) {
        // Has to be read before the flag changes, since afterwards the window is hidden in either
        // case. A window that was hidden before stays hidden.
        const bool visible = w.isVisible();
        w.setWindowFlag(Qt::WindowStaysOnTopHint, on);
        if (visible) w.show();  // changing a window flag hides the window
    };
}

Parsed setFullScreen(const Json &a) {
    if (!hasBool(a, "on")) return badArgument("set_full_screen", "{\"on\": bool}");
    const bool on = a["on"].get<bool>();
    return [on](QWidget &w) { setState(w, Qt::WindowFullScreen, on); };
}

// Moves the window without resizing it, within the area that panels and task bars leave free. For
// a 400 by 300 window and a free area of 1920 by 1040 at the origin, the left edge lands at 760
// and the top at 370. Without any screen it does nothing.
void center(QWidget &w) {
    QScreen *screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = w.geometry();
    frame.moveCenter(screen->availableGeometry().center());
    w.setGeometry(frame);
}

// The casts make the JSON numbers reals, so a left edge of 10 is written as 10.0.
Json frameOf(const QWidget &w) {
    const QRect g = w.geometry();
    return Json{{"left", double(g.x())}, {"top", double(g.y())}, {"width", double(g.width())}, {"height", double(g.height())}};
}

}  // namespace

// A command either changes the window (parsed first, so a bad argument fails at once
// even when the change has to wait for the window) or asks about it.
struct WindowControl::Command {
    const char *name;
    // Set for commands that change the window, while query is empty; entries that ask have it the
    // other way round. run() tests query first and calls change without a check, so an entry needs
    // one of the two.
    std::function<Parsed(const Json &)> change;
    std::function<Json(const QWidget &)> query;
    // The answer to a query while there is no widget. Null means there is no sensible answer and
    // the query fails: is_hidden says true, but get_title is an error.
    Json whenNoWindow;
};

const std::vector<WindowControl::Command> &WindowControl::commands() {
    static const std::vector<Command> table = {
        {"show", [](const Json &) {
             return plain([](QWidget &w) {
                 // show() alone keeps the window state, so a minimized window would stay minimized
                 // if the flag were not cleared first.
                 setState(w, Qt::WindowMinimized, false);
                 w.show();
             });
         }, {}, {}},
        {"hide", [](const Json &) { return plain([](QWidget &w) { w.hide(); }); }, {}, {}},
        {"focus", [](const Json &) {
             return plain([](QWidget &w) {
                 // Two separate effects: raise() puts the window on top of the stack,
                 // activateWindow() asks for the keyboard focus.
                 w.raise();
                 w.activateWindow();
             });
         }, {}, {}},
        {"center", [](const Json &) { return plain(center); }, {}, {}},
        {"maximize", [](const Json &) { return plain([](QWidget &w) { setState(w, Qt::WindowMaximized, true); }); }, {}, {}},
        {"unmaximize", [](const Json &) { return plain([](QWidget &w) { setState(w, Qt::WindowMaximized, false); }); }, {}, {}},
        {"minimize", [](const Json &) { return plain([](QWidget &w) { setState(w, Qt::WindowMinimized, true); }); }, {}, {}},
        {"restore", [](const Json &) { return plain([](QWidget &w) { setState(w, Qt::WindowMinimized, false); }); }, {}, {}},
        {"set_frame", setFrame, {}, {}},
        {"set_title", setTitle, {}, {}},
        {"show_title_bar", [](const Json &) {
             return plain([](QWidget &w) {
                 // Leaves a window that has its title bar alone, which spares it being hidden and
                 // shown again.
                 if (!w.windowFlags().testFlag(Qt::FramelessWindowHint)) return;
                 const bool visible = w.isVisible();
                 w.setWindowFlag(Qt::FramelessWindowHint, false);
                 if (visible) w.show();  // changing a window flag hides the window
             });
         }, {}, {}},
        {"set_always_on_top", setAlwaysOnTop, {}, {}},
        {"set_full_screen", setFullScreen, {}, {}},
        {"get_frame", {}, frameOf, {}},
        {"get_title", {}, [](const QWidget &w) { return Json(w.windowTitle().toStdString()); }, {}},
        {"is_hidden", {}, [](const QWidget &w) { return Json(!w.isVisible()); }, true},
        {"is_maximized", {}, [](const QWidget &w) { return Json(w.isMaximized()); }, false},
        {"is_minimized", {}, [](const QWidget &w) { return Json(w.isMinimized()); }, false},
        {"is_full_screen", {}, [](const QWidget &w) { return Json(w.isFullScreen()); }, false},
    };
    return table;
}

// The QApplication has to exist by now, because the filter is installed on it. Both handlers are
// called without a test for empty, so both must be set.
WindowControl::WindowControl(EventHandler onEvent, CloseHandler onClose, QObject *parent)
    : QObject(parent), m_onEvent(std::move(onEvent)), m_onClose(std::move(onClose)) {
    // Until App shows its window, watch every object for the first Show of a top-level.
    qApp->installEventFilter(this);
}

WindowControl::~WindowControl() {
    // m_window is a QPointer and turns null if the widget dies first; qApp is null once the
    // application is gone. Either may go before this object.
    if (m_window) m_window->removeEventFilter(this);
    if (qApp) qApp->removeEventFilter(this);
}

// The commands before the loop need no table entry. Of these, close and the two about preventing
// it work without a widget and are not put in m_waiting.
Reply WindowControl::run(const std::string &command, const Json &argument) {
    if (command == "close") return close();
    if (command == "set_prevent_close") {
        if (!hasBool(argument, "prevent")) return badArgument("set_prevent_close", "{\"prevent\": bool}");
        m_preventClose = argument["prevent"].get<bool>();
        return Json();
    }
    if (command == "is_prevent_close") return Json(m_preventClose);
    if (command == "send_mouse") return sendMouse(argument);
    for (const Command &c : commands()) {
        if (command != c.name) continue;
        // This call may find the widget for the first time, and attach() then applies the waiting
        // commands before it returns. Older commands therefore take effect before this one.
        QWidget *w = window();
        if (c.query) {
            if (w) return c.query(*w);
            if (c.whenNoWindow.is_null()) return std::unexpected(command + ": the window has no view yet");
            return c.whenNoWindow;
        }
        Parsed action = c.change(argument);
        if (!action) return std::unexpected(action.error());
        // Without a widget the command is kept with its argument, not with the parsed action, and
        // attach() has run() parse it again. The caller gets its null reply now, before the change
        // is made.
        if (w) (*action)(*w);
        else m_waiting.emplace_back(command, argument);
        return Json();
    }
    return std::unexpected("unknown window command \"" + command + "\"");
}

Reply WindowControl::sendMouse(const Json &argument) {
    const auto number = [&](const char *key) { return argument.is_object() && argument.contains(key) && argument[key].is_number(); };
    const std::string type = argument.is_object() ? argument.value("type", "") : "";
    const bool press = type == "press";
    const bool release = type == "release";
    if (!(press || release || type == "move") || !number("x") || !number("y"))
        return badArgument("send_mouse", "{\"type\": \"press\", \"move\" or \"release\", \"x\", \"y\": numbers}");
    QWidget *w = window();
    QWindow *handle = w ? w->windowHandle() : nullptr;
    // A widget has no window handle until its native window is created. Unlike the table's
    // changes, a mouse event is not kept for later but fails.
    if (!handle) return std::unexpected(std::string("send_mouse: the window is not shown"));
    const QPointF local(argument["x"].get<double>(), argument["y"].get<double>());
    // For a window whose content starts at (100, 50), the local point (10, 20) becomes the global
    // point (110, 70).
    const QPointF global = local + QPointF(handle->geometry().topLeft());
    const Qt::MouseButton button = press || release ? Qt::LeftButton : Qt::NoButton;
    // Updated before the event is built, because Qt's buttons() includes the button on its press
    // and no longer on its release. Press, move, release thus carry left, left, none, while
    // button() is none for the move.
    if (press) m_heldButtons |= Qt::LeftButton;
    if (release) m_heldButtons &= ~Qt::LeftButton;
    const QEvent::Type kind = press ? QEvent::MouseButtonPress : release ? QEvent::MouseButtonRelease : QEvent::MouseMove;
    // To the window as the platform's event: the window picks the widget under the point,
    // or the one that took the press, and tells widgets the pointer entered and left.
    QMouseEvent event(kind, local, local, global, button, m_heldButtons, Qt::NoModifier);
    // sendEvent() returns only after delivery, so the event can live on the stack and the widgets
    // have seen it before the reply.
    QCoreApplication::sendEvent(handle, &event);
    return Json();
}

// Returns the widget already chosen, or looks for one; the result may be null. A visible candidate
// wins at once, a hidden one only if it is alone. With two hidden candidates it gives null until
// one is shown.
QWidget *WindowControl::window() {
    if (m_window) return m_window;
    QWidget *only = nullptr;
    int candidates = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!isCandidate(w)) continue;
        if (w->isVisible()) {
            attach(w);
            return w;
        }
        only = w;
        ++candidates;
    }
    // Several hidden candidates: wait until App shows the one it means.
    if (candidates == 1) attach(only);
    return m_window;
}

// Takes null, which is what eventFilter() passes when the watched object is no widget. The type
// test excludes dialogs, tool windows and popups.
bool WindowControl::isCandidate(const QWidget *widget) const {
    return widget && widget->isWindow() && widget->windowType() == Qt::Window && !widget->parentWidget();
}

void WindowControl::attach(QWidget *widget) {
    // Set before the replay below, so window() returns at once inside run() instead of attaching a
    // second time.
    m_window = widget;
    qApp->removeEventFilter(this);
    widget->installEventFilter(this);
    // When the widget is destroyed, the search starts over with the application-wide filter, and
    // the next candidate shown is attached.
    connect(widget, &QObject::destroyed, this, [this] {
        if (qApp) qApp->installEventFilter(this);
    });
    // The list is emptied before the replay, so a later attach() cannot apply the same commands
    // again and run() cannot alter the list being walked.
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto &[command, argument] : waiting) run(command, argument);
}

Reply WindowControl::close() {
    if (m_preventClose) {
        m_onEvent("close");
        return Json();
    }
    if (m_closing) return Json();
    // Set before w->close(), whose Close event comes back through eventFilter(); the flag is what
    // keeps m_onClose from running twice.
    m_closing = true;
    m_onClose();
    if (QWidget *w = window()) w->close();
    return Json();
}

// Returning true stops an event; here only a prevented close is stopped, and all else goes on to
// the widget.
bool WindowControl::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_window) {
        if (event->type() == QEvent::Show && !m_window) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (isCandidate(widget)) attach(widget);
        }
        return false;
    }
    switch (event->type()) {
    case QEvent::Close:
        if (m_closing) return false;
        if (m_preventClose) {
            // QWidget::close() looks at whether the event was accepted, so ignoring it keeps the
            // window open. Returning true keeps the widget's own handler from accepting it after
            // all.
            event->ignore();
            m_onEvent("close");
            return true;
        }
        m_closing = true;
        m_onClose();  // before the window is hidden, so its last picture can still be taken
        return false;
    case QEvent::WindowStateChange: {
        // The event carries the old state, while the widget already reports the new one.
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        const Qt::WindowStates now = m_window->windowState();
        const struct {
            Qt::WindowState flag;
            const char *on;
            const char *off;
        } changes[] = {
            {Qt::WindowMinimized, "minimize", "restore"},
            {Qt::WindowMaximized, "maximize", "unmaximize"},
            {Qt::WindowFullScreen, "enter-full-screen", "leave-full-screen"},
        };
        // Each flag is compared by itself, so one change of state can give several events or none.
        // From maximized to minimized and maximized gives only "minimize"; from maximized to full
        // screen alone gives "unmaximize", then "enter-full-screen".
        for (const auto &change : changes)
            if (before.testFlag(change.flag) != now.testFlag(change.flag))
                m_onEvent(now.testFlag(change.flag) ? change.on : change.off);
        return false;
    }
    case QEvent::WindowActivate: m_onEvent("focus"); return false;
    case QEvent::WindowDeactivate: m_onEvent("blur"); return false;
    case QEvent::Move: m_onEvent("move"); return false;
    case QEvent::Resize: m_onEvent("resize"); return false;
    default: return false;
    }
}

}  // namespace host

// Window control of one window process: the commands that act on the process's own Qt
// top-level window, and the events of that window. One per process, on its Qt thread.
//
// The window is App's top-level QWidget of type Qt::Window: the one App shows first, or,
// before App shows any, the only one it has made. Commands that change the window and
// arrive before App has made it are kept and applied, in order, once it exists.
//
// command              argument                               result
// "show" "hide" "focus" "center" "maximize" "unmaximize" "minimize" "restore"
//                      null                                   null
// "close"              null                                   null; ends the window's process, or,
//                                                             while closing is prevented, hands
//                                                             App a "close" event instead
// "set_prevent_close"  {"prevent": bool}                      null
// "set_frame"          {"left","top","width","height"} reals  null
// "get_frame"          null                                   {"left","top","width","height"}
// "set_title"          {"title": text}                        null
// "get_title"          null                                   text
// "set_always_on_top"  {"on": bool}                           null
// "set_full_screen"    {"on": bool}                           null
// "is_hidden" "is_maximized" "is_minimized" "is_full_screen" "is_prevent_close"
//                      null                                   bool
// "send_mouse"         {"type": "press"|"move"|"release",        null; the left button's press, a
//                       "x", "y": reals}                       move (with the button while held)
//                                                             or release at that point of the
//                                                             window, delivered at once as the
//                                                             platform delivers a real mouse's:
//                                                             the test host's stand-in for a user
// ("sub_window_ids" is answered by the root, see window_router.h.)
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/window_message.h"

namespace host {

class WindowControl : public QObject {
public:
    using EventHandler = std::function<void(const std::string &event)>;
    using CloseHandler = std::function<void()>;

    // `onEvent` gets the window's events; `onClose` runs when the window closes for good
    // (before it is hidden), and the process is then to end.
    WindowControl(EventHandler onEvent, CloseHandler onClose, QObject *parent = nullptr);
    ~WindowControl() override;

    Reply run(const std::string &command, const Json &argument);
    QWidget *window();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Command;
    static const std::vector<Command> &commands();

    void attach(QWidget *widget);
    bool isCandidate(const QWidget *widget) const;
    Reply close();
    Reply sendMouse(const Json &argument);

    EventHandler m_onEvent;
    CloseHandler m_onClose;
    QPointer<QWidget> m_window;
    std::vector<std::pair<std::string, Json>> m_waiting;  // commands that came before the window
    bool m_preventClose = false;
    Qt::MouseButtons m_heldButtons;  // by send_mouse
    bool m_closing = false;
};

}  // namespace host

// The host's own named channels and its device information. The stand-in has no window
// frames of its own to colour, so "setWindowTheme" only checks its argument.
//
// "org.harbinet.harbinet/host":
//   "setWindowTheme"  {"themeName": "light" | "dark"}  -> null
//   "bumpMouse"       {"dx": integer, "dy": integer}   -> whether the pointer moved by that much
//   "terminate"       null                             -> null, then the process ends
//   "initialLink"     null                             -> the app link this process was opened with, or null
//   "receivedLinks"   null                             -> the app links received since the last ask, in order
//   "platformBrightness" null                          -> "light" | "dark"
//   "callMainWindow"  {"method": text, "argument": any} -> the main window's answer to that
//                     window method: in a child window, window 0 of its tree; in a root, the
//                     window of the process that started it (the connection manager's way to
//                     the main window, main_window_link.h), called from outside its tree (-1)
//
// The host raises two events of its own through the window event handler: "link" when an
// app link arrived (ask "receivedLinks"), "brightness" when the platform's brightness
// changed (ask "platformBrightness").
#pragma once

#include <QByteArray>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/host/window_message.h"

namespace host {

inline constexpr const char *kHostChannel = "org.harbinet.harbinet/host";

class HostChannel {
public:
    // `terminate` ends the process; it runs after the reply went out. `isDark` reports the
    // platform's brightness.
    HostChannel(std::function<void()> terminate, std::function<bool()> isDark);

    void setInitialLink(std::optional<std::string> link) { m_initialLink = std::move(link); }
    void queueLink(std::string link) { m_receivedLinks.push_back(std::move(link)); }

    void invoke(const std::string &channel, const std::string &method, const Json &argument, const ReplyFn &done);
    // "computer_name", "system_id", "documents_dir", "version"; null for an unknown key or
    // a value the machine does not give.
    const char *deviceInfo(const std::string &key) const;

private:
    std::function<void()> m_terminate;
    std::function<bool()> m_isDark;
    std::optional<std::string> m_initialLink;
    std::deque<std::string> m_receivedLinks;
    std::map<std::string, QByteArray> m_deviceInfo;
};

}  // namespace host

// The host's own named channels and its device information. The stand-in has no window
// frames of its own to colour, so "setWindowTheme" only checks its argument.
//
// "org.harbinet.harbinet/host":
//   "setWindowTheme"  {"themeName": "light" | "dark"}  -> null
//   "bumpMouse"       {"dx": integer, "dy": integer}   -> whether the pointer moved by that much
//   "terminate"       null                             -> null, then the process ends
#pragma once

#include <QByteArray>
#include <functional>
#include <map>
#include <string>

#include "platform/host/window_message.h"

namespace host {

inline constexpr const char *kHostChannel = "org.harbinet.harbinet/host";

class HostChannel {
public:
    // `terminate` ends the process; it runs after the reply went out.
    explicit HostChannel(std::function<void()> terminate);

    void invoke(const std::string &channel, const std::string &method, const Json &argument, const ReplyFn &done);
    // "computer_name", "system_id", "documents_dir", "version"; null for an unknown key or
    // a value the machine does not give.
    const char *deviceInfo(const std::string &key) const;

private:
    std::function<void()> m_terminate;
    std::map<std::string, QByteArray> m_deviceInfo;
};

}  // namespace host

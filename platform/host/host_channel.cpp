/*
 * Answers the calls made on the host's own channel and keeps the device texts. invoke() picks the
 * method by name and calls `done` once before it returns, with an error for a wrong channel, an
 * unknown method or a bad argument. The device texts are read once, in the constructor, and do not
 * change afterwards.
 */
#include "platform/host/host_channel.h"

#include <QCursor>
#include <QStandardPaths>
#include <QSysInfo>

#ifndef HARBINET_VERSION
#error "the build gives the package version as HARBINET_VERSION"
#endif

namespace host {

namespace {

// The order of the tests matters: reading a missing key from a const Json is undefined, so
// contains() comes first. A value such as 1.0 is refused, as it is stored as a float.
bool isIntegerMember(const Json &argument, const char *key) {
    return argument.is_object() && argument.contains(key) && argument[key].is_number_integer();
}

Reply setWindowTheme(const Json &argument) {
    if (!argument.is_object() || !argument.contains("themeName") || !argument["themeName"].is_string())
        return std::unexpected(std::string("setWindowTheme: the argument must be {\"themeName\": text}"));
    const std::string theme = argument["themeName"].get<std::string>();
    if (theme != "light" && theme != "dark") return std::unexpected("setWindowTheme: unknown theme \"" + theme + "\"");
    return Json();
}

Reply bumpMouse(const Json &argument) {
    if (!isIntegerMember(argument, "dx") || !isIntegerMember(argument, "dy"))
        return std::unexpected(std::string("bumpMouse: the argument must be {\"dx\", \"dy\"} of integers"));
    // With the pointer at (100, 100), dx 5 and dy 0 ask for (105, 100). The position is read back
    // because setPos() reports nothing itself.
    const QPoint wanted = QCursor::pos() + QPoint(argument["dx"].get<int>(), argument["dy"].get<int>());
    QCursor::setPos(wanted);
    return Json(QCursor::pos() == wanted);  // false when there is no pointer to move
}

}  // namespace

HostChannel::HostChannel(std::function<void()> terminate, std::function<bool()> isDark)
    : m_terminate(std::move(terminate)), m_isDark(std::move(isDark)) {
    m_deviceInfo["computer_name"] = QSysInfo::machineHostName().toUtf8();
    m_deviceInfo["system_id"] = QSysInfo::machineUniqueId();
    m_deviceInfo["version"] = HARBINET_VERSION;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Left out when empty, so that deviceInfo() answers null for it and not an empty text.
    if (!documents.isEmpty()) m_deviceInfo["documents_dir"] = documents.toUtf8();
}

void HostChannel::invoke(const std::string &channel, const std::string &method, const Json &argument,
                         const ReplyFn &done) {
    if (channel != kHostChannel) return done(std::unexpected("the host has no channel \"" + channel + "\""));
    if (method == "setWindowTheme") return done(setWindowTheme(argument));
    if (method == "bumpMouse") return done(bumpMouse(argument));
    // Asking does not use the initial link up, so a repeated ask gets the same answer, unlike
    // "receivedLinks".
    if (method == "initialLink") return done(m_initialLink ? Json(*m_initialLink) : Json());
    if (method == "receivedLinks") {
        Json links = Json::array();
        // Each link is handed out once: it is moved into the answer and the queue is emptied, so
        // an ask right after this one gets [].
        for (std::string &link : m_receivedLinks) links.push_back(std::move(link));
        m_receivedLinks.clear();
        return done(links);
    }
    if (method == "platformBrightness") return done(Json(m_isDark && m_isDark() ? "dark" : "light"));
    if (method == "terminate") {
        done(Json());
        m_terminate();
        return;
    }
    done(std::unexpected("channel \"" + channel + "\" has no method \"" + method + "\""));
}

const char *HostChannel::deviceInfo(const std::string &key) const {
    const auto it = m_deviceInfo.find(key);
    // The text belongs to m_deviceInfo, so the pointer holds as long as this object does.
    return it == m_deviceInfo.end() ? nullptr : it->second.constData();
}

}  // namespace host

// One window process of the host program: the control of its own window, the requests
// that end at it, its place in the window tree (the root, window 0, or a child), the
// host's channels, and the entries of the table that App finds by name
// (contract/host_api.h). Lives on the process's Qt thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host_channel.h"
#include "platform/host/local_window.h"
#include "platform/host/platform_brightness.h"

namespace host {

class MainWindowLink;
class RootLink;
class WindowRouter;

class HostRuntime : public QObject {
public:
    struct Options {
        QString program;         // what children run: the host program itself
        QStringList childFlags;  // host flags handed on to every child
        QString screenshotDir;   // when set, every visible window is saved here as a PNG as the process ends
        QString initialLink;     // the app link the process was opened with (the root's), if any
    };

    static std::unique_ptr<HostRuntime> root(Options options);
    // `descriptor` is the channel to the root, after its start frame was read.
    static std::unique_ptr<HostRuntime> child(Options options, int descriptor, std::int64_t windowId);
    ~HostRuntime() override;

    std::int64_t windowId() const { return m_windowId; }

    // Each answers later on the Qt thread, never inside the call.
    void createWindow(std::string argument, ReplyFn done);
    void invokeWindowMethod(std::int64_t target, std::string method, Json argument, ReplyFn done);
    void controlWindow(std::int64_t target, std::string command, Json argument, ReplyFn done);
    void invokeHostMethod(std::string channel, std::string method, Json argument, ReplyFn done);
    void replyWindowMethod(std::uint64_t callId, Reply reply);

    // The window control commands this process sent, in order, with their target window;
    // tests read them as the host's journal.
    struct ControlRecord {
        std::int64_t target;
        std::string command;
    };
    const std::vector<ControlRecord> &controlJournal() const { return m_controlJournal; }

    void setWindowMethodHandler(LocalWindow::MethodHandler handler);
    void setWindowEventHandler(std::function<void(const std::string &event)> handler);
    const char *deviceInfo(const std::string &key) const { return m_hostChannel.deviceInfo(key); }

    // An app link that reached this process while it runs (the platform's link facility;
    // tests call it): App hears a "link" event and asks for it.
    void receiveLink(std::string link);
    // The link this process counts as opened with (tests set it before App starts).
    void setInitialLink(const QString &link) {
        m_hostChannel.setInitialLink(link.isEmpty() ? std::nullopt : std::optional(link.toStdString()));
    }
    // What the host reports of the platform's brightness; tests set it.
    PlatformBrightness &brightness() { return *m_brightness; }

    // Null in a child.
    WindowRouter *router() { return m_router.get(); }
    // Saves the pictures of the visible windows when asked to, then leaves the event loop.
    void endProcess();
    // Writes out the replies still queued to the root; before a child returns from main.
    void flush();

    // The runtime that the exported table reaches; one per process.
    static void setCurrent(HostRuntime *runtime);

private:
    HostRuntime(Options options, std::int64_t windowId);
    void later(std::function<void()> work);
    void raise(std::string event);
    void send(Request request, ReplyFn done);
    // The host channel's "callMainWindow": window 0 of a child's own tree; for a root, the
    // window of the process that started it.
    void callMainWindow(const Json &argument, ReplyFn done);
    // Every call is answered once, as the table promises: a call still unanswered when
    // the runtime ends is answered then, with an error, so that no waiter is left behind.
    ReplyFn answeredOnce(ReplyFn done);

    // First, so that it outlives every member that may still hold a call's answer.
    std::map<std::uint64_t, ReplyFn> m_unanswered;
    std::uint64_t m_nextCall = 1;
    Options m_options;
    std::int64_t m_windowId;
    std::unique_ptr<PlatformBrightness> m_brightness;
    HostChannel m_hostChannel;
    std::unique_ptr<WindowControl> m_control;
    LocalWindow m_local;
    std::function<void(const std::string &)> m_eventHandler;
    std::unique_ptr<WindowRouter> m_router;  // the root's
    std::unique_ptr<RootLink> m_link;        // a child's
    std::unique_ptr<MainWindowLink> m_mainLink;  // a root's: to and from outside its window tree
    bool m_ending = false;
    std::vector<ControlRecord> m_controlJournal;
};

using AppMain = int (*)(int argc, const char *const *argv);

// The host program's main: makes the QApplication and this process's runtime, then
// calls App's entry (from `loadApp`) with the launch arguments and runs the event loop.
//
// Host flags (before any App argument): --screenshot-dir DIR saves every visible window
// as a PNG when the process ends (children get the same flag); --quit-after-ms N ends
// the root after N ms; --window-channel FD makes the process a child window whose
// channel to the root is FD; --open-link LINK opens the root with that app link.
int runHost(int argc, char **argv, const std::function<AppMain()> &loadApp);

}  // namespace host

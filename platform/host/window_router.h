// The root of the window tree, in the main window's process (window 0): it gives new
// windows their ids (1, 2, 3, ..., never reused), starts each as a process of the host
// program joined by a socket pair, routes requests and replies between windows, answers
// "sub_window_ids", and ends every child when it goes away.
//
// A child's descriptor is inherited by that child alone and nothing is bound in the
// file system, so only the windows themselves can reach the channel. The argument text
// travels in the start frame, never on a command line or in the environment.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

#include "platform/host/local_window.h"

class QProcess;

namespace host {

class FrameChannel;

class WindowRouter : public QObject, public WindowNode {
public:
    // Children run `program` with `flags` and the channel's descriptor.
    WindowRouter(QString program, QStringList flags, LocalWindow &local, QObject *parent = nullptr);
    ~WindowRouter() override;

    void send(Request request, ReplyFn done) override;
    std::vector<std::int64_t> openWindowIds() const;
    // Runs when a child's process has ended.
    void setWindowEndedHandler(std::function<void(std::int64_t id)> handler) { m_onEnded = std::move(handler); }

private:
    struct Child;

    void route(Request request, ReplyFn done);
    void createWindow(const Json &argument, ReplyFn done);
    void onChildFrame(std::int64_t id, Json frame);
    // The child can no longer be reached: later requests to it fail, waiting ones too.
    void dropChild(std::int64_t id, const std::string &reason);

    QString m_program;
    QStringList m_flags;
    LocalWindow &m_local;
    std::map<std::int64_t, std::unique_ptr<Child>> m_children;
    std::vector<QProcess *> m_ending;  // dropped children whose process has not ended yet
    std::int64_t m_nextId = 1;
    std::function<void(std::int64_t)> m_onEnded;
};

}  // namespace host

// A child window's link to the root: this window's requests go to the root (those to
// itself stay here), and the root's requests to this window are answered here. When
// the channel ends, the root is gone and so must this window be.
#pragma once

#include <QObject>
#include <map>

#include "platform/host/local_window.h"

namespace host {

class FrameChannel;

class RootLink : public QObject, public WindowNode {
public:
    RootLink(int descriptor, std::int64_t windowId, LocalWindow &local, std::function<void()> onRootGone,
             QObject *parent = nullptr);
    ~RootLink() override;

    void send(Request request, ReplyFn done) override;
    // Writes out what is queued; for the last replies before the process ends.
    void flush();

private:
    void onFrame(Json frame);
    void onClosed(const std::string &reason);

    std::int64_t m_windowId;
    LocalWindow &m_local;
    std::function<void()> m_onRootGone;
    FrameChannel *m_channel;
    std::map<std::uint64_t, ReplyFn> m_waiting;
    std::uint64_t m_nextSerial = 1;
};

}  // namespace host

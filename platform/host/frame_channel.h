// One end of a window channel: JSON frames, each behind a 4-byte big-endian length, over
// a socket of a socket pair that the root made. Lives on the Qt thread of its process.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <expected>
#include <functional>
#include <string>

#include "platform/host/window_message.h"

class QLocalSocket;

namespace host {

// Our own processes are on both ends, so a larger frame is a fault, not a request.
inline constexpr std::uint32_t kMaxFrameSize = 16u << 20;

QByteArray encodeFrame(const Json &frame);

// Reads one frame straight from a descriptor, before the event loop runs: the start frame.
std::expected<Json, std::string> readFrameBlocking(int descriptor);

class FrameChannel : public QObject {
public:
    using FrameHandler = std::function<void(Json)>;
    using ClosedHandler = std::function<void(std::string reason)>;

    // Takes over the descriptor.
    FrameChannel(int descriptor, FrameHandler onFrame, ClosedHandler onClosed, QObject *parent = nullptr);
    ~FrameChannel() override;

    bool isOpen() const { return !m_closed; }
    void send(const Json &frame);
    // Waits until everything queued is written (or the peer is gone); for the last
    // replies of a process that is about to end.
    void flush();
    // Closes without calling the closed handler.
    void close();

private:
    void readFrames();
    void fail(const std::string &reason);

    QPointer<QLocalSocket> m_socket;
    QByteArray m_inbox;
    FrameHandler m_onFrame;
    ClosedHandler m_onClosed;
    bool m_closed = false;
};

}  // namespace host

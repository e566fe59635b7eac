/*
 * Pairs requests sent over one frame channel with the replies that come back, by serial number.
 * send parks the callback in m_waiting, onFrame runs it when the matching reply arrives or passes
 * an incoming request to the local window, and onClosed fails whatever is still parked before it
 * tells the owner.
 */
#include "platform/host/root_link.h"

#include "platform/host/frame_channel.h"

namespace host {

RootLink::RootLink(int descriptor, std::int64_t windowId, LocalWindow &local, std::function<void()> onRootGone,
                   QObject *parent)
    : QObject(parent), m_windowId(windowId), m_local(local), m_onRootGone(std::move(onRootGone)),
      m_channel(new FrameChannel(
          descriptor, [this](Json frame) { onFrame(std::move(frame)); },
          [this](const std::string &reason) { onClosed(reason); }, this)) {}

RootLink::~RootLink() { m_channel->close(); }

void RootLink::send(Request request, ReplyFn done) {
    request.from = m_windowId;
    // Create and sub_window_ids skip the shortcut even when the target is this window's own id,
    // because the root numbers and lists the windows.
    const bool toSelf = request.target == m_windowId && request.kind != RequestKind::Create &&
                        !(request.kind == RequestKind::Control && request.name == "sub_window_ids");
    if (toSelf) return m_local.handle(request, std::move(done));
    if (!m_channel->isOpen()) return done(std::unexpected(std::string("the main window is gone")));
    const std::uint64_t serial = m_nextSerial++;
    m_waiting.emplace(serial, std::move(done));
    m_channel->send(requestFrame(serial, request));
}

void RootLink::flush() { m_channel->flush(); }

void RootLink::onFrame(Json json) {
    auto frame = decodeFrame(json);
    if (!frame) {
        qWarning("host: the root sent a bad frame: %s", frame.error().c_str());
        return;
    }
    const std::uint64_t serial = frame->serial;
    if (frame->type == Frame::Type::Request) {
        // The local window may answer after the channel is deleted; the QPointer is null by then
        // and the reply is dropped.
        QPointer<FrameChannel> channel(m_channel);
        m_local.handle(frame->request, [channel, serial](Reply reply) {
            if (channel) channel->send(replyFrame(serial, reply));
        });
        return;
    }
    if (frame->type == Frame::Type::Reply) {
        const auto it = m_waiting.find(serial);
        if (it == m_waiting.end()) return;
        // Taken out of the map before it runs, so done may call send again.
        ReplyFn done = std::move(it->second);
        m_waiting.erase(it);
        done(std::move(frame->reply));
    }
}

void RootLink::onClosed(const std::string &reason) {
    qInfo("host: window %lld: the channel to the main window ended (%s)", static_cast<long long>(m_windowId),
          reason.c_str());
    // Emptied first, so a callback cannot change the map being walked.
    auto waiting = std::exchange(m_waiting, {});
    for (auto &[serial, done] : waiting) done(std::unexpected(std::string("the main window is gone")));
    m_onRootGone();
}

}  // namespace host

/*
 * Carries JSON values as length-prefixed frames, either by a blocking read on a raw descriptor or
 * through a channel driven by Qt's socket signals. In the channel, arriving bytes gather in
 * m_inbox until a whole frame is there, and each parsed frame goes to the frame handler. The first
 * failure closes the channel and then tells the closed handler why, so that handler runs at most
 * once and stays silent after the owner's own close().
 */
#include "platform/host/frame_channel.h"

#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace host {

namespace {

constexpr int kFlushTimeoutMs = 2000;

// The bytes are read as unsigned because a plain char of 0x80 or more may be negative and would
// spread its sign over the higher bits. Header bytes 00 00 01 02 give (1 << 8) | 2 = 258.
std::uint32_t frameLength(const char *header) {
    const auto *b = reinterpret_cast<const unsigned char *>(header);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

// One read may return less than was asked for, so this loops until `size` bytes are in. The peer's
// end counts as an error even at a frame's start.
bool readExactly(int descriptor, char *into, std::size_t size, std::string &error) {
    while (size > 0) {
        const ssize_t n = ::read(descriptor, into, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n == 0 ? "the channel closed" : std::strerror(errno);
            return false;
        }
        into += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace

QByteArray encodeFrame(const Json &frame) {
    const std::string body = toText(frame);
    const auto size = std::uint32_t(body.size());
    QByteArray bytes;
    bytes.reserve(int(body.size()) + 4);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.append(char((size >> shift) & 0xff));
    bytes.append(body.data(), qsizetype(body.size()));
    return bytes;
}

std::expected<Json, std::string> readFrameBlocking(int descriptor) {
    char header[4];
    std::string error;
    if (!readExactly(descriptor, header, sizeof header, error)) return std::unexpected("frame header: " + error);
    const std::uint32_t size = frameLength(header);
    if (size > kMaxFrameSize)  // checked before allocating
        return std::unexpected("frame of " + std::to_string(size) + " bytes is over the limit");
    std::string body(size, '\0');
    if (!readExactly(descriptor, body.data(), size, error)) return std::unexpected("frame body: " + error);
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded()) return std::unexpected(std::string("frame is not JSON"));
    return json;
}

FrameChannel::FrameChannel(int descriptor, FrameHandler onFrame, ClosedHandler onClosed, QObject *parent)
    : QObject(parent), m_socket(new QLocalSocket(this)), m_onFrame(std::move(onFrame)),
      m_onClosed(std::move(onClosed)) {
    connect(m_socket, &QLocalSocket::readyRead, this, &FrameChannel::readFrames);
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        // The frame handler may delete this channel while readFrames() runs, so the guard is asked
        // before touching any member again.
        QPointer<FrameChannel> self(this);
        readFrames();  // the peer's last frames may come together with its end
        if (self) fail("the peer closed the channel");
    });
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this] { fail(m_socket->errorString().toStdString()); });
    if (!m_socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        m_closed = true;
    }
}

FrameChannel::~FrameChannel() { close(); }

void FrameChannel::send(const Json &frame) {
    if (m_closed) return;
    m_socket->write(encodeFrame(frame));
}

void FrameChannel::flush() {
    if (m_closed) return;
    m_socket->flush();
    // The timeout is for one wait, not the whole flush. m_closed is looked at again each round,
    // since signals raised during a wait can close the channel.
    while (!m_closed && m_socket->bytesToWrite() > 0)
        if (!m_socket->waitForBytesWritten(kFlushTimeoutMs)) break;
}

void FrameChannel::close() {
    if (m_closed) return;
    m_closed = true;
    // Disconnected before the abort, so that the abort's own signals do not come back into the
    // handlers above.
    m_socket->disconnect(this);
    m_socket->abort();
}

void FrameChannel::readFrames() {
    m_inbox.append(m_socket->readAll());
    QPointer<FrameChannel> self(this);
    while (self && !m_closed && m_inbox.size() >= 4) {
        const std::uint32_t size = frameLength(m_inbox.constData());
        if (size > kMaxFrameSize) return fail("frame of " + std::to_string(size) + " bytes is over the limit");
        // The rest of the frame is still on its way: with a size of 10 and 9 bytes in the inbox, 5
        // < 10, so the bytes stay for the next readyRead.
        if (std::uint32_t(m_inbox.size()) - 4 < size) return;
        Json frame = Json::parse(m_inbox.constData() + 4, m_inbox.constData() + 4 + size, nullptr, false);
        // Taken out before the handler runs, so that a nested read cannot deliver the same frame
        // twice.
        m_inbox.remove(0, qsizetype(size) + 4);
        if (frame.is_discarded()) return fail("frame is not JSON");
        m_onFrame(std::move(frame));  // may close or delete this channel
    }
}

void FrameChannel::fail(const std::string &reason) {
    if (m_closed) return;
    close();
    if (m_onClosed) m_onClosed(reason);
}

}  // namespace host

// WebSocket streams: the frames of a framed TCP stream carried one per binary message
// over ws or wss, with TLS chosen by the fall-back ladder and remembered in the TLS
// caches. A stream belongs to the runtime that opened it, used by one task at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "service/libs/zub_common/src/tcp.h"
#include "service/libs/zub_common/src/tls.h"

namespace zub_common {

class WsFramedStream {
public:
    // url begins with "ws://" or "wss://"; ms_timeout bounds each attempt (connect, TLS
    // and upgrade together). The error is the one of the last attempt.
    // Starts from the TLS step `caches` remember for the URL and stores the one that worked;
    // without caches nothing is remembered beyond this call.
    static asio::awaitable<Result<WsFramedStream>> connect(std::string url, std::uint64_t ms_timeout,
                                                           std::shared_ptr<TlsCaches> caches = nullptr);

    WsFramedStream(WsFramedStream &&) noexcept;
    WsFramedStream &operator=(WsFramedStream &&) noexcept;
    ~WsFramedStream();

    // One binary message, within the connection's time-out when it is not 0.
    asio::awaitable<Result<void>> send(Bytes frame);
    // The next binary or text message; nullopt once the connection has closed.
    asio::awaitable<Result<std::optional<Bytes>>> next();
    asio::awaitable<Result<std::optional<Bytes>>> next_timeout(std::uint64_t ms);
    tcp::endpoint local_addr() const { return local_; }

    class Connection;
    struct PendingRead;

private:
    WsFramedStream(std::unique_ptr<Connection> connection, tcp::endpoint local, std::uint64_t send_timeout_ms);
    asio::awaitable<Result<std::optional<Bytes>>> receive(std::optional<std::uint64_t> ms);

    std::unique_ptr<Connection> connection_;
    tcp::endpoint local_;
    std::uint64_t send_timeout_ms_ = 0;
    bool closed_ = false;
    // A read that outlived a timed-out wait: the WebSocket client cannot be interrupted
    // mid-read without failing the connection, so the next wait takes it up.
    std::shared_ptr<PendingRead> pending_;
};

}  // namespace zub_common

#include "service/src/ipc/handler.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>

#include "platform/macos/peer_process.h"
#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/log.h"

namespace ipc {
namespace {

// A failed reply is not fatal: the peer will see the connection end on its own side.
// The message is a named object of the caller's: GCC 12 destroys a braced temporary handed
// to a coroutine twice.
asio::awaitable<void> reply(IpcConnection &connection, const Data &message, std::source_location where) {
    if (auto sent = co_await ipc_connection_send(connection, message); !sent)
        zub_common::log_debug(kIpcLog, "{} (rizarureved::ipc, {}:{}:{})", sent.error().message, where.file_name(),
                              where.line(), where.column());
}

// The framed answer to a configuration request, kept while neither record changes: the
// records change rarely and are asked for often, and making the answer's JSON text was
// nearly all a request cost. Each record's generation is read before the record, so an
// answer made from a record that changed meanwhile is kept under the older generation and
// made again at the next request; one made after a push always holds the pushed values.
class SyncAnswerCache {
public:
    Result<std::shared_ptr<const zub_common::Bytes>> current() {
        using zub_common::Config;
        using zub_common::Config2;
        const std::uint64_t config_generation = zub_common::CURRENT_CONFIG.generation();
        const std::uint64_t config2_generation = zub_common::CURRENT_CONFIG2.generation();
        {
            std::lock_guard lock(mutex_);
            if (frame_ && config_generation == config_generation_ && config2_generation == config2_generation_)
                return frame_;
        }
        const Data records{Data::SyncConfig{SyncConfigPayload{Config::snapshot(), Config2::snapshot()}}};
        auto codec = make_ipc_codec();
        auto frame = std::make_shared<zub_common::Bytes>();
        if (auto framed = encode_ipc_frame(codec, records, *frame); !framed) return std::unexpected(framed.error());
        std::lock_guard lock(mutex_);
        frame_ = frame;
        config_generation_ = config_generation;
        config2_generation_ = config2_generation;
        return frame;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<const zub_common::Bytes> frame_;
    std::uint64_t config_generation_ = 0;
    std::uint64_t config2_generation_ = 0;
};

// One for the process, as the records are.
SyncAnswerCache &sync_answer_cache() {
    static SyncAnswerCache cache;
    return cache;
}

asio::awaitable<void> reply_with_records(IpcConnection &connection, std::source_location where) {
    // Held here while it is written: a change meanwhile replaces the cache's frame, not this one.
    auto frame = sync_answer_cache().current();
    Result<void> sent;
    if (!frame)
        sent = std::unexpected(frame.error());
    else
        sent = co_await ipc_connection_send_frame(connection, **frame);
    if (!sent)
        zub_common::log_debug(kIpcLog, "{} (rizarureved::ipc, {}:{}:{})", sent.error().message, where.file_name(),
                              where.line(), where.column());
}

std::string optional_uid(const std::optional<std::uint32_t> &uid) {
    return uid ? std::to_string(*uid) : std::string("none");
}

}  // namespace

asio::awaitable<void> ipc_handle_data(Data::SyncConfig message, IpcConnection &connection,
                                      OptionReactions &reactions) {
    using zub_common::Config;
    using zub_common::Config2;
    if (!message.value) {
        co_await reply_with_records(connection, std::source_location::current());
        co_return;
    }
    OptionSnapshot before = capture_option_snapshot();
    Config::apply_sync(std::move(message.value->config));
    Config2::apply_sync(std::move(message.value->config2));
    const Data acknowledgement{Data::SyncConfig{}};
    co_await reply(connection, acknowledgement, std::source_location::current());
    reactions.react_to_option_changes(std::move(before));
}

asio::awaitable<void> ipc_connection_loop(IpcConnection connection, std::string postfix,
                                          std::shared_ptr<OptionReactions> reactions) {
    for (;;) {
        auto next = co_await ipc_connection_next(connection);
        if (!next) {
            if (next.error().message == kTooBigPacket)
                zub_common::log_warn(kIpcLog, "ipc '{}' connection closed: refused a frame over the size limit",
                                     postfix);
            else if (next.error().message == kPartialFramesFull)
                zub_common::log_warn(kIpcLog,
                                     "ipc '{}' connection closed: refused a frame past the total of partial frames",
                                     postfix);
            else
                zub_common::log_trace(kIpcLog, "ipc '{}' connection closed: {}", postfix, next.error().message);
            co_return;
        }
        if (!*next) co_return;
        auto *sync = std::get_if<Data::SyncConfig>(&(*next)->value);
        if (sync == nullptr) {
            zub_common::log_warn(kIpcLog,
                                 "Rejected non-sync data on protected _service IPC channel: postfix={}, data_kind={}, "
                                 "peer_uid={}",
                                 postfix, (*next)->value.index(),
                                 optional_uid(platform::macos::socket_peer(connection.stream().native_handle()).uid));
            co_return;
        }
        co_await ipc_handle_data(std::move(*sync), connection, *reactions);
    }
}

}  // namespace ipc

// The service's side of an admitted connection: configuration synchronisation is the one
// request it answers; anything else ends the connection unanswered. One task per
// connection on the server's thread; messages are handled strictly one at a time.
#pragma once

#include <utility>  // before asio: its awaitable header uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "service/src/ipc/connection.h"
#include "service/src/ipc/option_reactions.h"

namespace ipc {

inline constexpr std::string_view kIpcLog = "rizarureved::ipc";

// Serves the connection until the peer closes it, a read fails, or an unreadable or
// foreign message arrives; then closes it. Never fails.
asio::awaitable<void> ipc_connection_loop(IpcConnection connection, std::string postfix,
                                          std::shared_ptr<OptionReactions> reactions);

// Answers one synchronisation message: a request gets both configuration records, a push
// is applied, acknowledged, then reacted to.
asio::awaitable<void> ipc_handle_data(Data::SyncConfig message, IpcConnection &connection,
                                      OptionReactions &reactions);

}  // namespace ipc

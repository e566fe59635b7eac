// What the core stand-in's wire entries are made of: take over each argument buffer
// (decoding it for the journal and freeing it), then answer through one of the three
// call kinds. Every `wire_*` entry is one line of these helpers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/core/control.h"
#include "platform/core/buffers.h"

// Entries App looks up by name: the only symbols the stand-in exports besides its
// test control surface.
#define CORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace core {

// Argument takers: each frees the buffer it is given; a null buffer reads as null.
nlohmann::json takeString(wire_uint_8_list *list);
nlohmann::json takeBytes(wire_uint_8_list *list);
nlohmann::json takeSessionId(wire_uint_8_list *list);  // the UUID's text form
nlohmann::json takeStrings(wire_StringList *list);
nlohmann::json takeInts(wire_int_32_list *list);

// Journals the call and answers the port exactly once from the worker thread: the
// canned reply if one is set, else [0, plainAnswer].
void answerAsync(int64_t port, const std::string &operation, nlohmann::json args, nlohmann::json plainAnswer);
// Journals the call and returns [value, true], [error text, false] or a canned raw message.
WireSyncReturn answerSync(const std::string &operation, nlohmann::json args, nlohmann::json plainAnswer);
// The same two with the operation's own reply (a value or an error) in place of the plain answer.
void answerAsync(int64_t port, const std::string &operation, nlohmann::json args, control::Reply ownReply);
WireSyncReturn answerSync(const std::string &operation, nlohmann::json args, control::Reply ownReply);
// Journals the call and keeps the port as an open stream under key until it is ended
// or App stops listening (its post returns false).
void openStream(int64_t port, const std::string &operation, nlohmann::json args, std::string key);

// Frames kept for `session_get_rgba`.
const uint8_t *frameData(const std::string &sessionId, int32_t display);
std::size_t frameSize(const std::string &sessionId, int32_t display);
void noteFrameReturned();
// The scenario's description of a simulated peer ("simulated_peers"), none when it has none.
std::optional<nlohmann::json> scenarioPeer(const std::string &id);
// The scenario's plug-ins ("plugins"), an empty list when it has none.
nlohmann::json scenarioPlugins();
void noteSyncReturnFreed();
void journalCall(const std::string &operation, nlohmann::json args);

}  // namespace core

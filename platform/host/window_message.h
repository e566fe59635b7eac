// The frames of the window channel between a window process and the root: requests
// (window method calls, window control commands, window creation), their replies, and
// the start frame that hands a new window its id and argument text.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace host {

using Json = nlohmann::ordered_json;
// The answer to a request: its JSON value, or why it failed.
using Reply = std::expected<Json, std::string>;
using ReplyFn = std::function<void(Reply)>;

enum class RequestKind { Invoke, Control, Create };

struct Request {
    RequestKind kind = RequestKind::Invoke;
    std::int64_t target = 0;
    std::int64_t from = 0;  // stamped by the root for requests that cross it
    std::string name;       // the method or the command; empty for Create
    Json argument;          // Create: the new window's argument text
};

struct StartFrame {
    std::int64_t windowId = 0;
    std::string argument;
};

// One decoded frame; `serial` pairs a reply with its request on one channel.
struct Frame {
    enum class Type { Request, Reply, Start } type = Type::Request;
    std::uint64_t serial = 0;
    Request request;
    Reply reply;
    StartFrame start;
};

Json requestFrame(std::uint64_t serial, const Request &request);
Json replyFrame(std::uint64_t serial, const Reply &reply);
Json startFrame(const StartFrame &start);
std::expected<Frame, std::string> decodeFrame(const Json &json);

// JSON text that never throws: bytes that are not UTF-8 are replaced.
std::string toText(const Json &json);

}  // namespace host

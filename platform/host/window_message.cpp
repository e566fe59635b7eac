/*
 * Translates between the channel's structs and their JSON objects. The three frame functions build
 * what decodeFrame() reads: it looks at the type, then at the serial for requests and replies, and
 * leaves the rest to decodeRequest() or decodeReply(). Input of the wrong shape comes back as an
 * error text, so fields are tested before they are read.
 */
#include "platform/host/window_message.h"

#include <array>
#include <utility>

namespace host {

namespace {

// Used for writing and for reading, so the two cannot drift apart. A kind without an entry would
// be written as an empty name, which decodeRequest() refuses.
constexpr std::array<std::pair<RequestKind, const char *>, 3> kKindNames{{
    {RequestKind::Invoke, "invoke"},
    {RequestKind::Control, "control"},
    {RequestKind::Create, "create"},
}};

const char *kindName(RequestKind kind) {
    for (const auto &[k, name] : kKindNames)
        if (k == kind) return name;
    return "";
}

// Accepts signed and unsigned integers, but neither 3.0 nor "3".
bool isInteger(const Json &json, const char *key) {
    return json.contains(key) && json[key].is_number_integer();
}

// The argument is the one optional field and becomes null when absent.
std::expected<Request, std::string> decodeRequest(const Json &json) {
    if (!isInteger(json, "target") || !isInteger(json, "from") || !json.contains("kind") ||
        !json["kind"].is_string() || !json.contains("name") || !json["name"].is_string())
        return std::unexpected(std::string("request without kind, target, from or name"));
    Request request;
    const std::string kind = json["kind"].get<std::string>();
    // Needed because request.kind starts as Invoke: without the flag an unknown kind would pass as
    // a method call.
    bool known = false;
    for (const auto &[k, name] : kKindNames)
        if (kind == name) request.kind = k, known = true;
    if (!known) return std::unexpected("unknown request kind \"" + kind + "\"");
    request.target = json["target"].get<std::int64_t>();
    request.from = json["from"].get<std::int64_t>();
    request.name = json["name"].get<std::string>();
    request.argument = json.value("argument", Json());
    return request;
}

// Two results are nested here. The outer error means the frame is malformed; a well-formed {"ok":
// false, "error": "x"} is an outer success that holds a Reply with the error "x".
std::expected<Reply, std::string> decodeReply(const Json &json) {
    if (!json.contains("ok") || !json["ok"].is_boolean()) return std::unexpected(std::string("reply without ok"));
    if (json["ok"].get<bool>()) return Reply(json.value("value", Json()));
    if (!json.contains("error") || !json["error"].is_string())
        return std::unexpected(std::string("failed reply without error"));
    // The explicit Reply keeps the error on the inner level; a bare std::unexpected would become
    // the outer error and read as a bad frame.
    return Reply(std::unexpected(json["error"].get<std::string>()));
}

}  // namespace

Json requestFrame(std::uint64_t serial, const Request &request) {
    return Json{{"type", "request"}, {"serial", serial},          {"kind", kindName(request.kind)},
                {"target", request.target}, {"from", request.from}, {"name", request.name},
                {"argument", request.argument}};
}

// The serial is the one the request came with. Either "value" or "error" is present, as "ok" says.
Json replyFrame(std::uint64_t serial, const Reply &reply) {
    if (reply) return Json{{"type", "reply"}, {"serial", serial}, {"ok", true}, {"value", *reply}};
    return Json{{"type", "reply"}, {"serial", serial}, {"ok", false}, {"error", reply.error()}};
}

Json startFrame(const StartFrame &start) {
    return Json{{"type", "start"}, {"window_id", start.windowId}, {"argument", start.argument}};
}

std::expected<Frame, std::string> decodeFrame(const Json &json) {
    if (!json.is_object() || !json.contains("type") || !json["type"].is_string())
        return std::unexpected(std::string("frame without a type"));
    const std::string type = json["type"].get<std::string>();
    Frame frame;
    // Handled before the serial is checked, because a start frame has none: no reply answers it.
    if (type == "start") {
        if (!isInteger(json, "window_id") || !json.contains("argument") || !json["argument"].is_string())
            return std::unexpected(std::string("start frame without window_id or argument"));
        frame.type = Frame::Type::Start;
        frame.start = {json["window_id"].get<std::int64_t>(), json["argument"].get<std::string>()};
        return frame;
    }
    // The parser stores non-negative integers as unsigned, so 7 passes while -1 and 1.5 are
    // refused.
    if (!json.contains("serial") || !json["serial"].is_number_unsigned())
        return std::unexpected("frame \"" + type + "\" without a serial");
    frame.serial = json["serial"].get<std::uint64_t>();
    if (type == "request") {
        auto request = decodeRequest(json);
        if (!request) return std::unexpected(request.error());
        frame.type = Frame::Type::Request;
        frame.request = std::move(*request);
        return frame;
    }
    if (type == "reply") {
        auto reply = decodeReply(json);
        if (!reply) return std::unexpected(reply.error());
        frame.type = Frame::Type::Reply;
        frame.reply = std::move(*reply);
        return frame;
    }
    return std::unexpected("unknown frame type \"" + type + "\"");
}

// The indent of -1 puts everything on one line. With the default error handler, dump() would throw
// on text that is not UTF-8.
std::string toText(const Json &json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace host

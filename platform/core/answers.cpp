// How the core stand-in answers each operation. Each operation family registers its
// own answers (answers/*.cpp); operations none of them answers get a plain well-formed
// value of their result type; canned test replies override both.
#include <array>
#include <fmt/format.h>

#include "platform/core/answers/kit.h"
#include "platform/core/stand_in.h"

namespace core {
namespace {

using json = nlohmann::json;
using control::Reply;
using Family = void (*)(answers::Table &);

constexpr std::array<Family, 11> kFamilies = {
    answers::addMainOptions, answers::addMainStartup, answers::addMainSecurity, answers::addMainPeers,
    answers::addMainMedia,   answers::addSessions,    answers::addConnectionManager, answers::addMainAccount,
    answers::addPluginUi, answers::addPlugins, answers::addMainAbout,
};

// The value in the JSON form buildMessage turns into the result's message kind.
json wireForm(json v, ResultType type) {
    if (type == ResultType::OptionalInt32List && v.is_array()) return json{{"$int32_list", std::move(v)}};
    if (type == ResultType::F64 && v.is_number()) return v.get<double>();
    if (v.is_object()) return v.dump();  // structured data crosses as its JSON text
    return v;
}

}  // namespace

answers::Table answers::makeTable() {
    Table t;
    for (const Family add : kFamilies) add(t);
    return t;
}

Reply StandIn::answer(const CallArgs &args) {
    const auto it = m_answers.find(args.operation().name);
    Reply reply = answers::nothing();
    try {
        reply = it == m_answers.end() ? answers::value(plainAnswer(args.operation().result)) : it->second(*this, args);
    } catch (const json::exception &e) {
        // The state file is shared with other programs and JSON-text arguments come from
        // outside: a value of the wrong type there fails this call, not the window.
        return answers::failure(fmt::format("a value of the wrong type in the call or the stored state: {}", e.what()));
    }
    if (reply.kind == Reply::Kind::Value) reply.value = wireForm(std::move(reply.value), args.operation().result);
    return reply;
}

}  // namespace core

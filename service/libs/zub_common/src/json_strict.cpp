#include "service/libs/zub_common/src/json_strict.h"

#include <set>
#include <string>
#include <vector>

namespace zub_common {

Result<nlohmann::ordered_json> parse_json_strict(std::string_view text, Repeats repeats, int max_depth) {
    using Event = nlohmann::ordered_json::parse_event_t;
    std::vector<std::set<std::string>> keys;  // the member names met so far, per open object
    bool too_deep = false;
    bool repeated = false;
    const nlohmann::ordered_json::parser_callback_t watch = [&](int depth, Event event, nlohmann::ordered_json &parsed) {
        switch (event) {
        case Event::object_start:
            keys.emplace_back();
            [[fallthrough]];
        case Event::array_start:
            if (depth >= max_depth) too_deep = true;
            break;
        case Event::object_end:
            if (!keys.empty()) keys.pop_back();
            break;
        case Event::key:
            if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) repeated = true;
            break;
        default: break;
        }
        return true;
    };
    // nlohmann takes a NUL byte for the end of the input, so whatever follows one would
    // pass unread; JSON text never holds one.
    if (text.find('\0') != std::string_view::npos) return fail("not valid JSON: NUL byte");
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, watch, false);
    if (value.is_discarded()) return fail("not valid JSON");
    if (too_deep) return fail(fmt::format("nested deeper than {} levels", max_depth));
    if (repeated && repeats == Repeats::Refuse) return fail("duplicate field");
    return value;
}

}  // namespace zub_common

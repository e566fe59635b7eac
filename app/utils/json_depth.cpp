#include "app/utils/json_depth.h"

std::expected<nlohmann::ordered_json, QString> parseBoundedJson(std::string_view text, int maxDepth) {
    using Json = nlohmann::ordered_json;
    bool tooDeep = false;
    // The parser itself keeps its levels on the heap; refusing to keep a value past the
    // bound means no deep value is ever built, so nothing recurses through one later.
    const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json &) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) && depth >= maxDepth)
            tooDeep = true;
        return !tooDeep;
    };
    Json value = Json::parse(text, watch, false);
    if (tooDeep) return std::unexpected(QStringLiteral("nested deeper than %1 levels").arg(maxDepth));
    if (value.is_discarded()) return std::unexpected(QStringLiteral("not JSON"));
    return value;
}

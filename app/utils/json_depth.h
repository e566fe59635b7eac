// The one reader of JSON texts that App did not write itself: the core's events and
// answers, what a peer or a plug-in wrote and the core passes on, and the replies of the
// account and support servers. Copying, printing or comparing a value nests one call per
// level, so a text nested some ten thousand levels deep would end the window on a full
// stack long before it ends the parser: the reader bounds the nesting, and stops reading
// at the first level past the bound. UI thread or any other; no state.
#pragma once

#include <QString>

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

// Deeper than any text App reads needs (events and descriptions are three levels, the
// servers' replies five or six).
inline constexpr int kMaxJsonDepth = 64;

// The refusal of a text that is not JSON; any other refusal is of one nested too deep.
inline constexpr QLatin1StringView kNotJson("not JSON");

// The value of `text`, or why it is refused: "not JSON", or nested deeper than the bound
// (arrays and objects, the outermost counting one). A refused text is not kept, and no
// more of it is read than the bound's levels and what came before them.
template <class Json = nlohmann::ordered_json>
std::expected<Json, QString> parseBoundedJson(std::string_view text, int maxDepth = kMaxJsonDepth);

extern template std::expected<nlohmann::json, QString> parseBoundedJson<nlohmann::json>(std::string_view, int);
extern template std::expected<nlohmann::ordered_json, QString> parseBoundedJson<nlohmann::ordered_json>(std::string_view, int);

// The same for a reader that takes every refusal alike: the value, or a discarded one
// (what the parser's non-throwing form gives for a text that is not JSON).
template <class Json = nlohmann::ordered_json>
Json parseBoundedJsonOrDiscarded(std::string_view text, int maxDepth = kMaxJsonDepth) {
    auto value = parseBoundedJson<Json>(text, maxDepth);
    return value ? std::move(*value) : Json(Json::value_t::discarded);
}

// Why the reader refuses `text`, in the decoder's own words for a text that is not JSON
// (where the fault is and what it met there); empty for a text it takes.
QString jsonFaultOf(std::string_view text, int maxDepth = kMaxJsonDepth);

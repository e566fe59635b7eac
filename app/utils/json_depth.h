// Reading the JSON texts that carry what a plug-in wrote (its item descriptions, its
// message boxes, and the core's events that pass its fields on: the window's global events,
// "native_ui" among them, and a session's events) with a bound on their nesting: copying,
// printing or comparing a value nests one call per level, so a text nested some ten
// thousand levels deep ends the window on a full stack long before it ends the parser.
// UI thread or any other; no state.
#pragma once

#include <QString>

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

// Deeper than any description, message box or event needs (those are three levels).
inline constexpr int kMaxJsonDepth = 64;

// The value of `text`, or why it is refused: "not JSON", or nested deeper than the bound
// (arrays and objects, the outermost counting one). A refused text is not kept.
std::expected<nlohmann::ordered_json, QString> parseBoundedJson(std::string_view text, int maxDepth = kMaxJsonDepth);

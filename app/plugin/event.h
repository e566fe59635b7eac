// A plug-in's own messages ("plugin_event"): its "content" names the kind and carries the
// object; only message boxes are shown, through the reply the session dispatcher gives.
// UI thread only.
#pragma once

#include <QString>

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>

// Content that is not a JSON object is written to the debug log; a "MsgBox" without an
// object "c" is an error; other kinds change nothing.
std::expected<void, QString> handlePluginEvent(const nlohmann::ordered_json &event,
                                               const std::function<void(nlohmann::ordered_json)> &reply);

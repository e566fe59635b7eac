// Media and displays of this machine.
#include <fmt/format.h>
#include <fstream>

#include "platform/core/answers/kit.h"

namespace core::answers {

// Registers the media, display and input-source answers under their call names. Most are fixed
// texts built once, at registration; the others look the state up or do their work on each call.
// Only the PNG call writes a file of its own, and only the input-source setter writes the state.
void addMainMedia(Table &t) {
    t.emplace("main_save_png_file", [](StandIn &, const CallArgs &a) {
        std::ofstream out(a.text("path"), std::ios::binary | std::ios::trunc);
        // The image comes as a JSON array with one number per byte; the cast keeps the low eight
        // bits, so 137 becomes the byte 0x89.
        for (const json &b : a["data"]) out.put(static_cast<char>(b.get<int>()));
        // Closing flushes the buffer first, so a failed open or a full disk shows in the test
        // below. The empty answer means success.
        out.close();
        return value(out ? "" : fmt::format("cannot write {}", a.text("path")));
    });
    // The folder the user chose, else the standard one.
    t.emplace("main_video_save_directory", [](StandIn &c, const CallArgs &) {
        const std::string chosen = localOption(readState(c), "video-save-directory");
        return value(chosen.empty() ? homeDir() + "/Movies/" + std::string(kCodeName) : chosen);
    });
    // Pixel-buffer textures when the user chose texture rendering; GPU textures never here.
    t.emplace("main_get_use_texture_render", [](StandIn &c, const CallArgs &) { return value(localOption(readState(c), "use-texture-render") == "Y"); });
    t.emplace("main_has_gpu_texture_render", fixedFlag(false));
    t.emplace("main_supported_hwdecodings", fixedText(json::object().dump()));
    t.emplace("main_supported_privacy_mode_impls", fixedText(json::array().dump()));
    t.emplace("main_get_displays", fixedText(json::array({json{{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}}}).dump()));
    t.emplace("main_get_main_display", fixedText(json{{"w", 1920}, {"h", 1080}}.dump()));
    t.emplace("main_get_input_source", [](StandIn &c, const CallArgs &) {
        const std::string v = localOption(readState(c), "input-source");
        // The fallback is an entry of main_supported_input_source, so an unset option still
        // selects something in that list.
        return value(v.empty() ? "Input source 1" : v);
    });
    t.emplace("main_supported_input_source", fixedText(json::array({json::array({"Input source 1", "Input source 1"}), json::array({"Input source 2", "Input source 2"})}).dump()));
    t.emplace("main_set_input_source", [](StandIn &c, const CallArgs &a) {
        return writeState(c, [&](json &s) { storeOption(objectAt(s, {"local"}), "input-source", a.text("value")); });
    });
    t.emplace("main_get_printer_names", fixedText(json::array().dump()));
}

}  // namespace core::answers

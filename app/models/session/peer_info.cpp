#include "app/models/session/peer_info.h"

#include <charconv>

std::optional<PeerDisplay> PeerInfo::display(int index) const {
    if (index < 0 || index >= displays.size()) return std::nullopt;
    return displays[index];
}

QList<PeerDisplay> PeerInfo::getCurDisplays() const {
    if (currentDisplay == kAllDisplays) return displays;
    if (auto shown = currentDisplayInfo()) return {*shown};
    return {};
}

std::optional<long long> intMember(const nlohmann::ordered_json &map, const char *key) {
    if (!map.is_object()) return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) return static_cast<long long>(it->get<double>());
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (!it->is_string()) return std::nullopt;
    const std::string &text = it->get_ref<const std::string &>();
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<QString> textMember(const nlohmann::ordered_json &map, const char *key) {
    if (!map.is_object()) return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

PeerDisplay displayFromJson(const nlohmann::ordered_json &map) {
    PeerDisplay d;
    d.x = static_cast<double>(intMember(map, "x").value_or(0));
    d.y = static_cast<double>(intMember(map, "y").value_or(0));
    d.width = static_cast<int>(intMember(map, "width").value_or(0));
    d.height = static_cast<int>(intMember(map, "height").value_or(0));
    d.cursorEmbedded = intMember(map, "cursor_embedded").value_or(0) == 1;
    d.originalWidth = static_cast<int>(intMember(map, "original_width").value_or(-1));
    d.originalHeight = static_cast<int>(intMember(map, "original_height").value_or(-1));
    return d;
}

std::optional<QList<PeerDisplay>> displaysFromText(const std::string &text) {
    const auto list = nlohmann::ordered_json::parse(text, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    QList<PeerDisplay> displays;
    for (const auto &entry : list) displays.append(displayFromJson(entry));
    return displays;
}

/*
 * Checks a plug-in's "native_ui" event and passes it on by its "action". `onEvent` validates the
 * members an action needs before calling its handler, so a malformed event has no effect. A peer
 * choice ends in a debug line, while a UI entry goes to the window's `PluginUiManager`. False
 * means the event was not for this handler, which differs from an error.
 */
#include "app/plugin/native_ui.h"

#include "app/plugin/ui_manager.h"

#include <QLoggingCategory>

#include <memory>
#include <optional>

Q_LOGGING_CATEGORY(lcNativeUi, "app.plugin.native_ui")

namespace {

using Json = nlohmann::ordered_json;

// An integer member; `fallback` when it may be absent.
std::expected<std::uint64_t, QString> integer(const Json &event, const char *name, std::optional<std::uint64_t> fallback) {
    const auto it = event.find(name);
    if (it == event.end()) {
        if (fallback) return *fallback;
        return std::unexpected(QStringLiteral("native_ui: \"%1\" is missing").arg(QLatin1String(name)));
    }
    // Unsigned is tested first because `is_number_integer` also accepts unsigned values. A
    // negative number wraps, so -1 becomes 18446744073709551615; a fraction such as 1.5 is refused
    // below.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::unexpected(QStringLiteral("native_ui: \"%1\" is not an integer").arg(QLatin1String(name)));
}

}  // namespace

NativeUiHandler &NativeUiHandler::instance(DependencyRegistry &registry) {
    if (auto found = registry.find<NativeUiHandler>()) return **found;
    return *registry.put(std::make_shared<NativeUiHandler>(registry));
}

std::expected<bool, QString> NativeUiHandler::onEvent(const Json &event) {
    if (!event.is_object()) return false;
    const auto name = event.find("name");
    if (name == event.end() || *name != "native_ui") return false;
    // Looked at where it stands: the members are the plug-in's, of any size.
    static const Json kNone;
    // A missing action becomes JSON null, which equals neither name below and so ends in false.
    const auto found = event.find("action");
    const Json &action = found == event.end() ? kNone : *found;
    if (action == "select_peers") {
        auto cb = integer(event, "cb", std::nullopt);
        if (!cb) return std::unexpected(cb.error());
        auto userData = integer(event, "user_data", 0);
        if (!userData) return std::unexpected(userData.error());
        onSelectPeers(*cb, *userData);
        return true;
    }
    if (action == "register_ui_entry") {
        // Required and checked, yet not passed on: the entry is registered with its title alone.
        auto onTap = integer(event, "on_tap_cb", std::nullopt);
        if (!onTap) return std::unexpected(onTap.error());
        auto userData = integer(event, "user_data", 0);
        if (!userData) return std::unexpected(userData.error());
        // Stays empty when the event has no title, and the entry is registered all the same.
        QString title;
        if (const auto it = event.find("title"); it != event.end()) {
            if (!it->is_string()) return std::unexpected(QStringLiteral("native_ui: \"title\" is not a text"));
            title = QString::fromStdString(it->get<std::string>());
        }
        onRegisterUiEntry(title);
        return true;
    }
    return false;
}

void NativeUiHandler::onSelectPeers(std::uint64_t, std::uint64_t) {
    qCDebug(lcNativeUi) << "select_peers: no peer chooser in this system";
}

void NativeUiHandler::onRegisterUiEntry(const QString &title) {
    PluginUiManager::instance(m_registry).registerEntry(title, PluginUiEntry{title});
}

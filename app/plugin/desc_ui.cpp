/*
 * Checks plug-in UI events member by member and passes their contents to the window's models. A
 * reload carries its item descriptions as JSON text inside the JSON event, so that text is parsed
 * a second time and turned into UiType objects before addLocationUi() gets them. An option event
 * goes to updateOption() once its texts have been read. Both paths change the models as their last
 * step, so an event refused on the way leaves them untouched.
 */
#include "app/plugin/desc_ui.h"

#include "app/utils/json_depth.h"
#include "app/plugin/model.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPluginUi, "app.plugin.ui")

namespace {

using Json = nlohmann::ordered_json;

// The error names the member, for example "key" is missing, and the callers pass it on unchanged.
std::expected<QString, QString> requiredText(const Json &event, const char *name) {
    const auto it = event.find(name);
    if (it == event.end()) return std::unexpected(QStringLiteral("\"%1\" is missing").arg(QLatin1String(name)));
    if (!it->is_string()) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(name)));
    return QString::fromStdString(it->get<std::string>());
}

std::expected<void, QString> reload(DependencyRegistry &registry, const Json &event) {
    auto id = requiredText(event, "id");
    if (!id) return std::unexpected(id.error());
    auto location = requiredText(event, "location");
    if (!location) return std::unexpected(location.error());
    auto ui = requiredText(event, "ui");
    if (!ui) return std::unexpected(ui.error());
    const auto parsed = parseBoundedJson(ui->toStdString());
    if (!parsed) return std::unexpected(QStringLiteral("\"ui\" is %1").arg(parsed.error()));
    const Json &elements = *parsed;
    if (!elements.is_array()) return std::unexpected(QStringLiteral("\"ui\" is not an array"));
    UiDescriptions descriptions;
    for (const Json &element : elements) {
        auto description = UiType::create(element);
        // One bad element refuses the whole reload, including the descriptions already collected.
        if (!description) return std::unexpected(description.error());
        // An element for which create() gives an empty result without an error is left out, and
        // the rest still count.
        if (*description) descriptions.append(std::move(*description));
    }
    // An empty reload never removes items.
    if (!descriptions.isEmpty()) addLocationUi(registry, *location, *id, descriptions);
    return {};
}

}  // namespace

void handleReloading(DependencyRegistry &registry, const Json &event) {
    // Just the presence of the two members is tested here; one of the wrong kind, or a missing
    // "ui", gets as far as reload() and is logged.
    if (!event.is_object() || !event.contains("id") || !event.contains("location")) return;
    if (auto done = reload(registry, event); !done)
        qCDebug(lcPluginUi).noquote() << "Failed handleReloading, json decode of ui, " + done.error() + QLatin1Char(' ');
}

std::expected<void, QString> handleOption(DependencyRegistry &registry, const Json &event) {
    if (!event.is_object()) return std::unexpected(QStringLiteral("plugin_option is not an object"));
    auto location = requiredText(event, "location");
    if (!location) return std::unexpected(location.error());
    auto id = requiredText(event, "id");
    if (!id) return std::unexpected(id.error());
    QString peer;
    // "peer" may be absent and is then passed on as an empty text, but if present it must be a
    // text.
    if (event.contains("peer")) {
        auto given = requiredText(event, "peer");
        if (!given) return std::unexpected(given.error());
        peer = std::move(*given);
    }
    auto key = requiredText(event, "key");
    if (!key) return std::unexpected(key.error());
    auto value = requiredText(event, "value");
    if (!value) return std::unexpected(value.error());
    updateOption(registry, *location, *id, peer, *key, *value);
    return {};
}

/*
 * Turns the core's JSON elements into typed items and files them by location, then plug-in id,
 * then item key, while option values live in a separate map under a joined key. Elements pass
 * through `UiType::create` before `addLocationUi` stores them. `optionModel` must have made an
 * option's model before `updateOption` can set it. The free functions at the end look up the
 * window's `PluginUiModels` in the registry and forward to it.
 */
#include "app/plugin/model.h"

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;

const Json kAbsent;  // a missing "c": not an object, like any other "c" of a wrong kind

// A member of "c" that must be a text when present; absent reads as "".
std::expected<QString, QString> textMember(const Json &c, const char *name) {
    // Null counts as absent: {"text": null} reads as "", while {"text": 5} is an error that names
    // "text".
    const auto it = c.find(name);
    if (it == c.end() || it->is_null()) return QString();
    if (!it->is_string()) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(name)));
    return QString::fromStdString(it->get<std::string>());
}

// `T` decides the kind of the result; `unused` lists further members that are checked and then
// dropped. The item is filled while still local, so an error hands out no half-read one.
template <class T>
std::expected<std::shared_ptr<const UiType>, QString> readItem(const Json &c, std::initializer_list<const char *> unused) {
    if (!c.is_object()) return std::unexpected(QStringLiteral("\"c\" is not an object"));
    auto item = std::make_shared<T>();
    auto key = textMember(c, "key");
    if (!key) return std::unexpected(key.error());
    auto text = textMember(c, "text");
    if (!text) return std::unexpected(text.error());
    // Read only to refuse malformed descriptions: App shows none of them.
    for (const char *name : unused)
        if (auto checked = textMember(c, name); !checked) return std::unexpected(checked.error());
    item->key = std::move(*key);
    item->text = std::move(*text);
    return item;
}

}  // namespace

// Has three outcomes, so a caller must test the pointer as well as the error. {"t": "Button", "c":
// {"key": "k"}} gives a `UiButton` with an empty text, an unlisted kind gives null without its "c"
// being checked, and a listed kind with a bad "c" gives an error.
std::expected<std::shared_ptr<const UiType>, QString> UiType::create(const Json &element) {
    if (!element.is_object()) return std::unexpected(QStringLiteral("an element is not an object"));
    const auto t = element.find("t");
    if (t == element.end() || !t->is_string()) return nullptr;
    const auto c = element.find("c");
    // Both choices are const lvalues, so this binds a reference and copies no JSON.
    const Json &content = c == element.end() ? kAbsent : *c;
    if (*t == "Button") return readItem<UiButton>(content, {"tooltip", "action", "icon"});
    if (*t == "Checkbox") return readItem<UiCheckbox>(content, {"tooltip", "action"});
    return nullptr;
}

// Entries must not be null, as the key of each is read. A key repeated within one call replaces
// its earlier self: [a, b] plus [b2, c, c2] becomes [a, b2, c2]. Notifies once per call, even for
// an empty list.
void PluginModel::add(const UiDescriptions &descriptions) {
    for (const auto &description : descriptions) {
        bool replaced = false;
        for (auto &held : m_items)
            if (held->key == description->key) {
                held = description;
                replaced = true;
            }
        if (!replaced) m_items.append(description);
    }
    emit changed();
}

std::shared_ptr<PluginModel> LocationModel::plugin(const QString &id) const {
    const auto it = std::ranges::find(m_plugins, id, &std::pair<QString, std::shared_ptr<PluginModel>>::first);
    return it == m_plugins.end() ? nullptr : it->second;
}

// A known plug-in's new items are announced by its own model alone; the location notifies when a
// plug-in joins.
void LocationModel::add(const QString &id, const UiDescriptions &descriptions) {
    if (auto held = plugin(id)) {
        held->add(descriptions);
        return;
    }
    auto model = std::make_shared<PluginModel>();
    // Filled before it is listed, so whoever reacts to the location's signal finds the items in
    // place.
    model->add(descriptions);
    m_plugins.emplace_back(id, std::move(model));
    emit changed();
}

// A holder of the removed model keeps it alive but cut off: a later `add` for the id makes a new
// one.
void LocationModel::remove(const QString &id) {
    std::erase_if(m_plugins, [&](const auto &entry) { return entry.first == id; });
    emit changed();
}

void OptionModel::setValue(std::optional<QString> value) {
    m_value = std::move(value);
    emit changed();
}

// An item "k" of plug-in "p" with an empty peer at the settings location gives
// "host|main|settings|plugin|p||k".
QString OptionModel::key(const QString &location, const QString &id, const QString &peer, const QString &itemKey) {
    return location + QLatin1Char('|') + id + QLatin1Char('|') + peer + QLatin1Char('|') + itemKey;
}

Json MsgFromUi::toJson() const {
    Json out = Json::object();
    out["id"] = id.toStdString();
    out["name"] = name.toStdString();
    out["location"] = location.toStdString();
    out["key"] = key.toStdString();
    out["value"] = value.toStdString();
    out["action"] = action.toStdString();
    return out;
}

QByteArray MsgFromUi::bytes() const {
    // UTF-8, so that names outside ASCII reach the plug-in whole; ASCII is the same either way.
    const std::string text = toJson().dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

PluginUiModels &PluginUiModels::of(DependencyRegistry &registry) {
    if (auto found = registry.find<PluginUiModels>()) return **found;
    return *registry.put(std::make_shared<PluginUiModels>());
}

void PluginUiModels::addLocationUi(const QString &location, const QString &id, const UiDescriptions &descriptions) {
    // `this->` is needed because the parameter hides the method of the same name.
    std::shared_ptr<LocationModel> model = this->location(location);
    if (!model) {
        model = std::make_shared<LocationModel>();
        m_locations.emplace_back(location, model);
    }
    model->add(id, descriptions);
}

void PluginUiModels::updateOption(const QString &location, const QString &id, const QString &peer, const QString &key,
                                  const QString &value) {
    if (const auto it = m_options.find(OptionModel::key(location, id, peer, key)); it != m_options.end())
        it->second->setValue(value);
}

std::shared_ptr<LocationModel> PluginUiModels::location(const QString &location) const {
    const auto it = std::ranges::find(m_locations, location, &std::pair<QString, std::shared_ptr<LocationModel>>::first);
    return it == m_locations.end() ? nullptr : it->second;
}

std::shared_ptr<OptionModel> PluginUiModels::optionModel(const QString &location, const QString &id, const QString &peer,
                                                         const QString &key) {
    // `[]` inserts a null pointer for a new key, and the reference lets the next line fill that
    // slot, so later calls share one model.
    std::shared_ptr<OptionModel> &model = m_options[OptionModel::key(location, id, peer, key)];
    if (!model) model = std::make_shared<OptionModel>();
    return model;
}

// Every location notifies, even one that never held the plug-in. Emptied locations stay listed, so
// a non-null location may have no plug-ins, and option values are left as they were.
void PluginUiModels::clearPlugin(const QString &id) {
    for (const auto &[name, model] : m_locations) model->remove(id);
}

void addLocationUi(DependencyRegistry &registry, const QString &location, const QString &id, const UiDescriptions &descriptions) {
    PluginUiModels::of(registry).addLocationUi(location, id, descriptions);
}

void updateOption(DependencyRegistry &registry, const QString &location, const QString &id, const QString &peer,
                  const QString &key, const QString &value) {
    PluginUiModels::of(registry).updateOption(location, id, peer, key, value);
}

std::shared_ptr<LocationModel> getLocationModel(DependencyRegistry &registry) {
    return PluginUiModels::of(registry).location(kLocationToolbarDisplay);
}

std::shared_ptr<PluginModel> getPluginModel(DependencyRegistry &registry, const QString &id) {
    const auto model = PluginUiModels::of(registry).location(kLocationSettings);
    return model ? model->plugin(id) : nullptr;
}

std::shared_ptr<OptionModel> getOptionModel(DependencyRegistry &registry, const QString &location, const QString &id,
                                            const QString &peer, const QString &key) {
    return PluginUiModels::of(registry).optionModel(location, id, peer, key);
}

void clearPlugin(DependencyRegistry &registry, const QString &id) { PluginUiModels::of(registry).clearPlugin(id); }

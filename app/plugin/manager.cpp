/*
 * Keeps the window's list of plug-ins in step with the core's events. handleEvent() sends a list,
 * install or uninstall event to its handler; a list replaces all entries, while the other two
 * update one entry found by its ID. After a change the handlers sort the list again and emit
 * changed(). An update can leave a callback with installAfterUninstall(), which runs once the
 * removal of that ID is reported complete.
 */
#include "app/plugin/manager.h"

#include "app/models/dependency_registry.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>

#include <algorithm>
#include <expected>
#include <optional>
#include <string_view>

Q_LOGGING_CATEGORY(lcPluginManager, "app.plugin.manager")

namespace {

using Json = nlohmann::json;

// A member that must be a text; `required` false: absent reads as "".
std::expected<QString, std::string> textMember(const Json &object, std::string_view path, std::string_view key, bool required) {
    const auto it = object.find(key);
    if (it == object.end()) {
        if (!required) return QString();
        // The path goes in front of the member's name, as in: meta "id" is missing.
        return std::unexpected(std::string(path) + "\"" + std::string(key) + "\" is missing");
    }
    // A null member is present and not a text, so it is an error even where the member is
    // optional.
    if (!it->is_string()) return std::unexpected(std::string(path) + "\"" + std::string(key) + "\" is not a text");
    return QString::fromStdString(it->get<std::string>());
}

std::expected<SourceInfo, std::string> readSource(const Json &source) {
    if (!source.is_object()) return std::unexpected(std::string("\"source\" is not an object"));
    auto name = textMember(source, "source ", "name", true);
    if (!name) return std::unexpected(name.error());
    // These two are checked for their kind and their values dropped; SourceInfo takes the name
    // alone.
    for (const char *key : {"url", "description"})
        if (auto optional = textMember(source, "source ", key, false); !optional) return std::unexpected(optional.error());
    return SourceInfo{*name};
}

std::expected<Meta, std::string> readMeta(const Json &meta) {
    if (!meta.is_object()) return std::unexpected(std::string("\"meta\" is not an object"));
    Meta out;
    // Pairs the member names with the fields they fill; the loop ends at the first one that is
    // missing or not a text.
    const std::pair<const char *, QString *> required[] = {{"id", &out.id}, {"name", &out.name}, {"version", &out.version}, {"author", &out.author}};
    for (const auto &[key, field] : required) {
        auto value = textMember(meta, "meta ", key, true);
        if (!value) return std::unexpected(value.error());
        *field = *value;
    }
    auto description = textMember(meta, "meta ", "description", false);
    if (!description) return std::unexpected(description.error());
    out.description = *description;
    // Read for their kind only; "publish_info" is not even checked: its dates are unused.
    for (const char *key : {"home", "license", "source"})
        if (auto unused = textMember(meta, "meta ", key, false); !unused) return std::unexpected(unused.error());
    return out;
}

// One element of the list: nothing when it lacks "source" or "meta", or holds null there
// (it is skipped), an error when it cannot be read (the reading ends there).
std::expected<std::optional<std::shared_ptr<PluginInfo>>, std::string> _getPluginFromEvent(const Json &element) {
    const auto sourceIt = element.find("source");
    const auto metaIt = element.find("meta");
    if (sourceIt == element.end() || sourceIt->is_null() || metaIt == element.end() || metaIt->is_null())
        return std::optional<std::shared_ptr<PluginInfo>>();
    auto source = readSource(*sourceIt);
    if (!source) return std::unexpected(source.error());
    auto meta = readMeta(*metaIt);
    if (!meta) return std::unexpected(meta.error());
    // Must be present, but may be an empty text.
    auto installed = textMember(element, "", "installed_version", true);
    if (!installed) return std::unexpected(installed.error());
    if (auto reason = textMember(element, "", "invalid_reason", false); !reason) return std::unexpected(reason.error());
    return std::make_optional(std::make_shared<PluginInfo>(std::move(*meta), std::move(*installed)));
}

QString textOf(const PluginManager::Event &evt, const char *key) {
    return QString::fromStdString(evt.at(key).get<std::string>());  // throws on another kind
}

}  // namespace

void PluginInfo::setInstall(const QString &msg) {
    // Any other message leaves the installed version as it was, yet changed() is still emitted
    // below.
    if (msg == QLatin1String("finished") || msg.isEmpty()) m_installedVersion = m_meta.version;
    emit changed();
}

void PluginInfo::setUninstall(const QString &msg) {
    // Unlike setInstall(), only an empty message means done here; "finished" would leave the
    // version in place.
    if (msg.isEmpty()) m_installedVersion.clear();
    emit changed();
}

PluginManager &PluginManager::instance(DependencyRegistry &registry) {
    // The first call for a registry creates the manager and puts it there; later calls find that
    // one.
    if (auto found = registry.find<PluginManager>()) return **found;
    return *registry.put(std::make_shared<PluginManager>());
}

std::shared_ptr<PluginInfo> PluginManager::getPlugin(const QString &id) const {
    // A linear search that gives the first match, or null for an unknown ID. The caller shares
    // ownership, so its plug-in survives a later clearing of the list.
    const auto it = std::find_if(m_plugins.begin(), m_plugins.end(), [&id](const auto &plugin) { return plugin->meta().id == id; });
    return it == m_plugins.end() ? nullptr : *it;
}

void PluginManager::handleEvent(const Event &evt) {
    // The order decides when an event has several of these members: a list goes first. An install
    // or uninstall without "id" ends in the log. A member that is not a text makes get() throw,
    // here and in textOf().
    if (evt.contains("plugin_list")) {
        _handlePluginList(evt.at("plugin_list").get<std::string>());
    } else if (evt.contains("plugin_install") && evt.contains("id")) {
        const QString id = textOf(evt, "id");
        _handlePluginInstall(id, textOf(evt, "plugin_install"));
    } else if (evt.contains("plugin_uninstall") && evt.contains("id")) {
        const QString id = textOf(evt, "id");
        _handlePluginUninstall(id, textOf(evt, "plugin_uninstall"));
    } else {
        qCDebug(lcPluginManager).noquote() << QStringLiteral("Failed to handle manager event: %1").arg(QString::fromStdString(evt.dump()));
    }
}

void PluginManager::installAfterUninstall(const QString &id, std::function<void()> install) {
    // A second request for the same ID replaces the callback that was waiting.
    m_afterUninstall.insert_or_assign(id, std::move(install));
}

void PluginManager::_handlePluginList(const std::string &text) {
    // Cleared before the text is parsed, so text that cannot be decoded leaves an empty list and
    // not the old one.
    m_plugins.clear();
    // Whatever removal an update waited for, the new list says where the plug-ins stand now.
    m_afterUninstall.clear();
    const auto fail = [&text](const std::string &error) {
        qCDebug(lcPluginManager).noquote()
            << QStringLiteral("Failed to decode %1,  plugin list '%2'").arg(QString::fromStdString(error), QString::fromStdString(text));
    };
    const Json list = parseBoundedJsonOrDiscarded<Json>(text);
    if (list.is_discarded()) {
        fail("not JSON");
    } else if (!list.is_array()) {
        fail("not a JSON array");
    } else {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Json &element = list[i];
            if (!element.is_object()) {
                fail("element " + std::to_string(i) + " is not an object");
                break;
            }
            auto plugin = _getPluginFromEvent(element);
            if (!plugin) {
                fail("element " + std::to_string(i) + ": " + plugin.error());
                // The plug-ins read so far stay: if element 2 of five is bad, elements 0 and 1 are
                // listed and 3 and 4 are not looked at.
                break;
            }
            // Empty for an element that is to be skipped; the reading goes on with the next.
            if (*plugin) m_plugins.append(std::move(**plugin));
        }
    }
    // Reached after a failed decoding too, so listeners learn that the old entries are gone.
    _sortPlugins();
    emit changed();
}

void PluginManager::_handlePluginInstall(const QString &id, const QString &msg) {
    qCDebug(lcPluginManager).noquote() << QStringLiteral("Plugin '%1' install msg %2").arg(id, msg);
    const std::shared_ptr<PluginInfo> plugin = getPlugin(id);
    if (!plugin) return;
    plugin->setInstall(msg);
    // setInstall() may have changed the installed version, and with it the plug-in's place in the
    // list.
    _sortPlugins();
    emit changed();
}

void PluginManager::_handlePluginUninstall(const QString &id, const QString &msg) {
    qCDebug(lcPluginManager).noquote() << QStringLiteral("Plugin '%1' uninstall msg %2").arg(id, msg);
    // An ID that is not in the list still goes on to the waiting callback below.
    if (const std::shared_ptr<PluginInfo> plugin = getPlugin(id)) {
        plugin->setUninstall(msg);
        _sortPlugins();
        emit changed();
    }
    // A message with text does not report a completed removal, so the callback keeps waiting.
    if (!msg.isEmpty()) return;
    const auto waiting = m_afterUninstall.find(id);
    if (waiting == m_afterUninstall.end()) return;
    // Taken out of the map before the call: the callback may register a new one for the same ID or
    // bring in a new list, and either would change the map while its entry was in use.
    const std::function<void()> install = std::move(waiting->second);
    m_afterUninstall.erase(waiting);
    if (install) install();
}

void PluginManager::_sortPlugins() {
    // Installed plug-ins come first, and both groups keep their order: with b and d installed, a b
    // c d becomes b d a c.
    std::stable_partition(m_plugins.begin(), m_plugins.end(), [](const auto &plugin) { return plugin->installed(); });
}

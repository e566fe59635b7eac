// The plug-ins the core library offers, each with its description and install state, as
// the core's "plugin_manager" events report them. One manager per window, kept in the
// window's registry and made on first use with an empty list; the window's session event
// dispatchers hand it their events. UI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>

class DependencyRegistry;

// A plug-in's description: the id names it in every core operation and event.
struct Meta {
    QString id;
    QString name;
    QString version;  // the version on offer
    QString description;
    QString author;
    bool operator==(const Meta &) const = default;
};

// The source that offers a plug-in: read and checked, not kept.
struct SourceInfo {
    QString name;
};

// One plug-in: its description and the version installed (empty: not installed).
// `changed` after every install or uninstall message addressed to it.
class PluginInfo : public QObject {
    Q_OBJECT
public:
    PluginInfo(Meta meta, QString installedVersion) : m_meta(std::move(meta)), m_installedVersion(std::move(installedVersion)) {}

    const Meta &meta() const { return m_meta; }
    const QString &installedVersion() const { return m_installedVersion; }
    bool installed() const { return !m_installedVersion.isEmpty(); }
    bool needUpdate() const { return installed() && m_installedVersion != m_meta.version; }

    // "finished" or "": the offered version is installed; any other message (progress or an
    // error of the core) changes nothing. Notifies in every case.
    void setInstall(const QString &msg);
    // "": no longer installed; any other message changes nothing. Notifies in every case.
    void setUninstall(const QString &msg);

signals:
    void changed();

private:
    Meta m_meta;
    QString m_installedVersion;
};

class PluginManager : public QObject {
    Q_OBJECT
public:
    using Event = nlohmann::ordered_json;

    // The window's manager, made with an empty list on first use.
    static PluginManager &instance(DependencyRegistry &registry);

    // Installed plug-ins first, each group in the order of the last list event. A list event
    // replaces every entry: views holding one from before it see no later changes of it.
    const QList<std::shared_ptr<PluginInfo>> &plugins() const { return m_plugins; }
    // The first plug-in of the list with the id; null when none.
    std::shared_ptr<PluginInfo> getPlugin(const QString &id) const;

    // A "plugin_manager" event: a new list ("plugin_list"), an install message
    // ("plugin_install" with "id") or an uninstall message ("plugin_uninstall" with "id").
    // Throws a JSON type error, changing nothing, when one of those members is not a text.
    void handleEvent(const Event &evt);

    // Runs `install` once the core reports the plug-in's uninstall done (its "" uninstall
    // message): an update removes the old version first. A second request for the same
    // plug-in while one waits replaces it; `cancelInstallAfterUninstall` (the user's next
    // install or uninstall press) and a new list end the wait, so that a removal the core
    // refused never turns a later uninstall into an install. The other uninstall messages
    // keep it: App cannot tell the core's progress texts from its refusals.
    void installAfterUninstall(const QString &id, std::function<void()> install);
    void cancelInstallAfterUninstall(const QString &id) { m_afterUninstall.erase(id); }
    bool waitsForUninstall(const QString &id) const { return m_afterUninstall.contains(id); }

signals:
    // After every list, install and uninstall event applied.
    void changed();

private:
    void _handlePluginList(const std::string &text);
    void _handlePluginInstall(const QString &id, const QString &msg);
    void _handlePluginUninstall(const QString &id, const QString &msg);
    void _sortPlugins();

    QList<std::shared_ptr<PluginInfo>> m_plugins;
    std::map<QString, std::function<void()>> m_afterUninstall;
};

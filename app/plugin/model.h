// The plug-ins' UI items as the core describes them: the descriptions (buttons and check
// boxes), the models that hold them by location and plug-in, the option values the core
// sends for them, and the message an item sends back. One set per window, kept in its
// registry (`PluginUiModels`); models only grow, apart from `clearPlugin`. UI thread only.
#pragma once

#include "app/models/dependency_registry.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

// The base of every item description: the key names the item and its option.
class UiType {
public:
    virtual ~UiType() = default;
    QString key;
    QString text;

    // The description of one element {"t": kind, "c": object}: none for a kind App does
    // not show; an error when "c" or one of its members is malformed.
    static std::expected<std::shared_ptr<const UiType>, QString> create(const nlohmann::ordered_json &element);
};
class UiButton : public UiType {};
class UiCheckbox : public UiType {};

using UiDescriptions = QList<std::shared_ptr<const UiType>>;

// The two places App shows items.
inline const QString kLocationToolbarDisplay = QStringLiteral("client|remote|toolbar|display");
inline const QString kLocationSettings = QStringLiteral("host|main|settings|plugin");

// One plug-in's items at one location, in order.
class PluginModel : public QObject {
    Q_OBJECT
public:
    const UiDescriptions &items() const { return m_items; }
    bool isEmpty() const { return m_items.isEmpty(); }
    // Each new description replaces the held ones of its key in place, or is appended.
    void add(const UiDescriptions &descriptions);

signals:
    void changed();

private:
    UiDescriptions m_items;
};

// The plug-ins that sent items for one location, in the order they first did.
class LocationModel : public QObject {
    Q_OBJECT
public:
    const std::vector<std::pair<QString, std::shared_ptr<PluginModel>>> &plugins() const { return m_plugins; }
    bool isEmpty() const { return m_plugins.empty(); }
    std::shared_ptr<PluginModel> plugin(const QString &id) const;
    void add(const QString &id, const UiDescriptions &descriptions);
    // Removes the plug-in's model (if any) and notifies in every case.
    void remove(const QString &id);

signals:
    void changed();

private:
    std::vector<std::pair<QString, std::shared_ptr<PluginModel>>> m_plugins;
};

// One option value; none until a "plugin_option" event sets it.
class OptionModel : public QObject {
    Q_OBJECT
public:
    const std::optional<QString> &value() const { return m_value; }
    void setValue(std::optional<QString> value);
    // location|id|peer|key: a settings item's empty peer leaves two bars together.
    static QString key(const QString &location, const QString &id, const QString &peer, const QString &itemKey);

signals:
    void changed();

private:
    std::optional<QString> m_value;
};

struct ConfigItem {
    // Plug-in options are true exactly when they are "1".
    static bool isTrue(const std::optional<QString> &value) { return value == QStringLiteral("1"); }
};

// What an item tells its plug-in through plugin_event.
struct MsgFromUi {
    QString id;
    QString name;
    QString location;
    QString key;
    QString value;
    QString action;

    nlohmann::ordered_json toJson() const;
    // The JSON text's UTF-8 bytes.
    QByteArray bytes() const;
};

// The window's location and option models.
class PluginUiModels {
public:
    static PluginUiModels &of(DependencyRegistry &registry);

    void addLocationUi(const QString &location, const QString &id, const UiDescriptions &descriptions);
    // Sets the option's model when one exists; an option no item showed is not stored.
    void updateOption(const QString &location, const QString &id, const QString &peer, const QString &key, const QString &value);
    std::shared_ptr<LocationModel> location(const QString &location) const;
    std::shared_ptr<OptionModel> optionModel(const QString &location, const QString &id, const QString &peer, const QString &key);
    void clearPlugin(const QString &id);

private:
    std::vector<std::pair<QString, std::shared_ptr<LocationModel>>> m_locations;
    std::map<QString, std::shared_ptr<OptionModel>> m_options;
};

// The window's models by their operations' names.
void addLocationUi(DependencyRegistry &registry, const QString &location, const QString &id, const UiDescriptions &descriptions);
void updateOption(DependencyRegistry &registry, const QString &location, const QString &id, const QString &peer,
                  const QString &key, const QString &value);
// The toolbar's display menu location; null while no plug-in sent items for it.
std::shared_ptr<LocationModel> getLocationModel(DependencyRegistry &registry);
// The plug-in's items at the settings location; null when it has none there.
std::shared_ptr<PluginModel> getPluginModel(DependencyRegistry &registry, const QString &id);
// Made empty on first use.
std::shared_ptr<OptionModel> getOptionModel(DependencyRegistry &registry, const QString &location, const QString &id,
                                            const QString &peer, const QString &key);
void clearPlugin(DependencyRegistry &registry, const QString &id);

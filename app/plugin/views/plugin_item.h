// The views of plug-in items: `PluginItem`, one plug-in's items at one location in plain
// form (the settings card's options), and `LocationItem`, every plug-in's items at the
// toolbar's display menu in menu form (menu records, made at every opening of the menu).
// Items never change their own state: a check box follows its option model, which only a
// "plugin_option" event sets. UI thread only.
#pragma once

#include "app/generated_bridge/bridge_generated.h"
#include "app/models/dependency_registry.h"
#include "app/models/toolbar/menu_entry.h"
#include "app/plugin/model.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class FFI;
class QVBoxLayout;

// Where an item lives and how it reaches the core.
struct PluginItemPlace {
    DependencyRegistry *registry = nullptr;
    bridge::HarbinetImpl *core = nullptr;
    QString id;
    QString peerId;
    QString location;
};

// The check box's value: its option model's, else the core's session option (with a peer)
// or shared option; none when neither knows it or the core call fails.
std::optional<QString> pluginOptionValue(const PluginItemPlace &place, const QString &key);
// Sends the item's message to its plug-in without waiting.
void sendPluginItemEvent(const PluginItemPlace &place, const QString &key, const QString &value);

class PluginItem : public QWidget {
public:
    PluginItem(PluginItemPlace place, std::shared_ptr<PluginModel> model, QWidget *parent = nullptr);

    // The menu form of a plug-in's items: a button per button, a check box per check box
    // whose option has a value.
    static MenuEntries menuEntries(const PluginItemPlace &place, const PluginModel &model);

private:
    void rebuild();
    QWidget *buildItem(const std::shared_ptr<const UiType> &description);

    PluginItemPlace m_place;
    std::shared_ptr<PluginModel> m_model;
    QVBoxLayout *m_column;
};

class LocationItem {
public:
    // The display menu's entries from plug-ins for the session; none while no plug-in
    // sent items for that location.
    static MenuEntries createLocationItem(const QString &peerId, FFI &bundle);
};

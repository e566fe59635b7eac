// The Plugin tab of the settings page: one card per plug-in of the window's plug-in
// manager, in its order, with the buttons that ask the core to install, uninstall,
// update, enable or disable it and, for an enabled one, its settings. The install state
// changes only through the core's events; the enabled flag is read from the core at each
// build of a card. UI thread only.
#pragma once

#include "app/desktop/pages/desktop_setting_controls.h"

#include <QFrame>
#include <QPointer>

#include <memory>

class PluginInfo;
class PluginManager;
class QToolButton;

// What a card holds between its builds: the enabled flag as the core last reported it.
struct _DesktopSettingsCardState {
    bool enabled = false;
};

// The card of one plug-in, rebuilt whenever its `PluginInfo` notifies.
class DesktopSettingsCard : public QWidget {
    Q_OBJECT
public:
    DesktopSettingsCard(const SettingsServices &services, std::shared_ptr<PluginInfo> plugin, QWidget *parent = nullptr);
    const std::shared_ptr<PluginInfo> &plugin() const { return m_plugin; }
    bool enabled() const { return m_state.enabled; }

private:
    void build();
    // After the current event: a press asks for it from the button's own handler.
    void rebuild();
    QWidget *header(QWidget *parent);
    QWidget *headerInstallEnable(QWidget *parent);
    QWidget *body(QWidget *parent);
    QWidget *more(QWidget *parent);
    void pressInstall();
    void pressUpdate();
    void pressEnable();

    const SettingsServices &m_services;
    std::shared_ptr<PluginInfo> m_plugin;
    _DesktopSettingsCardState m_state;
    QPointer<QWidget> m_content;
    bool m_rebuildQueued = false;
};

// The tab's view; what it keeps across the list's rebuilds is its scroll position.
class _Plugin : public SettingsTab {
public:
    explicit _Plugin(const SettingsServices &services, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;
    // Each showing of the tab asks the core for a fresh list.
    void showEvent(QShowEvent *event) override;

private:
    QPointer<PluginManager> m_manager;
};

// The settings page, one closable tab of the main window: the list of the tabs this build
// shows on the left, the selected tab's view on the right. Its page controller and its
// selected tab are registered in the window's registry ("settingPageController",
// "settingPageTabKey") while it lives, so that `switch2page` finds it. UI thread only.
#pragma once

#include "app/desktop/pages/desktop_setting_controls.h"
#include "app/models/reactive.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

#include <memory>

class DependencyRegistry;
class QStackedWidget;

// Every settings tab, in the order of the list.
enum class SettingsTabKey { general, myapp, safety, network, display, plugin, account, about };
// "SettingsTabKey." and the member's name.
QString settingsTabKeyText(SettingsTabKey key);

// The page controller of the tab views: which page shows; `changed` after every jump.
class SettingPageController : public QObject {
    Q_OBJECT
public:
    explicit SettingPageController(int initialPage) : m_page(initialPage) {}
    int page() const { return m_page; }
    void jumpToPage(int page);
signals:
    void changed();

private:
    int m_page;
};
using SelectedSettingsTab = Reactive<SettingsTabKey>;

// The tabs this window shows, worked out once from what the core says of this build.
struct SettingsTabKeys {
    QList<SettingsTabKey> keys;
};

class DesktopSettingPage : public QWidget {
public:
    static inline const QString kControllerTag = QStringLiteral("settingPageController");
    static inline const QString kTabKeyTag = QStringLiteral("settingPageTabKey");
    static constexpr QRgb kAccent = 0xFF0071FF;
    static constexpr int kListWidth = 200;
    static constexpr int kEntryHeight = 42;

    // `services` null: the page's tabs show their titles only.
    DesktopSettingPage(SettingsTabKey initialPage, std::shared_ptr<SettingsServices> services, DependencyRegistry *registry,
                       QWidget *parent = nullptr);
    ~DesktopSettingPage() override;
    SettingsTabKey initialPage() const { return m_initialPage; }
    SettingsTabKey selectedTab() const { return m_selected->value(); }
    // The view of a tab once it was shown; null before.
    QWidget *tabView(SettingsTabKey key) const;

    // The tabs of this window, computed at the first call and kept in its registry.
    static const QList<SettingsTabKey> &tabKeys(DependencyRegistry &registry);
    // Brings the settings tab of this window to the front at `key`; a hidden tab does nothing.
    static void switch2page(DependencyRegistry &registry, SettingsTabKey key);

private:
    void select(SettingsTabKey key);
    void showPage(int index);
    QWidget *makeView(SettingsTabKey key);
    void redrawList();

    SettingsTabKey m_initialPage;
    std::shared_ptr<SettingsServices> m_services;
    DependencyRegistry *m_registry;
    QList<SettingsTabKey> m_keys;
    std::shared_ptr<SettingPageController> m_controller;
    std::shared_ptr<SelectedSettingsTab> m_selected;
    QStackedWidget *m_stack{};
    QList<QWidget *> m_entries;
};

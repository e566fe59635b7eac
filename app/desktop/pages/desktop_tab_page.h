// The main window's content in its tabbed form: the home tab, always first, and the
// settings tab on demand (`DesktopSettingPage`), under the tab bar. Its controller is registered in the
// window's registry so other code of the main window reaches it. One per main window;
// UI thread only.
#pragma once

#include "app/desktop/pages/desktop_setting_page.h"
#include "app/desktop/views/desktop_tab.h"
#include "app/models/dependency_registry.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

struct DesktopTabPageDeps {
    ShellCore &core;
    DependencyRegistry &registry;
    StateGlobal &state;
    TabWindow &window;
    // The home page of the home tab.
    std::function<QWidget *()> makeHomePage;
    bool settingsDisabled = false;
    DesktopTabController::Scheduler scheduler = {};
};

// The picture behind the main window's tabs, of our own drawing: soft light from two
// corners and from under the middle, translucent over the page colour so that it suits
// both themes. Drawn at kPictureSize and scaled to cover the page.
QImage pageBackgroundPicture(const QColor &accent, bool dark);

class DesktopTabPage : public QWidget {
public:
    static constexpr QSize kPictureSize{1600, 1000};

    explicit DesktopTabPage(DesktopTabPageDeps deps, QWidget *parent = nullptr);
    // Where the picture lies: scaled to cover the page, centred.
    static QRectF coverRect(QSizeF picture, QSizeF page);

    DesktopTabController &controller() { return *m_controller; }
    DesktopTab &tabBar() { return *m_tabBar; }

    // Opens the settings tab or selects the one that is open (its first page then stays).
    static void onAddSetting(DependencyRegistry &registry, SettingsTabKey initialPage = SettingsTabKey::general);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<DesktopTabController> m_controller;
    QImage m_picture;
    bool m_pictureDark = false;
    DesktopTab *m_tabBar = nullptr;
};

#include "app/desktop/pages/desktop_tab_page.h"

#include "app/common/platform.h"
#include "app/common/shared_state/shared_state.h"
#include "app/desktop/views/titled_view.h"

#include <QLoggingCategory>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcTabPage, "app.tabpage")

const QString kHome = QStringLiteral("Home");
const QString kSettings = QStringLiteral("Settings");

QString settingsTabKeyName(SettingsTabKey key) {
    static const char *const names[] = {"general", "safety", "network", "display", "plugin", "account", "myapp", "about"};
    return QString::fromLatin1(names[static_cast<int>(key)]);
}

}  // namespace

DesktopSettingPage::DesktopSettingPage(SettingsTabKey initialPage, QWidget *parent)
    : QWidget(parent), m_initialPage(initialPage) {
    setObjectName("DesktopSettingPage");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(titledView(kSettings, settingsTabKeyName(initialPage), this));
}

DesktopTabPage::DesktopTabPage(DesktopTabPageDeps deps, QWidget *parent) : QWidget(parent) {
    setObjectName("DesktopTabPage");
    m_controller = std::make_shared<DesktopTabController>(DesktopTabType::main, deps.core, deps.scheduler);
    RemoteCountState::init(deps.registry);
    deps.registry.put(m_controller);

    QWidget *home = deps.makeHomePage ? deps.makeHomePage() : titledView(kHome, {}, nullptr);
    home->setObjectName(kHome);
    m_controller->add(TabInfo{kHome, kHome, style()->standardIcon(QStyle::SP_DirHomeIcon),
                              style()->standardIcon(QStyle::SP_DirIcon), false, {}, {}, makeTabPage(home)});

    const auto incomingOnly = deps.core.isIncomingOnly();
    if (incomingOnly && *incomingOnly) {
        m_controller->onSelected = [this](const QString &key) {
            QWidget *frame = window();
            const QSize size = key == kHome ? getIncomingOnlyHomeSize() : getIncomingOnlySettingsSize();
            frame->resize(size);
            if (key == kHome) frame->setFixedSize(size);
            else {
                frame->setMinimumSize(0, 0);
                frame->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            }
        };
    }

    QWidget *tail = nullptr;
    if (!(incomingOnly && *incomingOnly) && !deps.settingsDisabled) {
        DependencyRegistry *registry = &deps.registry;
        tail = makeActionIcon(kSettings, style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                              [registry] { onAddSetting(*registry); });
        tail->setObjectName("settingsButton");
    }
    DesktopTabOptions options;
    options.tail = tail;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_tabBar = new DesktopTab(*m_controller, deps.state, deps.window, std::nullopt, std::move(options), deps.scheduler, this);
    column->addWidget(m_tabBar);
}

void DesktopTabPage::onAddSetting(DependencyRegistry &registry, SettingsTabKey initialPage) {
    const auto controller = registry.find<DesktopTabController>();
    if (!controller) {
        qCWarning(lcTabPage).noquote() << "onAddSetting failed:" << controller.error();
        return;
    }
    QWidget *page = new DesktopSettingPage(initialPage);
    page->setObjectName(kSettings);
    QStyle *style = page->style();
    (*controller)->add(TabInfo{kSettings, kSettings, style->standardIcon(QStyle::SP_FileDialogDetailedView),
                               style->standardIcon(QStyle::SP_FileDialogListView), true, {}, {}, makeTabPage(page)});
}

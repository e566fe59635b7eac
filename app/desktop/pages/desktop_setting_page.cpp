#include "app/desktop/pages/desktop_setting_page.h"

#include "app/desktop/pages/desktop_setting_about.h"
#include "app/desktop/pages/desktop_setting_account.h"
#include "app/desktop/pages/desktop_setting_myapp.h"
#include "app/desktop/pages/desktop_setting_display.h"
#include "app/desktop/pages/desktop_setting_general.h"
#include "app/desktop/pages/desktop_setting_network.h"
#include "app/desktop/pages/desktop_setting_plugin.h"
#include "app/desktop/pages/desktop_setting_safety.h"
#include "app/desktop/pages/desktop_tab_page.h"
#include "app/desktop/views/titled_view.h"
#include "app/models/dependency_registry.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace {


constexpr int kHeadingPx = 20;
constexpr int kHeadingHeight = 62;
constexpr int kHeadingLeft = 20;
constexpr int kHeadingTop = 10;
constexpr int kEntryLabelPx = 15;
constexpr int kEntryIconSize = 20;
constexpr int kEntryIconLeft = 13;
constexpr int kEntryIconGap = 10;
constexpr int kBarWidth = 4;
constexpr double kBarHeight = 29.4;

struct _TabInfo {
    SettingsTabKey key;
    const char *label;
    QStyle::StandardPixmap icon;
};

// The icons stand for a gear, the apps, a padlock, a link, a monitor, a puzzle piece, a
// person and an information sign, as near as the style's own icons come.
constexpr _TabInfo kTabInfos[] = {
    {SettingsTabKey::general, "General", QStyle::SP_FileDialogDetailedView},
    {SettingsTabKey::myapp, "나만의앱", QStyle::SP_FileDialogContentsView},
    {SettingsTabKey::safety, "Security", QStyle::SP_VistaShield},
    {SettingsTabKey::network, "Network", QStyle::SP_DriveNetIcon},
    {SettingsTabKey::display, "Display", QStyle::SP_ComputerIcon},
    {SettingsTabKey::plugin, "Plugin", QStyle::SP_FileDialogListView},
    {SettingsTabKey::account, "Account", QStyle::SP_DirHomeIcon},
    {SettingsTabKey::about, "About Velto", QStyle::SP_MessageBoxInformation},
};

const _TabInfo &infoOf(SettingsTabKey key) { return kTabInfos[static_cast<int>(key)]; }

const char *keyName(SettingsTabKey key) {
    static constexpr const char *kNames[] = {"general", "myapp", "safety", "network", "display", "plugin", "account", "about"};
    return kNames[static_cast<int>(key)];
}

// One entry of the list: the bar of the selected entry, the icon and the label.
class ListItem : public QWidget {
public:
    ListItem(QString label, QIcon icon, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), m_label(std::move(label)), m_icon(std::move(icon)), m_onTap(std::move(onTap)) {
        setFixedSize(DesktopSettingPage::kListWidth, DesktopSettingPage::kEntryHeight);
        setCursor(Qt::PointingHandCursor);
    }
    void setSelected(bool selected) {
        if (m_selected == selected) return;
        m_selected = selected;
        setProperty("selected", selected);
        update();
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = QColor::fromRgba(DesktopSettingPage::kAccent);
        if (m_selected) painter.fillRect(QRectF(0, (height() - kBarHeight) / 2, kBarWidth, kBarHeight), accent);
        const QRect icon(kEntryIconLeft, (height() - kEntryIconSize) / 2, kEntryIconSize, kEntryIconSize);
        m_icon.paint(&painter, icon, Qt::AlignCenter, m_selected ? QIcon::Active : QIcon::Normal);
        QFont font = painter.font();
        font.setPixelSize(kEntryLabelPx);
        painter.setFont(font);
        painter.setPen(m_selected ? accent : palette().color(QPalette::WindowText));
        const QRect text(icon.right() + kEntryIconGap, 0, width() - icon.right() - kEntryIconGap, height());
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, m_label);
    }

private:
    QString m_label;
    QIcon m_icon;
    std::function<void()> m_onTap;
    bool m_selected = false;
};

bool coreFlag(bridge::HarbinetImpl *core, bridge::Result<bool> (bridge::HarbinetImpl::*op)()) {
    return core && (core->*op)().value_or(false);
}

}  // namespace

QString settingsTabKeyText(SettingsTabKey key) { return QStringLiteral("SettingsTabKey.") + QLatin1String(keyName(key)); }

void SettingPageController::jumpToPage(int page) {
    m_page = page;
    emit changed();
}

const QList<SettingsTabKey> &DesktopSettingPage::tabKeys(DependencyRegistry &registry) {
    if (const auto known = registry.share<SettingsTabKeys>()) return known->keys;
    const auto services = registry.share<SettingsServices>();
    bridge::HarbinetImpl *core = services ? services->core : nullptr;
    const auto buildin = [core](const char *key) {
        return core && core->mainGetBuildinOption(QLatin1String(key)).value_or(QString()) == QLatin1String("Y");
    };
    const bool outgoingOnly = coreFlag(core, &bridge::HarbinetImpl::isOutgoingOnly);
    const bool incomingOnly = coreFlag(core, &bridge::HarbinetImpl::isIncomingOnly);
    const bool disableSettings = coreFlag(core, &bridge::HarbinetImpl::isDisableSettings);
    auto keys = std::make_shared<SettingsTabKeys>();
    keys->keys << SettingsTabKey::general << SettingsTabKey::myapp;
    if (!outgoingOnly && !disableSettings && !buildin("hide-security-settings")) keys->keys << SettingsTabKey::safety;
    if (!disableSettings && !buildin("hide-network-settings")) keys->keys << SettingsTabKey::network;
    if (!incomingOnly) keys->keys << SettingsTabKey::display;
    if (!incomingOnly && coreFlag(core, &bridge::HarbinetImpl::pluginFeatureIsEnabled)) keys->keys << SettingsTabKey::plugin;
    if (!coreFlag(core, &bridge::HarbinetImpl::isDisableAccount)) keys->keys << SettingsTabKey::account;
    keys->keys << SettingsTabKey::about;
    return registry.put(std::move(keys))->keys;
}

void DesktopSettingPage::switch2page(DependencyRegistry &registry, SettingsTabKey key) {
    const QList<SettingsTabKey> &keys = tabKeys(registry);
    const qsizetype index = keys.indexOf(key);
    if (index < 0) return;
    const auto controller = registry.share<SettingPageController>(kControllerTag);
    DesktopTabPage::onAddSetting(registry, key);
    if (!controller) return;
    if (const auto selected = registry.share<SelectedSettingsTab>(kTabKeyTag)) selected->setValue(key);
    controller->jumpToPage(static_cast<int>(index));
}

DesktopSettingPage::DesktopSettingPage(SettingsTabKey initialPage, std::shared_ptr<SettingsServices> services,
                                       DependencyRegistry *registry, QWidget *parent)
    : QWidget(parent), m_initialPage(initialPage), m_services(std::move(services)), m_registry(registry) {
    setObjectName(QStringLiteral("DesktopSettingPage"));
    if (m_registry) m_keys = tabKeys(*m_registry);
    else
        for (const _TabInfo &info : kTabInfos) m_keys << info.key;
    const int index = std::max<int>(0, static_cast<int>(m_keys.indexOf(initialPage)));
    m_selected = std::make_shared<SelectedSettingsTab>(m_keys.value(index, SettingsTabKey::general));
    m_controller = std::make_shared<SettingPageController>(index);
    if (m_registry) {
        m_registry->put(m_selected, kTabKeyTag);
        m_registry->put(m_controller, kControllerTag);
    }
    // A jump by any means moves the highlight too.
    connect(m_controller.get(), &SettingPageController::changed, this, [this] {
        const int page = m_controller->page();
        showPage(page);
        if (page >= 0 && page < m_keys.size()) m_selected->setValue(m_keys.at(page));
    });
    connect(m_selected.get(), &ReactiveBase::changed, this, &DesktopSettingPage::redrawList);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *left = new QWidget(this);
    left->setFixedWidth(kListWidth);
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    auto *heading = new QLabel(m_services ? m_services->tr(QStringLiteral("Settings")) : QStringLiteral("Settings"), left);
    heading->setObjectName(QStringLiteral("settingsHeading"));
    QFont font = heading->font();
    font.setPixelSize(kHeadingPx);
    font.setWeight(QFont::Normal);
    heading->setFont(font);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kAccent).name()));
    heading->setFixedHeight(kHeadingHeight);
    heading->setContentsMargins(kHeadingLeft, kHeadingTop, 0, 0);
    heading->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    leftColumn->addWidget(heading);
    auto *scroll = new QScrollArea(left);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("settingsTabList"));
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    for (const SettingsTabKey key : m_keys) {
        const _TabInfo &info = infoOf(key);
        const QString label = m_services ? m_services->tr(QString::fromUtf8(info.label)) : QString::fromUtf8(info.label);
        const QIcon icon = key == SettingsTabKey::safety ? securityIcon(palette().color(QPalette::WindowText)) : style()->standardIcon(info.icon);
        auto *entry = new ListItem(label, icon, [this, key] { select(key); }, list);
        entry->setObjectName(QStringLiteral("settingsTab.") + QLatin1String(keyName(key)));
        entry->setAccessibleName(label);
        listColumn->addWidget(entry);
        m_entries << entry;
    }
    listColumn->addStretch(1);
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    leftColumn->addWidget(scroll, 1);
    row->addWidget(left);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    row->addWidget(divider);
    m_stack = new QStackedWidget(this);
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        auto *holder = new QWidget(m_stack);
        new QVBoxLayout(holder);
        holder->layout()->setContentsMargins(0, 0, 0, 0);
        m_stack->addWidget(holder);
    }
    row->addWidget(m_stack, 1);
    showPage(index);
    redrawList();
}

DesktopSettingPage::~DesktopSettingPage() {
    if (!m_registry) return;
    // Only this page's own registrations go: switch2page then opens a fresh tab.
    if (m_registry->share<SettingPageController>(kControllerTag) == m_controller) m_registry->remove<SettingPageController>(kControllerTag);
    if (m_registry->share<SelectedSettingsTab>(kTabKeyTag) == m_selected) m_registry->remove<SelectedSettingsTab>(kTabKeyTag);
}

QWidget *DesktopSettingPage::tabView(SettingsTabKey key) const {
    const qsizetype index = m_keys.indexOf(key);
    if (index < 0) return nullptr;
    QWidget *holder = m_stack->widget(static_cast<int>(index));
    return holder && holder->layout()->count() > 0 ? holder->layout()->itemAt(0)->widget() : nullptr;
}

void DesktopSettingPage::select(SettingsTabKey key) {
    if (key != m_selected->value()) {
        const qsizetype index = m_keys.indexOf(key);
        if (index < 0) return;
        m_controller->jumpToPage(static_cast<int>(index));
    }
    m_selected->setValue(key);
}

void DesktopSettingPage::showPage(int index) {
    if (index < 0 || index >= m_stack->count()) return;
    QWidget *holder = m_stack->widget(index);
    // A tab's view is made the first time it shows and kept from then on.
    if (holder->layout()->count() == 0) {
        QWidget *view = makeView(m_keys.at(index));
        view->setParent(holder);
        holder->layout()->addWidget(view);
    }
    m_stack->setCurrentIndex(index);
}

QWidget *DesktopSettingPage::makeView(SettingsTabKey key) {
    const _TabInfo &info = infoOf(key);
    if (m_services && m_services->core) {
        switch (key) {
        case SettingsTabKey::general: return new _General(*m_services);
        case SettingsTabKey::safety: return new _Safety(*m_services);
        case SettingsTabKey::network: return new _Network(*m_services);
        case SettingsTabKey::display: return new _Display(*m_services);
        case SettingsTabKey::myapp: return new _MyApp(*m_services);
        case SettingsTabKey::account: return new _Account(*m_services);
        case SettingsTabKey::about: return new _About(*m_services);
        case SettingsTabKey::plugin: return new _Plugin(*m_services);
        default: break;
        }
    }
    const QString title = m_services ? m_services->tr(QString::fromUtf8(info.label)) : QString::fromUtf8(info.label);
    QWidget *view = titledView(m_services ? m_services->tr(QStringLiteral("Settings")) : QStringLiteral("Settings"), title, nullptr);
    view->setObjectName(QLatin1String(keyName(key)));
    return view;
}

void DesktopSettingPage::redrawList() {
    for (qsizetype i = 0; i < m_entries.size() && i < m_keys.size(); ++i)
        static_cast<ListItem *>(m_entries.at(i))->setSelected(m_keys.at(i) == m_selected->value());
}

/*
 * Shows the window's plug-ins as cards and turns button presses into requests to the core. The tab
 * takes its list from the plug-in manager and is built again when the manager notifies; a card is
 * built again when its own plug-in notifies. A build reads the enabled flag first, because the
 * header's buttons and the options section both depend on it. Install and uninstall requests are
 * sent without waiting, and the card follows when the core's events change the plug-in. An update
 * is a removal followed by an install, with the wait between them held by the manager.
 */
#include "app/desktop/pages/desktop_setting_plugin.h"

#include "app/plugin/manager.h"
#include "app/plugin/model.h"
#include "app/plugin/views/plugin_item.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcPluginTab, "app.settings.plugin")

constexpr int kCardOffset = 15;  // from the left and the top of the tab
// Free space inside the card, under its body.
constexpr int kCardBottom = 10;
constexpr int kHeaderSide = 15;
constexpr int kHeaderVertical = 10;
constexpr int kNamePx = 20;
constexpr int kVersionPx = 12;
constexpr int kNameGap = 5;
constexpr int kButtonGap = 10;
constexpr int kBodySide = 15;
constexpr int kBodyTop = 4;
// Free space under the last card, so that it does not end flush with the scrolled area.
constexpr int kListBottom = 15;

// A `pixelSize` of 0 keeps the font the label inherits, as the author and description lines do.
QLabel *plainLabel(const QString &text, int pixelSize, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // QLabel's default would render text that looks like HTML as rich text.
    label->setTextFormat(Qt::PlainText);  // the core's texts, as the plug-in's maker wrote them
    if (pixelSize > 0) {
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        label->setFont(font);
    }
    return label;
}

// `install` false asks for the removal. Without a core the press does nothing.
void requestInstall(bridge::HarbinetImpl *core, const QString &id, bool install) {
    if (!core) return;
    auto asked = core->pluginInstall(id, install);  // its outcome comes as the core's events
    Q_UNUSED(asked);
}

}  // namespace

// The layout and its trailing stretch must exist before `build()`, which inserts the card in front
// of that stretch. `services` is kept by reference and has to outlive this widget, and `plugin`
// must not be null.
DesktopSettingsCard::DesktopSettingsCard(const SettingsServices &services, std::shared_ptr<PluginInfo> plugin, QWidget *parent)
    : QWidget(parent), m_services(services), m_plugin(std::move(plugin)) {
    // Read through the member: the parameter has already been moved from.
    setObjectName(QStringLiteral("pluginCard.") + m_plugin->meta().id);
    // The card takes the width up to its maximum; the rest stays free at its right.
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(kCardOffset, kCardOffset, 0, 0);
    outer->setSpacing(0);
    outer->addStretch(0);
    // With this card as the receiver the connection ends with it, while the shared pointer keeps
    // the sender alive until then.
    connect(m_plugin.get(), &PluginInfo::changed, this, &DesktopSettingsCard::rebuild);
    build();
}

// `pressEnable` comes here from a button that belongs to the very content the build replaces, so
// the build must not run inside that handler.
void DesktopSettingsCard::rebuild() {
    runQueuedOnce(this, m_rebuildQueued, [this] { build(); });
}

// Makes a whole new content widget instead of changing the old one, so that the buttons, texts and
// options always agree with one reading of the plug-in and its enabled flag.
void DesktopSettingsCard::build() {
    const QString id = m_plugin->meta().id;
    if (m_services.core) {
        const auto enabled = m_services.core->pluginIsEnabled(id);
        if (!enabled) qCWarning(lcPluginTab).noquote() << "plugin_is_enabled of" << id << "failed:" << enabled.error().toString();
        // A failed read counts as disabled: the card then offers Enable and shows no options. This
        // must come before `header()` and `body()`, which choose their widgets by the flag.
        m_state.enabled = enabled.value_or(false);
    }
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("card"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setMaximumWidth(kCardMaxWidth);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, kCardBottom);
    column->setSpacing(0);
    column->addWidget(header(card));
    column->addWidget(body(card));
    // Hiding takes the old content out of the layout's space at once; deleting it later lets a
    // handler of one of its buttons that is still running finish first. Null at the first build.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = card;
    // Index 0 keeps the card ahead of the stretch added in the constructor, and its factor 1
    // against the stretch's 0 gives it the width up to its maximum. The cast relies on the
    // constructor's QHBoxLayout.
    static_cast<QHBoxLayout *>(layout())->insertWidget(0, card, 1);
    card->show();  // at once, not after the layout's queued showing: no frame without the card
}

// The stretch after the version pushes the buttons to the right edge. The version is aligned to
// the bottom so that its 12 px text sits low beside the 20 px name.
QWidget *DesktopSettingsCard::header(QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("header"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(kHeaderSide, kHeaderVertical, kHeaderSide, kHeaderVertical);
    layout->setSpacing(0);
    QLabel *name = plainLabel(m_plugin->meta().name, kNamePx, row);
    name->setObjectName(QStringLiteral("name"));
    layout->addWidget(name);
    layout->addSpacing(kNameGap);
    QLabel *version = plainLabel(m_plugin->meta().version, kVersionPx, row);
    version->setObjectName(QStringLiteral("version"));
    layout->addWidget(version, 0, Qt::AlignBottom);
    layout->addStretch(1);
    layout->addWidget(headerInstallEnable(row));
    return row;
}

// The buttons follow the state at this build: a plug-in that is not installed gets Install alone,
// while one that is installed, enabled and has an update gets Update, Uninstall and Disable, in
// that order.
QWidget *DesktopSettingsCard::headerInstallEnable(QWidget *parent) {
    auto *buttons = new QWidget(parent);
    auto *layout = new QHBoxLayout(buttons);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kButtonGap);
    // The handler may hold `this` because the buttons are children of the card and go with it.
    const auto add = [&](const char *name, const QString &label, void (DesktopSettingsCard::*press)()) {
        QPushButton *button = _Button(m_services, label, [this, press] { (this->*press)(); }, {}, buttons);
        button->setObjectName(QLatin1String(name));
        layout->addWidget(button);
    };
    if (!m_plugin->installed()) {
        add("install", QStringLiteral("Install"), &DesktopSettingsCard::pressInstall);
        return buttons;
    }
    if (m_plugin->needUpdate()) add("update", QStringLiteral("Update"), &DesktopSettingsCard::pressUpdate);
    add("uninstall", QStringLiteral("Uninstall"), &DesktopSettingsCard::pressInstall);
    // `pressEnable` negates this same stored flag, so the button asks for what its label says.
    if (m_state.enabled) add("disable", QStringLiteral("Disable"), &DesktopSettingsCard::pressEnable);
    else add("enable", QStringLiteral("Enable"), &DesktopSettingsCard::pressEnable);
    return buttons;
}

// Without options `more()` gives null and the body ends at the description.
QWidget *DesktopSettingsCard::body(QWidget *parent) {
    auto *body = new QWidget(parent);
    body->setObjectName(QStringLiteral("body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(kBodySide, kBodyTop, kBodySide, 0);
    column->setSpacing(0);
    QLabel *author = plainLabel(m_plugin->meta().author, 0, body);
    author->setObjectName(QStringLiteral("author"));
    author->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(author);
    QLabel *description = plainLabel(m_plugin->meta().description, 0, body);
    description->setObjectName(QStringLiteral("description"));
    description->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    description->setWordWrap(true);
    column->addWidget(description);
    if (QWidget *options = more(body)) column->addWidget(options);
    return body;
}

// A collapsible section made of an arrow button and a content widget. Each build makes it anew and
// collapsed, so a section the user had opened closes when the card is rebuilt.
QWidget *DesktopSettingsCard::more(QWidget *parent) {
    if (!m_plugin->installed() || !m_state.enabled) return nullptr;
    auto *tile = new QWidget(parent);
    tile->setObjectName(QStringLiteral("options"));
    auto *column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 0, 0, 0);
    auto *title = new QToolButton(tile);
    title->setObjectName(QStringLiteral("optionsTitle"));
    title->setText(QStringLiteral("Options"));  // shown as written, not translated
    title->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    title->setArrowType(Qt::RightArrow);
    title->setAutoRaise(true);
    title->setCheckable(true);
    column->addWidget(title, 0, Qt::AlignLeft);
    auto *content = new QWidget(tile);
    content->setObjectName(QStringLiteral("optionsContent"));
    auto *items = new QVBoxLayout(content);
    items->setContentsMargins(0, 0, 0, 0);
    // The plug-in's settings items as they stand now; items that come later show at the next build.
    if (m_services.registry)
        if (std::shared_ptr<PluginModel> model = getPluginModel(*m_services.registry, m_plugin->meta().id))
            items->addWidget(new PluginItem(PluginItemPlace{.registry = m_services.registry,
                                                            .core = m_services.core,
                                                            .id = m_plugin->meta().id,
                                                            .peerId = QString(),
                                                            .location = kLocationSettings},
                                            std::move(model), content));
    content->setVisible(false);  // collapsed at first
    column->addWidget(content);
    // The content is the connection's context, so the handler cannot run once the content is
    // deleted.
    connect(title, &QToolButton::toggled, content, [title, content](bool expanded) {
        title->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(expanded);
    });
    return tile;
}

// Install and Uninstall ask for what the plug-in is not at the moment of the press; an
// update still waiting for its removal ends, so this press is the last word.
void DesktopSettingsCard::pressInstall() {
    if (m_services.registry) PluginManager::instance(*m_services.registry).cancelInstallAfterUninstall(m_plugin->meta().id);
    // For an installed plug-in this passes false, a removal; for one that is not installed, true.
    requestInstall(m_services.core, m_plugin->meta().id, !m_plugin->installed());
}

// An update removes the installed version and installs the offered one once the core
// reports the removal done; the manager holds the wait, so it outlives this card.
void DesktopSettingsCard::pressUpdate() {
    const QString id = m_plugin->meta().id;
    // The callback below gets copies of the core pointer and the id, not `this`, since it may run
    // after the card is gone.
    bridge::HarbinetImpl *core = m_services.core;
    // A plug-in that is no longer installed needs no removal, so the press becomes a plain
    // install.
    if (!m_plugin->installed() || !m_services.registry) {
        pressInstall();
        return;
    }
    // The wait is registered before the removal is requested; otherwise a removal reported quickly
    // could find nobody waiting and the install would be lost.
    PluginManager::instance(*m_services.registry).installAfterUninstall(id, [core, id] { requestInstall(core, id, true); });
    requestInstall(core, id, false);
}

// The stored flag is not flipped here. The rebuild at the end reads it from the core again, so
// after a failed call the card still shows what the core reports.
void DesktopSettingsCard::pressEnable() {
    const QString id = m_plugin->meta().id;
    // A plug-in being disabled takes its items out of every place of this window first.
    if (m_state.enabled && m_services.registry) clearPlugin(*m_services.registry, id);
    if (m_services.core) {
        const auto done = m_services.core->pluginEnable(id, !m_state.enabled);
        if (!done) qCWarning(lcPluginTab).noquote() << "plugin_enable of" << id << "failed:" << done.error().toString();
    }
    rebuild();
}

// The manager must be set before `buildNow()`, since `build` lists its plug-ins. Without a
// registry the tab stays empty.
_Plugin::_Plugin(const SettingsServices &services, QWidget *parent) : SettingsTab(services, parent) {
    setObjectName(QStringLiteral("plugin"));
    if (services.registry) {
        m_manager = &PluginManager::instance(*services.registry);  // lives with the window
        connect(m_manager, &PluginManager::changed, this, &_Plugin::rebuild);
    }
    buildNow();
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored, and ask for no reload.
void _Plugin::showEvent(QShowEvent *event) {
    SettingsTab::showEvent(event);
    if (event->spontaneous() || !services().core) return;
    auto reloading = services().core->pluginListReload();  // the list comes as the core's event
    Q_UNUSED(reloading);
}

// Runs again at each notice of the manager and makes a new card per plug-in. The cards keep the
// reference returned by `services()`, so it has to stay valid as long as they do.
void _Plugin::build(QVBoxLayout *column) {
    column->setContentsMargins(0, 0, 0, kListBottom);
    column->setSpacing(0);
    if (!m_manager) return;
    for (const std::shared_ptr<PluginInfo> &plugin : m_manager->plugins()) column->addWidget(new DesktopSettingsCard(services(), plugin));
}

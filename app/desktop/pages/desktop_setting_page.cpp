/*
 * Lays out the settings page as a list of tabs beside a stack with one place per tab, and keeps
 * the two in step. tabKeys() decides which tabs exist, and the position in its list serves as the
 * index for entries, stack places and the controller's page number. A click or switch2page() makes
 * the controller jump; its signal shows the page and sets the selected key, whose own signal
 * redraws the list. The controller and the selected key are put in the registry under tags, so
 * that code without a pointer to the page can move it.
 */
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
#include <QPainterPath>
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
    // A key for tr(), and also the text shown as it stands when the page has no services.
    const char *label;
};

// infoOf() indexes this table by the numeric value of the key, so its order must be that of the
// SettingsTabKey enum, and the same goes for the names in keyName(). A new key needs an entry at
// its own position in both.
constexpr _TabInfo kTabInfos[] = {
    {SettingsTabKey::general, "General"}, {SettingsTabKey::myapp, "나만의앱"}, {SettingsTabKey::safety, "Security"},
    {SettingsTabKey::network, "Network"}, {SettingsTabKey::display, "Display"}, {SettingsTabKey::plugin, "Plugin"},
    {SettingsTabKey::account, "Account"}, {SettingsTabKey::about, "About Velto"},
};

// One entry's picture, drawn at twice the shown size on a 40-unit square: outlined in the
// text colour, or filled in the accent blue for the selected entry.
void drawTabIcon(QPainter &painter, SettingsTabKey key, const QColor &colour, bool filled) {
    painter.setRenderHint(QPainter::Antialiasing);
    // At half size, a width of 3.5 units comes out as 1.75 pixels in the list.
    const QPen line(colour, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(line);
    painter.setBrush(filled ? QBrush(colour) : QBrush(Qt::NoBrush));
    switch (key) {
    case SettingsTabKey::general: {  // a gear: eight teeth round a ring
        QPainterPath gear;
        // Each tooth is a 7 by 8 block above the centre, from 17 down to 9 units away, turned in
        // steps of 45 degrees; tooth 2 is turned by 90 and points right. The ring's radius of 11
        // covers the innermost 2 units, which joins the teeth to it.
        for (int tooth = 0; tooth < 8; ++tooth) {
            QTransform turn;
            turn.translate(20, 20).rotate(tooth * 45.0);
            gear.addPolygon(turn.map(QPolygonF(QRectF(-3.5, -17, 7, 8))));
        }
        gear.addEllipse(QPointF(20, 20), 11, 11);
        // simplified() merges the ring and the teeth into one outline. Unmerged, the inner edges
        // would be drawn, and the path's odd-even fill would leave holes where the shapes overlap.
        painter.drawPath(gear.simplified());
        painter.setBrush(Qt::NoBrush);
        // In the filled gear the hub would vanish in the same colour, so its ring is drawn in
        // white.
        if (filled) painter.setPen(QPen(Qt::white, 3.5));
        painter.drawEllipse(QPointF(20, 20), 4.5, 4.5);
        break;
    }
    case SettingsTabKey::myapp:  // the apps: four squares
        for (const QPointF at : {QPointF(7, 7), QPointF(22, 7), QPointF(7, 22), QPointF(22, 22)})
            painter.drawRoundedRect(QRectF(at, QSizeF(11, 11)), 2.5, 2.5);
        break;
    case SettingsTabKey::safety:  // the padlock of the lock bar
        painter.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree: 180 * 16 is a half circle, from the
        // right over the top to the left. It ends at y = 14, the middle of its rectangle, where
        // the two straight sides begin.
        painter.drawArc(QRectF(12, 5, 16, 18), 0, 180 * 16);
        painter.drawLine(QPointF(12, 14), QPointF(12, 18));
        painter.drawLine(QPointF(28, 14), QPointF(28, 18));
        painter.setBrush(filled ? QBrush(colour) : QBrush(Qt::NoBrush));
        painter.drawRoundedRect(QRectF(8, 18, 24, 17), 3.5, 3.5);
        break;
    case SettingsTabKey::network: {  // a link: two rounded links across each other
        painter.setBrush(Qt::NoBrush);
        // With the origin moved to the centre and the axis tilted, both links can be given as flat
        // rectangles along x. They reach from -16 to 2 and from -2 to 16, so they overlap by 4
        // units in the middle.
        QTransform slant;
        slant.translate(20, 20).rotate(-45);
        painter.save();
        painter.setTransform(slant, true);
        // The links stay hollow even when selected, as a fill would hide how they cross; a thicker
        // line marks the selected state instead.
        painter.setPen(QPen(colour, filled ? 5 : 3.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawRoundedRect(QRectF(-16, -5.5, 18, 11), 5.5, 5.5);
        painter.drawRoundedRect(QRectF(-2, -5.5, 18, 11), 5.5, 5.5);
        painter.restore();
        break;
    }
    case SettingsTabKey::display:  // a monitor on its stand
        painter.drawRoundedRect(QRectF(5, 7, 30, 20), 2.5, 2.5);
        painter.drawLine(QPointF(20, 27), QPointF(20, 33));
        painter.drawLine(QPointF(13, 34), QPointF(27, 34));
        break;
    case SettingsTabKey::plugin: {  // a puzzle piece: a square with a knob on top and right
        QPainterPath piece;
        piece.addRoundedRect(QRectF(7, 12, 21, 21), 2.5, 2.5);
        // The upper knob reaches down to y = 14.5 and the square starts at 12, so the shapes
        // overlap and simplified() can merge them into one piece.
        piece.addEllipse(QPointF(17.5, 10), 4.5, 4.5);
        piece.addEllipse(QPointF(30, 22.5), 4.5, 4.5);
        painter.drawPath(piece.simplified());
        break;
    }
    case SettingsTabKey::account: {  // a person: head and shoulders
        painter.drawEllipse(QPointF(20, 13), 7, 7);
        QPainterPath shoulders;
        shoulders.moveTo(7, 35);
        shoulders.cubicTo(7, 22, 33, 22, 33, 35);
        shoulders.closeSubpath();
        painter.drawPath(shoulders);
        break;
    }
    case SettingsTabKey::about:  // an information sign
        painter.drawEllipse(QPointF(20, 20), 15, 15);
        // On the filled disc the sign has to be white to be seen; on the outline it keeps the text
        // colour.
        painter.setPen(QPen(filled ? QColor(Qt::white) : colour, 3.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(20, 18), QPointF(20, 28));
        // A point drawn with a round cap becomes a dot as wide as the pen.
        painter.drawPoint(QPointF(20, 12.5));
        break;
    }
}

// Normal: the outline in the text colour; Active (the selected entry): filled in the accent.
QIcon tabIcon(SettingsTabKey key, const QColor &text, const QColor &accent) {
    constexpr int kSize = 40;  // drawn at twice the shown size
    QIcon icon;
    for (const bool selected : {false, true}) {
        QPixmap picture(kSize, kSize);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        drawTabIcon(painter, key, selected ? accent : text, selected);
        // The painter has to let go of the pixmap before the icon takes a copy of it.
        painter.end();
        icon.addPixmap(picture, selected ? QIcon::Active : QIcon::Normal);
    }
    return icon;
}

const _TabInfo &infoOf(SettingsTabKey key) { return kTabInfos[static_cast<int>(key)]; }

// The names are used in object names and in settingsTabKeyText(), so changing one changes what
// other code can look up.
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
        // redrawList() calls this for all entries on a change of selection; with this check just
        // the entries whose state differs are repainted.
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
        // QRect::right() is the last column inside the rectangle: with the icon from 13 to 32, the
        // label starts at 42 and runs to the right edge of the entry.
        const QRect text(icon.right() + kEntryIconGap, 0, width() - icon.right() - kEntryIconGap, height());
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, m_label);
    }

private:
    QString m_label;
    QIcon m_icon;
    std::function<void()> m_onTap;
    bool m_selected = false;
};

// A missing core and a failed call both read as false. For the flags that take tabs away this
// keeps the tab; for the plugin feature it leaves the tab out.
bool coreFlag(bridge::HarbinetImpl *core, bridge::Result<bool> (bridge::HarbinetImpl::*op)()) {
    return core && (core->*op)().value_or(false);
}

}  // namespace

QString settingsTabKeyText(SettingsTabKey key) { return QStringLiteral("SettingsTabKey.") + QLatin1String(keyName(key)); }

// Does no range check and emits even when the page stays the same; the page's handler checks the
// number before it uses it.
void SettingPageController::jumpToPage(int page) {
    m_page = page;
    emit changed();
}

const QList<SettingsTabKey> &DesktopSettingPage::tabKeys(DependencyRegistry &registry) {
    // The list is made once per registry and then reused, so later changes of the core's options
    // don't move the indices of an open page. The settings services have to be registered before
    // the first call: without a core the list is made as if nothing were restricted but without
    // the plugin tab, and that list is kept.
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
    // The order of these appends is the order on screen. For a core that is incoming only, with
    // nothing else restricted, the result is general, myapp, safety, network, account, about.
    keys->keys << SettingsTabKey::general << SettingsTabKey::myapp;
    if (!outgoingOnly && !disableSettings && !buildin("hide-security-settings")) keys->keys << SettingsTabKey::safety;
    if (!disableSettings && !buildin("hide-network-settings")) keys->keys << SettingsTabKey::network;
    if (!incomingOnly) keys->keys << SettingsTabKey::display;
    if (!incomingOnly && coreFlag(core, &bridge::HarbinetImpl::pluginFeatureIsEnabled)) keys->keys << SettingsTabKey::plugin;
    if (!coreFlag(core, &bridge::HarbinetImpl::isDisableAccount)) keys->keys << SettingsTabKey::account;
    keys->keys << SettingsTabKey::about;
    // The registry holds the list, which is what keeps the returned reference valid after this
    // function ends.
    return registry.put(std::move(keys))->keys;
}

void DesktopSettingPage::switch2page(DependencyRegistry &registry, SettingsTabKey key) {
    const QList<SettingsTabKey> &keys = tabKeys(registry);
    const qsizetype index = keys.indexOf(key);
    // A tab that this core doesn't offer is ignored, and no settings tab is opened for it.
    if (index < 0) return;
    // Looked up before onAddSetting(), because a page built by that call would register a
    // controller of its own. Null here means that no page was open, and a new one gets `key` as
    // its first tab and needs no jump.
    const auto controller = registry.share<SettingPageController>(kControllerTag);
    DesktopTabPage::onAddSetting(registry, key);
    if (!controller) return;
    if (const auto selected = registry.share<SelectedSettingsTab>(kTabKeyTag)) selected->setValue(key);
    // The index fits the open page because that page took its keys from the same list in the
    // registry.
    controller->jumpToPage(static_cast<int>(index));
}

DesktopSettingPage::DesktopSettingPage(SettingsTabKey initialPage, std::shared_ptr<SettingsServices> services,
                                       DependencyRegistry *registry, QWidget *parent)
    : QWidget(parent), m_initialPage(initialPage), m_services(std::move(services)), m_registry(registry) {
    setObjectName(QStringLiteral("DesktopSettingPage"));
    // Without a registry there is nothing to ask about restrictions, so all tabs are listed.
    if (m_registry) m_keys = tabKeys(*m_registry);
    else
        for (const _TabInfo &info : kTabInfos) m_keys << info.key;
    // indexOf() gives -1 for a tab that isn't offered; max() turns that into 0, the first tab.
    const int index = std::max<int>(0, static_cast<int>(m_keys.indexOf(initialPage)));
    // Taken from the corrected index and not from `initialPage`, so that the highlight matches the
    // page that is really shown.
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
        // jumpToPage() accepts any number. One out of range changes neither the page nor the
        // highlight, since showPage() has the same check.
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
        const QIcon icon = tabIcon(key, palette().color(QPalette::WindowText), QColor::fromRgba(kAccent));
        // The entry remembers its key and not its position; select() looks the position up at the
        // click.
        auto *entry = new ListItem(label, icon, [this, key] { select(key); }, list);
        entry->setObjectName(QStringLiteral("settingsTab.") + QLatin1String(keyName(key)));
        entry->setAccessibleName(label);
        listColumn->addWidget(entry);
        // Entries are added in the order of m_keys, and redrawList() pairs the two lists by
        // position.
        m_entries << entry;
    }
    listColumn->addStretch(1);
    scroll->setWidget(list);
    // Lets the list fill the scroll area, which gives the stretch above room to keep the entries
    // at the top.
    scroll->setWidgetResizable(true);
    leftColumn->addWidget(scroll, 1);
    row->addWidget(left);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    row->addWidget(divider);
    m_stack = new QStackedWidget(this);
    // Empty places for all tabs up front make the stack's index equal to the index in m_keys,
    // whichever tab is opened first.
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        auto *holder = new QWidget(m_stack);
        new QVBoxLayout(holder);
        holder->layout()->setContentsMargins(0, 0, 0, 0);
        m_stack->addWidget(holder);
    }
    row->addWidget(m_stack, 1);
    // Called by hand, with redrawList() after it: the controller and the selected key were created
    // with their first values and have sent no signal.
    showPage(index);
    redrawList();
}

DesktopSettingPage::~DesktopSettingPage() {
    if (!m_registry) return;
    // Only this page's own registrations go: switch2page then opens a fresh tab.
    if (m_registry->share<SettingPageController>(kControllerTag) == m_controller) m_registry->remove<SettingPageController>(kControllerTag);
    if (m_registry->share<SelectedSettingsTab>(kTabKeyTag) == m_selected) m_registry->remove<SelectedSettingsTab>(kTabKeyTag);
}

// Null both for a tab that isn't offered and for one that has not been shown yet, as its view
// doesn't exist before that.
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
        // The jump's handler shows the page and sets the selected key before this call returns. A
        // click on the entry that is already selected skips the jump.
        m_controller->jumpToPage(static_cast<int>(index));
    }
    m_selected->setValue(key);
}

void DesktopSettingPage::showPage(int index) {
    // Also covers an empty stack, and makes the m_keys.at() below valid, because there is one
    // place per key.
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
    // The real tabs are given services with a core, and some use it unchecked. Without one, the
    // page falls through to a titled placeholder named after the key.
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

// The cast holds because the constructor puts nothing but ListItem objects into m_entries.
void DesktopSettingPage::redrawList() {
    for (qsizetype i = 0; i < m_entries.size() && i < m_keys.size(); ++i)
        static_cast<ListItem *>(m_entries.at(i))->setSelected(m_keys.at(i) == m_selected->value());
}

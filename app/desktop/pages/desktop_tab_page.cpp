/*
 * Builds the main window's tab page and paints the picture behind it. The constructor creates the
 * tab controller, puts it in the dependency registry, adds the Home tab and lays out a tab bar
 * over that controller. The settings tab comes later, on demand: `onAddSetting` has no page to
 * work on and reaches the same controller through the registry, so it succeeds only once the
 * constructor has registered it. Painting is separate from the tabs and keeps one cached picture,
 * redrawn when the theme flips between light and dark.
 */
#include "app/desktop/pages/desktop_tab_page.h"

#include "app/common/platform.h"
#include "app/common/theme.h"
#include "app/models/shared_state/shared_state.h"
#include "app/desktop/views/titled_view.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QLoggingCategory>
#include <QStackedWidget>
#include <QPainter>
#include <QRadialGradient>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcTabPage, "app.tabpage")

const QString kHome = QStringLiteral("Home");
// Serves as the tab's key as well as its label: `onAddSetting` finds an open settings tab by this
// string.
const QString kSettings = QStringLiteral("Settings");

// The picture's light: a glow of the accent from the top right, a cooler one from the
// bottom left and a faint one under the middle. Only soft gradients: fine detail would
// shimmer once the picture is scaled to the page.
constexpr int kGlowAlpha = 46;
// Alphas are out of 255, so 30 is about 12% opaque; the radius shares below are fractions of the
// picture's width.
constexpr int kSecondGlowAlpha = 30;
constexpr int kThirdGlowAlphaLight = 14;
constexpr int kThirdGlowAlphaDark = 22;
constexpr double kGlowRadiusShare = 0.75;
constexpr double kThirdGlowRadiusShare = 0.45;
const QColor kSecondGlow = QColor(0x00, 0xB8, 0xD4);

}  // namespace

// The glows lie on a transparent ground, so the window colour shows through and is no part of the
// picture.
QImage pageBackgroundPicture(const QColor &accent, bool dark) {
    const QSize size = DesktopTabPage::kPictureSize;
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; without this fill the glows would blend over
    // garbage.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const auto glow = [&](QPointF centre, QColor colour, int alpha, double radiusShare) {
        QRadialGradient gradient(centre, size.width() * radiusShare);
        colour.setAlpha(alpha);
        gradient.setColorAt(0, colour);
        // Fades to the same colour at alpha 0, so the edge of the glow leaves no visible rim.
        colour.setAlpha(0);
        gradient.setColorAt(1, colour);
        painter.setBrush(gradient);
        painter.drawRect(picture.rect());
    };
    glow(QPointF(size.width(), 0), accent, kGlowAlpha, kGlowRadiusShare);
    glow(QPointF(0, size.height()), kSecondGlow, kSecondGlowAlpha, kGlowRadiusShare);
    glow(QPointF(size.width() / 2.0, size.height()), dark ? QColor(Qt::white) : accent,
         dark ? kThirdGlowAlphaDark : kThirdGlowAlphaLight, kThirdGlowRadiusShare);
    return picture;
}

// Scales the picture to cover the page with its proportions kept, and centres it; what sticks out
// is cut off. A 200x100 picture on a 100x100 page stays 200x100 and starts at x = (100 - 200) / 2
// = -50.
QRectF DesktopTabPage::coverRect(QSizeF picture, QSizeF page) {
    const QSizeF scaled = picture.scaled(page, Qt::KeepAspectRatioByExpanding);
    return QRectF(QPointF((page.width() - scaled.width()) / 2, (page.height() - scaled.height()) / 2), scaled);
}

void DesktopTabPage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // Compares addresses, not colours: dark means that the widget's tab bar theme is the very
    // object inside the dark theme.
    const bool dark = &MyTheme::tabbar(this) == &MyTheme::darkTheme().tabbar;
    // A resize needs no new picture, since its size is fixed and only the target rectangle
    // changes.
    if (m_picture.isNull() || dark != m_pictureDark) {
        m_picture = pageBackgroundPicture(QColor::fromRgba(MyTheme::kAccent), dark);
        m_pictureDark = dark;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(coverRect(m_picture.size(), size()), m_picture);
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

    // A failed answer counts as "not incoming-only" in both tests below: no size handling, and the
    // settings button stays.
    const auto incomingOnly = deps.core.isIncomingOnly();
    if (incomingOnly && *incomingOnly) {
        m_controller->onSelected = [this, state = &deps.state](const QString &key) {
            QWidget *frame = window();
            const QSize size = key == kHome ? getIncomingOnlyHomeSize(state->incomingOnlyHomeSize().value_or(imcomingOnlyHomeSize))
                                            : getIncomingOnlySettingsSize();
            frame->resize(size);
            // Fixes minimum and maximum alike, so the window cannot be resized while Home is
            // selected.
            if (key == kHome) frame->setFixedSize(size);
            else {
                // Lifts the limits Home has set; 0 and QWIDGETSIZE_MAX are Qt's defaults.
                frame->setMinimumSize(0, 0);
                frame->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            }
        };
    }

    QWidget *tail = nullptr;
    if (!(incomingOnly && *incomingOnly) && !deps.settingsDisabled) {
        // The button's action captures the registry's address, so the registry must outlive the
        // button.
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

// `initialPage` matters only when the tab is created; with a settings tab already open it is
// ignored.
void DesktopTabPage::onAddSetting(DependencyRegistry &registry, SettingsTabKey initialPage) {
    const auto controller = registry.find<DesktopTabController>();
    if (!controller) {
        qCWarning(lcTabPage).noquote() << "onAddSetting failed:" << controller.error();
        return;
    }
    // An open settings tab is only selected: a second page would take over the first
    // one's registrations and drop them as it goes.
    if ((*controller)->pageByKey(kSettings)) {
        if (!(*controller)->jumpToByKey(kSettings)) qCWarning(lcTabPage).noquote() << "Failed to jumpTo: " << kSettings;
        return;
    }
    QWidget *page = new DesktopSettingPage(initialPage, registry.share<SettingsServices>(), &registry);
    page->setObjectName(kSettings);
    QStyle *style = page->style();
    (*controller)->add(TabInfo{kSettings, kSettings, style->standardIcon(QStyle::SP_FileDialogDetailedView),
                               style->standardIcon(QStyle::SP_FileDialogListView), true, {}, {}, makeTabPage(page)});
}

/*
 * Builds the light and dark looks and puts the chosen one on the application. buildTheme() makes
 * each look once, as palette, fonts, colours and style sheet, and MyTheme hands out references to
 * the two. A mode comes from the core's "theme" option or from changeDarkMode(); apply() then sets
 * it on the QApplication and emits changed(). applyPreference() has to run first, since it
 * supplies the application that apply() works on. Only the main window stores a new mode and tells
 * the other windows and the system window frame.
 */
#include "app/common/theme.h"

#include "app/utils/alive.h"

#include "app/utils/platform_channel.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QProxyStyle>
#include <QStyle>
#include <QWidget>

#include <initializer_list>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcTheme, "app.theme")

const QString kThemeOption = QStringLiteral("theme");
// The font the design names is not packaged here; these are the nearest that are.
const QStringList kFontFallbacks = {QStringLiteral("NanumSquare"), QStringLiteral("Noto Sans CJK KR")};

// Mixes each channel, alpha included, on a straight line: 0 gives a, 1 gives b, and from 0 to 255
// at 0.5 the 127.5 rounds to 128. Keep t within 0 and 1, as QColor turns invalid when a channel
// leaves 0 to 255.
QColor blend(const QColor &a, const QColor &b, double t) {
    const auto mix = [t](int x, int y) { return qRound(x + (y - x) * t); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                  mix(a.alpha(), b.alpha()));
}

// Every listed colour of the record, t of the way from a to b.
template <class Record>
Record blendMembers(const Record &a, const Record &b, double t, std::initializer_list<QColor Record::*> members) {
    // Starts as a copy of a, so a colour missing from the list stays at a's value for every t. A
    // new colour field has to be added to the list in its lerp().
    Record result = a;
    for (QColor Record::*member : members) result.*member = blend(a.*member, b.*member, t);
    return result;
}

// Reads 0xAARRGGBB with its alpha, which QColor's plain QRgb constructor would drop; 0x33000000 is
// black at 51 of 255.
QColor argb(QRgb value) { return QColor::fromRgba(value); }

// Tooltips wait for the pointer to rest; everything else is the platform's style.
class ThemeStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override {
        if (hint == QStyle::SH_ToolTip_WakeUpDelay) return MyTheme::kToolTipDelayMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QString styleSheetFor(bool dark) {
    // Thin scroll bars kept off the edge; the thumb darkens (light) or lightens (dark)
    // under the pointer and more while dragged.
    const QString thumb = dark ? QStringLiteral("#6b6b6b") : QStringLiteral("#bdbdbd");
    const QString hover = dark ? QStringLiteral("#8f8f8f") : QStringLiteral("#9a9a9a");
    const QString drag = dark ? QStringLiteral("#b5b5b5") : QStringLiteral("#777777");
    // The bar needs room for the thumb and a margin on both sides, since the handle's margin is
    // taken from the bar's width. A thickness of 6 with margins of 2 would need 10.
    const int room = MyTheme::kScrollbarThickness + 2 * MyTheme::kScrollbarMargin;
    const int m = MyTheme::kScrollbarMargin;
    // The arguments fill the markers by number: room is %1, the margin %2, then the thumb, hover
    // and drag colours %3 to %5. The last rule reaches only push buttons whose "raised" property
    // is true.
    return QStringLiteral(
               "QScrollBar:vertical { width: %1px; background: transparent; margin: 0; }"
               "QScrollBar:horizontal { height: %1px; background: transparent; margin: 0; }"
               "QScrollBar::handle:vertical { margin: %2px; min-height: 24px; border-radius: 3px; background: %3; }"
               "QScrollBar::handle:horizontal { margin: %2px; min-width: 24px; border-radius: 3px; background: %3; }"
               "QScrollBar::handle:hover { background: %4; }"
               "QScrollBar::handle:pressed { background: %5; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"
               "QPushButton[raised=\"true\"] { background: #0071ff; color: white; border: none;"
               " border-radius: 4px; padding: 6px 16px; }")
        .arg(room)
        .arg(m)
        .arg(thumb, hover, drag);
}

TextStyle textStyle(const QFont &base, int pixelSize, QColor color, double lineHeight = 1.0, bool bold = false) {
    QFont font = base;
    // Pixels instead of points, so the text size does not change with the screen's DPI setting.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return {font, std::move(color), lineHeight};
}

AppTheme buildTheme(bool dark) {
    // Comes before the first QFont below, because Qt applies a substitution only to fonts created
    // after it was registered.
    QFont::insertSubstitutions(MyTheme::kFontFamily, kFontFallbacks);
    AppTheme theme;
    theme.dark = dark;
    theme.accent = argb(MyTheme::kAccent);
    theme.font = QFont(MyTheme::kFontFamily);
    theme.font.setPixelSize(14);

    // MyTheme::isDark() tells the themes apart by this colour, so each must stay on its side of
    // 128: the dark one has a lightness of 27, the light one 238.
    const QColor window = dark ? argb(0xFF18191E) : argb(0xFFEEEEEE);
    const QColor base = dark ? argb(0xFF24252B) : argb(0xFFFFFFFF);
    const QColor text = dark ? argb(0xFFF0F0F0) : argb(0xFF1A1A1A);
    const QColor muted = dark ? argb(0xFF9A9A9A) : argb(0xFF6E6E6E);
    QPalette &p = theme.palette;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, dark ? argb(0xFF2C2D33) : argb(0xFFF5F5F5));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, dark ? argb(0xFF2C2D33) : argb(0xFFF3F3F3));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, argb(0xFFFFFFFF));
    p.setColor(QPalette::Highlight, theme.accent);
    p.setColor(QPalette::HighlightedText, argb(0xFFFFFFFF));
    p.setColor(QPalette::Link, theme.accent);
    p.setColor(QPalette::ToolTipBase, dark ? argb(0xFF3A3B40) : argb(0xFF616161));
    p.setColor(QPalette::ToolTipText, argb(0xFFFFFFFF));
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Mid, dark ? argb(0xFF3A3A3A) : argb(0xFFD0D0D0));
    // Has to follow the calls above: setColor() without a group writes all groups, the disabled
    // one too, and would overwrite these muted colours.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);

    // The accent at alpha 170 of 255, about two thirds; it is a copy, so the accent itself stays
    // opaque.
    QColor label = theme.accent;
    label.setAlpha(0xAA);
    theme.titleLarge = textStyle(theme.font, 19, text);
    theme.titleSmall = textStyle(theme.font, 14, text);
    theme.bodyMedium = textStyle(theme.font, 14, text, 1.25);
    theme.bodySmall = textStyle(theme.font, 12, muted, 1.25);
    theme.labelLarge = textStyle(theme.font, 16, label, 1.0, dark);

    theme.colors = dark ? ColorThemeExtension::dark() : ColorThemeExtension::light();
    theme.tabbar = dark ? TabbarTheme::dark() : TabbarTheme::light();
    theme.styleSheet = styleSheetFor(dark);
    return theme;
}

}  // namespace

// Gives the word that is stored in the core and sent to the other windows; themeModeFromName()
// must read the same words back. Light sits after the switch, so it is also the answer for a value
// outside the enum.
QString themeModeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::dark: return QStringLiteral("dark");
    case ThemeMode::system: return QStringLiteral("system");
    case ThemeMode::light: break;
    }
    return QStringLiteral("light");
}

// An exact, case-sensitive match: an empty option, an unknown word or "Dark" with a capital all
// mean light.
ThemeMode themeModeFromName(const QString &name) {
    if (name == QLatin1String("dark")) return ThemeMode::dark;
    if (name == QLatin1String("system")) return ThemeMode::system;
    return ThemeMode::light;
}

// The colours are given by position and share one type, so two that change places still compile
// and only look wrong.
ColorThemeExtension ColorThemeExtension::light() {
    return {argb(0xFFCCCCCC), argb(0xFFD0D0D0), argb(0xFFD7D7D7), argb(0xFFE3EEFF), argb(0xFF888888),
            argb(0x33000000), argb(0xFFFDEEEB), argb(0xFF4CAF50), argb(0x99000000), argb(0xFFFFFFFF),
            argb(0xFFD0D0D0)};
}

ColorThemeExtension ColorThemeExtension::dark() {
    return {argb(0xFF555555), argb(0xFF505050), argb(0xFF3A3A3A), argb(0xFF2A3A55), argb(0xFFAAAAAA),
            argb(0x66000000), argb(0xFF4A1F25), argb(0xFF69F0AE), argb(0x99FFFFFF), argb(0xFF000000),
            argb(0xFF4A4A4A)};
}

// At 0 this is the own set, at 1 the other one. Colours with alpha, such as toolbarShadow, also
// move from one transparency to the other.
ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension &o, double t) const {
    using C = ColorThemeExtension;
    return blendMembers(*this, o, t,
                        {&C::windowBorder, &C::comboBorder, &C::toolbarBorder, &C::selectedItemBackground,
                         &C::dragIndicator, &C::toolbarShadow, &C::errorBannerBackground, &C::meBadge,
                         &C::toastBackground, &C::toastText, &C::toolbarDivider});
}

TabbarTheme TabbarTheme::light() {
    return {argb(0xFF0071FF), argb(0xFF8A8A8A), argb(0xFF1A1A1A), argb(0xFF7A7A7A), argb(0xFF3C3C3C),
            argb(0xFF8A8A8A), argb(0xFFDDDDDD), argb(0xFFE0E0E0), argb(0xFFD6D6D6), argb(0xFFFFFFFF)};
}

TabbarTheme TabbarTheme::dark() {
    return {argb(0xFF0071FF), argb(0xFF9A9A9A), argb(0xFFF0F0F0), argb(0xFF9A9A9A), argb(0xFFE0E0E0),
            argb(0xFF9A9A9A), argb(0xFF3A3A3A), argb(0xFF3A3A3A), argb(0xFF4A4A4A), argb(0xFF2E2E2E)};
}

TabbarTheme TabbarTheme::lerp(const TabbarTheme &o, double t) const {
    using T = TabbarTheme;
    return blendMembers(*this, o, t,
                        {&T::selectedTabIcon, &T::unselectedTabIcon, &T::selectedTabText, &T::unselectedTabText,
                         &T::selectedCloseIcon, &T::unselectedCloseIcon, &T::tabDivider, &T::actionHover,
                         &T::closeHover, &T::selectedTabBackground});
}

// The reference stays good until the program ends, so callers may keep it instead of copying the
// theme.
const AppTheme &MyTheme::lightTheme() {
    static const AppTheme theme = buildTheme(false);  // a constant, built on first use
    return theme;
}

const AppTheme &MyTheme::darkTheme() {
    // A local static is built at the first call and not before main(), when there would be no
    // QApplication for its fonts yet.
    static const AppTheme theme = buildTheme(true);
    return theme;
}

// A subtree may carry its own palette: the window colour there tells which theme it shows.
bool MyTheme::isDark(const QWidget *widget) {
    // Without a widget the application's palette decides, which is the one apply() set last.
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    return palette.color(QPalette::Window).lightness() < 128;
}

const ColorThemeExtension &MyTheme::color(const QWidget *widget) {
    return isDark(widget) ? darkTheme().colors : lightTheme().colors;
}

const TabbarTheme &MyTheme::tabbar(const QWidget *widget) {
    return isDark(widget) ? darkTheme().tabbar : lightTheme().tabbar;
}

MyTheme::MyTheme(ShellCore &core, WindowThemeHost &host, bool isMainWindow, std::function<bool()> platformIsDark)
    : m_core(core), m_host(host), m_isMainWindow(isMainWindow), m_platformIsDark(std::move(platformIsDark)) {
    if (!m_platformIsDark) {
        // Asks the style for its standard palette and not the application for its current one:
        // apply() replaces the latter, so it would report the theme chosen here instead of the
        // platform's.
        m_platformIsDark = [] {
            return QApplication::style() &&
                   QApplication::style()->standardPalette().color(QPalette::Window).lightness() < 128;
        };
    }
}

// Reads the option from the core at each call and may return system. A failed read is logged and
// counts as light, so callers have no error to handle.
ThemeMode MyTheme::getThemeModePreference() {
    const auto stored = m_core.mainGetLocalOption(kThemeOption);
    if (!stored) {
        qCWarning(lcTheme).noquote() << "main_get_local_option(theme) failed: " << stored.error().message;
        return ThemeMode::light;
    }
    return themeModeFromName(*stored);
}

// Settles system into dark or light, so the result is one of those two. It goes by the stored
// option, while theme() goes by m_mode, which changes before the core has stored anything.
ThemeMode MyTheme::currentThemeMode() {
    const ThemeMode preference = getThemeModePreference();
    if (preference != ThemeMode::system) return preference;
    return m_platformIsDark() ? ThemeMode::dark : ThemeMode::light;
}

const AppTheme &MyTheme::theme() const {
    // The platform is asked at each call and only in system mode, so a later switch there shows in
    // the next call, not in what was applied before.
    const bool dark = m_mode == ThemeMode::dark || (m_mode == ThemeMode::system && m_platformIsDark());
    return dark ? darkTheme() : lightTheme();
}

void MyTheme::applyPreference(QApplication &app) {
    m_app = &app;
    // Must be set before apply(), which picks the palette and the style sheet by it.
    m_mode = getThemeModePreference();
    // The new style is made from the name of the current one, so the platform's look stays
    // underneath. QApplication takes ownership of it.
    if (!dynamic_cast<ThemeStyle *>(app.style())) app.setStyle(new ThemeStyle(app.style()->name()));
    apply();
}

void MyTheme::apply() {
    // Until applyPreference() has run there is no application to paint, but changed() is still
    // emitted.
    if (m_app) {
        const AppTheme &t = theme();
        m_app->setPalette(t.palette);
        m_app->setFont(t.font);
        m_app->setStyleSheet(t.styleSheet);
    }
    // Comes last, so a slot that calls isDark() or color() already sees the new palette.
    emit changed();
}

// Shows the new mode at once, then has the main window store it, tell the others and update the
// frame, in that order. The first failure ends the chain and is returned, but the look already
// applied stays.
QCoro::Task<CoreResult<void>> MyTheme::changeDarkMode(ThemeMode mode) {
    m_mode = mode;
    apply();
    if (!m_isMainWindow) co_return CoreResult<void>{};  // other windows follow the main window's event
    const QString name = themeModeName(mode);
    // The window may end while the core stores: what follows reaches it through this.
    const Alive alive(this);
    // Stored before anyone is told, because updateSystemWindowTheme() reads the option back from
    // the core. The object is tested after the wait: if it is gone, the result is returned without
    // touching a member.
    if (auto stored = co_await m_core.mainSetLocalOption(kThemeOption, name); !stored || !alive) co_return stored;
    if (auto told = co_await m_core.mainChangeTheme(name); !told || !alive) co_return told;
    // A QCoro task starts at the call and runs on after its Task object is gone, so the caller
    // gets its result without waiting for the window frame.
    auto frame = updateSystemWindowTheme();  // started, not awaited
    Q_UNUSED(frame);
    co_return CoreResult<void>{};
}

QCoro::Task<> MyTheme::updateSystemWindowTheme() {
    const ThemeMode preference = getThemeModePreference();
    if (preference == ThemeMode::system) co_return;  // the host keeps the last theme it was given
    // Only "dark" or "light" gets here, because system has already returned above.
    co_await m_host.changeSystemWindowTheme(themeModeName(preference));
}

// The name is taken by value, so it lives in the coroutine's own frame while the channel call is
// pending. Any word other than "dark" counts as light.
QCoro::Task<> HostWindowTheme::changeSystemWindowTheme(QString themeName) {
    co_await m_channel.changeSystemWindowTheme(themeName == QLatin1String("dark") ? SystemWindowTheme::dark
                                                                                  : SystemWindowTheme::light);
}

// No value means that the caller keeps its usual colour: the control is enabled, or the theme has
// no valid title colour.
std::optional<QColor> disabledTextColor(const AppTheme &theme, bool enabled) {
    if (enabled) return std::nullopt;
    QColor color = theme.titleLarge.color;
    if (!color.isValid()) return std::nullopt;
    // Scales the alpha the colour already has instead of setting a fixed one: an opaque text goes
    // to 0.6, a half transparent one to 0.3.
    color.setAlphaF(color.alphaF() * 0.6f);
    return color;
}

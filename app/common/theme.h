// The light and dark themes of App's windows, the colours App's own views read from
// them, and the window's theme mode: read from the local option "theme", switched by
// changeDarkMode, and told to the host for the window frame. One MyTheme per window,
// owned by its start-up; UI thread only.
#pragma once

#include "app/models/shell_core.h"

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QObject>
#include <QPalette>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class HarbinetPlatformChannel;
class QApplication;
class QWidget;

enum class ThemeMode { light, dark, system };

QString themeModeName(ThemeMode mode);
// The stored or announced name of a mode; anything but "dark" or "system" is light.
ThemeMode themeModeFromName(const QString &name);

// Colours of App's own views, with a light and a dark value each.
struct ColorThemeExtension {
    QColor windowBorder;
    QColor comboBorder;
    QColor toolbarBorder;
    QColor selectedItemBackground;
    QColor dragIndicator;
    QColor toolbarShadow;
    QColor errorBannerBackground;
    QColor meBadge;
    QColor toastBackground;
    QColor toastText;
    QColor toolbarDivider;

    static ColorThemeExtension light();
    static ColorThemeExtension dark();
    // The colours t of the way from these to `other`, for a gradual theme change.
    ColorThemeExtension lerp(const ColorThemeExtension &other, double t) const;
};

// Colours of the tab bars.
struct TabbarTheme {
    QColor selectedTabIcon;
    QColor unselectedTabIcon;
    QColor selectedTabText;
    QColor unselectedTabText;
    QColor selectedCloseIcon;
    QColor unselectedCloseIcon;
    QColor tabDivider;
    QColor actionHover;
    QColor closeHover;
    QColor selectedTabBackground;

    static TabbarTheme light();
    static TabbarTheme dark();
    TabbarTheme lerp(const TabbarTheme &other, double t) const;
};

struct TextStyle {
    QFont font;
    QColor color;
    double lineHeight = 1.0;  // a multiple of the font size
};

// One complete theme.
struct AppTheme {
    bool dark = false;
    QPalette palette;
    QFont font;
    QColor accent;
    TextStyle titleLarge, titleSmall, bodyMedium, bodySmall, labelLarge;
    ColorThemeExtension colors;
    TabbarTheme tabbar;
    QString styleSheet;
};

// Asks the host application to draw the window frame in a theme ("setWindowTheme").
class WindowThemeHost {
public:
    virtual ~WindowThemeHost() = default;
    virtual QCoro::Task<> changeSystemWindowTheme(QString themeName) = 0;
};

// The window theme over the host channel ("org.harbinet.harbinet/host").
class HostWindowTheme : public WindowThemeHost {
public:
    explicit HostWindowTheme(const HarbinetPlatformChannel &channel) : m_channel(channel) {}
    QCoro::Task<> changeSystemWindowTheme(QString themeName) override;

private:
    const HarbinetPlatformChannel &m_channel;
};

class MyTheme : public QObject {
    Q_OBJECT
public:
    static inline const QString kFontFamily = QStringLiteral("NanumSquareNeo");
    static constexpr QRgb kAccent = 0xFF0071FF;
    static constexpr int kToolTipDelayMs = 1500;
    static constexpr int kScrollbarThickness = 6;
    static constexpr int kScrollbarMargin = 4;
    static constexpr QMargins kDialogTitlePadding{24, 24, 24, 0};
    static constexpr QMargins kDialogContentPadding{24, 16, 24, 8};
    static constexpr QMargins kDialogActionsPadding{24, 8, 24, 24};
    static constexpr QMargins kDialogButtonPadding{16, 8, 16, 8};

    // The two themes, built once.
    static const AppTheme &lightTheme();
    static const AppTheme &darkTheme();
    // Whether the widget shows the dark theme where it sits in the view tree.
    static bool isDark(const QWidget *widget);
    // The colours of the theme in force where the widget sits in the view tree.
    static const ColorThemeExtension &color(const QWidget *widget);
    static const TabbarTheme &tabbar(const QWidget *widget);

    // `platformIsDark` reports the platform's brightness, followed by the system mode.
    // Only the main window stores and announces the mode (`isMainWindow`, from the
    // window's desktop type).
    MyTheme(ShellCore &core, WindowThemeHost &host, bool isMainWindow, std::function<bool()> platformIsDark = {});

    ThemeMode getThemeModePreference();
    ThemeMode currentThemeMode();
    ThemeMode mode() const { return m_mode; }
    const AppTheme &theme() const;

    // Reads the preference again and draws the application in it; done once the root
    // of the window is built.
    void applyPreference(QApplication &app);
    // Switches this window; the main window also stores the mode, tells the core library
    // and then the host. A failure of the core ends it and comes back.
    QCoro::Task<CoreResult<void>> changeDarkMode(ThemeMode mode);
    // Tells the host the light or dark preference; a system preference sends nothing.
    QCoro::Task<> updateSystemWindowTheme();

signals:
    void changed();

private:
    void apply();

    ShellCore &m_core;
    WindowThemeHost &m_host;
    bool m_isMainWindow;
    std::function<bool()> m_platformIsDark;
    ThemeMode m_mode = ThemeMode::light;
    QApplication *m_app = nullptr;
};

// The large-title colour at 60 % for disabled text, or none when enabled (the default applies).
std::optional<QColor> disabledTextColor(const AppTheme &theme, bool enabled);

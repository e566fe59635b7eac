/*
 * Checks the way from the stored theme preference to the mode, the application's palette and the
 * messages to the host and the core. MyTheme reads the preference from the core, applyPreference()
 * puts it on the application, and changeDarkMode() switches it and, in the main window, also
 * stores and announces it. The palette belongs to the one QApplication and carries over between
 * tests, so a test that looks at it applies its own preference first.
 */
#include "app/common/theme.h"
#include "app/common/translation.h"
#include "app/test_support/fake_shell_core.h"
#include "app/utils/platform_channel.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// Stands in for the host and finishes every request at once, so a test can read the list as soon
// as the call returns.
struct FakeHost : WindowThemeHost {
    QStringList sent;  // the "themeName" of every "setWindowTheme"
    QCoro::Task<> changeSystemWindowTheme(QString themeName) override {
        sent << themeName;
        co_return;
    }
};

// The test program must have created a QApplication beforehand; with none, or with a plain core
// application, the cast gives null and there is nothing to refer to.
QApplication &app() { return *qobject_cast<QApplication *>(QCoreApplication::instance()); }

// Lightness runs from 0 to 255, so 128 splits the range in the middle.
bool isDark(const QColor &color) { return color.lightness() < 128; }

TEST(Theme, UnsetPreferenceStartsLightAndTellsTheHost) {
    FakeShellCore core;
    FakeHost host;
    // The third argument marks the main window, and the callback answers whether the platform is
    // dark.
    MyTheme theme(core, host, true, [] { return true; });
    EXPECT_EQ(theme.getThemeModePreference(), ThemeMode::light);  // not system, even on a dark platform
    theme.applyPreference(app());
    EXPECT_FALSE(isDark(QApplication::palette().color(QPalette::Window)));
    QCoro::waitFor(theme.updateSystemWindowTheme());
    // A single entry also shows that applyPreference() by itself sends the host nothing.
    EXPECT_EQ(host.sent, QStringList{"light"});
}

// The host's table, with only its channel entry: it writes down each method and answers null.
std::vector<std::pair<std::string, std::string>> *g_hostMethods = nullptr;

// The table is zeroed first, so entries other than this one stay null. The list behind the global
// pointer must be set before the entry is called, since it writes there without a check.
HarbinetHostApi hostWithChannelOnly() {
    HarbinetHostApi api{};
    api.version = HARBINET_HOST_API_VERSION;
    api.invoke_host_method = [](const char *, const char *method, const char *argument, harbinet_host_done done,
                                void *context) {
        g_hostMethods->emplace_back(method, argument ? argument : "");
        done(context, 1, "null");
    };
    return api;
}

TEST(Theme, UnsetPreferenceReachesTheHostChannelAsLight) {
    std::vector<std::pair<std::string, std::string>> methods;
    g_hostMethods = &methods;
    // The binding is given the address of this table, so the table has to outlive the channel and
    // the theme host built on it.
    const HarbinetHostApi api = hostWithChannelOnly();
    const HarbinetPlatformChannel channel{HostBinding(&api)};
    HostWindowTheme host(channel);
    FakeShellCore core;
    MyTheme theme(core, host, true);
    QCoro::waitFor(theme.updateSystemWindowTheme());
    g_hostMethods = nullptr;
    ASSERT_EQ(methods.size(), 1u);
    EXPECT_EQ(methods[0].first, "setWindowTheme");
    EXPECT_EQ(nlohmann::json::parse(methods[0].second), nlohmann::json({{"themeName", "light"}}));
}

TEST(Theme, PreferenceNames) {
    struct Case {
        const char *stored;
        ThemeMode mode;
    };
    // The stored name must match exactly: "Dark" with a capital is unknown and falls back to
    // light, as an empty value does.
    for (const Case &c : {Case{"light", ThemeMode::light}, Case{"dark", ThemeMode::dark},
                          Case{"system", ThemeMode::system}, Case{"Dark", ThemeMode::light},
                          Case{"", ThemeMode::light}}) {
        SCOPED_TRACE(c.stored);
        FakeShellCore core;
        FakeHost host;
        core.localOptions[QStringLiteral("theme")] = QString::fromLatin1(c.stored);
        MyTheme theme(core, host, true);
        EXPECT_EQ(theme.getThemeModePreference(), c.mode);
    }
}

TEST(Theme, SystemPreferenceFollowsThePlatformAndSendsNothing) {
    FakeShellCore core;
    FakeHost host;
    core.localOptions[QStringLiteral("theme")] = QStringLiteral("system");
    MyTheme theme(core, host, true, [] { return true; });
    // The preference stays "system", but the current mode is worked out from the platform's
    // answer, here dark.
    EXPECT_EQ(theme.currentThemeMode(), ThemeMode::dark);
    QCoro::waitFor(theme.updateSystemWindowTheme());
    EXPECT_TRUE(host.sent.isEmpty());
}

TEST(Theme, MainWindowStoresAndAnnouncesTheMode) {
    FakeShellCore core;
    FakeHost host;
    MyTheme theme(core, host, true);
    theme.applyPreference(app());
    EXPECT_TRUE(QCoro::waitFor(theme.changeDarkMode(ThemeMode::dark)).has_value());
    // The mode is stored before it is announced, so a window that reads the option on hearing the
    // news finds the new value.
    EXPECT_EQ(core.calls, (QStringList{"main_set_local_option(theme, dark)", "main_change_theme(dark)"}));
    EXPECT_EQ(host.sent, QStringList{"dark"});
    EXPECT_TRUE(isDark(QApplication::palette().color(QPalette::Window)));
    theme.applyPreference(app());  // the stored preference now reads dark
    EXPECT_TRUE(theme.theme().dark);
}

// A core that stores the theme only once its gate is finished.
struct HeldThemeCore : FakeShellCore {
    QPromise<void> gate;
    // The promise has to be started before its end can be reported with finish().
    HeldThemeCore() { gate.start(); }
    // Key and value are held by value, so they survive the wait. The fake's own method, which
    // records the call, runs after the gate opens.
    QCoro::Task<CoreResult<void>> mainSetLocalOption(QString key, QString value) override {
        co_await gate.future();
        co_return co_await FakeShellCore::mainSetLocalOption(std::move(key), std::move(value));
    }
};

TEST(Theme, AWindowEndingWhileTheModeIsStoredAnnouncesNothing) {
    HeldThemeCore core;
    FakeHost host;
    auto theme = std::make_unique<MyTheme>(core, host, true);
    // Runs as far as the closed gate, so the mode is not stored yet when the theme object is
    // destroyed on the next line.
    auto changing = theme->changeDarkMode(ThemeMode::dark);
    theme.reset();
    core.gate.finish();
    // The store itself still completes and counts as a success. What must not follow is
    // "main_change_theme" or a message to the host, as both belong to the window that has ended.
    EXPECT_TRUE(QCoro::waitFor(std::move(changing)).has_value());
    EXPECT_EQ(core.calls, QStringList{"main_set_local_option(theme, dark)"});
    EXPECT_TRUE(host.sent.isEmpty());
}

TEST(Theme, SessionWindowOnlySwitchesItsView) {
    FakeShellCore core;
    FakeHost host;
    bool platformDark = false;
    // False makes this a session window. The platform flag is captured by reference, so changing
    // it later shows in the next theme() call without another change of mode.
    MyTheme theme(core, host, false, [&platformDark] { return platformDark; });
    theme.applyPreference(app());
    // The main window's "theme" event carries the mode's name in "dark".
    EXPECT_TRUE(QCoro::waitFor(theme.changeDarkMode(themeModeFromName(QStringLiteral("system")))).has_value());
    // Storing and announcing are the main window's work; a session window doing the same would
    // send the change round again.
    EXPECT_TRUE(core.calls.isEmpty());
    EXPECT_TRUE(host.sent.isEmpty());
    EXPECT_FALSE(theme.theme().dark);
    platformDark = true;
    EXPECT_TRUE(theme.theme().dark);
}

TEST(Theme, ColoursBlendAndBothThemesFillEveryRole) {
    const ColorThemeExtension light = ColorThemeExtension::light();
    const ColorThemeExtension dark = ColorThemeExtension::dark();
    // At 0 the blend is the first theme and at 1 the second, with no rounding left at either end.
    EXPECT_EQ(light.lerp(dark, 0).windowBorder, light.windowBorder);
    EXPECT_EQ(light.lerp(dark, 1).toastText, dark.toastText);
    EXPECT_EQ(TabbarTheme::light().selectedTabIcon, QColor::fromRgba(0xFF0071FF));
    EXPECT_EQ(TabbarTheme::dark().selectedTabIcon, QColor::fromRgba(0xFF0071FF));
    const QColor half = TabbarTheme::light().lerp(TabbarTheme::dark(), 0.5).selectedTabBackground;
    // Halfway between the light and the dark background, each channel comes to 0x97 = 151.
    EXPECT_EQ(half, QColor(0x97, 0x97, 0x97));
    // The toast text runs against the theme: light in the light theme and dark in the dark one.
    EXPECT_FALSE(isDark(light.toastText));
    EXPECT_TRUE(isDark(dark.toastText));
    EXPECT_EQ(MyTheme::lightTheme().font.family(), QStringLiteral("NanumSquareNeo"));
    // The named font is not packaged; the packaged Korean one stands in for it.
    EXPECT_EQ(QFontInfo(MyTheme::lightTheme().font).family(), QStringLiteral("NanumSquare"));
    EXPECT_EQ(MyTheme::darkTheme().titleLarge.font.pixelSize(), 19);
    EXPECT_TRUE(MyTheme::darkTheme().labelLarge.font.bold());
    EXPECT_FALSE(MyTheme::lightTheme().labelLarge.font.bold());
    // An enabled control gets no colour of its own, so the theme's text colour stays in force. A
    // disabled one gets an opacity of 0.6, compared with a tolerance because alpha is stored in
    // whole steps.
    EXPECT_EQ(disabledTextColor(MyTheme::lightTheme(), true), std::nullopt);
    EXPECT_NEAR(disabledTextColor(MyTheme::lightTheme(), false)->alphaF(), 0.6, 0.01);
}

// A small view, drawn in both themes: the picture is kept beside the test for a look.
TEST(Theme, ScreenshotInBothThemes) {
    FakeShellCore core;
    FakeHost host;
    MyTheme theme(core, host, true);
    theme.applyPreference(app());
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        SCOPED_TRACE(themeModeName(mode).toStdString());
        // The mode is switched before the widgets are built, so they take up the new palette and
        // style from the start.
        QCoro::waitFor(theme.changeDarkMode(mode));
        // The view lives on the stack and owns its layout and child widgets, so each round cleans
        // up after itself.
        QWidget view;
        view.resize(320, 160);
        auto *layout = new QVBoxLayout(&view);
        auto *title = new QLabel(translate(QStringLiteral("Connection Error"), core));
        title->setTextFormat(Qt::PlainText);
        title->setFont(theme.theme().titleLarge.font);
        layout->addWidget(title);
        layout->addWidget(new QLabel(translate(QStringLiteral("network_error_tip"), core)));
        auto *retry = new QPushButton(translate(QStringLiteral("Retry"), core));
        // Set before the widgets are polished, since style rules that look at a property are
        // matched at that point.
        retry->setProperty("raised", true);
        layout->addWidget(retry);
        view.ensurePolished();
        const QImage shot = view.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        shot.save(QDir::current().filePath(QStringLiteral("theme_%1.png").arg(themeModeName(mode))));
        // The pixel (2, 2) lies in the layout's margin, where no widget draws, so it gives the
        // plain background, and the search below compares against it.
        EXPECT_EQ(isDark(shot.pixelColor(2, 2)), mode == ThemeMode::dark);
        EXPECT_EQ(isDark(MyTheme::color(&view).toastText), mode == ThemeMode::dark);
        // Text was drawn: some pixel of the title row differs from the background.
        bool drawn = false;
        // Looks through the top 40 rows and stops both loops at the first pixel that differs.
        for (int x = 0; x < shot.width() && !drawn; ++x)
            for (int y = 0; y < 40 && !drawn; ++y) drawn = shot.pixelColor(x, y) != shot.pixelColor(2, 2);
        EXPECT_TRUE(drawn);
    }
}

}  // namespace

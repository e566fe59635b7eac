// A window for view tests: a root widget with its overlay, fake timers, the Korean
// translation over a fake core, the theme's colours, local UI options in memory, and
// journals of closed connections and opened links.
#pragma once

#include "app/common/theme.h"
#include "app/common/translation.h"
#include "app/test_support/fake_ui_timers.h"
#include "app/common/views/window_ui.h"
#include "app/test_support/fake_shell_core.h"

#include <QApplication>
#include <QHash>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

class WindowFixture : public ::testing::Test {
protected:
    WindowFixture() {
        window->resize(800, 600);
        rootKey.mount(rootOverlay);
        ui.translate = [this](const QString &text) { return translate(text, core); };
        ui.isDark = [this] { return dark; };
        ui.toastColors = [this] {
            const ColorThemeExtension &colors = (dark ? MyTheme::darkTheme() : MyTheme::lightTheme()).colors;
            return ToastColors{colors.toastBackground, colors.toastText};
        };
        ui.getLocalUiOption = [this](const QString &key) { return localOptions.value(key); };
        ui.setLocalUiOption = [this](const QString &key, const QString &value) {
            localOptions.insert(key, value);
            optionWrites.append(key + QLatin1Char('=') + value);
        };
        ui.openUrl = [this](const QUrl &url) { openedLinks.append(url.toString()); };
        ui.closeConnection = [this] { ++closedConnections; };
        ui.timers = &timers;
        ui.rootOverlay = &rootKey;
        ui.backActions = &backActions;
    }

    void showWindow() {
        window->show();
        QApplication::processEvents();
    }

    // Results of dialogs are posted: this lets them arrive.
    static void deliverPosted() { QApplication::processEvents(); }

    // The built-in Korean table answers first; texts it lacks go to this core.
    FakeShellCore core;
    bool dark = false;
    QHash<QString, QString> localOptions;
    QStringList optionWrites;
    QStringList openedLinks;
    int closedConnections = 0;
    FakeUiTimers timers;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Overlay *rootOverlay = new Overlay(window.get());
    OverlayKey rootKey;
    BackActionInterceptors backActions;
    WindowUi ui;
};

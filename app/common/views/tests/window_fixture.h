// A window for view tests: a root widget with its overlay, fake timers, a fake Korean
// table, local UI options in memory, and journals of closed connections and opened links.
#pragma once

#include "app/common/views/tests/fake_ui_timers.h"
#include "app/common/views/window_ui.h"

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
        // A text missing from the table comes back unchanged, so "info" stays "info".
        ui.translate = [this](const QString &text) { return korean.value(text, text); };
        ui.isDark = [this] { return dark; };
        ui.toastColors = [this] {
            return dark ? ToastColors{QColor(0xFF, 0xFF, 0xFF, 0xE0), QColor(0x1E, 0x1E, 0x1E)}
                        : ToastColors{QColor(0x00, 0x00, 0x00, 0xCC), QColor(Qt::white)};
        };
        // A key that was never written reads as an empty string, so loading a position before any
        // drag leaves it invalid.
        ui.getLocalUiOption = [this](const QString &key) { return localOptions.value(key); };
        // The map keeps the last value for reading back; the list keeps each write in order, as
        // key=value, so a test can also count repeated writes.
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

    QHash<QString, QString> korean{
        {QStringLiteral("OK"), QStringLiteral("확인")},
        {QStringLiteral("Cancel"), QStringLiteral("취소")},
        {QStringLiteral("Close"), QStringLiteral("닫기")},
        {QStringLiteral("Reconnect"), QStringLiteral("재연결")},
        {QStringLiteral("JumpLink"), QStringLiteral("보기")},
        {QStringLiteral("Connecting..."), QStringLiteral("연결 중...")},
        {QStringLiteral("Connection Error"), QStringLiteral("연결 오류")},
        {QStringLiteral("Are you sure to close the connection?"), QStringLiteral("연결을 종료하시겠습니까?")},
    };
    bool dark = false;
    QHash<QString, QString> localOptions;
    QStringList optionWrites;
    QStringList openedLinks;
    int closedConnections = 0;
    // Declared before the window, so it is destroyed after it: widgets in the window that own
    // timers made here go first.
    FakeUiTimers timers;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // The window owns the overlay and must be declared above it, as members are initialised in
    // order of declaration. The constructor then mounts it in rootKey, through which ui reaches
    // it.
    Overlay *rootOverlay = new Overlay(window.get());
    OverlayKey rootKey;
    BackActionInterceptors backActions;
    // Its functions capture the fixture and its pointers lead to the members above; as the last
    // member it is destroyed first.
    WindowUi ui;
};

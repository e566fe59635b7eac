// What the shell's dialogs, message boxes, toasts and panels ask of their window:
// texts in Korean, the theme in force, its local UI options, timers, its root overlay
// and back-action registry, the browser, and how to close the current session tab.
// One per window, filled and owned by the window's start-up; UI thread only.
#pragma once

#include "app/common/views/overlay_host.h"
#include "app/utils/ui_timer.h"

#include <QColor>
#include <QString>
#include <QUrl>

#include <functional>

struct ToastColors {
    QColor background{};
    QColor text{};
};

struct WindowUi {
    std::function<QString(const QString &)> translate{};
    std::function<bool()> isDark{};
    std::function<ToastColors()> toastColors{};
    // get_local_ui_option (empty when unset) and set_local_ui_option, not awaited.
    std::function<QString(const QString &)> getLocalUiOption{};
    std::function<void(const QString &, const QString &)> setLocalUiOption{};
    std::function<void(const QUrl &)> openUrl{};
    // Closes the selected session tab of this window.
    std::function<void()> closeConnection{};
    bool portForwardWindow = false;
    UiTimers *timers = nullptr;
    OverlayKey *rootOverlay = nullptr;
    BackActionInterceptors *backActions = nullptr;

    QString translated(const QString &text) const { return translate ? translate(text) : text; }
};

class DependencyRegistry;
class MyTheme;
class PlatformFFI;

// The window's own WindowUi: texts through the built-in table and the event hub's core,
// the colours of the window's theme, local UI options through the core, the system
// browser, and the selected tab of the window's tab controller.
WindowUi makeWindowUi(PlatformFFI &hub, const MyTheme &theme, const DependencyRegistry &registry, UiTimers &timers,
                      OverlayKey &rootOverlay, BackActionInterceptors &backActions);

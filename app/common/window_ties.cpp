/*
 * Turns Qt's screens, a peer's tab label and the window's fullscreen state into plain values and
 * callbacks, and the callbacks read the live state at each call instead of keeping a copy.
 */
#include "app/common/window_ties.h"

#include "app/common/tabs/desktop_tab_controller.h"
#include "app/models/state_model.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

ScreenInfo screenInfo(const QScreen &screen) {
    return {QRectF(screen.geometry()), QRectF(screen.availableGeometry()), screen.devicePixelRatio()};
}

}  // namespace

QList<ScreenInfo> listScreens() {
    QList<ScreenInfo> screens;
    for (const QScreen *screen : QGuiApplication::screens()) screens.append(screenInfo(*screen));
    return screens;
}

HarbinetMultiWindowManager::TabLabel peerTabLabel(ShellCore &core) {
    return [&core](const QString &peerId) { return tablabelGetter(core, peerId)->value(); };
}

WindowPositions::WindowState windowStateOf(StateGlobal &state) {
    // The lambdas hold a reference to the state, so it must outlive whoever keeps the returned
    // callbacks.
    return {[&state] { return state.fullscreen().value(); }, [&state](bool on) { state.setFullscreen(on); }, listScreens};
}

std::optional<QRectF> primaryScreenArea() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return QRectF(screen->availableGeometry());
}

std::optional<ScreenInfo> screenOf(const QWidget *window) {
    // A null window and a window without a screen end the same way, in nullopt.
    const QScreen *screen = window ? window->screen() : nullptr;
    if (!screen) return std::nullopt;
    return screenInfo(*screen);
}

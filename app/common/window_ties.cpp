#include "app/common/window_ties.h"

#include "app/desktop/views/desktop_tab_controller.h"
#include "app/models/state_model.h"

HarbinetMultiWindowManager::TabLabel peerTabLabel(ShellCore &core) {
    return [&core](const QString &peerId) { return tablabelGetter(core, peerId)->value(); };
}

WindowPositions::WindowState windowStateOf(StateGlobal &state) {
    return {[&state] { return state.fullscreen().value(); }, [&state](bool on) { state.setFullscreen(on); }, listScreens};
}

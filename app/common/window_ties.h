// What the window bookkeeping reads of the rest of the window: the peers' tab labels and
// the window state that positions use. Start-up passes these to the manager and to
// WindowPositions.
#pragma once

#include "app/common/window_positions.h"
#include "app/models/shell_core.h"
#include "app/utils/multi_window_manager.h"

class QWidget;
class StateGlobal;

// The label of the peer's tab as the window's tab controller shows it.
HarbinetMultiWindowManager::TabLabel peerTabLabel(ShellCore &core);
// The window's fullscreen state and Qt's screens.
WindowPositions::WindowState windowStateOf(StateGlobal &state);
// The screens as Qt lists them: available geometry as the visible frame.
QList<ScreenInfo> listScreens();
// The primary screen's available area, where the host opens new windows.
std::optional<QRectF> primaryScreenArea();
// The screen that holds the window, none when it is not known.
std::optional<ScreenInfo> screenOf(const QWidget *window);

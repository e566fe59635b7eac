// The toolbar's session actions ("Control Actions") and the other menus that act on the
// session rather than on its view: the keyboard toggles and the monitor choice. Each
// builder reads the session's kind, permissions, peer and view-only state anew at every
// opening. UI thread only.
#pragma once

#include "app/models/toolbar/menu_entry.h"
#include "app/models/toolbar/toolbar_services.h"

#include <qcoro/qcorotask.h>

class FFI;

// Video refreshes after Ctrl+Alt+Del: at once, then 700 and 1,800 ms after the request.
inline constexpr int kSecureDesktopRefreshMs[] = {0, 700, 1800};

// The entries of "Control Actions", in their order.
MenuEntries toolbarControls(FFI &bundle, ToolbarServices &services);
// Refreshes the video at the three times of kSecureDesktopRefreshMs on the window's
// timers; a failed refresh is logged and the others still run.
QCoro::Task<> refreshAfterSecureDesktopSwitch(FFI &bundle);
// Asks the peer for a screenshot of the shown display; all displays at once are refused
// with a message box. While a request waits, no second one is made.
QCoro::Task<> takeScreenshot(FFI &bundle);

// "Swap control-command key", "Reverse mouse wheel", "swap-left-right-mouse" as the
// keyboard menu shows them; none without the keyboard permission.
MenuEntries toolbarKeyboardToggles(FFI &bundle);
// The keyboard menu's entries; empty without the keyboard permission.
QCoro::Task<MenuEntries> keyboardMenu(FFI &bundle, ToolbarServices &services);

// One entry per display (value the index, selected on the current display), then "all
// monitors" (-1) when the peer can show several UI sessions and has more than one display.
MenuEntries monitorList(FFI &bundle, ToolbarServices &services, bool menuMode);
// Chooses display `index` as a monitor button does.
void chooseMonitor(FFI &bundle, ToolbarServices &services, int index, bool menuMode);
// The handle bar's "Switch to next monitor": the first display after all, else the next one.
void switchToNextMonitor(FFI &bundle, ToolbarServices &services);
// The label of the next-monitor switch: "∗" for all displays, else the 1-based number.
QString currentMonitorLabel(FFI &bundle);

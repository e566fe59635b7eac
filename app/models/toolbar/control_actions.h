// The toolbar's session actions ("Control Actions") and the other menus that act on the
// session rather than on its view: the keyboard toggles and the monitor choice. Each
// builder reads the session's kind, permissions, peer and view-only state anew at every
// opening. UI thread only.
#pragma once

#include "app/models/toolbar/menu_entry.h"
#include "app/models/toolbar/toolbar_services.h"

#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <qcoro/qcorotask.h>

#include <optional>

class FFI;
struct PeerDisplay;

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
// The monitor menu's submenu: the monitor entries, then, when the peer can show several UI
// sessions, a divider and "Show displays as individual windows".
MenuEntries monitorMenu(FFI &bundle, ToolbarServices &services);
// The user default "show_monitors_toolbar" is "Y": the monitor buttons stand in the row.
bool showMonitorsToolbar(FFI &bundle);

// The miniature map of the peer's displays, 32 high and at most kMaxWidth wide, whatever
// the peer reports: one numbered box per display in their arrangement, the current one
// highlighted, none smaller than kMinBox.
struct MonitorMapBox {
    QRectF rect;
    int number = 0;  // counted from 1
    bool current = false;
    double fontSize = 0;
};
struct MonitorMap {
    static constexpr double kHeight = 32;
    static constexpr double kFill = 0.75;
    static constexpr double kFontShare = 0.65;
    static constexpr double kMaxWidth = 256;
    static constexpr double kMinBox = 6;
    QSizeF size;
    QList<MonitorMapBox> boxes;
};
// None without a bounding rectangle of the displays.
std::optional<MonitorMap> monitorMap(const QList<PeerDisplay> &displays, std::optional<QRect> bounds, int current);

// Chooses display `index` as a monitor button does.
void chooseMonitor(FFI &bundle, ToolbarServices &services, int index, bool menuMode);
// The handle bar's "Switch to next monitor": the first display after all, else the next one.
void switchToNextMonitor(FFI &bundle, ToolbarServices &services);
// The label of the next-monitor switch: "∗" for all displays, else the 1-based number.
QString currentMonitorLabel(FFI &bundle);

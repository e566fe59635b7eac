// The entries of the toolbar's display-related menus, computed for one session from its
// current options and the peer's description at every opening (nothing is kept between
// two openings): view style, image quality, codec, display toggles, cursor toggles,
// privacy mode and virtual displays, and the display menu that gathers them. UI thread
// only; every builder reads the core through the bundle's hub.
#pragma once

#include "app/models/dependency_registry.h"
#include "app/models/toolbar/menu_entry.h"
#include "app/models/toolbar/toolbar_services.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

class FFI;

// When the menus last changed privacy mode; the pages skip their dialog refresh for a
// while after it. One per window, found in its registry.
class PrivacyModeToggleTime {
public:
    static constexpr qint64 kHourMs = 3'600'000;
    static PrivacyModeToggleTime &of(DependencyRegistry &registry, qint64 nowMs);
    qint64 lastMs() const { return m_lastMs; }
    void set(qint64 nowMs) { m_lastMs = nowMs; }

private:
    qint64 m_lastMs = 0;
};

// The entries plug-ins add to a toolbar menu, by the location's name; the plug-ins put
// one into the window's registry. Without one, or with no entries, the menus have none.
struct ToolbarPluginItems {
    static inline const QString kDisplayMenuLocation = QStringLiteral("client|remote|toolbar|display");
    std::function<MenuEntries(FFI &bundle, const QString &location)> items;
};

// Small reads the builders share.
namespace toolbar {
QString tr(FFI &bundle, const QString &text);
bool isRemoteDesktop(FFI &bundle);
// A permission counts as granted unless its entry is present and false.
bool permitted(FFI &bundle, const QString &key);
// The peer's version is at least `version`; false when either cannot be read.
bool peerVersionAtLeast(FFI &bundle, const QString &version);
qint64 nowMs(FFI &bundle);
// The session's privacy-mode state; empty when off or not registered.
QString privacyModeState(FFI &bundle);
int currentDisplay(FFI &bundle);
// The core's "Y" or "N" for a session option.
QString yesNo(bool value);
// "Show displays as individual windows", checked by the session's option, which it sets.
MenuEntry individualWindowsEntry(FFI &bundle);
}  // namespace toolbar

QCoro::Task<MenuEntries> toolbarViewStyle(FFI &bundle);
QCoro::Task<MenuEntries> toolbarImageQuality(FFI &bundle, ToolbarServices &services);
// No entries when no alternative codec can be used, or the codec list does not decode.
QCoro::Task<MenuEntries> toolbarCodec(FFI &bundle);
QCoro::Task<MenuEntries> toolbarDisplayToggle(FFI &bundle, ToolbarServices &services);
QCoro::Task<MenuEntries> toolbarCursor(FFI &bundle);
MenuEntries toolbarPrivacyMode(FFI &bundle);
bool showVirtualDisplayMenu(FFI &bundle);
// Empty when showVirtualDisplayMenu is false; every entry is disabled while privacy mode is on.
MenuEntries getVirtualDisplayMenuChildren(FFI &bundle, std::function<void()> afterAction = {});

// The "Scroll style" section: empty unless the view style is "original" or "custom".
QCoro::Task<MenuEntries> displayMenuScrollStyle(FFI &bundle);
// Everything of the display menu, in its order. `extra` gives the entries that come
// from elsewhere: the adjust-window entry (first) and the resolutions submenu (after
// the codec), each possibly empty.
struct DisplayMenuParts {
    MenuEntries adjustWindow;
    MenuEntries resolutions;
};
QCoro::Task<MenuEntries> displayMenu(FFI &bundle, ToolbarServices &services, DisplayMenuParts parts);

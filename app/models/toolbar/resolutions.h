// The "Resolution" submenu of the display menu and the screen adjustor: the peer's
// shown display goes back to its original size, to the local main display's size, to a
// custom size (virtual displays) or to one the peer lists; after a change the window is
// fitted to the remote display at scale 1 when it can be. One state per display menu;
// UI thread only.
#pragma once

#include "app/models/session/peer_info.h"
#include "app/models/toolbar/menu_entry.h"
#include "app/models/toolbar/toolbar_services.h"

#include <QRect>
#include <QPointer>
#include <QRectF>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class FFI;

struct ResolutionsMenuState {
    std::optional<Resolution> localResolution;
    // The custom inputs' texts; none until the custom entry was first shown.
    std::optional<QString> customWidth;
    std::optional<QString> customHeight;
    bool localResolutionRead = false;
};

// The displays rectangle the session last applied, its size divided by the current
// display's scale; none without one.
std::optional<QRectF> scaledRect(FFI &bundle);

// The local main display's size from the core (once per state); none when it tells none.
void readLocalResolution(FFI &bundle, ResolutionsMenuState &state);

// Empty when no resolution can be chosen; else one "Resolution" submenu entry.
// `changed` runs after a requested change was checked, with whether to adjust the window.
class ScreenAdjustor;
MenuEntries resolutionsMenu(FFI &bundle, std::shared_ptr<ResolutionsMenuState> state, ToolbarServices &services,
                            std::shared_ptr<ScreenAdjustor> adjustor);

// A choice of the radio group ("custom" or "WxH").
// A custom size of 0 in either direction is refused.
QCoro::Task<> resolutionChosen(FFI &bundle, std::shared_ptr<ResolutionsMenuState> state, std::weak_ptr<ScreenAdjustor> adjustor,
                               QString value);
// Asks the peer for w x h; 3 s later the window is fitted when the display took that size
// and the adjustor (with the toolbar that holds it) is still there.
QCoro::Task<> changeResolution(FFI &bundle, std::weak_ptr<ScreenAdjustor> adjustor, int width, int height);

// The screen that holds the main window, as its "get_window_info" answers.
struct ScreenGeometry {
    QRectF frame;
    QRectF visibleFrame;
    double scaleFactor = 1;
};

class ScreenAdjustor : public std::enable_shared_from_this<ScreenAdjustor> {
public:
    static constexpr int kCheckDelayMs = 3000;

    ScreenAdjustor(FFI &bundle, ToolbarServices &services) : m_bundle(&bundle), m_services(services) {}
    const std::optional<ScreenGeometry> &screen() const { return m_screen; }

    QCoro::Task<> updateScreen();
    QCoro::Task<bool> isWindowCanBeAdjusted();
    // The "Adjust Window" entry and a divider, or nothing.
    QCoro::Task<MenuEntries> adjustWindowEntries();
    // `view` is the size of the window's view in logical pixels.
    QCoro::Task<> doAdjustWindow(QSizeF view);
    const LifeToken &lifetime() const { return m_lifetime; }

private:
    LifeToken m_lifetime;
    QPointer<FFI> m_bundle;
    ToolbarServices &m_services;
    std::optional<ScreenGeometry> m_screen;
};

// Where the adjusted window goes: the needed size centred on the old frame, then pushed
// inside the bounds (a window larger than them sticks out at their left or top).
QRectF adjustedWindowFrame(QRectF oldFrame, QSizeF needed, QRectF bounds);

// Where one split pane's remote display lies in the pane body at one moment: the fitted,
// zoomed and panned image, and the conversions between pane and peer coordinates that
// the pane's painting and its input model use. Made anew on every layout of the pane.
#pragma once

#include "app/models/layout_geometry.h"

#include <optional>

inline constexpr double kPaneMinZoom = 1;
inline constexpr double kPaneMaxZoom = 4;

class RemotePaneGeometry {
public:
    // remoteRect: the shown display in the peer's desktop coordinates; pan: the image
    // centre's offset from the viewport's centre, limited here to what keeps the
    // viewport covered.
    RemotePaneGeometry(LayoutRect remoteRect, LayoutPoint pan, LayoutRect viewport, double zoom);

    const LayoutRect &viewport() const { return m_viewport; }
    const LayoutRect &remoteRect() const { return m_remoteRect; }
    // Pane pixels per remote pixel; 0 while either rectangle is empty.
    double scale() const { return m_scale; }
    const LayoutRect &imageRect() const { return m_imageRect; }
    const LayoutPoint &pan() const { return m_pan; }

    LayoutPoint toLocal(LayoutPoint remote) const;
    // None when the pane has no image, and without allowOutside also for a position
    // outside the viewport or the image; else clamped to the display's last pixel.
    std::optional<LayoutPoint> toRemote(LayoutPoint local, bool allowOutside) const;

private:
    LayoutRect m_viewport;
    LayoutRect m_remoteRect;
    double m_scale = 0;
    LayoutPoint m_pan;
    LayoutRect m_imageRect;
};

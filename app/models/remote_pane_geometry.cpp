/*
 * Fits a remote display into a pane and converts points between the two. The constructor works in
 * a fixed order: the fit scale gives the image size, the size gives the pan limits, and the
 * limited pan gives the image rectangle. Both conversions only read those results.
 */
#include "app/models/remote_pane_geometry.h"

#include <algorithm>
#include <cmath>

RemotePaneGeometry::RemotePaneGeometry(LayoutRect remoteRect, LayoutPoint pan, LayoutRect viewport, double zoom)
    : m_viewport(viewport), m_remoteRect(remoteRect) {
    const double fit = viewport.isEmpty() || remoteRect.isEmpty()
                           ? 0
                           : std::min(viewport.width / remoteRect.width, viewport.height / remoteRect.height);
    m_scale = fit * zoom;
    const double width = remoteRect.width * m_scale;
    const double height = remoteRect.height * m_scale;
    // Half the excess may be panned each way: an image 1000 wide in a viewport of 800 gives 100, a
    // narrower one gives 0 and stays centred.
    const double limitX = std::max(0.0, (width - viewport.width) / 2);
    const double limitY = std::max(0.0, (height - viewport.height) / 2);
    m_pan = {std::clamp(pan.x, -limitX, limitX), std::clamp(pan.y, -limitY, limitY)};
    const double centreX = viewport.left + viewport.width / 2 + m_pan.x;
    const double centreY = viewport.top + viewport.height / 2 + m_pan.y;
    m_imageRect = {centreX - width / 2, centreY - height / 2, width, height};
}

LayoutPoint RemotePaneGeometry::toLocal(LayoutPoint remote) const {
    return {m_imageRect.left + (remote.x - m_remoteRect.left) * m_scale,
            m_imageRect.top + (remote.y - m_remoteRect.top) * m_scale};
}

std::optional<LayoutPoint> RemotePaneGeometry::toRemote(LayoutPoint local, bool allowOutside) const {
    // Written as a negation so that a NaN scale also ends here, before the divisions.
    if (!(m_scale > 0) || !std::isfinite(m_scale)) return std::nullopt;
    if (!allowOutside && (!m_viewport.contains(local) || !m_imageRect.contains(local))) return std::nullopt;
    // For a display 1920 wide at left 100, the returned x ends at 2019.
    const double x = std::clamp((local.x - m_imageRect.left) / m_scale, 0.0, std::max(0.0, m_remoteRect.width - 1));
    const double y = std::clamp((local.y - m_imageRect.top) / m_scale, 0.0, std::max(0.0, m_remoteRect.height - 1));
    return LayoutPoint{m_remoteRect.left + x, m_remoteRect.top + y};
}

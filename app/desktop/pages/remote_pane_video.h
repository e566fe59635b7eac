// The body of a ready split pane: one display of the pane's session fitted into the pane
// with the pane's own zoom and pan, from the display's pixel-buffer texture while the
// session streams several displays (or renders to textures), else from the session's
// decoded image when it is of this display; the peer's cursor on top, and the pointer
// routed to the pane's own input model only while the pane may send (a press on an
// inactive pane selects it and is never sent); touch and stylus go through the touch
// gestures onto the same input model, in this pane's display coordinates. Made by its RemoteSplitPane; UI thread only.
#pragma once

#include "app/models/remote_pane_geometry.h"

#include <QImage>
#include <QMetaObject>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class FFI;
class PeerInfo;
class QPushButton;
class RawPointerMouseRegion;
class RawTouchGestureDetectorRegion;
class RemoteSplitPane;

// The shown display's rectangle in the peer's desktop coordinates: a "Linux" peer's
// display with a scale above 1 reports physical pixels, so its size is divided by it.
std::optional<LayoutRect> paneRemoteRect(const PeerInfo &info, int display);
// The zoom after one Control-scroll step: in on a scroll upwards, out otherwise, 1 to 4.
double paneZoomStep(double zoom, double verticalDelta);

class RemotePaneVideo : public QWidget {
public:
    static constexpr double kZoomFactor = 1.1;
    static constexpr QRgb kBackground = 0xFF202124;

    explicit RemotePaneVideo(RemoteSplitPane &pane, QWidget *parent = nullptr);
    ~RemotePaneVideo() override;

    // The frame the view draws now; null while none of its display is there.
    QImage frame() const;
    // Whether the frame comes from the display's texture.
    bool showsTexture() const;
    // Pointer input may go to the peer now.
    bool canSend() const;
    // Lays out again from the pane's zoom and pan, and follows the session's sources.
    void rebuild();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutGeometry();
    void followSources();
    bool handlePointer(QEvent &event);
    bool handleWheel(QEvent &event);
    bool handleTouch(QEvent &event);

    RemoteSplitPane &m_pane;
    std::unique_ptr<RawPointerMouseRegion> m_region;
    const void *m_regionInput = nullptr;
    std::unique_ptr<RawTouchGestureDetectorRegion> m_touch;
    bool m_selectionPointer = false;
    // The touch or stylus contact that picked the pane, until it lifts.
    bool m_selectionTouch = false;
    QPushButton *m_fit = nullptr;
    std::vector<QMetaObject::Connection> m_sources;
};

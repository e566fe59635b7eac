// The whiteboard's views: the drawing surface with its toolbar over a remote page, and the
// see-through layer over this device's screen where the strokes of incoming peers show.
// Owned by their Qt parents (the receiver's layer by the main window's start-up); UI thread only.
#pragma once

#include "app/desktop/whiteboard/screen_compositing.h"
#include "app/desktop/whiteboard/whiteboard_painter.h"
#include "app/models/session/whiteboard.h"

#include <QFrame>
#include <QWidget>

#include <functional>
#include <memory>

class QToolButton;

// Covers the remote view while the whiteboard is on; hidden and out of the pointer's way
// while it is off.
class WhiteboardOverlay : public QWidget {
    Q_OBJECT
public:
    // Called after every layout: it tells the controller where the remote display lies.
    using GeometryUpdate = std::function<void(WhiteboardController &, QSize overlaySize)>;

    WhiteboardOverlay(WhiteboardController &controller, GeometryUpdate geometry, QWidget *parent = nullptr);

    QWidget *toolbar() const { return m_toolbar; }
    WhiteboardPainter painter() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void buildToolbar();
    void refresh();
    void layoutToolbar();

    WhiteboardController &m_controller;
    GeometryUpdate m_geometry;
    QFrame *m_toolbar{};
    std::vector<std::pair<QToolButton *, WhiteboardTool>> m_tools;
    std::vector<std::pair<QToolButton *, QColor>> m_colors;
    std::vector<std::pair<QToolButton *, double>> m_widths;
    bool m_drawing = false;
    // Follows the finished strokes as each paint finds them, over the overlay as it is then.
    std::unique_ptr<WhiteboardPictures> m_pictures;
};

// Frameless, see-through and never taking input, over the whole screen. Where the screen
// does not composite, a see-through window shows black: the layer is then cut to its
// strokes, so the rest of the screen stays in sight and in reach.
class WhiteboardReceiverOverlay : public QWidget {
    Q_OBJECT
public:
    explicit WhiteboardReceiverOverlay(WhiteboardReceiverController &receiver, QWidget *parent = nullptr,
                                       bool screenComposited = screenComposites());

    ~WhiteboardReceiverOverlay() override;

    bool screenComposited() const { return m_composited; }
    // How many strokes it has painted so far (each once, whatever follows).
    std::size_t picturesPainted() const { return m_pictures->painted(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    WhiteboardPainter painter() const;

    WhiteboardReceiverController &m_receiver;
    bool m_composited;
    std::unique_ptr<WhiteboardPictures> m_pictures;
    std::unique_ptr<WhiteboardMask> m_mask;  // where the screen does not composite
};

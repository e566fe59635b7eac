// Where a remote image view hands the session its local input. The view passes every
// pointer (mouse, tablet), wheel, touch, gesture and key event to the region of its
// session before it handles the event itself, with positions in the view's own
// coordinates; entering and leaving the image are the page's and reach the region too.
// The window's start-up registers one ImageInputRegions in the window's registry; a
// window without it sends no input. UI thread only.
#pragma once

#include <QEvent>
#include <QWidget>

#include <functional>
#include <memory>

class FFI;

class ImageInputRegion {
public:
    virtual ~ImageInputRegion() = default;
    // True when the session took the event: the view then does nothing more with it.
    virtual bool handleImageEvent(QWidget &view, QEvent &event) = 0;
};

// How the window makes the region of one image view: for the session bundle the view
// shows; `isCamera` true for a camera page, whose pointer only follows the hover.
struct ImageInputRegions {
    std::function<std::unique_ptr<ImageInputRegion>(FFI &bundle, bool isCamera)> make;
};

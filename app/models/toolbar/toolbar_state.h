// The toolbar of one remote tab: `ToolbarState`, its pin, collapse and hide flags with
// their storage (shared by the tab's page and its toolbar, as long as the tab lives),
// and `ToolbarFrame`, what the shown toolbar keeps: the automatic collapse 5 s after the
// pointer entered the remote image, the handle bar's place and its drag bounds. UI
// thread only.
#pragma once

#include "app/models/reactive.h"
#include "app/utils/ui_timer.h"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <memory>

namespace bridge {
class HarbinetImpl;
}

struct ToolbarState {
    static inline const QString kPinOption = QStringLiteral("remoteMenubarState");
    static inline const QString kCollapseOption = QStringLiteral("collapse_toolbar");
    static inline const QString kHideOption = QStringLiteral("hide-toolbar");

    ReactiveBool collapse{false};
    ReactiveBool hide{false};
    // Set once the session's two toolbar options have been read.
    ReactiveBool initialised{false};
    bool reading = false;
    // One value for all sessions of the device.
    ReactiveBool pin{false};
    bool pinLoaded = false;

    // Reads the pin from the local UI option once; unreadable text leaves it false.
    void loadPin(bridge::HarbinetImpl &core);
    // Reads "collapse_toolbar" and "hide-toolbar" once (not again while a read is under
    // way); initialised also after a failed read.
    QCoro::Task<> init(bridge::HarbinetImpl &core, QUuid sessionId);
    QCoro::Task<> switchPin(bridge::HarbinetImpl &core);
    QCoro::Task<> switchCollapse(bridge::HarbinetImpl &core, QUuid sessionId);
    QCoro::Task<> switchHide(bridge::HarbinetImpl &core, QUuid sessionId);
};

// The left and right limits of the handle bar's place, from the local options
// "remote-menubar-drag-left" and "-right".
struct DragBounds {
    double left = 0.0;
    double right = 1.0;
};

class ToolbarFrame : public QObject {
    Q_OBJECT
public:
    static constexpr int kAutoHideMs = 5000;
    static constexpr double kDefaultFraction = 0.5;
    static inline const QString kFractionOption = QStringLiteral("remote-menubar-drag-x");
    static inline const QString kDragLeftOption = QStringLiteral("remote-menubar-drag-left");
    static inline const QString kDragRightOption = QStringLiteral("remote-menubar-drag-right");

    ToolbarFrame(std::shared_ptr<ToolbarState> state, bridge::HarbinetImpl &core, QUuid sessionId, UiTimers &timers);

    ToolbarState &state() const { return *m_state; }
    ReactiveReal &fraction() { return m_fraction; }
    ReactiveBool &dragging() { return m_dragging; }
    const DragBounds &bounds() const { return m_bounds; }
    bool pointerOverImage() const { return m_pointerOverImage; }

    // After the first frame: the stored place, then the tab's collapse and hide flags.
    QCoro::Task<> start();
    // Restarts the 5 s countdown of the automatic collapse.
    void triggerAutoHide();
    // Out of sight the countdown rests: the next drawing of the toolbar starts it again.
    void pauseAutoHide();
    // The page's notice that the pointer entered (true) or left the remote image.
    void onImageHover(bool entered);
    void startDrag() { m_dragging.setValue(true); }
    // The bar moved `dx` while dragged in a view `viewWidth` wide, the bar `barWidth`
    // wide: the place moves by dx over the free width, within the bounds, and is stored.
    QCoro::Task<> endDrag(double dx, double viewWidth, double barWidth);

private:
    void loadBounds();
    void hideCheck();

    std::shared_ptr<ToolbarState> m_state;
    bridge::HarbinetImpl &m_core;
    QUuid m_sessionId;
    std::unique_ptr<UiTimer> m_hideTimer;
    ReactiveReal m_fraction{kDefaultFraction};
    ReactiveBool m_dragging{false};
    DragBounds m_bounds;
    bool m_pointerOverImage = false;
};

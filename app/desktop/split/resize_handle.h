// The draggable dividers of a split remote tab window: a strip along every gap between
// columns, one along every gap between rows and a square where two cross, laid over the
// panes. A drag reports the divider's new centre to the layout model's resize and a
// double click makes the shares even; input is taken from the panes while a drag runs.
// Made by the split workspace over its whole area; UI thread only.
#pragma once

#include "app/models/remote_layout_model.h"

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPointingDevice;

enum class ResizeAxis { columns, rows, both };

// "columns", "rows" or "both".
QString axisName(ResizeAxis axis);
// "_ResizeAxis." and the name.
QString toString(ResizeAxis axis);
// The handle's tooltip: which way it moves, then how to reset.
QString resizeHandleToolTip(ResizeAxis axis);

// Where one handle lies for a layout and a workspace size.
struct ResizeHandleSpec {
    ResizeAxis axis = ResizeAxis::columns;
    int column = 0;
    int row = 0;
    LayoutRect rect;
    // The divider's centre: (x of its column divider or 0, y of its row divider or 0).
    LayoutPoint position;
    // "split-resize-<axis>", with "-<column>-<row>" unless both are 0.
    QString id() const;
};

// The handles in stacking order (column strips, row strips, then crossings on top);
// none in single view.
std::vector<ResizeHandleSpec> resizeHandleSpecs(const RemoteLayoutModel &layout, LayoutSize size);

// One divider handle: its grip, cursor and tooltip, and the drag of one pointer turned
// into absolute divider positions measured from where the drag began.
class ResizeHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGripRadius = 3;
    static constexpr int kCrossingGrip = 12;
    static constexpr int kStripGripLength = 28;
    static constexpr int kStripGripThickness = 3;

    struct Actions {
        std::function<void()> onStart{};   // input is taken from the panes
        std::function<void()> onEnd{};     // the active pane takes input again
        std::function<void(LayoutPoint)> onMove{};
        std::function<void()> onReset{};
    };

    ResizeHandle(ResizeAxis axis, Actions actions, QWidget *parent = nullptr);
    // A handle that goes while dragged still gives input back.
    ~ResizeHandle() override;

    ResizeAxis axis() const { return m_axis; }
    LayoutPoint position() const { return m_position; }
    void setPosition(LayoutPoint position) { m_position = position; }
    bool hovered() const { return m_hovered; }
    bool dragging() const { return m_pointer.has_value(); }
    QColor gripColor() const;
    QSize gripSize() const;
    // Ends a running drag as a cancelled pointer would; the handle takes no more drags.
    void dispose();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The device and the point of one pointer: a second mouse or finger is another one.
    struct Pointer {
        const QPointingDevice *device = nullptr;
        int id = 0;
        bool operator==(const Pointer &) const = default;
    };
    static Pointer pointerOf(QMouseEvent &event);
    bool start(QMouseEvent &event);
    void end();

    ResizeAxis m_axis;
    Actions m_actions;
    LayoutPoint m_position;
    bool m_hovered = false;
    bool m_disposed = false;
    std::optional<Pointer> m_pointer;
    QPointF m_pointerStart;
    LayoutPoint m_positionAtStart;
};

// The handles over the workspace, as children of a layer that covers it (the layer lets
// the pointer through wherever it has no shown child; its size is the workspace's). The
// handles follow the layout and the layer's size, and keep their identity across
// layouts, so a drag goes on while the dividers it moves are laid out again. Owned by
// the layer.
class RemoteSplitResizeHandles : public QObject {
    Q_OBJECT
public:
    RemoteSplitResizeHandles(RemoteLayoutModel &layout, std::function<void()> onSuspendInput,
                             std::function<void()> onResumeInput, QWidget *layer);
    ~RemoteSplitResizeHandles() override;

    // In stacking order.
    QList<ResizeHandle *> handles() const;
    ResizeHandle *handle(const QString &id) const;
    void relayout();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        ResizeHandleSpec spec;
        QPointer<ResizeHandle> handle;
    };
    LayoutSize workspaceSize() const;
    ResizeHandle *makeHandle(const ResizeHandleSpec &spec);

    RemoteLayoutModel &m_layout;
    std::function<void()> m_onSuspendInput;
    std::function<void()> m_onResumeInput;
    QWidget *m_layer;
    ChangeNotifier::ListenerId m_listener = 0;
    std::vector<Entry> m_entries;
};

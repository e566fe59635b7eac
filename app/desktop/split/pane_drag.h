// Dragging a session onto an empty pane inside one remote tab window: the tab of the
// session or the header of the pane that shows it is the drag source, every pane is a
// drop target, and the window's drag scope follows the pointer between them (the drag
// never leaves the window, so it is tracked with the mouse rather than through the
// system's drag and drop). Also the drop rules of the workspace and the reading of the
// pane offers that other windows could send. One scope per window view; UI thread only.
#pragma once

#include "app/models/remote_layout_model.h"

#include <QFrame>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

// What a drag carries: the dragged session's peer (its tab key) and, for a pane's
// header, the display it shows.
struct RemotePaneDragData {
    QString peerId;
    std::optional<int> display;
    bool operator==(const RemotePaneDragData &) const = default;
};

// The dragged card's text: the peer, the monitor when a display is dragged, the hint.
QString paneDragFeedbackText(const RemotePaneDragData &data);

class RemotePaneDropTarget;

// The drag of one window: which drag runs, where its card is, and which drop target it
// hovers. Sources and targets register with it.
class RemoteWindowDragScope : public QObject {
    Q_OBJECT
public:
    // `view` is the whole view of the window: the dragged card is drawn on it.
    explicit RemoteWindowDragScope(QWidget *view);
    ~RemoteWindowDragScope() override;

    bool dragging() const { return m_data.has_value(); }
    const std::optional<RemotePaneDragData> &current() const { return m_data; }
    // The dragged card; null while no drag runs.
    QWidget *feedback() const { return m_feedback; }
    // The target under the pointer that would take the drop now.
    RemotePaneDropTarget *hovered() const { return m_hovered; }

    // False while another drag runs. `anchor` is where in the dragged widget the drag
    // began: the card keeps that point under the pointer.
    bool begin(const RemotePaneDragData &data, QPointF globalPosition, QPoint anchor);
    void move(QPointF globalPosition);
    // Drops at the position unless `cancelled`; true when a target took the drop.
    bool finish(QPointF globalPosition, bool cancelled);

    void addTarget(RemotePaneDropTarget *target);
    void removeTarget(RemotePaneDropTarget *target);

private:
    RemotePaneDropTarget *targetAt(QPointF globalPosition) const;
    void setHovered(RemotePaneDropTarget *target);

    QPointer<QWidget> m_view;
    std::optional<RemotePaneDragData> m_data;
    QPointer<QFrame> m_feedback;
    QPoint m_anchor;
    std::vector<QPointer<RemotePaneDropTarget>> m_targets;
    QPointer<RemotePaneDropTarget> m_hovered;
};

// Makes a widget a drag source (presses on the widgets inside it that they leave to it
// count too): a press of the primary
// button alone, moved far enough (with an affinity, along that axis first), starts a
// drag while the source is enabled and no other drag runs. Once a drag runs, its moves
// and its release belong to the drag, so the widget sees no click. Owned by the widget.
class RemotePaneDragSource : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString peerId{};
        std::optional<int> display{};
        std::optional<Qt::Orientation> affinity{};
        bool enabled = true;
        std::function<void()> onDragStarted{};
        // After the drag ends, dropped or not, once the ending event is handled.
        std::function<void()> onDragEnded{};
    };

    RemotePaneDragSource(RemoteWindowDragScope &scope, QWidget *child, Options options);
    ~RemotePaneDragSource() override;

    void setData(QString peerId, std::optional<int> display);
    void setEnabled(bool enabled) { m_options.enabled = enabled; }
    bool enabled() const { return m_options.enabled; }
    bool dragging() const { return m_dragging; }
    QWidget *child() const { return m_child; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool pressed(QMouseEvent &event);
    bool moved(QMouseEvent &event);
    bool released(QMouseEvent &event);
    void endDrag(QPointF globalPosition, bool cancelled);

    QPointer<RemoteWindowDragScope> m_scope;
    QPointer<QWidget> m_child;
    Options m_options;
    std::optional<QPointF> m_pressAt;  // global; none when this press cannot start a drag
    QPoint m_anchor;
    bool m_dragging = false;
};

// One pane as a place to drop a session: while a drag that it accepts hovers over the
// pane, a layer over the whole pane says so. The layer lets the pointer through. Made for
// a pane widget and owned by it.
class RemotePaneDropTarget : public QObject {
    Q_OBJECT
public:
    static constexpr double kHighlightOpacity = 0.12;
    static constexpr int kHighlightBorder = 3;

    RemotePaneDropTarget(RemoteWindowDragScope &scope, QWidget *pane,
                         std::function<bool(const RemotePaneDragData &)> canAccept,
                         std::function<void(const RemotePaneDragData &)> onAccept, bool alwaysHighlight = false);
    ~RemotePaneDropTarget() override;

    QWidget *pane() const { return m_pane; }
    bool canAccept(const RemotePaneDragData &data) const { return m_canAccept && m_canAccept(data); }
    void accept(const RemotePaneDragData &data) const {
        if (m_onAccept) m_onAccept(data);
    }
    bool highlighted() const;
    void setHovering(bool hovering);
    // Whether the pointer at this screen position is over the shown pane.
    bool contains(QPointF globalPosition) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showLayer();

    QPointer<RemoteWindowDragScope> m_scope;
    QWidget *m_pane;
    QWidget *m_layer;
    std::function<bool(const RemotePaneDragData &)> m_canAccept;
    std::function<void(const RemotePaneDragData &)> m_onAccept;
    bool m_alwaysHighlight;
    bool m_hovering = false;
};

// The workspace's rules for a drop on pane `index` of a window whose tabs have these
// keys: the layout is split and the pane visible and empty, the peer has a tab, and a
// dragged display is one a visible pane shows (it is moved, never duplicated).
bool canDropPeer(const RemoteLayoutModel &layout, const QStringList &tabKeys, int index,
                 const RemotePaneDragData &data);
// What the drop does when the rules hold: input is taken away, then the dragged display,
// or the pane of the peer the layout picks (a new one at its preferred display), moves
// into the empty pane, which becomes active. False when the rules refused it.
bool dropPeer(RemoteLayoutModel &layout, const QStringList &tabKeys, int index, const RemotePaneDragData &data,
              const std::function<void()> &suspendInput, const std::function<int(const QString &)> &preferredDisplay);

// A pane offered by another window: read, never acted on (no window here sends one).
struct RemoteWindowDragOffer {
    QString token;
    QString peer;
    int display = 0;
    QString session;
    bool paneOnly = false;

    // None unless every member is there with its type and the display is 0 or more.
    static std::optional<RemoteWindowDragOffer> fromMap(const nlohmann::ordered_json &map);
};

// The answer to another window's "velto.paneDrag.drop": the offer is read and no pane is
// taken, whatever it says.
bool receiveWindowPane(const nlohmann::ordered_json &offer);

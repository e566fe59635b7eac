// MouseInput: the mouse of one remote view: image pointer events turned into the peer's
// coordinates, the buttons held, the take-over of the peer's control, the simple senders,
// and the hand-over of a drag to another remote window of the peer. A piece of
// InputModel; UI thread only.
#pragma once

#include "app/models/reactive.h"
#include "app/models/session/input_events.h"
#include "app/models/session/session_slots.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class InputModel;

class MouseInput : public QObject {
public:
    static constexpr int kEdgeSnapPixels = 5;
    static constexpr double kTakeControlJump = 12;
    static constexpr int kMobileAppsPressMs = 500;

    MouseInput(InputModel &input, FfiRef bundle, InputWindow window);

    // Set on a split pane's model only: it replaces the whole position mapping.
    std::function<std::optional<QPointF>(QPointF position, bool allowOutside)> paneToRemote;
    bool pointerEnabled = true;

    void onPointDownImage(const ImagePointerEvent &event);
    void onPointUpImage(const ImagePointerEvent &event);
    void onPointMoveImage(const ImagePointerEvent &event);
    void onPointHoverImage(const ImagePointerEvent &event);
    std::optional<nlohmann::ordered_json> handleMouse(nlohmann::ordered_json event, QPointF position, MouseOptions options);
    std::optional<nlohmann::ordered_json> processEventToPeer(nlohmann::ordered_json event, QPointF position, MouseOptions options);
    std::optional<QPointF> handlePointerDevicePos(PointerKind kind, double x, double y, bool isMove, const QString &type,
                                                  int buttons = PointerButton::left, MouseOptions options = {});
    static std::optional<QPointF> getPointInRemoteRect(bool desktop, const std::optional<QString> &peerPlatform, PointerKind kind,
                                                       const QString &type, const QRectF &rect, int buttons, double x, double y);
    static QPointF setNearestEdge(const QRectF &rect, double x, double y);
    void refreshMousePos();
    void tryMoveEdgeOnExit(QPointF position);
    // True: the point may go to the peer (the local user has the mouse).
    bool passPeerControlProtection(double x, double y);

    static std::optional<RemoteWindowCoords> findRemoteCoords(const QList<RemoteWindowCoords> &list, double x, double y);
    // Appends the other remote windows, each placed relative to this window's frame, and
    // gives that frame; none when it cannot be read.
    static QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(QList<RemoteWindowCoords> *list, InputWindow window);

    QCoro::Task<> sendMouse(QString type, MouseButtons button);
    QCoro::Task<> tap(MouseButtons button);
    QCoro::Task<> tapDown(MouseButtons button) { return sendMouse(QStringLiteral("down"), button); }
    QCoro::Task<> tapUp(MouseButtons button) { return sendMouse(QStringLiteral("up"), button); }
    QCoro::Task<> moveMouse(double x, double y);
    QCoro::Task<> scroll(int amount);
    QCoro::Task<> onMobileBack();
    QCoro::Task<> onMobileHome();
    QCoro::Task<> onMobileApps();
    // Sends the release of every button held.
    void releaseButtons();

    bool movedSinceEnter() const { return m_movedSinceEnter; }
    void setMovedSinceEnter(bool moved) { m_movedSinceEnter = moved; }
    ReactiveBool &physicalMouse() { return m_physicalMouse; }
    int lastButtons() const { return m_lastButtons; }
    QPointF lastMousePos() const { return m_lastMousePos; }
    void setLastMousePos(QPointF position) { m_lastMousePos = position; }
    const QList<RemoteWindowCoords> &otherWindows() const { return m_otherWindows; }
    std::optional<QRectF> windowFrame() const { return m_windowFrame; }

private:
    bool imageGate() const;
    void sendMouseJson(const nlohmann::ordered_json &map);
    void fetchOtherWindowsAfterEvent();

    InputModel &m_input;
    FfiRef m_bundle;
    InputWindow m_window;
    QUuid m_sessionId;
    bool m_movedSinceEnter = false;
    ReactiveBool m_physicalMouse{false};
    int m_lastButtons = 0;
    QPointF m_lastMousePos{0, 0};
    bool m_fetchOtherWindows = false;
    int m_otherWindowsGeneration = 0;  // counts presses: a fetch of an earlier drag is dropped
    std::optional<QRectF> m_windowFrame;
    QList<RemoteWindowCoords> m_otherWindows;
};

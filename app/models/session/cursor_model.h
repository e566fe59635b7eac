// The peer's mouse cursor in one session: where it is in the peer's coordinates, which
// display's origin the view shows, who has the mouse (the local user or the peer's own
// pointer), and the peer's cursor images. Converts view positions into the peer's
// coordinates through the canvas. Observable; one per session bundle, made by the
// window's maker; UI thread only.
#pragma once

#include "app/models/session/cursor_images.h"
#include "app/models/session/remote_coords.h"
#include "app/models/session/session_slots.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class RemoteCanvasModel;

struct CachedCursorImage {
    QImage image;
    double hotx = 0;
    double hoty = 0;
};

class RemoteCursorModel : public QObject, public CursorModel {
    Q_OBJECT
public:
    static constexpr double kNoPosition = -10000;
    static constexpr qint64 kPeerControlProtectionMs = 1000;
    static constexpr qint64 kConnectionGraceMs = 2000;
    // The peer chooses a cursor's size: larger ones are refused before anything is allocated.
    static constexpr int kMaxCursorSide = 512;
    // A peer's cursor shown at its own size is never cut down by the scaled cursor's bound.
    static_assert(kMaxCursorSide <= CursorData::kMaxScaledSide);
    static constexpr int kBytesPerPixel = 4;
    // The peer picks the cursor ids: at most this many are kept, the one least recently
    // sent going first, never the current one; the session's hand-over record keeps as many.
    static constexpr std::size_t kMaxCursorIds = 64;

    // `logicalWindowSize` is the view size used once the bundle is gone.
    RemoteCursorModel(FfiRef bundle, WindowCursors &cursors, std::function<QSizeF()> logicalWindowSize = {});
    ~RemoteCursorModel() override;

    void setPeerId(const QString &id) override { m_peerId = id; }
    const QString &peerId() const { return m_peerId; }
    double x() const override { return m_x; }
    double y() const override { return m_y; }
    QPointF offset() const { return {m_x, m_y}; }
    const QString &id() const { return m_id; }
    double displayOriginX() const { return m_displayOriginX; }
    double displayOriginY() const { return m_displayOriginY; }
    bool gotMouseControl() const { return m_gotMouseControl; }
    void setGotMouseControl(bool value) { m_gotMouseControl = value; }
    double scale() const;
    double devicePixelRatio() const;
    bool isPeerControlProtected() const;

    QRectF getVisibleRect() const;
    std::optional<QPointF> getRemotePosInRect(QPointF local) const;
    bool isInRemoteRect(QPointF local) const { return getRemotePosInRect(local).has_value(); }

    QCoro::Task<bool> move(double x, double y);
    void moveLocal();
    // The touch pan step: the cursor follows the finger's movement divided by the scale,
    // kept on the shown display and the visible area, or goes on in another remote window
    // of the peer once the finger leaves this one.
    QCoro::Task<> updatePan(QPointF delta, QPointF local);
    // Right after the current event: this window's frame and the other remote windows'
    // coordinates, for the pan's hand-over. Cleared when the pan ends.
    void trySetRemoteWindowCoords();
    void clearRemoteWindowCoords();
    const std::optional<QRectF> &windowRect() const { return m_windowRect; }
    const QList<RemoteWindowCoords> &remoteWindowCoords() const { return m_remoteWindowCoords; }
    void updateDisplayOrigin(double x, double y, bool updateCursorPos) override;

    QCoro::Task<> updateCursorPosition(SessionEvent event, QString peerId) override;
    bool isConnIn2Secs();
    QCoro::Task<> initializeCursorAndCanvas() override;
    void clear() override;

    // Cursor images.
    void updateLastCursorId(SessionEvent event) override;
    QCoro::Task<> handleCursorData(SessionEvent event) override { return updateCursorData(std::move(event)); }
    void handleCursorId(SessionEvent) override { updateCursorId(); }
    QCoro::Task<> updateCursorData(SessionEvent event);
    void updateCursorId();
    void disposeImages();
    void addKey(const QString &key) { m_registeredKeys.insert(key); }
    // Which cached id a registered key shows, so that dropping the id releases its keys.
    void noteKeyOfId(const QString &id, const QString &key) { m_keysOfId[id].insert(key); }
    const std::set<QString> &registeredKeys() const { return m_registeredKeys; }
    WindowCursors &cursors() { return m_cursors; }

    const std::optional<QImage> &image() const { return m_image; }
    double hotx() const { return m_hotx; }
    double hoty() const { return m_hoty; }
    const std::map<QString, CachedCursorImage> &imageCache() const { return m_imageCache; }
    // The record of the current id; none when it never came.
    CursorData *currentCursorData();
    std::map<QString, CursorData> &cursorDataCache() { return m_cursorDataCache; }

    // The on-screen key tools' area; nothing here changes them.
    std::optional<QRectF> keyHelpToolsRect;
    bool keyHelpToolsVisible = false;

signals:
    void changed();

private:
    struct Canvas {
        double x = 0;
        double y = 0;
        double scale = 1;
    };
    Canvas canvas() const;
    RemoteCanvasModel *canvasModel() const;
    std::optional<QRect> displayRect() const;
    QPointF toRemote(QPointF local, double adjustY) const;
    bool updateCurrentCursor();
    void releaseRegisteredCursors();
    // Marks the id as the most recently sent and drops the oldest beyond the bound.
    void keepWithinBound(const QString &id);
    qint64 nowMs() const;

    FfiRef m_bundle;
    WindowCursors &m_cursors;
    std::function<QSizeF()> m_logicalWindowSize;
    std::optional<QImage> m_image;
    std::map<QString, CachedCursorImage> m_imageCache;
    std::optional<QString> m_currentCursorId;
    std::map<QString, CursorData> m_cursorDataCache;
    std::set<QString> m_registeredKeys;
    // The ids of both caches, the least recently sent first.
    std::vector<QString> m_cursorOrder;
    std::map<QString, std::set<QString>> m_keysOfId;
    double m_x = kNoPosition;
    double m_y = kNoPosition;
    QString m_id = QStringLiteral("-1");
    double m_hotx = 0;
    double m_hoty = 0;
    double m_displayOriginX = 0;
    double m_displayOriginY = 0;
    std::optional<qint64> m_firstPositionTime;
    bool m_gotMouseControl = true;
    qint64 m_lastPeerMouseTime = 0;
    QString m_peerId;
    std::optional<QRectF> m_windowRect;
    QList<RemoteWindowCoords> m_remoteWindowCoords;
    int m_windowCoordsGeneration = 0;  // a fetch that outlived its pan is dropped
};

// The peer's cursor images as records that system cursors are made from at any scale,
// the window's two built-in cursors (the default one shown before the peer sent an
// image, the forbidden one shown when the local user may not control the peer) and
// `buildCursorOfCache`, which registers a record with the window's custom cursors.
// UI thread only.
#pragma once

#include "app/native/custom_cursor.h"

#include <QByteArray>
#include <QCursor>
#include <QImage>
#include <QString>

#include <optional>

// One cursor image, independent of how a view paints it.
struct CursorData {
    // A scaled cursor is never smaller than this on either side.
    static constexpr int kMinScaledSide = 12;
    // Nor larger than this on its longer side, which wins over the smallest side: the
    // scale follows the canvas, which the peer's display sizes set, and a display of a
    // few pixels would have the cursor scaled, encoded and decoded at thousands of pixels
    // a side on the UI thread. It is the largest side a peer's cursor may have unscaled.
    static constexpr int kMaxScaledSide = 512;

    QString peerId;  // empty for the built-in cursors
    QString id;
    QImage image;    // RGBA, unscaled
    double scale = 1.0;
    QByteArray data;  // PNG at `scale`
    double hotxOrigin = 0;
    double hotyOrigin = 0;
    double hotx = 0;
    double hoty = 0;
    int width = 0;
    int height = 0;

    // Settles the scale within the side bounds (re-encoding `data` when it changed) and
    // gives the cursor's key.
    QString updateGetKey(double requested);
    // The key at the settled scale: peer ID, id and the scaled sides in ten-millionths.
    QString key() const;
};

// The PNG form of an image; none when encoding failed.
std::optional<QByteArray> encodePng(const QImage &image);

// A built-in cursor: its image for painting and its record.
struct PredefinedCursor {
    std::optional<QImage> image;
    std::optional<CursorData> cache;
    QString id;
};

// The window's cursors: its custom cursors and the two built-in ones, made at first use.
// One per window, owned by its start-up and shared by the cursor models of its tabs.
class WindowCursors {
public:
    static inline const QString kDefaultCursorId = QStringLiteral("-1");
    static inline const QString kForbiddenCursorId = QStringLiteral("-2");
    static constexpr int kBuiltInSide = 32;

    CustomCursors &custom() { return m_custom; }
    PredefinedCursor &preDefaultCursor();
    PredefinedCursor &preForbiddenCursor();

private:
    CustomCursors m_custom;
    std::optional<PredefinedCursor> m_default;
    std::optional<PredefinedCursor> m_forbidden;
};

class RemoteCursorModel;

// The system cursor of the record at that scale, registered once per key and model;
// none (the cursor of what lies below applies) without a record.
std::optional<QCursor> buildCursorOfCache(RemoteCursorModel &model, CursorData *record, double scale);

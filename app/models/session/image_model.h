// ImageModel: the last decoded frame of a session and which display it shows, decoded
// from the core library's buffer on the RGBA path. Observable; owned by the session
// bundle; UI thread only.
#pragma once

#include "app/models/session/session_slots.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

enum class PixelFormat { bgra8888, rgba8888 };

// A copy of width x height pixels of 4 bytes; none when the bytes are fewer or a size is not positive.
std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height, PixelFormat format);

class ImageModel : public QObject {
    Q_OBJECT
public:
    using FirstImageCallback = std::function<void(const QString &peerId)>;

    explicit ImageModel(FfiRef bundle);

    const std::optional<QImage> &image() const { return m_image; }
    std::optional<int> imageDisplay() const { return m_imageDisplay; }
    QUuid sessionId() const { return m_sessionId; }
    bool useTextureRender() const { return m_useTextureRender; }

    // The pages add theirs; a callback must not add or remove callbacks while they run.
    void addCallbackOnFirstImage(FirstImageCallback callback) { m_callbacksOnFirstImage.push_back(std::move(callback)); }
    void clearCallbacksOnFirstImage() { m_callbacksOnFirstImage.clear(); }
    const std::vector<FirstImageCallback> &callbacksOnFirstImage() const { return m_callbacksOnFirstImage; }

    // Decodes, then always hands the frame back to the core library.
    QCoro::Task<> onRgba(int display, std::span<const uint8_t> bytes);
    QCoro::Task<> decodeAndUpdate(int display, std::span<const uint8_t> bytes);
    QCoro::Task<> update(std::optional<QImage> image);
    void disposeImage() { m_image.reset(); }
    void setUseTextureRender(bool value);
    // Reads the user's texture-render setting; notifies only when it changed.
    void updateUserTextureRender();

signals:
    void changed();

private:
    std::optional<QImage> m_image;
    std::optional<int> m_imageDisplay;
    QUuid m_sessionId;
    bool m_useTextureRender = false;
    FfiRef m_bundle;
    std::vector<FirstImageCallback> m_callbacksOnFirstImage;
};

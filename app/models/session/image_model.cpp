/*
 * Turns raw frames from the core library into the picture a session view shows and announces each
 * new one through changed(). onRgba drives a frame: decodeAndUpdate writes it into the current
 * image or decodes a fresh one for update, and then the buffer goes back to the core for the next
 * frame. The coroutines can outlive the model or its bundle, so both are looked up again after a
 * suspension before they are used.
 */
#include "app/models/session/image_model.h"

#include "app/models/native_model.h"
#include "app/models/session/model.h"

#include <QLoggingCategory>
#include <QPointer>

#include <cstring>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace {
constexpr int kBytesPerPixel = 4;
}

std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height, PixelFormat format) {
    if (width <= 0 || height <= 0) return std::nullopt;
    // Widened before multiplying, so a large size can't overflow int; a width of 1920 gives rows
    // of 7680 bytes.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * kBytesPerPixel;
    if (pixels.size() < rowBytes * static_cast<std::size_t>(height)) return std::nullopt;  // never read past the end
    // BGRA bytes are what a 32-bit RGB image holds in memory on this machine.
    QImage image(width, height, format == PixelFormat::bgra8888 ? QImage::Format_RGB32 : QImage::Format_RGBX8888);
    // QImage comes back null when its memory can't be allocated, and copying into it would then
    // write through a null pointer.
    if (image.isNull()) return std::nullopt;
    // Rows without padding go over in one copy; otherwise each row is placed at the image's own
    // stride.
    if (static_cast<std::size_t>(image.bytesPerLine()) == rowBytes) {
        std::memcpy(image.bits(), pixels.data(), rowBytes * static_cast<std::size_t>(height));
    } else {
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), pixels.data() + rowBytes * static_cast<std::size_t>(y), rowBytes);
    }
    return image;
}

ImageModel::ImageModel(FfiRef bundle) : m_bundle(bundle) {
    if (m_bundle) m_sessionId = m_bundle->sessionId();
}

QCoro::Task<> ImageModel::onRgba(int display, std::span<const uint8_t> bytes) {
    QPointer<ImageModel> self(this);
    // The view is valid until the hand-back below, and decoding copies it first.
    co_await decodeAndUpdate(display, bytes);
    // A frame that could not be decoded still reaches the hand-back; only a deleted model or a
    // closed bundle ends here.
    if (!self) co_return;
    FFI *b = m_bundle.data();
    if (!b) co_return;
    const auto back = b->context().hub->nextRgba(m_sessionId, static_cast<uint64_t>(display));
    if (!back) qCWarning(lcSession).noquote() << "session_next_rgba failed:" << back.error().toString();
}

QCoro::Task<> ImageModel::decodeAndUpdate(int display, std::span<const uint8_t> bytes) {
    QPointer<ImageModel> self(this);
    FFI *b = m_bundle.data();
    if (!b) co_return;
    const QString peerId = b->id();
    const auto shown = b->ffiModel().peerInfo().display(display);
    const int width = shown ? shown->width : 0;
    const int height = shown ? shown->height : 0;
    // A shown image nobody else holds takes the next frame of its size in place: a fresh
    // image of a large display costs more to allocate than the copy itself.
    if (m_image && m_imageDisplay == display && m_image->width() == width && m_image->height() == height &&
        m_image->format() == QImage::Format_RGB32 && m_image->isDetached() &&
        bytes.size() >= static_cast<std::size_t>(m_image->sizeInBytes()) &&
        m_image->bytesPerLine() == static_cast<qsizetype>(width) * kBytesPerPixel) {
        std::memcpy(m_image->bits(), bytes.data(), static_cast<std::size_t>(m_image->sizeInBytes()));
        emit changed();
        co_return;
    }
    auto image = decodeImageFromPixels(bytes, width, height, PixelFormat::bgra8888);
    if (!image) {
        qCDebug(lcSession).noquote() << QStringLiteral("onRgba error: frame of display %1 could not be decoded at %2x%3")
                                            .arg(display)
                                            .arg(width)
                                            .arg(height);
        co_return;
    }
    b = m_bundle.data();
    if (!b || b->id() != peerId) co_return;  // closed meanwhile: the frame is of no session any more
    // Set before update() so that listeners of changed() already read the display that belongs to
    // the new image.
    m_imageDisplay = display;
    co_await update(std::move(image));
}

QCoro::Task<> ImageModel::update(std::optional<QImage> image) {
    QPointer<ImageModel> self(this);
    // With no image yet, view style, scroll style, edge thickness and cursor are prepared in turn
    // before the picture is published. The same happens again after disposeImage().
    if (!m_image && image) {
        QPointer<FFI> b(m_bundle.data());
        if (b) {
            co_await b->canvasModel().updateViewStyle();
            if (!self || !b) co_return;
            co_await b->canvasModel().updateScrollStyle();
            if (!self || !b) co_return;
            co_await b->canvasModel().initializeEdgeScrollEdgeThickness();
            if (!self || !b) co_return;
            co_await b->cursorModel().initializeCursorAndCanvas();
            if (!self) co_return;
        }
    }
    disposeImage();
    // Read before the move below. Passing no image clears the current one without a signal.
    const bool notify = image.has_value();
    m_image = std::move(image);
    if (notify) emit changed();
}

void ImageModel::setUseTextureRender(bool value) {
    m_useTextureRender = value;
    emit changed();
}

void ImageModel::updateUserTextureRender() {
    FFI *b = m_bundle.data();
    if (!b) return;
    // A setting that can't be read counts as off.
    const bool value = b->context().hub->ffiBind().mainGetUseTextureRender().value_or(false);
    if (value == m_useTextureRender) return;
    m_useTextureRender = value;
    emit changed();
}

/*
 * Hands frames from the core library to the UI through two buffers per texture. acquire claims the
 * back buffer and returns its bytes, present queues swapBuffers on the texture's thread, and the
 * swap makes the frame visible through image() and frees the other buffer. m_backBusy guards the
 * back buffer from acquire to swap, so each successful acquire needs a present before the next can
 * succeed.
 */
#include "app/models/session/pixelbuffer_renderer.h"

#include <QMetaObject>

namespace {
constexpr int kBytesPerPixel = 4;
}

PixelbufferTexture::PixelbufferTexture(int id) : m_id(id) {
    m_record.size = sizeof(HarbinetPixelbufferTexture);
    // The callbacks are static and find their object through this pointer, so the texture must
    // stay at one address; the renderer holds it by unique_ptr.
    m_record.context = this;
    m_record.acquire = &PixelbufferTexture::acquire;
    m_record.present = &PixelbufferTexture::present;
}

PixelbufferTexture::~PixelbufferTexture() = default;

QImage PixelbufferTexture::image() const {
    if (m_front.bytes.empty()) return {};
    return QImage(m_front.bytes.data(), m_front.width, m_front.height, m_front.width * kBytesPerPixel, QImage::Format_RGB32);
}

uint8_t *PixelbufferTexture::acquire(HarbinetPixelbufferTexture *self, int32_t width, int32_t height) {
    auto *texture = static_cast<PixelbufferTexture *>(self->context);
    // Tested before the flag is claimed, so a refused size does not leave the back buffer marked
    // busy.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    bool expected = false;
    if (!texture->m_backBusy.compare_exchange_strong(expected, true)) return nullptr;  // last frame not taken up
    Buffer &back = texture->m_back;
    back.width = width;
    back.height = height;
    back.bytes.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kBytesPerPixel);
    return back.bytes.data();
}

void PixelbufferTexture::present(HarbinetPixelbufferTexture *self) {
    auto *texture = static_cast<PixelbufferTexture *>(self->context);
    QMetaObject::invokeMethod(texture, &PixelbufferTexture::swapBuffers, Qt::QueuedConnection);
}

void PixelbufferTexture::swapBuffers() {
    // A present without a claimed buffer, or a second one for the same frame, ends here.
    if (!m_backBusy.load()) return;
    std::swap(m_front, m_back);  // vectors swap their storage: no frame bytes move
    ++m_framesShown;
    // Cleared only after the swap: an earlier release would let acquire resize a buffer still
    // being swapped.
    m_backBusy.store(false);
    emit frameReady();
}

int PixelbufferRenderer::createTexture(int key) {
    if (m_byKey.contains(key)) return -1;
    // Ids start at 1 and are not reused, so an id kept after closeTexture finds nothing, even when
    // its key is taken again.
    const int id = ++m_nextId;
    m_byKey.emplace(key, std::make_unique<PixelbufferTexture>(id));
    return id;
}

uint64_t PixelbufferRenderer::texturePointer(int key) const {
    const auto it = m_byKey.find(key);
    return it == m_byKey.end() ? 0 : it->second->nativePointer();
}

void PixelbufferRenderer::closeTexture(int key) { m_byKey.erase(key); }

PixelbufferTexture *PixelbufferRenderer::texture(int id) const {
    for (const auto &[key, texture] : m_byKey)
        if (texture->id() == id) return texture.get();
    return nullptr;
}
